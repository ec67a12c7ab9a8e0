// The private folders of two-run outputs: a stop by signal removes them, and a run killed at once
// leaves one that the next batch run removes.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/CliRun.h"
#include "common/Fixtures.h"

using namespace tellamo::testing;

namespace fs = std::filesystem;

namespace {

// The two-run folders in `temporary`.
std::vector<std::string> PassFolders(const std::string& temporary) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(temporary))
    if (entry.path().filename().string().rfind("tellamo-pass-", 0) == 0) found.push_back(entry.path().string());
  return found;
}

// A batch run aiming at a size (two runs with statistics) over a clip long enough to be caught
// in its first run.
struct TTwoRunBatch {
  std::string Dir = Workspace(
      {{"clip.mp4", MakeMedia("cli_size_720p_30s.mp4",
                              "-f lavfi -i testsrc2=size=1280x720:rate=10 -f lavfi -i sine=frequency=440:sample_rate=44100 "
                              "-t 30 -c:v libx264 -preset ultrafast -crf 30 -pix_fmt yuv420p -c:a aac -ac 2 -shortest")}});
  std::string Temporary = Dir + "/tmp";

  TTwoRunBatch() { fs::create_directories(Temporary); }
  // Starts it and waits until its private folder is there; its process id (-1 when no folder came).
  pid_t StartUntilFolder() {
    const pid_t pid = StartCli(Dir, {"--profile", "General/H.264 720p Fast", "--target-size", "2M", "-o", "out", "clip.mp4"},
                               Dir + "/log.txt", {{"TMPDIR", Temporary}});
    if (!WaitUntil([this] { return !PassFolders(Temporary).empty(); })) {
      kill(pid, SIGKILL);
      WaitForExit(pid);
      return -1;
    }
    return pid;
  }
};

TEST(CliTemporaryFolders, StopBySignalRemovesThePrivateFolder) {
  for (const int signal : {SIGTERM, SIGINT}) {
    TTwoRunBatch batch;
    const pid_t pid = batch.StartUntilFolder();
    ASSERT_GT(pid, 0) << ReadFile(batch.Dir + "/log.txt");
    kill(pid, signal);
    EXPECT_GE(WaitForExit(pid), 0) << "signal " << signal;
    EXPECT_TRUE(PassFolders(batch.Temporary).empty()) << "signal " << signal << ": " << ReadFile(batch.Dir + "/log.txt");
  }
}

TEST(CliTemporaryFolders, FolderOfAKilledRunGoesAtTheNextBatchRun) {
  TTwoRunBatch batch;
  const pid_t pid = batch.StartUntilFolder();
  ASSERT_GT(pid, 0) << ReadFile(batch.Dir + "/log.txt");
  kill(pid, SIGKILL);
  EXPECT_EQ(WaitForExit(pid), 128 + SIGKILL);
  const std::vector<std::string> left = PassFolders(batch.Temporary);
  ASSERT_EQ(left.size(), 1u) << "a killed run cannot clean up";
  // A folder of the user's beside it, named alike but not made by the program, stays.
  const std::string foreign = batch.Temporary + "/tellamo-pass-mine00";
  fs::create_directory(foreign);
  WriteText(foreign + "/stats", "the user's");

  fs::copy_file(VideoOnlyMp4(), batch.Dir + "/small.mp4");
  std::string log;
  ASSERT_EQ(RunCommand("cd " + ShellQuote(batch.Dir) + " && TMPDIR=" + ShellQuote(batch.Temporary) +
                           " XDG_DATA_HOME=" + ShellQuote(EmptyDataHome()) + " " + ShellQuote(Cli()) +
                           " -o again small.mp4 </dev/null",
                       &log),
            0)
      << log;
  EXPECT_FALSE(fs::exists(left.front())) << log;
  EXPECT_EQ(ReadFile(foreign + "/stats"), "the user's");
}

}  // namespace
