#pragma once
// The catalogue of presets on disk: categories are the sub-folders of "profile" below the working
// folder, presets are the files of a category folder; both are listed sorted by name. A listing
// never fails on a bad preset: the file is left out and reported through Problems()/OnProblem.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tellamo {

// Something that kept a folder or file out of a listing.
struct TCatalogueProblem {
  std::string Path;
  std::string Message;
};

// The three parts of a preset-list item text "name$$description$$imgindex".
struct TPresetItemParts {
  std::string Name;
  std::string Description;
  std::string ImgIndex;
};

class TProfileCatalogue {
 public:
  // `workingDir` is the folder that holds "profile".
  explicit TProfileCatalogue(std::string workingDir);

  // Lists the categories, selects the first one and lists its presets (profilelistcreat).
  void profilelistcreat();

  // The profile folder with a trailing separator.
  const std::string& exepath() const { return FExePath; }
  const std::string& WorkingDir() const { return FWorkingDir; }
  // The template preset "New.xml" of "New Profile".
  std::string NewProfilePath() const { return FExePath + "New.xml"; }
  // The category folder of the user's presets.
  static constexpr std::string_view UserCategory = "User Defined";
  std::string UserFolder() const;

  // Category list (the drop-down's left list).
  const std::vector<std::string>& Categories() const { return FCategories; }
  int SelectedCategory() const { return FSelectedCategory; }
  // Pointer over category `index`: when it exists and is not the selected one, selects it and
  // lists its presets. Returns true when the listing changed.
  bool HoverCategory(int index);
  // Selects category `index` and lists its presets, also when it was selected already.
  bool SelectCategory(int index);
  // Selects the category with this exact name (first match) and lists it; false when absent.
  bool SelectCategory(std::string_view name);

  // Preset list (the drop-down's right list) and the paths parallel to it.
  const std::vector<std::string>& PresetItems() const { return FPresetItems; }
  const std::vector<std::string>& xmlfilelist() const { return FXmlFileList; }
  int SelectedPreset() const { return FSelectedPreset; }
  // Pointer over preset `index`: selects it when it exists. Nothing is loaded.
  bool HoverPreset(int index);

  // After "Save Profile": lists the categories again, selects "User Defined" (appending it when
  // its folder could not be listed) and lists its presets.
  void ShowUserDefined();

  // Problems of the last listing of categories or presets.
  const std::vector<TCatalogueProblem>& Problems() const { return FProblems; }

  // Called after the category list or the preset list changed, and for every problem found.
  std::function<void()> OnListChanged;
  std::function<void(const TCatalogueProblem&)> OnProblem;

  // Icon index of a category in the small icon list.
  static int CategoryIcon(std::string_view category);
  // Builds and splits preset-list item texts.
  static std::string PresetItemText(const std::string& name, const std::string& description,
                                    const std::string& imgindex);
  static TPresetItemParts SplitPresetItem(std::string_view itemText);
  // Icon index of a preset-list item in the large icon list; empty when its third part is not a
  // decimal integer (the item is then drawn without an icon).
  static std::optional<int> PresetIcon(std::string_view itemText);

 private:
  void ListCategories();
  void ListPresets();
  void Report(std::string path, std::string message);
  void NotifyChanged();

  std::string FWorkingDir;
  std::string FExePath;
  std::vector<std::string> FCategories;
  int FSelectedCategory = -1;
  std::vector<std::string> FPresetItems;
  std::vector<std::string> FXmlFileList;
  int FSelectedPreset = -1;
  std::vector<TCatalogueProblem> FProblems;
};

// Folder entries sorted by name: letters compared without case first, then exactly.
bool CatalogueNameLess(const std::string& a, const std::string& b);

}  // namespace tellamo
