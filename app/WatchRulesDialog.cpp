/*
 * Edits a list of watch rules as the rows of a five-column table. SetRules clears the table and
 * appends one row per rule through AppendRule, and Rules reads every row back into a rule. Each
 * row holds item cells for the folder, the destination and the sub-folder check box, and combo
 * boxes for the preset and the "Then" action. The "Add rule…" button asks for a folder, through
 * AskFolder when it is set, and starts the new row with the first preset's kept value. Rows whose
 * folder is blank are left out when the rules are read back.
 */
#include "app/WatchRulesDialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace tellamo {

// The presets are moved into FPresets, and every row's preset combo box is filled from them.
TWatchRulesDialog::TWatchRulesDialog(std::vector<std::pair<QString, QString>> presets, QWidget* parent)
    : QDialog(parent), FPresets(std::move(presets)) {
  setWindowTitle("Watch folders");
  resize(900, 320);
  auto* layout = new QVBoxLayout(this);
  auto* intro = new QLabel(
      "While the window is open, every video file that arrives complete in a watched folder is converted "
      "once with the rule's preset and shows up as a row. \"Then\" says what becomes of the source after a "
      "verified conversion: keep, delete, or move:FOLDER.",
      this);
  intro->setWordWrap(true);
  layout->addWidget(intro);
  // The table starts with no rows, and its five columns are indexed by the TColumn values.
  Table = new QTableWidget(0, 5, this);
  Table->setObjectName("watchRules");
  Table->setHorizontalHeaderLabels({"Folder", "Preset", "Destination", "Then", "With sub-folders"});
  Table->setSelectionBehavior(QAbstractItemView::SelectRows);
  Table->horizontalHeader()->setSectionResizeMode(ColFolder, QHeaderView::Stretch);
  Table->horizontalHeader()->setSectionResizeMode(ColDestination, QHeaderView::Stretch);
  Table->setColumnWidth(ColPreset, 200);
  Table->setColumnWidth(ColThen, 230);
  layout->addWidget(Table);
  auto* row = new QHBoxLayout;
  auto* add = new QPushButton("Add rule…", this);
  auto* remove = new QPushButton("Remove rule", this);
  row->addWidget(add);
  row->addWidget(remove);
  row->addStretch();
  layout->addLayout(row);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(add, &QPushButton::clicked, this, [this] {
    // The new row gets the kept value of the first preset, or an empty preset when there are none.
    // The empty destination makes AddRule derive one from the chosen folder.
    const QString preset = FPresets.empty() ? QString() : FPresets.front().second;
    AddRule(preset, {});
  });
  connect(remove, &QPushButton::clicked, this, [this] { RemoveSelectedRule(); });
}

void TWatchRulesDialog::AppendRule(const TWatchRule& rule) {
  const int row = Table->rowCount();
  Table->insertRow(row);
  Table->setItem(row, ColFolder, new QTableWidgetItem(rule.Folder));
  auto* preset = new QComboBox(Table);
  // The shown name is the item text and the kept value is its data, so findData matches
  // rule.Preset against kept values and Rules returns the kept value.
  for (const auto& [shown, kept] : FPresets) preset->addItem(shown, kept);
  int at = preset->findData(rule.Preset);
  // A preset that is not in the list is added as an extra item, so reading the rules back returns
  // it unchanged. An empty unmatched preset instead falls to index 0, which is the first preset.
  if (at < 0 && !rule.Preset.isEmpty()) {
    preset->addItem(rule.Preset, rule.Preset);
    at = preset->count() - 1;
  }
  preset->setCurrentIndex(std::max(at, 0));
  Table->setCellWidget(row, ColPreset, preset);
  Table->setItem(row, ColDestination, new QTableWidgetItem(rule.Destination));
  auto* then = new QComboBox(Table);
  // The box is editable so a "move:" entry can be completed with a folder. setCurrentText on an
  // editable box shows rule.Then even when it is none of the three items.
  then->setEditable(true);
  then->addItems({"keep", "delete", "move:"});
  then->setCurrentText(rule.Then);
  then->setToolTip("keep, delete, or move:FOLDER (after a verified conversion only)");
  Table->setCellWidget(row, ColThen, then);
  auto* recursive = new QTableWidgetItem;
  // The cell has no ItemIsEditable flag, so only its check state can change.
  recursive->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
  recursive->setCheckState(rule.Recursive ? Qt::Checked : Qt::Unchecked);
  Table->setItem(row, ColRecursive, recursive);
}

void TWatchRulesDialog::SetRules(const std::vector<TWatchRule>& rules) {
  // Setting the row count to zero also deletes the cell widgets of the old rows before the new
  // rules are appended.
  Table->setRowCount(0);
  for (const TWatchRule& rule : rules) AppendRule(rule);
}

std::vector<TWatchRule> TWatchRulesDialog::Rules() const {
  std::vector<TWatchRule> rules;
  for (int row = 0; row < Table->rowCount(); ++row) {
    TWatchRule rule;
    // Every row is expected to have the items and combo boxes that AppendRule placed, and the
    // casts rely on that.
    rule.Folder = Table->item(row, ColFolder)->text().trimmed();
    rule.Preset = static_cast<QComboBox*>(Table->cellWidget(row, ColPreset))->currentData().toString();
    rule.Destination = Table->item(row, ColDestination)->text().trimmed();
    rule.Then = static_cast<QComboBox*>(Table->cellWidget(row, ColThen))->currentText().trimmed();
    rule.Recursive = Table->item(row, ColRecursive)->checkState() == Qt::Checked;
    // A folder cell that was cleared, or holds only spaces, drops its rule from the result.
    if (!rule.Folder.isEmpty()) rules.push_back(rule);
  }
  return rules;
}

bool TWatchRulesDialog::AddRule(const QString& preset, const QString& destination) {
  // An empty answer from either source means no folder was chosen, so no row is added and the
  // result is false.
  const QString folder = AskFolder ? AskFolder(this) : QFileDialog::getExistingDirectory(this, "Folder to watch");
  if (folder.isEmpty()) return false;
  TWatchRule rule;
  rule.Folder = folder;
  rule.Preset = preset;
  // Beside the watched folder by default: outputs inside it would be watched themselves.
  rule.Destination = destination.isEmpty() ? folder + " (converted)" : destination;
  AppendRule(rule);
  return true;
}

void TWatchRulesDialog::RemoveSelectedRule() {
  // currentRow is -1 when there is no current row. Only the current row is removed, even when
  // several rows are selected.
  const int row = Table->currentRow();
  if (row >= 0) Table->removeRow(row);
}

}  // namespace tellamo
