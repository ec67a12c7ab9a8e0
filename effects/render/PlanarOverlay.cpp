/*
 * Blends a premultiplied ARGB patch into YUV pictures in their own pixel layout, in two phases.
 * The constructor converts the patch once: ColourMapOf turns the format's RGB-to-YUV conversion
 * into an affine map, ComponentRect clips each component's box to its plane, and FillPart averages
 * the patch pixels behind every (possibly subsampled) sample into a coverage A and a premultiplied
 * value P in 1/4096 units, with each row's covered span. Blend then replays the stored parts on
 * each picture through BlendPart. PlanarOverlayTakes decides which formats the constructor and
 * Blend can handle.
 */
#include "effects/render/PlanarOverlay.h"

#include <algorithm>
#include <cmath>

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace tellamo {

namespace {

// Fixed point with 12 fractional bits, so A = 4096 is full coverage; the largest blend sum, 65535
// x 4096 + 2048, still fits 32 bits.
constexpr int kScaleBits = 12;
constexpr uint32_t kScale = 1u << kScaleBits;

// On a big-endian host, big-endian formats and those whose first component is at most 8 bits count
// as native; elsewhere any format not flagged big-endian does.
bool NativeByteOrder(const AVPixFmtDescriptor& d) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  return (d.flags & AV_PIX_FMT_FLAG_BE) != 0 || d.comp[0].depth <= 8;
#else
  return (d.flags & AV_PIX_FMT_FLAG_BE) == 0;
#endif
}

bool JpegFormat(AVPixelFormat f) {
  return f == AV_PIX_FMT_YUVJ420P || f == AV_PIX_FMT_YUVJ422P || f == AV_PIX_FMT_YUVJ444P ||
         f == AV_PIX_FMT_YUVJ440P || f == AV_PIX_FMT_YUVJ411P;
}

// The component's patch rectangle in its own samples, clipped to its plane: [x0, x1) x [y0, y1).
struct TSampleRect {
  int x0, y0, x1, y1;
};

// Floor of v / 2^s for negative v too: FloorShift(-3, 1) = -((3 + 1) >> 1) = -2, the sample
// holding pixel -3.
int FloorShift(int v, int s) { return v >= 0 ? v >> s : -((-v + (1 << s) - 1) >> s); }

// The samples touched by any patch pixel, from the first pixel's sample to the last one's
// inclusive. With left = -3, width = 10, sx = 1: x0 = -2, x1 = FloorShift(6, 1) + 1 = 4, then
// clipped to x0 = 0. The result is empty (x0 >= x1) when the patch misses the plane.
TSampleRect ComponentRect(int left, int top, int width, int height, int sx, int sy, int planeW, int planeH) {
  TSampleRect r{FloorShift(left, sx), FloorShift(top, sy), FloorShift(left + width - 1, sx) + 1,
                FloorShift(top + height - 1, sy) + 1};
  r.x0 = std::max(r.x0, 0);
  r.y0 = std::max(r.y0, 0);
  r.x1 = std::min(r.x1, planeW);
  r.y1 = std::min(r.y1, planeH);
  return r;
}

// out = (v * (1 - a) + p) in 1/4096 units, rounded. The premultiplied values never exceed the
// coverage times the component's largest value (FillPart sees to it), so `out` stays within the
// depth without a clamp, and an uncovered sample (a = p = 0) keeps its value exactly: the loops
// need no branch and the compiler turns them into vector code.
template <typename TSample>
void BlendRow(TSample* s, int step, int shift, const uint16_t* a, const uint32_t* p, int first, int end) {
  for (int x = first; x < end; ++x) {
    TSample& sample = s[static_cast<ptrdiff_t>(x) * step];
    // The shift drops the padding bits below a component stored high in its word (10 bits shifted
    // by 6); they come back as zero.
    const uint32_t v = static_cast<uint32_t>(sample) >> shift;
    // Worked: v = 100, a = 2048, p = 2048 x 200 gives (204800 + 409600 + 2048) >> 12 = 150,
    // halfway between old and new.
    sample = static_cast<TSample>(((v * (kScale - a[x]) + p[x] + kScale / 2) >> kScaleBits) << shift);
  }
}

// The planar case (one component per plane, no shift), where the samples lie side by side.
template <typename TSample>
void BlendPlanarRow(TSample* __restrict s, const uint16_t* __restrict a, const uint32_t* __restrict p, int first,
                    int end) {
  for (int x = first; x < end; ++x)
    s[x] = static_cast<TSample>((s[x] * (kScale - a[x]) + p[x] + kScale / 2) >> kScaleBits);
}

template <typename TSample>
void BlendPart(uint8_t* plane, int linesize, int step, int offset, int shift, int x0, int y0, int w, int h,
               const uint16_t* a, const uint32_t* p, const int* first, const int* end) {
  // Step is in bytes; PlanarOverlayTakes only admits steps and offsets that are multiples of the
  // sample size, so this is exact (nv12 chroma: 2 bytes, 2 samples).
  const int samplesStep = step / static_cast<int>(sizeof(TSample));
  for (int y = 0; y < h; ++y) {
    // The row pointer starts at sample X0, so it shares part-relative x with A, P, First and End;
    // offset picks the component inside an interleaved pair.
    uint8_t* row = plane + static_cast<ptrdiff_t>(y0 + y) * linesize + offset + static_cast<ptrdiff_t>(x0) * step;
    TSample* s = reinterpret_cast<TSample*>(row);
    const uint16_t* ar = a + static_cast<size_t>(y) * w;
    const uint32_t* pr = p + static_cast<size_t>(y) * w;
    if (samplesStep == 1 && shift == 0)
      BlendPlanarRow(s, ar, pr, first[y], end[y]);
    else
      BlendRow(s, samplesStep, shift, ar, pr, first[y], end[y]);
  }
}

}  // namespace

// Needs exactly three components (so no alpha or grey formats), none of the refused kinds, native
// byte order, and each component 8 to 16 bits including its shift, with step and offset aligned to
// its sample.
bool PlanarOverlayTakes(AVPixelFormat pixFmt) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(pixFmt);
  if (!d || d->nb_components != 3) return false;
  const uint64_t refused = AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM |
                           AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_FLOAT | AV_PIX_FMT_FLAG_BAYER;
  if ((d->flags & refused) != 0 || !NativeByteOrder(*d)) return false;
  for (int c = 0; c < 3; ++c) {
    const AVComponentDescriptor& comp = d->comp[c];
    const int bytes = comp.depth + comp.shift > 8 ? 2 : 1;
    if (comp.depth < 8 || comp.depth + comp.shift > 16 || comp.step % bytes != 0 || comp.offset % bytes != 0)
      return false;
  }
  // Luma alone in its plane; chroma may share one (semi-planar).
  return d->comp[0].plane != d->comp[1].plane && d->comp[0].plane != d->comp[2].plane;
}

TLumaCoefficients LumaCoefficientsOf(const TPictureFormat& format) {
  switch (format.ColorSpace) {
    case AVCOL_SPC_BT709: return {0.2126, 0.0722};
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL: return {0.2627, 0.0593};
    case AVCOL_SPC_SMPTE240M: return {0.212, 0.087};
    case AVCOL_SPC_FCC: return {0.30, 0.11};
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M: return {0.299, 0.114};
    default: break;
  }
  // Unspecified or other matrices: 1280x720 counts as HD and gets BT.709, 720x576 gets BT.601.
  const bool hd = format.Width > 1024 || format.Height > 576;
  return hd ? TLumaCoefficients{0.2126, 0.0722} : TLumaCoefficients{0.299, 0.114};
}

bool FullRangeOf(const TPictureFormat& format) {
  return format.Range == AVCOL_RANGE_JPEG || JpegFormat(format.PixFmt);
}

// Normalised luma lies in [0, 1] and pb, pr in [-0.5, 0.5], then scaled at the luma depth. Worked,
// 8-bit limited white: Y = 16 + 219 = 235, Cb = Cr = 128; at 10 bits unit = 4, so Y = 940 and mid
// is 512.
void RgbToYuv(const TPictureFormat& format, double r, double g, double b, double yuv[3]) {
  const TLumaCoefficients k = LumaCoefficientsOf(format);
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format.PixFmt);
  const int depth = d ? d->comp[0].depth : 8;
  const double y = (k.Kr * r + (1.0 - k.Kr - k.Kb) * g + k.Kb * b) / 255.0;
  const double pb = (b / 255.0 - y) / (2.0 * (1.0 - k.Kb));
  const double pr = (r / 255.0 - y) / (2.0 * (1.0 - k.Kr));
  const double unit = std::ldexp(1.0, depth - 8);  // one 8-bit step in this depth
  const double mid = std::ldexp(1.0, depth - 1);
  if (FullRangeOf(format)) {
    const double top = std::ldexp(1.0, depth) - 1.0;
    yuv[0] = y * top;
    yuv[1] = mid + pb * top;
    yuv[2] = mid + pr * top;
  } else {
    yuv[0] = (16.0 + 219.0 * y) * unit;
    yuv[1] = mid + 224.0 * pb * unit;
    yuv[2] = mid + 224.0 * pr * unit;
  }
}

// A null descriptor or patch, or an empty size, leaves no parts, so Empty() is true and Blend does
// nothing.
TPlanarOverlay::TPlanarOverlay(const uint32_t* argb, int stride, int width, int height, int left, int top,
                               const TPictureFormat& format) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format.PixFmt);
  if (!d || !argb || width <= 0 || height <= 0) return;
  const TPatch patch{argb, stride, width, height, left, top};
  const TColourMap colours = ColourMapOf(format);
  for (int c = 0; c < 3; ++c) {
    const AVComponentDescriptor& comp = d->comp[c];
    const int sx = c == 0 ? 0 : d->log2_chroma_w, sy = c == 0 ? 0 : d->log2_chroma_h;
    // Chroma sizes round up: Width 1919 with sx = 1 gives -((-1919) >> 1) = 960.
    const int planeW = c == 0 ? format.Width : -((-format.Width) >> sx);
    const int planeH = c == 0 ? format.Height : -((-format.Height) >> sy);
    const TSampleRect r = ComponentRect(left, top, width, height, sx, sy, planeW, planeH);
    if (r.x0 >= r.x1 || r.y0 >= r.y1) continue;
    TPart part;
    part.Plane = comp.plane;
    part.Bytes = comp.depth + comp.shift > 8 ? 2 : 1;
    part.Step = comp.step;
    part.Offset = comp.offset;
    part.Shift = comp.shift;
    part.Max = (1u << comp.depth) - 1;
    part.X0 = r.x0;
    part.Y0 = r.y0;
    part.W = r.x1 - r.x0;
    part.H = r.y1 - r.y0;
    if (FillPart(part, patch, colours, c, sx, sy)) FParts.push_back(std::move(part));
  }
}

// RgbToYuv is affine in R, G, B for one format, so black and the three primaries at 255 fix it.
// Worked, 8-bit limited BT.601 luma: Black = 16, Slope[0][0] = 219 x 0.299 / 255.
TPlanarOverlay::TColourMap TPlanarOverlay::ColourMapOf(const TPictureFormat& format) {
  TColourMap map;
  RgbToYuv(format, 0, 0, 0, map.Black);
  for (int i = 0; i < 3; ++i) {
    double unitColour[3];
    RgbToYuv(format, i == 0 ? 255 : 0, i == 1 ? 255 : 0, i == 2 ? 255 : 0, unitColour);
    for (int c = 0; c < 3; ++c) map.Slope[c][i] = (unitColour[c] - map.Black[c]) / 255.0;
  }
  return map;
}

// Each sample stands for 2^sx x 2^sy patch pixels; their coverage and premultiplied values are
// summed and divided by that count, so pixels off the patch count as transparent. Worked, a 4:2:0
// chroma sample with two opaque pixels in the patch and two outside: alpha = 2, samples = 4, A =
// 2048.
bool TPlanarOverlay::FillPart(TPart& part, const TPatch& patch, const TColourMap& colours, int c, int sx, int sy) {
  part.A.assign(static_cast<size_t>(part.W) * part.H, 0);
  part.P.assign(static_cast<size_t>(part.W) * part.H, 0);
  part.First.assign(static_cast<size_t>(part.H), 0);
  part.End.assign(static_cast<size_t>(part.H), 0);
  const double samples = static_cast<double>(1 << sx) * (1 << sy);
  bool covers = false;
  for (int y = 0; y < part.H; ++y) {
    // first starts past the row, so a row with nothing covered ends as [0, 0) after the min below.
    int first = part.W, end = 0;
    for (int x = 0; x < part.W; ++x) {
      // The patch pixels this sample stands for: coverage and premultiplied value summed.
      double alpha = 0, value = 0;
      for (int dy = 0; dy < (1 << sy); ++dy) {
        const int iy = ((part.Y0 + y) << sy) + dy - patch.Top;
        if (iy < 0 || iy >= patch.Height) continue;
        const uint32_t* row = reinterpret_cast<const uint32_t*>(reinterpret_cast<const uint8_t*>(patch.Argb) +
                                                                static_cast<ptrdiff_t>(iy) * patch.Stride);
        for (int dx = 0; dx < (1 << sx); ++dx) {
          const int ix = ((part.X0 + x) << sx) + dx - patch.Left;
          if (ix < 0 || ix >= patch.Width || (row[ix] >> 24) == 0) continue;
          const uint32_t px = row[ix];
          const double a = (px >> 24) / 255.0;
          alpha += a;
          value += a * colours.Black[c] + colours.Slope[c][0] * ((px >> 16) & 0xFF) +
                   colours.Slope[c][1] * ((px >> 8) & 0xFF) + colours.Slope[c][2] * (px & 0xFF);
        }
      }
      const size_t i = static_cast<size_t>(y) * part.W + x;
      part.A[i] = static_cast<uint16_t>(std::lround(alpha / samples * kScale));
      // Within [0, coverage x the largest value]: the blend relies on it to stay in range.
      part.P[i] = static_cast<uint32_t>(std::clamp(std::lround(value / samples * kScale), 0L,
                                                   static_cast<long>(part.A[i]) * static_cast<long>(part.Max)));
      // With A = 0 the clamp's upper bound is 0, so P is 0 and uncovered samples inside a span
      // keep their value.
      if (part.A[i] == 0) continue;
      covers = true;
      first = std::min(first, x);
      end = x + 1;
    }
    part.First[static_cast<size_t>(y)] = std::min(first, end);
    part.End[static_cast<size_t>(y)] = end;
  }
  return covers;
}

// The picture must have the constructor's format, since planes, steps, offsets and clipped boxes
// all come from it; planes without data are skipped.
void TPlanarOverlay::Blend(TPicture& picture) const {
  for (const TPart& part : FParts) {
    uint8_t* plane = picture.data[part.Plane];
    if (!plane) continue;
    const auto blend = part.Bytes == 1 ? &BlendPart<uint8_t> : &BlendPart<uint16_t>;
    blend(plane, picture.linesize[part.Plane], part.Step, part.Offset, part.Shift, part.X0, part.Y0, part.W,
          part.H, part.A.data(), part.P.data(), part.First.data(), part.End.data());
  }
}

}  // namespace tellamo
