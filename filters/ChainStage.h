#pragma once
// One stage of a video filter chain: frames go in, frames come out.
#include <string>

#include "filters/FrameTypes.h"

namespace tellamo {

class TChainStage {
 public:
  virtual ~TChainStage() = default;
  // Hands a frame to the stage, which takes its reference (the frame is left blank);
  // nullptr ends the stream. Returns 0 or a negative code.
  virtual int Send(AVFrame* frame) = 0;
  // Moves the next filtered frame into `frame`: 0, AVERROR(EAGAIN) when the stage needs more
  // input, AVERROR_EOF after the end of the stream.
  virtual int Receive(AVFrame* frame) = 0;
  // What the stage delivers.
  virtual const TVideoProps& Output() const = 0;
  // For logs and error texts: the libavfilter chain text or the native filter's name.
  virtual std::string Describe() const = 0;
};

}  // namespace tellamo
