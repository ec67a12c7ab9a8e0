#pragma once
// The settings inspector: a property grid with the groups "General Settings", "Video Settings"
// and "Audio Settings"; choice rows are drop-downs (editable unless pick-from-list), flag rows
// check boxes, text rows line edits. The widgets show the rows model (TProfileSettings) and write
// the user's edits back into it; hidden rows are hidden.
#include <QTreeWidget>
#include <map>
#include <string>

#include "profiles/ProfileSettings.h"

class QCheckBox;
class QComboBox;
class QLineEdit;

namespace tellamo {

class TSettingsInspector : public QTreeWidget {
  Q_OBJECT
 public:
  TSettingsInspector(TProfileSettings& settings, QWidget* parent = nullptr);
  ~TSettingsInspector() override;

  // Brings every row's widget up to date with the model.
  void RefreshAll();
  // Selects the first row (the first group's first row).
  void SelectFirstRow();

  // The widgets of a row, by component name (tests); null for another kind of row.
  QComboBox* ComboOf(const std::string& component) const;
  QCheckBox* CheckOf(const std::string& component) const;
  QLineEdit* EditOf(const std::string& component) const;
  QTreeWidgetItem* ItemOf(const std::string& component) const;

 private:
  struct TRowWidgets {
    QTreeWidgetItem* Item = nullptr;
    QComboBox* Combo = nullptr;
    QCheckBox* Check = nullptr;
    QLineEdit* Edit = nullptr;
  };

  void Build();
  std::map<std::string, QTreeWidgetItem*> BuildGroups();
  QComboBox* MakeCombo(const TSettingsRow& row);
  QCheckBox* MakeCheck(const std::string& component);
  QLineEdit* MakeEdit(const std::string& component);
  void Refresh(const TSettingsRow& row);
  void ComboPicked(const std::string& component, int index);
  void ComboTyped(const std::string& component, const QString& text);

  TProfileSettings& FSettings;
  std::map<std::string, TRowWidgets> FWidgets;
  bool FUpdating = false;
};

}  // namespace tellamo
