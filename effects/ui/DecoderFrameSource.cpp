/*
 * Adapts the frame decoder to the scrubber's frame-source interface for one video stream.
 * Stepping, seeking and reading the current frame's time are passed to the decoder. Showing
 * converts the decoded picture into a reused bitmap and hands an image copy of it to the show
 * callback.
 */
#include "effects/ui/DecoderFrameSource.h"

#include "decoder/FFDecode.h"

namespace tellamo::effects::ui {

QImage BitmapToImage(const TBitmap& bitmap) {
  if (bitmap.Empty()) return {};
  QImage::Format format;
  switch (bitmap.PixelFormat()) {
    case pf24bit: format = QImage::Format_BGR888; break;
    case pf32bit: format = QImage::Format_RGB32; break;  // B, G, R, unused byte
    case pf16bit: format = QImage::Format_RGB16; break;
    case pf15bit: format = QImage::Format_RGB555; break;
    default: return {};
  }
  // The view wraps the bitmap's memory without copying, with the bitmap's own row stride.
  const QImage view(bitmap.Data(), bitmap.Width(), bitmap.Height(), bitmap.Stride(), format);
  // The copy detaches the image from FBitmap, so the image stays valid after the next conversion
  // overwrites the bitmap.
  return view.copy();
}

TDecoderFrameSource::TDecoderFrameSource(TFFDecoder& decoder, int videoStreamIndex, TShow show)
    : FDecoder(decoder), FVideoStreamIndex(videoStreamIndex), FShow(std::move(show)) {}

// With index -1 (no video), every step, back-step and seek returns false without touching the
// decoder.
bool TDecoderFrameSource::DecodeNext() { return HasVideo() && FDecoder.Decode(FVideoStreamIndex); }

bool TDecoderFrameSource::DecodePrevious() {
  return HasVideo() && FDecoder.DecodePreviousFrame(FVideoStreamIndex);
}

bool TDecoderFrameSource::Seek(int64_t targetUs, TScrubSeek how) {
  TSeekFlags flags = 0;
  switch (how) {
    case TScrubSeek::Plain: flags = 0; break;
    case TScrubSeek::Backward: flags = sfBackward; break;
    case TScrubSeek::Any: flags = sfAny; break;
  }
  return HasVideo() && FDecoder.Seek(targetUs, flags);
}

int64_t TDecoderFrameSource::DecodedPts() const {
  const TFrameInfo& info = FDecoder.FrameInfo();
  // A frame info not marked ready yields kNoPts instead of a stale timestamp.
  return info.Ready ? info.PTS : kNoPts;
}

void TDecoderFrameSource::ShowDecoded() {
  // FBitmap is reused across calls; a failed conversion leaves both the bitmap and the screen as
  // they were.
  if (!FDecoder.CopyToBitmap(FBitmap)) return;
  if (FShow) FShow(BitmapToImage(FBitmap));
}

}  // namespace tellamo::effects::ui
