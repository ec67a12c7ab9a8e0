#pragma once
// Editor of the watermark grid's text column: reports every keystroke of an edit, so that the
// preview follows the text while it is typed.
#include <QStyledItemDelegate>
#include <functional>

namespace tellamo::effects::ui {

class TGridTextDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  using TEdited = std::function<void(int row, const QString& text)>;

  TGridTextDelegate(TEdited edited, QObject* parent = nullptr);

  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                        const QModelIndex& index) const override;

 private:
  TEdited FEdited;
};

}  // namespace tellamo::effects::ui
