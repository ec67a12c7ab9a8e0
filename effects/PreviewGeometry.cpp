/*
 * Places a video inside the preview and converts coordinates between source and preview with
 * round-half-even. Make decides whether the picture fills the width or the height and centres it
 * on the other axis. The Source and Preview helpers then use the previewScale and picture offset
 * that Make stored. FittedRect applies the same fit to any canvas.
 */
#include "effects/PreviewGeometry.h"

#include "effects/Rounding.h"

namespace tellamo::effects {

TPreviewGeometry TPreviewGeometry::Make(int videoWidth, int videoHeight, int previewWidth, int previewHeight) {
  TPreviewGeometry g;
  g.videoWidth = videoWidth;
  g.videoHeight = videoHeight;
  g.previewWidth = previewWidth;
  g.previewHeight = previewHeight;
  // When this is false, the preview's own size serves as the picture size, which gives a scale of
  // 1.
  g.hasPicture = videoWidth > 0 && videoHeight > 0 && previewWidth > 0 && previewHeight > 0;
  // Without a picture the preview area itself stands in for one, 1:1.
  const int w = g.hasPicture ? videoWidth : previewWidth;
  const int h = g.hasPicture ? videoHeight : previewHeight;
  g.aspectRatio = static_cast<float>(static_cast<double>(w) / h);
  // The aspect ratios are compared by cross-multiplying in 64 bits, with no division and no int
  // overflow. Example: 1280x720 in 280x250 gives 320000 against 201600, so the picture is wide:
  // scale 1280/280 ≈ 4.571, height round(157.5) = 158, top round(46) = 46. Equal ratios fill the
  // width.
  const bool tall = static_cast<int64_t>(w) * previewHeight < static_cast<int64_t>(h) * previewWidth;
  if (!tall) {
    g.previewScale = static_cast<double>(w) / previewWidth;
    g.pictureWidth = previewWidth;
    g.pictureLeft = 0;
    g.pictureHeight = RoundHalfEven(static_cast<double>(h) * previewWidth / w);
    g.pictureTop = RoundHalfEven((previewHeight - g.pictureHeight) / 2.0);
  } else {
    g.previewScale = static_cast<double>(h) / previewHeight;
    g.pictureHeight = previewHeight;
    g.pictureTop = 0;
    g.pictureWidth = RoundHalfEven(static_cast<double>(w) * previewHeight / h);
    g.pictureLeft = RoundHalfEven((previewWidth - g.pictureWidth) / 2.0);
  }
  return g;
}

int TPreviewGeometry::SourceX(int x) const {
  // With pictureLeft 0 and scale ≈ 4.571, preview x = 140 gives source 640; PreviewX(640) gives
  // 140 back.
  return RoundHalfEven(static_cast<double>(x - pictureLeft) * previewScale);
}

int TPreviewGeometry::SourceY(int y) const {
  return RoundHalfEven(static_cast<double>(y - pictureTop) * previewScale);
}

int TPreviewGeometry::SourceLength(int len) const {
  return RoundHalfEven(static_cast<double>(len) * previewScale);
}

int TPreviewGeometry::PreviewX(int X) const {
  return RoundHalfEven(static_cast<double>(X) / previewScale) + pictureLeft;
}

int TPreviewGeometry::PreviewY(int Y) const {
  return RoundHalfEven(static_cast<double>(Y) / previewScale) + pictureTop;
}

TRectI FittedRect(const TRectI& canvas, int w, int h) {
  const int cw = canvas.Width();
  const int ch = canvas.Height();
  if (w <= 0 || h <= 0 || cw <= 0 || ch <= 0) return {};
  const double a = static_cast<double>(w) / cw;
  const double c = static_cast<double>(h) / ch;
  TRectI r = canvas;
  // a >= c means the picture is relatively at least as wide as the canvas. Example: canvas 280x250
  // and picture 1280x720 give a ≈ 4.571 and c = 2.88, margin round(46.25) = 46, so rows 46 to 204.
  if (a >= c) {
    const int margin = RoundHalfEven((ch - h / a) / 2.0);
    r.Top += margin;
    r.Bottom -= margin;
  } else {
    const int margin = RoundHalfEven((cw - w / c) / 2.0);
    r.Left += margin;
    r.Right -= margin;
  }
  return r;
}

}  // namespace tellamo::effects
