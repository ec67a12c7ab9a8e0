// nativehue: turns the hue and scales the saturation of the two chroma planes, in place.
#include <cmath>
#include <cstdint>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "filters/EqualizerFilter.h"
#include "filters/FilterRegistry.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace tellamo {

namespace {

const AVClass kNativeHueClass = MakeFilterLogClass("nativehue");

inline uint8_t Clip255(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

class TNativeHue final : public TEqualizerFilter {
 public:
  TNativeHue() : TEqualizerFilter(&kNativeHueClass, {"hue", "saturation"}) {}
  const char* Name() const override { return "nativehue"; }

  int Configure(const TVideoProps& in, TVideoProps& out) override {
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(in.PixFmt);
    if (!desc) return AVERROR(EINVAL);
    FHShift = desc->log2_chroma_w;
    FVShift = desc->log2_chroma_h;
    out = in;
    return 0;
  }

 protected:
  void ProcessSlice(AVFrame& frame, int y, int h, int hue, int saturation) override {
    const double angle = hue * M_PI / 100;
    const int f = saturation + 100;
    const int s = static_cast<int>(std::floor(std::sin(angle) * 65536 * f / 100 + 0.5));
    const int c = static_cast<int>(std::floor(std::cos(angle) * 65536 * f / 100 + 0.5));
    // Rounded up, so that the last chroma row and column of odd sizes are turned too.
    const int firstRow = y >> FVShift;
    const int endRow = -((-(y + h)) >> FVShift);
    const int w = -((-frame.width) >> FHShift);
    // Each chroma plane with its own stride.
    const ptrdiff_t strideU = frame.linesize[1];
    const ptrdiff_t strideV = frame.linesize[2];
    for (int row = firstRow; row < endRow; ++row)
      TurnLine(frame.data[1] + row * strideU, frame.data[2] + row * strideV, w, c, s);
  }

 private:
  static void TurnPair(uint8_t& pu, uint8_t& pv, int c, int s) {
    const int u = pu - 128;
    const int v = pv - 128;
    pu = Clip255((c * u - s * v + 8421376) >> 16);
    pv = Clip255((s * u + c * v + 8421376) >> 16);
  }

  static void TurnLine(uint8_t* lu, uint8_t* lv, int w, int c, int s) {
    int x = 0;
#ifdef __SSE2__
    // 16 pairs at a time. The factors reach 131072, beyond 16 bits, so each is split as
    // k = 8 * (k >> 3) + (k & 7) and the pair sums are formed with two multiply-adds of (u, v)
    // lanes: c*u - s*v = 8 * (c'u + (-s)'v) + (c''u + (-s)''v). Exact in 32 bits.
    const int ns = -s;
    auto weights = [](int forU, int forV) {
      return _mm_set_epi16(static_cast<short>(forV), static_cast<short>(forU), static_cast<short>(forV),
                           static_cast<short>(forU), static_cast<short>(forV), static_cast<short>(forU),
                           static_cast<short>(forV), static_cast<short>(forU));
    };
    const __m128i uHigh = weights(c >> 3, ns >> 3), uLow = weights(c & 7, ns & 7);
    const __m128i vHigh = weights(s >> 3, c >> 3), vLow = weights(s & 7, c & 7);
    const __m128i round = _mm_set1_epi32(8421376);
    const __m128i bias = _mm_set1_epi16(128);
    const __m128i zero = _mm_setzero_si128();
    auto turn = [&](__m128i pairs, __m128i high, __m128i low) {
      __m128i sum = _mm_add_epi32(_mm_slli_epi32(_mm_madd_epi16(pairs, high), 3), _mm_madd_epi16(pairs, low));
      return _mm_srai_epi32(_mm_add_epi32(sum, round), 16);
    };
    for (; x + 16 <= w; x += 16) {
      const __m128i u8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lu + x));
      const __m128i v8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lv + x));
      const __m128i uLo = _mm_sub_epi16(_mm_unpacklo_epi8(u8, zero), bias);
      const __m128i uHi = _mm_sub_epi16(_mm_unpackhi_epi8(u8, zero), bias);
      const __m128i vLo = _mm_sub_epi16(_mm_unpacklo_epi8(v8, zero), bias);
      const __m128i vHi = _mm_sub_epi16(_mm_unpackhi_epi8(v8, zero), bias);
      const __m128i p[4] = {_mm_unpacklo_epi16(uLo, vLo), _mm_unpackhi_epi16(uLo, vLo),
                            _mm_unpacklo_epi16(uHi, vHi), _mm_unpackhi_epi16(uHi, vHi)};
      __m128i nu[4], nv[4];
      for (int i = 0; i < 4; ++i) {
        nu[i] = turn(p[i], uHigh, uLow);
        nv[i] = turn(p[i], vHigh, vLow);
      }
      // Saturating packs: 32 -> 16 bits keeps the value, 16 -> 8 bits clamps to 0..255.
      _mm_storeu_si128(reinterpret_cast<__m128i*>(lu + x),
                       _mm_packus_epi16(_mm_packs_epi32(nu[0], nu[1]), _mm_packs_epi32(nu[2], nu[3])));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(lv + x),
                       _mm_packus_epi16(_mm_packs_epi32(nv[0], nv[1]), _mm_packs_epi32(nv[2], nv[3])));
    }
#endif
    for (; x < w; ++x) TurnPair(lu[x], lv[x], c, s);
  }
  int FHShift = 0;
  int FVShift = 0;
};

}  // namespace

TNativeFilterRecord NativeHueRecord() {
  return {"nativehue", "Software video equalizer(hue and saturation)",
          [] { return std::unique_ptr<TNativeFilter>(new TNativeHue()); }};
}

}  // namespace tellamo
