#include "engine/QualityFigures.h"

#include <algorithm>
#include <cmath>
#include <limits>

extern "C" {
#include <libavutil/common.h>
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
}

namespace tellamo {

namespace {

// The sums of one row of 4x4 blocks: the samples of a and of b, their squares (a² + b²) and
// their products, block by block.
struct TBlockSums {
  std::vector<int64_t> A, B, Squares, Products;
  void Resize(size_t blocks) {
    A.assign(blocks, 0);
    B.assign(blocks, 0);
    Squares.assign(blocks, 0);
    Products.assign(blocks, 0);
  }
};

// Column sums over four rows first (a loop the compiler vectorises), then four columns a block.
// `Acc` holds a column's sums: 32 bits are enough for 8-bit samples.
template <typename T, typename Acc>
void SumBlockRow(const TPlaneView& a, const TPlaneView& b, int blockRow, int blocks, TBlockSums& out,
                 std::vector<Acc>& columns) {
  const int width = blocks * 4;
  columns.assign(static_cast<size_t>(width) * 4, 0);
  Acc* ca = columns.data();
  Acc* cb = ca + width;
  Acc* cs = cb + width;
  Acc* cp = cs + width;
  for (int r = 0; r < 4; ++r) {
    const int y = blockRow * 4 + r;
    const T* ra = reinterpret_cast<const T*>(a.Data + y * a.Stride);
    const T* rb = reinterpret_cast<const T*>(b.Data + y * b.Stride);
    for (int x = 0; x < width; ++x) {
      const Acc va = ra[x], vb = rb[x];
      ca[x] += va;
      cb[x] += vb;
      cs[x] += va * va + vb * vb;
      cp[x] += va * vb;
    }
  }
  for (int k = 0; k < blocks; ++k) {
    const int x = k * 4;
    out.A[k] = static_cast<int64_t>(ca[x]) + ca[x + 1] + ca[x + 2] + ca[x + 3];
    out.B[k] = static_cast<int64_t>(cb[x]) + cb[x + 1] + cb[x + 2] + cb[x + 3];
    out.Squares[k] = static_cast<int64_t>(cs[x]) + cs[x + 1] + cs[x + 2] + cs[x + 3];
    out.Products[k] = static_cast<int64_t>(cp[x]) + cp[x + 1] + cp[x + 2] + cp[x + 3];
  }
}

// The SSIM of one 8x8 window from its sums (64 samples each side).
double WindowSsim(double s1, double s2, double ss, double s12, double c1, double c2) {
  const double vars = ss * 64 - s1 * s1 - s2 * s2;
  const double covar = s12 * 64 - s1 * s2;
  return (2 * s1 * s2 + c1) * (2 * covar + c2) / ((s1 * s1 + s2 * s2 + c1) * (vars + c2));
}

template <typename T, typename Acc>
double PlaneSsimOf(const TPlaneView& a, const TPlaneView& b, int maxValue) {
  const int blocks = a.Width / 4, blockRows = a.Height / 4;
  if (blocks < 2 || blockRows < 2) return 1;
  const double max = maxValue;
  // The 8-bit constants rounded as the common 8-bit implementations round them.
  const double c1 = maxValue == 255 ? 416 : std::floor(.01 * .01 * max * max * 64 + .5);
  const double c2 = maxValue == 255 ? 235963 : std::floor(.03 * .03 * max * max * 64 * 63 + .5);
  TBlockSums above, below;
  above.Resize(static_cast<size_t>(blocks));
  below.Resize(static_cast<size_t>(blocks));
  std::vector<Acc> columns;
  SumBlockRow<T, Acc>(a, b, 0, blocks, above, columns);
  double total = 0;
  for (int row = 1; row < blockRows; ++row) {
    SumBlockRow<T, Acc>(a, b, row, blocks, below, columns);
    for (int k = 0; k + 1 < blocks; ++k) {
      const auto sum = [k](const std::vector<int64_t>& up, const std::vector<int64_t>& down) {
        return static_cast<double>(up[k] + up[k + 1] + down[k] + down[k + 1]);
      };
      total += WindowSsim(sum(above.A, below.A), sum(above.B, below.B), sum(above.Squares, below.Squares),
                          sum(above.Products, below.Products), c1, c2);
    }
    std::swap(above, below);
  }
  return total / (static_cast<double>(blockRows - 1) * (blocks - 1));
}

template <typename T>
double SquaredErrorOf(const TPlaneView& a, const TPlaneView& b) {
  double total = 0;
  for (int y = 0; y < a.Height; ++y) {
    const T* ra = reinterpret_cast<const T*>(a.Data + y * a.Stride);
    const T* rb = reinterpret_cast<const T*>(b.Data + y * b.Stride);
    uint64_t row = 0;
    for (int x = 0; x < a.Width; ++x) {
      const int64_t d = static_cast<int64_t>(ra[x]) - rb[x];
      row += static_cast<uint64_t>(d * d);
    }
    total += static_cast<double>(row);
  }
  return total;
}

}  // namespace

double PlaneSsim(const TPlaneView& a, const TPlaneView& b, int maxValue) {
  if (a.BytesPerSample == 2) return PlaneSsimOf<uint16_t, int64_t>(a, b, maxValue);
  return PlaneSsimOf<uint8_t, int32_t>(a, b, maxValue);
}

double PlaneSquaredError(const TPlaneView& a, const TPlaneView& b) {
  return a.BytesPerSample == 2 ? SquaredErrorOf<uint16_t>(a, b) : SquaredErrorOf<uint8_t>(a, b);
}

bool ScorablePixelFormat(int pixelFormat) {
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(pixelFormat));
  if (!desc || desc->nb_components < 1) return false;
  const uint64_t refused = AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_HWACCEL |
                           AV_PIX_FMT_FLAG_BAYER | AV_PIX_FMT_FLAG_FLOAT | AV_PIX_FMT_FLAG_BE;
  if (desc->flags & refused) return false;
  if (desc->nb_components > 1 && !(desc->flags & AV_PIX_FMT_FLAG_PLANAR)) return false;
  // Each component a plane of its own (in any order: G, B, R for gbrp).
  unsigned planes = 0;
  for (int c = 0; c < desc->nb_components; ++c) {
    const AVComponentDescriptor& comp = desc->comp[c];
    const int bytes = comp.depth > 8 ? 2 : 1;
    if (comp.plane >= desc->nb_components || comp.shift != 0 || comp.offset != 0 || comp.step != bytes ||
        comp.depth < 8 || comp.depth > 16 || comp.depth != desc->comp[0].depth)
      return false;
    planes |= 1u << comp.plane;
  }
  return planes == (1u << desc->nb_components) - 1;
}

TFrameScore ScoreFrames(const AVFrame& reference, const AVFrame& decoded) {
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(reference.format));
  TFrameScore score;
  const int depth = desc->comp[0].depth;
  const int maxValue = (1 << depth) - 1;
  double samples = 0;
  // Planes 1 and 2 are the subsampled ones (chroma; formats without subsampling have none).
  for (int c = 0; c < desc->nb_components; ++c) {
    const bool chroma = c == 1 || c == 2;
    const int w = chroma ? AV_CEIL_RSHIFT(reference.width, desc->log2_chroma_w) : reference.width;
    const int h = chroma ? AV_CEIL_RSHIFT(reference.height, desc->log2_chroma_h) : reference.height;
    samples += static_cast<double>(w) * h;
  }
  score.Ssim = 0;
  for (int c = 0; c < desc->nb_components; ++c) {
    const bool chroma = c == 1 || c == 2;
    const int w = chroma ? AV_CEIL_RSHIFT(reference.width, desc->log2_chroma_w) : reference.width;
    const int h = chroma ? AV_CEIL_RSHIFT(reference.height, desc->log2_chroma_h) : reference.height;
    const int bytes = depth > 8 ? 2 : 1;
    const TPlaneView a{reference.data[c], reference.linesize[c], w, h, bytes};
    const TPlaneView b{decoded.data[c], decoded.linesize[c], w, h, bytes};
    const double weight = static_cast<double>(w) * h / samples;
    score.Ssim += weight * PlaneSsim(a, b, maxValue);
    score.Mse += weight * PlaneSquaredError(a, b) / (static_cast<double>(w) * h);
  }
  return score;
}

double PsnrOf(double mse, int maxValue) {
  if (mse <= 0) return std::numeric_limits<double>::infinity();
  return 10 * std::log10(static_cast<double>(maxValue) * maxValue / mse);
}

void TQualityTally::Add(const TFrameScore& score, double seconds) {
  FSsimSum += score.Ssim;
  FMseSum += score.Mse;
  FFrames.push_back({seconds, score.Ssim});
}

TQualityFigures TQualityTally::Figures() const {
  TQualityFigures f;
  if (FFrames.empty()) return f;
  const double n = static_cast<double>(FFrames.size());
  f.Measured = true;
  f.Ssim = FSsimSum / n;
  f.Psnr = PsnrOf(FMseSum / n, FMaxValue);
  // Every window of one second that starts at a frame and lies within the stream (whose last
  // frame lasts as long as the one before it); a stream shorter than a second is one window.
  const size_t count = FFrames.size();
  const double lastLength = count > 1 ? FFrames[count - 1].Seconds - FFrames[count - 2].Seconds : 0;
  const double end = FFrames.back().Seconds + std::max(0.0, lastLength);
  constexpr double kEpsilon = 1e-6;
  f.WorstSsim = f.Ssim;
  f.WorstAtSeconds = FFrames.front().Seconds;
  bool any = false;
  double windowSum = 0;
  size_t last = 0;  // one past the window's last frame
  for (size_t first = 0; first < count; ++first) {
    const double start = FFrames[first].Seconds;
    if (start + 1 > end + kEpsilon) break;
    if (last < first) last = first, windowSum = 0;
    while (last < count && FFrames[last].Seconds < start + 1 - kEpsilon) windowSum += FFrames[last++].Ssim;
    const double mean = windowSum / static_cast<double>(last - first);
    if (!any || mean < f.WorstSsim) {
      f.WorstSsim = mean;
      f.WorstAtSeconds = start;
      any = true;
    }
    windowSum -= FFrames[first].Ssim;
  }
  return f;
}

}  // namespace tellamo
