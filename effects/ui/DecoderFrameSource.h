#pragma once
// The preview's frame source on the frame decoder: stepping, seeking and the decoded picture as
// an image.
#include <QImage>
#include <functional>

#include "decoder/Bitmap.h"
#include "effects/FrameScrubber.h"

namespace tellamo { class TFFDecoder; }

namespace tellamo::effects::ui {

// A deep copy of a converter bitmap as an image; a null image for an empty bitmap or a layout
// that has no image format (8-bit).
QImage BitmapToImage(const TBitmap& bitmap);

class TDecoderFrameSource : public TFrameSource {
 public:
  using TShow = std::function<void(const QImage&)>;

  // decoder must outlive this object; videoStreamIndex -1: the file has no video.
  TDecoderFrameSource(TFFDecoder& decoder, int videoStreamIndex, TShow show);

  bool HasVideo() const override { return FVideoStreamIndex >= 0; }
  bool DecodeNext() override;
  bool DecodePrevious() override;
  bool Seek(int64_t targetUs, TScrubSeek how) override;
  int64_t DecodedPts() const override;
  // Converts the decoded picture into the bitmap and hands it to the show function; a failed
  // conversion shows nothing.
  void ShowDecoded() override;

  // The last converted picture.
  const TBitmap& Bitmap() const { return FBitmap; }

 private:
  TFFDecoder& FDecoder;
  int FVideoStreamIndex;
  TShow FShow;
  TBitmap FBitmap;
};

}  // namespace tellamo::effects::ui
