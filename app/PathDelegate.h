#pragma once
// The "File Name" column: the full path as the user chose it, shortened from the left when the
// column is too narrow, so that the file name itself stays readable.
#include <QStyledItemDelegate>

namespace tellamo {

class TPathDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
};

}  // namespace tellamo
