#include "engine/QualityFigures.h"

#include <algorithm>
#include <cmath>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

extern "C" {
#include <libavutil/common.h>
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
}

namespace tellamo {

namespace {

// The sums of one row of 4x4 blocks: the samples of a and of b, their squares (a² + b²) and
// their products, block by block. 32 bits hold them for 8-bit samples, 64 for deeper ones.
template <typename Sum>
struct TBlockSums {
  std::vector<Sum> A, B, Squares, Products;
  void Resize(size_t blocks) {
    A.assign(blocks, 0);
    B.assign(blocks, 0);
    Squares.assign(blocks, 0);
    Products.assign(blocks, 0);
  }
};

// The column sums of four rows of 16-bit samples, then four columns a block. All four rows are
// read at each column and each sum is stored once (a loop the compiler vectorises). Returns the
// squared differences of the four rows, from the same sums: (a - b)² = a² + b² - 2ab.
int64_t SumBlockRow16(const TPlaneView& a, const TPlaneView& b, int blockRow, int blocks, TBlockSums<int64_t>& out,
                      std::vector<int64_t>& columns) {
  using T = uint16_t;
  using Acc = int64_t;
  const int width = blocks * 4;
  columns.resize(static_cast<size_t>(width) * 4);
  Acc* ca = columns.data();
  Acc* cb = ca + width;
  Acc* cs = cb + width;
  Acc* cp = cs + width;
  const T* ra[4];
  const T* rb[4];
  for (int r = 0; r < 4; ++r) {
    const int y = blockRow * 4 + r;
    ra[r] = reinterpret_cast<const T*>(a.Data + y * a.Stride);
    rb[r] = reinterpret_cast<const T*>(b.Data + y * b.Stride);
  }
  for (int x = 0; x < width; ++x) {
    const Acc a0 = ra[0][x], a1 = ra[1][x], a2 = ra[2][x], a3 = ra[3][x];
    const Acc b0 = rb[0][x], b1 = rb[1][x], b2 = rb[2][x], b3 = rb[3][x];
    ca[x] = a0 + a1 + a2 + a3;
    cb[x] = b0 + b1 + b2 + b3;
    cs[x] = a0 * a0 + a1 * a1 + a2 * a2 + a3 * a3 + b0 * b0 + b1 * b1 + b2 * b2 + b3 * b3;
    cp[x] = a0 * b0 + a1 * b1 + a2 * b2 + a3 * b3;
  }
  int64_t squaredError = 0;
  for (int k = 0; k < blocks; ++k) {
    const int x = k * 4;
    out.A[k] = static_cast<int64_t>(ca[x]) + ca[x + 1] + ca[x + 2] + ca[x + 3];
    out.B[k] = static_cast<int64_t>(cb[x]) + cb[x + 1] + cb[x + 2] + cb[x + 3];
    out.Squares[k] = static_cast<int64_t>(cs[x]) + cs[x + 1] + cs[x + 2] + cs[x + 3];
    out.Products[k] = static_cast<int64_t>(cp[x]) + cp[x + 1] + cp[x + 2] + cp[x + 3];
    squaredError += out.Squares[k] - 2 * out.Products[k];
  }
  return squaredError;
}

// The SSIM of one 8x8 window from its sums (64 samples each side).
double WindowSsim(double s1, double s2, double ss, double s12, double c1, double c2) {
  const double vars = ss * 64 - s1 * s1 - s2 * s2;
  const double covar = s12 * 64 - s1 * s2;
  return (2 * s1 * s2 + c1) * (2 * covar + c2) / ((s1 * s1 + s2 * s2 + c1) * (vars + c2));
}

// The squared differences of the samples in rows [y0, y1) and columns [x0, x1).
template <typename T>
double SquaredErrorOf(const TPlaneView& a, const TPlaneView& b, int x0, int x1, int y0, int y1) {
  double total = 0;
  for (int y = y0; y < y1; ++y) {
    const T* ra = reinterpret_cast<const T*>(a.Data + y * a.Stride);
    const T* rb = reinterpret_cast<const T*>(b.Data + y * b.Stride);
    uint64_t row = 0;
    for (int x = x0; x < x1; ++x) {
      const int64_t d = static_cast<int64_t>(ra[x]) - rb[x];
      row += static_cast<uint64_t>(d * d);
    }
    total += static_cast<double>(row);
  }
  return total;
}

// Both figures of a plane of 16-bit samples in one pass over its samples.
TPlaneScore PlaneScore16(const TPlaneView& a, const TPlaneView& b, int maxValue) {
  TPlaneScore score;
  const int blocks = a.Width / 4, blockRows = a.Height / 4;
  // The samples outside the 4x4 blocks: the last columns and rows.
  score.SquaredError = SquaredErrorOf<uint16_t>(a, b, blocks * 4, a.Width, 0, blockRows * 4) +
                       SquaredErrorOf<uint16_t>(a, b, 0, a.Width, blockRows * 4, a.Height);
  if (blocks < 1 || blockRows < 1) return score;
  const double max = maxValue;
  const double c1 = std::floor(.01 * .01 * max * max * 64 + .5);
  const double c2 = std::floor(.03 * .03 * max * max * 64 * 63 + .5);
  TBlockSums<int64_t> above, below;
  above.Resize(static_cast<size_t>(blocks));
  below.Resize(static_cast<size_t>(blocks));
  std::vector<int64_t> columns;
  double squaredError = static_cast<double>(SumBlockRow16(a, b, 0, blocks, above, columns));
  double total = 0;
  for (int row = 1; row < blockRows; ++row) {
    squaredError += static_cast<double>(SumBlockRow16(a, b, row, blocks, below, columns));
    for (int k = 0; k + 1 < blocks; ++k) {
      const auto sum = [k](const std::vector<int64_t>& up, const std::vector<int64_t>& down) {
        return static_cast<double>(up[k] + up[k + 1] + down[k] + down[k + 1]);
      };
      total += WindowSsim(sum(above.A, below.A), sum(above.B, below.B), sum(above.Squares, below.Squares),
                          sum(above.Products, below.Products), c1, c2);
    }
    std::swap(above, below);
  }
  score.SquaredError += squaredError;
  if (blocks >= 2 && blockRows >= 2) score.Ssim = total / (static_cast<double>(blockRows - 1) * (blocks - 1));
  return score;
}

using TBlockSums8 = TBlockSums<int32_t>;

// The block sums of one row of 4x4 blocks of 8-bit samples; returns the squared differences of
// its four rows. Four blocks (16 columns) at a time with SSE2 where there is SSE2: the rows'
// samples widened to 16 bits, summed, and squared and multiplied in pairs (pmaddwd).
int64_t SumBlockRow8(const TPlaneView& a, const TPlaneView& b, int blockRow, int blocks, TBlockSums8& out) {
  const uint8_t* ra[4];
  const uint8_t* rb[4];
  for (int r = 0; r < 4; ++r) {
    const int y = blockRow * 4 + r;
    ra[r] = a.Data + y * a.Stride;
    rb[r] = b.Data + y * b.Stride;
  }
  int k = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128(), ones = _mm_set1_epi16(1);
  // Each half's four lanes hold the sums of column pairs; a block is two neighbouring lanes.
  const auto blockSums = [](__m128i low, __m128i high) {
    const __m128i l = _mm_add_epi32(low, _mm_srli_epi64(low, 32));
    const __m128i h = _mm_add_epi32(high, _mm_srli_epi64(high, 32));
    return _mm_unpacklo_epi64(_mm_shuffle_epi32(l, _MM_SHUFFLE(3, 1, 2, 0)), _mm_shuffle_epi32(h, _MM_SHUFFLE(3, 1, 2, 0)));
  };
  for (; k + 4 <= blocks; k += 4) {
    const int x = k * 4;
    __m128i sa[2] = {zero, zero}, sb[2] = {zero, zero}, squares[2] = {zero, zero}, products[2] = {zero, zero};
    for (int r = 0; r < 4; ++r) {
      const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ra[r] + x));
      const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rb[r] + x));
      const __m128i a16[2] = {_mm_unpacklo_epi8(va, zero), _mm_unpackhi_epi8(va, zero)};
      const __m128i b16[2] = {_mm_unpacklo_epi8(vb, zero), _mm_unpackhi_epi8(vb, zero)};
      for (int h = 0; h < 2; ++h) {
        sa[h] = _mm_add_epi16(sa[h], a16[h]);
        sb[h] = _mm_add_epi16(sb[h], b16[h]);
        squares[h] = _mm_add_epi32(squares[h],
                                   _mm_add_epi32(_mm_madd_epi16(a16[h], a16[h]), _mm_madd_epi16(b16[h], b16[h])));
        products[h] = _mm_add_epi32(products[h], _mm_madd_epi16(a16[h], b16[h]));
      }
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out.A.data() + k),
                     blockSums(_mm_madd_epi16(sa[0], ones), _mm_madd_epi16(sa[1], ones)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out.B.data() + k),
                     blockSums(_mm_madd_epi16(sb[0], ones), _mm_madd_epi16(sb[1], ones)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out.Squares.data() + k), blockSums(squares[0], squares[1]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out.Products.data() + k), blockSums(products[0], products[1]));
  }
#endif
  for (; k < blocks; ++k) {
    int32_t sa = 0, sb = 0, squares = 0, products = 0;
    for (int r = 0; r < 4; ++r)
      for (int x = k * 4; x < k * 4 + 4; ++x) {
        const int32_t va = ra[r][x], vb = rb[r][x];
        sa += va;
        sb += vb;
        squares += va * va + vb * vb;
        products += va * vb;
      }
    out.A[k] = sa;
    out.B[k] = sb;
    out.Squares[k] = squares;
    out.Products[k] = products;
  }
  int64_t squaredError = 0;
  for (int i = 0; i < blocks; ++i) squaredError += out.Squares[i] - 2 * static_cast<int64_t>(out.Products[i]);
  return squaredError;
}

// The SSIM of the 8x8 windows of 8-bit samples between two rows of block sums, summed. The
// window's terms are exact in 32 bits (64 samples of at most 255); its quotient is taken in
// single precision, as the common 8-bit implementations take it.
double RowSsim8(const TBlockSums8& up, const TBlockSums8& down, int windows, std::vector<float>& values) {
  constexpr int32_t c1 = 416, c2 = 235963;
  values.resize(static_cast<size_t>(windows));
  float* v = values.data();
  const int32_t *a0 = up.A.data(), *a1 = down.A.data(), *b0 = up.B.data(), *b1 = down.B.data();
  const int32_t *q0 = up.Squares.data(), *q1 = down.Squares.data(), *p0 = up.Products.data(),
                *p1 = down.Products.data();
  for (int k = 0; k < windows; ++k) {
    const int32_t s1 = a0[k] + a0[k + 1] + a1[k] + a1[k + 1];
    const int32_t s2 = b0[k] + b0[k + 1] + b1[k] + b1[k + 1];
    const int32_t ss = q0[k] + q0[k + 1] + q1[k] + q1[k + 1];
    const int32_t s12 = p0[k] + p0[k + 1] + p1[k] + p1[k + 1];
    const int32_t vars = ss * 64 - s1 * s1 - s2 * s2;
    const int32_t covar = s12 * 64 - s1 * s2;
    v[k] = static_cast<float>(2 * s1 * s2 + c1) * static_cast<float>(2 * covar + c2) /
           (static_cast<float>(s1 * s1 + s2 * s2 + c1) * static_cast<float>(vars + c2));
  }
  double total = 0;
  for (int k = 0; k < windows; ++k) total += v[k];
  return total;
}

// Both figures of a plane of 8-bit samples in one pass.
TPlaneScore PlaneScore8(const TPlaneView& a, const TPlaneView& b) {
  TPlaneScore score;
  const int blocks = a.Width / 4, blockRows = a.Height / 4;
  score.SquaredError = SquaredErrorOf<uint8_t>(a, b, blocks * 4, a.Width, 0, blockRows * 4) +
                       SquaredErrorOf<uint8_t>(a, b, 0, a.Width, blockRows * 4, a.Height);
  if (blocks < 1 || blockRows < 1) return score;
  TBlockSums8 above, below;
  above.Resize(static_cast<size_t>(blocks));
  below.Resize(static_cast<size_t>(blocks));
  std::vector<float> values;
  double squaredError = static_cast<double>(SumBlockRow8(a, b, 0, blocks, above));
  double total = 0;
  for (int row = 1; row < blockRows; ++row) {
    squaredError += static_cast<double>(SumBlockRow8(a, b, row, blocks, below));
    if (blocks >= 2) total += RowSsim8(above, below, blocks - 1, values);
    std::swap(above, below);
  }
  score.SquaredError += squaredError;
  if (blocks >= 2 && blockRows >= 2) score.Ssim = total / (static_cast<double>(blockRows - 1) * (blocks - 1));
  return score;
}

}  // namespace

TPlaneScore ScorePlane(const TPlaneView& a, const TPlaneView& b, int maxValue) {
  if (a.BytesPerSample == 2) return PlaneScore16(a, b, maxValue);
  return PlaneScore8(a, b);
}

double PlaneSsim(const TPlaneView& a, const TPlaneView& b, int maxValue) { return ScorePlane(a, b, maxValue).Ssim; }

double PlaneSquaredError(const TPlaneView& a, const TPlaneView& b) {
  return ScorePlane(a, b, a.BytesPerSample == 2 ? 65535 : 255).SquaredError;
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
    const TPlaneScore plane = ScorePlane(a, b, maxValue);
    score.Ssim += weight * plane.Ssim;
    score.Mse += weight * plane.SquaredError / (static_cast<double>(w) * h);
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
