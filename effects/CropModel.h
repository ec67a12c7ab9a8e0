#pragma once
// The crop of the effects editor. The crop is kept in source pixels, as the option text uses
// it (crop=W:H:X:Y); the frame of nine handles in the preview is only a view of it. The four
// fields show the source rectangle and set it exactly; the mouse drags handles in the preview
// and each drag lands on whole source pixels (sizes on multiples of the size step, 2 for output
// formats that keep colour at half resolution). Plain C++; the dialog forwards its events here
// and shows what the model holds.
#include <array>

#include "effects/EditorTypes.h"
#include "effects/PreviewGeometry.h"
#include "profiles/QueueRecords.h"

namespace tellamo::effects {

// Smallest frame a mouse drag leaves, in preview pixels (the source size it stands for).
inline constexpr int kMinFrameSize = 40;

// The two directions of the preview; the left and top fields, the width and height fields and
// the frame's columns and rows come in such pairs.
enum class TAxis { X, Y };

struct TCropFrame : CropHandles {
  int Left() const { return topLeft.X; }
  int Right() const { return topRight.X; }
  int Top() const { return topLeft.Y; }
  int Bottom() const { return bottomLeft.Y; }
  TRectI Edges() const { return {Left(), Top(), Right(), Bottom()}; }

  // The frame's three columns (X: left, middle, right) or rows (Y: top, middle, bottom).
  std::array<int, 3> Lines(TAxis axis) const;
  // Moves the handles onto new columns or rows; the other axis is left as it is.
  void SetLines(TAxis axis, const std::array<int, 3>& lines);

  // How the middle column and row are placed between the edges.
  enum class TMid { Halve, Round };  // integer halving (mouse) or rounding (fields)
  static TCropFrame FromEdges(int L, int T, int R, int B, TMid mid);
  static TCropFrame FromEdges(const TRectI& e, TMid mid) { return FromEdges(e.Left, e.Top, e.Right, e.Bottom, mid); }

  friend bool operator==(const TCropFrame&, const TCropFrame&) = default;
};

// The handles as the mouse finds them, numbered row by row from the top-left. Move is anywhere
// that is no handle: a drag there moves the whole frame.
enum class TCropHandle {
  None = 0,
  TopLeft = 1,
  TopMiddle,
  TopRight,
  MiddleLeft,
  Move,
  MiddleRight,
  BottomLeft,
  BottomMiddle,
  BottomRight,
};

// Handle under the preview point p, by the editor's table: the first match in the order
// top-left, top middle, top-right, middle left, middle right, bottom-left, bottom middle,
// bottom-right; anything else is Move.
TCropHandle HitTestCropHandle(const TCropFrame& f, TPoint p);
TEditorCursor CropHandleCursor(TCropHandle handle);

enum class TAspectPreset { Original = 0, CropArea = 1, Wide16x9 = 2, Standard4x3 = 3 };
// The drop-down texts, in item order.
inline constexpr std::array<const char*, 4> kAspectPresetNames = {"Original", "Crop Area", "16:9",
                                                                   "4:3"};

// A width to height proportion of whole numbers (16:9, the picture's 1280:720, ...).
struct TShape {
  int Width = 0, Height = 0;
  bool Valid() const { return Width > 0 && Height > 0; }
  // The height of this shape at `width`, to the nearest whole pixel (halves to even).
  int HeightAt(int width) const;
  // The width of this shape at `height`, likewise.
  int WidthAt(int height) const;
};

class TCropModel {
 public:
  explicit TCropModel(const TPreviewGeometry& g);

  // The crop of an effects record: its stored rectangle when it has a crop that fits the
  // picture, else the whole picture.
  void Load(const FileEffects& rec);
  // The whole picture.
  void ResetToFullPicture();

  const TPreviewGeometry& Geometry() const { return FGeom; }
  bool HasPicture() const { return FGeom.hasPicture; }
  // The crop in source pixels (right and bottom exclusive).
  const TRectI& Source() const { return FCrop; }
  // The frame in the preview: the source rectangle as the preview shows it.
  TCropFrame Frame() const;

  // The four fields: value and range, in source pixels.
  TSpinValue WidthField() const;
  TSpinValue HeightField() const;
  TSpinValue LeftField() const;
  TSpinValue TopField() const;

  // Sizes a mouse drag leaves are multiples of this (1 or 2; the fields take any value).
  int SizeStep() const { return FSizeStep; }
  void SetSizeStep(int step) { FSizeStep = step > 1 ? step : 1; }

  // The handle the last hover or press found.
  TCropHandle Handle() const { return FHandle; }
  // Height / width of the crop at the last release of the mouse: the "Crop Area" preset's ratio.
  double CropAreaRatio() const;

  // Mouse over the preview (Crop tab). Hover is a move without the left button.
  TEditorCursor Hover(TPoint p);
  void Press(TPoint p);
  void Drag(TPoint p);  // move with the left button
  void Release();

  // "Keep Aspect Ratio" and the preset list.
  bool KeepAspect() const { return FKeepAspect; }
  void SetKeepAspect(bool on) { FKeepAspect = on; }
  TAspectPreset Preset() const { return FPreset; }
  void SetPreset(TAspectPreset preset);
  double Ratio() const;  // height / width of the active preset
  TShape Shape() const;  // the active preset's shape

  // A typed or stepped field value. Width and height keep the left and top edge (and, with Keep
  // Aspect Ratio, set the other size to the nearest whole pixel of the preset's shape); left and
  // top move the crop without resizing it. Values outside the field's range are clamped to it.
  void ChangeWidthField(int v);
  void ChangeHeightField(int v);
  void ChangeLeftField(int v);
  void ChangeTopField(int v);

  // True when the crop is not the whole picture.
  bool HasCrop() const;
  // Writes the crop part of the effects record (rectangle, handles, hasCrop). Without a picture
  // nothing is written.
  void ApplyTo(FileEffects& rec) const;

 private:
  TRectI ResizedCrop(TPoint to) const;  // a handle dragged to `to`
  TRectI MovedCrop(TPoint to) const;    // the whole crop dragged by `to` less the press point
  int MinDragSize() const;              // kMinFrameSize in source pixels, on the size step
  int MaxWidth() const;                 // the widest crop the fields allow at the current left/top
  int MaxHeight() const;
  void FitToRatio();

  TPreviewGeometry FGeom;
  TRectI FCrop;
  TRectI FCropAtPress;
  TPoint FPressPoint;
  TCropHandle FHandle = TCropHandle::None;
  int FSizeStep = 1;
  bool FKeepAspect = true;
  TAspectPreset FPreset = TAspectPreset::Original;
  TShape FCropArea;  // the crop's shape at the last release
};

}  // namespace tellamo::effects
