#pragma once
// Mapping between the source video and the editor's preview image.
//
// The preview is Wp x Hp pixels (280 x 250 in the dialog). A picture that is relatively wider
// than the preview fills the full preview width and is centred vertically (top `toph`, height
// `heighh`); a picture that is relatively taller fills the full height and is centred
// horizontally (left `lefth`, width `widthh`). `bili` is the number of source pixels per
// preview pixel. A preview point (x, y) stands for the source point
// (round((x - lefth) * bili), round((y - toph) * bili)).
#include "profiles/QueueRecords.h"

namespace tellamo::effects {

struct TPreviewGeometry {
  static constexpr int DefaultWp = 280;
  static constexpr int DefaultHp = 250;

  bool valid = false;  // false: no picture (no video stream or the file cannot be opened)
  int W = -1, H = -1;  // source video size as reported (-1 x -1 without a picture)
  int Wp = DefaultWp, Hp = DefaultHp;
  float bili = 1.0f;   // source pixels per preview pixel
  float pbili = 1.0f;  // W / H
  int heighh = 0;      // picture height in the preview
  int toph = 0;        // top of the picture in the preview
  int topp = 0;        // same as toph (the watermark tab's name for it)
  int bottomh = 0;     // toph + heighh
  int widthh = 0;      // picture width in the preview (Wp for wide pictures)
  int lefth = 0;       // left of the picture in the preview (0 for wide pictures)
  int limtop = 0, limbottom = 0;  // vertical limits of the crop frame
  int limleft = 0, limright = 0;  // horizontal limits of the crop frame
  TPoint chushitl, chushitr, chushibl, chushibr;  // the initial full-picture frame

  // Geometry for a W x H video in a Wp x Hp preview. W or H not above 0 gives an invalid
  // geometry that still maps 1:1 onto the preview, so that nothing divides by zero.
  static TPreviewGeometry Make(int W, int H, int Wp = DefaultWp, int Hp = DefaultHp);

  // Preview -> source.
  int SourceX(int x) const;          // round((x - lefth) * bili)
  int SourceY(int y) const;          // round((y - toph) * bili)
  int SourceLength(int len) const;   // round(len * bili)
  TPoint ToSource(TPoint p) const { return {SourceX(p.X), SourceY(p.Y)}; }
  // Source -> preview.
  int PreviewX(int X) const;         // round(X / bili) + lefth
  int PreviewY(int Y) const;         // round(Y / bili) + toph
  TPoint ToPreview(TPoint p) const { return {PreviewX(p.X), PreviewY(p.Y)}; }

  // Source width W of the picture or, without a picture, the mapped preview width.
  int SourceWidth() const { return valid ? W : widthh; }
  int SourceHeight() const { return valid ? H : heighh; }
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
