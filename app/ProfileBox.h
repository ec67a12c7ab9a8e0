#pragma once
// The read-only "Profile:" box and its drop-down panel: the category list on the left and the
// preset list of the category under the pointer on the right, both owner-drawn.
#include <QFrame>
#include <QStyledItemDelegate>
#include <QWidget>

#include "profiles/ProfileCatalogue.h"

class QLineEdit;
class QListWidget;
class QToolButton;

namespace tellamo {

// Draws the items of the drop-down's two lists: a category with its small icon, a preset with its
// large icon, its name in bold and its description.
class TCatalogueItemDelegate : public QStyledItemDelegate {
 public:
  enum TKind { Category, Preset };
  TCatalogueItemDelegate(TKind kind, QObject* parent) : QStyledItemDelegate(parent), FKind(kind) {}
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  static void PaintSelection(QPainter* painter, const QRect& rect, bool focused);
  static void PaintCategory(QPainter* painter, const QRect& rect, const QString& text, const QColor& textBackground);
  static void PaintPreset(QPainter* painter, const QRect& rect, const QString& text, const QColor& textBackground);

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
  void HoverCategory(int index);
  void HoverPreset(int index);
  void ClickPreset(int index);

  QFrame* DropDownPanel = nullptr;
  QWidget* CategoryPanel = nullptr;
  QWidget* PresetPanel = nullptr;
  QListWidget* CategoryList = nullptr;
  QListWidget* PresetList = nullptr;  // presets of the category shown

 signals:
  // Preset j of the list was chosen.
  void PresetChosen(int j);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildBox();
  void BuildDropDownPanel();
  QListWidget* MakeList(QWidget* host, TCatalogueItemDelegate::TKind kind);
  void FillCategories();
  void FillPresets();

  TProfileCatalogue& FCatalogue;
  QLineEdit* FEdit = nullptr;
  QToolButton* FDropButton = nullptr;
};

}  // namespace tellamo
