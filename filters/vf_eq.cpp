// nativeeq: brightness and contrast of the luma plane, in place, 8-bit integer arithmetic.
#include <cstdint>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "filters/EqualizerFilter.h"
#include "filters/FilterRegistry.h"

namespace tellamo {

namespace {

const AVClass kNativeEqClass = MakeFilterLogClass("nativeeq");

class TNativeEq final : public TEqualizerFilter {
 public:
  TNativeEq() : TEqualizerFilter(&kNativeEqClass, {"brightness", "contrast"}) {}
  const char* Name() const override { return "nativeeq"; }

  int Configure(const TVideoProps& in, TVideoProps& out) override {
    out = in;
    return 0;
  }

 protected:
  void ProcessSlice(AVFrame& frame, int y, int h, int brightness, int contrast) override {
    const int c = (contrast + 100) * 65536 / 100;
    const int b = (brightness + 100) * 511 / 200 - 128 - (c >> 9);
    const int w = frame.width;
    for (int row = y; row < y + h; ++row)
      MapLine(frame.data[0] + static_cast<ptrdiff_t>(row) * frame.linesize[0], w, c, b);
  }

 private:
  static uint8_t MapSample(int p, int c, int b) {
    const int v = ((p * c) >> 16) + b;
    return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
  }

  // p -> ((p * c) >> 16) + b, clamped to 0..255, for c in 0..131072.
  static void MapLine(uint8_t* line, int w, int c, int b) {
    int x = 0;
#ifdef __SSE2__
    // 16 samples at a time in 16-bit lanes: (p * c) >> 16 is the high half of p * c when c fits
    // 16 bits, and p + high half of p * (c - 65536) above that (c = 131072 gives 2p). The
    // saturating pack does the clamping.
    const bool wide = c >= 65536;
    const bool doubled = c == 131072;
    const __m128i factor = _mm_set1_epi16(static_cast<short>(static_cast<uint16_t>(wide ? c - 65536 : c)));
    const __m128i offset = _mm_set1_epi16(static_cast<short>(b));
    const __m128i zero = _mm_setzero_si128();
    auto map8 = [&](__m128i p) {
      __m128i hi = doubled ? _mm_add_epi16(p, p) : _mm_mulhi_epu16(p, factor);
      if (wide && !doubled) hi = _mm_add_epi16(hi, p);
      return _mm_add_epi16(hi, offset);
    };
    for (; x + 16 <= w; x += 16) {
      __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + x));
      __m128i lo = map8(_mm_unpacklo_epi8(px, zero));
      __m128i hi = map8(_mm_unpackhi_epi8(px, zero));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(line + x), _mm_packus_epi16(lo, hi));
    }
#endif
    for (; x < w; ++x) line[x] = MapSample(line[x], c, b);
  }
};

}  // namespace

TNativeFilterRecord NativeEqRecord() {
  return {"nativeeq", "Software video equalizer(brightness and contrast)",
          [] { return std::unique_ptr<TNativeFilter>(new TNativeEq()); }};
}

}  // namespace tellamo
