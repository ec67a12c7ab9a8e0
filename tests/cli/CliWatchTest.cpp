// Unattended work through tellamo-cli: a watched folder converts each complete file once (copied
// in, written slowly, renamed from a download name), remembers what it did across restarts,
// reports a broken file once, handles the source only after a verified success and ends on
// SIGTERM; the done actions (a desktop notification seen on a private D-Bus, a program given the
// outputs) and the stop after the current file (SIGUSR1).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>

#include "CliRun.h"
#include "common/Probe.h"

using namespace tellamo::testing;
namespace fs = std::filesystem;

namespace {

std::string Clip() {
  return MakeMedia("cli_watch_clip.mp4",
                   "-f lavfi -i testsrc=size=160x120:rate=25 -t 1 -c:v libx264 -preset ultrafast -pix_fmt yuv420p");
}

int Frames(const std::string& file) {
  const ProbeResult p = Probe(file, true);
  return p.ok && p.First("video") ? static_cast<int>(p.First("video")->Int("nb_read_frames")) : -1;
}

int CountFiles(const std::string& dir) {
  int n = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) n += entry.is_regular_file();
  return n;
}

int Occurrences(const std::string& text, const std::string& piece) {
  int n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

class CliWatch : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = TempDir();
    fs::create_directories(dir + "/in");
    state = dir + "/state";
  }
  pid_t Watch(const std::vector<std::string>& more, const std::string& log) {
    std::vector<std::string> args{"--watch", "in", "--profile", "AVI/MPEG-4", "-o", "out"};
    args.insert(args.end(), more.begin(), more.end());
    return StartCli(dir, args, dir + "/" + log, {{"XDG_STATE_HOME", state}});
  }
  // Stops the watcher with SIGTERM; its exit status.
  int Stop(pid_t pid) {
    kill(pid, SIGTERM);
    return WaitForExit(pid, std::chrono::seconds(10));
  }
  std::string dir, state;
};

TEST_F(CliWatch, ConvertsEachCompleteFileOnce) {
  const pid_t pid = Watch({}, "watch.log");
  // Copied in at once.
  fs::copy_file(Clip(), dir + "/in/copied.mp4");
  // Written in two pieces with a pause longer than the settling time, by a writer that keeps the
  // file open all the while.
  const std::string slow = "head -c 5000 " + ShellQuote(Clip()) + "; sleep 3; tail -c +5001 " + ShellQuote(Clip());
  std::thread writer([&] { RunCommand("(" + slow + ") > " + ShellQuote(dir + "/in/slow.mp4")); });
  // A download in progress waits for its rename.
  fs::copy_file(Clip(), dir + "/in/fetched.mp4.part");
  writer.join();
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(dir + "/out/copied.avi") && fs::exists(dir + "/out/slow.avi"); }))
      << ReadFile(dir + "/watch.log");
  EXPECT_FALSE(fs::exists(dir + "/out/fetched.avi"));
  EXPECT_FALSE(fs::exists(dir + "/out/fetched.mp4.avi"));
  fs::rename(dir + "/in/fetched.mp4.part", dir + "/in/fetched.mp4");
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(dir + "/out/fetched.avi"); })) << ReadFile(dir + "/watch.log");
  std::this_thread::sleep_for(std::chrono::seconds(3));  // time enough for a second conversion, were there one
  EXPECT_EQ(Stop(pid), 130);
  const std::string log = ReadFile(dir + "/watch.log");
  for (const char* name : {"copied", "slow", "fetched"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Frames(dir + "/out/" + name + ".avi"), 25) << log;  // whole: the slow file was taken complete
    EXPECT_EQ(Occurrences(log, std::string(name) + ".mp4  finished"), 1) << log;
  }
  EXPECT_EQ(CountFiles(dir + "/out"), 3) << log;
  EXPECT_FALSE(Contains(log, "failed")) << log;  // nothing was taken before it was complete

  // A restart converts nothing again.
  const pid_t again = Watch({}, "again.log");
  std::this_thread::sleep_for(std::chrono::seconds(4));
  EXPECT_EQ(Stop(again), 130);
  EXPECT_EQ(CountFiles(dir + "/out"), 3) << ReadFile(dir + "/again.log");
  EXPECT_FALSE(Contains(ReadFile(dir + "/again.log"), "finished")) << ReadFile(dir + "/again.log");
}

TEST_F(CliWatch, ABrokenFileIsReportedOnceAndTheSourceGoesOnlyAfterSuccess) {
  WriteText(dir + "/in/broken.mp4", std::string(5000, 'x'));
  fs::copy_file(Clip(), dir + "/in/good.mp4");
  const pid_t pid = Watch({"--then", "delete"}, "watch.log");
  ASSERT_TRUE(WaitUntil([&] { return !fs::exists(dir + "/in/good.mp4"); })) << ReadFile(dir + "/watch.log");
  ASSERT_TRUE(WaitUntil([&] { return Contains(ReadFile(dir + "/watch.log"), "broken.mp4: failed"); }))
      << ReadFile(dir + "/watch.log");
  EXPECT_EQ(Stop(pid), 130);
  EXPECT_EQ(Frames(dir + "/out/good.avi"), 25);
  EXPECT_TRUE(fs::exists(dir + "/in/broken.mp4"));  // a failure never deletes

  // The broken file is not tried again until it changes; then it is.
  const pid_t again = Watch({"--then", "delete"}, "again.log");
  std::this_thread::sleep_for(std::chrono::seconds(4));
  EXPECT_FALSE(Contains(ReadFile(dir + "/again.log"), "broken.mp4")) << ReadFile(dir + "/again.log");
  fs::remove(dir + "/in/broken.mp4");
  fs::copy_file(Clip(), dir + "/in/broken.mp4");
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(dir + "/out/broken.avi") && !fs::exists(dir + "/in/broken.mp4"); }))
      << ReadFile(dir + "/again.log");
  EXPECT_EQ(Stop(again), 130);
  EXPECT_EQ(Occurrences(ReadFile(dir + "/watch.log"), "broken.mp4: failed"), 1);
}

TEST_F(CliWatch, MovesTheSourceWithoutReplacingAnything) {
  fs::create_directories(dir + "/done");
  WriteText(dir + "/done/clip.mp4", "an older file of the same name");
  fs::copy_file(Clip(), dir + "/in/clip.mp4");
  const pid_t pid = Watch({"--then", "move:done"}, "watch.log");
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(dir + "/done/clip (2).mp4"); })) << ReadFile(dir + "/watch.log");
  EXPECT_EQ(Stop(pid), 130);
  EXPECT_EQ(ReadFile(dir + "/done/clip.mp4"), "an older file of the same name");
  EXPECT_EQ(ReadFile(dir + "/done/clip (2).mp4"), ReadFile(Clip()));
  EXPECT_FALSE(fs::exists(dir + "/in/clip.mp4"));
}

TEST_F(CliWatch, SigtermEndsAWaitingWatcherAtOnce) {
  const pid_t pid = Watch({}, "watch.log");
  ASSERT_TRUE(WaitUntil([&] { return Contains(ReadFile(dir + "/watch.log"), "watching"); }));
  kill(pid, SIGTERM);
  // The watcher looks at its stop flag between waits of a quarter second: it ends by itself.
  EXPECT_EQ(WaitForExit(pid, std::chrono::seconds(3)), 130) << ReadFile(dir + "/watch.log");
}

TEST(CliWatchArgs, CommandLinesThatDoNotFit) {
  const std::string dir = TempDir();
  const struct {
    const char* args;
    const char* message;
  } cases[] = {
      {"--watch in a.mp4", "--watch takes no files"},
      {"--watch in --join", "--watch goes with the batch form's options"},
      {"--then delete a.mp4", "--recursive and --then go with --watch"},
      {"--watch in --then erase", "--then needs keep, move:DIR or delete"},
      {"--watch missing", "missing: no folder to watch"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    std::string out;
    EXPECT_EQ(RunCli(dir, c.args, &out), 2) << out;
    EXPECT_TRUE(Contains(out, c.message)) << out;
  }
}

// The done actions of a batch: the notification reaches the session bus (seen by dbus-monitor on
// a private bus), the program gets the finished outputs as its arguments (no shell: a name with
// a quote and a space stays one argument).
TEST(CliDone, NotificationAndProgramGetTheOutputs) {
  const std::string dir = Workspace({{"it's a clip.mp4", Clip()}});
  WriteText(dir + "/record.sh", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$(dirname \"$0\")/args.txt\"\n");
  fs::permissions(dir + "/record.sh", fs::perms::owner_all);
  const std::string command =
      "cd " + ShellQuote(dir) + " && XDG_DATA_HOME=" + ShellQuote(EmptyDataHome()) +
      " dbus-run-session -- sh -c 'dbus-monitor --session \"interface=org.freedesktop.Notifications\" > monitor.txt "
      "2>&1 & m=$!; sleep 1; " +
      ShellQuote(Cli()) +
      " --profile AVI/MPEG-4 -o out --notify --done-run ./record.sh \"it'\\''s a clip.mp4\"; s=$?; sleep 1; kill $m; "
      "exit $s'";
  std::string out;
  ASSERT_EQ(RunCommand(command, &out), 0) << out;
  const std::string monitor = ReadFile(dir + "/monitor.txt");
  EXPECT_TRUE(Contains(monitor, "member=Notify")) << monitor;
  EXPECT_TRUE(Contains(monitor, "Tellamo: 1 file converted")) << monitor;
  EXPECT_EQ(ReadFile(dir + "/args.txt"), dir + "/out/it's a clip.avi\n");
  // Without a session bus the notification is nothing at all.
  ASSERT_EQ(RunCommand("cd " + ShellQuote(dir) + " && env -u DBUS_SESSION_BUS_ADDRESS XDG_RUNTIME_DIR=/nonexistent " +
                           ShellQuote(Cli()) + " --profile AVI/MPEG-4 -o out2 --notify \"it's a clip.mp4\" 2>&1",
                       &out),
            0)
      << out;
}

// SIGUSR1: the running conversion finishes whole, the next one does not start.
TEST(CliDone, StopAfterTheCurrentFile) {
  const std::string longer = MakeMedia("cli_watch_longer.mp4", "-f lavfi -i testsrc2=size=640x360:rate=25 -t 8 -c:v "
                                                               "libx264 -preset ultrafast -pix_fmt yuv420p");
  const std::string dir = Workspace({{"one.mp4", longer}, {"two.mp4", longer}});
  const pid_t pid = StartCli(dir, {"--profile", "General/H.264 720p HQ", "--jobs", "1", "-o", "out", "one.mp4", "two.mp4"},
                             dir + "/run.log");
  ASSERT_TRUE(WaitUntil([&] { return WrittenSize(dir + "/out/one.mp4") > 0 || WrittenSize(dir + "/out/two.mp4") > 0; }));
  kill(pid, SIGUSR1);
  EXPECT_EQ(WaitForExit(pid, std::chrono::seconds(120)), 130);
  const std::string log = ReadFile(dir + "/run.log");
  const bool oneDone = fs::exists(dir + "/out/one.mp4");
  EXPECT_NE(oneDone, fs::exists(dir + "/out/two.mp4")) << log;  // exactly one
  EXPECT_EQ(Frames(dir + (oneDone ? "/out/one.mp4" : "/out/two.mp4")), 200) << log;
  EXPECT_TRUE(Contains(log, "not started")) << log;
  EXPECT_TRUE(Contains(log, "stopped after the current files")) << log;
  EXPECT_EQ(CountFiles(dir + "/out"), 1) << log;  // no partial file of the other
}

}  // namespace
