#include "app/PathDelegate.h"

#include <QApplication>
#include <QStyle>

namespace tellamo {

QString ElidedPath(const QString& path, const QFontMetrics& metrics, int width) {
  if (metrics.horizontalAdvance(path) <= width) return path;
  // "name · 1.20 MB": the detail after the dot stays whole while the name gives way.
  if (const qsizetype dot = path.lastIndexOf(QStringLiteral(" · ")); dot > 0) {
    const QString detail = path.mid(dot);
    const int rest = width - metrics.horizontalAdvance(detail);
    if (rest > metrics.horizontalAdvance(QStringLiteral("…")) * 2) return ElidedPath(path.left(dot), metrics, rest) + detail;
  }
  const qsizetype slash = path.lastIndexOf('/');
  const QString name = slash >= 0 ? path.mid(slash + 1) : path;
  const QString folder = slash >= 0 ? path.left(slash + 1) : QString();
  const int nameWidth = metrics.horizontalAdvance(name);
  const QString ellipsis = QStringLiteral("…");
  // The folders give way first; what is left of them keeps its start and its end.
  if (!folder.isEmpty() && nameWidth + metrics.horizontalAdvance(ellipsis + "/") <= width)
    return metrics.elidedText(folder, Qt::ElideMiddle, width - nameWidth) + name;
  return metrics.elidedText(name, Qt::ElideMiddle, width);
}

void TPathDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
  QStyledItemDelegate::initStyleOption(option, index);
  if (option->rect.width() <= 0) return;  // no cell to fit yet: the whole text
  // The style's text margins on both sides of the cell.
  const QWidget* widget = option->widget;
  const QStyle* style = widget ? widget->style() : QApplication::style();
  const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
  option->text = ElidedPath(option->text, option->fontMetrics, option->rect.width() - 2 * margin);
  option->textElideMode = Qt::ElideNone;
}

}  // namespace tellamo
