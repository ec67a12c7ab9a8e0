// Pictures a drawer draws on wait for the decoder to let them go, so that the drawing goes into
// the picture itself: the output must be the one the copying path gives, picture for picture and
// time for time, and fewer pictures are copied.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>

#include "EncoderTestSupport.h"
#include "engine/PictureDrawer.h"
#include "engine/VideoPath.h"

using namespace tellamo;
using namespace tellamo::testing;

namespace {

// H.264 with B pictures (x264 veryfast), and one whose pictures stay references longer.
std::string BFramesVideo() {
  return MakeMedia("hold_bframes.mp4", "-f lavfi -i testsrc2=size=160x120:rate=25 -t 2 -c:v libx264 -preset veryfast "
                                       "-pix_fmt yuv420p");
}
std::string LongReferencesVideo() {
  return MakeMedia("hold_refs4.mp4", "-f lavfi -i testsrc2=size=160x120:rate=25 -t 2 -c:v libx264 -preset veryfast "
                                     "-refs 4 -bf 3 -pix_fmt yuv420p");
}

// Draws a block whose place follows the picture's number and whose brightness follows its time,
// so that a picture drawn with another picture's clock, or drawn into a reference the decoder
// still uses, changes the output.
class TMovingBlockDrawer : public TPictureDrawer {
 public:
  TAnswer Prepare(const TPictureFormat& format) override {
    return format.PixFmt == AV_PIX_FMT_YUV420P ? TAnswer::Draws : TAnswer::Refuses;
  }
  void Draw(TPicture& picture, int frameNumber, int64_t pts) override {
    ++Draws;
    const int x0 = (frameNumber * 7) % 120;
    const uint8_t luma = static_cast<uint8_t>(16 + (pts / 40000) % 200);
    for (int y = 10; y < 40; ++y)
      for (int x = x0; x < x0 + 30; ++x) picture.data[0][y * picture.linesize[0] + x] = luma;
  }
  std::atomic<int> Draws{0};
};

struct TRunResult {
  std::string FrameSums;  // the output's pictures, as ffmpeg's framemd5 lists them
  int Draws = 0;
  uint64_t Copies = 0;
};

// Converts with the drawer, losslessly, holding back at most `holdBack` pictures.
TRunResult ConvertDrawn(const std::string& input, const std::string& inputOptions, const std::string& outputOptions,
                        int holdBack, const std::string& name) {
  TRunResult result;
  const int before = DrawerHoldBack();
  SetDrawerHoldBack(holdBack);
  const uint64_t copiesBefore = DrawerPictureCopies();
  TFFEncoder encoder;
  encoder.SetOnVideoInputHook([](TCustomEncoder*, THookInfo*) {});
  auto drawer = std::make_shared<TMovingBlockDrawer>();
  encoder.SetOnInputPictureDrawer([&](TCustomEncoder*, int) -> std::shared_ptr<TPictureDrawer> { return drawer; });
  const std::string output = TempDir() + "/" + name + ".mkv";
  const int task = encoder.AddTask(input, inputOptions);
  EXPECT_EQ(task, 0) << encoder.LastErrMsg();
  EXPECT_EQ(encoder.SetOutput(task, output, "-c:v ffv1 -an " + outputOptions + " -VideoInputHook"), 0)
      << encoder.LastErrMsg();
  encoder.Start(1);
  EXPECT_TRUE(PumpUntil([&] { return encoder.Terminated(); }));
  SetDrawerHoldBack(before);
  result.Draws = drawer->Draws.load();
  result.Copies = DrawerPictureCopies() - copiesBefore;
  EXPECT_EQ(RunCommand("ffmpeg -v error -i " + ShellQuote(output) + " -f framemd5 -", &result.FrameSums), 0)
      << result.FrameSums;
  return result;
}

// The pictures a framemd5 listing names (its lines other than the # header).
int Pictures(const std::string& sums) {
  std::istringstream lines(sums);
  int n = 0;
  for (std::string line; std::getline(lines, line);) n += !line.empty() && line[0] != '#' ? 1 : 0;
  return n;
}

}  // namespace

TEST(DrawerHoldBack, OutputEqualsTheCopyingPathPictureForPicture) {
  const struct {
    const char* Name;
    std::string Input;
    const char* InputOptions;
    const char* OutputOptions;
    int Pictures;
  } cases[] = {
      {"bframes", BFramesVideo(), "", "", 50},
      {"refs4", LongReferencesVideo(), "", "", 50},
      {"refs4_onethread", LongReferencesVideo(), "-threads 1", "", 50},
      {"seek", LongReferencesVideo(), "-ss 0.52", "", 37},
      {"duration", LongReferencesVideo(), "", "-t 0.8", 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const TRunResult copied = ConvertDrawn(c.Input, c.InputOptions, c.OutputOptions, 0, std::string(c.Name) + "_copy");
    const TRunResult held = ConvertDrawn(c.Input, c.InputOptions, c.OutputOptions, 6, std::string(c.Name) + "_held");
    EXPECT_EQ(Pictures(copied.FrameSums), c.Pictures) << copied.FrameSums;
    EXPECT_EQ(held.FrameSums, copied.FrameSums);
    // With an end (-t) the reading stops once a picture past it was encoded: pictures that waited
    // let a few more be decoded (and drawn) first, which the output then leaves out.
    if (*c.OutputOptions) EXPECT_GE(held.Draws, copied.Draws);
    else EXPECT_EQ(held.Draws, copied.Draws);
    EXPECT_GE(copied.Draws, c.Pictures);
    std::printf("%s: draws %d/%d, copies %llu/%llu (copying/holding)\n", c.Name, copied.Draws, held.Draws,
                static_cast<unsigned long long>(copied.Copies), static_cast<unsigned long long>(held.Copies));
    EXPECT_LT(held.Copies, copied.Copies);
  }
}
