#pragma once
// The dialog of Tools > "Watch folders": one line per rule (folder, preset, destination, what
// becomes of the source after a verified conversion, and whether the folders inside count too).
#include <QDialog>
#include <QString>
#include <QStringList>
#include <functional>
#include <utility>
#include <vector>

#include "app/WatchFolders.h"

class QTableWidget;

namespace tellamo {

class TWatchRulesDialog : public QDialog {
 public:
  // `presets` are the choices of the preset column: (shown name, what the rule keeps).
  TWatchRulesDialog(std::vector<std::pair<QString, QString>> presets, QWidget* parent = nullptr);

  void SetRules(const std::vector<TWatchRule>& rules);
  std::vector<TWatchRule> Rules() const;
  // "Add rule…": a folder from the folder dialog (AskFolder in tests), with `preset` and
  // `destination` to start from; false when no folder was chosen.
  bool AddRule(const QString& preset, const QString& destination);
  void RemoveSelectedRule();
  std::function<QString(QWidget* parent)> AskFolder;
  QTableWidget* Table = nullptr;

  enum TColumn { ColFolder, ColPreset, ColDestination, ColThen, ColRecursive };

 private:
  void AppendRule(const TWatchRule& rule);
  std::vector<std::pair<QString, QString>> FPresets;
};

}  // namespace tellamo
