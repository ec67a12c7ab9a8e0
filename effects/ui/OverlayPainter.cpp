#include "effects/ui/OverlayPainter.h"

#include <QPainter>
#include <algorithm>

namespace tellamo::effects::ui {

namespace {

constexpr int kDotsPerMeter96Dpi = 3780;  // 96 dots per inch

// A stroke's pixels, both ends included.
QRect StrokeRect(const TStroke& s) {
  const QPoint a(std::min(s.From.X, s.To.X), std::min(s.From.Y, s.To.Y));
  const QPoint b(std::max(s.From.X, s.To.X), std::max(s.From.Y, s.To.Y));
  return QRect(a, b);
}

}  // namespace

QColor ColorOf(uint32_t rgb) { return QColor::fromRgb(static_cast<QRgb>(rgb & 0xFFFFFF)); }

QFont FontOf(const TFontValue& f) {
  QFont font(QString::fromStdString(f.Name));
  font.setPointSize(std::max(1, f.Size));
  font.setBold(f.Bold);
  font.setItalic(f.Italic);
  font.setUnderline(f.Underline);
  font.setStrikeOut(f.StrikeOut);
  return font;
}

namespace {

// The crop window lets the picture through: its pixels become transparent.
void ClearCropWindow(QPainter& p, const TRectI& w) {
  if (w.Width() <= 0 || w.Height() <= 0) return;
  p.setCompositionMode(QPainter::CompositionMode_Source);
  p.fillRect(QRect(w.Left, w.Top, w.Width(), w.Height()), Qt::transparent);
  p.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

// The red handles and guide lines; guide lines cross the whole overlay.
void PaintMarks(QPainter& p, const TOverlayPlan& plan) {
  const QColor marks = ColorOf(kOverlayMarks);
  for (const TStroke& s : plan.Handles) p.fillRect(StrokeRect(s), marks);
  if (plan.Guides) {
    p.fillRect(QRect(plan.Guides->X, 0, 1, plan.Height), marks);
    p.fillRect(QRect(0, plan.Guides->Y, plan.Width, 1), marks);
  }
}

// No background: only the glyphs are drawn, their box's top-left at the anchor.
void PaintTexts(QPainter& p, const TOverlayPlan& plan) {
  for (const TTextDrawing& t : plan.Texts) {
    if (t.Text.empty()) continue;
    p.setFont(FontOf(t.Font));
    p.setPen(ColorOf(t.Font.Color));
    const QRect box(t.TopLeft.X, t.TopLeft.Y, std::max(plan.Width, 1) * 8, std::max(plan.Height, 1) * 8);
    p.drawText(box, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, QString::fromStdString(t.Text));
  }
}

}  // namespace

QImage RenderOverlay(const TOverlayPlan& plan) {
  QImage image(std::max(plan.Width, 1), std::max(plan.Height, 1), QImage::Format_ARGB32_Premultiplied);
  image.setDotsPerMeterX(kDotsPerMeter96Dpi);
  image.setDotsPerMeterY(kDotsPerMeter96Dpi);
  image.fill(ColorOf(kOverlayBackground));
  QPainter p(&image);
  ClearCropWindow(p, plan.Window);
  PaintMarks(p, plan);
  PaintTexts(p, plan);
  return image;
}

}  // namespace tellamo::effects::ui
