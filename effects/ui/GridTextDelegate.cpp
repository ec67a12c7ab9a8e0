/*
 * Builds the grid's text editor with the base delegate and, when it is a line edit, names it and
 * passes each user edit, with its row, to the callback.
 */
#include "effects/ui/GridTextDelegate.h"

#include <QLineEdit>

namespace tellamo::effects::ui {

TGridTextDelegate::TGridTextDelegate(TEdited edited, QObject* parent)
    : QStyledItemDelegate(parent), FEdited(std::move(edited)) {}

QWidget* TGridTextDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                         const QModelIndex& index) const {
  QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
  if (auto* line = qobject_cast<QLineEdit*>(editor)) {
    line->setObjectName("gridTextEditor");
    const int row = index.row();
    // textEdited fires for typing only, not for setText.
    connect(line, &QLineEdit::textEdited, this, [this, row](const QString& text) {
      if (FEdited) FEdited(row, text);
    });
  }
  return editor;
}

}  // namespace tellamo::effects::ui
