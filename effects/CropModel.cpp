#include "effects/CropModel.h"

#include <algorithm>

#include "effects/Rounding.h"

namespace tellamo::effects {

namespace {

int Sign(int v) { return (v > 0) - (v < 0); }

// Width and height fields never go below one source pixel: a zero-sized crop is not a crop.
constexpr int kMinFieldSize = 1;

int& Coord(TPoint& p, TAxis axis) { return axis == TAxis::X ? p.X : p.Y; }
int& LowEdge(TRectI& r, TAxis axis) { return axis == TAxis::X ? r.Left : r.Top; }
int& HighEdge(TRectI& r, TAxis axis) { return axis == TAxis::X ? r.Right : r.Bottom; }

// The picture's edges and size along an axis: the limits of the crop frame.
int PictureLow(const TPreviewGeometry& g, TAxis axis) { return axis == TAxis::X ? g.pictureLeft : g.pictureTop; }
int PictureHigh(const TPreviewGeometry& g, TAxis axis) {
  return axis == TAxis::X ? g.PictureRight() : g.PictureBottom();
}
int SourceSize(const TPreviewGeometry& g, TAxis axis) {
  return axis == TAxis::X ? g.SourceWidth() : g.SourceHeight();
}

// The handles row by row, as a 3 x 3 grid.
std::array<std::array<TPoint*, 3>, 3> Grid(CropHandles& h) {
  return {{{&h.topLeft, &h.topMiddle, &h.topRight},
           {&h.middleLeft, &h.centre, &h.middleRight},
           {&h.bottomLeft, &h.bottomMiddle, &h.bottomRight}}};
}

// Which of the frame's lines a handle drags along an axis.
enum class TDraggedLine { Low = 0, None = 1, High = 2 };
TDraggedLine DraggedLine(TCropHandle handle, TAxis axis) {
  const int index = static_cast<int>(handle) - 1;  // row by row from the top-left
  return static_cast<TDraggedLine>(axis == TAxis::X ? index % 3 : index / 3);
}

}  // namespace

std::array<int, 3> TCropFrame::Lines(TAxis axis) const {
  if (axis == TAxis::X) return {topLeft.X, topMiddle.X, topRight.X};
  return {topLeft.Y, middleLeft.Y, bottomLeft.Y};
}

void TCropFrame::SetLines(TAxis axis, const std::array<int, 3>& lines) {
  const auto grid = Grid(*this);
  for (size_t row = 0; row < 3; ++row)
    for (size_t column = 0; column < 3; ++column)
      Coord(*grid[row][column], axis) = lines[axis == TAxis::X ? column : row];
}

TCropFrame TCropFrame::FromEdges(int L, int T, int R, int B, TMid mid) {
  const int mx = mid == TMid::Halve ? (L + R) / 2 : RoundHalfEven((L + R) / 2.0);
  const int my = mid == TMid::Halve ? (T + B) / 2 : RoundHalfEven((T + B) / 2.0);
  TCropFrame f;
  f.SetLines(TAxis::X, {L, mx, R});
  f.SetLines(TAxis::Y, {T, my, B});
  return f;
}

namespace {

// Where each handle answers the mouse: a box around its point, edges included, in the order the
// hit test tries them. The corner boxes lie inside the frame.
struct THandleBox {
  TCropHandle handle;
  TPoint CropHandles::*point;
  int left, right, top, bottom;  // relative to the point
};
constexpr THandleBox kHandleBoxes[] = {
    {TCropHandle::TopLeft, &CropHandles::topLeft, 0, 10, 0, 10},
    {TCropHandle::TopMiddle, &CropHandles::topMiddle, -10, 10, -1, 1},
    {TCropHandle::TopRight, &CropHandles::topRight, -10, 0, 0, 10},
    {TCropHandle::MiddleLeft, &CropHandles::middleLeft, -1, 1, -10, 10},
    {TCropHandle::MiddleRight, &CropHandles::middleRight, -1, 1, -10, 10},
    {TCropHandle::BottomLeft, &CropHandles::bottomLeft, 0, 10, -11, 0},
    {TCropHandle::BottomMiddle, &CropHandles::bottomMiddle, -10, 10, -2, 0},
    {TCropHandle::BottomRight, &CropHandles::bottomRight, -10, 0, -11, 0},
};

}  // namespace

TCropHandle HitTestCropHandle(const TCropFrame& f, TPoint p) {
  for (const THandleBox& box : kHandleBoxes) {
    const TPoint at = f.*box.point;
    if (p.X >= at.X + box.left && p.X <= at.X + box.right && p.Y >= at.Y + box.top && p.Y <= at.Y + box.bottom)
      return box.handle;
  }
  return TCropHandle::Move;
}

TEditorCursor CropHandleCursor(TCropHandle handle) {
  switch (handle) {
    case TCropHandle::TopLeft:
    case TCropHandle::BottomRight: return TEditorCursor::SizeNWSE;
    case TCropHandle::TopRight:
    case TCropHandle::BottomLeft: return TEditorCursor::SizeNESW;
    case TCropHandle::TopMiddle:
    case TCropHandle::BottomMiddle: return TEditorCursor::SizeNS;
    case TCropHandle::MiddleLeft:
    case TCropHandle::MiddleRight: return TEditorCursor::SizeWE;
    case TCropHandle::Move: return TEditorCursor::Hand;
    case TCropHandle::None: break;
  }
  return TEditorCursor::Default;
}

TCropModel::TCropModel(const TPreviewGeometry& g) : FGeom(g) { ResetToFullPicture(); }

void TCropModel::ResetToFullPicture() {
  const TPreviewGeometry& g = FGeom;
  const TRectI picture{g.pictureLeft, g.pictureTop, g.PictureRight(), g.PictureBottom()};
  FFrame = TCropFrame::FromEdges(picture, TCropFrame::TMid::Halve);
  // The initial frame has its middle handles at the centre of the preview.
  FFrame.SetLines(TAxis::X, {picture.Left, g.previewWidth / 2, picture.Right});
  FFrame.SetLines(TAxis::Y, {picture.Top, g.previewHeight / 2, picture.Bottom});
  FFrameAtPress = FFrame;
  FWidth = {g.SourceWidth(), kMinFieldSize, g.SourceWidth()};
  FHeight = {g.SourceHeight(), kMinFieldSize, g.SourceHeight()};
  FLeft.Value = {};
  FTop.Value = {};
  TakeAnchors();
}

bool TCropModel::FrameFitsPicture(const TCropFrame& f) const {
  return f.Left() >= FGeom.pictureLeft && f.Right() <= FGeom.PictureRight() && f.Top() >= FGeom.pictureTop &&
         f.Bottom() <= FGeom.PictureBottom() && f.Right() > f.Left() && f.Bottom() > f.Top();
}

void TCropModel::Load(const FileEffects& rec) {
  ResetToFullPicture();
  if (!FGeom.hasPicture || !rec.hasCrop) return;
  const TCropFrame stored{rec.cropHandles};
  // A stored frame that does not fit this picture (another file, a damaged record) is dropped.
  if (!FrameFitsPicture(stored)) return;
  FFrame = FFrameAtPress = stored;
  // The fields show the stored area as it was applied, not as the frame rounds now.
  FWidth = {0, kMinFieldSize, FGeom.videoWidth};
  FHeight = {0, kMinFieldSize, FGeom.videoHeight};
  SetSpinValue(FWidth, std::max(kMinFieldSize, rec.cropWidth));
  SetSpinValue(FHeight, std::max(kMinFieldSize, rec.cropHeight));
  SetSpinValue(FLeft.Value, std::max(0, rec.cropTopLeft.X));
  SetSpinValue(FTop.Value, std::max(0, rec.cropTopLeft.Y));
  UpdatePositionRange(TAxis::X);
  UpdatePositionRange(TAxis::Y);
  TakeAnchors();
}

void TCropModel::SetFrame(const TRectI& edges, TCropFrame::TMid mid) { FFrame = TCropFrame::FromEdges(edges, mid); }

int TCropModel::ClampedWidthValue(int v) const {
  if (FGeom.hasPicture) v = std::min(v, FGeom.videoWidth - std::max(0, FGeom.SourceX(FFrame.Left())));
  return std::max(v, kMinFieldSize);
}

int TCropModel::ClampedHeightValue(int v) const {
  if (FGeom.hasPicture) v = std::min(v, FGeom.videoHeight - std::max(0, FGeom.SourceY(FFrame.Top())));
  return std::max(v, kMinFieldSize);
}

void TCropModel::UpdatePositionRange(TAxis axis) {
  SetSpinRange(PositionField(axis).Value, 0, std::max(0, SourceSize(FGeom, axis) - SizeField(axis).Value));
}

void TCropModel::UpdateFieldsFromFrame() {
  const TCropFrame& f = FFrame;
  SetSpinValue(FWidth, ClampedWidthValue(FGeom.SourceLength(f.Right() - f.Left())));
  SetSpinValue(FHeight, ClampedHeightValue(FGeom.SourceLength(f.Bottom() - f.Top())));
  SetSpinValue(FLeft.Value, std::max(0, FGeom.SourceX(f.Left())));
  SetSpinValue(FTop.Value, std::max(0, FGeom.SourceY(f.Top())));
  UpdatePositionRange(TAxis::X);
  UpdatePositionRange(TAxis::Y);
}

TEditorCursor TCropModel::Hover(TPoint p) {
  if (!FGeom.hasPicture) return TEditorCursor::Default;
  FHandle = HitTestCropHandle(FFrame, p);
  return CropHandleCursor(FHandle);
}

void TCropModel::Press(TPoint p) {
  FFrameAtPress = FFrame;
  FPressPoint = p;
  ClearFocusFlags();
  // The press decides the handle, as the hover before it would have.
  if (FGeom.hasPicture) FHandle = HitTestCropHandle(FFrame, p);
}

void TCropModel::Drag(TPoint p) {
  if (!FGeom.hasPicture || FHandle == TCropHandle::None) return;
  SetFrame(FHandle == TCropHandle::Move ? MovedEdges(p) : ResizedEdges(p), TCropFrame::TMid::Halve);
  UpdateFieldsFromFrame();
}

TRectI TCropModel::ResizedEdges(TPoint to) const {
  TRectI e = FFrame.Edges();
  // The limits keep the frame at least kMinFrameSize wide and high and inside the picture;
  // the picture border wins over the minimum size when the frame is already smaller.
  for (TAxis axis : {TAxis::X, TAxis::Y}) {
    int& low = LowEdge(e, axis);
    int& high = HighEdge(e, axis);
    const int wanted = Coord(to, axis);
    switch (DraggedLine(FHandle, axis)) {
      case TDraggedLine::Low: low = std::max(std::min(wanted, high - kMinFrameSize), PictureLow(FGeom, axis)); break;
      case TDraggedLine::High: high = std::min(std::max(wanted, low + kMinFrameSize), PictureHigh(FGeom, axis)); break;
      case TDraggedLine::None: break;  // a middle handle leaves this axis alone
    }
  }
  return e;
}

TRectI TCropModel::MovedEdges(TPoint to) const {
  const TPreviewGeometry& g = FGeom;
  const TCropFrame& old = FFrameAtPress;
  TRectI e = FFrame.Edges();
  const int dx = to.X - FPressPoint.X;
  const int dy = to.Y - FPressPoint.Y;
  // Horizontally the step is taken only when the whole frame stays inside.
  if (old.Left() + dx >= g.pictureLeft && old.Right() + dx <= g.PictureRight()) {
    e.Left = old.Left() + dx;
    e.Right = old.Right() + dx;
  }
  // Vertically the frame is placed against the limit it would cross.
  const int height = old.Bottom() - old.Top();
  int top = old.Top() + dy;
  if (top < g.pictureTop) top = g.pictureTop;
  if (top + height > g.PictureBottom()) top = g.PictureBottom() - height;
  e.Top = top;
  e.Bottom = top + height;
  return e;
}

float TCropModel::FieldRatio() const {
  return FWidth.Value != 0 ? static_cast<float>(static_cast<double>(FHeight.Value) / FWidth.Value) : 0.0f;
}

void TCropModel::Release() {
  TakeAnchors();
  FCropAreaRatio = FieldRatio();
}

double TCropModel::Ratio() const {
  switch (FPreset) {
    case TAspectPreset::Original: return 1.0 / static_cast<double>(FGeom.aspectRatio);
    case TAspectPreset::CropArea: return static_cast<double>(FCropAreaRatio);
    case TAspectPreset::Wide16x9: return 9.0 / 16.0;
    case TAspectPreset::Standard4x3: return 3.0 / 4.0;
  }
  return 0.0;
}

void TCropModel::SetPreset(TAspectPreset preset) {
  FPreset = preset;
  switch (preset) {
    case TAspectPreset::Original: break;
    case TAspectPreset::CropArea: FCropAreaRatio = FieldRatio(); break;
    case TAspectPreset::Wide16x9:
    case TAspectPreset::Standard4x3: FitFrameToRatio(); break;
  }
}

// Keeps the frame's top-left and width and gives it the preset's height.
void TCropModel::FitFrameToRatio() {
  if (!FGeom.hasPicture) return;
  const double r = Ratio();
  TRectI e = FFrame.Edges();
  const double w = static_cast<double>(FGeom.pictureWidth) * FWidth.Value / FGeom.videoWidth;
  const double h = w * r;
  if (e.Top + h <= FGeom.PictureBottom()) {
    e.Bottom = e.Top + RoundHalfEven(h);
  } else {
    // Too high for the picture: keep the bottom on the picture and narrow the frame instead.
    e.Bottom = FGeom.PictureBottom();
    e.Right = e.Left + RoundHalfEven((FGeom.PictureBottom() - e.Top) / r);
  }
  e.Right = std::min(e.Right, FGeom.PictureRight());
  SetFrame(e, TCropFrame::TMid::Round);
  UpdateFieldsFromFrame();
}

void TCropModel::PressWidthField() {
  FEditingWidth = true;
  TieFieldLimits();
}

void TCropModel::PressHeightField() {
  FEditingHeight = true;
  TieFieldLimits();
}

void TCropModel::TieFieldLimits() {
  if (!FGeom.hasPicture) return;
  int wmax = FGeom.videoWidth - FGeom.SourceX(FFrame.Left());
  int hmax = FGeom.videoHeight - FGeom.SourceY(FFrame.Top());
  const double r = Ratio();
  if (r > 0) {
    if (hmax / r > wmax)
      hmax = RoundHalfEven(wmax * r);
    else
      wmax = RoundHalfEven(hmax / r);
  }
  SetSpinRange(FWidth, kMinFieldSize, wmax);
  SetSpinRange(FHeight, kMinFieldSize, hmax);
}

void TCropModel::ChangeWidthField(int v) {
  FWidth.Value = ClampToSpin(FWidth, v);
  if (!FEditingWidth || !FGeom.hasPicture) return;
  TRectI e = FFrame.Edges();
  const double w = static_cast<double>(FGeom.pictureWidth) * FWidth.Value / FGeom.videoWidth;
  e.Right = std::min(e.Left + RoundHalfEven(w), FGeom.PictureRight());
  if (FKeepAspect) {
    const int h = FPreset == TAspectPreset::Original ? RoundHalfEven(w / static_cast<double>(FGeom.aspectRatio))
                                                     : RoundHalfEven(w * Ratio());
    e.Bottom = std::min(e.Top + h, FGeom.PictureBottom());
  }
  SetFrame(e, TCropFrame::TMid::Round);
  if (FKeepAspect) SetSpinValue(FHeight, ClampedHeightValue(FGeom.SourceLength(e.Height())));
}

void TCropModel::ChangeHeightField(int v) {
  FHeight.Value = ClampToSpin(FHeight, v);
  if (!FEditingHeight || !FGeom.hasPicture) return;
  TRectI e = FFrame.Edges();
  const double h = FHeight.Value / static_cast<double>(FGeom.previewScale);
  e.Bottom = std::min(e.Top + RoundHalfEven(h), FGeom.PictureBottom());
  if (FKeepAspect) {
    const double r = Ratio();
    int w = e.Width();
    if (FPreset == TAspectPreset::Original)
      w = RoundHalfEven(h * static_cast<double>(FGeom.aspectRatio));
    else if (r > 0)
      w = RoundHalfEven(h / r);
    e.Right = std::min(e.Left + w, FGeom.PictureRight());
  }
  SetFrame(e, TCropFrame::TMid::Round);
  if (FKeepAspect) SetSpinValue(FWidth, ClampedWidthValue(FGeom.SourceLength(e.Width())));
}

void TCropModel::TakeAnchor(TAxis axis) {
  TPositionField& field = PositionField(axis);
  field.AnchorEdge = FFrame.Lines(axis)[0];
  field.AnchorValue = field.Value.Value;
}

void TCropModel::TakeAnchors() {
  TakeAnchor(TAxis::X);
  TakeAnchor(TAxis::Y);
}

void TCropModel::EnterPositionField(TAxis axis) {
  TPositionField& field = PositionField(axis);
  field.Editing = true;
  field.Reference = field.Value.Value;
  field.LastDirection = 0;
  TakeAnchor(axis);
  UpdatePositionRange(axis);
}

void TCropModel::PressPositionField(TAxis axis) {
  TPositionField& field = PositionField(axis);
  field.Editing = true;
  field.Reference = field.Value.Value;
}

void TCropModel::ClickTopField() { FEditingWidth = FEditingHeight = FLeft.Editing = false; }

void TCropModel::ChangePositionField(TAxis axis, int v) {
  TPositionField& field = PositionField(axis);
  field.Value.Value = ClampToSpin(field.Value, v);
  if (!field.Editing || !FGeom.hasPicture) return;
  const int direction = Sign(field.Reference - field.Value.Value);
  if (direction == 0 || direction != field.LastDirection) {
    // A new direction starts from where the frame is now: this change moves nothing.
    field.LastDirection = direction;
    TakeAnchor(axis);
    return;
  }
  const int delta =
      RoundHalfEven((field.Value.Value - field.AnchorValue) / static_cast<double>(FGeom.previewScale));
  std::array<int, 3> lines = FFrame.Lines(axis);
  const int low = lines[0], high = lines[2];
  const int pictureLow = PictureLow(FGeom, axis), pictureHigh = PictureHigh(FGeom, axis);
  int shift = field.AnchorEdge + delta - low;  // relative to the current frame
  if (shift > 0 && high >= pictureHigh) return;
  if (shift < 0 && low <= pictureLow) return;
  shift = std::clamp(shift, pictureLow - low, pictureHigh - high);
  for (int& line : lines) line += shift;
  FFrame.SetLines(axis, lines);
}

bool TCropModel::HasCrop() const {
  const TPreviewGeometry& g = FGeom;
  return FFrame.Edges() != TRectI{g.pictureLeft, g.pictureTop, g.PictureRight(), g.PictureBottom()};
}

void TCropModel::ApplyTo(FileEffects& rec) const {
  if (!FGeom.hasPicture) return;
  rec.cropHandles = static_cast<const CropHandles&>(FFrame);
  rec.cropTopLeft = {std::clamp(FGeom.SourceX(FFrame.Left()), 0, FGeom.videoWidth - 1),
                     std::clamp(FGeom.SourceY(FFrame.Top()), 0, FGeom.videoHeight - 1)};
  // The kept area never reaches past the picture: the crop filter refuses such an area.
  rec.cropWidth = std::clamp(FWidth.Value, 1, FGeom.videoWidth - rec.cropTopLeft.X);
  rec.cropHeight = std::clamp(FHeight.Value, 1, FGeom.videoHeight - rec.cropTopLeft.Y);
  rec.hasCrop = HasCrop();
}

}  // namespace tellamo::effects
