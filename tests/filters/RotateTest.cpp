/*
 * Tests the native rotate filter, which turns a picture by a whole angle in degrees into a frame
 * big enough for the whole turned picture. Uncovered luma is filled with 16 and uncovered chroma
 * with 128. Output sizes, fixed angles, the default angle and the sample aspect are checked
 * directly. TReference rebuilds the turn from its definition and is compared sample for sample
 * over several formats and over every whole angle from -180 to 180. The last tests cover parse
 * errors and precedence over libavfilter's rotate.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "FilterTestUtils.h"
#include "filters/FilterRegistry.h"
#include "filters/VideoFilterChain.h"

using namespace tellamo;

using namespace filtertest;

namespace {

class RotateTest : public ::testing::Test {
 protected:
  // The native rotate must be registered before a chain description can name it.
  void SetUp() override { RegisterNativeFilters(); }
};

// A distinct luma value per position (avoiding 16) and distinct chroma values (avoiding 128).
uint8_t Pattern(int plane, int x, int y) {
  // Luma lies in 20..219, U in 30..119 and V in 140..239, so the fill values can never come from
  // the picture.
  if (plane == 0) return static_cast<uint8_t>(20 + (x * 7 + y * 13) % 200);
  return static_cast<uint8_t>(plane == 1 ? 30 + (x * 3 + y * 5) % 90 : 140 + (x * 5 + y * 3) % 100);
}

struct TSizeCase {
  // Angle, input size and the expected output size.
  int angle, width, height, outWidth, outHeight;
};

// Generated test names cannot hold '-', so a negative angle is spelled "minus".
std::string AngleName(int angle) { return (angle < 0 ? "minus" : "") + std::to_string(std::abs(angle)); }

class RotateSizes : public RotateTest, public ::testing::WithParamInterface<TSizeCase> {};

TEST_P(RotateSizes, OutputFitsTheTurnedPicture) {
  const TSizeCase& c = GetParam();
  TFramePtr in = MakePicture(c.width, c.height, AV_PIX_FMT_YUV420P, Pattern);
  TVideoFilterChain chain;
  TVideoFilterChainConfig config;
  config.Input = PropsOf(c.width, c.height, AV_PIX_FMT_YUV420P);
  config.Description = "rotate=" + std::to_string(c.angle);
  ASSERT_EQ(chain.Configure(config), 0) << chain.LastError();
  // OutputProps gives the size after configuration, before any frame is pushed.
  EXPECT_EQ(chain.OutputProps().Width, c.outWidth);
  EXPECT_EQ(chain.OutputProps().Height, c.outHeight);
  ASSERT_EQ(chain.Push(in.get()), 0);
  TFramePtr out = MakeFrame();
  ASSERT_EQ(chain.Pull(out.get()), 0);
  EXPECT_EQ(out->width, c.outWidth);
  EXPECT_EQ(out->height, c.outHeight);
}

// 30 degrees on 640x480: the x offset is 480 * 0.5 = 240, the width is floor(640 * 0.866 + 240) =
// 794, and the height is floor(480 * 0.866 + 640 * 0.5) = 735. The angle 405 wraps to 45.
INSTANTIATE_TEST_SUITE_P(Angles, RotateSizes,
                         ::testing::Values(TSizeCase{0, 640, 480, 640, 480}, TSizeCase{90, 640, 480, 480, 640},
                                           TSizeCase{180, 640, 480, 640, 480}, TSizeCase{-90, 640, 480, 480, 640},
                                           TSizeCase{45, 100, 100, 141, 141}, TSizeCase{30, 640, 480, 794, 735},
                                           TSizeCase{-30, 640, 480, 794, 735}, TSizeCase{405, 100, 100, 141, 141},
                                           TSizeCase{30, 1920, 1080, 2202, 1895}),
                         [](const auto& info) {
                           return AngleName(info.param.angle) + "_" + std::to_string(info.param.width) + "x" +
                                  std::to_string(info.param.height);
                         });

TEST_F(RotateTest, ZeroCopiesThePicture) {
  TFramePtr in = MakePicture(64, 48, AV_PIX_FMT_YUV420P, Pattern);
  // Angle 0 must reproduce every plane exactly.
  auto out = RunChain("rotate=0", *in);
  ASSERT_EQ(out.size(), 1u);
  for (int p = 0; p < 3; ++p) EXPECT_EQ(PlaneBytes(*out[0], p), PlaneBytes(*in, p)) << p;
}

TEST_F(RotateTest, NinetyTakesColumnIRow480MinusJAndInvertsTheAspect) {
  TFramePtr in = MakePicture(640, 480, AV_PIX_FMT_YUV444P, Pattern);
  // A 4:3 sample aspect must come out as 3:4 after a quarter turn.
  in->sample_aspect_ratio = {4, 3};
  auto out = RunChain("rotate=90", *in);
  ASSERT_EQ(out.size(), 1u);
  const AVFrame& o = *out[0];
  ASSERT_EQ(o.width, 480);
  ASSERT_EQ(o.height, 640);
  EXPECT_EQ(o.sample_aspect_ratio.num, 3);
  EXPECT_EQ(o.sample_aspect_ratio.den, 4);
  for (int i = 0; i < 640; ++i) {
    EXPECT_EQ(At(o, 0, 0, i), 16) << i;  // column 0 is fill
    EXPECT_EQ(At(o, 1, 0, i), 128) << i;
    // With an x offset of 480, output (j, i) reads source column i and row 480 - j. For j = 0 that
    // row is 480, outside the picture, hence the fill column.
    for (int j = 1; j < 480; ++j)
      for (int p = 0; p < 3; ++p) ASSERT_EQ(At(o, p, j, i), At(*in, p, i, 480 - j)) << p << " " << i << "," << j;
  }
}

TEST_F(RotateTest, OneEightyTakesColumn640MinusJRow480MinusI) {
  TFramePtr in = MakePicture(640, 480, AV_PIX_FMT_YUV444P, Pattern);
  auto out = RunChain("rotate=180", *in);
  ASSERT_EQ(out.size(), 1u);
  const AVFrame& o = *out[0];
  ASSERT_EQ(o.width, 640);
  ASSERT_EQ(o.height, 480);
  for (int j = 0; j < 640; ++j) EXPECT_EQ(At(o, 0, j, 0), 16) << j;  // row 0 is fill
  for (int i = 0; i < 480; ++i) EXPECT_EQ(At(o, 0, 0, i), 16) << i;  // column 0 is fill
  // Both offsets equal the size, so output (j, i) reads (640 - j, 480 - i). Index 0 in either
  // direction falls outside the picture.
  for (int i = 1; i < 480; ++i)
    for (int j = 1; j < 640; ++j) ASSERT_EQ(At(o, 0, j, i), At(*in, 0, 640 - j, 480 - i)) << i << "," << j;
}

TEST_F(RotateTest, DefaultIs45WithBlackCorners) {
  TFramePtr in = MakePicture(100, 100, AV_PIX_FMT_YUV420P, Pattern);
  // Without an argument the angle is 45 degrees: 100 * 0.7071 twice gives 141.4, floored to 141.
  auto out = RunChain("rotate", *in);
  ASSERT_EQ(out.size(), 1u);
  const AVFrame& o = *out[0];
  ASSERT_EQ(o.width, 141);
  ASSERT_EQ(o.height, 141);
  for (auto [x, y] : {std::pair{0, 0}, {140, 0}, {0, 140}, {140, 140}, {5, 5}, {135, 3}}) {
    EXPECT_EQ(At(o, 0, x, y), 16) << x << "," << y;
    // 4:2:0 chroma is halved both ways, so luma (x, y) lies in chroma sample (x / 2, y / 2).
    EXPECT_EQ(At(o, 1, x / 2, y / 2), 128) << x << "," << y;
    EXPECT_EQ(At(o, 2, x / 2, y / 2), 128) << x << "," << y;
  }
  EXPECT_NE(At(o, 0, 70, 70), 16);  // the centre is picture
  EXPECT_NE(At(o, 1, 35, 35), 128);
}

// The turn written out from its definition: nearest neighbour on the single-precision sine and
// cosine, floor for luma, truncation for chroma.
struct TReference {
  // Source size, output size and the format's chroma shifts.
  int W, H, outW, outH, hs, vs;
  // Single-precision sine and cosine, and the offsets that move the turned picture to non-negative
  // coordinates.
  float s, c, xo, yo;
  TReference(int angle, int w, int h, AVPixelFormat format) : W(w), H(h) {
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
    hs = d->log2_chroma_w;
    vs = d->log2_chroma_h;
    double a = angle * M_PI / 180;
    s = static_cast<float>(std::sin(a));
    c = static_cast<float>(std::cos(a));
    // m0 keeps only the positive part, so each offset or size adds up the extents that reach past
    // the origin.
    auto m0 = [](double v) { return v >= 0 ? v : 0.0; };
    // For 30 degrees on 64x48, xo = 48 * 0.5 = 24 and yo = 0. For -30 degrees, xo = 0 and yo = 64
    // * 0.5 = 32.
    xo = static_cast<float>(m0(H * double(s)) + m0(-W * double(c)));
    yo = static_cast<float>(m0(-H * double(c)) + m0(-W * double(s)));
    outW = static_cast<int>(std::floor(m0(W * double(c)) + m0(-H * double(s)) + xo));
    outH = static_cast<int>(std::floor(m0(H * double(c)) + m0(W * double(s)) + yo));
  }
  int Luma(const AVFrame& in, int i, int j) const {
    double di = i - double(yo), dj = j - double(xo);
    // Maps output row i and column j back to source (X, Y), rounding to nearest as the floor of
    // the value plus one half. A position outside the source gives the luma fill 16.
    int X = static_cast<int>(std::floor(di * s + dj * c + 0.5));
    int Y = static_cast<int>(std::floor(di * c - dj * s + 0.5));
    return (X >= 0 && X < W && Y >= 0 && Y < H) ? At(in, 0, X, Y) : 16;
  }
  // -1 for the samples the turn does not define (last chroma row/column of odd sizes).
  int Chroma(const AVFrame& in, int plane, int r, int k) const {
    // outH >> vs rounds down while the output chroma plane rounds up, so an odd output size leaves
    // one row or column without a defined value.
    if (r >= (outH >> vs) || k >= (outW >> hs)) return -1;
    // Chroma sample k stands for luma position (k + hs / 2) << hs. With hs = 1 that is 2k, and
    // with hs = 2 it is 4k + 4.
    int lx = (k + hs / 2) << hs, ly = (r + vs / 2) << vs;
    double dy = ly - double(yo), dx = lx - double(xo);
    // Truncation toward zero, unlike floor, also maps -0.8 + 0.5 to 0. A position just left of or
    // above the source therefore still reads its first sample.
    int CX = static_cast<int>(dy * s + dx * c + 0.5);
    int CY = static_cast<int>(dy * c - dx * s + 0.5);
    if (!(CX >= 0 && CX < W && CY >= 0 && CY < H)) return 128;
    // Converts back to chroma coordinates with the same offset, clamped to the last sample of the
    // source plane.
    int sx = std::min((CX + hs / 2) >> hs, PlaneWidth(in, plane) - 1);
    int sy = std::min((CY + vs / 2) >> vs, PlaneHeight(in, plane) - 1);
    return At(in, plane, sx, sy);
  }
};

struct TTurnCase {
  int angle;
  AVPixelFormat format;
  int width, height;
};

class RotateSamples : public RotateTest, public ::testing::WithParamInterface<TTurnCase> {};

TEST_P(RotateSamples, EverySampleIsTheNearestSourceSampleOrFill) {
  const TTurnCase& c = GetParam();
  TFramePtr in = MakePicture(c.width, c.height, c.format, Pattern);
  auto out = RunChain("rotate=" + std::to_string(c.angle), *in);
  ASSERT_EQ(out.size(), 1u);
  const AVFrame& o = *out[0];
  // The reference size must match the filter's output before any samples are compared.
  TReference ref(c.angle, c.width, c.height, c.format);
  ASSERT_EQ(o.width, ref.outW);
  ASSERT_EQ(o.height, ref.outH);
  ASSERT_EQ(o.format, c.format);
  for (int i = 0; i < ref.outH; ++i)
    for (int j = 0; j < ref.outW; ++j) ASSERT_EQ(At(o, 0, j, i), ref.Luma(*in, i, j)) << i << "," << j;
  for (int p = 1; p < 3; ++p)
    for (int r = 0; r < PlaneHeight(o, p); ++r)
      for (int k = 0; k < PlaneWidth(o, p); ++k) {
        int expected = ref.Chroma(*in, p, r, k);
        // Samples the turn leaves undefined are expected to hold 128.
        ASSERT_EQ(At(o, p, k, r), expected < 0 ? 128 : expected) << "plane " << p << " " << r << "," << k;
      }
}

// The cases cover both directions, angles beyond 180 and down to -1000, odd sizes and every chroma
// subsampling.
INSTANTIATE_TEST_SUITE_P(
    AnglesAndFormats, RotateSamples,
    ::testing::Values(TTurnCase{30, AV_PIX_FMT_YUV420P, 64, 48}, TTurnCase{-30, AV_PIX_FMT_YUV420P, 64, 48},
                      TTurnCase{45, AV_PIX_FMT_YUV420P, 161, 97}, TTurnCase{90, AV_PIX_FMT_YUV420P, 161, 97},
                      TTurnCase{-135, AV_PIX_FMT_YUV422P, 33, 21}, TTurnCase{17, AV_PIX_FMT_YUV411P, 45, 30},
                      TTurnCase{200, AV_PIX_FMT_YUV410P, 40, 24}, TTurnCase{90, AV_PIX_FMT_YUV410P, 40, 24},
                      TTurnCase{63, AV_PIX_FMT_YUV440P, 31, 27}, TTurnCase{-1000, AV_PIX_FMT_YUVJ444P, 20, 30}),
    [](const auto& info) {
      return AngleName(info.param.angle) + "_" + av_get_pix_fmt_name(info.param.format) + "_" +
             std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
    });

// Every whole angle of a turn on a small odd picture, sample for sample.
TEST_F(RotateTest, EveryAngleMatchesTheDefinition) {
  TFramePtr in = MakePicture(23, 17, AV_PIX_FMT_YUV420P, Pattern);
  // 361 runs on 23x17, whose odd sizes exercise the rounded-up chroma edges.
  for (int angle = -180; angle <= 180; ++angle) {
    auto out = RunChain("rotate=" + std::to_string(angle), *in);
    ASSERT_EQ(out.size(), 1u);
    const AVFrame& o = *out[0];
    TReference ref(angle, 23, 17, AV_PIX_FMT_YUV420P);
    ASSERT_EQ(o.width, ref.outW) << angle;
    ASSERT_EQ(o.height, ref.outH) << angle;
    for (int i = 0; i < ref.outH; ++i)
      for (int j = 0; j < ref.outW; ++j) ASSERT_EQ(At(o, 0, j, i), ref.Luma(*in, i, j)) << angle << ": " << i << "," << j;
    for (int p = 1; p < 3; ++p)
      for (int r = 0; r < PlaneHeight(o, p); ++r)
        for (int k = 0; k < PlaneWidth(o, p); ++k) {
          int expected = ref.Chroma(*in, p, r, k);
          ASSERT_EQ(At(o, p, k, r), expected < 0 ? 128 : expected) << angle << ": plane " << p << " " << r << "," << k;
        }
  }
}

TEST_F(RotateTest, MinusThirtyTurnsTheOtherWay) {
  // A bright block at the top left corner of a dark picture.
  TFramePtr in = MakePicture(64, 48, AV_PIX_FMT_YUV444P, [](int p, int x, int y) {
    // The block's luma 235 can come only from copying the block, so finding 235 locates it in the
    // output.
    return static_cast<uint8_t>(p ? 128 : (x < 8 && y < 8 ? 235 : 40));
  });
  auto plus = RunChain("rotate=30", *in);
  auto minus = RunChain("rotate=-30", *in);
  ASSERT_EQ(plus.size(), 1u);
  ASSERT_EQ(minus.size(), 1u);
  ASSERT_EQ(plus[0]->width, minus[0]->width);
  ASSERT_EQ(plus[0]->height, minus[0]->height);
  // Averages the positions of luma 235 in the output.
  auto centreOfBright = [](const AVFrame& f) {
    double sx = 0, sy = 0;
    int n = 0;
    for (int y = 0; y < f.height; ++y)
      for (int x = 0; x < f.width; ++x)
        if (At(f, 0, x, y) == 235) sx += x, sy += y, ++n;
    return std::pair{sx / n, sy / n};
  };
  auto [px, py] = centreOfBright(*plus[0]);
  auto [mx, my] = centreOfBright(*minus[0]);
  // Block centre (3.5, 3.5) carried forward by hand: +30 has x offset 24 and y offset 0, so it
  // lands at (24 + 3.5c - 3.5s, 3.5s + 3.5c) = (25.3, 4.8), near the top edge; -30 has x offset 0
  // and y offset 32 and lands at (4.8, 33.3), near the left edge.
  EXPECT_NEAR(px, 25.3, 1.0);
  EXPECT_NEAR(py, 4.8, 1.0);
  EXPECT_NEAR(mx, 4.8, 1.0);
  EXPECT_NEAR(my, 33.3, 1.0);
}

TEST_F(RotateTest, BadAngleFailsTheChain) {
  TLogCapture log;
  TVideoFilterChain chain;
  TVideoFilterChainConfig config;
  config.Input = PropsOf(32, 32, AV_PIX_FMT_YUV420P);
  config.Description = "rotate=ninety";
  // A non-integer angle fails configuration with the chain's generic prefix, and the log holds the
  // parse reason.
  EXPECT_LT(chain.Configure(config), 0);
  EXPECT_EQ(chain.LastError().rfind("Error opening filters: ", 0), 0u);
  EXPECT_TRUE(log.Has(AV_LOG_ERROR, "failed to parsing parameters: 'ninety' is not a valid integer value\n"));
}

TEST_F(RotateTest, TakesPrecedenceOverTheLibrarysRotate) {
  // libavfilter's own "rotate" reads radians and keeps the input size by default.
  TFramePtr in = MakePicture(64, 48, AV_PIX_FMT_YUV420P, Pattern);
  // A 90-degree turn from 64x48 to 48x64 shows that the chain used the native filter, which reads
  // degrees.
  auto out = RunChain("rotate=90", *in);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0]->width, 48);
  EXPECT_EQ(out[0]->height, 64);
}

}  // namespace
