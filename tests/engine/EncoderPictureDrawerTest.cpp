// The input video hook's drawer for pictures in their own format: when it replaces the bitmap
// hook, when the bitmap hook still runs, and that it never draws into a picture the decoder
// still refers to.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "EncoderTestSupport.h"
#include "common/Probe.h"
#include "engine/PictureDrawer.h"

using namespace tellamo;
using namespace tellamo::testing;

namespace {

// 1 s of black, 160x120, H.264 with P pictures that refer to the ones before.
std::string BlackVideo() {
  return MakeMedia("enc_black.mp4",
                   "-f lavfi -i color=c=black:size=160x120:rate=25 -t 1 -c:v libx264 -preset ultrafast -pix_fmt yuv420p");
}

// Paints luma 235 into 40..79 x 30..59 of 8-bit planar pictures, on every picture or on the first.
class TBlockDrawer : public TPictureDrawer {
 public:
  TBlockDrawer(TAnswer answer, bool firstOnly) : FAnswer(answer), FFirstOnly(firstOnly) {}
  TAnswer Prepare(const TPictureFormat& format) override {
    std::lock_guard<std::mutex> guard(Lock);
    Formats.push_back(format);
    return FAnswer;
  }
  void Draw(TPicture& picture, int frameNumber, int64_t) override {
    ++Draws;
    if (FFirstOnly && frameNumber != 1) return;
    for (int y = 30; y < 60; ++y)
      for (int x = 40; x < 80; ++x) picture.data[0][y * picture.linesize[0] + x] = 235;
  }
  std::mutex Lock;
  std::vector<TPictureFormat> Formats;
  std::atomic<int> Draws{0};

 private:
  TAnswer FAnswer;
  bool FFirstOnly;
};

int Bright(const std::vector<uint8_t>& grey, int x0, int y0, int x1, int y1) {
  int n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) n += grey[static_cast<size_t>(y) * 160 + x] > 128;
  return n;
}

}  // namespace

TEST(EncoderPictureDrawer, TheDrawersAnswerDecidesWhoDraws) {
  using TAnswer = TPictureDrawer::TAnswer;
  const struct {
    TAnswer Answer;
    int Draws, BitmapCalls;
    bool Block;
  } cases[] = {
      {TAnswer::Draws, 25, 0, true},
      {TAnswer::DrawsNothing, 0, 0, false},
      {TAnswer::Refuses, 0, 25, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Answer));
    TFFEncoder encoder;
    std::atomic<int> bitmapCalls{0}, asked{0};
    encoder.SetOnVideoInputHook([&](TCustomEncoder*, THookInfo*) { ++bitmapCalls; });
    auto drawer = std::make_shared<TBlockDrawer>(c.Answer, false);
    encoder.SetOnInputPictureDrawer([&](TCustomEncoder* sender, int task) -> std::shared_ptr<TPictureDrawer> {
      EXPECT_EQ(sender, &encoder);
      EXPECT_EQ(task, 0);
      ++asked;
      return drawer;
    });
    const std::string output = TempDir() + "/drawn.avi";
    ASSERT_EQ(AddConversion(encoder, BlackVideo(), output, std::string(kEncodeText) + " -VideoInputHook"), 0);
    encoder.Start(1);
    ASSERT_TRUE(PumpUntil([&] { return encoder.Terminated(); }));
    EXPECT_EQ(asked.load(), 1);
    ASSERT_EQ(drawer->Formats.size(), 1u);  // one format for the whole clip
    EXPECT_EQ(drawer->Formats[0].PixFmt, AV_PIX_FMT_YUV420P);
    EXPECT_EQ(drawer->Formats[0].Width, 160);
    EXPECT_EQ(drawer->Formats[0].Height, 120);
    EXPECT_EQ(drawer->Draws.load(), c.Draws);
    EXPECT_EQ(bitmapCalls.load(), c.BitmapCalls);
    const std::vector<uint8_t> grey = DecodeFrame(output, 0.5, "gray");
    ASSERT_EQ(grey.size(), 160u * 120u);
    EXPECT_EQ(Bright(grey, 42, 32, 78, 58) > 900, c.Block);
    EXPECT_EQ(Bright(grey, 0, 0, 160, 28), 0);
  }
}

TEST(EncoderPictureDrawer, DrawingNeverReachesThePicturesTheDecoderKeeps) {
  TFFEncoder encoder;
  encoder.SetOnVideoInputHook([](TCustomEncoder*, THookInfo*) {});
  auto drawer = std::make_shared<TBlockDrawer>(TPictureDrawer::TAnswer::Draws, true);
  encoder.SetOnInputPictureDrawer([&](TCustomEncoder*, int) -> std::shared_ptr<TPictureDrawer> { return drawer; });
  const std::string output = TempDir() + "/first.avi";
  // One decoding thread: each picture is decoded right after the one it refers to was handed out.
  const int task = encoder.AddTask(BlackVideo(), "-threads 1");
  ASSERT_EQ(task, 0) << encoder.LastErrMsg();
  ASSERT_EQ(encoder.SetOutput(task, output, std::string(kEncodeText) + " -VideoInputHook"), 0) << encoder.LastErrMsg();
  encoder.Start(1);
  ASSERT_TRUE(PumpUntil([&] { return encoder.Terminated(); }));
  EXPECT_EQ(drawer->Draws.load(), 25);
  // The first picture has the block; the later ones, decoded from it as their reference, do not.
  EXPECT_GT(Bright(DecodeFrame(output, 0.0, "gray"), 42, 32, 78, 58), 900);
  EXPECT_EQ(Bright(DecodeFrame(output, 0.5, "gray"), 0, 0, 160, 120), 0);
}

TEST(EncoderPictureDrawer, WithoutADrawerTheBitmapHookDrawsAsBefore) {
  TFFEncoder encoder;
  std::atomic<int> bitmapCalls{0}, asked{0};
  encoder.SetOnVideoInputHook([&](TCustomEncoder*, THookInfo*) { ++bitmapCalls; });
  encoder.SetOnInputPictureDrawer([&](TCustomEncoder*, int) -> std::shared_ptr<TPictureDrawer> {
    ++asked;
    return nullptr;
  });
  ASSERT_EQ(AddConversion(encoder, BlackVideo(), TempDir() + "/plain.avi", std::string(kEncodeText) + " -VideoInputHook"),
            0);
  encoder.Start(0);
  EXPECT_TRUE(encoder.Terminated());
  EXPECT_EQ(asked.load(), 1);
  EXPECT_EQ(bitmapCalls.load(), 25);
}
