/*
 * Draws text lines onto a decoded frame by wrapping the bitmap's pixel buffer in a toolkit image
 * and painting each non-empty line with its font and colour.
 */
#include "app/WatermarkHook.h"

#include <QImage>
#include <QPainter>
#include <algorithm>

#include "effects/ui/OverlayPainter.h"

namespace tellamo {

namespace {

// 96 inches / 0.0254 metres per inch is about 3779.5, rounded to 3780, so font sizes resolve as
// they would at 96 dpi.
constexpr int kDotsPerMeter96Dpi = 3780;  // 96 dots per inch

QImage::Format ImageFormat(const TBitmap& bitmap) {
  switch (bitmap.PixelFormat()) {
    case pf24bit: return QImage::Format_BGR888;
    case pf32bit: return QImage::Format_RGB32;
    case pf16bit: return QImage::Format_RGB16;
    case pf15bit: return QImage::Format_RGB555;
    // 8-bit bitmaps have no matching image format and fall through to Format_Invalid, which makes
    // drawing return false.
    case pf8bit: break;
  }
  return QImage::Format_Invalid;
}

}  // namespace

bool DrawWatermarkLines(TBitmap& bitmap, const std::vector<WatermarkLine>& lines) {
  const QImage::Format format = ImageFormat(bitmap);
  if (bitmap.Empty() || format == QImage::Format_Invalid) return false;
  // The image shares the bitmap's memory, so painting changes the frame itself. The image must not
  // outlive the bitmap.
  QImage image(bitmap.Data(), bitmap.Width(), bitmap.Height(), bitmap.Stride(), format);
  image.setDotsPerMeterX(kDotsPerMeter96Dpi);
  image.setDotsPerMeterY(kDotsPerMeter96Dpi);
  QPainter p(&image);
  for (const WatermarkLine& line : lines) {
    if (line.text.empty()) continue;
    p.setFont(tellamo::effects::ui::FontOf(line.font));
    p.setPen(tellamo::effects::ui::ColorOf(line.font.Color));
    // The box is eight times the frame's size, at least 8 by 8, so the single-line text is never
    // clipped by the rectangle. Anything past the image edge is simply not painted.
    const QRect box(line.sourcePos.X, line.sourcePos.Y, std::max(bitmap.Width(), 1) * 8, std::max(bitmap.Height(), 1) * 8);
    p.drawText(box, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, QString::fromStdString(line.text));
  }
  return true;
}

}  // namespace tellamo
