/*
 * Draws watermark lines with the toolkit's painter along two paths sharing DrawText, WatermarkFont
 * and WatermarkTopLeft: RenderWatermark paints one line into a cropped premultiplied ARGB image
 * with its position, and DrawWatermarkTexts paints every line straight into an RGB bitmap. Both
 * use 96-dpi images and the same box room, so glyphs land alike. All layout and painting runs
 * under one non-recursive mutex, so positions are computed before it is taken.
 */
#include "effects/render/WatermarkRender.h"

#include <QFontMetrics>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <mutex>

namespace tellamo {

namespace {

constexpr int kDotsPerMeter96Dpi = 3780;  // 96 dots per inch
constexpr int kGlyphMargin = 2;           // room for antialiasing around the glyphs' own box
constexpr auto kTextFlags = Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine;

// Text is laid out and rasterised by one thread at a time: jobs run on several threads.
std::mutex& TextLock() {
  static std::mutex lock;
  return lock;
}

// An 8-bit bitmap gets Format_Invalid, which makes DrawWatermarkTexts refuse it.
QImage::Format ImageFormat(const TBitmap& bitmap) {
  switch (bitmap.PixelFormat()) {
    case pf24bit: return QImage::Format_BGR888;
    case pf32bit: return QImage::Format_RGB32;
    case pf16bit: return QImage::Format_RGB16;
    case pf15bit: return QImage::Format_RGB555;
    case pf8bit: break;
  }
  return QImage::Format_Invalid;
}

void SetDpi96(QImage& image) {
  image.setDotsPerMeterX(kDotsPerMeter96Dpi);
  image.setDotsPerMeterY(kDotsPerMeter96Dpi);
}

// The one text drawing call of both paths, the text box's top-left at `topLeft`.
void DrawText(QPainter& p, const TWatermarkText& text, QPoint topLeft, QSize room) {
  p.setFont(WatermarkFont(text.Font));
  // The top byte of the colour is dropped, so text is always drawn opaque.
  p.setPen(QColor::fromRgb(static_cast<QRgb>(text.Font.Color & 0xFFFFFF)));
  p.drawText(QRect(topLeft, room), kTextFlags, QString::fromStdString(text.Text));
}

// Percent places in the room beside the box: room 1720 (1920 minus a 200-pixel box) at 50 gives
// 860; room can be negative when the box is wider than the picture.
int Place(const TWatermarkCoord& c, int room) {
  if (!c.Percent) return c.Value;
  return static_cast<int>(std::lround(static_cast<double>(room) * c.Value / 100.0));
}

// The smallest rectangle holding every pixel of the image with some coverage; empty when none.
QRect CoveredRect(const QImage& image) {
  int left = image.width(), right = -1, top = image.height(), bottom = -1;
  for (int y = 0; y < image.height(); ++y) {
    const QRgb* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      if (qAlpha(row[x]) == 0) continue;
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  }
  return right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

}  // namespace

TWatermarkText WatermarkTextOf(const WatermarkLine& line) {
  // Window lines always carry pixel positions, never percentages.
  return {line.text, line.font, {line.sourcePos.X, false}, {line.sourcePos.Y, false}};
}

std::vector<TWatermarkText> WatermarkTextsOf(const std::vector<WatermarkLine>& lines) {
  std::vector<TWatermarkText> texts;
  texts.reserve(lines.size());
  for (const WatermarkLine& line : lines) texts.push_back(WatermarkTextOf(line));
  return texts;
}

QFont WatermarkFont(const TFontValue& f) {
  QFont font(QString::fromStdString(f.Name));
  font.setPixelSize(std::max(1, f.Size));
  font.setBold(f.Bold);
  font.setItalic(f.Italic);
  font.setUnderline(f.Underline);
  font.setStrikeOut(f.StrikeOut);
  return font;
}

QPoint WatermarkTopLeft(const TWatermarkText& text, int pictureWidth, int pictureHeight) {
  // Pixel positions need no font metrics and so skip the lock.
  if (!text.X.Percent && !text.Y.Percent) return {text.X.Value, text.Y.Value};
  std::lock_guard<std::mutex> guard(TextLock());
  const QFontMetrics metrics(WatermarkFont(text.Font));
  const int boxWidth = metrics.horizontalAdvance(QString::fromStdString(text.Text));
  return {Place(text.X, pictureWidth - boxWidth), Place(text.Y, pictureHeight - metrics.height())};
}

TWatermarkRaster RenderWatermark(const TWatermarkText& text, int pictureWidth, int pictureHeight) {
  TWatermarkRaster raster;
  if (text.Text.empty()) return raster;
  // Taken before the lock below, because WatermarkTopLeft locks the same mutex and would deadlock
  // inside it.
  const QPoint topLeft = WatermarkTopLeft(text, pictureWidth, pictureHeight);
  std::lock_guard<std::mutex> guard(TextLock());
  const QFont font = WatermarkFont(text.Font);
  const QFontMetrics metrics(font);
  const QString string = QString::fromStdString(text.Text);
  // The text box and the glyphs' own box (relative to the baseline), with room for antialiasing.
  QRect area(0, 0, metrics.horizontalAdvance(string), metrics.height());
  // boundingRect is relative to the baseline, so it is moved down by the ascent to share the text
  // box's coordinates.
  area |= metrics.boundingRect(string).translated(0, metrics.ascent());
  area.adjust(-kGlyphMargin, -kGlyphMargin, kGlyphMargin, kGlyphMargin);
  QImage image(area.size(), QImage::Format_ARGB32_Premultiplied);
  SetDpi96(image);
  image.fill(Qt::transparent);
  {
    QPainter p(&image);
    // The box's room as the bitmap path gives it, so that both lay the text out alike.
    DrawText(p, text, -area.topLeft(), QSize(std::max(pictureWidth, 1) * 8, std::max(pictureHeight, 1) * 8));
  }
  const QRect covered = CoveredRect(image);
  if (covered.isEmpty()) return raster;
  raster.Image = image.copy(covered);
  // Worked: topLeft.x = 100, area.left = -2, covered.left = 3 gives Left = 101.
  raster.Left = topLeft.x() + area.left() + covered.left();
  raster.Top = topLeft.y() + area.top() + covered.top();
  return raster;
}

bool DrawWatermarkTexts(TBitmap& bitmap, const std::vector<TWatermarkText>& texts) {
  const QImage::Format format = ImageFormat(bitmap);
  if (bitmap.Empty() || format == QImage::Format_Invalid) return false;
  std::vector<QPoint> places;
  for (const TWatermarkText& text : texts) places.push_back(WatermarkTopLeft(text, bitmap.Width(), bitmap.Height()));
  std::lock_guard<std::mutex> guard(TextLock());
  // The image wraps the bitmap's own memory, so painting writes into the bitmap in place.
  QImage image(bitmap.Data(), bitmap.Width(), bitmap.Height(), bitmap.Stride(), format);
  SetDpi96(image);
  QPainter p(&image);
  const QSize room(std::max(bitmap.Width(), 1) * 8, std::max(bitmap.Height(), 1) * 8);
  for (size_t i = 0; i < texts.size(); ++i)
    if (!texts[i].Text.empty()) DrawText(p, texts[i], places[i], room);
  return true;
}

bool DrawWatermarkLines(TBitmap& bitmap, const std::vector<WatermarkLine>& lines) {
  return DrawWatermarkTexts(bitmap, WatermarkTextsOf(lines));
}

}  // namespace tellamo
