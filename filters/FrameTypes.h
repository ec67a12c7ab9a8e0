#pragma once
// Small shared vocabulary of the video filter units: owned frames and picture properties.
#include <memory>
#include <string>

#include "runtime/FFPointers.h"  // TFramePtr

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
#include <libavutil/rational.h>
}

namespace tellamo {


// A fresh empty frame; throws std::bad_alloc when the library cannot allocate one.
TFramePtr MakeFrame();

// What a stage of a filter chain receives or delivers.
struct TVideoProps {
  int Width = 0;
  int Height = 0;
  AVPixelFormat PixFmt = AV_PIX_FMT_NONE;
  AVRational SampleAspect{0, 1};
  AVRational TimeBase{1, 25};
  AVRational FrameRate{0, 1};  // 0/1 when unknown

  // Size and pixel format of `frame` (sample aspect, time base and rate taken from `base`).
  static TVideoProps OfFrame(const AVFrame& frame, const TVideoProps& base);
  // Same picture layout: size and pixel format.
  bool SameLayout(const TVideoProps& other) const {
    return Width == other.Width && Height == other.Height && PixFmt == other.PixFmt;
  }
  std::string Describe() const;  // "640x480 yuv420p sar 1:1 tb 1/25"
};

}  // namespace tellamo
