#include "effects/CropModel.h"

#include <algorithm>

#include "effects/Rounding.h"

namespace tellamo::effects {

namespace {

// Width and height never go below one source pixel: a zero-sized crop is not a crop.
constexpr int kMinFieldSize = 1;

int& Coord(TPoint& p, TAxis axis) { return axis == TAxis::X ? p.X : p.Y; }
int Coord(const TPoint& p, TAxis axis) { return axis == TAxis::X ? p.X : p.Y; }
int& LowEdge(TRectI& r, TAxis axis) { return axis == TAxis::X ? r.Left : r.Top; }
int& HighEdge(TRectI& r, TAxis axis) { return axis == TAxis::X ? r.Right : r.Bottom; }

// The picture's size along an axis, in source pixels: the limit of the crop.
int SourceSize(const TPreviewGeometry& g, TAxis axis) {
  return axis == TAxis::X ? g.SourceWidth() : g.SourceHeight();
}
// A preview coordinate as a source coordinate along an axis.
int ToSource(const TPreviewGeometry& g, TAxis axis, int v) { return axis == TAxis::X ? g.SourceX(v) : g.SourceY(v); }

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

int TShape::HeightAt(int width) const {
  return Valid() ? RoundHalfEven(static_cast<double>(width) * Height / Width) : 0;
}

int TShape::WidthAt(int height) const {
  return Valid() ? RoundHalfEven(static_cast<double>(height) * Width / Height) : 0;
}

TCropModel::TCropModel(const TPreviewGeometry& g) : FGeom(g) { ResetToFullPicture(); }

void TCropModel::ResetToFullPicture() {
  FCrop = FCropAtPress = {0, 0, FGeom.SourceWidth(), FGeom.SourceHeight()};
  FCropArea = {FCrop.Width(), FCrop.Height()};
}

void TCropModel::Load(const FileEffects& rec) {
  ResetToFullPicture();
  if (!FGeom.hasPicture || !rec.hasCrop) return;
  const TRectI stored{rec.cropTopLeft.X, rec.cropTopLeft.Y, rec.cropTopLeft.X + rec.cropWidth,
                      rec.cropTopLeft.Y + rec.cropHeight};
  // A stored crop that does not fit this picture (another file, a damaged record) is dropped.
  if (stored.Left < 0 || stored.Top < 0 || stored.Width() < 1 || stored.Height() < 1 ||
      stored.Right > FGeom.videoWidth || stored.Bottom > FGeom.videoHeight)
    return;
  FCrop = FCropAtPress = stored;
  FCropArea = {FCrop.Width(), FCrop.Height()};
}

TCropFrame TCropModel::Frame() const {
  return TCropFrame::FromEdges(FGeom.PreviewX(FCrop.Left), FGeom.PreviewY(FCrop.Top), FGeom.PreviewX(FCrop.Right),
                               FGeom.PreviewY(FCrop.Bottom), TCropFrame::TMid::Halve);
}

// ---- fields ------------------------------------------------------------------------------------

int TCropModel::MaxWidth() const {
  int w = FGeom.SourceWidth() - FCrop.Left;
  const TShape shape = Shape();
  if (FKeepAspect && shape.Valid()) {
    // The widest crop whose kept-shape height still fits below the top.
    const int room = FGeom.SourceHeight() - FCrop.Top;
    w = std::min(w, shape.WidthAt(room) + 1);
    while (w > kMinFieldSize && shape.HeightAt(w) > room) --w;
  }
  return std::max(w, kMinFieldSize);
}

int TCropModel::MaxHeight() const {
  int h = FGeom.SourceHeight() - FCrop.Top;
  const TShape shape = Shape();
  if (FKeepAspect && shape.Valid()) {
    const int room = FGeom.SourceWidth() - FCrop.Left;
    h = std::min(h, shape.HeightAt(room) + 1);
    while (h > kMinFieldSize && shape.WidthAt(h) > room) --h;
  }
  return std::max(h, kMinFieldSize);
}

// The ranges never cut the value shown: a crop the mouse made may be wider than the kept shape
// would allow.
TSpinValue TCropModel::WidthField() const {
  TSpinValue s{FCrop.Width(), kMinFieldSize, 0};
  SetSpinRange(s, kMinFieldSize, MaxWidth());
  return s;
}

TSpinValue TCropModel::HeightField() const {
  TSpinValue s{FCrop.Height(), kMinFieldSize, 0};
  SetSpinRange(s, kMinFieldSize, MaxHeight());
  return s;
}

TSpinValue TCropModel::LeftField() const {
  TSpinValue s{FCrop.Left, 0, 0};
  SetSpinRange(s, 0, FGeom.SourceWidth() - FCrop.Width());
  return s;
}

TSpinValue TCropModel::TopField() const {
  TSpinValue s{FCrop.Top, 0, 0};
  SetSpinRange(s, 0, FGeom.SourceHeight() - FCrop.Height());
  return s;
}

// Sizes take any value of their field's range as it is; the other size, kept to the shape, is
// held inside the picture.
void TCropModel::ChangeWidthField(int v) {
  if (!FGeom.hasPicture) return;
  const int w = ClampToSpin(WidthField(), v);
  FCrop.Right = FCrop.Left + w;
  const TShape shape = Shape();
  if (FKeepAspect && shape.Valid())
    FCrop.Bottom = FCrop.Top + std::clamp(shape.HeightAt(w), kMinFieldSize, FGeom.videoHeight - FCrop.Top);
}

void TCropModel::ChangeHeightField(int v) {
  if (!FGeom.hasPicture) return;
  const int h = ClampToSpin(HeightField(), v);
  FCrop.Bottom = FCrop.Top + h;
  const TShape shape = Shape();
  if (FKeepAspect && shape.Valid())
    FCrop.Right = FCrop.Left + std::clamp(shape.WidthAt(h), kMinFieldSize, FGeom.videoWidth - FCrop.Left);
}

void TCropModel::ChangeLeftField(int v) {
  if (!FGeom.hasPicture) return;
  const int w = FCrop.Width();
  FCrop.Left = std::clamp(v, 0, FGeom.videoWidth - w);
  FCrop.Right = FCrop.Left + w;
}

void TCropModel::ChangeTopField(int v) {
  if (!FGeom.hasPicture) return;
  const int h = FCrop.Height();
  FCrop.Top = std::clamp(v, 0, FGeom.videoHeight - h);
  FCrop.Bottom = FCrop.Top + h;
}

// ---- mouse -------------------------------------------------------------------------------------

TEditorCursor TCropModel::Hover(TPoint p) {
  if (!FGeom.hasPicture) return TEditorCursor::Default;
  FHandle = HitTestCropHandle(Frame(), p);
  return CropHandleCursor(FHandle);
}

void TCropModel::Press(TPoint p) {
  FCropAtPress = FCrop;
  FPressPoint = p;
  // The press decides the handle, as the hover before it would have.
  if (FGeom.hasPicture) FHandle = HitTestCropHandle(Frame(), p);
}

void TCropModel::Drag(TPoint p) {
  if (!FGeom.hasPicture || FHandle == TCropHandle::None) return;
  FCrop = FHandle == TCropHandle::Move ? MovedCrop(p) : ResizedCrop(p);
}

void TCropModel::Release() {
  FCropAtPress = FCrop;
  FCropArea = {FCrop.Width(), FCrop.Height()};
}

int TCropModel::MinDragSize() const {
  const int step = FSizeStep;
  int size = (FGeom.SourceLength(kMinFrameSize) + step - 1) / step * step;
  // A picture smaller than that: the whole picture, on the step where it has room for one.
  const int picture = std::min(FGeom.SourceWidth(), FGeom.SourceHeight());
  if (size > picture) size = std::max(step, picture / step * step);
  return std::min(std::max(size, 1), picture);
}

// The dragged edges go where the pointer is, on whole source pixels; the size they leave is a
// multiple of the size step, at least the minimum and inside the picture. The picture border wins
// over the minimum size when the crop is already smaller.
TRectI TCropModel::ResizedCrop(TPoint to) const {
  TRectI c = FCropAtPress;
  const int minSize = MinDragSize();
  const int step = FSizeStep;
  for (TAxis axis : {TAxis::X, TAxis::Y}) {
    int& low = LowEdge(c, axis);
    int& high = HighEdge(c, axis);
    const int limit = SourceSize(FGeom, axis);
    const int wanted = ToSource(FGeom, axis, Coord(to, axis));
    switch (DraggedLine(FHandle, axis)) {
      case TDraggedLine::Low: {
        low = std::max(std::min(wanted, high - minSize), 0);
        int size = RoundHalfEven(static_cast<double>(high - low) / step) * step;
        if (high - size < 0) size -= step;
        if (size >= 1) low = high - size;
        break;
      }
      case TDraggedLine::High: {
        high = std::min(std::max(wanted, low + minSize), limit);
        int size = RoundHalfEven(static_cast<double>(high - low) / step) * step;
        if (low + size > limit) size -= step;
        if (size >= 1) high = low + size;
        break;
      }
      case TDraggedLine::None: break;  // a middle handle leaves this axis alone
    }
  }
  return c;
}

TRectI TCropModel::MovedCrop(TPoint to) const {
  TRectI c = FCropAtPress;
  for (TAxis axis : {TAxis::X, TAxis::Y}) {
    const int size = HighEdge(c, axis) - LowEdge(c, axis);
    const int shift = FGeom.SourceLength(Coord(to, axis) - Coord(FPressPoint, axis));
    LowEdge(c, axis) = std::clamp(LowEdge(c, axis) + shift, 0, SourceSize(FGeom, axis) - size);
    HighEdge(c, axis) = LowEdge(c, axis) + size;
  }
  return c;
}

// ---- aspect presets ----------------------------------------------------------------------------

TShape TCropModel::Shape() const {
  switch (FPreset) {
    case TAspectPreset::Original: return {FGeom.SourceWidth(), FGeom.SourceHeight()};
    case TAspectPreset::CropArea: return FCropArea;
    case TAspectPreset::Wide16x9: return {16, 9};
    case TAspectPreset::Standard4x3: return {4, 3};
  }
  return {};
}

double TCropModel::Ratio() const {
  const TShape s = Shape();
  return s.Valid() ? static_cast<double>(s.Height) / s.Width : 0.0;
}

double TCropModel::CropAreaRatio() const {
  return FCropArea.Valid() ? static_cast<double>(FCropArea.Height) / FCropArea.Width : 0.0;
}

void TCropModel::SetPreset(TAspectPreset preset) {
  FPreset = preset;
  switch (preset) {
    case TAspectPreset::Original: break;
    case TAspectPreset::CropArea: FCropArea = {FCrop.Width(), FCrop.Height()}; break;
    case TAspectPreset::Wide16x9:
    case TAspectPreset::Standard4x3: FitToRatio(); break;
  }
}

// Keeps the crop's top-left and width and gives it the preset's height; too high for the
// picture, it keeps the bottom on the picture and narrows instead.
void TCropModel::FitToRatio() {
  if (!FGeom.hasPicture) return;
  const TShape shape = Shape();
  int h = shape.HeightAt(FCrop.Width());
  if (FCrop.Top + h <= FGeom.videoHeight) {
    FCrop.Bottom = FCrop.Top + std::max(h, kMinFieldSize);
    return;
  }
  h = FGeom.videoHeight - FCrop.Top;
  FCrop.Bottom = FCrop.Top + h;
  FCrop.Right = FCrop.Left + std::clamp(shape.WidthAt(h), kMinFieldSize, FGeom.videoWidth - FCrop.Left);
}

bool TCropModel::HasCrop() const { return FCrop != TRectI{0, 0, FGeom.SourceWidth(), FGeom.SourceHeight()}; }

void TCropModel::ApplyTo(FileEffects& rec) const {
  if (!FGeom.hasPicture) return;
  rec.cropHandles = static_cast<const CropHandles&>(Frame());
  rec.cropTopLeft = {FCrop.Left, FCrop.Top};
  rec.cropWidth = FCrop.Width();
  rec.cropHeight = FCrop.Height();
  rec.hasCrop = HasCrop();
}

}  // namespace tellamo::effects
