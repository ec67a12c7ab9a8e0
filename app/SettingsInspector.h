#pragma once
// The settings inspector: a property grid with the groups "General Settings", "Video Settings"
// and "Audio Settings"; choice rows are drop-downs (editable unless pick-from-list), flag rows
// check boxes, text rows line edits. The widgets show the rows model (TProfileSettings) and write
// the user's edits back into it; hidden rows are hidden. Rows that a DVD or VCD target decides
// (DiscTargetValues) show the target's value and cannot be edited while that codec is chosen.
#include <QTreeWidget>
#include <map>
#include <string>

#include "profiles/ProfileSettings.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QSlider;

namespace tellamo {

// The volume row shows percent of the original sound: a preset stores the engine's scale, where
// "256%" leaves the sound as it is (shown "100%"), "128%" halves it ("50%"). Text that is not
// such a value is shown and stored as it is.
QString ShownVolume(const std::string& stored);
std::string StoredVolume(const QString& shown);

// Whether the inspector shows a row: the model shows it, it has something to show (a choice row
// without any item or value is none) and the rate control uses it (no bit rate or encode mode
// while the quality decides the rate; no encode mode for a target size).
bool RowApplies(const TSettingsRows& rows, const TSettingsRow& row);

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
  // The caption column's width that shows every row's caption whole, shown rows and hidden ones.
  int CaptionColumnWidth() const;
  // The width the inspector asks for: the whole captions, kValueColumnWidth for the values and
  // the scroll bar.
  int PreferredWidth() const;
  static constexpr int kValueColumnWidth = 180;  // room for the quality slider and its words

  // The text a combo box shows for the row's item or value (the volume in percent of the
  // original), and the value that shown text stands for.
  static QString ShownText(const std::string& component, const std::string& value);
  static std::string StoredText(const std::string& component, const QString& shown);

  // The quality row's slider (the encoder's scale) and its words ("23 - lower is better").
  QSlider* QualitySlider() const { return FQualitySlider; }
  QLabel* QualityWords() const { return FQualityWords; }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  // The caption column gets CaptionColumnWidth(); again when the font or the style changes.
  void FitCaptionColumn();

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
  QWidget* MakeQualitySlider();
  void ShowQuality(const TSettingsRow& row);
  // Shows the row's model, and after a change of the video codec or TV system the target's rows.
  void Refresh(const TSettingsRow& row);
  void ShowRow(const TSettingsRow& row);
  void ShowTargetValues();
  // A row fixed by the target: its value alone, read-only; `value` null gives the row back.
  void ShowFixedValue(const TRowWidgets& widgets, const std::string* value);
  void ComboPicked(const std::string& component, int index);
  void ComboTyped(const std::string& component, const QString& text);

  TProfileSettings& FSettings;
  std::map<std::string, TRowWidgets> FWidgets;
  std::map<std::string, std::string> FTargetValues;  // component -> the value the target gives it
  bool FUpdating = false;
  bool FUpdatingOptional = false;
  QSlider* FQualitySlider = nullptr;
  QLabel* FQualityWords = nullptr;
};

}  // namespace tellamo
