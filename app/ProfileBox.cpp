/*
 * Builds a read-only text box with an arrow button that opens a pop-up frame holding two
 * owner-drawn lists: categories on the left, and the presets of the selected category on the
 * right. TCatalogueItemDelegate paints every item, and its kind is fixed when MakeList creates
 * each list. Both lists are refilled from the shared TProfileCatalogue at construction and on each
 * DropDown; the catalogue holds the selected category and preset, and the box only mirrors them.
 * Pointer moves and left-button releases on the list viewports reach eventFilter. There, a move
 * over a category swaps the preset list, and a release over a preset closes the pop-up and emits
 * PresetChosen.
 */
#include "app/ProfileBox.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QToolButton>

#include "app/AppIcons.h"
#include "profiles/ProfileLook.h"

namespace tellamo {

namespace look = profile_look;

namespace {

QColor Rgb(look::TRGB c) { return QColor(c.R, c.G, c.B); }

// Text drawn with the canvas's text background behind its glyphs.
void DrawItemText(QPainter* p, int x, int y, const QString& text, const QColor& background) {
  const QFontMetrics fm(p->font());
  // The box is exactly one text line tall and as wide as the text, so the background covers only
  // the glyphs, not the whole item row.
  const QRect box(x, y, fm.horizontalAdvance(text), fm.height());
  p->fillRect(box, background);
  p->drawText(box, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text);
}

}  // namespace

void TCatalogueItemDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  // The pen and font changes below, including PaintPreset's bold, stay inside this item's painting
  // because of the save and the restore at the end.
  p->save();
  const QRect r = option.rect;
  p->fillRect(r, Rgb(look::ItemFill));
  QColor textColor = Rgb(look::ItemText);
  QColor textBackground = Rgb(look::UnselectedTextBackground);
  // A selected item paints its framed fill over the plain fill and swaps its text colours, so the
  // glyph background matches the selection fill behind it.
  if (option.state & QStyle::State_Selected) {
    PaintSelection(p, r, option.state & QStyle::State_HasFocus);
    textColor = Rgb(look::SelectedText);
    textBackground = Rgb(look::SelectedFill);
  }
  p->setPen(textColor);
  const QString text = index.data(Qt::DisplayRole).toString();
  // FKind was fixed when the list was made, so all items of one list are drawn the same way.
  if (FKind == Category)
    PaintCategory(p, r, text, textBackground);
  else
    PaintPreset(p, r, text, textBackground);
  p->restore();
}

// The selected item: a framed fill inside the item, and a dotted outline when it has the focus.
void TCatalogueItemDelegate::PaintSelection(QPainter* p, const QRect& r, bool focused) {
  const QRect inner = r.adjusted(look::SelectedFrameInset, look::SelectedFrameInset, -look::SelectedFrameInset,
                                 -look::SelectedFrameInset);
  p->fillRect(inner, Rgb(look::SelectedFill));
  p->setPen(Rgb(look::SelectedFrame));
  // The frame is shrunk by one pixel on the right and bottom because drawRect with a one-pixel pen
  // paints one pixel past the rectangle's width and height.
  p->drawRect(inner.adjusted(0, 0, -1, -1));
  if (focused) {
    QPen dots(Qt::black, 1, Qt::DotLine);
    p->setPen(dots);
    // The focus outline goes around the whole item, outside the inset frame.
    p->drawRect(r.adjusted(0, 0, -1, -1));
  }
}

// A category: its small icon and its name.
void TCatalogueItemDelegate::PaintCategory(QPainter* p, const QRect& r, const QString& text,
                                           const QColor& textBackground) {
  // The icon is looked up from the item's display text, so that text must be the catalogue's
  // category name.
  const QPixmap icon = CategorySmallIcon(TProfileCatalogue::CategoryIcon(text.toStdString()));
  p->drawPixmap(r.left() + look::CategoryIconLeft, r.top() + look::IconTop(r.height(), look::SmallIconSize), icon);
  DrawItemText(p, r.left() + look::CategoryTextLeft, r.top() + look::CategoryTextTop, text, textBackground);
}

// A preset ("name$$description$$icon"): its large icon, its name in bold and its description.
void TCatalogueItemDelegate::PaintPreset(QPainter* p, const QRect& r, const QString& text,
                                         const QColor& textBackground) {
  // The item text packs name, description and icon; a preset whose icon lookup finds nothing is
  // drawn without one.
  const TPresetItemParts parts = TProfileCatalogue::SplitPresetItem(text.toStdString());
  if (const auto icon = TProfileCatalogue::PresetIcon(text.toStdString()))
    p->drawPixmap(r.left() + look::PresetIconLeft, r.top() + look::IconTop(r.height(), look::LargeIconSize),
                  PresetLargeIcon(*icon));
  // Bold is set only for the name and cleared again before the description; paint restores the
  // painter's font afterwards.
  QFont font = p->font();
  font.setBold(true);
  p->setFont(font);
  DrawItemText(p, r.left() + look::PresetNameLeft, r.top() + look::PresetNameTop, QString::fromStdString(parts.Name),
               textBackground);
  font.setBold(false);
  p->setFont(font);
  DrawItemText(p, r.left() + look::PresetDescriptionLeft, r.top() + look::PresetDescriptionTop,
               QString::fromStdString(parts.Description), textBackground);
}

QSize TCatalogueItemDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  // Only the height depends on the kind; the width stays the base delegate's. This is why MakeList
  // can turn on uniform item sizes.
  const int h = FKind == Category ? look::CategoryItemHeight : look::PresetItemHeight;
  return QSize(QStyledItemDelegate::sizeHint(option, index).width(), h);
}

TProfileBox::TProfileBox(TProfileCatalogue& catalogue, QWidget* parent) : QWidget(parent), FCatalogue(catalogue) {
  // The order matters: BuildDropDownPanel creates the lists that RefreshLists fills.
  BuildBox();
  BuildDropDownPanel();
  RefreshLists();
}

// The read-only text and the arrow button; a click on either opens or closes the drop-down.
void TProfileBox::BuildBox() {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  FEdit = new QLineEdit(this);
  FEdit->setReadOnly(true);
  // Presses on the read-only edit go to eventFilter, which toggles the drop-down and swallows the
  // press.
  FEdit->installEventFilter(this);
  FDropButton = new QToolButton(this);
  FDropButton->setArrowType(Qt::DownArrow);
  FDropButton->setToolTip("Choose a profile");
  row->addWidget(FEdit, 1);
  row->addWidget(FDropButton);
  connect(FDropButton, &QToolButton::clicked, this, [this] { IsDroppedDown() ? CloseUp() : DropDown(); });
}

// The hidden pop-up: the category list in a fixed-width left half, the preset list in the rest.
void TProfileBox::BuildDropDownPanel() {
  // As a Qt::Popup frame it closes itself on a click outside it; it is sized once here and placed
  // on each DropDown.
  DropDownPanel = new QFrame(this, Qt::Popup);
  DropDownPanel->setFrameShape(QFrame::Box);
  DropDownPanel->resize(look::PanelWidth, look::PanelHeight);
  DropDownPanel->hide();
  auto* halves = new QHBoxLayout(DropDownPanel);
  halves->setContentsMargins(1, 1, 1, 1);
  halves->setSpacing(0);
  CategoryPanel = new QWidget(DropDownPanel);
  CategoryPanel->setFixedWidth(look::LeftPanelWidth);
  PresetPanel = new QWidget(DropDownPanel);
  halves->addWidget(CategoryPanel);
  halves->addWidget(PresetPanel, 1);
  CategoryList = MakeList(CategoryPanel, TCatalogueItemDelegate::Category);
  PresetList = MakeList(PresetPanel, TCatalogueItemDelegate::Preset);
}

// An owner-drawn list filling `host`, whose pointer moves and clicks come to eventFilter.
QListWidget* TProfileBox::MakeList(QWidget* host, TCatalogueItemDelegate::TKind kind) {
  auto* list = new QListWidget(host);
  auto* fill = new QHBoxLayout(host);
  fill->setContentsMargins(0, 0, 0, 0);
  fill->addWidget(list);
  // The delegate is parented to its list, so it is destroyed with it.
  list->setItemDelegate(new TCatalogueItemDelegate(kind, list));
  list->setUniformItemSizes(true);
  // Mouse tracking delivers moves with no button held, which the hover selection needs.
  list->setMouseTracking(true);
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  // The filter is on the viewport because the viewport receives the mouse events; eventFilter
  // compares the watched object against viewport().
  list->viewport()->installEventFilter(this);
  return list;
}

void TProfileBox::SetText(const QString& text) { FEdit->setText(text); }
QString TProfileBox::Text() const { return FEdit->text(); }

void TProfileBox::DropDown() {
  // Refilled on every opening, so the lists show the catalogue's current items and selection.
  RefreshLists();
  QPoint below = mapToGlobal(QPoint(0, height()));
  if (const QScreen* s = screen()) {
    const QRect avail = s->availableGeometry();
    // Clamped to the screen's available area: with avail x 0..1919, a 600-wide panel and the box
    // at x 1500, the panel goes to x 1319.
    below.setX(std::max(avail.left(), std::min(below.x(), avail.right() - look::PanelWidth)));
    // When the panel would run past the bottom, it opens above the box instead, with its bottom
    // edge at the box's top.
    if (below.y() + look::PanelHeight > avail.bottom()) below.setY(mapToGlobal(QPoint(0, 0)).y() - look::PanelHeight);
  }
  DropDownPanel->move(below);
  DropDownPanel->show();
}

void TProfileBox::CloseUp() { DropDownPanel->hide(); }
bool TProfileBox::IsDroppedDown() const { return DropDownPanel->isVisible(); }

void TProfileBox::RefreshLists() {
  FillCategories();
  FillPresets();
}

void TProfileBox::FillCategories() {
  CategoryList->clear();
  for (const std::string& c : FCatalogue.Categories()) CategoryList->addItem(QString::fromStdString(c));
  // A negative selection means none, and no row is made current.
  if (FCatalogue.SelectedCategory() >= 0) CategoryList->setCurrentRow(FCatalogue.SelectedCategory());
}

void TProfileBox::FillPresets() {
  PresetList->clear();
  for (const std::string& item : FCatalogue.PresetItems()) PresetList->addItem(QString::fromStdString(item));
  if (FCatalogue.SelectedPreset() >= 0) PresetList->setCurrentRow(FCatalogue.SelectedPreset());
}

void TProfileBox::HoverCategory(int index) {
  // The catalogue decides whether the hover changes its selected category; only then does the row
  // move and the preset list get refilled for the new category.
  if (FCatalogue.HoverCategory(index)) {
    CategoryList->setCurrentRow(FCatalogue.SelectedCategory());
    FillPresets();
  }
}

void TProfileBox::HoverPreset(int index) {
  // Skipping the current row keeps moves within one item from asking the catalogue again.
  if (index >= 0 && index != PresetList->currentRow() && FCatalogue.HoverPreset(index))
    PresetList->setCurrentRow(index);
}

void TProfileBox::ClickPreset(int index) {
  // The row is checked against the catalogue's xmlfilelist size; out of range, the panel stays
  // open and nothing is emitted.
  if (index < 0 || index >= static_cast<int>(FCatalogue.xmlfilelist().size())) return;
  // Closed before emitting, so a connected slot already sees the drop-down shut.
  CloseUp();
  emit PresetChosen(index);
}

bool TProfileBox::eventFilter(QObject* watched, QEvent* event) {
  if (watched == FEdit && event->type() == QEvent::MouseButtonPress) {
    IsDroppedDown() ? CloseUp() : DropDown();
    return true;
  }
  if (event->type() == QEvent::MouseMove || event->type() == QEvent::MouseButtonRelease) {
    // Both event types checked above carry a QMouseEvent, so the cast holds.
    const auto* me = static_cast<QMouseEvent*>(event);
    // On the category list only moves count; a release there falls through to the default
    // handling.
    if (watched == CategoryList->viewport() && event->type() == QEvent::MouseMove) {
      const QModelIndex idx = CategoryList->indexAt(me->position().toPoint());
      if (idx.isValid()) HoverCategory(idx.row());
    } else if (watched == PresetList->viewport()) {
      const QModelIndex idx = PresetList->indexAt(me->position().toPoint());
      if (idx.isValid()) {
        if (event->type() == QEvent::MouseMove)
          HoverPreset(idx.row());
        else if (me->button() == Qt::LeftButton)
          ClickPreset(idx.row());
      }
      // Every release on the preset list is swallowed, whether or not it lands on an item.
      if (event->type() == QEvent::MouseButtonRelease) return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace tellamo
