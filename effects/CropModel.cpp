#include "effects/CropModel.h"

#include <algorithm>

#include "effects/Rounding.h"

namespace tellamo::effects {

namespace {

int Sign(int v) { return (v > 0) - (v < 0); }

// Width and height fields never go below one source pixel: a zero-sized crop is not a crop.
constexpr int kMinFieldSize = 1;

}  // namespace

TCropFrame TCropFrame::FromEdges(int L, int T, int R, int B, TMid mid) {
  int mx, my;
  if (mid == TMid::Halve) {
    mx = (L + R) / 2;
    my = (T + B) / 2;
  } else {
    mx = RoundHalfEven((L + R) / 2.0);
    my = RoundHalfEven((T + B) / 2.0);
  }
  TCropFrame f;
  f.topl = {L, T};
  f.topm = {mx, T};
  f.topr = {R, T};
  f.middlel = {L, my};
  f.middlem = {mx, my};
  f.middler = {R, my};
  f.bottoml = {L, B};
  f.bottomm = {mx, B};
  f.bottomr = {R, B};
  return f;
}

int HitTestCropHandle(const TCropFrame& f, TPoint p) {
  auto in = [&p](int x0, int x1, int y0, int y1) {
    return p.X >= x0 && p.X <= x1 && p.Y >= y0 && p.Y <= y1;
  };
  if (in(f.topl.X, f.topl.X + 10, f.topl.Y, f.topl.Y + 10)) return 1;
  if (in(f.topm.X - 10, f.topm.X + 10, f.topm.Y - 1, f.topm.Y + 1)) return 2;
  if (in(f.topr.X - 10, f.topr.X, f.topr.Y, f.topr.Y + 10)) return 3;
  if (in(f.middlel.X - 1, f.middlel.X + 1, f.middlel.Y - 10, f.middlel.Y + 10)) return 4;
  if (in(f.middler.X - 1, f.middler.X + 1, f.middler.Y - 10, f.middler.Y + 10)) return 6;
  if (in(f.bottoml.X, f.bottoml.X + 10, f.bottoml.Y - 11, f.bottoml.Y)) return 7;
  if (in(f.bottomm.X - 10, f.bottomm.X + 10, f.bottomm.Y - 2, f.bottomm.Y)) return 8;
  if (in(f.bottomr.X - 10, f.bottomr.X, f.bottomr.Y - 11, f.bottomr.Y)) return 9;
  return 5;
}

TEditorCursor CropHandleCursor(int mposition) {
  switch (mposition) {
    case 1:
    case 9: return TEditorCursor::SizeNWSE;
    case 3:
    case 7: return TEditorCursor::SizeNESW;
    case 2:
    case 8: return TEditorCursor::SizeNS;
    case 4:
    case 6: return TEditorCursor::SizeWE;
    case 5: return TEditorCursor::Hand;
    default: return TEditorCursor::Default;
  }
}

TCropModel::TCropModel(const TPreviewGeometry& g) : FGeom(g) { ResetToFullPicture(); }

void TCropModel::ResetToFullPicture() {
  const TPreviewGeometry& g = FGeom;
  FFrame = TCropFrame::FromEdges(g.limleft, g.toph, g.limright, g.bottomh, TCropFrame::TMid::Halve);
  // The initial frame has its middle handles at the centre of the preview.
  const int mx = g.Wp / 2, my = g.Hp / 2;
  FFrame.topm.X = FFrame.middlem.X = FFrame.bottomm.X = mx;
  FFrame.middlel.Y = FFrame.middlem.Y = FFrame.middler.Y = my;
  FOld = FFrame;
  FWidth = {g.SourceWidth(), kMinFieldSize, g.SourceWidth()};
  FHeight = {g.SourceHeight(), kMinFieldSize, g.SourceHeight()};
  FLeft = {0, 0, 0};
  FTop = {0, 0, 0};
  TakeLeftAnchor();
  TakeTopAnchor();
}

bool TCropModel::FrameFitsPicture(const TCropFrame& f) const {
  return f.Left() >= FGeom.limleft && f.Right() <= FGeom.limright && f.Top() >= FGeom.limtop &&
         f.Bottom() <= FGeom.limbottom && f.Right() > f.Left() && f.Bottom() > f.Top();
}

void TCropModel::Load(const FileEffects& rec) {
  ResetToFullPicture();
  if (!FGeom.valid || !rec.havecrop) return;
  TCropFrame f;
  f.topl = rec.topl;
  f.topm = rec.topm;
  f.topr = rec.topr;
  f.middlel = rec.middlel;
  f.middlem = rec.middlem;
  f.middler = rec.middler;
  f.bottoml = rec.bottoml;
  f.bottomm = rec.bottomm;
  f.bottomr = rec.bottomr;
  // A stored frame that does not fit this picture (another file, a damaged record) is dropped.
  if (!FrameFitsPicture(f)) return;
  FFrame = f;
  FOld = f;
  const int W = FGeom.W, H = FGeom.H;
  FWidth = {0, kMinFieldSize, W};
  FHeight = {0, kMinFieldSize, H};
  SetSpinValue(FWidth, std::max(kMinFieldSize, rec.w));
  SetSpinValue(FHeight, std::max(kMinFieldSize, rec.h));
  FLeft = {0, 0, 0};
  FTop = {0, 0, 0};
  SetSpinValue(FLeft, std::max(0, rec.p.X));
  SetSpinValue(FTop, std::max(0, rec.p.Y));
  SetSpinRange(FLeft, 0, std::max(0, W - FWidth.Value));
  SetSpinRange(FTop, 0, std::max(0, H - FHeight.Value));
  TakeLeftAnchor();
  TakeTopAnchor();
}

void TCropModel::SetFrame(int L, int T, int R, int B, TCropFrame::TMid mid) {
  FFrame = TCropFrame::FromEdges(L, T, R, B, mid);
}

int TCropModel::ClampedWidthValue(int v) const {
  if (FGeom.valid) v = std::min(v, FGeom.W - std::max(0, FGeom.SourceX(FFrame.Left())));
  return std::max(v, kMinFieldSize);
}

int TCropModel::ClampedHeightValue(int v) const {
  if (FGeom.valid) v = std::min(v, FGeom.H - std::max(0, FGeom.SourceY(FFrame.Top())));
  return std::max(v, kMinFieldSize);
}

void TCropModel::UpdateFieldsFromFrame() {
  const TCropFrame& f = FFrame;
  SetSpinValue(FWidth, ClampedWidthValue(FGeom.SourceLength(f.Right() - f.Left())));
  SetSpinValue(FHeight, ClampedHeightValue(FGeom.SourceLength(f.Bottom() - f.Top())));
  SetSpinValue(FLeft, std::max(0, FGeom.SourceX(f.Left())));
  SetSpinValue(FTop, std::max(0, FGeom.SourceY(f.Top())));
  SetSpinRange(FLeft, 0, std::max(0, FGeom.SourceWidth() - FWidth.Value));
  SetSpinRange(FTop, 0, std::max(0, FGeom.SourceHeight() - FHeight.Value));
}

TEditorCursor TCropModel::Hover(TPoint p) {
  if (!FGeom.valid) return TEditorCursor::Default;
  FMPosition = HitTestCropHandle(FFrame, p);
  return CropHandleCursor(FMPosition);
}

void TCropModel::Press(TPoint p) {
  FOld = FFrame;
  FDown = p;
  ClearFocusFlags();
  // The press decides the handle, as the hover before it would have.
  if (FGeom.valid) FMPosition = HitTestCropHandle(FFrame, p);
}

void TCropModel::Drag(TPoint p) {
  if (!FGeom.valid || FMPosition < 1 || FMPosition > 9) return;
  const TPreviewGeometry& g = FGeom;
  int L = FFrame.Left(), R = FFrame.Right(), T = FFrame.Top(), B = FFrame.Bottom();
  // The limits keep the frame at least kMinFrameSize wide and high and inside the picture;
  // the picture border wins over the minimum size when the frame is already smaller.
  auto leftEdge = [&](int x) { return std::max(std::min(x, R - kMinFrameSize), g.limleft); };
  auto rightEdge = [&](int x) { return std::min(std::max(x, L + kMinFrameSize), g.limright); };
  auto topEdge = [&](int y) { return std::max(std::min(y, B - kMinFrameSize), g.limtop); };
  auto bottomEdge = [&](int y) { return std::min(std::max(y, T + kMinFrameSize), g.limbottom); };

  switch (FMPosition) {
    case 1: L = leftEdge(p.X); T = topEdge(p.Y); break;
    case 2: T = topEdge(p.Y); break;
    case 3: R = rightEdge(p.X); T = topEdge(p.Y); break;
    case 4: L = leftEdge(p.X); break;
    case 6: R = rightEdge(p.X); break;
    case 7: L = leftEdge(p.X); B = bottomEdge(p.Y); break;
    case 8: B = bottomEdge(p.Y); break;
    case 9: R = rightEdge(p.X); B = bottomEdge(p.Y); break;
    case 5: {
      const int dx = p.X - FDown.X;
      const int dy = p.Y - FDown.Y;
      // Horizontally the step is taken only when the whole frame stays inside.
      if (FOld.Left() + dx >= g.limleft && FOld.Right() + dx <= g.limright) {
        L = FOld.Left() + dx;
        R = FOld.Right() + dx;
      }
      // Vertically the frame is placed against the limit it would cross.
      const int height = FOld.Bottom() - FOld.Top();
      int top = FOld.Top() + dy;
      if (top < g.limtop) top = g.limtop;
      if (top + height > g.limbottom) top = g.limbottom - height;
      T = top;
      B = top + height;
      break;
    }
    default: return;
  }
  SetFrame(L, T, R, B, TCropFrame::TMid::Halve);
  UpdateFieldsFromFrame();
}

void TCropModel::Release() {
  TakeLeftAnchor();
  TakeTopAnchor();
  FNb = FWidth.Value != 0 ? static_cast<float>(static_cast<double>(FHeight.Value) / FWidth.Value)
                          : 0.0f;
}

double TCropModel::Ratio() const {
  switch (FPreset) {
    case TAspectPreset::Original: return 1.0 / static_cast<double>(FGeom.pbili);
    case TAspectPreset::CropArea: return static_cast<double>(FNb);
    case TAspectPreset::Wide16x9: return 9.0 / 16.0;
    case TAspectPreset::Standard4x3: return 3.0 / 4.0;
  }
  return 0.0;
}

void TCropModel::SetPreset(TAspectPreset preset) {
  FPreset = preset;
  if (preset == TAspectPreset::Original) return;
  if (preset == TAspectPreset::CropArea) {
    FNb = FWidth.Value != 0 ? static_cast<float>(static_cast<double>(FHeight.Value) / FWidth.Value)
                            : 0.0f;
    return;
  }
  if (!FGeom.valid) return;
  const double r = Ratio();
  const int L = FFrame.Left(), T = FFrame.Top();
  int R = FFrame.Right(), B;
  const double w = static_cast<double>(FGeom.widthh) * FWidth.Value / FGeom.W;
  const double h = w * r;
  if (T + h <= FGeom.limbottom) {
    B = T + RoundHalfEven(h);
  } else {
    // Too high for the picture: keep the bottom on the picture and narrow the frame instead.
    B = FGeom.limbottom;
    R = L + RoundHalfEven((FGeom.limbottom - T) / r);
  }
  R = std::min(R, FGeom.limright);
  SetFrame(L, T, R, B, TCropFrame::TMid::Round);
  UpdateFieldsFromFrame();
}

void TCropModel::PressWidthField() {
  Fcxse1 = true;
  TieFieldLimits();
}

void TCropModel::PressHeightField() {
  Fcxse2 = true;
  TieFieldLimits();
}

void TCropModel::TieFieldLimits() {
  if (!FGeom.valid) return;
  int wmax = FGeom.W - FGeom.SourceX(FFrame.Left());
  int hmax = FGeom.H - FGeom.SourceY(FFrame.Top());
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
  if (!Fcxse1 || !FGeom.valid) return;
  const int L = FFrame.Left(), T = FFrame.Top();
  int B = FFrame.Bottom();
  const double w = static_cast<double>(FGeom.widthh) * FWidth.Value / FGeom.W;
  const int R = std::min(L + RoundHalfEven(w), FGeom.limright);
  if (FKeepAspect) {
    const int h = FPreset == TAspectPreset::Original
                      ? RoundHalfEven(w / static_cast<double>(FGeom.pbili))
                      : RoundHalfEven(w * Ratio());
    B = std::min(T + h, FGeom.limbottom);
  }
  SetFrame(L, T, R, B, TCropFrame::TMid::Round);
  if (FKeepAspect) SetSpinValue(FHeight, ClampedHeightValue(FGeom.SourceLength(B - T)));
}

void TCropModel::ChangeHeightField(int v) {
  FHeight.Value = ClampToSpin(FHeight, v);
  if (!Fcxse2 || !FGeom.valid) return;
  const int L = FFrame.Left(), T = FFrame.Top();
  int R = FFrame.Right();
  const double h = FHeight.Value / static_cast<double>(FGeom.bili);
  const int B = std::min(T + RoundHalfEven(h), FGeom.limbottom);
  if (FKeepAspect) {
    const double r = Ratio();
    int w = R - L;
    if (FPreset == TAspectPreset::Original)
      w = RoundHalfEven(h * static_cast<double>(FGeom.pbili));
    else if (r > 0)
      w = RoundHalfEven(h / r);
    R = std::min(L + w, FGeom.limright);
  }
  SetFrame(L, T, R, B, TCropFrame::TMid::Round);
  if (FKeepAspect) SetSpinValue(FWidth, ClampedWidthValue(FGeom.SourceLength(R - L)));
}

void TCropModel::TakeLeftAnchor() {
  FLeftState.Anchor = {FFrame.topl.X, FFrame.topm.X, FFrame.topr.X};
  FLeftState.AnchorValue = FLeft.Value;
}

void TCropModel::TakeTopAnchor() {
  FTopState.Anchor = {FFrame.topl.Y, FFrame.middlel.Y, FFrame.bottoml.Y};
  FTopState.AnchorValue = FTop.Value;
}

void TCropModel::EnterLeftField() {
  Fl = true;
  FLeftState.Reference = FLeft.Value;
  FLeftState.LastDirection = 0;
  TakeLeftAnchor();
  SetSpinRange(FLeft, 0, std::max(0, FGeom.SourceWidth() - FWidth.Value));
}

void TCropModel::PressLeftField() {
  Fl = true;
  FLeftState.Reference = FLeft.Value;
}

void TCropModel::ChangeLeftField(int v) {
  FLeft.Value = ClampToSpin(FLeft, v);
  if (!Fl || !FGeom.valid) return;
  TPositionFieldState& s = FLeftState;
  const int dir = Sign(s.Reference - FLeft.Value);
  if (dir == 0 || dir != s.LastDirection) {
    // A new direction starts from where the frame is now: this change moves nothing.
    s.LastDirection = dir;
    TakeLeftAnchor();
    return;
  }
  const int delta = RoundHalfEven((FLeft.Value - s.AnchorValue) / static_cast<double>(FGeom.bili));
  const int L = FFrame.Left(), R = FFrame.Right();
  int shift = s.Anchor[0] + delta - L;  // relative to the current frame
  if (shift > 0 && R >= FGeom.limright) return;
  if (shift < 0 && L <= FGeom.limleft) return;
  shift = std::clamp(shift, FGeom.limleft - L, FGeom.limright - R);
  const int mx = FFrame.topm.X + shift;
  FFrame.topl.X = FFrame.middlel.X = FFrame.bottoml.X = L + shift;
  FFrame.topm.X = FFrame.middlem.X = FFrame.bottomm.X = mx;
  FFrame.topr.X = FFrame.middler.X = FFrame.bottomr.X = R + shift;
}

void TCropModel::EnterTopField() {
  Ft = true;
  FTopState.Reference = FTop.Value;
  FTopState.LastDirection = 0;
  TakeTopAnchor();
  SetSpinRange(FTop, 0, std::max(0, FGeom.SourceHeight() - FHeight.Value));
}

void TCropModel::PressTopField() {
  Ft = true;
  FTopState.Reference = FTop.Value;
}

void TCropModel::ClickTopField() {
  Fcxse1 = Fcxse2 = Fl = false;
}

void TCropModel::ChangeTopField(int v) {
  FTop.Value = ClampToSpin(FTop, v);
  if (!Ft || !FGeom.valid) return;
  TPositionFieldState& s = FTopState;
  const int dir = Sign(s.Reference - FTop.Value);
  if (dir == 0 || dir != s.LastDirection) {
    s.LastDirection = dir;
    TakeTopAnchor();
    return;
  }
  const int delta = RoundHalfEven((FTop.Value - s.AnchorValue) / static_cast<double>(FGeom.bili));
  const int T = FFrame.Top(), B = FFrame.Bottom();
  int shift = s.Anchor[0] + delta - T;
  if (shift > 0 && B >= FGeom.limbottom) return;
  if (shift < 0 && T <= FGeom.limtop) return;
  shift = std::clamp(shift, FGeom.limtop - T, FGeom.limbottom - B);
  const int my = FFrame.middlel.Y + shift;
  FFrame.topl.Y = FFrame.topm.Y = FFrame.topr.Y = T + shift;
  FFrame.middlel.Y = FFrame.middlem.Y = FFrame.middler.Y = my;
  FFrame.bottoml.Y = FFrame.bottomm.Y = FFrame.bottomr.Y = B + shift;
}

bool TCropModel::HaveCrop() const {
  const TPreviewGeometry& g = FGeom;
  return !(FFrame.Left() == g.chushitl.X && FFrame.Top() == g.chushitl.Y &&
           FFrame.Right() == g.chushitr.X && FFrame.Bottom() == g.chushibl.Y);
}

void TCropModel::ApplyTo(FileEffects& rec) const {
  if (!FGeom.valid) return;
  rec.topl = FFrame.topl;
  rec.topm = FFrame.topm;
  rec.topr = FFrame.topr;
  rec.middlel = FFrame.middlel;
  rec.middlem = FFrame.middlem;
  rec.middler = FFrame.middler;
  rec.bottoml = FFrame.bottoml;
  rec.bottomm = FFrame.bottomm;
  rec.bottomr = FFrame.bottomr;
  rec.p = {std::clamp(FGeom.SourceX(FFrame.Left()), 0, FGeom.W - 1),
           std::clamp(FGeom.SourceY(FFrame.Top()), 0, FGeom.H - 1)};
  // The kept area never reaches past the picture: the crop filter refuses such an area.
  rec.w = std::clamp(FWidth.Value, 1, FGeom.W - rec.p.X);
  rec.h = std::clamp(FHeight.Value, 1, FGeom.H - rec.p.Y);
  rec.havecrop = HaveCrop();
}

}  // namespace tellamo::effects
