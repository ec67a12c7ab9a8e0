#include "app/SettingsInspector.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QSlider>

#include <QEvent>
#include <QStyle>
#include <QFontMetrics>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "profiles/OptionBuilder.h"

namespace tellamo {

namespace {
constexpr int kRowHeight = 21;
constexpr int kVolumeOriginal = 256;  // the engine's scale: this much leaves the sound as it is

// "256%" or "256" as a number; false for other text.
bool ReadPercent(const QString& text, double& value) {
  QString digits = text.trimmed();
  if (digits.endsWith('%')) digits.chop(1);
  bool ok = false;
  value = digits.trimmed().toDouble(&ok);
  return ok && value >= 0;
}
}  // namespace

QString ShownVolume(const std::string& stored) {
  const QString text = QString::fromStdString(stored);
  double value = 0;
  if (!ReadPercent(text, value)) return text;
  return QString::number(std::lround(value * 100.0 / kVolumeOriginal)) + "%";
}

std::string StoredVolume(const QString& shown) {
  double value = 0;
  if (!ReadPercent(shown, value)) return shown.toStdString();
  return std::to_string(std::lround(value * kVolumeOriginal / 100.0)) + "%";
}

bool RowApplies(const TSettingsRows& rows, const TSettingsRow& row) {
  if (!row.Visible) return false;
  if (row.Kind == TRowKind::Choice && row.Items.empty() && row.Value.empty()) return false;
  // The rate control only counts where the inspector shows it (the encoder has a choice).
  const bool rateShown = rows.Has(rows::RateControl) && rows.Row(rows::RateControl).Visible;
  const std::string rate = rateShown ? rows.Value(rows::RateControl) : std::string();
  if (rate == "Quality" &&
      (row.Component == rows::VideoBitrate || row.Component == rows::CustomBitrate || row.Component == rows::EncodeMode))
    return false;
  if (rate == "Size" && row.Component == rows::EncodeMode) return false;
  return true;
}

QString TSettingsInspector::ShownText(const std::string& component, const std::string& value) {
  return component == rows::Volume ? ShownVolume(value) : QString::fromStdString(value);
}

std::string TSettingsInspector::StoredText(const std::string& component, const QString& shown) {
  return component == rows::Volume ? StoredVolume(shown) : shown.toStdString();
}

TSettingsInspector::TSettingsInspector(TProfileSettings& settings, QWidget* parent)
    : QTreeWidget(parent), FSettings(settings) {
  setColumnCount(2);
  setHeaderHidden(true);
  setRootIsDecorated(true);
  setIndentation(12);
  setAlternatingRowColors(false);
  header()->setSectionResizeMode(0, QHeaderView::Interactive);
  header()->setStretchLastSection(true);
  Build();
  FitCaptionColumn();
  FSettings.Rows().OnRowChanged = [this](const TSettingsRow& row) { Refresh(row); };
  RefreshAll();
}

TSettingsInspector::~TSettingsInspector() { FSettings.Rows().OnRowChanged = nullptr; }

int TSettingsInspector::CaptionColumnWidth() const {
  int widest = 0;
  // Hidden rows count too: a preset or a codec choice may show them later.
  for (const auto& [component, w] : FWidgets)
    widest = std::max(widest, QFontMetrics(w.Item->font(0)).horizontalAdvance(w.Item->text(0)));
  // The style's text margins on both sides, a little air, and the indentation: the rows sit one
  // level below their group, and the groups have the root's decoration.
  const int margin = style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1;
  return widest + 2 * margin + 4 + 2 * indentation();
}

void TSettingsInspector::FitCaptionColumn() { setColumnWidth(0, CaptionColumnWidth()); }

int TSettingsInspector::PreferredWidth() const {
  const int scrollBar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
  return CaptionColumnWidth() + kValueColumnWidth + scrollBar + 2 * frameWidth();
}

void TSettingsInspector::changeEvent(QEvent* event) {
  QTreeWidget::changeEvent(event);
  if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) FitCaptionColumn();
}

void TSettingsInspector::Build() {
  std::map<std::string, QTreeWidgetItem*> groups = BuildGroups();
  for (const TSettingsRow& row : FSettings.Rows().Rows()) {
    TRowWidgets w;
    w.Item = new QTreeWidgetItem(groups[row.Group], QStringList{QString::fromStdString(row.Caption)});
    w.Item->setSizeHint(0, QSize(80, kRowHeight));
    switch (row.Kind) {
      case TRowKind::Choice:
        w.Combo = MakeCombo(row);
        setItemWidget(w.Item, 1, w.Combo);
        break;
      case TRowKind::Flag:
        w.Check = MakeCheck(row.Component);
        setItemWidget(w.Item, 1, w.Check);
        break;
      case TRowKind::Text:
        if (row.Component == rows::Quality) {
          setItemWidget(w.Item, 1, MakeQualitySlider());
          break;
        }
        w.Edit = MakeEdit(row.Component);
        setItemWidget(w.Item, 1, w.Edit);
        break;
    }
    FWidgets[row.Component] = w;
  }
}

// The bold, expanded group headings, by group name.
std::map<std::string, QTreeWidgetItem*> TSettingsInspector::BuildGroups() {
  std::map<std::string, QTreeWidgetItem*> groups;
  for (const std::string& g : TSettingsRows::Groups()) {
    auto* item = new QTreeWidgetItem(this, QStringList{QString::fromStdString(g)});
    item->setFirstColumnSpanned(true);
    QFont bold = item->font(0);
    bold.setBold(true);
    item->setFont(0, bold);
    item->setBackground(0, palette().alternateBase());
    item->setFlags(Qt::ItemIsEnabled);
    item->setExpanded(true);
    groups[g] = item;
  }
  return groups;
}

// A choice row: a drop-down, editable unless the row picks from its list; a pick and a typed
// value go to the model.
QComboBox* TSettingsInspector::MakeCombo(const TSettingsRow& row) {
  const std::string component = row.Component;
  auto* combo = new QComboBox(this);
  combo->setFixedHeight(kRowHeight);
  combo->setEditable(!row.PickFromList);
  combo->setInsertPolicy(QComboBox::NoInsert);
  combo->setObjectName(QString::fromStdString(component));
  // A row without a value leaves the choice to the preset and the encoder.
  combo->setPlaceholderText("Default");
  if (combo->isEditable()) combo->lineEdit()->setPlaceholderText("Default");
  if (component == rows::Volume) combo->setToolTip("Percent of the original loudness: 100% leaves it as it is");
  connect(combo, &QComboBox::activated, this, [this, component](int index) { ComboPicked(component, index); });
  if (combo->isEditable())
    connect(combo->lineEdit(), &QLineEdit::editingFinished, this,
            [this, component] { ComboTyped(component, FWidgets[component].Combo->currentText()); });
  return combo;
}

// A flag row: a check box whose state goes to the model.
QCheckBox* TSettingsInspector::MakeCheck(const std::string& component) {
  auto* check = new QCheckBox(this);
  check->setFixedHeight(kRowHeight);
  check->setObjectName(QString::fromStdString(component));
  connect(check, &QCheckBox::toggled, this, [this, component](bool on) {
    if (!FUpdating) FSettings.Rows().SetChecked(component, on);
  });
  return check;
}

// A text row: a line edit whose text goes to the model when editing ends.
QLineEdit* TSettingsInspector::MakeEdit(const std::string& component) {
  auto* edit = new QLineEdit(this);
  edit->setFixedHeight(kRowHeight);
  edit->setObjectName(QString::fromStdString(component));
  connect(edit, &QLineEdit::editingFinished, this, [this, component] {
    if (!FUpdating) FSettings.Rows().SetValue(component, FWidgets[component].Edit->text().toStdString());
  });
  return edit;
}

// The quality row: a slider over the encoder's scale with the value and its direction in words.
QWidget* TSettingsInspector::MakeQualitySlider() {
  auto* box = new QWidget(this);
  box->setFixedHeight(kRowHeight);
  auto* layout = new QHBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  FQualitySlider = new QSlider(Qt::Horizontal, box);
  FQualitySlider->setObjectName(QString::fromStdString(std::string(rows::Quality)));
  FQualityWords = new QLabel(box);
  // Neither collapses when the inspector is narrow: the slider keeps a usable length and the
  // words their whole text.
  FQualitySlider->setMinimumWidth(50);
  FQualityWords->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
  layout->addWidget(FQualitySlider, 1);
  layout->addWidget(FQualityWords);
  connect(FQualitySlider, &QSlider::valueChanged, this, [this](int value) {
    if (!FUpdating) FSettings.Rows().SetValue(rows::Quality, std::to_string(value));
  });
  return box;
}

void TSettingsInspector::ShowQuality(const TSettingsRow& row) {
  if (!FQualitySlider) return;
  const TEncoderTraits traits = VideoEncoderTraits(FSettings.Rows().Value(rows::VideoCodec));
  const QSignalBlocker block(FQualitySlider);
  FQualitySlider->setRange(static_cast<int>(traits.QualityLow), static_cast<int>(traits.QualityHigh));
  const double value = row.Value.empty() ? traits.QualityDefault : std::strtod(row.Value.c_str(), nullptr);
  FQualitySlider->setValue(static_cast<int>(std::lround(value)));
  const QString direction = traits.LowerIsBetter ? "lower is better" : "higher is better";
  FQualityWords->setText(QString::number(FQualitySlider->value()) + " - " + direction);
  FQualitySlider->setToolTip(QString("%1 to %2, %3").arg(traits.QualityLow).arg(traits.QualityHigh).arg(direction));
}

void TSettingsInspector::ComboPicked(const std::string& component, int index) {
  if (FUpdating) return;
  // Picking an item of the "Video Codec" drop-down closes it up: the model refreshes the
  // codec-dependent rows from the open preset.
  FSettings.PickItem(component, index);
}

void TSettingsInspector::ComboTyped(const std::string& component, const QString& text) {
  if (FUpdating) return;
  const TSettingsRow& row = FSettings.Rows().Row(component);
  const std::string value = StoredText(component, text);
  if (row.Value == value) return;
  if (!FSettings.Rows().SetValue(component, value)) Refresh(row);  // refused: show the value again
}

void TSettingsInspector::RefreshAll() {
  for (const TSettingsRow& row : FSettings.Rows().Rows()) ShowRow(row);
  ShowTargetValues();
}

void TSettingsInspector::Refresh(const TSettingsRow& row) {
  ShowRow(row);
  if (row.Component == rows::VideoCodec || row.Component == rows::TVSystem) ShowTargetValues();
  if (row.Component == rows::VideoCodec) ShowRow(FSettings.Rows().Row(rows::Quality));  // the codec's scale
  // The rate, track and video choices decide which of the newer rows are shown.
  const bool decides =
      row.Component == rows::RateControl || row.Component == rows::AudioTracks || row.Component == rows::DisableVideo ||
      row.Component == rows::DisableAudio;
  if (decides && !FUpdatingOptional) {
    FUpdatingOptional = true;
    FSettings.UpdateOptionalRows();
    FUpdatingOptional = false;
  }
  // The rows that the rate control or the codec make apply or not.
  if (decides || row.Component == rows::VideoCodec)
    for (std::string_view ruled : {rows::VideoBitrate, rows::CustomBitrate, rows::EncodeMode})
      if (FSettings.Rows().Has(ruled)) ShowRow(FSettings.Rows().Row(ruled));
}

void TSettingsInspector::ShowTargetValues() {
  std::map<std::string, std::string> values;
  for (const TTargetValue& v : DiscTargetValues(FSettings.Rows())) values[std::string(v.Component)] = v.Value;
  if (values == FTargetValues) return;
  // Rows fixed before or now are shown again, fixed or given back to the model.
  std::map<std::string, std::string> changed = FTargetValues;
  changed.insert(values.begin(), values.end());
  FTargetValues = std::move(values);
  for (const auto& entry : changed) ShowRow(FSettings.Rows().Row(entry.first));
}

void TSettingsInspector::ShowFixedValue(const TRowWidgets& w, const std::string* value) {
  if (!w.Combo) return;
  w.Combo->setEnabled(!value);
  w.Combo->setToolTip(value ? "Set by the disc target of the video codec" : QString());
  if (!value) return;
  const QSignalBlocker block(w.Combo);
  const QString text = QString::fromStdString(*value);
  if (w.Combo->count() != 1 || w.Combo->itemText(0) != text) {
    w.Combo->clear();
    w.Combo->addItem(text);
  }
  w.Combo->setCurrentIndex(0);
}

void TSettingsInspector::ShowRow(const TSettingsRow& row) {
  auto it = FWidgets.find(row.Component);
  if (it == FWidgets.end()) return;
  const TRowWidgets& w = it->second;
  FUpdating = true;
  if (w.Combo) {
    const QSignalBlocker block(w.Combo);
    bool same = w.Combo->count() == static_cast<int>(row.Items.size());
    for (int i = 0; same && i < w.Combo->count(); ++i)
      same = w.Combo->itemText(i) == ShownText(row.Component, row.Items[static_cast<size_t>(i)]);
    if (!same) {
      w.Combo->clear();
      for (const std::string& item : row.Items) w.Combo->addItem(ShownText(row.Component, item));
    }
    if (row.ItemIndex >= 0 && row.ItemIndex < w.Combo->count()) {
      w.Combo->setCurrentIndex(row.ItemIndex);
    } else if (w.Combo->isEditable()) {
      w.Combo->setCurrentIndex(-1);
      w.Combo->setEditText(ShownText(row.Component, row.Value));
    } else {
      w.Combo->setCurrentIndex(-1);
    }
  }
  if (w.Check) {
    const QSignalBlocker block(w.Check);
    w.Check->setChecked(row.Checked());
  }
  if (w.Edit) {
    const QSignalBlocker block(w.Edit);
    w.Edit->setText(QString::fromStdString(row.Value));
  }
  if (row.Component == rows::Quality) ShowQuality(row);
  const auto fixed = FTargetValues.find(row.Component);
  ShowFixedValue(w, fixed == FTargetValues.end() ? nullptr : &fixed->second);
  w.Item->setHidden(!RowApplies(FSettings.Rows(), row));
  FUpdating = false;
}

void TSettingsInspector::SelectFirstRow() {
  for (const TSettingsRow& row : FSettings.Rows().Rows()) {
    if (!row.Visible) continue;
    setCurrentItem(FWidgets[row.Component].Item);
    return;
  }
}

QComboBox* TSettingsInspector::ComboOf(const std::string& component) const {
  auto it = FWidgets.find(component);
  return it == FWidgets.end() ? nullptr : it->second.Combo;
}
QCheckBox* TSettingsInspector::CheckOf(const std::string& component) const {
  auto it = FWidgets.find(component);
  return it == FWidgets.end() ? nullptr : it->second.Check;
}
QLineEdit* TSettingsInspector::EditOf(const std::string& component) const {
  auto it = FWidgets.find(component);
  return it == FWidgets.end() ? nullptr : it->second.Edit;
}
QTreeWidgetItem* TSettingsInspector::ItemOf(const std::string& component) const {
  auto it = FWidgets.find(component);
  return it == FWidgets.end() ? nullptr : it->second.Item;
}

}  // namespace tellamo
