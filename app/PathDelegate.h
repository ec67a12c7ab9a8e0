#pragma once
// The "File Name" and "Output" columns: the full path as the user chose it; when the column is
// too narrow the folders are shortened in their middle, so that the file name stays whole (and a
// file name too long by itself is shortened in its middle).
#include <QFontMetrics>
#include <QString>
#include <QStyledItemDelegate>

namespace tellamo {

// `path` shortened to `width` pixels of `metrics` as the columns show it; a text "path · detail"
// keeps its detail (the output's size) whole while there is room for a little of the path.
QString ElidedPath(const QString& path, const QFontMetrics& metrics, int width);

class TPathDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
};

}  // namespace tellamo
