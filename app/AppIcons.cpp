/*
 * Paints all of the program's icons in code with QPainter onto transparent square pixmaps, so no
 * image files are loaded. Each public function makes a blank pixmap, turns on antialiasing and
 * builds the picture from the helpers. Tile draws a rounded, top-lit gradient shape, and FilmStrip
 * draws a Tile with sprocket holes and a pale frame on top. Each helper leaves its pen and brush
 * set on the painter, so the next drawing step sets its own.
 */
#include "app/AppIcons.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <array>

#include "profiles/ProfileLook.h"

namespace tellamo {

namespace {

// The contents of a new QPixmap are undefined, so it is cleared to transparent first; otherwise
// the corners outside the shapes would show whatever the memory held.
QPixmap Blank(int size) {
  QPixmap pm(size, size);
  pm.fill(Qt::transparent);
  return pm;
}

void Prepare(QPainter& p) { p.setRenderHint(QPainter::Antialiasing, true); }

// A rounded tile with a vertical gradient of one hue.
void Tile(QPainter& p, const QRectF& r, const QColor& c, qreal radius) {
  // The tile is lighter at the top and darker at the bottom, with a darker one-pixel outline. A
  // radius of half the width turns it into a circle, as with the discs' 42-pixel square and radius
  // 21.
  QLinearGradient g(r.topLeft(), r.bottomLeft());
  g.setColorAt(0, c.lighter(140));
  g.setColorAt(1, c.darker(115));
  p.setPen(QPen(c.darker(160), 1));
  p.setBrush(g);
  p.drawRoundedRect(r, radius, radius);
}

void FilmStrip(QPainter& p, const QRectF& r, const QColor& c) {
  Tile(p, r, c, r.width() / 8);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(255, 255, 255, 220));
  // Everything scales with the hole size, a ninth of the height. For the tool-bar strip at (4, 6,
  // 32, 36) the hole is 4 and the rows start at y 12, 19, 26 and 33. The left holes sit at x 6,
  // the right ones at x 30, and the pale middle frame spans x 12.8 to 27.2.
  const qreal hole = r.height() / 9;
  for (int i = 0; i < 4; ++i) {
    const qreal y = r.top() + hole + i * (r.height() - 2 * hole) / 4 + hole / 2;
    p.drawRect(QRectF(r.left() + hole / 2, y, hole, hole));
    p.drawRect(QRectF(r.right() - 1.5 * hole, y, hole, hole));
  }
  p.setBrush(QColor(255, 255, 255, 90));
  p.drawRect(QRectF(r.left() + 2.2 * hole, r.top() + hole, r.width() - 4.4 * hole, r.height() - 2 * hole));
}

// "Add File(s)" and "Remove(Del)": a film strip with a green plus or a red minus sign.
void PaintListSign(QPainter& p, bool add) {
  FilmStrip(p, QRectF(4, 6, 32, 36), QColor(70, 110, 190));
  const QColor sign = add ? QColor(40, 160, 60) : QColor(200, 50, 40);
  p.setPen(QPen(sign.darker(150), 1));
  p.setBrush(sign);
  // The disc overlaps the strip's lower right corner. Both bars are centred on the disc's centre
  // (35, 35); the vertical bar, drawn only for add, turns the minus into a plus.
  p.drawEllipse(QRectF(24, 24, 22, 22));
  p.setPen(QPen(Qt::white, 3.5, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(29, 35), QPointF(41, 35));
  if (add) p.drawLine(QPointF(35, 29), QPointF(35, 41));
}

// "Convert": a white play arrow on a green disc.
void PaintConvert(QPainter& p) {
  Tile(p, QRectF(3, 3, 42, 42), QColor(40, 150, 70), 21);
  QPainterPath arrow;
  arrow.moveTo(18, 13);
  arrow.lineTo(36, 24);
  arrow.lineTo(18, 35);
  arrow.closeSubpath();
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  p.drawPath(arrow);
}

// "Pause": two white bars on an amber disc.
void PaintPause(QPainter& p) {
  Tile(p, QRectF(3, 3, 42, 42), QColor(220, 160, 30), 21);
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  p.drawRoundedRect(QRectF(15, 13, 7, 22), 2, 2);
  p.drawRoundedRect(QRectF(26, 13, 7, 22), 2, 2);
}

// "Stop": a white square on a red disc.
void PaintStop(QPainter& p) {
  Tile(p, QRectF(3, 3, 42, 42), QColor(200, 50, 40), 21);
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  p.drawRoundedRect(QRectF(15, 15, 18, 18), 2, 2);
}

// "Effect": a film strip with a crop corner and a "T" for the watermark text.
void PaintEffect(QPainter& p) {
  FilmStrip(p, QRectF(4, 10, 30, 32), QColor(130, 80, 170));
  // The red pair of lines meeting at (28, 30) forms the crop corner. The yellow bar with its stem
  // at x 39.5 forms the T, and both overlap the strip.
  p.setPen(QPen(QColor(230, 40, 40), 3, Qt::SolidLine, Qt::SquareCap));
  p.drawLine(QPointF(28, 4), QPointF(28, 30));
  p.drawLine(QPointF(28, 30), QPointF(45, 30));
  p.setPen(QPen(QColor(250, 200, 40), 4, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(34, 8), QPointF(45, 8));
  p.drawLine(QPointF(39.5, 8), QPointF(39.5, 23));
}

// "Preview": a film strip beside a magnifying glass.
void PaintPreview(QPainter& p) {
  FilmStrip(p, QRectF(4, 6, 28, 34), QColor(40, 130, 150));
  p.setPen(QPen(QColor(60, 60, 70), 5, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(36, 36), QPointF(44, 44));
  p.setPen(QPen(QColor(60, 60, 70), 3));
  p.setBrush(QColor(220, 240, 255, 200));
  // The lens is drawn after the handle, so its translucent fill and ring cover the handle's inner
  // end.
  p.drawEllipse(QRectF(20, 18, 20, 20));
}

QPixmap ToolPixmap(TToolIcon which) {
  QPixmap pm = Blank(48);
  QPainter p(&pm);
  Prepare(p);
  switch (which) {
    case TToolIcon::AddFiles:
      PaintListSign(p, true);
      break;
    case TToolIcon::Remove:
      PaintListSign(p, false);
      break;
    case TToolIcon::Convert:
      PaintConvert(p);
      break;
    case TToolIcon::Pause:
      PaintPause(p);
      break;
    case TToolIcon::Stop:
      PaintStop(p);
      break;
    case TToolIcon::Effect:
      PaintEffect(p);
      break;
    case TToolIcon::Preview:
      PaintPreview(p);
      break;
  }
  return pm;
}

// The devices of the preset icons, their screens (or labels) in `hue`.
void PaintLargeScreen(QPainter& p, const QColor& hue) {
  Tile(p, QRectF(3, 7, 42, 28), QColor(50, 50, 60), 3);
  p.fillRect(QRectF(7, 11, 34, 20), hue);
  p.fillRect(QRectF(18, 36, 12, 4), QColor(60, 60, 60));
  p.fillRect(QRectF(12, 40, 24, 3), QColor(60, 60, 60));
}

void PaintLargePhone(QPainter& p, const QColor& hue) {
  Tile(p, QRectF(13, 2, 22, 44), QColor(45, 45, 50), 5);
  p.fillRect(QRectF(16, 8, 16, 30), hue);
  p.setBrush(QColor(200, 200, 200));
  p.setPen(Qt::NoPen);
  p.drawEllipse(QRectF(21.5, 39.5, 5, 5));
}

void PaintLargeDisc(QPainter& p, const QColor& hue) {
  QRadialGradient g(QPointF(24, 24), 21);
  g.setColorAt(0, Qt::white);
  g.setColorAt(1, hue);
  p.setPen(QPen(hue.darker(150), 1));
  p.setBrush(g);
  p.drawEllipse(QRectF(3, 3, 42, 42));
  p.setBrush(Qt::white);
  p.drawEllipse(QRectF(19, 19, 10, 10));
}

void PaintLargeTablet(QPainter& p, const QColor& hue) {
  Tile(p, QRectF(5, 6, 38, 36), QColor(45, 45, 50), 4);
  p.fillRect(QRectF(9, 10, 30, 28), hue);
}

}  // namespace

QIcon ToolIcon(TToolIcon which) { return QIcon(ToolPixmap(which)); }

QPixmap FileRowIcon() {
  QPixmap pm = Blank(16);
  QPainter p(&pm);
  Prepare(p);
  FilmStrip(p, QRectF(1.5, 2.5, 13, 11), QColor(70, 110, 190));
  return pm;
}

QPixmap CheckHeaderIcon() {
  QPixmap pm = Blank(16);
  QPainter p(&pm);
  Prepare(p);
  p.setPen(QPen(QColor(80, 80, 80), 1));
  p.setBrush(Qt::white);
  // Half-pixel coordinates put the one-pixel border on pixel centres, so antialiasing keeps it
  // sharp. The tick has round caps and joins so its corner stays smooth at two pixels wide.
  p.drawRect(QRectF(2.5, 2.5, 11, 11));
  p.setPen(QPen(QColor(30, 120, 40), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.drawPolyline(QPolygonF({QPointF(4.5, 8), QPointF(7, 10.5), QPointF(11.5, 5)}));
  return pm;
}

QPixmap CategorySmallIcon(int index) {
  QPixmap pm = Blank(profile_look::SmallIconSize);
  QPainter p(&pm);
  Prepare(p);
  // Indexes 1 to 3 each have their own drawing; 0, negative numbers and anything above 3 all fall
  // to the default screen.
  switch (index) {
    case 1:  // AVI: a film strip
      FilmStrip(p, QRectF(1.5, 2.5, 13, 11), QColor(70, 110, 190));
      break;
    case 2:  // a phone
      Tile(p, QRectF(4.5, 1.5, 7, 13), QColor(60, 60, 60), 1.5);
      p.fillRect(QRectF(5.5, 3, 5, 8), QColor(140, 200, 240));
      break;
    case 3: {  // a disc
      QRadialGradient g(QPointF(8, 8), 7);
      g.setColorAt(0, QColor(240, 240, 250));
      g.setColorAt(1, QColor(150, 160, 200));
      p.setPen(QPen(QColor(90, 90, 120), 1));
      p.setBrush(g);
      p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
      p.setBrush(Qt::white);
      p.drawEllipse(QRectF(6, 6, 4, 4));
      break;
    }
    default:  // a screen
      Tile(p, QRectF(1.5, 2.5, 13, 9), QColor(50, 50, 60), 1);
      p.fillRect(QRectF(3, 4, 10, 6), QColor(110, 170, 230));
      p.fillRect(QRectF(6, 12, 4, 2), QColor(60, 60, 60));
      break;
  }
  return pm;
}

QPixmap PresetLargeIcon(int index) {
  // An index out of range gives a null pixmap instead of a drawing.
  if (index < 0 || index >= profile_look::LargeIconCount) return {};
  QPixmap pm = Blank(profile_look::LargeIconSize);
  QPainter p(&pm);
  Prepare(p);
  // Fifty tiles: a hue per index and a device by the index's remainder of 5.
  const QColor hue = QColor::fromHsv((index * 37) % 360, 150, 200);
  switch (index % 5) {
    case 0:
      PaintLargeScreen(p, hue);
      break;
    case 1:
      FilmStrip(p, QRectF(6, 4, 36, 40), hue);
      break;
    case 2:
      PaintLargePhone(p, hue);
      break;
    case 3:
      PaintLargeDisc(p, hue);
      break;
    default:
      PaintLargeTablet(p, hue);
      break;
  }
  return pm;
}

QIcon AppIcon() { return QIcon(ToolPixmap(TToolIcon::Convert)); }

}  // namespace tellamo
