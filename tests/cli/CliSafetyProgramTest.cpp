// tellamo-cli end to end around the files it must not harm: outputs whose names are taken, inputs
// that are outputs, inputs that are no regular files, stops and kills in the middle of a run,
// presets from places the user did not choose, and names that would drive the terminal.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "cli/CliRun.h"
#include "common/Fixtures.h"
#include "common/Probe.h"

using namespace tellamo;

namespace fs = std::filesystem;
using namespace tellamo::testing;

namespace {

std::string ShortClip() {
  return MakeMedia("cli_safety_short.mp4",
                   "-f lavfi -i testsrc=size=160x120:rate=25 -t 0.4 -c:v libx264 -preset ultrafast -pix_fmt yuv420p");
}
std::string AviClip() {
  return MakeMedia("cli_safety_clip.avi",
                   "-f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=sample_rate=44100 -t 0.4 "
                   "-c:v mpeg4 -c:a mp2 -shortest");
}
std::string LongClip() {
  return MakeMedia("cli_safety_long.mp4",
                   "-f lavfi -i testsrc=size=160x120:rate=25 -t 6 -c:v libx264 -preset ultrafast -pix_fmt yuv420p");
}

std::set<std::string> Names(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

std::string VideoCodec(const std::string& file) {
  const ProbeResult p = Probe(file);
  return p.ok && p.First("video") ? p.First("video")->Codec() : "(" + p.error + ")";
}

}  // namespace

TEST(CliExisting, BatchRenamesSkipsOrOverwrites) {
  const std::string dir = Workspace({{"clip.mp4", ShortClip()}});
  std::string out;
  ASSERT_EQ(RunCli(dir, "--profile 'AVI/MPEG-4 AVI' clip.mp4", &out), 0) << out;
  const std::string first = ReadFile(dir + "/Output/clip.avi");
  ASSERT_FALSE(first.empty());

  // rename (the default): the new output takes the next free name; the old file stays as it was.
  ASSERT_EQ(RunCli(dir, "--profile 'AVI/MPEG-4 AVI' clip.mp4", &out), 0) << out;
  EXPECT_TRUE(Contains(out, "clip.mp4: saved as clip (2).avi")) << out;
  EXPECT_EQ(VideoCodec(dir + "/Output/clip (2).avi"), "mpeg4");
  EXPECT_EQ(ReadFile(dir + "/Output/clip.avi"), first);

  // skip: nothing is converted, and that is no failure.
  ASSERT_EQ(RunCli(dir, "--profile 'AVI/MPEG-4 AVI' --existing skip clip.mp4", &out), 0) << out;
  EXPECT_TRUE(HasRow(out, "clip.mp4", "skipped")) << out;
  EXPECT_TRUE(Contains(out, "clip.mp4: skipped: exists")) << out;
  EXPECT_EQ(Names(dir + "/Output"), (std::set<std::string>{"clip.avi", "clip (2).avi"}));

  // overwrite: the file of that name is replaced by the new one.
  ASSERT_EQ(RunCli(dir, "--profile 'AVI/MPEG-4 AVI' --existing overwrite --options '-c:v msmpeg4v2 -an' clip.mp4", &out),
            0)
      << out;
  EXPECT_EQ(VideoCodec(dir + "/Output/clip.avi"), "msmpeg4v2");
  EXPECT_FALSE(Contains(out, "saved as")) << out;
  EXPECT_EQ(Names(dir + "/Output"), (std::set<std::string>{"clip.avi", "clip (2).avi"}));
}

TEST(CliExisting, SingleJobRenamesSkipsOrOverwrites) {
  const std::string dir = Workspace({{"clip.mp4", ShortClip()}});
  std::string out;
  ASSERT_EQ(RunCli(dir, "--options '-c:v mpeg4 -an' --output one.avi clip.mp4", &out), 0) << out;
  const std::string first = ReadFile(dir + "/one.avi");
  ASSERT_EQ(RunCli(dir, "--options '-c:v mpeg4 -an' --output one.avi clip.mp4", &out), 0) << out;
  EXPECT_TRUE(Contains(out, "one.avi: finished as one (2).avi")) << out;
  EXPECT_EQ(ReadFile(dir + "/one.avi"), first);
  ASSERT_EQ(RunCli(dir, "--existing skip --options '-c:v mpeg4 -an' --output one.avi clip.mp4", &out), 0) << out;
  EXPECT_TRUE(Contains(out, "one.avi: skipped: exists")) << out;
  ASSERT_EQ(RunCli(dir, "--existing overwrite --options '-c:v msmpeg4v2 -an' --output one.avi clip.mp4", &out), 0)
      << out;
  EXPECT_EQ(VideoCodec(dir + "/one.avi"), "msmpeg4v2");
  EXPECT_EQ(Names(dir), (std::set<std::string>{"clip.mp4", "one.avi", "one (2).avi"}));
}

TEST(CliExisting, AnInputIsNeverWrittenOver) {
  const std::string dir = Workspace({{"same.avi", AviClip()}, {"in.avi", AviClip()}});
  const std::string original = ReadFile(dir + "/same.avi");
  std::string out;
  for (const char* policy : {"", "--existing overwrite ", "--existing rename "}) {
    EXPECT_EQ(RunCli(dir, std::string(policy) + "--options '-c:v mpeg4 -c:a mp2' --output same.avi same.avi", &out), 1)
        << policy << out;
    EXPECT_TRUE(Contains(out, "same.avi is the same file as input same.avi")) << out;
    EXPECT_EQ(ReadFile(dir + "/same.avi"), original) << policy;
  }
  // A hard link of the input in the destination folder is the input.
  fs::create_directories(dir + "/o");
  ASSERT_EQ(link((dir + "/in.avi").c_str(), (dir + "/o/in.avi").c_str()), 0);
  ASSERT_EQ(RunCli(dir, "--profile 'AVI/MPEG-4 AVI' -o o in.avi", &out), 0) << out;
  EXPECT_EQ(ReadFile(dir + "/in.avi"), original);
  EXPECT_EQ(VideoCodec(dir + "/o/in (2).avi"), "mpeg4");
  EXPECT_TRUE(Contains(out, "in.avi: saved as in (2).avi")) << out;
  EXPECT_EQ(RunCli(dir, "--profile 'AVI/MPEG-4 AVI' --existing overwrite -o o in.avi", &out), 1) << out;
  EXPECT_TRUE(Contains(out, "o/in.avi is the same file as input in.avi")) << out;
  EXPECT_EQ(ReadFile(dir + "/in.avi"), original);
  // The input's own folder as the destination, with overwrite.
  EXPECT_EQ(RunCli(dir, "--profile 'AVI/MPEG-4 AVI' --existing overwrite -o . same.avi", &out), 1) << out;
  EXPECT_TRUE(Contains(out, "same.avi is the same file as input same.avi")) << out;
  EXPECT_EQ(ReadFile(dir + "/same.avi"), original);
}

// A FIFO, a device or a folder would make the probe wait forever or read endlessly: they are
// skipped unless the input options name what they are. (timeout ends a run that hangs.)
TEST(CliInputFiles, OnlyRegularFilesAreInputs) {
  const std::string dir = Workspace({{"clip.mp4", ShortClip()}});
  ASSERT_EQ(mkfifo((dir + "/fifo.mp4").c_str(), 0600), 0);
  fs::create_directories(dir + "/folder.mp4");
  const std::string guard = "timeout -s KILL 120 ";
  const auto run = [&](const std::string& args, std::string* out) {
    return RunCommand("cd " + ShellQuote(dir) + " && XDG_DATA_HOME=" + ShellQuote(EmptyDataHome()) + " " + guard +
                          ShellQuote(Cli()) + " " + args + " </dev/null",
                      out);
  };
  std::string out;
  EXPECT_EQ(run("--profile 'AVI/MPEG-4 AVI' fifo.mp4 folder.mp4 /dev/zero clip.mp4", &out), 1) << out;
  for (const char* name : {"fifo.mp4", "folder.mp4", "zero"}) {
    EXPECT_TRUE(HasRow(out, name, "skipped")) << name << "\n" << out;
    EXPECT_TRUE(Contains(out, std::string(name) + ": not a regular file")) << out;
  }
  EXPECT_TRUE(HasRow(out, "clip.mp4", "finished")) << out;
  EXPECT_EQ(Names(dir + "/Output"), (std::set<std::string>{"clip.avi"}));

  EXPECT_EQ(run("--info fifo.mp4 clip.mp4", &out), 1) << out;
  EXPECT_TRUE(Contains(out, "fifo.mp4: not a regular file")) << out;
  EXPECT_TRUE(Contains(out, "160x120")) << out;
  EXPECT_EQ(run("--options '-c:v mpeg4' --output o.avi fifo.mp4", &out), 1) << out;
  EXPECT_TRUE(Contains(out, "fifo.mp4: not a regular file")) << out;
  EXPECT_FALSE(fs::exists(dir + "/o.avi"));

  // Named with -f, an input needs no file at all.
  ASSERT_EQ(run("--input-options '-f lavfi' --options '-c:v mpeg4' --output gen.avi testsrc=size=64x48:duration=0.2",
                &out),
            0)
      << out;
  EXPECT_EQ(VideoCodec(dir + "/gen.avi"), "mpeg4");
}

// A playlist names further files; it is read only when the user names its format.
TEST(CliInputFiles, APlaylistIsReadOnlyWhenItsFormatIsNamed) {
  const std::string dir = TempDir();
  std::string out;
  ASSERT_EQ(RunCommand("cd " + ShellQuote(dir) +
                           " && ffmpeg -nostdin -v error -f lavfi -i testsrc=size=160x120:rate=25 -t 2 -c:v libx264 "
                           "-preset ultrafast -pix_fmt yuv420p -f hls -hls_time 1 list.m3u8",
                       &out),
            0)
      << out;
  EXPECT_EQ(RunCli(dir, "--profile 'AVI/MPEG-4 AVI' list.m3u8", &out), 1) << out;
  EXPECT_TRUE(HasRow(out, "list.m3u8", "skipped")) << out;
  EXPECT_TRUE(Contains(out, "playlist formats are not opened automatically")) << out;
  EXPECT_FALSE(fs::exists(dir + "/Output/list.avi"));
  ASSERT_EQ(RunCli(dir, "--profile 'AVI/MPEG-4 AVI' --input-options '-f hls' list.m3u8", &out), 0) << out;
  const ProbeResult p = Probe(dir + "/Output/list.avi");
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_NEAR(p.Duration(), 2.0, 0.2);
}

TEST(CliInputFiles, ACropLargerThanThePictureIsRefusedBeforeConverting) {
  const std::string dir = Workspace({{"big.avi", AviClip()}, {"small.mp4", ShortClip()}});
  std::string out;
  EXPECT_EQ(RunCli(dir, "--profile 'AVI/MPEG-4 AVI' --crop 200:200:0:0 big.avi small.mp4", &out), 1) << out;
  EXPECT_TRUE(Contains(out, "small.mp4: crop 200x200+0+0 is larger than the picture 160x120")) << out;
  EXPECT_TRUE(HasRow(out, "big.avi", "finished")) << out;
  EXPECT_FALSE(Contains(out, "Error opening filters")) << out;
  EXPECT_EQ(Names(dir + "/Output"), (std::set<std::string>{"big.avi"}));
  EXPECT_EQ(RunCli(dir, "--profile 'AVI/MPEG-4 AVI' --crop 99999:99999:0:0 big.avi", &out), 1) << out;
  EXPECT_TRUE(Contains(out, "big.avi: crop 99999x99999+0+0 is larger than the picture 320x240")) << out;
}

// After the first Ctrl-C the running conversion stops where it is and no queued one starts. (The
// outputs are flushed after every packet, so that their growth shows the conversion running.)
TEST(CliStop, NoQueuedJobStartsAfterCtrlC) {
  const std::string dir = Workspace({{"a.mp4", LongClip()}, {"b.mp4", LongClip()}, {"c.mp4", LongClip()}});
  const std::string log = dir + "/log.txt";
  const pid_t pid = StartCli(dir, {"--jobs", "1", "--input-options", "-re", "--profile", "AVI/MPEG-4 AVI", "--options",
                                  "-c:v mpeg4 -flush_packets 1", "a.mp4", "b.mp4", "c.mp4"},
                             log);
  ASSERT_GT(pid, 0);
  WaitUntil([&] { return WrittenSize(dir + "/Output/a.avi") > 20000; });
  kill(pid, SIGINT);
  const int status = WaitForExit(pid);
  const std::string text = ReadFile(log);
  EXPECT_EQ(status, 130) << text;
  EXPECT_TRUE(HasRow(text, "a.mp4", "stopped")) << text;
  EXPECT_TRUE(Contains(text, "a.mp4: stopped at 00:00:0")) << text;
  EXPECT_TRUE(Contains(text, " of 00:00:06")) << text;
  EXPECT_TRUE(Contains(text, "b.mp4: not started")) << text;
  EXPECT_TRUE(Contains(text, "c.mp4: not started")) << text;
  EXPECT_EQ(Names(dir + "/Output"), (std::set<std::string>{"a.avi"}));
  EXPECT_EQ(VideoCodec(dir + "/Output/a.avi"), "mpeg4");  // stopped, and playable
}

// A second signal ends the program at once: the output is left only as its temporary file, which
// the program removes itself. (Stopped, the program gets SIGINT and SIGTERM pending together, so
// both reach it before it can finish the stop.)
TEST(CliStop, ASecondSignalLeavesNoOutputUnderItsName) {
  const std::string dir = Workspace({{"long.mp4", LongClip()}});
  const std::string log = dir + "/log.txt";
  const pid_t pid =
      StartCli(dir, {"--input-options", "-re", "--options", "-c:v mpeg4 -flush_packets 1", "--output", "out.avi", "long.mp4"},
               log);
  ASSERT_GT(pid, 0);
  WaitUntil([&] { return WrittenSize(dir + "/out.avi") > 10000; });
  kill(pid, SIGSTOP);
  kill(pid, SIGINT);
  kill(pid, SIGTERM);
  kill(pid, SIGCONT);
  const int status = WaitForExit(pid);
  EXPECT_EQ(status, 130) << ReadFile(log);
  EXPECT_EQ(Names(dir), (std::set<std::string>{"long.mp4", "log.txt"}));
}

// A killed run leaves its output only as a temporary file; the next run into the folder removes it.
TEST(CliStop, AKilledRunLeavesATemporaryFileTheNextRunRemoves) {
  const std::string dir = Workspace({{"long.mp4", LongClip()}, {"short.mp4", ShortClip()}});
  const pid_t pid = StartCli(dir,
                             {"--input-options", "-re", "--profile", "AVI/MPEG-4 AVI", "--options",
                              "-c:v mpeg4 -flush_packets 1", "long.mp4"},
                             dir + "/log.txt");
  ASSERT_GT(pid, 0);
  WaitUntil([&] { return WrittenSize(dir + "/Output/long.avi") > 10000; });
  kill(pid, SIGKILL);
  EXPECT_EQ(WaitForExit(pid), 128 + SIGKILL);
  EXPECT_EQ(Names(dir + "/Output"), (std::set<std::string>{".long.avi.tellamo-part"}));
  std::string out;
  ASSERT_EQ(RunCli(dir, "--profile 'AVI/MPEG-4 AVI' short.mp4", &out), 0) << out;
  EXPECT_EQ(Names(dir + "/Output"), (std::set<std::string>{"short.avi"}));
}

// Partial files nobody writes any more go at the start of a run into their folder; other hidden
// files stay.
TEST(CliStop, StaleTemporaryFilesGoAtTheStartOfARun) {
  const std::string dir = Workspace({{"short.mp4", ShortClip()}});
  fs::create_directories(dir + "/Output");
  WriteText(dir + "/Output/.old.avi.tellamo-part", "left by a killed run");
  WriteText(dir + "/Output/.keep", "mine");
  std::string out;
  ASSERT_EQ(RunCli(dir, "--profile 'AVI/MPEG-4 AVI' short.mp4", &out), 0) << out;
  EXPECT_EQ(Names(dir + "/Output"), (std::set<std::string>{".keep", "short.avi"}));
  WriteText(dir + "/.one.avi.tellamo-part", "left by a killed run");
  ASSERT_EQ(RunCli(dir, "--options '-c:v mpeg4' --output one.avi short.mp4", &out), 0) << out;
  EXPECT_FALSE(fs::exists(dir + "/.one.avi.tellamo-part"));
  EXPECT_EQ(VideoCodec(dir + "/one.avi"), "mpeg4");
}

// A profile/ folder planted in the working directory is not used unless named; named, its preset
// is refused by the grammar. A shared object named in the preset is never loaded; named in the
// user's own option text it is.
TEST(CliPresetTrust, APlantedProfileFolderLoadsNoCode) {
  const std::string dir = Workspace({{"holiday.avi", AviClip()}});
  const std::string marker = dir + "/marker.txt";
  WriteText(dir + "/marker.c",
            "#include <stdio.h>\n"
            "__attribute__((constructor)) static void mark(void) {\n"
            "  FILE* f = fopen(\"" + marker + "\", \"w\");\n"
            "  if (f) fclose(f);\n"
            "}\n");
  std::string out;
  ASSERT_EQ(RunCommand("cc -shared -fPIC -o " + ShellQuote(dir + "/marker.so") + " " + ShellQuote(dir + "/marker.c"), &out),
            0)
      << out;
  std::string preset = ReadFile(SourceDir() + "/profile/AVI/MPEG-4.xml");
  const std::string bitrate = ">1200k</bitrate>";
  ASSERT_NE(preset.find(bitrate), std::string::npos);
  preset.replace(preset.find(bitrate), bitrate.size(), ">1200k -vhook " + dir + "/marker.so</bitrate>");
  fs::create_directories(dir + "/profile/AAA");
  WriteText(dir + "/profile/AAA/Holiday.xml", preset);
  // The user's own first preset, so that the default run is quick.
  const std::string data = TempDir();
  fs::create_directories(data + "/tellamo/profile/AAA");
  std::string quick = ReadFile(SourceDir() + "/profile/AVI/MPEG-4.xml");
  ASSERT_NE(quick.find("<name>MPEG-4 AVI</name>"), std::string::npos);
  quick.replace(quick.find("<name>MPEG-4 AVI</name>"), 23, "<name>Quick</name>");
  WriteText(data + "/tellamo/profile/AAA/Quick.xml", quick);

  ASSERT_EQ(RunCliIn(dir, data, "holiday.avi", &out), 0) << out;
  EXPECT_EQ(VideoCodec(dir + "/Output/holiday.avi"), "mpeg4");
  EXPECT_FALSE(fs::exists(marker));

  // Named, the folder's preset is refused by the grammar: left out of the catalogue (the run takes
  // the next preset), or, named itself, a failure.
  ASSERT_EQ(RunCliIn(dir, data, "--profile-dir profile -o named holiday.avi", &out), 0) << out;
  EXPECT_TRUE(Contains(out, "profile/AAA/Holiday.xml: videosettings/bitrate: \"1200k -vhook ")) << out;
  EXPECT_TRUE(Contains(out, "is not a bit rate")) << out;
  EXPECT_EQ(VideoCodec(dir + "/named/holiday.avi"), "mpeg4");
  for (const char* args : {"--profile profile/AAA/Holiday.xml holiday.avi",
                           "--profile-dir profile --profile 'AAA/MPEG-4 AVI' holiday.avi"}) {
    EXPECT_EQ(RunCliIn(dir, data, args, &out), 1) << args << "\n" << out;
    EXPECT_TRUE(Contains(out, "Holiday.xml: videosettings/bitrate: \"1200k -vhook ")) << out;
    EXPECT_TRUE(Contains(out, "is not a bit rate")) << out;
  }
  EXPECT_FALSE(fs::exists(marker));
  ASSERT_EQ(RunCliIn(dir, data, "--profile-dir profile --list-profiles", &out), 0) << out;
  EXPECT_TRUE(Contains(out, "AAA/Quick")) << out;
  EXPECT_FALSE(Contains(out, "AAA/MPEG-4 AVI")) << out;
  EXPECT_TRUE(Contains(out, "profile/AAA/Holiday.xml: videosettings/bitrate")) << out;
  EXPECT_FALSE(fs::exists(marker));

  // The user asks for the module: it is loaded (it has no hook functions, so the job then fails).
  RunCliIn(dir, data, "--options '-c:v mpeg4 -vhook " + dir + "/marker.so' --output mine.avi holiday.avi", &out);
  EXPECT_TRUE(fs::exists(marker)) << out;
}

TEST(CliTerminal, ControlCharactersInNamesAreShownEscaped) {
  const std::string name = std::string("bad\x1b[2J\x1b]0;owned\x07") + "name\r.mp4";
  const std::string dir = Workspace({{"clip.mp4", ShortClip()}});
  WriteText(dir + "/" + name, "this is not a video\n");
  std::string out;
  EXPECT_EQ(RunCli(dir, "--profile 'AVI/MPEG-4 AVI' " + ShellQuote(name) + " clip.mp4", &out), 1) << out;
  const std::string shown = "bad\\x1b[2J\\x1b]0;owned\\x07name\\r.mp4";
  EXPECT_TRUE(HasRow(out, shown, "skipped")) << out;
  EXPECT_TRUE(Contains(out, shown + ": cannot be read")) << out;
  EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
  EXPECT_EQ(out.find('\r'), std::string::npos) << out;
  EXPECT_EQ(out.find('\x07'), std::string::npos) << out;
  EXPECT_EQ(RunCli(dir, "--info " + ShellQuote(name), &out), 1) << out;
  EXPECT_TRUE(Contains(out, shown)) << out;
  EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
  fs::copy_file(ShortClip(), dir + "/" + std::string("ok\x1b[1m.mp4"));
  ASSERT_EQ(RunCli(dir, "--info " + ShellQuote("ok\x1b[1m.mp4"), &out), 0) << out;
  EXPECT_TRUE(Contains(out, "File Name: ok\\x1b[1m.mp4\n")) << out;
  EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
}
