/*
 * Allocates frames, throwing when allocation fails, and copies frame fields into TVideoProps,
 * which can print itself.
 */
#include "filters/FrameTypes.h"

#include <new>

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace tellamo {

TFramePtr MakeFrame() {
  TFramePtr frame(av_frame_alloc());
  if (!frame) throw std::bad_alloc();
  return frame;
}

TVideoProps TVideoProps::OfFrame(const AVFrame& frame, const TVideoProps& base) {
  TVideoProps props = base;
  props.Width = frame.width;
  props.Height = frame.height;
  // AVFrame stores the format as an int; it is read as a video pixel format.
  props.PixFmt = static_cast<AVPixelFormat>(frame.format);
  return props;
}

std::string TVideoProps::Describe() const {
  // An unknown format or AV_PIX_FMT_NONE has no name and prints as "none".
  const char* name = av_get_pix_fmt_name(PixFmt);
  return std::to_string(Width) + "x" + std::to_string(Height) + " " + (name ? name : "none") + " sar " +
         std::to_string(SampleAspect.num) + ":" + std::to_string(SampleAspect.den) + " tb " +
         std::to_string(TimeBase.num) + "/" + std::to_string(TimeBase.den);
}

}  // namespace tellamo
