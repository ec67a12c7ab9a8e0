// The watermark drawing: the planar overlay path on pictures in their own YUV format against the
// RGB bitmap path (the picture converted to RGB, drawn on, converted back), colours in the
// picture's matrix and range, and where a line lands.
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "decoder/FFUtils.h"
#include "effects/render/PlanarOverlay.h"
#include "effects/render/WatermarkDrawer.h"
#include "effects/render/WatermarkRender.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

using namespace tellamo;

namespace {

struct FrameDeleter {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

// A dark picture with soft gradients in every component, in `fmt`.
FramePtr GradientFrame(AVPixelFormat fmt, int w, int h) {
  std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
      p[0] = static_cast<uint8_t>(20 + 60 * x / w);
      p[1] = static_cast<uint8_t>(30 + 40 * y / h);
      p[2] = static_cast<uint8_t>(70 - 50 * x / w);
    }
  FramePtr f(av_frame_alloc());
  f->format = fmt;
  f->width = w;
  f->height = h;
  EXPECT_GE(av_frame_get_buffer(f.get(), 32), 0);
  SwsContext* sws = sws_getContext(w, h, AV_PIX_FMT_RGB24, w, h, fmt, SWS_BICUBIC, nullptr, nullptr, nullptr);
  const uint8_t* src[1] = {rgb.data()};
  const int srcStride[1] = {w * 3};
  sws_scale(sws, src, srcStride, 0, h, f->data, f->linesize);
  sws_freeContext(sws);
  return f;
}

FramePtr CopyOf(const AVFrame* f) {
  FramePtr c(av_frame_alloc());
  c->format = f->format;
  c->width = f->width;
  c->height = f->height;
  EXPECT_GE(av_frame_get_buffer(c.get(), 32), 0);
  EXPECT_GE(av_frame_copy(c.get(), f), 0);
  return c;
}

TPicture PictureOf(AVFrame* f) {
  TPicture p;
  for (int i = 0; i < 4; ++i) {
    p.data[i] = f->data[i];
    p.linesize[i] = f->linesize[i];
  }
  return p;
}

// What the engine's bitmap hook does: the picture to RGB, the lines drawn, the changed rows back.
void DrawThroughBitmap(AVFrame* f, const std::vector<TWatermarkText>& texts) {
  const AVPixelFormat fmt = static_cast<AVPixelFormat>(f->format);
  TFormatConverter conv;
  ASSERT_TRUE(conv.PictureToRGB(f->data, f->linesize, fmt, f->width, f->height, true)) << conv.LastErrMsg();
  ASSERT_TRUE(DrawWatermarkTexts(conv.Bitmap(), texts));
  int first = 0, last = 0;
  ASSERT_TRUE(conv.ChangedBitmapRows(first, last));
  conv.BitmapToRGB();
  ASSERT_TRUE(conv.RGBRowsToPicture(f->data, f->linesize, fmt, f->width, f->height, first, last - first + 1))
      << conv.LastErrMsg();
}

// Component c's sample at (x, y) of its own plane (semi-planar and 16-bit layouts included).
int Sample(const AVFrame* f, int c, int x, int y) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(f->format));
  const AVComponentDescriptor& comp = d->comp[c];
  const uint8_t* p = f->data[comp.plane] + static_cast<ptrdiff_t>(y) * f->linesize[comp.plane] + comp.offset +
                     static_cast<ptrdiff_t>(x) * comp.step;
  const int v = comp.depth + comp.shift > 8 ? *reinterpret_cast<const uint16_t*>(p) : *p;
  return v >> comp.shift;
}

struct TDiff {
  double Mean = 0;
  int MaxOutsideEdges = 0;  // over luma pixels the glyphs cover fully or not at all
  int Changed = 0;          // luma pixels the drawing moved by more than 16 (8-bit steps)
};

// Luma of the two drawings compared over the lines' boxes; `fast` against `slow`, `before` the
// picture before drawing. Edges (partly covered pixels) are where antialiasing may differ.
TDiff CompareLuma(const AVFrame* fast, const AVFrame* slow, const AVFrame* before, const std::vector<TWatermarkText>& texts) {
  const int depth = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(fast->format))->comp[0].depth;
  const double unit = std::ldexp(1.0, depth - 8);
  TDiff d;
  double sum = 0;
  int count = 0;
  for (const TWatermarkText& text : texts) {
    const TWatermarkRaster r = RenderWatermark(text, fast->width, fast->height);
    for (int y = 0; y < r.Image.height(); ++y)
      for (int x = 0; x < r.Image.width(); ++x) {
        const int px = r.Left + x, py = r.Top + y;
        if (px < 0 || py < 0 || px >= fast->width || py >= fast->height) continue;
        const double diff = std::abs(Sample(fast, 0, px, py) - Sample(slow, 0, px, py)) / unit;
        sum += diff;
        ++count;
        const int alpha = qAlpha(r.Image.pixel(x, y));
        if (alpha == 0 || alpha == 255) d.MaxOutsideEdges = std::max(d.MaxOutsideEdges, static_cast<int>(diff));
        if (std::abs(Sample(fast, 0, px, py) - Sample(before, 0, px, py)) / unit > 16) ++d.Changed;
      }
  }
  d.Mean = count ? sum / count : 1e9;
  return d;
}

double MeanChromaDiff(const AVFrame* a, const AVFrame* b) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(a->format));
  const int cw = -((-a->width) >> d->log2_chroma_w), ch = -((-a->height) >> d->log2_chroma_h);
  double sum = 0;
  for (int c = 1; c <= 2; ++c)
    for (int y = 0; y < ch; ++y)
      for (int x = 0; x < cw; ++x) sum += std::abs(Sample(a, c, x, y) - Sample(b, c, x, y));
  return sum / (2.0 * cw * ch) / std::ldexp(1.0, d->comp[1].depth - 8);
}

TWatermarkText Text(std::string s, int x, int y, int size, uint32_t color, bool bold = false) {
  TWatermarkText t;
  t.Text = std::move(s);
  t.Font.Size = size;
  t.Font.Color = color;
  t.Font.Bold = bold;
  t.X = {x, false};
  t.Y = {y, false};
  return t;
}

struct TPathCase {
  AVPixelFormat Format;
  const char* Name;
};

class WatermarkPaths : public ::testing::TestWithParam<TPathCase> {};

TEST_P(WatermarkPaths, OverlayMatchesTheBitmapDrawing) {
  const AVPixelFormat fmt = GetParam().Format;
  // One line at odd coordinates, one running off the right edge, one above and left of the picture.
  const std::vector<TWatermarkText> texts = {
      Text("Tellamo 2026", 33, 57, 27, 0xFFFFFF, true),
      Text("running off the edge", 250, 151, 22, 0xF0E040),
      Text("clipped", -17, -9, 30, 0x40C0FF),
  };
  FramePtr before = GradientFrame(fmt, 320, 240);
  FramePtr slow = CopyOf(before.get());
  FramePtr fast = CopyOf(before.get());
  DrawThroughBitmap(slow.get(), texts);

  TWatermarkDrawer drawer(texts);
  ASSERT_EQ(drawer.Prepare({fmt, 320, 240, AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_UNSPECIFIED}),
            TPictureDrawer::TAnswer::Draws);
  TPicture pic = PictureOf(fast.get());
  drawer.Draw(pic, 1, 0);

  const TDiff luma = CompareLuma(fast.get(), slow.get(), before.get(), texts);
  EXPECT_GT(luma.Changed, 300) << "the text is drawn";
  EXPECT_LT(luma.Mean, 2.0);
  EXPECT_LE(luma.MaxOutsideEdges, 6);
  EXPECT_LT(MeanChromaDiff(fast.get(), slow.get()), 1.0);
}

INSTANTIATE_TEST_SUITE_P(Formats, WatermarkPaths,
                         ::testing::Values(TPathCase{AV_PIX_FMT_YUV420P, "yuv420p"},
                                           TPathCase{AV_PIX_FMT_YUV422P, "yuv422p"},
                                           TPathCase{AV_PIX_FMT_YUV444P, "yuv444p"},
                                           TPathCase{AV_PIX_FMT_NV12, "nv12"},
                                           TPathCase{AV_PIX_FMT_YUV420P10LE, "yuv420p10le"},
                                           TPathCase{AV_PIX_FMT_P010LE, "p010le"}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(WatermarkDrawer, RefusesWhatOnlyTheBitmapCanTake) {
  TWatermarkDrawer drawer({Text("x", 0, 0, 20, 0xFFFFFF)});
  for (AVPixelFormat fmt : {AV_PIX_FMT_RGB24, AV_PIX_FMT_BGRA, AV_PIX_FMT_GRAY8, AV_PIX_FMT_PAL8, AV_PIX_FMT_YUV420P10BE,
                            AV_PIX_FMT_YUVA420P})
    EXPECT_EQ(drawer.Prepare({fmt, 64, 64}), TPictureDrawer::TAnswer::Refuses) << av_get_pix_fmt_name(fmt);
}

TEST(WatermarkDrawer, LinesOutsideThePictureDrawNothing) {
  TWatermarkDrawer drawer({Text("far away", 5000, 10, 20, 0xFFFFFF), Text("", 0, 0, 20, 0xFFFFFF)});
  EXPECT_EQ(drawer.Prepare({AV_PIX_FMT_YUV420P, 320, 240}), TPictureDrawer::TAnswer::DrawsNothing);
}

// An opaque and a half-covering patch of one colour: the values are the colour's in the
// picture's matrix and range, blended with the picture's own by the coverage.
struct TColourCase {
  AVPixelFormat Format;
  AVColorSpace Space;
  AVColorRange Range;
  int Width;
  uint32_t Argb;
  double Y, Cb, Cr;  // expected in 8-bit steps over a picture of Y 100, Cb 120, Cr 140 (8-bit)
};

class OverlayColours : public ::testing::TestWithParam<TColourCase> {};

TEST_P(OverlayColours, FollowMatrixAndRange) {
  const TColourCase& k = GetParam();
  const int w = k.Width, h = 16;
  FramePtr f(av_frame_alloc());
  f->format = k.Format;
  f->width = w;
  f->height = h;
  ASSERT_GE(av_frame_get_buffer(f.get(), 32), 0);
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(k.Format);
  const int unit = 1 << (d->comp[0].depth - 8);
  const int background[3] = {100, 120, 140};
  for (int c = 0; c < 3; ++c) {
    const int cw = c ? -((-w) >> d->log2_chroma_w) : w, ch = c ? -((-h) >> d->log2_chroma_h) : h;
    for (int y = 0; y < ch; ++y)
      for (int x = 0; x < cw; ++x) {
        const AVComponentDescriptor& comp = d->comp[c];
        uint8_t* p = f->data[comp.plane] + y * f->linesize[comp.plane] + comp.offset + x * comp.step;
        const int v = background[c] * unit;
        if (comp.depth + comp.shift > 8)
          *reinterpret_cast<uint16_t*>(p) = static_cast<uint16_t>(v << comp.shift);
        else
          *p = static_cast<uint8_t>(v);
      }
  }
  const std::vector<uint32_t> patch(8 * 8, k.Argb);
  const TPlanarOverlay overlay(patch.data(), 8 * 4, 8, 8, 4, 4, {k.Format, w, h, k.Space, k.Range});
  TPicture pic = PictureOf(f.get());
  overlay.Blend(pic);
  const double expected[3] = {k.Y, k.Cb, k.Cr};
  for (int c = 0; c < 3; ++c) {
    const int x = c ? 6 >> d->log2_chroma_w : 6, y = c ? 6 >> d->log2_chroma_h : 6;
    EXPECT_NEAR(Sample(f.get(), c, x, y) / static_cast<double>(unit), expected[c], 0.6) << "component " << c;
    const int ox = c ? 14 >> d->log2_chroma_w : 14;
    EXPECT_EQ(Sample(f.get(), c, ox, y), background[c] * unit) << "outside the patch, component " << c;
  }
}

// Red in BT.601 limited: Y 81.5, Cb 90.2, Cr 240; BT.709 limited: 63.0, 102.0, 240; BT.601 full
// (yuvj): 76.2, 85.0, 255.5 (clipped to 255). Half-covering white (0x80808080) over Y 100, Cb 120,
// Cr 140: 100 + (235 - 100) * 128/255, 120 + (128 - 120) * 128/255, 140 + (128 - 140) * 128/255.
INSTANTIATE_TEST_SUITE_P(
    Cases, OverlayColours,
    ::testing::Values(TColourCase{AV_PIX_FMT_YUV420P, AVCOL_SPC_BT470BG, AVCOL_RANGE_MPEG, 32, 0xFFFF0000, 81.48, 90.26, 240},
                      TColourCase{AV_PIX_FMT_YUV420P, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG, 32, 0xFFFF0000, 62.56, 102.0, 240},
                      TColourCase{AV_PIX_FMT_YUVJ420P, AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_UNSPECIFIED, 32, 0xFFFF0000, 76.25, 84.97, 255},
                      TColourCase{AV_PIX_FMT_YUV444P, AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_JPEG, 32, 0xFFFF0000, 76.25, 84.97, 255},
                      // unspecified: BT.709 for a picture wider than 1024
                      TColourCase{AV_PIX_FMT_NV12, AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_UNSPECIFIED, 1280, 0xFFFF0000, 62.56, 102.0, 240},
                      TColourCase{AV_PIX_FMT_P010LE, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG, 32, 0xFFFF0000, 62.56, 102.0, 240},
                      TColourCase{AV_PIX_FMT_YUV422P10LE, AVCOL_SPC_BT2020_NCL, AVCOL_RANGE_MPEG, 32, 0xFF00FF00, 16 + 219 * 0.678, 128 - 224 * 0.678 / (2 * 0.9407), 128 - 224 * 0.678 / (2 * 0.7373)},
                      TColourCase{AV_PIX_FMT_YUV420P, AVCOL_SPC_BT470BG, AVCOL_RANGE_MPEG, 32, 0x80808080, 100 + 135 * 128 / 255.0, 120 + 8 * 128 / 255.0, 140 - 12 * 128 / 255.0}));

TEST(WatermarkPlacement, PercentAnchorsTheBoxInsideThePicture) {
  TWatermarkText t = Text("corner", 0, 0, 24, 0xFFFFFF);
  const QFontMetrics metrics(WatermarkFont(t.Font));
  const int boxW = metrics.horizontalAdvance("corner"), boxH = metrics.height();
  struct {
    TWatermarkCoord X, Y;
    int Left, Top;
  } cases[] = {
      {{0, true}, {0, true}, 0, 0},
      {{100, true}, {100, true}, 640 - boxW, 360 - boxH},
      {{50, true}, {25, false}, static_cast<int>(std::lround((640 - boxW) / 2.0)), 25},
      {{-3, false}, {100, true}, -3, 360 - boxH},
  };
  for (const auto& c : cases) {
    t.X = c.X;
    t.Y = c.Y;
    const QPoint p = WatermarkTopLeft(t, 640, 360);
    EXPECT_EQ(p.x(), c.Left);
    EXPECT_EQ(p.y(), c.Top);
  }
}

TEST(WatermarkPlacement, RasterHoldsTheGlyphsAtTheirPlace) {
  const TWatermarkText t = Text("Hi", 40, 30, 40, 0xFFFFFF, true);
  const TWatermarkRaster r = RenderWatermark(t, 320, 240);
  ASSERT_FALSE(r.Image.isNull());
  EXPECT_EQ(r.Image.format(), QImage::Format_ARGB32_Premultiplied);
  // The glyphs sit inside the text box, starting at its top-left, and the image is trimmed.
  const QFontMetrics metrics(WatermarkFont(t.Font));
  EXPECT_GE(r.Left, 40 - 2);
  EXPECT_LE(r.Left, 40 + 6);
  EXPECT_GE(r.Top, 30);
  EXPECT_LE(r.Top + r.Image.height(), 30 + metrics.height() + 2);
  EXPECT_LE(r.Image.width(), metrics.horizontalAdvance("Hi") + 4);
  // The image is the line's alone: its border rows and columns carry glyph pixels.
  auto rowCovered = [&](int y) {
    for (int x = 0; x < r.Image.width(); ++x)
      if (qAlpha(r.Image.pixel(x, y))) return true;
    return false;
  };
  EXPECT_TRUE(rowCovered(0));
  EXPECT_TRUE(rowCovered(r.Image.height() - 1));
}

TEST(WatermarkFontSize, IsThePixelHeightOfTheFont) {
  TFontValue f;
  f.Size = 48;
  EXPECT_EQ(WatermarkFont(f).pixelSize(), 48);
  f.Size = 0;
  EXPECT_EQ(WatermarkFont(f).pixelSize(), 1);
}

}  // namespace
