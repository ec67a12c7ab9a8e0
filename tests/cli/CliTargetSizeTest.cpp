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
};

class CliTargetSize : public ::testing::TestWithParam<TSizeCase> {};

TEST_P(CliTargetSize, LandsBetween85And100PercentOfTheSize) {
  const TSizeCase& c = GetParam();
  const std::string dir = Workspace({{"clip.mp4", MakeMedia(c.clipFile, c.clipArgs)}});
  std::string log;
  ASSERT_EQ(RunCli(dir, std::string(c.cliArgs) + " -o out clip.mp4", &log), 0) << log;
  const std::string file = dir + "/out/clip.mp4";
  const auto bytes = static_cast<long long>(fs::file_size(file));
  EXPECT_LE(bytes, c.bytes) << log;
  EXPECT_GE(bytes, c.bytes * 85 / 100) << log;
  // The whole clip is there: the size is not reached by cutting it short.
  const ProbeResult p = Probe(file);
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_NEAR(p.Duration(), c.seconds, 0.5);
  EXPECT_EQ(p.Count("video"), 1);
  EXPECT_EQ(p.Count("audio"), 1);
  // The pass logs are gone.
  for (const auto& entry : fs::directory_iterator(dir + "/out"))
    EXPECT_EQ(entry.path().filename().string(), "clip.mp4");
}

INSTANTIATE_TEST_SUITE_P(Sizes, CliTargetSize, ::testing::ValuesIn(kSizeCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
