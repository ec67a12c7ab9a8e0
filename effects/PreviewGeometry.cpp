#include "effects/PreviewGeometry.h"

#include "effects/Rounding.h"

namespace tellamo::effects {

TPreviewGeometry TPreviewGeometry::Make(int W, int H, int Wp, int Hp) {
  TPreviewGeometry g;
  g.W = W;
  g.H = H;
  g.Wp = Wp;
  g.Hp = Hp;
  g.valid = W > 0 && H > 0 && Wp > 0 && Hp > 0;
  // Without a picture the preview area itself stands in for one, 1:1.
  const int w = g.valid ? W : Wp;
  const int h = g.valid ? H : Hp;
  g.pbili = static_cast<float>(static_cast<double>(w) / h);
  const bool tall = static_cast<int64_t>(w) * Hp < static_cast<int64_t>(h) * Wp;
  if (!tall) {
    g.bili = static_cast<float>(static_cast<double>(w) / Wp);
    g.widthh = Wp;
    g.lefth = 0;
    g.heighh = RoundHalfEven(static_cast<double>(h) * Wp / w);
    g.toph = RoundHalfEven((Hp - g.heighh) / 2.0);
  } else {
    g.bili = static_cast<float>(static_cast<double>(h) / Hp);
    g.heighh = Hp;
    g.toph = 0;
    g.widthh = RoundHalfEven(static_cast<double>(w) * Hp / h);
    g.lefth = RoundHalfEven((Wp - g.widthh) / 2.0);
  }
  g.topp = g.toph;
  g.bottomh = g.toph + g.heighh;
  g.limtop = g.toph;
  g.limbottom = g.bottomh;
  g.limleft = g.lefth;
  g.limright = g.lefth + g.widthh;
  g.chushitl = {g.limleft, g.toph};
  g.chushitr = {g.limright, g.toph};
  g.chushibl = {g.limleft, g.bottomh};
  g.chushibr = {g.limright, g.bottomh};
  return g;
}

int TPreviewGeometry::SourceX(int x) const {
  return RoundHalfEven(static_cast<double>(x - lefth) * static_cast<double>(bili));
}

int TPreviewGeometry::SourceY(int y) const {
  return RoundHalfEven(static_cast<double>(y - toph) * static_cast<double>(bili));
}

int TPreviewGeometry::SourceLength(int len) const {
  return RoundHalfEven(static_cast<double>(len) * static_cast<double>(bili));
}

int TPreviewGeometry::PreviewX(int X) const {
  return RoundHalfEven(static_cast<double>(X) / static_cast<double>(bili)) + lefth;
}

int TPreviewGeometry::PreviewY(int Y) const {
  return RoundHalfEven(static_cast<double>(Y) / static_cast<double>(bili)) + toph;
}

TRectI FittedRect(const TRectI& canvas, int w, int h) {
  const int cw = canvas.Width();
  const int ch = canvas.Height();
  if (w <= 0 || h <= 0 || cw <= 0 || ch <= 0) return {};
  const double a = static_cast<double>(w) / cw;
  const double c = static_cast<double>(h) / ch;
  TRectI r = canvas;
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
