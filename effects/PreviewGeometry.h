#pragma once
// Mapping between the source video and the editor's preview image.
//
// The preview is previewWidth x previewHeight pixels (280 x 250 in the dialog). A picture that is
// relatively wider than the preview fills the full preview width and is centred vertically; a
// picture that is relatively taller fills the full height and is centred horizontally. The
// picture's place in the preview is pictureLeft, pictureTop, pictureWidth and pictureHeight; the
// crop frame and the watermark guides stay inside it. A preview point (x, y) stands for the
// source point (round((x - pictureLeft) * previewScale), round((y - pictureTop) * previewScale)).
//
// The preview is only a view: the editor keeps the crop and the watermark lines in source pixels
// and maps them here for drawing; a preview point becomes a source point only where the mouse
// gives one, and nothing maps back and forth.
#include "profiles/QueueRecords.h"

namespace tellamo::effects {

struct TPreviewGeometry {
  static constexpr int DefaultPreviewWidth = 280;
  static constexpr int DefaultPreviewHeight = 250;

  bool hasPicture = false;  // false: no video stream, or the file cannot be opened
  int videoWidth = -1, videoHeight = -1;  // source video size as reported (-1 x -1 without a picture)
  int previewWidth = DefaultPreviewWidth, previewHeight = DefaultPreviewHeight;
  // Source pixels per preview pixel: a preview length times previewScale is a source length.
  double previewScale = 1.0;
  float aspectRatio = 1.0f;  // picture width / height
  int pictureLeft = 0;       // 0 for wide pictures
  int pictureTop = 0;        // 0 for tall pictures
  int pictureWidth = 0;      // previewWidth for wide pictures
  int pictureHeight = 0;     // previewHeight for tall pictures

  // Geometry for a videoWidth x videoHeight video in the preview. A size not above 0 gives a
  // geometry without a picture that still maps 1:1 onto the preview, so that nothing divides by
  // zero.
  static TPreviewGeometry Make(int videoWidth, int videoHeight, int previewWidth = DefaultPreviewWidth,
                               int previewHeight = DefaultPreviewHeight);

  int PictureRight() const { return pictureLeft + pictureWidth; }
  int PictureBottom() const { return pictureTop + pictureHeight; }

  // Preview -> source.
  int SourceX(int x) const;          // round((x - pictureLeft) * previewScale)
  int SourceY(int y) const;          // round((y - pictureTop) * previewScale)
  int SourceLength(int len) const;   // round(len * previewScale)
  TPoint ToSource(TPoint p) const { return {SourceX(p.X), SourceY(p.Y)}; }
  // Source -> preview.
  int PreviewX(int X) const;         // round(X / previewScale) + pictureLeft
  int PreviewY(int Y) const;         // round(Y / previewScale) + pictureTop
  TPoint ToPreview(TPoint p) const { return {PreviewX(p.X), PreviewY(p.Y)}; }
  // Preview pixels per source pixel: what a source drawing is scaled by to show in the preview.
  double ViewScale() const { return 1.0 / previewScale; }

  // The width of the video or, without a picture, that of the preview area standing in for it.
  int SourceWidth() const { return hasPicture ? videoWidth : pictureWidth; }
  int SourceHeight() const { return hasPicture ? videoHeight : pictureHeight; }
};

// A rectangle as left, top, right, bottom (right and bottom exclusive).
struct TRectI {
  int Left = 0, Top = 0, Right = 0, Bottom = 0;
  int Width() const { return Right - Left; }
  int Height() const { return Bottom - Top; }
  friend bool operator==(const TRectI&, const TRectI&) = default;
};

// Where a decoded w x h picture is stretched into the canvas rectangle: full width with a
// vertical margin when the picture is relatively wider than the canvas, otherwise full height
// with a horizontal margin. Returns an empty rectangle for an empty picture or canvas.
TRectI FittedRect(const TRectI& canvas, int w, int h);

}  // namespace tellamo::effects
