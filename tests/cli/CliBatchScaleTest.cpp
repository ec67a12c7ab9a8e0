// Long batches: a job holds its files only while it runs. The probe keeps a small record of each
// file and closes it; a job's input is opened, and its temporary output created, when the job
// starts, and both are closed when it ends.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "cli/CliRun.h"
#include "cli/CliRunner.h"
#include "cli/EngineSetup.h"
#include "cli/ProgressDisplay.h"
#include "common/Fixtures.h"
#include "common/Probe.h"
#include "engine/FFEncode.h"

using namespace tellamo;
using namespace tellamo::testing;

namespace fs = std::filesystem;

namespace {

// One frame of 32x32: the smallest clip the batch form converts.
std::string TinyClip() {
  return MakeMedia("scale_tiny.mp4",
                   "-f lavfi -i testsrc=size=32x32:rate=5 -frames:v 1 -c:v libx264 -preset ultrafast -pix_fmt yuv420p");
}

// The files this process has open that are one of `paths` (by the name the descriptor was opened
// with, as /proc shows it).
std::vector<std::string> OpenFilesAmong(const std::vector<std::string>& paths) {
  std::vector<std::string> open;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
    const fs::path target = fs::read_symlink(entry.path(), ec);
    if (ec) continue;
    for (const std::string& path : paths)
      if (target == fs::path(path)) open.push_back(path);
  }
  return open;
}

std::string PartialOf(const std::string& dir, const std::string& name) { return dir + "/." + name + ".tellamo-part"; }

}  // namespace

// While the first of three jobs converts, the two waiting ones have neither their input open nor
// their temporary output made; a stop then ends the first one and the others never touch their
// files.
TEST(CliBatchScale, AWaitingJobHoldsNoFile) {
  const std::string dir = TempDir();
  const std::string clip = VideoOnlyMp4();
  std::vector<std::string> inputs;
  std::vector<TCliJob> jobs;
  for (const char* name : {"a", "b", "c"}) {
    const std::string input = dir + "/" + name + ".mp4";
    fs::copy_file(clip, input);
    inputs.push_back(input);
    TCliJob job;
    job.Name = name;
    job.Inputs = {input};
    // Read at the clip's own pace: the first job runs for two seconds unless stopped.
    job.InputOptions = "-re";
    job.Output.FileName = job.RequestedOutput = dir + "/" + name + ".avi";
    job.Output.Options = "-c:v mpeg4";
    jobs.push_back(job);
  }
  TFFEncoder encoder;
  ASSERT_TRUE(PrepareEngine(encoder, ""));
  FILE* out = std::fopen((dir + "/display.txt").c_str(), "w");
  TProgressDisplay display(out, false);
  std::atomic<bool> interrupted{false};

  // Seen while the first job writes its temporary output.
  std::atomic<bool> firstSeen{false};
  std::vector<std::string> waitingOpen;
  bool waitingPartials = true;
  std::thread watcher([&] {
    const bool seen = WaitUntil([&] { return fs::exists(PartialOf(dir, "a.avi")); });
    if (seen) {
      waitingOpen = OpenFilesAmong({inputs[1], inputs[2]});
      waitingPartials = fs::exists(PartialOf(dir, "b.avi")) || fs::exists(PartialOf(dir, "c.avi"));
      firstSeen = !OpenFilesAmong({inputs[0]}).empty();
    }
    interrupted = true;
  });
  TCliRunner runner(encoder, display, interrupted);
  const std::vector<TCliResult> results = runner.Run(jobs, 1);
  watcher.join();
  std::fclose(out);

  EXPECT_TRUE(firstSeen) << "the running job has its input open";
  EXPECT_TRUE(waitingOpen.empty()) << waitingOpen.front();
  EXPECT_FALSE(waitingPartials);
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0].State, TCliResult::TState::Stopped);
  for (size_t i : {1u, 2u}) {
    EXPECT_EQ(results[i].State, TCliResult::TState::Stopped) << results[i].Name;
    EXPECT_EQ(results[i].Message, "not started") << results[i].Name;
  }
  EXPECT_TRUE(OpenFilesAmong(inputs).empty());
  EXPECT_FALSE(fs::exists(dir + "/b.avi"));
  EXPECT_FALSE(fs::exists(dir + "/c.avi"));
  for (const char* name : {"a.avi", "b.avi", "c.avi"}) EXPECT_FALSE(fs::exists(PartialOf(dir, name))) << name;
}

// Jobs that cannot be defined when their turn comes (an input gone since the probe, an option the
// engine refuses) fail alone; the lanes go on with the next jobs, and every other job converts.
TEST(CliBatchScale, AJobThatCannotStartFailsAloneAndTheOthersConvert) {
  const std::string dir = TempDir();
  std::vector<TCliJob> jobs;
  for (int i = 0; i < 6; ++i) {
    const std::string input = dir + "/in" + std::to_string(i) + ".mp4";
    fs::copy_file(TinyClip(), input);
    TCliJob job;
    job.Name = "in" + std::to_string(i) + ".mp4";
    job.Inputs = {input};
    job.Output.FileName = job.RequestedOutput = dir + "/out" + std::to_string(i) + ".avi";
    job.Output.Options = "-c:v mpeg4";
    jobs.push_back(job);
  }
  fs::remove(jobs[1].Inputs[0]);
  jobs[4].Output.Options = "-c:v no-such-encoder";
  TFFEncoder encoder;
  ASSERT_TRUE(PrepareEngine(encoder, ""));
  TProgressDisplay display(stderr, false);
  const std::atomic<bool> interrupted{false};
  TCliRunner runner(encoder, display, interrupted);
  const std::vector<TCliResult> results = runner.Run(jobs, 2);
  ASSERT_EQ(results.size(), jobs.size());
  EXPECT_FALSE(runner.Stopped());
  for (size_t i = 0; i < jobs.size(); ++i) {
    SCOPED_TRACE(jobs[i].Name);
    const bool broken = i == 1 || i == 4;
    EXPECT_EQ(results[i].State, broken ? TCliResult::TState::Failed : TCliResult::TState::Finished) << results[i].Message;
    EXPECT_EQ(fs::exists(jobs[i].Output.FileName), !broken);
    EXPECT_FALSE(fs::exists(PartialOf(dir, "out" + std::to_string(i) + ".avi")));
  }
  EXPECT_NE(results[1].Message.find("No such file"), std::string::npos) << results[1].Message;
  EXPECT_NE(results[4].Message.find("no-such-encoder"), std::string::npos) << results[4].Message;
  const ProbeResult p = Probe(jobs[5].Output.FileName);
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(p.First("video")->Codec(), "mpeg4");
}

// Many more files than the process may have open at once: every one converts. (With each queued
// file held open from the probe on, the run failed its files beyond the limit with "Too many open
// files".)
TEST(CliBatchScale, ABatchLargerThanTheOpenFileLimitConvertsCompletely) {
  constexpr int kFiles = 300;
  constexpr int kOpenFileLimit = 64;
  const std::string dir = TempDir();
  fs::create_directories(dir + "/in");
  std::string names;
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = "in/clip" + std::to_string(i) + ".mp4";
    fs::copy_file(TinyClip(), dir + "/" + name);
    names += " " + name;
  }
  std::string out;
  // The shell's ulimit sets the hard limit too, so the program cannot raise it again.
  const int status = RunCommand("cd " + ShellQuote(dir) + " && ulimit -n " + std::to_string(kOpenFileLimit) +
                                    " && XDG_DATA_HOME=" + ShellQuote(EmptyDataHome()) + " " + ShellQuote(Cli()) +
                                    " --jobs 2 --options '-c:v mpeg4' --extension .avi -o out" + names + " </dev/null",
                                &out);
  ASSERT_EQ(status, 0) << out.substr(0, 4000);
  EXPECT_FALSE(Contains(out, "Too many open files")) << out.substr(0, 4000);
  int outputs = 0, partials = 0;
  for (const auto& entry : fs::directory_iterator(dir + "/out")) {
    const std::string name = entry.path().filename().string();
    if (name.rfind('.', 0) == 0) ++partials;
    else if (entry.path().extension() == ".avi" && entry.file_size() > 0) ++outputs;
  }
  EXPECT_EQ(outputs, kFiles);
  EXPECT_EQ(partials, 0);
  for (const int i : {0, kFiles / 2, kFiles - 1}) {
    const std::string name = "clip" + std::to_string(i);
    EXPECT_TRUE(HasRow(out, name + ".mp4", "finished")) << name;
    const ProbeResult p = Probe(dir + "/out/" + name + ".avi");
    ASSERT_TRUE(p.ok) << name << ": " << p.error;
    EXPECT_EQ(p.First("video")->Codec(), "mpeg4");
    EXPECT_EQ(p.First("video")->Int("width"), 32);
  }
}

// A pipe gives its data once: the probe's opening of a FIFO named with its format is the one its
// conversion reads, and the whole stream arrives. (Opened again, the conversion would wait for a
// writer that has gone; timeout ends such a run.)
TEST(CliBatchScale, APipeIsReadOnceByTheProbeAndItsConversion) {
  const std::string dir = TempDir();
  ASSERT_EQ(mkfifo((dir + "/pipe.ts").c_str(), 0600), 0);
  std::string out;
  const int status = RunCommand(
      "cd " + ShellQuote(dir) +
          " && (timeout -s KILL 60 ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=25 -t 2 -c:v mpeg2video "
          "-f mpegts pipe.ts >/dev/null 2>&1 &) && XDG_DATA_HOME=" +
          ShellQuote(EmptyDataHome()) + " timeout -s KILL 60 " + ShellQuote(Cli()) +
          " --jobs 2 --input-options '-f mpegts' --options '-c:v mpeg4' --extension .avi -o out pipe.ts </dev/null",
      &out);
  ASSERT_EQ(status, 0) << out;
  const ProbeResult p = Probe(dir + "/out/pipe.avi");
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(p.First("video")->Codec(), "mpeg4");
  EXPECT_NEAR(p.Duration(), 2.0, 0.1);
}
