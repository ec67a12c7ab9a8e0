// Pictures a drawer draws on wait for the decoder to let them go, so that the drawing goes into
// the picture itself: the output must be the one the copying path gives, picture for picture and
// time for time, and fewer pictures are copied.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <functional>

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
    ++Prepares;
    FWidth = format.Width;
    FHeight = format.Height;
    return format.PixFmt == AV_PIX_FMT_YUV420P ? TAnswer::Draws : TAnswer::Refuses;
  }
  void Draw(TPicture& picture, int frameNumber, int64_t pts) override {
    ++Draws;
    if (OnDraw) OnDraw(frameNumber);
    const int x0 = (frameNumber * 7) % std::max(1, FWidth - 30);
    const uint8_t luma = static_cast<uint8_t>(16 + (pts / 40000) % 200);
    for (int y = 10; y < std::min(40, FHeight); ++y)
      for (int x = x0; x < std::min(x0 + 30, FWidth); ++x) picture.data[0][y * picture.linesize[0] + x] = luma;
  }
  std::atomic<int> Draws{0};
  std::atomic<int> Prepares{0};
  std::function<void(int)> OnDraw;  // on the job's thread, before the drawing

 private:
  int FWidth = 0;
  int FHeight = 0;
};

struct TRunResult {
  std::string FrameSums;  // the output's pictures, as ffmpeg's framemd5 lists them
  int Draws = 0;
  int Prepares = 0;
  uint64_t Copies = 0;
};

// Converts with the drawer, losslessly, holding back at most `holdBack` pictures.
// With `stopAt`, the run is stopped while that picture is drawn.
TRunResult ConvertDrawn(const std::string& input, const std::string& inputOptions, const std::string& outputOptions,
                        int holdBack, const std::string& name, int stopAt = 0) {
  TRunResult result;
  const int before = DrawerHoldBack();
  SetDrawerHoldBack(holdBack);
  const uint64_t copiesBefore = DrawerPictureCopies();
  TFFEncoder encoder;
  encoder.SetOnVideoInputHook([](TCustomEncoder*, THookInfo*) {});
  auto drawer = std::make_shared<TMovingBlockDrawer>();
  std::atomic<bool> stopReached{false}, stopAsked{false};
  if (stopAt > 0)
    drawer->OnDraw = [&](int frameNumber) {
      if (frameNumber != stopAt) return;
      stopReached = true;
      while (!stopAsked) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
  encoder.SetOnInputPictureDrawer([&](TCustomEncoder*, int) -> std::shared_ptr<TPictureDrawer> { return drawer; });
  const std::string output = TempDir() + "/" + name + ".mkv";
  const int task = encoder.AddTask(input, inputOptions);
  EXPECT_EQ(task, 0) << encoder.LastErrMsg();
  EXPECT_EQ(encoder.SetOutput(task, output, "-c:v ffv1 -an " + outputOptions + " -VideoInputHook"), 0)
      << encoder.LastErrMsg();
  encoder.Start(1);
  if (stopAt > 0) {
    EXPECT_TRUE(PumpUntil([&] { return stopReached.load(); }));
    encoder.Stop(false);
    stopAsked = true;
  }
  EXPECT_TRUE(PumpUntil([&] { return encoder.Terminated(); }));
  SetDrawerHoldBack(before);
  result.Draws = drawer->Draws.load();
  result.Prepares = drawer->Prepares.load();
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
    int HoldBack;
  } cases[] = {
      {"bframes", BFramesVideo(), "", "", 50, 6},
      {"refs4", LongReferencesVideo(), "", "", 50, 6},
      {"refs4_onethread", LongReferencesVideo(), "-threads 1", "", 50, 6},
      // One waiting picture: most leave the queue still held, as copies.
      {"refs4_holdone", LongReferencesVideo(), "-threads 1", "", 50, 1},
      {"seek", LongReferencesVideo(), "-ss 0.52", "", 37, 6},
      {"duration", LongReferencesVideo(), "", "-t 0.8", 20, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const TRunResult copied = ConvertDrawn(c.Input, c.InputOptions, c.OutputOptions, 0, std::string(c.Name) + "_copy");
    const TRunResult held = ConvertDrawn(c.Input, c.InputOptions, c.OutputOptions, c.HoldBack, std::string(c.Name) + "_held");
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

TEST(DrawerHoldBack, FewerPicturesAreCopied) {
  // A smaller version of a 720p x264 clip: with the copying path nearly every picture is still a
  // reference when it is decoded; held back, only those the decoder keeps to its end are copied.
  const std::string input = MakeMedia("hold_testsrc2.mp4", "-f lavfi -i testsrc2=size=320x180:rate=25 -t 2 "
                                                            "-c:v libx264 -preset veryfast -pix_fmt yuv420p");
  const TRunResult copied = ConvertDrawn(input, "", "", 0, "copies_copy");
  const TRunResult held = ConvertDrawn(input, "", "", 6, "copies_held");
  EXPECT_EQ(held.FrameSums, copied.FrameSums);
  EXPECT_EQ(Pictures(held.FrameSums), 50);
  EXPECT_GE(copied.Copies, 45u);
  EXPECT_LE(held.Copies, copied.Copies / 4);
}

TEST(DrawerHoldBack, APictureSizeChangeLetsTheWaitingPicturesGoFirst) {
  // MPEG-2 in a transport stream, 160x120 for 0.4 s then 96x64: the drawer is asked again for
  // the new size after the pictures of the old one were drawn.
  const std::string dir = TempDir();
  const std::string a = dir + "/a.ts", b = dir + "/b.ts", ab = dir + "/ab.ts";
  const std::string common = " -c:v mpeg2video -g 5 -bf 2 -f mpegts ";
  ASSERT_EQ(RunCommand("ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=25 -t 0.4" + common + ShellQuote(a)), 0);
  ASSERT_EQ(RunCommand("ffmpeg -v error -y -f lavfi -i testsrc=size=96x64:rate=25 -t 0.4 -output_ts_offset 0.4" +
                       common + ShellQuote(b)),
            0);
  ASSERT_EQ(RunCommand("cat " + ShellQuote(a) + " " + ShellQuote(b) + " > " + ShellQuote(ab)), 0);
  const TRunResult copied = ConvertDrawn(ab, "", "", 0, "size_copy");
  const TRunResult held = ConvertDrawn(ab, "", "", 6, "size_held");
  EXPECT_EQ(copied.Prepares, 2);
  EXPECT_EQ(held.Prepares, 2);
  EXPECT_GE(Pictures(copied.FrameSums), 18);
  EXPECT_EQ(held.FrameSums, copied.FrameSums);
  EXPECT_EQ(held.Draws, copied.Draws);
  std::printf("size change: copies %llu/%llu\n", static_cast<unsigned long long>(copied.Copies), static_cast<unsigned long long>(held.Copies));
}

TEST(DrawerHoldBack, AStopDrawsTheWaitingPicturesInTheirPlace) {
  // Stopped while the 12th picture is drawn: the pictures that waited then are drawn, and what
  // is written is in order, each picture as the whole run writes it. (After a stop the end of
  // the stream is not written whole, on either path.)
  const TRunResult whole = ConvertDrawn(LongReferencesVideo(), "-threads 1", "", 6, "stop_whole");
  const TRunResult stopped = ConvertDrawn(LongReferencesVideo(), "-threads 1", "", 6, "stop_held", 12);
  const int pictures = Pictures(stopped.FrameSums);
  EXPECT_GE(pictures, 10);
  EXPECT_LT(pictures, 50);
  EXPECT_GE(stopped.Draws, pictures);
  // The stopped output's listing is the start of the whole one (past the header, line for line).
  EXPECT_EQ(whole.FrameSums.compare(0, stopped.FrameSums.size(), stopped.FrameSums), 0) << stopped.FrameSums;
}
