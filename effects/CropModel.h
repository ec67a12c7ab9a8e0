#pragma once
// The crop frame of the effects editor: nine handles in preview coordinates, mouse dragging,
// aspect presets and the four numeric fields (width, height, left, top in source pixels).
// Plain C++; the dialog forwards its events here and shows what the model holds.
#include <array>

#include "effects/EditorTypes.h"
#include "effects/PreviewGeometry.h"
#include "profiles/QueueRecords.h"

namespace tellamo::effects {

// Smallest frame a mouse drag leaves, in preview pixels.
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

class TCropModel {
 public:
  explicit TCropModel(const TPreviewGeometry& g);

  // Frame and fields from an effects record: its stored frame when it has a crop, else the
  // whole picture.
  void Load(const FileEffects& rec);
  // The whole picture, with its size in the fields.
  void ResetToFullPicture();

  const TPreviewGeometry& Geometry() const { return FGeom; }
  bool HasPicture() const { return FGeom.hasPicture; }
  const TCropFrame& Frame() const { return FFrame; }
  const TSpinValue& WidthField() const { return FWidth; }
  const TSpinValue& HeightField() const { return FHeight; }
  const TSpinValue& LeftField() const { return FLeft.Value; }
  const TSpinValue& TopField() const { return FTop.Value; }
  // The handle the last hover or press found.
  TCropHandle Handle() const { return FHandle; }
  // Height / width of the fields at the last release of the mouse: the "Crop Area" preset's ratio.
  float CropAreaRatio() const { return FCropAreaRatio; }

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

  // Width and height fields: a press on the spin buttons (or focus) marks the field as being
  // changed by the user and ties both maxima by the ratio; Change is the new value.
  void PressWidthField();
  void PressHeightField();
  void ExitWidthField() { FEditingWidth = false; }
  void ExitHeightField() { FEditingHeight = false; }
  void ChangeWidthField(int v);
  void ChangeHeightField(int v);

  // Left and top fields move the frame without resizing it.
  void EnterLeftField() { EnterPositionField(TAxis::X); }
  void PressLeftField() { PressPositionField(TAxis::X); }
  void ExitLeftField() { FLeft.Editing = false; }
  void ChangeLeftField(int v) { ChangePositionField(TAxis::X, v); }
  void EnterTopField() { EnterPositionField(TAxis::Y); }
  void PressTopField() { PressPositionField(TAxis::Y); }
  void ClickTopField();
  void ExitTopField() { FTop.Editing = false; }
  void ChangeTopField(int v) { ChangePositionField(TAxis::Y, v); }

  // Which fields the user is changing: only their changes move the frame.
  void ClearFocusFlags() { FEditingWidth = FEditingHeight = FLeft.Editing = FTop.Editing = false; }
  bool EditingWidth() const { return FEditingWidth; }
  bool EditingHeight() const { return FEditingHeight; }
  bool EditingLeft() const { return FLeft.Editing; }
  bool EditingTop() const { return FTop.Editing; }

  // True when the frame is not the whole picture.
  bool HasCrop() const;
  // Writes the crop part of the effects record (handles, kept area, hasCrop). Without a picture
  // nothing is written.
  void ApplyTo(FileEffects& rec) const;

 private:
  // The left (X) or top (Y) field. Its changes move the frame by the value's change since the
  // anchor, taken when the field gains focus or the direction of the changes turns.
  struct TPositionField {
    TSpinValue Value;
    bool Editing = false;
    int Reference = 0;      // value at focus or at the last spin-button press
    int LastDirection = 0;  // sign of the previous change
    int AnchorEdge = 0;     // the frame's left or top edge at the anchor
    int AnchorValue = 0;
  };

  TPositionField& PositionField(TAxis axis) { return axis == TAxis::X ? FLeft : FTop; }
  const TSpinValue& SizeField(TAxis axis) const { return axis == TAxis::X ? FWidth : FHeight; }
  void EnterPositionField(TAxis axis);
  void PressPositionField(TAxis axis);
  void ChangePositionField(TAxis axis, int v);
  void TakeAnchor(TAxis axis);
  void TakeAnchors();
  // The position field's range: the picture less the kept size.
  void UpdatePositionRange(TAxis axis);

  void FitFrameToRatio();
  TRectI ResizedEdges(TPoint to) const;  // a handle dragged to `to`
  TRectI MovedEdges(TPoint to) const;    // the whole frame dragged by `to` less the press point
  void SetFrame(const TRectI& edges, TCropFrame::TMid mid);
  void UpdateFieldsFromFrame();
  void TieFieldLimits();
  int ClampedWidthValue(int v) const;   // width in source pixels kept inside the picture
  int ClampedHeightValue(int v) const;
  bool FrameFitsPicture(const TCropFrame& f) const;
  float FieldRatio() const;  // height / width of the fields, 0 without a width

  TPreviewGeometry FGeom;
  TCropFrame FFrame;
  TCropFrame FFrameAtPress;
  TPoint FPressPoint;
  TCropHandle FHandle = TCropHandle::None;
  TSpinValue FWidth, FHeight;
  TPositionField FLeft, FTop;
  bool FEditingWidth = false, FEditingHeight = false;
  bool FKeepAspect = true;
  TAspectPreset FPreset = TAspectPreset::Original;
  float FCropAreaRatio = 0.0f;
};

}  // namespace tellamo::effects
