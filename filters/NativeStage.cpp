/*
 * Runs a native filter as a chain stage. Configure checks that the format is accepted and resets
 * the stream state. Send moves each frame into an owned frame, filters it at once and queues the
 * result. Receive hands queued frames out in order; it reports EOF only after Send(nullptr) has
 * ended the stream and the queue is empty.
 */
#include "filters/NativeStage.h"

extern "C" {
#include <libavutil/error.h>
}

namespace tellamo {

int TNativeStage::Configure(const TVideoProps& in) {
  // An unaccepted format is refused before any state changes, so the earlier input settings stay.
  if (!FFilter->Accepts(in.PixFmt)) return AVERROR(EINVAL);
  FInput = in;
  FEnded = false;
  FReady.clear();
  return FFilter->Configure(in, FOutput);
}

int TNativeStage::Send(AVFrame* frame) {
  // Once the stream has ended, every further Send is refused with EOF.
  if (FEnded) return AVERROR_EOF;
  if (!frame) {
    FEnded = true;
    return 0;
  }
  // Every picture must match the configured size and format exactly; a changed picture needs a new
  // Configure.
  if (frame->width != FInput.Width || frame->height != FInput.Height || frame->format != FInput.PixFmt) {
    av_log(FFilter->LogContext(), AV_LOG_ERROR, "picture %dx%d does not match the configured %s\n", frame->width,
           frame->height, FInput.Describe().c_str());
    return AVERROR(EINVAL);
  }
  TFramePtr owned = MakeFrame();
  // The reference is moved, so the caller's frame is left empty. The filter may also replace
  // `owned` with a new frame.
  av_frame_move_ref(owned.get(), frame);
  int ret = FFilter->Filter(owned);
  if (ret < 0) return ret;
  FReady.push_back(std::move(owned));
  return 0;
}

int TNativeStage::Receive(AVFrame* frame) {
  // While frames are still expected, an empty queue means EAGAIN; after the end it means EOF.
  if (FReady.empty()) return FEnded ? AVERROR_EOF : AVERROR(EAGAIN);
  av_frame_move_ref(frame, FReady.front().get());
  FReady.pop_front();
  return 0;
}

}  // namespace tellamo
