#include "app/ProgressDelegate.h"

#include <QPainter>
#include <algorithm>

namespace tellamo {

void TProgressDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  QStyleOptionViewItem base = option;
  initStyleOption(&base, index);
  base.text.clear();
  QStyledItemDelegate::paint(p, base, index);  // selection background

  p->save();
  const QRect bar = option.rect.adjusted(2, 2, -3, -3);
  p->setPen(QColor(150, 150, 160));
  p->setBrush(Qt::white);
  p->drawRect(bar);
  const QRect inner = bar.adjusted(1, 1, 0, 0);
  const int value = index.data(ValueRole).isValid() ? index.data(ValueRole).toInt() : 0;
  const QString text = index.data(FailedRole).toBool() ? PaintFailed(p, inner)
                       : value < 0                     ? PaintBusy(p, inner)
                                                       : PaintPercent(p, inner, value);
  p->drawText(bar, Qt::AlignCenter, text);
  p->restore();
}

namespace {
const QColor kBarFill(60, 140, 220);
}

QString TProgressDelegate::PaintFailed(QPainter* p, const QRect& inner) {
  p->fillRect(inner, QColor(250, 225, 225));
  p->setPen(QColor(190, 20, 20));
  return "Failed";
}

// Unknown length: a block of a quarter of the bar moving back and forth with Phase.
QString TProgressDelegate::PaintBusy(QPainter* p, const QRect& inner) const {
  const int block = std::max(4, inner.width() / 4);
  const int span = std::max(1, inner.width() - block);
  const int pos = Phase % (2 * span);
  const int left = pos < span ? pos : 2 * span - pos;
  p->fillRect(QRect(inner.left() + left, inner.top(), block, inner.height()), kBarFill);
  p->setPen(Qt::black);
  return "...";
}

QString TProgressDelegate::PaintPercent(QPainter* p, const QRect& inner, int value) {
  const int v = std::clamp(value, 0, 100);
  p->fillRect(QRect(inner.left(), inner.top(), inner.width() * v / 100, inner.height()), kBarFill);
  p->setPen(Qt::black);
  return QString::number(v);
}

}  // namespace tellamo
