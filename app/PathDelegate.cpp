#include "app/PathDelegate.h"

namespace tellamo {

void TPathDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
  QStyledItemDelegate::initStyleOption(option, index);
  option->textElideMode = Qt::ElideLeft;
}

}  // namespace tellamo
