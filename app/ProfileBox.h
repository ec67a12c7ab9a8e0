#pragma once
// The read-only "Profile:" box and its drop-down panel: the category list (list2) on the left and
// the preset list (list1) of the category under the pointer on the right, both owner-drawn.
#include <QFrame>
#include <QStyledItemDelegate>
#include <QWidget>

#include "profiles/ProfileCatalogue.h"

class QLineEdit;
class QListWidget;
class QToolButton;

namespace tellamo {

// A list box that draws its items itself; it has no behaviour of its own (TMyListBox1).
class TMyListBox1Delegate : public QStyledItemDelegate {
 public:
  enum TKind { Category, Preset };
  TMyListBox1Delegate(TKind kind, QObject* parent) : QStyledItemDelegate(parent), FKind(kind) {}
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  TKind FKind;
};

class TProfileBox : public QWidget {
  Q_OBJECT
 public:
  TProfileBox(TProfileCatalogue& catalogue, QWidget* parent = nullptr);

  void SetText(const QString& text);
  QString Text() const;

  // Opens the drop-down panel under the box, and closes it.
  void DropDown();
  void CloseUp();
  bool IsDroppedDown() const;

  // Fills both lists from the catalogue (after it changed).
  void RefreshLists();

  // Pointer and click handlers of the two lists (also called by tests).
  void List2MouseMove(int index);
  void List1MouseMove(int index);
  void List1Click(int index);

  QFrame* poppanel = nullptr;
  QWidget* leftpanel = nullptr;
  QWidget* rightpanel = nullptr;
  QListWidget* list2 = nullptr;  // categories
  QListWidget* list1 = nullptr;  // presets of the category shown

 signals:
  // Preset j of the list was chosen.
  void PresetChosen(int j);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void FillCategories();
  void FillPresets();

  TProfileCatalogue& FCatalogue;
  QLineEdit* FEdit = nullptr;
  QToolButton* FButton = nullptr;
};

}  // namespace tellamo
