// Aiming at a size: two passes with a bit rate from the probed length, the audio and the
// container's overhead land the whole file at or just below the size asked for.
#include <gtest/gtest.h>

#include <filesystem>

#include "cli/CliRun.h"
#include "common/Fixtures.h"
#include "common/Probe.h"

using namespace tellamo::testing;

namespace fs = std::filesystem;

namespace {

struct TSizeCase {
  const char* name;
  const char* clipFile;
  const char* clipArgs;  // ffmpeg's arguments that make the clip
  const char* cliArgs;   // tellamo-cli's, before the input
  double seconds;        // the clip's length
  long long bytes;       // the size aimed at
};

// The picture is noisy enough that the encoder can spend the whole budget: a clean test picture
// at a low resolution would stay far below the size whatever the rate control does.
const TSizeCase kSizeCases[] = {
    {"TwoMegabytesFromThirtySecondsOf720p", "cli_size_720p_30s.mp4",
     "-f lavfi -i testsrc2=size=1280x720:rate=10 -f lavfi -i sine=frequency=440:sample_rate=44100 -t 30 "
     "-c:v libx264 -preset ultrafast -crf 30 -pix_fmt yuv420p -c:a aac -ac 2 -shortest",
     "--profile 'General/H.264 720p Fast' --target-size 2M", 30.0, 2000000},
    {"DiscordPresetOnAMinute", "cli_size_noise_60s.mp4",
     "-f lavfi -i testsrc2=size=320x180:rate=10,noise=alls=30:allf=t+u -f lavfi -i "
     "sine=frequency=440:sample_rate=44100 -t 60 -c:v libx264 -preset ultrafast -qp 10 -pix_fmt yuv420p "
     "-c:a aac -ac 2 -shortest",
     "--profile 'Web/Discord 10 MB'", 60.0, 10000000},
    // SVT-AV1 has no two passes and its one-pass rate strays either way: above the size on the
    // noisy clip, far below it on the clean one, unless a first run measures the stray.
    {"Av1NoisyMinuteAtTenMegabytes", "cli_size_noise_60s.mp4",
     "-f lavfi -i testsrc2=size=320x180:rate=10,noise=alls=30:allf=t+u -f lavfi -i "
     "sine=frequency=440:sample_rate=44100 -t 60 -c:v libx264 -preset ultrafast -qp 10 -pix_fmt yuv420p "
     "-c:a aac -ac 2 -shortest",
     "--profile 'General/AV1 1080p' --target-size 10M", 60.0, 10000000},
    {"Av1CleanPictureAtTwoMegabytes", "cli_size_720p_30s.mp4",
     "-f lavfi -i testsrc2=size=1280x720:rate=10 -f lavfi -i sine=frequency=440:sample_rate=44100 -t 30 "
     "-c:v libx264 -preset ultrafast -crf 30 -pix_fmt yuv420p -c:a aac -ac 2 -shortest",
     "--profile 'Matroska/MKV AV1 Opus' --target-size 2M", 30.0, 2000000},
};

class CliTargetSize : public ::testing::TestWithParam<TSizeCase> {};

TEST_P(CliTargetSize, LandsBetween85And100PercentOfTheSize) {
  const TSizeCase& c = GetParam();
  const std::string dir = Workspace({{"clip.mp4", MakeMedia(c.clipFile, c.clipArgs)}});
  // The program's temporary folder is the test's own, to see that the first run leaves nothing.
  const std::string temporary = dir + "/tmp";
  fs::create_directories(temporary);
  std::string log;
  ASSERT_EQ(RunCommand("cd " + ShellQuote(dir) + " && TMPDIR=" + ShellQuote(temporary) + " XDG_DATA_HOME=" +
                           ShellQuote(EmptyDataHome()) + " " + ShellQuote(Cli()) + " " + c.cliArgs +
                           " -o out clip.mp4 </dev/null",
                       &log),
            0)
      << log;
  EXPECT_TRUE(fs::is_empty(temporary)) << "the first run's files are left in " << temporary;
  std::string file;
  for (const auto& entry : fs::directory_iterator(dir + "/out")) file = entry.path().string();
  ASSERT_FALSE(file.empty()) << log;
  const auto bytes = static_cast<long long>(fs::file_size(file));
  EXPECT_LE(bytes, c.bytes) << log;
  EXPECT_GE(bytes, c.bytes * 85 / 100) << log;
  // The whole clip is there: the size is not reached by cutting it short.
  const ProbeResult p = Probe(file);
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_NEAR(p.Duration(), c.seconds, 0.5);
  EXPECT_EQ(p.Count("video"), 1);
  EXPECT_EQ(p.Count("audio"), 1);
  // Nothing but the output is left: no statistics, no measured first run.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir + "/out")) names.push_back(entry.path().filename().string());
  EXPECT_EQ(names.size(), 1u);
  EXPECT_EQ(fs::path(file).stem().string(), "clip");
}

INSTANTIATE_TEST_SUITE_P(Sizes, CliTargetSize, ::testing::ValuesIn(kSizeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A size that cannot be reached (nothing of it is left for the picture once the sound has its
// share) is not a silent overshoot: the output is kept, and the summary and the report say it is
// above the size.
TEST(CliTargetSizeUnreachable, AnOutputAboveTheSizeIsSaid) {
  const std::string dir = Workspace({{"clip.mp4", MakeMedia("cli_size_360p_10s.mp4",
                                                            "-f lavfi -i testsrc2=size=640x360:rate=25:duration=10 -f "
                                                            "lavfi -i sine=sample_rate=48000:duration=10 -ac 2 -c:v "
                                                            "libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac")}});
  std::string log;
  ASSERT_EQ(RunCli(dir, "--profile 'Matroska/MKV AV1 Opus' --target-size 100K --speed 12 --report report.json -o out clip.mp4",
                   &log),
            0)
      << log;
  const auto bytes = static_cast<long long>(fs::file_size(dir + "/out/clip.mkv"));
  ASSERT_GT(bytes, 100000) << log;
  const std::string said = std::to_string(bytes) + " bytes is above the target size of 100000 bytes";
  EXPECT_TRUE(Contains(log, said)) << log;
  EXPECT_TRUE(Contains(ReadFile(dir + "/report.json"), said)) << ReadFile(dir + "/report.json");
}

}  // namespace
