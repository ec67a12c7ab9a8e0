// The quality figure's arithmetic on hand-made pictures: SSIM of planes, the weighting of a
// frame's planes, PSNR from the mean squared error and the worst one-second window.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "engine/QualityFigures.h"
#include "runtime/FFPointers.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
}

using namespace tellamo;

namespace {

// A plane of `w` x `h` 8-bit samples, each value(x, y).
struct TPlane {
  int W, H;
  std::vector<uint8_t> Samples;
  template <typename F>
  TPlane(int w, int h, F value) : W(w), H(h), Samples(static_cast<size_t>(w) * h) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) Samples[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(value(x, y));
  }
  TPlaneView View() const { return {Samples.data(), W, W, H, 1}; }
};

// SSIM of one 8x8 window from its 64-sample sums, in the form of the usual 8-bit implementations.
double WindowSsim(double s1, double s2, double ss, double s12) {
  const double c1 = 416, c2 = 235963;
  const double vars = ss * 64 - s1 * s1 - s2 * s2, covar = s12 * 64 - s1 * s2;
  return (2 * s1 * s2 + c1) * (2 * covar + c2) / ((s1 * s1 + s2 * s2 + c1) * (vars + c2));
}

TEST(PlaneSsimTest, WindowsOfHandMadePlanes) {
  const auto flat = [](int v) { return [v](int, int) { return v; }; };
  const auto stripes = [](int x, int) { return x % 2 ? 200 : 40; };
  const auto inverted = [](int x, int) { return x % 2 ? 40 : 200; };
  const struct {
    const char* Name;
    TPlane A, B;
    double Expected;
  } cases[] = {
      {"the same plane", TPlane(16, 16, stripes), TPlane(16, 16, stripes), 1.0},
      // Flat planes differ in their means only.
      {"flat 100 against 110", TPlane(8, 8, flat(100)), TPlane(8, 8, flat(110)),
       WindowSsim(6400, 7040, 64 * (100 * 100 + 110 * 110), 64 * 100 * 110)},
      // The same means, the structure turned over: strongly negative.
      {"stripes against their inverse", TPlane(8, 8, stripes), TPlane(8, 8, inverted),
       WindowSsim(64 * 120, 64 * 120, 64 * (200 * 200 + 40 * 40), 64 * 200 * 40)},
      // Stripes against flat grey of their mean: the luminance term is 1, the structure is gone.
      {"stripes against flat grey", TPlane(8, 8, stripes), TPlane(8, 8, flat(120)),
       WindowSsim(64 * 120, 64 * 120, 32 * (200 * 200 + 40 * 40) + 64 * 120 * 120, 64 * 120 * 120)},
      // Too small for a window.
      {"4x4", TPlane(4, 4, flat(0)), TPlane(4, 4, flat(255)), 1.0},
  };
  // 8-bit windows are divided out in single precision, as the common implementations do.
  for (const auto& c : cases) EXPECT_NEAR(PlaneSsim(c.A.View(), c.B.View(), 255), c.Expected, 1e-6) << c.Name;
}

TEST(PlaneSsimTest, AveragesTheWindowsEveryFourPixels) {
  // 12x8: two windows side by side (x 0..7 and 4..11); only the last four columns differ, so
  // the first window is perfect and the second sees half its samples changed.
  const TPlane a(12, 8, [](int x, int y) { return (x * 7 + y * 13) % 256; });
  const TPlane b(12, 8, [](int x, int y) { return x >= 8 ? 255 - (x * 7 + y * 13) % 256 : (x * 7 + y * 13) % 256; });
  double s1 = 0, s2 = 0, ss = 0, s12 = 0;
  for (int y = 0; y < 8; ++y)
    for (int x = 4; x < 12; ++x) {
      const double va = a.Samples[y * 12 + x], vb = b.Samples[y * 12 + x];
      s1 += va, s2 += vb, ss += va * va + vb * vb, s12 += va * vb;
    }
  EXPECT_NEAR(PlaneSsim(a.View(), b.View(), 255), (1 + WindowSsim(s1, s2, ss, s12)) / 2, 1e-6);
}

// Every window summed sample by sample, in double precision.
double BruteForceSsim(const TPlane& a, const TPlane& b) {
  double total = 0;
  int windows = 0;
  for (int y0 = 0; y0 + 8 <= a.H; y0 += 4)
    for (int x0 = 0; x0 + 8 <= a.W; x0 += 4) {
      double s1 = 0, s2 = 0, ss = 0, s12 = 0;
      for (int y = y0; y < y0 + 8; ++y)
        for (int x = x0; x < x0 + 8; ++x) {
          const double va = a.Samples[static_cast<size_t>(y) * a.W + x], vb = b.Samples[static_cast<size_t>(y) * b.W + x];
          s1 += va, s2 += vb, ss += va * va + vb * vb, s12 += va * vb;
        }
      total += WindowSsim(s1, s2, ss, s12);
      ++windows;
    }
  return windows ? total / windows : 1.0;
}

TEST(PlaneSsimTest, WidePlanesAgreeWithEveryWindowSummedByHand) {
  // Widths that are whole groups of four blocks (16 columns), widths with blocks and columns left
  // over, and extreme samples (0 and 255 side by side) that would overflow narrow sums.
  const auto texture = [](int x, int y) { return (x * 37 + y * 91 + (x * y) % 23) % 256; };
  const auto blurred = [](int x, int y) { return (x * 37 + y * 91 + (x * y) % 23 + (x + y) % 5) % 256; };
  const auto checker = [](int x, int y) { return (x + y) % 2 ? 255 : 0; };
  const auto shifted = [](int x, int y) { return (x + y / 4) % 3 ? 255 : 0; };
  for (const auto& [w, h] : {std::pair{16, 8}, {64, 20}, {70, 37}, {333, 41}}) {
    const TPlane a(w, h, texture), b(w, h, blurred), c(w, h, checker), d(w, h, shifted);
    EXPECT_NEAR(PlaneSsim(a.View(), b.View(), 255), BruteForceSsim(a, b), 1e-6) << w << "x" << h;
    EXPECT_NEAR(PlaneSsim(c.View(), d.View(), 255), BruteForceSsim(c, d), 1e-6) << w << "x" << h;
    EXPECT_NEAR(PlaneSsim(c.View(), c.View(), 255), 1.0, 1e-6) << w << "x" << h;
  }
}

TEST(PlaneSquaredErrorTest, SumsOverEverySampleWhateverTheSize) {
  // Sizes with and without whole 4x4 blocks and 8x8 windows, and with rows or columns left over.
  for (const auto& [w, h] : {std::pair{5, 3}, {4, 4}, {9, 7}, {16, 16}, {17, 13}, {3, 12}, {64, 8}, {83, 21}}) {
    const TPlane a(w, h, [](int x, int y) { return (x * 37 + y * 91) % 256; });
    const TPlane b(w, h, [](int x, int y) { return (x * 53 + y * 17 + 7) % 256; });
    double expected = 0;
    for (size_t i = 0; i < a.Samples.size(); ++i) {
      const double d = static_cast<double>(a.Samples[i]) - b.Samples[i];
      expected += d * d;
    }
    EXPECT_DOUBLE_EQ(PlaneSquaredError(a.View(), b.View()), expected) << w << "x" << h;
    EXPECT_DOUBLE_EQ(ScorePlane(a.View(), b.View(), 255).SquaredError, expected) << w << "x" << h;
  }
}

TFramePtr Frame(AVPixelFormat format, int w, int h, int y, int u, int v) {
  TFramePtr f(av_frame_alloc());
  f->format = format;
  f->width = w;
  f->height = h;
  EXPECT_EQ(av_frame_get_buffer(f.get(), 0), 0);
  const int values[3] = {y, u, v};
  for (int p = 0; p < 3 && f->data[p]; ++p) {
    const int rows = p == 0 ? h : (format == AV_PIX_FMT_YUV420P ? h / 2 : h);
    for (int r = 0; r < rows; ++r) std::fill_n(f->data[p] + r * f->linesize[p], f->linesize[p], values[p]);
  }
  return f;
}

TEST(ScoreFramesTest, PlanesCountBySampleCount) {
  // 4:2:0: luma is 4/6 of the samples. Luma equal, each chroma plane 10 apart: MSE 100 * 2/6.
  TFramePtr a = Frame(AV_PIX_FMT_YUV420P, 16, 16, 50, 100, 100);
  TFramePtr b = Frame(AV_PIX_FMT_YUV420P, 16, 16, 50, 110, 90);
  const TFrameScore score = ScoreFrames(*a, *b);
  const double up = WindowSsim(6400, 7040, 64 * (100 * 100 + 110 * 110), 64 * 100 * 110);
  const double down = WindowSsim(6400, 5760, 64 * (100 * 100 + 90 * 90), 64 * 100 * 90);
  EXPECT_NEAR(score.Ssim, 4.0 / 6 + (up + down) / 6, 1e-6);
  EXPECT_NEAR(score.Mse, 100.0 * 2 / 6, 1e-9);
  // 4:4:4: every plane a third.
  TFramePtr c = Frame(AV_PIX_FMT_YUV444P, 16, 16, 50, 100, 100);
  TFramePtr d = Frame(AV_PIX_FMT_YUV444P, 16, 16, 56, 100, 100);
  EXPECT_NEAR(ScoreFrames(*c, *d).Mse, 36.0 / 3, 1e-9);
}

TEST(ScorablePixelFormatTest, PlanarFormatsOfEightToSixteenBits) {
  const struct {
    AVPixelFormat Format;
    bool Scorable;
  } cases[] = {
      {AV_PIX_FMT_YUV420P, true},    {AV_PIX_FMT_YUV444P10LE, true}, {AV_PIX_FMT_GBRP, true},
      {AV_PIX_FMT_GRAY8, true},      {AV_PIX_FMT_YUVA420P, true},    {AV_PIX_FMT_NV12, false},
      {AV_PIX_FMT_RGB24, false},     {AV_PIX_FMT_PAL8, false},       {AV_PIX_FMT_YUV420P10BE, false},
      {AV_PIX_FMT_YUYV422, false},   {AV_PIX_FMT_MONOBLACK, false},  {AV_PIX_FMT_GRAYF32LE, false},
  };
  for (const auto& c : cases) EXPECT_EQ(ScorablePixelFormat(c.Format), c.Scorable) << av_get_pix_fmt_name(c.Format);
}

TEST(QualityTallyTest, MeansAndPsnrFromTheMeanSquaredError) {
  TQualityTally tally;
  EXPECT_FALSE(tally.Figures().Measured);
  tally.Add({0.9, 0}, 0);
  tally.Add({0.7, 2}, 0.04);
  const TQualityFigures f = tally.Figures();
  EXPECT_TRUE(f.Measured);
  EXPECT_NEAR(f.Ssim, 0.8, 1e-12);
  // The mean squared error is 1: 10 log10(255²).
  EXPECT_NEAR(f.Psnr, 20 * std::log10(255.0), 1e-9);
  // Shorter than a second: one window, the whole stream, from its first frame.
  EXPECT_NEAR(f.WorstSsim, 0.8, 1e-12);
  EXPECT_EQ(f.WorstAtSeconds, 0);

  TQualityTally exact(1023);
  exact.Add({1, 0}, 0);
  EXPECT_EQ(exact.Figures().Psnr, std::numeric_limits<double>::infinity());
  EXPECT_NEAR(PsnrOf(1, 1023), 20 * std::log10(1023.0), 1e-9);
}

TEST(QualityTallyTest, TheWorstSecondIsFoundWhereItIs) {
  // 3 s at 25 fps starting at 5 s; 0.9 everywhere but a bad patch of 0.5 from 6.8 s to 7.16 s
  // (10 frames), then one lone bad frame at 7.96 s.
  TQualityTally tally;
  for (int i = 0; i < 75; ++i) {
    const double t = 5 + i * 0.04;
    const bool bad = (i >= 45 && i < 55) || i == 74;
    tally.Add({bad ? 0.5 : 0.9, 0}, t);
  }
  const TQualityFigures f = tally.Figures();
  // A second holds 25 frames: the worst holds the 10 bad ones.
  EXPECT_NEAR(f.WorstSsim, (15 * 0.9 + 10 * 0.5) / 25, 1e-9);
  EXPECT_GE(f.WorstAtSeconds, 6.16 - 1e-9);
  EXPECT_LE(f.WorstAtSeconds, 6.8 + 1e-9);
  EXPECT_NEAR(f.Ssim, (64 * 0.9 + 11 * 0.5) / 75, 1e-9);
}

}  // namespace
