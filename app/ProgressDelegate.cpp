/*
 * Paints one progress cell. The style first draws the item's background and selection with the
 * text removed. A framed white bar is then filled according to the row's state and value, and the
 * row's text is drawn centred over it, elided to fit. Each Paint helper fills the bar's inside and
 * leaves the pen set for that text.
 */
#include "app/ProgressDelegate.h"

#include <QPainter>
#include <algorithm>

namespace tellamo {

void TProgressDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  QStyleOptionViewItem base = option;
  initStyleOption(&base, index);
  // The text is cleared so the style draws only the background and not the text a second time.
  base.text.clear();
  QStyledItemDelegate::paint(p, base, index);  // selection background

  p->save();
  const QRect bar = option.rect.adjusted(2, 2, -3, -3);
  p->setPen(QColor(150, 150, 160));
  p->setBrush(Qt::white);
  p->drawRect(bar);
  const QRect inner = bar.adjusted(1, 1, 0, 0);
  // A missing value counts as 0.
  const int value = index.data(ValueRole).isValid() ? index.data(ValueRole).toInt() : 0;
  const int state = index.data(StateRole).toInt();
  if (state == Failed)
    PaintFailed(p, inner);
  else if (state == Working && value < 0)
    PaintBusy(p, inner);
  else
    PaintPercent(p, inner, state == Skipped ? 0 : value, state == Stopped || state == Skipped);
  const QString text = index.data(Qt::DisplayRole).toString();
  p->drawText(bar, Qt::AlignCenter, p->fontMetrics().elidedText(text, Qt::ElideRight, bar.width() - 4));
  p->restore();
}

namespace {
const QColor kBarFill(60, 140, 220);
}

void TProgressDelegate::PaintFailed(QPainter* p, const QRect& inner) {
  p->fillRect(inner, QColor(250, 225, 225));
  p->setPen(QColor(190, 20, 20));
}

// Unknown length: a block of a quarter of the bar moving back and forth with Phase.
void TProgressDelegate::PaintBusy(QPainter* p, const QRect& inner) const {
  const int block = std::max(4, inner.width() / 4);
  const int span = std::max(1, inner.width() - block);
  // The position runs from 0 up to twice the span and folds back: with span 60, phase 70 gives pos
  // 70 and left 50, so the block is moving back.
  const int pos = Phase % (2 * span);
  const int left = pos < span ? pos : 2 * span - pos;
  p->fillRect(QRect(inner.left() + left, inner.top(), block, inner.height()), kBarFill);
  p->setPen(Qt::black);
}

// The bar up to `value`; an ended task (stopped or skipped) has a pale bar and grey text.
void TProgressDelegate::PaintPercent(QPainter* p, const QRect& inner, int value, bool ended) {
  const int v = std::clamp(value, 0, 100);
  // With an inner width of 200 and value 42, the fill is 84 pixels wide; the value is clamped
  // first, so over 100 fills the whole bar.
  p->fillRect(QRect(inner.left(), inner.top(), inner.width() * v / 100, inner.height()),
              ended ? QColor(170, 195, 225) : kBarFill);
  p->setPen(ended ? QColor(90, 90, 100) : QColor(Qt::black));
}

}  // namespace tellamo
