// The disc presets' outputs go through the authoring programs a user burns them with: dvdauthor
// for DVD, vcdimager for VCD. Both complain about streams they have to guess at or repair.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/Fixtures.h"

using namespace tellamo::testing;

namespace fs = std::filesystem;

namespace {

// Square pixels in a shape that is neither 4:3 nor 16:9, and 44.1 kHz sound that the disc
// targets resample: three seconds are enough for audio packets to overlap when their times drift.
std::string Clip() {
  return MakeMedia("cli_disc_clip.mp4",
                   "-f lavfi -i testsrc=size=176x144:rate=5 -f lavfi -i sine=frequency=440:sample_rate=44100 -t 3 "
                   "-ac 2 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -shortest");
}

bool HasProgram(const std::string& name) { return RunCommand("command -v " + ShellQuote(name) + " >/dev/null") == 0; }

// Converts the clip with a "DVD/…" preset into `dir`; returns the output file or "" with the log.
std::string Convert(const std::string& dir, const std::string& preset, std::string* log) {
  fs::copy_file(Clip(), dir + "/clip.mp4");
  const int code = RunCommand("cd " + ShellQuote(dir) + " && " + ShellQuote(BinDir() + "/tellamo-cli") +
                                  " --profile " + ShellQuote(preset) + " -o out clip.mp4 </dev/null",
                              log);
  return code == 0 ? dir + "/out/clip.mpg" : std::string();
}

// The lines of a program's report that start with `marker`.
std::string LinesStartingWith(const std::string& text, const std::string& marker) {
  std::string found;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    if (line.rfind(marker, 0) == 0) found += line + '\n';
    start = end + 1;
  }
  return found;
}

struct TDiscCase {
  const char* preset;
  const char* system;  // dvdauthor's VIDEO_FORMAT
};

class CliDvdAuthoring : public ::testing::TestWithParam<TDiscCase> {};

// dvdauthor warns when a program stream's audio times go backwards between packs ("please
// remultiplex input") and when the picture carries an aspect code a DVD cannot show.
TEST_P(CliDvdAuthoring, AuthorsWithoutWarnings) {
  if (!HasProgram("dvdauthor")) GTEST_SKIP() << "dvdauthor is not installed";
  const std::string dir = TempDir();
  std::string log;
  const std::string file = Convert(dir, GetParam().preset, &log);
  ASSERT_FALSE(file.empty()) << log;

  std::string report;
  ASSERT_EQ(RunCommand(std::string("VIDEO_FORMAT=") + GetParam().system + " dvdauthor -o " + ShellQuote(dir + "/disc") +
                           " -t " + ShellQuote(file) + " </dev/null",
                       &report),
            0)
      << report;
  EXPECT_EQ(LinesStartingWith(report, "WARN"), "") << report;
  EXPECT_EQ(LinesStartingWith(report, "ERR"), "") << report;
  EXPECT_TRUE(fs::exists(dir + "/disc/VIDEO_TS/VTS_01_1.VOB")) << report;
}

INSTANTIATE_TEST_SUITE_P(Presets, CliDvdAuthoring,
                         ::testing::Values(TDiscCase{"DVD/DVD PAL", "PAL"}, TDiscCase{"DVD/DVD NTSC", "NTSC"}),
                         [](const auto& info) { return std::string(info.param.system); });

class CliVcdAuthoring : public ::testing::TestWithParam<const char*> {};

TEST_P(CliVcdAuthoring, AuthorsWithoutWarnings) {
  if (!HasProgram("vcdimager")) GTEST_SKIP() << "vcdimager is not installed";
  const std::string dir = TempDir();
  std::string log;
  const std::string file = Convert(dir, GetParam(), &log);
  ASSERT_FALSE(file.empty()) << log;

  std::string report;
  ASSERT_EQ(RunCommand("cd " + ShellQuote(dir) + " && vcdimager -t vcd2 -c disc.cue -b disc.bin " + ShellQuote(file) +
                           " </dev/null",
                       &report),
            0)
      << report;
  EXPECT_EQ(LinesStartingWith(report, "++ WARN"), "") << report;
  EXPECT_EQ(LinesStartingWith(report, "**"), "") << report;
  EXPECT_GT(fs::file_size(dir + "/disc.bin"), fs::file_size(file)) << report;
}

INSTANTIATE_TEST_SUITE_P(Presets, CliVcdAuthoring, ::testing::Values("DVD/VCD PAL", "DVD/VCD NTSC"),
                         [](const auto& info) { return std::string(info.param).substr(8); });

}  // namespace
