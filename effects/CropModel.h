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

struct TCropFrame {
  TPoint topl, topm, topr;
  TPoint middlel, middlem, middler;
  TPoint bottoml, bottomm, bottomr;

  int Left() const { return topl.X; }
  int Right() const { return topr.X; }
  int Top() const { return topl.Y; }
  int Bottom() const { return bottoml.Y; }

  // How the middle column and row are placed between the edges.
  enum class TMid { Halve, Round };  // integer halving (mouse) or rounding (fields)
  static TCropFrame FromEdges(int L, int T, int R, int B, TMid mid);

  friend bool operator==(const TCropFrame&, const TCropFrame&) = default;
};

// Handle under the preview point p, by the editor's table (first match in the order
// 1, 2, 3, 4, 6, 7, 8, 9; anything else is 5, "move the frame").
int HitTestCropHandle(const TCropFrame& f, TPoint p);
TEditorCursor CropHandleCursor(int mposition);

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
  // The whole picture with W x H in the fields.
  void ResetToFullPicture();

  const TPreviewGeometry& Geometry() const { return FGeom; }
  bool HasPicture() const { return FGeom.valid; }
  const TCropFrame& Frame() const { return FFrame; }
  const TSpinValue& WidthField() const { return FWidth; }
  const TSpinValue& HeightField() const { return FHeight; }
  const TSpinValue& LeftField() const { return FLeft; }
  const TSpinValue& TopField() const { return FTop; }
  int MPosition() const { return FMPosition; }
  float Nb() const { return FNb; }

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
  void ExitWidthField() { Fcxse1 = false; }
  void ExitHeightField() { Fcxse2 = false; }
  void ChangeWidthField(int v);
  void ChangeHeightField(int v);

  // Left and top fields move the frame without resizing it.
  void EnterLeftField();
  void PressLeftField();
  void ExitLeftField() { Fl = false; }
  void ChangeLeftField(int v);
  void EnterTopField();
  void PressTopField();
  void ClickTopField();
  void ExitTopField() { Ft = false; }
  void ChangeTopField(int v);

  void ClearFocusFlags() { Fcxse1 = Fcxse2 = Fl = Ft = false; }
  bool WidthFlag() const { return Fcxse1; }
  bool HeightFlag() const { return Fcxse2; }
  bool LeftFlag() const { return Fl; }
  bool TopFlag() const { return Ft; }

  // True when the frame is not the whole picture.
  bool HaveCrop() const;
  // Writes the crop part of the effects record (points, w, h, p, havecrop). Without a picture
  // nothing is written.
  void ApplyTo(FileEffects& rec) const;

 private:
  struct TPositionFieldState {
    int Reference = 0;      // value at focus or at the last spin-button press
    int LastDirection = 0;  // sign of the previous change
    std::array<int, 3> Anchor{};  // frame coordinates (columns or rows) at the anchor
    int AnchorValue = 0;
  };

  void SetFrame(int L, int T, int R, int B, TCropFrame::TMid mid);
  void UpdateFieldsFromFrame();
  void TieFieldLimits();
  void TakeLeftAnchor();
  void TakeTopAnchor();
  int ClampedWidthValue(int v) const;   // width in source pixels kept inside the picture
  int ClampedHeightValue(int v) const;
  bool FrameFitsPicture(const TCropFrame& f) const;

  TPreviewGeometry FGeom;
  TCropFrame FFrame, FOld;
  TPoint FDown;
  int FMPosition = 0;
  TSpinValue FWidth, FHeight, FLeft, FTop;
  bool FKeepAspect = true;
  TAspectPreset FPreset = TAspectPreset::Original;
  float FNb = 0.0f;
  bool Fcxse1 = false, Fcxse2 = false, Fl = false, Ft = false;
  TPositionFieldState FLeftState, FTopState;
};

}  // namespace tellamo::effects
