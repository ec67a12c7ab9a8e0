// Clips stored on their side with a display matrix (phone clips): re-encoded pictures are stood up
// as a player shows them and lose the matrix; -noautorotate encodes them as stored and keeps it;
// a stream copy keeps it. The ffmpeg program's own output of the same input is the reference.
#include <string>

#include <gtest/gtest.h>

#include "CliRun.h"
#include "common/Probe.h"

using namespace tellamo::testing;

namespace {

// A 320x240 clip with a distinct picture in each corner, stored with the rotation tag `degrees`
// (written on a stream copy, the way the ffmpeg program writes it).
std::string TaggedClip(int degrees) {
  const std::string flat = MakeMedia("autorotate_flat.mp4",
                                     "-f lavfi -i testsrc2=size=320x240:rate=25 -t 0.4 "
                                     "-c:v libx264 -preset ultrafast -qp 0 -pix_fmt yuv420p");
  const std::string tag = std::to_string(degrees);
  return MakeMedia("autorotate_" + tag + ".mp4", "-i " + ShellQuote(flat) + " -c copy -metadata:s:v:0 rotate=" + tag);
}

// The rotation the stream's display matrix gives, as ffprobe prints it; "" without a matrix.
std::string MatrixRotation(const std::string& file) {
  std::string out;
  RunCommand("ffprobe -v error -select_streams v:0 -show_entries stream_side_data=rotation -of csv=p=0 " +
                 ShellQuote(file) + " 2>/dev/null",
             &out);
  while (!out.empty() && (out.back() == '\n' || out.back() == ',')) out.pop_back();
  return out;
}

struct TTurnCase {
  int degrees;
  const char* inputOptions;  // --input-options for tellamo-cli, input options for ffmpeg
  const char* options;
  int width, height;         // of the output
  bool keepsMatrix;
};

class AutoRotate : public ::testing::TestWithParam<TTurnCase> {};

TEST_P(AutoRotate, OutputMatchesTheFfmpegProgram) {
  const TTurnCase& c = GetParam();
  const std::string input = TaggedClip(c.degrees);
  ASSERT_FALSE(MatrixRotation(input).empty()) << "the fixture has no display matrix";
  const std::string dir = TempDir();
  const std::string ours = dir + "/ours.mp4", theirs = dir + "/theirs.mp4";
  std::string log;
  const std::string inputOptions = *c.inputOptions ? std::string(" --input-options ") + ShellQuote(c.inputOptions) : "";
  ASSERT_EQ(RunCli(dir, "--output " + ShellQuote(ours) + inputOptions + " --options " + ShellQuote(c.options) + " " +
                        ShellQuote(input), &log),
            0)
      << log;
  ASSERT_EQ(RunCommand("ffmpeg -nostdin -v error -y " + std::string(c.inputOptions) + " -i " + ShellQuote(input) + " " +
                       c.options + " " + ShellQuote(theirs), &log),
            0)
      << log;

  const ProbeResult probe = Probe(ours);
  const ProbeStream* v = probe.First("video");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->Int("width"), c.width);
  EXPECT_EQ(v->Int("height"), c.height);
  // The matrix goes when the pictures were turned, and stays (as the input's) when they were not.
  EXPECT_EQ(MatrixRotation(ours), c.keepsMatrix ? MatrixRotation(input) : "");
  EXPECT_EQ(MatrixRotation(ours), MatrixRotation(theirs));
  // The same pictures as the ffmpeg program's (both read as stored): upright when turned.
  EXPECT_GT(PicturePsnr(ours, theirs), 35.0);
}

INSTANTIATE_TEST_SUITE_P(
    Turns, AutoRotate,
    ::testing::Values(TTurnCase{90, "", "-c:v libx264 -preset ultrafast -qp 0", 240, 320, false},
                      TTurnCase{180, "", "-c:v libx264 -preset ultrafast -qp 0", 320, 240, false},
                      TTurnCase{270, "", "-c:v libx264 -preset ultrafast -qp 0", 240, 320, false},
                      // The size asked for is the standing picture's: the turn comes before it.
                      TTurnCase{90, "", "-c:v libx264 -preset ultrafast -qp 0 -s 120x160", 120, 160, false},
                      TTurnCase{270, "", "-c:v mpeg4 -q:v 2 -vf crop=200:300:20:10", 200, 300, false},
                      TTurnCase{90, "-noautorotate", "-c:v libx264 -preset ultrafast -qp 0", 320, 240, true},
                      TTurnCase{90, "", "-c copy", 320, 240, true}));

// The turn is the one a player makes: the standing output is the stored picture turned by the
// matrix, not mirrored or turned the other way (checked against the stored pictures directly).
TEST(AutoRotateDirection, StandingPictureIsTheStoredOneTurned) {
  for (const auto& [degrees, turn, wrong] : {std::tuple{90, "transpose=cclock", "transpose=clock"},
                                             std::tuple{270, "transpose=clock", "transpose=cclock"},
                                             std::tuple{180, "hflip,vflip", "hflip"}}) {
    const std::string input = TaggedClip(degrees);
    const std::string dir = TempDir();
    const std::string out = dir + "/out.mp4";
    std::string log;
    ASSERT_EQ(RunCli(dir, "--output " + ShellQuote(out) + " --options '-c:v libx264 -preset ultrafast -qp 0' " +
                          ShellQuote(input), &log),
              0)
        << log;
    EXPECT_GT(PicturePsnr(out, input, turn), 35.0) << degrees;
    EXPECT_LT(PicturePsnr(out, input, wrong), 25.0) << degrees;
  }
}

}  // namespace
