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

void DrawTextLine(QPainter& p, const std::string& text, const TFontValue& font, TPoint topLeft) {
  if (text.empty()) return;
  p.setFont(FontOf(font));
  p.setPen(ColorOf(font.Color));
  // No background: only the glyphs; the box only has to be larger than any line.
  const QRect box(topLeft.X, topLeft.Y, 1 << 20, 1 << 20);
  p.drawText(box, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, QString::fromStdString(text));
}

QFont FontOf(const TFontValue& f) {
  QFont font(QString::fromStdString(f.Name));
  font.setPixelSize(std::max(1, f.Size));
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
    // The line that the focused position control moves is wider and of another colour.
    const QColor inUse = ColorOf(kOverlayGuideInUse);
    const bool vertical = plan.Guides->Highlighted == TGuideAxis::Vertical;
    const bool horizontal = plan.Guides->Highlighted == TGuideAxis::Horizontal;
    const int half = kGuideInUseWidth / 2;
    if (vertical)
      p.fillRect(QRect(plan.Guides->X - half, 0, kGuideInUseWidth, plan.Height), inUse);
    else
      p.fillRect(QRect(plan.Guides->X, 0, 1, plan.Height), marks);
    if (horizontal)
      p.fillRect(QRect(0, plan.Guides->Y - half, plan.Width, kGuideInUseWidth), inUse);
    else
      p.fillRect(QRect(0, plan.Guides->Y, plan.Width, 1), marks);
  }
}

// The texts are laid out in source pixels, as the output lays them out on the source picture,
// and the painter scales them into the picture's place in the preview.
void PaintTexts(QPainter& p, const TOverlayPlan& plan) {
  p.save();
  p.setRenderHint(QPainter::TextAntialiasing);
  p.translate(plan.View.Left, plan.View.Top);
  p.scale(plan.View.Scale, plan.View.Scale);
  for (const TTextDrawing& t : plan.Texts) DrawTextLine(p, t.Text, t.Font, t.TopLeft);
  p.restore();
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
