#pragma once
// The catalogue of presets on disk, from one or more preset folders listed together: categories
// are the sub-folders of the preset folders (a name found in several folders is one category),
// presets are the files of a category's folders; both are listed sorted by name. Where two folders
// hold a preset file of the same name in the same category, the earlier folder's file is listed
// (the user's folder comes first, so a user's preset stands in for a shipped one). A missing
// folder lists nothing; a listing never fails on a bad preset: the file is left out and reported
// through Problems()/OnProblem.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "profiles/PresetDocument.h"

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
  // `workingDir` is the folder that holds "profile", the only preset folder.
  explicit TProfileCatalogue(std::string workingDir);
  // The preset folders in the order they are searched; the first one is the user's, where
  // "User Defined" is. At least one folder is needed (std::invalid_argument otherwise).
  explicit TProfileCatalogue(std::vector<std::string> presetFolders);

  // Lists the categories, selects the first one and lists its presets (profilelistcreat).
  void profilelistcreat();

  // The preset folders, without a trailing separator.
  const std::vector<std::string>& Folders() const { return FFolders; }
  // The first (the user's) preset folder with a trailing separator.
  const std::string& exepath() const { return FExePath; }
  // The template preset "New.xml" of "New Profile": that of the first folder that has one (the
  // first folder's path when none has).
  std::string NewProfilePath() const;
  // The category folder of the user's presets, in the first folder.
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

  // When set, each listing of presets keeps the document it read of every listed preset, so that
  // the preset picked next is loaded without reading its file again (TakeListedDocument). Only
  // for a load that follows the listing at once (tellamo-cli, the window's start); a preset the
  // user picks later is read when picked, since the file may have been edited since the listing.
  bool KeepListedDocuments = false;
  // The document the last listing of presets read of `path` (as xmlfilelist() has it), handed
  // over; the listing's other documents are dropped. An inactive document when it was not kept
  // or a document was taken already.
  TPresetDocument TakeListedDocument(const std::string& path);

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

  std::vector<std::string> FFolders;
  std::string FExePath;
  std::vector<std::string> FCategories;
  int FSelectedCategory = -1;
  std::vector<std::string> FPresetItems;
  std::vector<std::string> FXmlFileList;
  std::vector<TPresetDocument> FListedDocuments;  // parallel to FXmlFileList when kept
  int FSelectedPreset = -1;
  std::vector<TCatalogueProblem> FProblems;
};

// Folder entries sorted by name: letters compared without case first, then exactly.
bool CatalogueNameLess(const std::string& a, const std::string& b);

}  // namespace tellamo
