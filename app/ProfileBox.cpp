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
  const QRect box(x, y, fm.horizontalAdvance(text), fm.height());
  p->fillRect(box, background);
  p->drawText(box, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text);
}

}  // namespace

void TMyListBox1Delegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  p->save();
  const QRect r = option.rect;
  const bool selected = option.state & QStyle::State_Selected;
  p->fillRect(r, Rgb(look::ItemFill));
  QColor textColor = Rgb(look::ItemText);
  QColor textBackground = Rgb(look::UnselectedTextBackground);
  if (selected) {
    const QRect inner = r.adjusted(look::SelectedFrameInset, look::SelectedFrameInset, -look::SelectedFrameInset,
                                   -look::SelectedFrameInset);
    p->fillRect(inner, Rgb(look::SelectedFill));
    p->setPen(Rgb(look::SelectedFrame));
    p->drawRect(inner.adjusted(0, 0, -1, -1));
    textColor = Rgb(look::SelectedText);
    textBackground = Rgb(look::SelectedFill);
    if (option.state & QStyle::State_HasFocus) {
      QPen dots(Qt::black, 1, Qt::DotLine);
      p->setPen(dots);
      p->drawRect(r.adjusted(0, 0, -1, -1));
    }
  }
  p->setPen(textColor);
  const QString text = index.data(Qt::DisplayRole).toString();
  if (FKind == Category) {
    const QPixmap icon = CategorySmallIcon(TProfileCatalogue::CategoryIcon(text.toStdString()));
    p->drawPixmap(r.left() + look::CategoryIconLeft, r.top() + look::IconTop(r.height(), look::SmallIconSize), icon);
    DrawItemText(p, r.left() + look::CategoryTextLeft, r.top() + look::CategoryTextTop, text, textBackground);
  } else {
    const TPresetItemParts parts = TProfileCatalogue::SplitPresetItem(text.toStdString());
    if (const auto icon = TProfileCatalogue::PresetIcon(text.toStdString()))
      p->drawPixmap(r.left() + look::PresetIconLeft, r.top() + look::IconTop(r.height(), look::LargeIconSize),
                    PresetLargeIcon(*icon));
    QFont bold = p->font();
    bold.setBold(true);
    p->setFont(bold);
    DrawItemText(p, r.left() + look::PresetNameLeft, r.top() + look::PresetNameTop,
                 QString::fromStdString(parts.Name), textBackground);
    bold.setBold(false);
    p->setFont(bold);
    DrawItemText(p, r.left() + look::PresetDescriptionLeft, r.top() + look::PresetDescriptionTop,
                 QString::fromStdString(parts.Description), textBackground);
  }
  p->restore();
}

QSize TMyListBox1Delegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const int h = FKind == Category ? look::CategoryItemHeight : look::PresetItemHeight;
  return QSize(QStyledItemDelegate::sizeHint(option, index).width(), h);
}

TProfileBox::TProfileBox(TProfileCatalogue& catalogue, QWidget* parent) : QWidget(parent), FCatalogue(catalogue) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  FEdit = new QLineEdit(this);
  FEdit->setReadOnly(true);
  FEdit->installEventFilter(this);
  FButton = new QToolButton(this);
  FButton->setArrowType(Qt::DownArrow);
  FButton->setToolTip("Choose a profile");
  row->addWidget(FEdit, 1);
  row->addWidget(FButton);
  connect(FButton, &QToolButton::clicked, this, [this] { IsDroppedDown() ? CloseUp() : DropDown(); });

  poppanel = new QFrame(this, Qt::Popup);
  poppanel->setFrameShape(QFrame::Box);
  poppanel->resize(look::PanelWidth, look::PanelHeight);
  poppanel->hide();
  auto* halves = new QHBoxLayout(poppanel);
  halves->setContentsMargins(1, 1, 1, 1);
  halves->setSpacing(0);
  leftpanel = new QWidget(poppanel);
  leftpanel->setFixedWidth(look::LeftPanelWidth);
  rightpanel = new QWidget(poppanel);
  halves->addWidget(leftpanel);
  halves->addWidget(rightpanel, 1);

  auto makeList = [this](QWidget* host, TMyListBox1Delegate::TKind kind) {
    auto* list = new QListWidget(host);
    auto* fill = new QHBoxLayout(host);
    fill->setContentsMargins(0, 0, 0, 0);
    fill->addWidget(list);
    list->setItemDelegate(new TMyListBox1Delegate(kind, list));
    list->setUniformItemSizes(true);
    list->setMouseTracking(true);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->viewport()->installEventFilter(this);
    return list;
  };
  list2 = makeList(leftpanel, TMyListBox1Delegate::Category);
  list1 = makeList(rightpanel, TMyListBox1Delegate::Preset);
  RefreshLists();
}

void TProfileBox::SetText(const QString& text) { FEdit->setText(text); }
QString TProfileBox::Text() const { return FEdit->text(); }

void TProfileBox::DropDown() {
  RefreshLists();
  QPoint below = mapToGlobal(QPoint(0, height()));
  if (const QScreen* s = screen()) {
    const QRect avail = s->availableGeometry();
    below.setX(std::max(avail.left(), std::min(below.x(), avail.right() - look::PanelWidth)));
    if (below.y() + look::PanelHeight > avail.bottom()) below.setY(mapToGlobal(QPoint(0, 0)).y() - look::PanelHeight);
  }
  poppanel->move(below);
  poppanel->show();
}

void TProfileBox::CloseUp() { poppanel->hide(); }
bool TProfileBox::IsDroppedDown() const { return poppanel->isVisible(); }

void TProfileBox::RefreshLists() {
  FillCategories();
  FillPresets();
}

void TProfileBox::FillCategories() {
  list2->clear();
  for (const std::string& c : FCatalogue.Categories()) list2->addItem(QString::fromStdString(c));
  if (FCatalogue.SelectedCategory() >= 0) list2->setCurrentRow(FCatalogue.SelectedCategory());
}

void TProfileBox::FillPresets() {
  list1->clear();
  for (const std::string& item : FCatalogue.PresetItems()) list1->addItem(QString::fromStdString(item));
  if (FCatalogue.SelectedPreset() >= 0) list1->setCurrentRow(FCatalogue.SelectedPreset());
}

void TProfileBox::List2MouseMove(int index) {
  if (FCatalogue.HoverCategory(index)) {
    list2->setCurrentRow(FCatalogue.SelectedCategory());
    FillPresets();
  }
}

void TProfileBox::List1MouseMove(int index) {
  if (index >= 0 && index != list1->currentRow() && FCatalogue.HoverPreset(index)) list1->setCurrentRow(index);
}

void TProfileBox::List1Click(int index) {
  if (index < 0 || index >= static_cast<int>(FCatalogue.xmlfilelist().size())) return;
  CloseUp();
  emit PresetChosen(index);
}

bool TProfileBox::eventFilter(QObject* watched, QEvent* event) {
  if (watched == FEdit && event->type() == QEvent::MouseButtonPress) {
    IsDroppedDown() ? CloseUp() : DropDown();
    return true;
  }
  if (event->type() == QEvent::MouseMove || event->type() == QEvent::MouseButtonRelease) {
    const auto* me = static_cast<QMouseEvent*>(event);
    if (watched == list2->viewport() && event->type() == QEvent::MouseMove) {
      const QModelIndex idx = list2->indexAt(me->position().toPoint());
      if (idx.isValid()) List2MouseMove(idx.row());
    } else if (watched == list1->viewport()) {
      const QModelIndex idx = list1->indexAt(me->position().toPoint());
      if (idx.isValid()) {
        if (event->type() == QEvent::MouseMove)
          List1MouseMove(idx.row());
        else if (me->button() == Qt::LeftButton)
          List1Click(idx.row());
      }
      if (event->type() == QEvent::MouseButtonRelease) return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace tellamo
