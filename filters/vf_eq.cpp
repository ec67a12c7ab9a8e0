// nativeeq: brightness and contrast of the luma plane, in place, 8-bit integer arithmetic.
#include <array>
#include <cstdint>

#include "filters/EqualizerFilter.h"
#include "filters/FilterRegistry.h"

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
    // The mapping depends on the luma value only: one table per slice.
    std::array<uint8_t, 256> table;
    for (int p = 0; p < 256; ++p) {
      int v = ((p * c) >> 16) + b;
      table[p] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
    const int w = frame.width;
    for (int row = y; row < y + h; ++row) {
      uint8_t* line = frame.data[0] + static_cast<ptrdiff_t>(row) * frame.linesize[0];
      for (int x = 0; x < w; ++x) line[x] = table[line[x]];
    }
  }
};

}  // namespace

TNativeFilterRecord NativeEqRecord() {
  return {"nativeeq", "Software video equalizer(brightness and contrast)",
          [] { return std::unique_ptr<TNativeFilter>(new TNativeEq()); }};
}
