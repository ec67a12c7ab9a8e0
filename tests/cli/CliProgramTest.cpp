// tellamo-cli end to end: the program runs in a fresh working folder on generated media, and its
// outputs are checked with ffprobe.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>

#include "cli/CliRun.h"
#include "common/Fixtures.h"
#include "common/Probe.h"

using namespace tellamo;

namespace fs = std::filesystem;
using namespace tellamo::testing;

namespace {

std::string SmallVideo() {
  return MakeMedia("cli_small.mp4",
                   "-f lavfi -i testsrc=size=160x120:rate=25 -t 1 -c:v libx264 -preset ultrafast -pix_fmt yuv420p");
}
// The size 176x144 differs from the other clips' 160 width, so a batch output shows by its width
// which input it came from; the stereo AAC track gives the audio checks something to find.
std::string SmallVideoAudio() {
  return MakeMedia("cli_small_av.mp4",
                   "-f lavfi -i testsrc=size=176x144:rate=25 -f lavfi -i sine=frequency=440:sample_rate=44100 -t 1 "
                   "-ac 2 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -shortest");
}
// Six seconds, so a batch shows its length apart from the one-second clips, and a run paced by -re
// lasts long enough to be interrupted.
std::string LongVideo() {
  return MakeMedia("cli_long.mp4",
                   "-f lavfi -i testsrc=size=160x120:rate=25 -t 6 -c:v libx264 -preset ultrafast -pix_fmt yuv420p");
}

}  // namespace

TEST(CliProgram, SingleJobConvertsTheInput) {
  const std::string dir = Workspace({{"in.mp4", SmallVideo()}});
  std::string out;
  // -an drops sound, so the output has one video stream and no audio stream; the status 0 and the
  // "finished" line are both required.
  ASSERT_EQ(RunCli(dir, "--options '-c:v mpeg4 -an' --output out.avi in.mp4", &out), 0) << out;
  const ProbeResult p = Probe(dir + "/out.avi");
  ASSERT_TRUE(p.ok) << p.error;
  ASSERT_EQ(p.Count("video"), 1);
  EXPECT_EQ(p.First("video")->Codec(), "mpeg4");
  EXPECT_EQ(p.First("video")->Int("width"), 160);
  EXPECT_EQ(p.Count("audio"), 0);
  EXPECT_NEAR(p.Duration(), 1.0, 0.1);
  EXPECT_TRUE(Contains(out, "out.avi: finished")) << out;
}

// Two at a time, each file of the batch comes out of its own conversion: the sizes and lengths of
// the outputs are those of their inputs.
TEST(CliProgram, BatchGivesEachInputItsOwnOutput) {
  // Each input differs in width or length (160/1 s, 176/1 s, 160/6 s), so two jobs crossing their
  // inputs or outputs would give a wrong width or duration for at least one output.
  const std::string dir = Workspace({{"a.mp4", SmallVideo()}, {"b.mp4", SmallVideoAudio()}, {"c.mp4", LongVideo()}});
  std::string out;
  // With -o and --extension, each output takes its input's base name with .avi inside outs; a.mp4
  // becomes outs/a.avi.
  ASSERT_EQ(RunCli(dir, "--jobs 2 --options '-c:v mpeg4 -an' --extension .avi -o outs a.mp4 b.mp4 c.mp4", &out), 0)
      << out;
  const struct {
    const char* file;
    int width;
    double seconds;
  } outputs[] = {{"a.avi", 160, 1.0}, {"b.avi", 176, 1.0}, {"c.avi", 160, 6.0}};
  for (const auto& o : outputs) {
    const ProbeResult p = Probe(dir + "/outs/" + o.file);
    ASSERT_TRUE(p.ok) << o.file << ": " << p.error;
    ASSERT_EQ(p.Count("video"), 1) << o.file;
    EXPECT_EQ(p.First("video")->Codec(), "mpeg4") << o.file;
    EXPECT_EQ(p.First("video")->Int("width"), o.width) << o.file;
    EXPECT_NEAR(p.Duration(), o.seconds, 0.1) << o.file;
  }
}

TEST(CliProgram, BenchNullHookRunsTheInputHookWithoutChangingPictures) {
  const std::string dir = Workspace({{"in.mp4", SmallVideo()}});
  std::string out;
  // A plain run gives the reference that the hooked run is compared with.
  ASSERT_EQ(RunCli(dir, "--options '-c:v mpeg4 -an' --output plain.avi in.mp4", &out), 0) << out;
  ASSERT_EQ(RunCli(dir, "--bench-null-hook --options '-c:v mpeg4 -an' --output hooked.avi in.mp4", &out), 0) << out;
  // The handler draws nothing, so the encoder sees the decoded pictures themselves.
  std::string plain, hooked;
  // framemd5 prints one hash per decoded frame, so equal texts mean the two files decode to
  // identical pictures, frame by frame.
  ASSERT_EQ(RunCommand("ffmpeg -v error -i " + ShellQuote(dir + "/plain.avi") + " -map 0:v -f framemd5 -", &plain), 0);
  ASSERT_EQ(RunCommand("ffmpeg -v error -i " + ShellQuote(dir + "/hooked.avi") + " -map 0:v -f framemd5 -", &hooked), 0);
  EXPECT_EQ(plain, hooked);
  // The listing must reach a frame-24 line for stream 0, the last of 25, so the comparison covered
  // the whole clip rather than two empty or cut-short outputs.
  EXPECT_TRUE(Contains(plain, "0,         24,")) << plain;
  // The hook is really on: stream copy refuses it.
  EXPECT_EQ(RunCli(dir, "--bench-null-hook --options '-c:v copy' --output copy.mkv in.mp4", &out), 1);
  EXPECT_TRUE(Contains(out, "VideoHook are incompatible")) << out;
}

TEST(CliProgram, SingleJobInputOptionsApplyToTheInput) {
  const std::string dir = Workspace({{"in.mp4", SmallVideo()}});
  std::string out;
  // -t 0.4 is given as an input option; if it were not applied to the input, the output would keep
  // the full second.
  ASSERT_EQ(RunCli(dir, "--input-options '-t 0.4' --options '-c:v mpeg4' --output cut.avi in.mp4", &out), 0) << out;
  const ProbeResult p = Probe(dir + "/cut.avi");
  ASSERT_TRUE(p.ok) << p.error;
  // 0.7 s leaves room for container rounding yet stays well under the one-second source.
  EXPECT_LT(p.Duration(), 0.7);
}

TEST(CliProgram, JoinPutsTheInputsOneAfterAnother) {
  const std::string dir = Workspace({{"a.mp4", SmallVideo()}, {"b.mp4", SmallVideo()}});
  std::string out;
  // Two one-second inputs joined give one output of about 2 s.
  ASSERT_EQ(RunCli(dir, "--options '-c:v mpeg4 -an' --join --output ab.avi a.mp4 b.mp4", &out), 0) << out;
  const ProbeResult single = Probe(dir + "/ab.avi");
  ASSERT_TRUE(single.ok) << single.error;
  EXPECT_NEAR(single.Duration(), 2.0, 0.15);
  // The batch form joins into one output named after the first file.
  ASSERT_EQ(RunCli(dir, "--profile AVI/MPEG-4 --join a.mp4 b.mp4", &out), 0) << out;
  const ProbeResult batch = Probe(dir + "/Output/a.avi");
  ASSERT_TRUE(batch.ok) << batch.error;
  EXPECT_NEAR(batch.Duration(), 2.0, 0.15);
  EXPECT_FALSE(fs::exists(dir + "/Output/b.avi"));
}

// Inputs of different frame sizes, sample rates and channel counts, with audio encoders that
// prime (MP3, AAC) and one that does not (MP2), and H.264 with B-frames: the output has the first input's format, plays
// through, and lasts as long as both inputs together.
TEST(CliProgram, JoinOfDifferentInputsPlaysThrough) {
  // The two inputs differ in frame size (176x144 against 320x240), sample rate (44100 against
  // 48000) and channels (1 against 2); each lasts 0.6 s, so every joined output should last about
  // 1.2 s.
  const std::string small = MakeMedia("cli_join_small_short.mp4",
                                      "-f lavfi -i testsrc=size=176x144:rate=25 -f lavfi -i sine=sample_rate=44100 "
                                      "-t 0.6 -ac 1 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -shortest");
  const std::string large = MakeMedia("cli_join_large_short.mp4",
                                      "-f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=sample_rate=48000 "
                                      "-t 0.6 -ac 2 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -shortest");
  const std::string dir = Workspace({{"small.mp4", small}, {"large.mp4", large}});
  const struct {
    std::string args, output;
    int width, rate, channels;
  } cases[] = {
      {"--join --options '-c:v mpeg4 -c:a mp2' --output o1.avi small.mp4 large.mp4", "o1.avi", 176, 44100, 1},
      {"--join --options '-c:v mpeg4 -c:a libmp3lame' --output o2.avi small.mp4 large.mp4", "o2.avi", 176, 44100, 1},
      {"--join --options '-c:v mpeg4 -c:a libmp3lame' --output o3.avi large.mp4 small.mp4", "o3.avi", 320, 48000, 2},
      {"--join --options '-c:v mpeg4 -c:a aac' --output o4.mp4 large.mp4 small.mp4", "o4.mp4", 320, 48000, 2},
      // The reopened H.264 encoder must write the stream the MP4 headers of the first one describe.
      {"--join --options '-c:v libx264 -c:a aac' --output o5.mp4 small.mp4 large.mp4", "o5.mp4", 176, 44100, 1},
      {"--profile AVI/MPEG-4 --join small.mp4 large.mp4", "Output/small.avi", 176, 44100, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    std::string out;
    ASSERT_EQ(RunCli(dir, c.args, &out), 0) << out;
    const std::string file = dir + "/" + c.output;
    std::string decode;
    // The whole file is decoded to nothing; with -v error, any text written means a decoding
    // error, so the output must be empty as well as the status 0.
    EXPECT_EQ(RunCommand("ffmpeg -nostdin -v error -i " + ShellQuote(file) + " -f null -", &decode), 0);
    EXPECT_EQ(decode, "");
    const ProbeResult p = Probe(file);
    ASSERT_TRUE(p.ok) << p.error;
    ASSERT_NE(p.First("video"), nullptr);
    ASSERT_NE(p.First("audio"), nullptr);
    EXPECT_EQ(p.First("video")->Int("width"), c.width);
    EXPECT_EQ(p.First("audio")->Int("sample_rate"), c.rate);
    EXPECT_EQ(p.First("audio")->Int("channels"), c.channels);
    // 0.6 s plus 0.6 s; the 0.2 s margin allows for audio priming and frame rounding at the join.
    EXPECT_NEAR(p.Duration(), 1.2, 0.2);
  }
}

// Presets that keep every track map the first input's streams by number ("-map 0:0 -map 0:1"):
// each joined input gives the streams in the same places. An input that has none of the mapped
// streams fails the job instead of being left out.
TEST(CliProgram, JoinWithMappedStreamsTakesEveryInput) {
  // a.mp4 and b.mp4 hold only video, while sound.m4a holds only audio, so "-map 0:0" finds no
  // stream in sound.m4a, the second input.
  const std::string dir = Workspace({{"a.mp4", SmallVideo()}, {"b.mp4", SmallVideo()}, {"sound.m4a", AudioOnlyM4a()}});
  const struct {
    std::string args, output;
    int status;
    double duration;
  } cases[] = {
      {"--profile \"Matroska/MKV H.264 + Opus\" --join -o out1 a.mp4 b.mp4", "out1/a.mkv", 0, 2.0},
      {"--profile \"Devices/Smart TV MKV\" --join -o out2 a.mp4 b.mp4", "out2/a.mkv", 0, 2.0},
      {"--options '-map 0:0 -c:v mpeg4' --join --output mapped.avi a.mp4 b.mp4", "mapped.avi", 0, 2.0},
      {"--options '-map 0:0 -c:v mpeg4' --join --output nothing.avi a.mp4 sound.m4a", "nothing.avi", 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    std::string out;
    // The last case must end with status 1 and leave no output; the others must succeed.
    ASSERT_EQ(RunCli(dir, c.args, &out), c.status) << out;
    if (c.status != 0) {
      EXPECT_TRUE(Contains(out, "Cannot join input #1")) << out;
      EXPECT_FALSE(fs::exists(dir + "/" + c.output));
      continue;
    }
    // The second argument is passed wherever nb_read_frames is read below.
    const ProbeResult p = Probe(dir + "/" + c.output, true);
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_NEAR(p.Duration(), c.duration, 0.15);
    // 50 frames are 25 from each of the two one-second inputs, so neither input was left out.
    EXPECT_EQ(p.First("video")->Int("nb_read_frames"), 50);
  }
}

TEST(CliProgram, NullHookKeepsEveryFrame) {
  const std::string dir = Workspace({{"in.mp4", SmallVideo()}});
  std::string out;
  // -q:v 2 sets a fixed quantizer for the hooked encode.
  ASSERT_EQ(RunCli(dir, "--bench-null-hook --options '-c:v mpeg4 -q:v 2' --output hooked.avi in.mp4", &out), 0) << out;
  const ProbeResult p = Probe(dir + "/hooked.avi", true);
  ASSERT_TRUE(p.ok) << p.error;
  // The source has 25 frames; fewer here would mean the hook lost frames.
  EXPECT_EQ(p.First("video")->Int("nb_read_frames"), 25);
}

TEST(CliProgram, SingleJobFailuresGiveTheJobsMessageAndStatus1) {
  const std::string dir = Workspace({{"in.mp4", SmallVideo()}});
  const struct {
    std::string args, message;
  } cases[] = {
      {"--options '-c:v mpeg4' --output o.avi missing.mp4", "missing.mp4: No such file or directory"},
      {"--options '-c:v nosuchcodec' --output o.avi in.mp4", "nosuchcodec"},
      {"--options '-c:v mpeg4 -no_such_option 1' --output o.avi in.mp4", "no_such_option"},
      {"--options '-c:v h261 -s 320x240' --output o.avi in.mp4",
       "tellamo-cli: Error while opening encoder for output stream #0:0 (Video)"},
      {"--options '-c:v \"mpeg4' --output o.avi in.mp4", "tellamo-cli: unbalanced quote in option text near \"mpeg4"},
      {"--options '-c:v mpeg4 -t -1' --output o.avi in.mp4", "tellamo-cli: -t -1: the duration must not be negative"},
  };
  for (const auto& c : cases) {
    std::string out;
    EXPECT_EQ(RunCli(dir, c.args, &out), 1) << c.args << "\n" << out;
    EXPECT_TRUE(Contains(out, c.message)) << c.args << "\n" << out;
    EXPECT_FALSE(fs::exists(dir + "/o.avi")) << c.args;  // nothing half-made is left
  }
}

TEST(CliProgram, BatchWithAShippedProfileSkipsTheBadFile) {
  const std::string dir =
      Workspace({{"one.mp4", SmallVideo()}, {"two.mp4", SmallVideoAudio()}, {"three.mp4", SmallVideo()}});
  // A text file with a video name, so the reader refuses it and the batch carries on with the next
  // file.
  WriteText(dir + "/bad.mp4", "this is not a video\n");
  std::string out;
  // One bad file makes the whole run exit 1, while the readable files are still converted.
  EXPECT_EQ(RunCli(dir, "--profile 'AVI/MPEG-4 AVI' one.mp4 bad.mp4 two.mp4 three.mp4", &out), 1) << out;
  // Default destination: Output below the working folder.
  for (const char* name : {"one.avi", "two.avi", "three.avi"}) {
    const ProbeResult p = Probe(dir + "/Output/" + name);
    ASSERT_TRUE(p.ok) << name << ": " << p.error << "\n" << out;
    EXPECT_EQ(p.First("video")->Codec(), "mpeg4") << name;
  }
  const ProbeResult two = Probe(dir + "/Output/two.avi");
  ASSERT_EQ(two.Count("audio"), 1);
  // Only two.mp4 has sound, and the profile's output for it holds MP3.
  EXPECT_EQ(two.First("audio")->Codec(), "mp3");
  EXPECT_FALSE(fs::exists(dir + "/Output/bad.avi"));
  // A file that cannot be read is listed as skipped, not failed, and gets no output.
  EXPECT_TRUE(HasRow(out, "bad.mp4", "skipped")) << out;
  EXPECT_TRUE(Contains(out, "bad.mp4: cannot be read")) << out;
  for (const char* name : {"one.mp4", "two.mp4", "three.mp4"}) EXPECT_TRUE(HasRow(out, name, "finished")) << out;
}

TEST(CliProgram, BatchWithTwoJobsCropAndFolder) {
  const std::string dir = Workspace({{"a.mp4", SmallVideo()}, {"b.mp4", SmallVideo()}, {"c.mp4", SmallVideoAudio()}});
  std::string out;
  // The crop 96:64:8:4 gives 96x64 pictures; -o conv sends the outputs there in place of the
  // default Output folder.
  ASSERT_EQ(RunCli(dir, "--profile AVI/MPEG-4 --jobs 2 --crop 96:64:8:4 -o conv a.mp4 b.mp4 c.mp4", &out), 0) << out;
  for (const char* name : {"a.avi", "b.avi", "c.avi"}) {
    const ProbeResult p = Probe(dir + "/conv/" + name);
    ASSERT_TRUE(p.ok) << name << ": " << p.error;
    EXPECT_EQ(p.First("video")->Int("width"), 96) << name;
    EXPECT_EQ(p.First("video")->Int("height"), 64) << name;
  }
  // A named folder replaces the default one, so no Output folder is made.
  EXPECT_FALSE(fs::exists(dir + "/Output"));
}

TEST(CliProgram, BatchOptionsReplaceTheProfilesText) {
  const std::string dir = Workspace({{"a.mp4", SmallVideoAudio()}});
  std::string out;
  // The profile would give MPEG-4 with MP3, but --options replaces its text: msmpeg4v2 and no
  // sound, though the input has audio.
  ASSERT_EQ(RunCli(dir, "--profile AVI/MPEG-4 --options '-c:v msmpeg4v2 -an' a.mp4", &out), 0) << out;
  const ProbeResult p = Probe(dir + "/Output/a.avi");
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(p.First("video")->Codec(), "msmpeg4v2");
  EXPECT_EQ(p.Count("audio"), 0);
}

TEST(CliProgram, BatchFailuresAreListedWithTheirMessages) {
  const std::string dir = Workspace({{"a.mp4", SmallVideo()}, {"b.mp4", SmallVideo()}});
  std::string out;
  // An unknown encoder fails each job of the batch, and each failure names its input file.
  EXPECT_EQ(RunCli(dir, "--options '-c:v nosuchcodec' a.mp4 b.mp4", &out), 1) << out;
  EXPECT_TRUE(Contains(out, "a.mp4: Unknown encoder 'nosuchcodec'")) << out;
  EXPECT_TRUE(Contains(out, "b.mp4: Unknown encoder 'nosuchcodec'")) << out;
  std::string none;
  // An unknown profile name ends the run with status 1 and names the missing profile.
  EXPECT_EQ(RunCli(dir, "--profile 'AVI/No Such Preset' a.mp4", &none), 1) << none;
  EXPECT_TRUE(Contains(none, "No Such Preset")) << none;
}

TEST(CliProgram, InfoDescribesEachFile) {
  const std::string dir = Workspace({{"a.mp4", SmallVideo()}});
  WriteText(dir + "/bad.mp4", "garbage");
  std::string out;
  ASSERT_EQ(RunCli(dir, "--info a.mp4", &out), 0) << out;
  EXPECT_TRUE(Contains(out, "File Name: a.mp4")) << out;
  EXPECT_TRUE(Contains(out, "160x120")) << out;
  // One unreadable file makes --info exit 1, yet the readable file is still described.
  EXPECT_EQ(RunCli(dir, "--info a.mp4 bad.mp4", &out), 1) << out;
  EXPECT_TRUE(Contains(out, "160x120")) << out;
  EXPECT_TRUE(Contains(out, "bad.mp4: Invalid data")) << out;
}

TEST(CliProgram, ListProfilesShowsTheShippedCatalogue) {
  std::string out;
  // Listing profiles needs no input, so an empty temporary folder is enough.
  ASSERT_EQ(RunCli(TempDir(), "--list-profiles", &out), 0) << out;
  EXPECT_TRUE(Contains(out, "AVI/MPEG-4 AVI  - MPEG-4 Part 2 with MP3 in an AVI file")) << out;
  EXPECT_TRUE(Contains(out, "DVD/")) << out;
}

// Presets come from the user's folder and the shipped one; a working folder's profile/ only when
// named with --profile-dir, and then before the others.
TEST(CliProgram, PresetFoldersAreTheUsersTheShippedAndANamedOne) {
  // The working folder's profile/Mine holds one preset, and data/tellamo/profile/Own holds
  // another; data is passed to RunCliIn as the user's data folder.
  const std::string dir = Workspace({});
  fs::create_directories(dir + "/profile/Mine");
  fs::copy_file(SourceDir() + "/profile/AVI/MPEG-4.xml", dir + "/profile/Mine/Mine.xml");
  const std::string data = TempDir();
  fs::create_directories(data + "/tellamo/profile/Own");
  fs::copy_file(SourceDir() + "/profile/AVI/Xvid.xml", data + "/tellamo/profile/Own/Own.xml");
  std::string out;
  ASSERT_EQ(RunCliIn(dir, data, "--list-profiles", &out), 0) << out;
  // A profile folder in the working folder is ignored unless it is named with --profile-dir.
  EXPECT_FALSE(Contains(out, "Mine/")) << out;
  EXPECT_TRUE(Contains(out, "Own/Xvid AVI")) << out;
  EXPECT_TRUE(Contains(out, "DVD/")) << out;
  ASSERT_EQ(RunCliIn(dir, data, "--profile-dir profile --list-profiles", &out), 0) << out;
  EXPECT_TRUE(Contains(out, "Mine/MPEG-4 AVI")) << out;
  EXPECT_TRUE(Contains(out, "Own/Xvid AVI")) << out;
  EXPECT_TRUE(Contains(out, "DVD/")) << out;
  // A folder without presets lists the others.
  ASSERT_EQ(RunCliIn(dir, data, "--profile-dir nowhere --list-profiles", &out), 0) << out;
  EXPECT_TRUE(Contains(out, "Own/Xvid AVI")) << out;
}

TEST(CliProgram, WrongCommandLinesExitWith2) {
  // Each line is a command-line mistake: no arguments, zero jobs, --output with no --options text,
  // a crop of two numbers and an unknown switch; each must exit with 2 and print the usage.
  for (const char* args : {"", "--jobs 0 a.mp4", "--output o.avi a.mp4", "--crop 1:2 a.mp4", "--what a.mp4"}) {
    std::string out;
    EXPECT_EQ(RunCli(TempDir(), args, &out), 2) << args << "\n" << out;
    EXPECT_TRUE(Contains(out, "usage:")) << args;
  }
}

TEST(CliProgram, CtrlCStopsCleanlyAndKeepsAPlayableOutput) {
  const std::string dir = Workspace({{"long.mp4", LongVideo()}});
  const std::string log = dir + "/log.txt";
  // -re reads at the input's own pace: the run lasts about six seconds unless stopped. Every packet
  // is flushed, so that the output's growth shows the conversion running.
  const pid_t pid = StartCli(
      dir, {"--input-options", "-re", "--options", "-c:v mpeg4 -flush_packets 1", "--output", "out.avi", "long.mp4"}, log);
  ASSERT_GT(pid, 0);
  const std::string output = dir + "/out.avi";
  // More than 20000 written bytes show that encoding has begun, so the signal arrives partway
  // through the conversion rather than during start-up.
  WaitUntil([&] { return WrittenSize(output) > 20000; });
  kill(pid, SIGINT);
  // A status of -1 means the program did not end within 20 seconds.
  const int status = WaitForExit(pid, std::chrono::seconds(20));
  const std::string text = ReadFile(log);
  ASSERT_NE(status, -1) << "tellamo-cli did not end after Ctrl-C\n" << text;
  // 130 is 128 plus the number of SIGINT (2), the usual exit status of a program ended by Ctrl-C.
  EXPECT_EQ(status, 130) << text;
  // The stop time must fall under ten seconds and the full length must read six seconds.
  EXPECT_TRUE(Contains(text, "out.avi: stopped at 00:00:0")) << text;
  EXPECT_TRUE(Contains(text, " of 00:00:06")) << text;
  const ProbeResult p = Probe(output);
  ASSERT_TRUE(p.ok) << p.error;
  // A length between 0.2 and 5.5 s shows a file that was closed properly partway through the
  // six-second input.
  EXPECT_GT(p.Duration(), 0.2);
  EXPECT_LT(p.Duration(), 5.5);
}

namespace tellamo::testing {
namespace {

// A batch longer than the soft limit of open files converts every file (the program raises the
// soft limit to the hard one, and a file is held only while its conversion runs).
TEST(CliProgram, ABatchLongerThanTheSoftLimitOfOpenFilesConvertsEveryFile) {
  // The test needs prlimit to start the program with a low limit on open files.
  if (RunCommand("command -v prlimit >/dev/null") != 0) GTEST_SKIP() << "prlimit (util-linux) not installed";
  // A 32x32 clip of 0.4 s keeps sixty conversions quick.
  const std::string clip = MakeMedia("cli_tiny_many.mp4", "-f lavfi -i testsrc=size=32x32:rate=5 -t 0.4 -c:v libx264 -preset ultrafast");
  const std::string dir = TempDir();
  // Sixty inputs are more than the soft limit of 40 set below.
  const int files = 60;
  for (int i = 0; i < files; ++i) std::filesystem::copy_file(clip, dir + "/clip" + std::to_string(i) + ".mp4");
  std::string log;
  // The soft limit is set to 40 and the hard limit to 4096, so the run succeeds only if the
  // program raises its soft limit or holds few files at once; XDG_DATA_HOME points to an empty
  // data home, and stdin is /dev/null.
  const int status = RunCommand("cd " + ShellQuote(dir) + " && XDG_DATA_HOME=" + ShellQuote(EmptyDataHome()) +
                                    " prlimit --nofile=40:4096 " + ShellQuote(Cli()) +
                                    " --jobs 2 --options '-c:v mpeg4 -an' --extension .avi -o out clip*.mp4 </dev/null",
                                &log);
  // The log is cut to 2000 characters so that a failure report stays readable.
  EXPECT_EQ(status, 0) << log.substr(0, 2000);
  int outputs = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir + "/out"))
    outputs += entry.path().extension() == ".avi" && std::filesystem::file_size(entry.path()) > 0;
  EXPECT_EQ(outputs, files) << log.substr(0, 2000);
}

}  // namespace
}  // namespace tellamo::testing
