// nativehue: turns the hue and scales the saturation of the two chroma planes, in place.
#include <cmath>
#include <cstdint>

#include "filters/EqualizerFilter.h"
#include "filters/FilterRegistry.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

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
    for (int row = firstRow; row < endRow; ++row) {
      uint8_t* lu = frame.data[1] + row * strideU;
      uint8_t* lv = frame.data[2] + row * strideV;
      for (int x = 0; x < w; ++x) {
        const int u = lu[x] - 128;
        const int v = lv[x] - 128;
        lu[x] = Clip255((c * u - s * v + 8421376) >> 16);
        lv[x] = Clip255((s * u + c * v + 8421376) >> 16);
      }
    }
  }

 private:
  int FHShift = 0;
  int FVShift = 0;
};

}  // namespace

TNativeFilterRecord NativeHueRecord() {
  return {"nativehue", "Software video equalizer(hue and saturation)",
          [] { return std::unique_ptr<TNativeFilter>(new TNativeHue()); }};
}
