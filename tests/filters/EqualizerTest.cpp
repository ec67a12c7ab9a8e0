/*
 * Checks the native brightness/contrast filter (nativeeq) and hue/saturation filter (nativehue)
 * against integer mappings written out here, running them through a filter chain with the
 * FilterTestUtils helpers. The fixture registers the native filters before each test so that chain
 * descriptions find them. Ramp pictures and full (u, v) grids make every sample value occur, so
 * each output sample can be compared with EqLuma or HuePair. Further tests cover pass-through on
 * zero values, clamping and parse errors with their log lines, chroma layouts and per-plane
 * strides.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "FilterTestUtils.h"
#include "filters/FilterRegistry.h"
#include "filters/FilterValueCells.h"
#include "filters/VideoFilterChain.h"

using namespace tellamo;

using namespace filtertest;

namespace {

class EqualizerTest : public ::testing::Test {
 protected:
  // This runs before every test; the registry test shows that a repeated registration still leaves
  // one record.
  void SetUp() override { RegisterNativeFilters(); }
};

// Every luma value 0..255 appears (and chroma a ramp too).
uint8_t Ramp(int plane, int x, int y) { return static_cast<uint8_t>((x + 16 * y + 37 * plane) & 255); }

// Clamps to 0..255 before narrowing, so results past either end saturate instead of wrapping.
uint8_t Clip(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// The brightness/contrast mapping written out independently of the filter's table.
uint8_t EqLuma(int p, int brightness, int contrast) {
  // Contrast becomes a 16.16 multiplier. Contrast 10 gives 110 * 65536 / 100 = 72089, and contrast
  // -100 gives 0.
  long long c = (contrast + 100) * 65536LL / 100;
  // For 20:10 the offset is 120 * 511 / 200 = 306, minus 128, minus 72089 >> 9 = 140, which gives
  // 38.
  long long b = (brightness + 100) * 511LL / 200 - 128 - (c >> 9);
  // Luma 100 at 20:10: (100 * 72089) >> 16 = 109, plus 38 gives 147.
  return Clip(static_cast<int>(((p * c) >> 16) + b));
}

TEST_F(EqualizerTest, NoArgumentsOrZerosPassPicturesThroughUntouched) {
  TFramePtr in = MakePicture(32, 16, AV_PIX_FMT_YUV420P, Ramp);
  for (const char* text : {"nativeeq", "nativeeq=0:0", "nativeeq=:", "nativehue", "nativehue=0:0"}) {
    // Each text leaves both values at zero; missing or blank fields read as 0.
    auto out = RunChain(text, *in);
    ASSERT_EQ(out.size(), 1u) << text;
    for (int p = 0; p < 3; ++p) EXPECT_EQ(PlaneBytes(*out[0], p), PlaneBytes(*in, p)) << text << " plane " << p;
    // Nothing was written: the output still shares the input's buffer.
    EXPECT_EQ(out[0]->data[0], in->data[0]) << text;
  }
}

// Argument text and the brightness and contrast it must parse to. Spaces around fields are
// allowed, and a missing field means 0.
struct TEqCase {
  const char* args;
  int brightness, contrast;
};

class NativeEqValues : public EqualizerTest, public ::testing::WithParamInterface<TEqCase> {};

TEST_P(NativeEqValues, LumaFollowsTheIntegerMappingAndChromaIsKept) {
  const TEqCase& c = GetParam();
  // 77 wide: whole 16-sample groups and a tail; every luma value occurs.
  TFramePtr in = MakePicture(77, 16, AV_PIX_FMT_YUV422P, Ramp);
  auto out = RunChain(std::string("nativeeq=") + c.args, *in);
  ASSERT_EQ(out.size(), 1u);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 77; ++x)
      ASSERT_EQ(At(*out[0], 0, x, y), EqLuma(At(*in, 0, x, y), c.brightness, c.contrast))
          << c.args << " at " << x << "," << y;
  // Both chroma planes must be copied byte for byte, because nativeeq changes only luma.
  EXPECT_EQ(PlaneBytes(*out[0], 1), PlaneBytes(*in, 1));
  EXPECT_EQ(PlaneBytes(*out[0], 2), PlaneBytes(*in, 2));
}

INSTANTIATE_TEST_SUITE_P(Args, NativeEqValues,
                         ::testing::Values(TEqCase{"20:10", 20, 10}, TEqCase{" -35 : 60 ", -35, 60},
                                           TEqCase{"0:100", 0, 100}, TEqCase{"-100:0", -100, 0},
                                           TEqCase{"7", 7, 0}, TEqCase{":-40", 0, -40},
                                           TEqCase{"100:-1", 100, -1}, TEqCase{"-100:99", -100, 99}),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

TEST_F(EqualizerTest, ContrastMinus100GivesFlat127) {
  TFramePtr in = MakePicture(48, 20, AV_PIX_FMT_YUV420P, Ramp);
  auto out = RunChain("nativeeq=0:-100", *in);
  ASSERT_EQ(out.size(), 1u);
  // With contrast -100 the multiplier is 0, so every luma is the offset alone: 255 - 128 - 0 =
  // 127.
  for (uint8_t v : PlaneBytes(*out[0], 0)) ASSERT_EQ(v, 127);
}

TEST_F(EqualizerTest, OutOfRangeValuesAreClampedWithTheMessage) {
  TFramePtr in = MakePicture(32, 8, AV_PIX_FMT_YUV420P, Ramp);
  TLogCapture log;
  // Both values are out of range. Each is clamped and reported at error level, and the debug line
  // shows the clamped pair.
  auto out = RunChain("nativeeq=150:-300", *in);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(log.Has(AV_LOG_ERROR, "Invalid brightness value 150, force to 100\n"));
  EXPECT_TRUE(log.Has(AV_LOG_ERROR, "Invalid contrast value -300, force to -100\n"));
  EXPECT_TRUE(log.Has(AV_LOG_DEBUG, "brightness:100, contrast:-100\n"));
  // At 100:-100 the multiplier is 0 and the offset is 511 - 128 = 383, so every sample clips to
  // 255.
  for (uint8_t v : PlaneBytes(*out[0], 0)) ASSERT_EQ(v, EqLuma(0, 100, -100));

  // A new capture clears the shared log, so these checks see only the lines of the second chain.
  TLogCapture brightOnly;
  // Brightness clamped to 100 with contrast 0 gives a multiplier of 65536 and an offset of 511 -
  // 128 - 128 = 255, so even luma 0 reaches 255.
  out = RunChain("nativeeq=150:0", *in);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(brightOnly.Has(AV_LOG_ERROR, "Invalid brightness value 150, force to 100\n"));
  for (uint8_t v : PlaneBytes(*out[0], 0)) ASSERT_EQ(v, 255);  // brightened by the maximum
}

TEST_F(EqualizerTest, HueValuesAreClampedWithTheirOwnNames) {
  TFramePtr in = MakePicture(16, 8, AV_PIX_FMT_YUV444P, Ramp);
  TLogCapture log;
  // Hue and saturation are both clamped to -100..100, and each is reported under its own name.
  RunChain("nativehue=-101:250", *in);
  EXPECT_TRUE(log.Has(AV_LOG_ERROR, "Invalid hue value -101, force to -100\n"));
  EXPECT_TRUE(log.Has(AV_LOG_ERROR, "Invalid saturation value 250, force to 100\n"));
  EXPECT_TRUE(log.Has(AV_LOG_DEBUG, "hue:-100, saturation:100\n"));
}

TEST_F(EqualizerTest, UnparsableArgumentsFailTheChain) {
  struct {
    const char* text;
    const char* reason;
  } cases[] = {
      {"nativeeq=abc", "failed to parsing parameters: 'abc' is not a valid integer value\n"},
      {"nativeeq=1:2x", "failed to parsing parameters: '2x' is not a valid integer value\n"},
      {"nativehue=1:2:0:4:5", "failed to parsing parameters: '4:5' is not a valid integer value\n"},
      {"nativeeq=99999999999", "failed to parsing parameters: '99999999999' is not a valid integer value\n"},
      {"nativehue=0:0:-5", "failed to parsing parameters: '-5' is not a valid integer value\n"},
  };
  // Each text fails at configuration. The chain reports the generic opening error, and the log
  // quotes the offending piece: for 1:2:0:4:5 that is the text after the third colon, and for
  // 99999999999 a number beyond int.
  for (const auto& c : cases) {
    TLogCapture log;
    TVideoFilterChain chain;
    TVideoFilterChainConfig config;
    config.Input = PropsOf(32, 32, AV_PIX_FMT_YUV420P);
    config.Description = c.text;
    EXPECT_LT(chain.Configure(config), 0) << c.text;
    // rfind at position 0 tests that LastError starts with the prefix.
    EXPECT_EQ(chain.LastError().rfind("Error opening filters: ", 0), 0u) << chain.LastError();
    EXPECT_TRUE(log.Has(AV_LOG_ERROR, c.reason)) << c.text;
  }
}

// nativehue's arithmetic, written out for one pair of samples.
std::pair<uint8_t, uint8_t> HuePair(int u, int v, int hue, int saturation) {
  // Hue -100..100 becomes an angle of -pi..pi, and saturation becomes a factor of 0..200 percent.
  double angle = hue * M_PI / 100;
  int f = saturation + 100;
  // Sine and cosine become 16.16 fixed point, rounded half up. Hue 0 with saturation 100 gives s =
  // 0 and c = 131072, twice unity, so each chroma distance from 128 doubles.
  int s = static_cast<int>(std::floor(std::sin(angle) * 65536 * f / 100 + 0.5));
  int c = static_cast<int>(std::floor(std::cos(angle) * 65536 * f / 100 + 0.5));
  // The turn acts on the signed offset from the neutral value 128.
  u -= 128;
  v -= 128;
  // The shift leaves 16.16 fixed point, and Clip saturates the result instead of letting it wrap.
  return {Clip((c * u - s * v + 8421376) >> 16), Clip((s * u + c * v + 8421376) >> 16)};
}

TEST_F(EqualizerTest, SaturationPlus100DoublesTheChromaDistanceAndClampsWithoutWrapping) {
  // U runs over every value; V is its mirror image.
  TFramePtr in = MakePicture(256, 2, AV_PIX_FMT_YUV444P,
                             [](int p, int x, int) { return static_cast<uint8_t>(p == 2 ? 255 - x : x); });
  auto out = RunChain("nativehue=0:100", *in);
  ASSERT_EQ(out.size(), 1u);
  for (int x = 0; x < 256; ++x) {
    const int u = x, v = 255 - x;
    // Only row 1 is compared in the loop. Input row 0 equals row 1, and its first column is
    // checked below.
    EXPECT_EQ(At(*out[0], 1, x, 1), Clip(2 * (u - 128) + 128)) << x;
    EXPECT_EQ(At(*out[0], 2, x, 1), Clip(2 * (v - 128) + 128)) << x;
  }
  EXPECT_EQ(At(*out[0], 1, 0, 0), 0);    // -256 stays at 0
  EXPECT_EQ(At(*out[0], 2, 0, 0), 255);  // V = 255 -> 382 clamps at 255
  // nativehue must leave luma unchanged.
  EXPECT_EQ(PlaneBytes(*out[0], 0), PlaneBytes(*in, 0));
}

TEST_F(EqualizerTest, HuePlus100TurnsByHalfATurn) {
  TFramePtr in = MakePicture(256, 2, AV_PIX_FMT_YUV444P,
                             [](int p, int x, int y) { return static_cast<uint8_t>(p == 2 ? (x * 7 + y) & 255 : x); });
  auto out = RunChain("nativehue=100:0", *in);
  ASSERT_EQ(out.size(), 1u);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 256; ++x) {
      // Half a turn mirrors each chroma value around 128: u = 100 becomes 156, and u = 0 would
      // become 256, which clips to 255.
      EXPECT_EQ(At(*out[0], 1, x, y), std::min(256 - At(*in, 1, x, y), 255)) << x;
      EXPECT_EQ(At(*out[0], 2, x, y), std::min(256 - At(*in, 2, x, y), 255)) << x;
    }
}

// Each (hue, saturation) pair runs over the full 256 by 256 chroma grid.
class NativeHueValues : public EqualizerTest, public ::testing::WithParamInterface<std::pair<int, int>> {};

// Every (u, v) pair occurs once: u = column, v = row.
TEST_P(NativeHueValues, EveryChromaPairFollowsTheIntegerTurn) {
  auto [hue, saturation] = GetParam();
  TFramePtr in = MakePicture(256, 256, AV_PIX_FMT_YUV444P, [](int p, int x, int y) {
    // Luma is a constant 50, because only chroma is under test.
    return static_cast<uint8_t>(p == 1 ? x : p == 2 ? y : 50);
  });
  auto out = RunChain("nativehue=" + std::to_string(hue) + ":" + std::to_string(saturation), *in);
  ASSERT_EQ(out.size(), 1u);
  for (int v = 0; v < 256; ++v)
    for (int u = 0; u < 256; ++u) {
      auto [nu, nv] = HuePair(u, v, hue, saturation);
      ASSERT_EQ(At(*out[0], 1, u, v), nu) << "u " << u << " v " << v;
      ASSERT_EQ(At(*out[0], 2, u, v), nv) << "u " << u << " v " << v;
    }
}

// The pairs cover both range ends, a half turn each way and mixed signs. In 0:-100 both factors
// are 0, which collapses all chroma to one value.
INSTANTIATE_TEST_SUITE_P(Values, NativeHueValues,
                         ::testing::Values(std::pair{0, 100}, std::pair{100, 0}, std::pair{-100, 100},
                                           std::pair{37, -63}, std::pair{-50, 50}, std::pair{13, 0},
                                           std::pair{0, -100}, std::pair{-99, 99}),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

// A chroma layout and a picture size. Odd sizes give rounded-up chroma planes a partial last row
// or column.
struct THueCase {
  AVPixelFormat format;
  int width, height;
};

class NativeHueLayouts : public EqualizerTest, public ::testing::WithParamInterface<THueCase> {};

// Odd sizes and every subsampling: every chroma sample, the last row and column included, is
// turned; luma is kept.
TEST_P(NativeHueLayouts, EveryChromaSampleIsTurned) {
  const THueCase& c = GetParam();
  TFramePtr in = MakePicture(c.width, c.height, c.format, Ramp);
  auto out = RunChain("nativehue=30:-20", *in);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(PlaneBytes(*out[0], 0), PlaneBytes(*in, 0));
  // The loop walks the input's rounded-up chroma size, so the partial edge samples are included.
  for (int y = 0; y < PlaneHeight(*in, 1); ++y)
    for (int x = 0; x < PlaneWidth(*in, 1); ++x) {
      auto [u, v] = HuePair(At(*in, 1, x, y), At(*in, 2, x, y), 30, -20);
      ASSERT_EQ(At(*out[0], 1, x, y), u) << x << "," << y;
      ASSERT_EQ(At(*out[0], 2, x, y), v) << x << "," << y;
    }
}

// The formats cover 2x2, 2x1, 4x4, 4x1 and 1x2 chroma subsampling and one full-range 4:4:4 format;
// the name lambda yields names such as yuv420p_161x97.
INSTANTIATE_TEST_SUITE_P(Formats, NativeHueLayouts,
                         ::testing::Values(THueCase{AV_PIX_FMT_YUV420P, 161, 97}, THueCase{AV_PIX_FMT_YUV422P, 33, 7},
                                           THueCase{AV_PIX_FMT_YUV410P, 37, 19}, THueCase{AV_PIX_FMT_YUV411P, 29, 5},
                                           THueCase{AV_PIX_FMT_YUV440P, 17, 13},
                                           THueCase{AV_PIX_FMT_YUVJ444P, 9, 9}),
                         [](const auto& info) {
                           return std::string(av_get_pix_fmt_name(info.param.format)) + "_" +
                                  std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
                         });

// The two chroma planes may have different strides; each must be walked with its own.
TEST_F(EqualizerTest, HueUsesEachChromaPlanesOwnStride) {
  // The filter is driven directly, without a chain, so the frame's buffers and strides can be set
  // by hand.
  auto record = FindNativeFilter("nativehue");
  ASSERT_TRUE(record);
  auto filter = record->Create();
  // Init takes the argument text. 100:0 is the half turn, which maps a chroma value x to 256 - x.
  ASSERT_EQ(filter->Init("100:0"), 0);
  TVideoProps props = PropsOf(40, 20, AV_PIX_FMT_YUV420P), outProps;
  ASSERT_EQ(filter->Configure(props, outProps), 0);

  TFramePtr frame = MakeFrame();
  frame->format = AV_PIX_FMT_YUV420P;
  frame->width = 40;
  frame->height = 20;
  // The three strides differ from each other and from the chroma width of 20, so reading V with
  // the stride of U would land on wrong rows.
  const int strides[3] = {64, 32, 96};
  const int rows[3] = {20, 10, 10};
  for (int p = 0; p < 3; ++p) {
    frame->buf[p] = av_buffer_allocz(strides[p] * rows[p]);
    ASSERT_TRUE(frame->buf[p]);
    frame->data[p] = frame->buf[p]->data;
    frame->linesize[p] = strides[p];
    // Columns below 20 get 100 + x. The rest is row padding, which gets 7.
    for (int y = 0; y < rows[p]; ++y)
      for (int x = 0; x < strides[p]; ++x) frame->data[p][y * strides[p] + x] = static_cast<uint8_t>(x < 20 ? 100 + x : 7);
  }
  ASSERT_EQ(filter->Filter(frame), 0);
  for (int p = 1; p < 3; ++p)
    for (int y = 0; y < 10; ++y)
      for (int x = 0; x < strides[p]; ++x) {
        // At x = 0, the value 100 turns into 156.
        const int expected = x < 20 ? 256 - (100 + x) : 7;  // padding untouched
        ASSERT_EQ(frame->data[p][y * strides[p] + x], expected) << "plane " << p << " " << x << "," << y;
      }
}

TEST_F(EqualizerTest, DebugLineIsLoggedAtStart) {
  TFramePtr in = MakePicture(16, 16, AV_PIX_FMT_YUV420P, Ramp);
  TLogCapture log;
  // Three frames go through, yet the debug line must appear exactly once. Its prefix names the
  // filter instance.
  RunChain("nativeeq=20:10", *in, 3);
  EXPECT_EQ(log.Count(AV_LOG_DEBUG, "brightness:20, contrast:10\n"), 1);
  EXPECT_TRUE(log.Has(AV_LOG_DEBUG, "[nativeeq @ "));
}

}  // namespace
