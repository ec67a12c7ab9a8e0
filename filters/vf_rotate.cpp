// rotate: turns a planar YUV picture by whole degrees about its centre, nearest-neighbour, on an
// output large enough for the whole turned picture; uncovered corners are black.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "filters/FilterArgs.h"
#include "filters/FilterRegistry.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace tellamo {

namespace {

const AVClass kRotateClass = MakeFilterLogClass("rotate");

constexpr AVPixelFormat kRotateFormats[] = {
    AV_PIX_FMT_YUV444P,  AV_PIX_FMT_YUV422P,  AV_PIX_FMT_YUV420P,  AV_PIX_FMT_YUV411P, AV_PIX_FMT_YUV410P,
    AV_PIX_FMT_YUVJ444P, AV_PIX_FMT_YUVJ422P, AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUV440P, AV_PIX_FMT_YUVJ440P,
};

inline double Max0(double x) { return x >= 0 ? x : 0; }

// floor() for values well inside the int range.
inline int FloorToInt(double v) {
  int t = static_cast<int>(v);
  return t - (v < t);
}

class TRotate final : public TNativeFilter {
 public:
  TRotate() : TNativeFilter(&kRotateClass) {}
  const char* Name() const override { return "rotate"; }
  std::span<const AVPixelFormat> PixelFormats() const override { return kRotateFormats; }

  int Init(const char* args) override {
    FAngle = 45;
    if (!args) return 0;
    std::string_view text = TrimBlanks(args);
    if (text.empty()) return 0;
    std::string error;
    if (!ParseDecimal(text, FAngle, error)) {
      av_log(LogContext(), AV_LOG_ERROR, "failed to parsing parameters: %s\n", error.c_str());
      return -1;
    }
    return 0;
  }

  int Configure(const TVideoProps& in, TVideoProps& out) override {
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(in.PixFmt);
    if (!desc || in.Width <= 0 || in.Height <= 0) return AVERROR(EINVAL);
    FHShift = desc->log2_chroma_w;
    FVShift = desc->log2_chroma_h;
    FInW = in.Width;
    FInH = in.Height;
    const double a = FAngle * M_PI / 180;
    FSin = static_cast<float>(std::sin(a));
    FCos = static_cast<float>(std::cos(a));
    const double s = FSin, c = FCos, W = FInW, H = FInH;
    FXOffset = static_cast<float>(Max0(H * s) + Max0(-W * c));
    FYOffset = static_cast<float>(Max0(-H * c) + Max0(-W * s));
    FOutW = static_cast<int>(std::floor(Max0(W * c) + Max0(-H * s) + FXOffset));
    FOutH = static_cast<int>(std::floor(Max0(H * c) + Max0(W * s) + FYOffset));
    if (FOutW <= 0 || FOutH <= 0) return AVERROR(EINVAL);
    out = in;
    out.Width = FOutW;
    out.Height = FOutH;
    out.SampleAspect = InvertedAspect(in.SampleAspect);
    PrepareColumns();
    return 0;
  }

  int Filter(TFramePtr& frame) override {
    if (frame->width != FInW || frame->height != FInH) return AVERROR(EINVAL);
    TFramePtr out = MakeFrame();
    out->format = frame->format;
    out->width = FOutW;
    out->height = FOutH;
    int ret = av_frame_get_buffer(out.get(), 0);
    if (ret < 0) return ret;
    ret = av_frame_copy_props(out.get(), frame.get());
    if (ret < 0) return ret;
    out->sample_aspect_ratio = InvertedAspect(frame->sample_aspect_ratio);
    TurnLuma(*frame, *out);
    TurnChroma(*frame, *out, 1);
    TurnChroma(*frame, *out, 2);
    frame = std::move(out);
    return 0;
  }

 private:
  static AVRational InvertedAspect(AVRational sar) {
    return sar.num != 0 ? AVRational{sar.den, sar.num} : sar;
  }

  // Per output column j: (j - x offset) * c and (j - x offset) * s, so that every sample costs two
  // additions while keeping the exact expression of the turn.
  void PrepareColumns() {
    FColC.resize(FOutW);
    FColS.resize(FOutW);
    for (int j = 0; j < FOutW; ++j) {
      FColC[j] = (j - static_cast<double>(FXOffset)) * FCos;
      FColS[j] = (j - static_cast<double>(FXOffset)) * FSin;
    }
    const int cw = FOutW >> FHShift;
    const int half = FHShift / 2;
    FChromaColC.resize(cw);
    FChromaColS.resize(cw);
    for (int k = 0; k < cw; ++k) {
      const int lx = (k + half) << FHShift;
      FChromaColC[k] = (lx - static_cast<double>(FXOffset)) * FCos;
      FChromaColS[k] = (lx - static_cast<double>(FXOffset)) * FSin;
    }
  }

  // Along an output row the source position moves linearly with the column. Columns outside
  // [First, Last) certainly miss the source and are filled without computing; inside, every
  // sample gets the exact test. The band is widened by a thousandth of a sample and a column on
  // each side, far more than the rounding of the computation.
  struct TBand {
    int First = 0, Last = 0;
  };
  static TBand ColumnBand(int n, double x0, double dx, double xLo, double xHi, double y0, double dy, double yLo,
                          double yHi) {
    constexpr double kSlack = 1e-3;
    double jLo = 0, jHi = n;
    auto limit = [&](double v0, double dv, double lo, double hi) {
      lo -= kSlack;
      hi += kSlack;
      if (std::abs(dv) * n < kSlack) {  // flat along the row: all columns or none
        if (v0 < lo - 1 || v0 > hi + 1) jHi = -1;
        return;
      }
      double j1 = (lo - v0) / dv, j2 = (hi - v0) / dv;
      if (j1 > j2) std::swap(j1, j2);
      jLo = std::max(jLo, j1);
      jHi = std::min(jHi, j2);
    };
    limit(x0, dx, xLo, xHi);
    limit(y0, dy, yLo, yHi);
    if (jLo > jHi) return {};
    TBand band;
    band.First = std::max(0, static_cast<int>(std::floor(jLo)) - 1);
    band.Last = std::min(n, static_cast<int>(std::ceil(jHi)) + 2);
    if (band.Last < band.First) band.Last = band.First;
    return band;
  }

  static void FillOutside(uint8_t* dst, int n, TBand band, uint8_t fill) {
    std::memset(dst, fill, band.First);
    std::memset(dst + band.Last, fill, n - band.Last);
  }

  void TurnLuma(const AVFrame& in, AVFrame& out) const {
    const uint8_t* src = in.data[0];
    const ptrdiff_t srcStride = in.linesize[0];
    const double xo = FXOffset;
    for (int i = 0; i < FOutH; ++i) {
      const double rowS = (i - static_cast<double>(FYOffset)) * FSin;
      const double rowC = (i - static_cast<double>(FYOffset)) * FCos;
      uint8_t* dst = out.data[0] + static_cast<ptrdiff_t>(i) * out.linesize[0];
      // X(j) = rowS + (j - xo) c + 0.5 must floor into [0, W), Y(j) = rowC - (j - xo) s + 0.5 into [0, H).
      const TBand band =
          ColumnBand(FOutW, rowS - xo * FCos + 0.5, FCos, 0, FInW, rowC + xo * FSin + 0.5, -FSin, 0, FInH);
      FillOutside(dst, FOutW, band, 16);
      for (int j = band.First; j < band.Last; ++j) {
        const int X = FloorToInt(rowS + FColC[j] + 0.5);
        const int Y = FloorToInt(rowC - FColS[j] + 0.5);
        dst[j] = (static_cast<unsigned>(X) < static_cast<unsigned>(FInW) &&
                  static_cast<unsigned>(Y) < static_cast<unsigned>(FInH))
                     ? src[Y * srcStride + X]
                     : 16;
      }
    }
  }

  void TurnChroma(const AVFrame& in, AVFrame& out, int plane) const {
    const uint8_t* src = in.data[plane];
    const ptrdiff_t srcStride = in.linesize[plane];
    // Source chroma plane size: a position is clamped into it (with 4x subsampling the rounding
    // of the position can otherwise point one sample past the plane's end).
    const int inCW = -((-FInW) >> FHShift), inCH = -((-FInH) >> FVShift);
    const int hHalf = FHShift / 2, vHalf = FVShift / 2;
    const int rows = FOutH >> FVShift, cols = FOutW >> FHShift;
    const int planeRows = -((-FOutH) >> FVShift), planeCols = -((-FOutW) >> FHShift);
    const double xo = FXOffset, step = 1 << FHShift, lx0 = hHalf << FHShift;
    for (int r = 0; r < planeRows; ++r) {
      uint8_t* dst = out.data[plane] + static_cast<ptrdiff_t>(r) * out.linesize[plane];
      if (r >= rows) {  // last row of an odd size: not covered by the turn
        std::memset(dst, 128, planeCols);
        continue;
      }
      const int ly = (r + vHalf) << FVShift;
      const double rowS = (ly - static_cast<double>(FYOffset)) * FSin;
      const double rowC = (ly - static_cast<double>(FYOffset)) * FCos;
      // Truncation keeps positions in (-1, W) and (-1, H).
      const TBand band = ColumnBand(cols, rowS + (lx0 - xo) * FCos + 0.5, step * FCos, -1, FInW,
                                    rowC - (lx0 - xo) * FSin + 0.5, -step * FSin, -1, FInH);
      FillOutside(dst, cols, band, 128);
      for (int k = band.First; k < band.Last; ++k) {
        const int CX = static_cast<int>(rowS + FChromaColC[k] + 0.5);
        const int CY = static_cast<int>(rowC - FChromaColS[k] + 0.5);
        if (static_cast<unsigned>(CX) < static_cast<unsigned>(FInW) &&
            static_cast<unsigned>(CY) < static_cast<unsigned>(FInH)) {
          int sx = (CX + hHalf) >> FHShift, sy = (CY + vHalf) >> FVShift;
          if (sx >= inCW) sx = inCW - 1;
          if (sy >= inCH) sy = inCH - 1;
          dst[k] = src[sy * srcStride + sx];
        } else {
          dst[k] = 128;
        }
      }
      if (cols < planeCols) dst[cols] = 128;  // last column of an odd size
    }
  }

  int32_t FAngle = 45;
  int FHShift = 0, FVShift = 0;
  int FInW = 0, FInH = 0;
  float FXOffset = 0, FYOffset = 0;
  float FSin = 0, FCos = 1;
  int FOutW = 0, FOutH = 0;
  std::vector<double> FColC, FColS, FChromaColC, FChromaColS;
};

}  // namespace

TNativeFilterRecord RotateRecord() {
  return {"rotate", "", [] { return std::unique_ptr<TNativeFilter>(new TRotate()); }};
}

}  // namespace tellamo
