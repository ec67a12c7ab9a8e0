// tellamo-cli --watermark: the command line's lines and styles, and the lines found in the
// converted pictures where their style put them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/BatchPlan.h"
#include "cli/CliArgs.h"
#include "cli/CliRun.h"
#include "common/Fixtures.h"
#include "common/Probe.h"

using namespace tellamo;
using namespace tellamo::testing;

namespace {

// Prepends a program name as argv[0] before the words, so the parser sees a command line shaped
// like a real one; the pointers stay valid because `words` lives, unchanged, for the whole call.
bool Parse(std::vector<std::string> words, TCliArgs& args, std::string& error) {
  std::vector<const char*> argv = {"tellamo-cli"};
  for (const auto& w : words) argv.push_back(w.c_str());
  return ParseCliArgs(static_cast<int>(argv.size()), argv.data(), args, error);
}

}  // namespace

// A style belongs to the --watermark just before it, and both the spaced and the `=` forms of each
// option are accepted.
TEST(CliWatermarkArgs, EachLineTakesTheStyleThatFollowsIt) {
  TCliArgs args;
  std::string error;
  // The first style mixes a percent x with a space-led pixel y, and keeps a font name that
  // contains a space; the third style lists y before x and gives a negative pixel y.
  ASSERT_TRUE(Parse({"--watermark", "first", "--watermark-style", "x=95%, y=4,size=30,color=#ff8000,font=DejaVu Sans,bold,italic",
                     "--watermark", "second", "--watermark=third", "--watermark-style=y=-7,x=0%", "in.mp4"},
                    args, error))
      << error;
  // Three lines from three --watermark options: the first and third have styles, the second has
  // none.
  ASSERT_EQ(args.Watermarks.size(), 3u);
  const TWatermarkText& a = args.Watermarks[0];
  EXPECT_EQ(a.Text, "first");
  EXPECT_EQ(a.X, (TWatermarkCoord{95, true}));
  EXPECT_EQ(a.Y, (TWatermarkCoord{4, false}));
  EXPECT_EQ(a.Font.Size, 30);
  EXPECT_EQ(a.Font.Color, 0xFF8000u);
  EXPECT_EQ(a.Font.Name, "DejaVu Sans");
  EXPECT_TRUE(a.Font.Bold);
  EXPECT_TRUE(a.Font.Italic);
  // Without a style: the defaults.
  const TWatermarkText& b = args.Watermarks[1];
  // A line with no style falls back to 10, 10 in pixels, size 24 and white (0xFFFFFF).
  EXPECT_EQ(b.X, (TWatermarkCoord{10, false}));
  EXPECT_EQ(b.Y, (TWatermarkCoord{10, false}));
  EXPECT_EQ(b.Font.Size, 24);
  EXPECT_EQ(b.Font.Color, 0xFFFFFFu);
  EXPECT_FALSE(b.Font.Bold);
  const TWatermarkText& c = args.Watermarks[2];
  EXPECT_EQ(c.X, (TWatermarkCoord{0, true}));
  EXPECT_EQ(c.Y, (TWatermarkCoord{-7, false}));
  // Watermark options leave the run in the batch mode.
  EXPECT_EQ(args.Mode, TCliArgs::TMode::Batch);
}

// Each command line must be refused, and its error must contain the given reason as a substring
// rather than match it whole.
TEST(CliWatermarkArgs, WrongLinesAndStylesAreRefusedWithTheReason) {
  const struct {
    std::vector<std::string> Words;
    const char* Reason;
  } cases[] = {
      {{"--watermark-style", "x=1", "in.mp4"}, "needs a --watermark before it"},
      {{"--watermark", "a", "--watermark-style", "x=1", "--watermark-style", "y=1", "in.mp4"}, "one style per line"},
      {{"--watermark", "", "in.mp4"}, "--watermark needs a text"},
      {{"--watermark", "a", "--watermark-style", "x=abc", "in.mp4"}, "x=abc is not a position"},
      {{"--watermark", "a", "--watermark-style", "y=101%", "in.mp4"}, "y=101% is not a position"},
      {{"--watermark", "a", "--watermark-style", "x=5.5", "in.mp4"}, "x=5.5 is not a position"},
      {{"--watermark", "a", "--watermark-style", "size=0", "in.mp4"}, "size=0 is not a pixel height"},
      {{"--watermark", "a", "--watermark-style", "color=red", "in.mp4"}, "color=red is not a colour #RRGGBB"},
      {{"--watermark", "a", "--watermark-style", "color=#12345g", "in.mp4"}, "is not a colour"},
      {{"--watermark", "a", "--watermark-style", "font=", "in.mp4"}, "font= needs a font name"},
      {{"--watermark", "a", "--watermark-style", "bold=1", "in.mp4"}, "bold takes no value"},
      {{"--watermark", "a", "--watermark-style", "x=1,,y=2", "in.mp4"}, "an empty item"},
      {{"--watermark", "a", "--watermark-style", "angle=4", "in.mp4"}, "unknown item \"angle\""},
      {{"--watermark", "a", "--watermark-style", "left", "in.mp4"}, "\"left\" is not one of"},
  };
  for (const auto& c : cases) {
    TCliArgs args;
    std::string error;
    EXPECT_FALSE(Parse(c.Words, args, error)) << c.Words.back();
    EXPECT_TRUE(Contains(error, c.Reason)) << error;
  }
}

// BuildSingleJob sets a video input hook only when a watermark line is given; the same options
// without --watermark leave it empty.
TEST(CliWatermarkArgs, BatchJobsRunTheInputHook) {
  TCliArgs args;
  std::string error;
  ASSERT_TRUE(Parse({"--watermark", "x", "--options", "-c:v mpeg4", "a.mp4"}, args, error)) << error;
  const TCliJob job = BuildSingleJob(args);
  EXPECT_TRUE(job.Output.VideoInputHook);
  TCliArgs plain;
  ASSERT_TRUE(Parse({"--options", "-c:v mpeg4", "--output", "o.avi", "a.mp4"}, plain, error)) << error;
  EXPECT_FALSE(BuildSingleJob(plain).Output.VideoInputHook);
}

namespace {

// Left and Top start far above and Right and Bottom below any pixel index, so the first bright
// pixel sets all four edges; Count of 0 means no pixel was found.
struct TBox {
  int Left = 1 << 30, Top = 1 << 30, Right = -1, Bottom = -1;  // inclusive; Right < 0: nothing found
  int Count = 0;
};

// The box of the bright pixels of a grey picture within [x0, x1) x [y0, y1).
TBox BrightBox(const std::vector<uint8_t>& grey, int width, int x0, int y0, int x1, int y1) {
  TBox b;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      // The clip is dark grey at 0x10 in each channel, so anything above 128 is taken to be drawn
      // text.
      if (grey[static_cast<size_t>(y) * width + x] <= 128) continue;
      b.Left = std::min(b.Left, x);
      b.Right = std::max(b.Right, x);
      b.Top = std::min(b.Top, y);
      b.Bottom = std::max(b.Bottom, y);
      ++b.Count;
    }
  return b;
}

// The one file the batch wrote into `folder`.
std::string OnlyOutput(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().string());
  // EXPECT rather than ASSERT, because this helper returns a value; with no file it returns an
  // empty path, which makes the later decode fail.
  EXPECT_EQ(names.size(), 1u);
  return names.empty() ? std::string() : names.front();
}

std::string DarkClip() {
  return MakeMedia("cli_dark_320.mp4",
                   "-f lavfi -i color=c=0x101010:size=320x240:rate=25 -t 1 -c:v libx264 -preset ultrafast "
                   "-pix_fmt yuv420p");
}

}  // namespace

TEST(CliWatermark, LinesLandWhereTheirStylePutThem) {
  const std::string dir = Workspace({{"dark.mp4", DarkClip()}});
  std::string out;
  ASSERT_EQ(RunCli(dir,
                   "--profile 'AVI/MPEG-4 AVI' -o out --watermark WWW --watermark-style x=41,y=101,size=40,bold "
                   "--watermark MM --watermark-style 'x=100%,y=0%,size=30,bold' dark.mp4",
                   &out),
            0)
      << out;
  int width = 0, height = 0;
  // Takes the frame at half a second as 8-bit grey, one byte per pixel, row by row.
  const std::vector<uint8_t> grey = DecodeFrame(OnlyOutput(dir + "/out"), 0.5, "gray", &width, &height);
  ASSERT_EQ(width, 320);
  ASSERT_EQ(height, 240);
  // In pixels: the glyphs start at the line's top-left (a bearing of a few pixels at most).
  const TBox pixels = BrightBox(grey, width, 0, 60, width, height);
  ASSERT_GT(pixels.Count, 200) << out;
  EXPECT_GE(pixels.Left, 41);
  EXPECT_LE(pixels.Left, 48);
  EXPECT_GE(pixels.Top, 101);
  // The glyph top may sit below the line's top by the space above the capitals.
  EXPECT_LE(pixels.Top, 101 + 16);  // the space above the capitals
  EXPECT_LE(pixels.Bottom, 101 + 48);
  // In percent: 100 % puts the box against the right and the top edge.
  const TBox percent = BrightBox(grey, width, 0, 0, width, 60);
  ASSERT_GT(percent.Count, 100);
  // With x=100% the right end of "MM" must reach within 6 pixels of the 320-pixel edge, and its
  // left end must stay in the right half.
  EXPECT_GE(percent.Right, width - 6);
  EXPECT_LE(percent.Top, 12);
  EXPECT_GT(percent.Left, width / 2);
}

// The crop 160:120:120:100 keeps width 160 and height 120 starting at source x=120, y=100. A line
// drawn on the source at 160, 120 therefore shows at 160-120=40, 120-100=20 in the output. Drawn
// after the crop, it would start at 160, 120, outside the 160 x 120 picture, and the box would be
// empty.
TEST(CliWatermark, LinesAreDrawnOnTheSourcePictureBeforeTheCrop) {
  const std::string dir = Workspace({{"dark.mp4", DarkClip()}});
  std::string out;
  // The line sits at 160, 120 of the source; the crop keeps 160 x 120 from 120, 100 on.
  ASSERT_EQ(RunCli(dir,
                   "--profile 'AVI/MPEG-4 AVI' -o out --crop 160:120:120:100 "
                   "--watermark HH --watermark-style x=160,y=120,size=36,bold dark.mp4",
                   &out),
            0)
      << out;
  int width = 0, height = 0;
  const std::vector<uint8_t> grey = DecodeFrame(OnlyOutput(dir + "/out"), 0.5, "gray", &width, &height);
  ASSERT_EQ(width, 160);
  ASSERT_EQ(height, 120);
  // The whole output is searched, since the crop leaves only the one line in view.
  const TBox box = BrightBox(grey, width, 0, 0, width, height);
  ASSERT_GT(box.Count, 100) << out;
  EXPECT_GE(box.Left, 40);
  EXPECT_LE(box.Left, 46);
  EXPECT_GE(box.Top, 20);
  EXPECT_LE(box.Top, 20 + 14);
}
