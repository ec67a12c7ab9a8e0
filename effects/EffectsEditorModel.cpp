/*
 * Ties one file's preview geometry, crop model and watermark model together behind one object that
 * the dialog drives. Both sub-models get the same geometry and are loaded from the stored effects
 * record. Mouse events go to whichever model the active tab selects. Overlay merges the crop
 * frame, the handles or guides, and the texts into one painting plan, and ApplyTo writes both
 * models back into the record.
 */
#include "effects/EffectsEditorModel.h"

namespace tellamo::effects {

// Each stroke counts both ends, so L to L+9 is 10 pixels and mx-10 to mx+9 is 20. Strokes on R and
// B run back into the frame: with Right() = 200 the top-right horizontal stroke covers 199 down to
// 190.
std::vector<TStroke> CropHandleStrokes(const TCropFrame& f) {
  const int L = f.Left(), T = f.Top();
  const int R = f.Right() - 1, B = f.Bottom() - 1;  // one pixel inside
  const int mx = f.topMiddle.X, my = f.middleLeft.Y;
  const int cx = f.centre.X, cy = f.centre.Y;
  return {
      {{L, T}, {L + 9, T}},           {{L, T}, {L, T + 9}},            // top-left
      {{mx - 10, T}, {mx + 9, T}},                                     // top middle
      {{R, T}, {R - 9, T}},           {{R, T}, {R, T + 9}},            // top-right
      {{L, my - 10}, {L, my + 9}},                                     // left middle
      {{cx - 10, cy}, {cx + 9, cy}},  {{cx, cy - 10}, {cx, cy + 9}},   // centre
      {{R, my - 10}, {R, my + 9}},                                     // right middle
      {{L, B}, {L + 9, B}},           {{L, B}, {L, B - 9}},            // bottom-left
      {{mx - 10, B}, {mx + 9, B}},                                     // bottom middle
      {{R, B}, {R - 9, B}},           {{R, B}, {R, B - 9}},            // bottom-right
  };
}

// FGeom is declared before FCrop and FWatermark, so it is built before they receive it; reordering
// those members would hand them an unbuilt geometry.
TEffectsEditorModel::TEffectsEditorModel(int videoWidth, int videoHeight, const FileEffects& rec,
                                         std::string defaultFace, int previewWidth, int previewHeight)
    : FGeom(TPreviewGeometry::Make(videoWidth, videoHeight, previewWidth, previewHeight)),
      FCrop(FGeom),
      FWatermark(FGeom, std::move(defaultFace)) {
  FCrop.Load(rec);
  FWatermark.Load(rec);
}

TEditorCursor TEffectsEditorModel::MouseMove(TPoint p, bool leftButton) {
  if (FMode == TEditorMode::Crop) {
    // While the button is down FCursor is left alone, so a drag keeps returning the cursor chosen
    // at the last hover.
    if (leftButton)
      FCrop.Drag(p);
    else
      FCursor = FCrop.Hover(p);
  } else {
    if (leftButton)
      FWatermark.Drag(p);
    else
      FCursor = FWatermark.Hover(p);
  }
  return FCursor;
}

void TEffectsEditorModel::MouseDown(TPoint p) {
  // The watermark drag needs no press; it acts on the cursor from the last hover.
  if (FMode == TEditorMode::Crop) FCrop.Press(p);
}

void TEffectsEditorModel::MouseUp(TPoint) {
  if (FMode == TEditorMode::Crop) FCrop.Release();
}

TOverlayPlan TEffectsEditorModel::Overlay() const {
  TOverlayPlan plan;
  plan.Width = FGeom.previewWidth;
  plan.Height = FGeom.previewHeight;
  const TCropFrame f = FCrop.Frame();
  plan.Window = {f.Left(), f.Top(), f.Right(), f.Bottom()};
  if (FMode == TEditorMode::Crop) {
    if (FGeom.hasPicture) plan.Handles = CropHandleStrokes(f);
  } else {
    // Guides are computed against the crop's source rectangle, so without lines they cross where a
    // new line would start inside the crop.
    plan.Guides = FWatermark.GuideLines(FCrop.Source());
    plan.Guides->Highlighted = FHighlightedGuide;
  }
  // Texts are added on both tabs; they stay in source pixels and View maps them into the picture's
  // place.
  plan.Texts = FWatermark.TextDrawings();
  plan.View = {FGeom.pictureLeft, FGeom.pictureTop, FGeom.ViewScale()};
  return plan;
}

std::string TEffectsEditorModel::OriginalSizeText() const {
  // Without a picture this gives the probed size as it stands, such as "-1X-1".
  return std::to_string(FGeom.videoWidth) + "X" + std::to_string(FGeom.videoHeight);
}

void TEffectsEditorModel::ApplyTo(FileEffects& rec) const {
  FCrop.ApplyTo(rec);
  FWatermark.ApplyTo(rec);
}

}  // namespace tellamo::effects
