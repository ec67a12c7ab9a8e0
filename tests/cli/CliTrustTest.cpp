// tellamo-cli against inputs and names it must not trust: lists named like videos, file names
// that look like protocols, pipes nobody writes to, broken media, preset-like files in the
// working folder and names planted in the output folder. Every run is bounded (`timeout`, or a
// wait that kills), so a run that hangs fails its test instead of the suite.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "cli/CliRun.h"
#include "common/Fixtures.h"
#include "common/Probe.h"
#include "common/ShippedPresets.h"

using namespace tellamo;

namespace fs = std::filesystem;
using namespace tellamo::testing;

namespace {

// 1 s of 160x120 H.264 in MP4.
std::string Clip() {
  return MakeMedia("cli_trust_clip.mp4",
                   "-f lavfi -i testsrc=size=160x120:rate=25 -t 1 -c:v libx264 -preset ultrafast -pix_fmt yuv420p");
}
// 2 s of 160x120 MPEG-4 in MPEG-TS (a stream a pipe can carry).
std::string StreamClip() {
  return MakeMedia("cli_trust_stream.ts", "-f lavfi -i testsrc=size=160x120:rate=25 -t 2 -c:v mpeg4 -f mpegts");
}
// 3 s of video (a key picture every second) and audio, with the index at the front.
std::string ThreeSecondsIndexFirst() {
  return MakeMedia("cli_trust_3s.mp4",
                   "-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=sample_rate=44100 -t 3 -c:v libx264 "
                   "-preset ultrafast -pix_fmt yuv420p -g 25 -c:a aac -movflags +faststart");
}

// Runs the program in `dir` under timeout (TERM after 60 s, KILL 10 s later): a run that hangs
// gives 124 or 137.
int RunBounded(const std::string& dir, const std::string& args, std::string* out) {
  return RunCommand("cd " + ShellQuote(dir) + " && XDG_DATA_HOME=" + ShellQuote(EmptyDataHome()) +
                        " timeout -k 10 60 " + ShellQuote(Cli()) + " " + args + " </dev/null",
                    out);
}

std::set<std::string> Names(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

bool IsFifo(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

double DurationOf(const std::string& file) {
  const ProbeResult p = Probe(file);
  return p.ok ? p.Duration() : -1;
}

std::string VideoCodec(const std::string& file) {
  const ProbeResult p = Probe(file);
  return p.ok && p.First("video") ? p.First("video")->Codec() : "(" + p.error + ")";
}

// A device preset of the catalogue that names target limits (for --check).
std::string PresetWithLimits() {
  const std::vector<std::string> names = ShippedPresetNames([](const std::string& file) {
    return Contains(ReadFile(file), "<limits");
  });
  return names.empty() ? std::string() : names.front();
}

}  // namespace

// A text file named like a video that is a concat list: in no form is the file it lists read (a
// FIFO there would hang the run), and the message names the file and the way to allow it.
TEST(CliTrust, AListNamedLikeAVideoIsNotFollowedInAnyForm) {
  const std::string dir = TempDir();
  fs::create_directories(dir + "/private");
  ASSERT_EQ(mkfifo((dir + "/private/other.mp4").c_str(), 0600), 0);
  std::ofstream(dir + "/upload.mp4") << "ffconcat version 1.0\nfile private/other.mp4\n";
  const std::string limits = PresetWithLimits();
  ASSERT_FALSE(limits.empty());
  const std::string rule = "upload.mp4: playlist formats are not opened automatically";
  struct TForm {
    const char* args;
    int status;
  };
  const std::string checkArgs = "--check --profile " + ShellQuote(limits) + " upload.mp4";
  for (const TForm& form : {TForm{"--profile 'AVI/MPEG-4' upload.mp4", 1},
                            TForm{"--options '-c:v mpeg4' --output up.avi upload.mp4", 1},
                            TForm{"--info upload.mp4", 1}, TForm{checkArgs.c_str(), 2}}) {
    std::string out;
    EXPECT_EQ(RunBounded(dir, form.args, &out), form.status) << form.args << "\n" << out;
    EXPECT_TRUE(Contains(out, rule)) << form.args << "\n" << out;
    EXPECT_TRUE(Contains(out, "-f concat")) << form.args << "\n" << out;
  }
  EXPECT_FALSE(fs::exists(dir + "/Output/upload.avi"));
  EXPECT_FALSE(fs::exists(dir + "/up.avi"));
  EXPECT_TRUE(IsFifo(dir + "/private/other.mp4"));

  // Named with -f, the user's own list is read.
  fs::copy_file(Clip(), dir + "/private/clip.mp4");
  std::ofstream(dir + "/mine.mp4") << "ffconcat version 1.0\nfile private/clip.mp4\nfile private/clip.mp4\n";
  std::string out;
  ASSERT_EQ(RunBounded(dir, "--input-options '-f concat' --options '-c:v mpeg4' --output mine.avi mine.mp4", &out), 0)
      << out;
  EXPECT_NEAR(DurationOf(dir + "/mine.avi"), 2.0, 0.15);
}

// A file name is a file name: "file:ff.mp4" and "unicode:a:ff.mp4" are read themselves, never
// "ff.mp4" (a FIFO here, which would hang every form).
TEST(CliTrust, AProtocolLikeFileNameOpensThatFile) {
  const std::string dir = TempDir();
  for (const char* name : {"file:ff.mp4", "unicode:a:ff.mp4"}) fs::copy_file(Clip(), dir + "/" + name);
  ASSERT_EQ(mkfifo((dir + "/ff.mp4").c_str(), 0600), 0);
  std::string out;
  ASSERT_EQ(RunBounded(dir, "--profile 'AVI/MPEG-4' file:ff.mp4 unicode:a:ff.mp4", &out), 0) << out;
  EXPECT_TRUE(HasRow(out, "file:ff.mp4", "finished")) << out;
  EXPECT_TRUE(HasRow(out, "unicode:a:ff.mp4", "finished")) << out;
  EXPECT_NEAR(DurationOf(dir + "/Output/file:ff.avi"), 1.0, 0.1);
  EXPECT_NEAR(DurationOf(dir + "/Output/unicode:a:ff.avi"), 1.0, 0.1);

  ASSERT_EQ(RunBounded(dir, "--options '-c:v mpeg4' --output one.avi unicode:a:ff.mp4", &out), 0) << out;
  EXPECT_EQ(VideoCodec(dir + "/one.avi"), "mpeg4");
  ASSERT_EQ(RunBounded(dir, "--info file:ff.mp4", &out), 0) << out;
  EXPECT_TRUE(Contains(out, "160x120")) << out;
  EXPECT_TRUE(IsFifo(dir + "/ff.mp4"));
}

// A pipe that nobody writes to keeps an input waiting; the first SIGTERM ends the run with 130 and
// leaves no output under its name, in the single-job, batch and --info forms.
TEST(CliTrust, TheFirstSigtermEndsAWaitForAPipe) {
  const std::string dir = TempDir();
  ASSERT_EQ(mkfifo((dir + "/pipe.ts").c_str(), 0600), 0);
  const std::vector<std::vector<std::string>> forms = {
      {"--input-options", "-f mpegts", "--options", "-c:v mpeg4", "--output", "single.avi", "pipe.ts"},
      {"--input-options", "-f mpegts", "--profile", "AVI/MPEG-4", "pipe.ts"},
      {"--input-options", "-f mpegts", "--info", "pipe.ts"},
  };
  for (const auto& args : forms) {
    const std::string log = dir + "/log.txt";
    const pid_t pid = StartCli(dir, args, log);
    ASSERT_GT(pid, 0);
    // The program gets to its wait (a wait that a signal before it would not test).
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    kill(pid, SIGTERM);
    EXPECT_EQ(WaitForExit(pid, std::chrono::seconds(20)), 130) << args.back() << "\n" << ReadFile(log);
    fs::remove(log);
  }
  EXPECT_FALSE(fs::exists(dir + "/single.avi"));
  EXPECT_FALSE(fs::exists(dir + "/Output/pipe.avi"));
  EXPECT_TRUE(IsFifo(dir + "/pipe.ts"));
}

// The wait for a pipe's writer is a wait, not an end: a writer that comes later is read to its end.
TEST(CliTrust, APipeIsReadOnceItsWriterComes) {
  const std::string dir = TempDir();
  ASSERT_EQ(mkfifo((dir + "/pipe.ts").c_str(), 0600), 0);
  const std::string log = dir + "/log.txt";
  const pid_t pid =
      StartCli(dir, {"--input-options", "-f mpegts", "--options", "-c:v mpeg4", "--output", "out.avi", "pipe.ts"}, log);
  ASSERT_GT(pid, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  ASSERT_EQ(RunCommand("timeout 30 cat " + ShellQuote(StreamClip()) + " > " + ShellQuote(dir + "/pipe.ts")), 0);
  EXPECT_EQ(WaitForExit(pid, std::chrono::seconds(30)), 0) << ReadFile(log);
  EXPECT_NEAR(DurationOf(dir + "/out.avi"), 2.0, 0.15);
}

// An MP4 cut in half (its index at the front announces 3 s) converts what is there, keeps it, and
// says so: "damaged", in the table, the message and the report, with exit status 1.
TEST(CliTrust, ADamagedInputIsNoSuccess) {
  const std::string dir = TempDir();
  const std::string whole = ThreeSecondsIndexFirst();
  const std::string bytes = ReadFile(whole);
  std::ofstream(dir + "/half.mp4", std::ios::binary) << bytes.substr(0, bytes.size() / 2);
  fs::copy_file(whole, dir + "/whole.mp4");
  std::string out;
  EXPECT_EQ(RunBounded(dir, "--profile 'AVI/MPEG-4' --report r.json half.mp4 whole.mp4", &out), 1) << out;
  EXPECT_TRUE(HasRow(out, "half.mp4", "damaged")) << out;
  EXPECT_TRUE(HasRow(out, "whole.mp4", "finished")) << out;
  EXPECT_TRUE(Contains(out, "half.mp4: damaged input: ended at 00:00:01")) << out;
  EXPECT_TRUE(Contains(out, " of 00:00:03.00")) << out;
  const double kept = DurationOf(dir + "/Output/half.avi");
  EXPECT_GT(kept, 0.5);
  EXPECT_LT(kept, 2.5);
  EXPECT_NEAR(DurationOf(dir + "/Output/whole.avi"), 3.0, 0.15);
  const std::string report = ReadFile(dir + "/r.json");
  EXPECT_TRUE(Contains(report, "\"result\": \"damaged\"")) << report;
  EXPECT_TRUE(Contains(report, "\"message\": \"damaged input: ended at 00:00:01")) << report;

  EXPECT_EQ(RunBounded(dir, "--options '-c:v mpeg4' --output single.avi half.mp4", &out), 1) << out;
  EXPECT_TRUE(Contains(out, "single.avi: damaged input: ended at 00:00:01")) << out;
  EXPECT_TRUE(fs::exists(dir + "/single.avi"));
}

// An input offset that moves every picture out of the output leaves its video stream without a
// packet: that output is no success, whichever option caused it.
TEST(CliTrust, AnOutputStreamWithoutPacketsFailsTheJob) {
  const std::string dir = TempDir();
  fs::copy_file(ThreeSecondsIndexFirst(), dir + "/clip.mp4");
  std::string out;
  EXPECT_EQ(RunBounded(dir, "--input-options '-itsoffset -4' --options '-c:v mpeg4 -c:a mp2' --output o.avi clip.mp4",
                       &out),
            1)
      << out;
  EXPECT_TRUE(Contains(out, "got no packets")) << out;
  EXPECT_FALSE(fs::exists(dir + "/o.avi"));
}

// "Category/Name" is the catalogue's preset even when the working folder holds a file of that
// name; the file is used only when named as one.
TEST(CliTrust, ABareCategoryAndNameIsNeverAFileOfTheWorkingFolder) {
  const std::string dir = Workspace({{"clip.mp4", Clip()}});
  fs::create_directories(dir + "/AVI");
  fs::copy_file(ProfileFolder() + "/AVI/Motion JPEG.xml", dir + "/AVI/MPEG-4");
  std::string out;
  ASSERT_EQ(RunBounded(dir, "--profile AVI/MPEG-4 -o a clip.mp4", &out), 0) << out;
  EXPECT_EQ(VideoCodec(dir + "/a/clip.avi"), "mpeg4");
  ASSERT_EQ(RunBounded(dir, "--profile ./AVI/MPEG-4 -o b clip.mp4", &out), 0) << out;
  EXPECT_EQ(VideoCodec(dir + "/b/clip.avi"), "mjpeg");
}

// Two runs at once whose inputs have the same name (two shards of one list) both save: the later
// output takes "x (2).avi", as within one run.
TEST(CliTrust, ConcurrentRunsWithTheSameNamesBothSave) {
  const std::string dir = TempDir();
  for (const char* sub : {"d1", "d2"}) {
    fs::create_directories(dir + "/" + sub);
    fs::copy_file(Clip(), dir + "/" + sub + "/x.mp4");
  }
  std::vector<pid_t> runs;
  for (const char* input : {"d1/x.mp4", "d2/x.mp4"})
    runs.push_back(StartCli(dir,
                            {"--input-options", "-re", "--profile", "AVI/MPEG-4", "-o", "out", "--options",
                             "-c:v mpeg4 -flush_packets 1", input},
                            dir + "/log-" + std::to_string(runs.size()) + ".txt"));
  for (size_t i = 0; i < runs.size(); ++i)
    EXPECT_EQ(WaitForExit(runs[i], std::chrono::seconds(60)), 0) << ReadFile(dir + "/log-" + std::to_string(i) + ".txt");
  EXPECT_EQ(Names(dir + "/out"), (std::set<std::string>{"x.avi", "x (2).avi"}));
  for (const char* name : {"x.avi", "x (2).avi"}) EXPECT_NEAR(DurationOf(dir + "/out/" + name), 1.0, 0.1) << name;
}

// A hard link of the input where its output would go is a taken name: --existing skip skips it.
TEST(CliTrust, AnInputLinkedAtTheOutputsPlaceIsSkippedUnderSkip) {
  const std::string dir = Workspace({{"clip.mp4", Clip()}});
  fs::create_directories(dir + "/Output");
  fs::create_hard_link(dir + "/clip.mp4", dir + "/Output/clip.avi");
  const std::string before = ReadFile(dir + "/clip.mp4");
  std::string out;
  EXPECT_EQ(RunBounded(dir, "--profile AVI/MPEG-4 --existing skip clip.mp4", &out), 0) << out;
  EXPECT_TRUE(HasRow(out, "clip.mp4", "skipped")) << out;
  EXPECT_TRUE(Contains(out, "skipped: exists")) << out;
  EXPECT_EQ(ReadFile(dir + "/clip.mp4"), before);
}

// Something planted under an output's temporary name (a link, a folder, a FIFO) is no conversion
// of ours: under rename the output takes the next name; otherwise the message names the thing.
// The planted thing and what a link points to stay as they were.
TEST(CliTrust, APlantedTemporaryNameIsNamedNotBlamedOnAnotherConversion) {
  struct TCase {
    const char* kind;
    std::function<void(const std::string& path, const std::string& dir)> plant;
    const char* said;
  };
  const std::vector<TCase> cases = {
      {"link", [](const std::string& p, const std::string& d) { fs::create_symlink(d + "/victim.txt", p); },
       "is a symbolic link"},
      {"folder", [](const std::string& p, const std::string&) { fs::create_directories(p + "/inside"); },
       "is a folder"},
      {"fifo", [](const std::string& p, const std::string&) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, "is a FIFO"},
  };
  for (const TCase& c : cases) {
    const std::string dir = Workspace({{"x.mp4", Clip()}});
    std::ofstream(dir + "/victim.txt") << "keep me";
    fs::create_directories(dir + "/Output");
    const std::string planted = dir + "/Output/.x.avi.tellamo-part";
    c.plant(planted, dir);
    std::string out;
    EXPECT_EQ(RunBounded(dir, "--profile AVI/MPEG-4 x.mp4", &out), 0) << c.kind << "\n" << out;
    EXPECT_TRUE(Contains(out, "saved as x (2).avi")) << c.kind << "\n" << out;
    EXPECT_NEAR(DurationOf(dir + "/Output/x (2).avi"), 1.0, 0.1) << c.kind;

    fs::create_directories(dir + "/o3");
    c.plant(dir + "/o3/.x.avi.tellamo-part", dir);
    EXPECT_EQ(RunBounded(dir, "--profile AVI/MPEG-4 --existing overwrite -o o3 x.mp4", &out), 1) << c.kind << "\n" << out;
    EXPECT_TRUE(Contains(out, std::string(".x.avi.tellamo-part ") + c.said)) << c.kind << "\n" << out;
    EXPECT_FALSE(Contains(out, "another conversion")) << c.kind << "\n" << out;
    EXPECT_EQ(ReadFile(dir + "/victim.txt"), "keep me") << c.kind;
    std::error_code ec;
    EXPECT_TRUE(fs::exists(fs::symlink_status(planted, ec))) << c.kind;
  }
}
