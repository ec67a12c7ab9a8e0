/*
 * Lists categories and presets from the catalogue's folders, records unreadable folders and
 * presets as problems, and builds and splits the "$$"-joined item texts. profilelistcreat,
 * SelectCategory and ShowUserDefined each clear the problems, rebuild the lists and then call
 * OnListChanged. ListPresets relies on its caller having set FSelectedCategory, and lists nothing
 * when that index is out of range. While KeepListedDocuments is set, FListedDocuments stays
 * parallel to FXmlFileList until TakeListedDocument hands one document over and drops the rest.
 */
#include "profiles/ProfileCatalogue.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "profiles/PresetDocument.h"
#include "runtime/FFLog.h"
#include "profiles/ProfileError.h"
#include "profiles/SplitString.h"

namespace tellamo {

namespace fs = std::filesystem;

namespace {

enum class TEntryKind { Folder, File };

// Names of the entries of `folder` of one kind, sorted; hidden entries are left out. Errors are
// returned in `error` (the list is then what could be read); a folder that does not exist lists
// nothing without an error.
std::vector<std::string> ListFolder(const std::string& folder, TEntryKind kind, std::error_code& error) {
  std::vector<std::string> names;
  fs::directory_iterator it(folder, error);
  // Only a missing folder is silenced; any other error, such as a denied permission, is returned
  // with an empty list.
  if (error == std::errc::no_such_file_or_directory) {
    error.clear();
    return names;
  }
  // An error while stepping ends the loop and stays in `error`, so the names gathered up to then
  // are still returned.
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name[0] == '.') continue;
    std::error_code typeError;
    // The entry's status follows links, so a link to a folder is listed as a folder.
    const bool isFolder = it->is_directory(typeError);
    // An entry whose type cannot be read is skipped without reporting an error.
    if (typeError) continue;
    // File kind takes every entry that is not a folder, not only regular files.
    if ((kind == TEntryKind::Folder) == isFolder) names.push_back(name);
  }
  std::sort(names.begin(), names.end(), CatalogueNameLess);
  return names;
}

}  // namespace

// Bytes are lowered and compared unsigned. "Apple TV" sorts before "avi" because 'p' < 'v'. Names
// equal apart from case fall back to exact order, so "DVD" comes before "dvd" ('D' is 0x44, 'd' is
// 0x64), which keeps the order total.
bool CatalogueNameLess(const std::string& a, const std::string& b) {
  const auto lower = [](unsigned char c) { return static_cast<char>(std::tolower(c)); };
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const char ca = lower(static_cast<unsigned char>(a[i]));
    const char cb = lower(static_cast<unsigned char>(b[i]));
    if (ca != cb) return static_cast<unsigned char>(ca) < static_cast<unsigned char>(cb);
  }
  // With an equal prefix apart from case, the shorter name comes first: "ab" before "ABC".
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

namespace {

// A lone "/" is kept so the root stays a path, while "a//" becomes "a".
std::string WithoutTrailingSeparator(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

}  // namespace

TProfileCatalogue::TProfileCatalogue(std::string workingDir)
    : TProfileCatalogue(std::vector<std::string>{WithoutTrailingSeparator(std::move(workingDir)) + "/profile"}) {}

TProfileCatalogue::TProfileCatalogue(std::vector<std::string> presetFolders) : FFolders(std::move(presetFolders)) {
  if (FFolders.empty()) throw std::invalid_argument("The profile catalogue needs a preset folder");
  for (std::string& folder : FFolders) folder = WithoutTrailingSeparator(std::move(folder));
  // Only the first folder's path gets the separator, so UserFolder and the fallback for "New.xml"
  // always point into the user's folder.
  FExePath = FFolders.front() + "/";
}

std::string TProfileCatalogue::UserFolder() const { return FExePath + std::string(UserCategory); }

// Any error while checking a folder counts as "no template there". The fallback path is returned
// even when that file does not exist.
std::string TProfileCatalogue::NewProfilePath() const {
  for (const std::string& folder : FFolders) {
    std::error_code error;
    const std::string path = folder + "/New.xml";
    if (fs::is_regular_file(path, error)) return path;
  }
  return FExePath + "New.xml";
}

void TProfileCatalogue::Report(std::string path, std::string message) {
  FFLogger().Log(this, llWarning, "Profile catalogue: " + message);
  FProblems.push_back({std::move(path), std::move(message)});
  // The callback receives a reference into FProblems, which the next push_back may invalidate.
  if (OnProblem) OnProblem(FProblems.back());
}

void TProfileCatalogue::NotifyChanged() {
  if (OnListChanged) OnListChanged();
}

void TProfileCatalogue::ListCategories() {
  FCategories.clear();
  // The selection is reset here, and each caller chooses a category afterwards.
  FSelectedCategory = -1;
  for (const std::string& root : FFolders) {
    const std::string folder = root + "/";
    std::error_code error;
    // Duplicates are matched exactly, so "DVD" and "dvd" in two folders become two categories.
    for (std::string& name : ListFolder(folder, TEntryKind::Folder, error))
      if (std::find(FCategories.begin(), FCategories.end(), name) == FCategories.end())
        FCategories.push_back(std::move(name));
    if (error) Report(folder, "Cannot list the profile folder \"" + folder + "\": " + error.message());
  }
  std::sort(FCategories.begin(), FCategories.end(), CatalogueNameLess);
}

void TProfileCatalogue::ListPresets() {
  FPresetItems.clear();
  FXmlFileList.clear();
  FListedDocuments.clear();
  FSelectedPreset = -1;
  if (FSelectedCategory < 0 || FSelectedCategory >= static_cast<int>(FCategories.size())) return;
  const std::string& category = FCategories[static_cast<std::size_t>(FSelectedCategory)];
  // File name and path of every preset of the category; a name taken by an earlier folder is not
  // listed again.
  std::vector<std::pair<std::string, std::string>> files;
  // Keyed on the file name alone, so with FFolders' order the first folder's file wins.
  std::set<std::string> names;
  for (const std::string& root : FFolders) {
    const std::string folder = root + "/" + category;
    std::error_code error;
    for (const std::string& file : ListFolder(folder, TEntryKind::File, error))
      if (names.insert(file).second) files.emplace_back(file, folder + "/" + file);
    if (error) Report(folder, "Cannot list the category folder \"" + folder + "\": " + error.message());
  }
  // Each folder's list is already sorted, but the merged list still needs one common order.
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return CatalogueNameLess(a.first, b.first); });
  for (const auto& entry : files) {
    const std::string& path = entry.second;
    // A preset whose reading raises TProfileError is left out of every list, so paths, items and
    // kept documents stay parallel. Other exceptions pass through.
    try {
      TPresetDocument document;
      document.Open(path);
      const TPresetSummary summary = PresetSummaryOf(document);
      FXmlFileList.push_back(path);
      FPresetItems.push_back(PresetItemText(summary.name, summary.description, summary.imgindex));
      if (KeepListedDocuments) FListedDocuments.push_back(std::move(document));
    } catch (const TProfileError& e) {
      Report(path, e.what());
    }
  }
}

void TProfileCatalogue::profilelistcreat() {
  FProblems.clear();
  ListCategories();
  // With no categories the selection stays -1, and ListPresets then clears the preset list.
  if (!FCategories.empty()) FSelectedCategory = 0;
  ListPresets();
  NotifyChanged();
}

bool TProfileCatalogue::SelectCategory(int index) {
  // An out-of-range index returns false and leaves the lists and problems as they were.
  if (index < 0 || index >= static_cast<int>(FCategories.size())) return false;
  FProblems.clear();
  FSelectedCategory = index;
  ListPresets();
  NotifyChanged();
  return true;
}

bool TProfileCatalogue::SelectCategory(std::string_view name) {
  // The match is exact and case-sensitive.
  const auto it = std::find(FCategories.begin(), FCategories.end(), name);
  if (it == FCategories.end()) return false;
  return SelectCategory(static_cast<int>(it - FCategories.begin()));
}

bool TProfileCatalogue::HoverCategory(int index) {
  // An out-of-range index also returns false, through SelectCategory.
  if (index == FSelectedCategory) return false;
  return SelectCategory(index);
}

TPresetDocument TProfileCatalogue::TakeListedDocument(const std::string& path) {
  const auto it = std::find(FXmlFileList.begin(), FXmlFileList.end(), path);
  const auto index = static_cast<std::size_t>(it - FXmlFileList.begin());
  // When the documents were not kept, FListedDocuments is empty, so a default-constructed document
  // is returned. Clearing after the take also makes a second call return one.
  if (it == FXmlFileList.end() || index >= FListedDocuments.size()) return {};
  TPresetDocument taken = std::move(FListedDocuments[index]);
  FListedDocuments.clear();
  return taken;
}

bool TProfileCatalogue::HoverPreset(int index) {
  if (index < 0 || index >= static_cast<int>(FPresetItems.size()) || index == FSelectedPreset) return false;
  FSelectedPreset = index;
  return true;
}

void TProfileCatalogue::ShowUserDefined() {
  FProblems.clear();
  ListCategories();
  auto it = std::find(FCategories.begin(), FCategories.end(), UserCategory);
  if (it == FCategories.end()) {
    FCategories.emplace_back(UserCategory);
    // The appended name is not sorted in. Because a missing folder lists nothing without an error,
    // its preset list is simply empty.
    it = FCategories.end() - 1;
  }
  FSelectedCategory = static_cast<int>(it - FCategories.begin());
  ListPresets();
  NotifyChanged();
}

namespace {

bool SameLetters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

}  // namespace

int TProfileCatalogue::CategoryIcon(std::string_view category) {
  if (category == "Apple TV") return 0;
  if (category == "AVI") return 1;
  // Compared without case: folders of older versions were named "blackberry" and "dvd".
  if (SameLetters(category, "BlackBerry")) return 2;
  if (SameLetters(category, "DVD")) return 3;
  // An unknown category gets the same icon as "Apple TV".
  return 0;
}

std::string TProfileCatalogue::PresetItemText(const std::string& name, const std::string& description,
                                              const std::string& imgindex) {
  // Save Profile As refuses "$$" in the name and description, so SplitPresetItem gets the three
  // parts back.
  return name + "$$" + description + "$$" + imgindex;
}

TPresetItemParts TProfileCatalogue::SplitPresetItem(std::string_view itemText) {
  const std::vector<std::string> parts = SplitString1(itemText, "$$");
  TPresetItemParts result;
  // Missing parts stay empty, and any parts after the third are ignored.
  if (parts.size() > 0) result.Name = parts[0];
  if (parts.size() > 1) result.Description = parts[1];
  if (parts.size() > 2) result.ImgIndex = parts[2];
  return result;
}

std::optional<int> TProfileCatalogue::PresetIcon(std::string_view itemText) {
  const std::string text = SplitPresetItem(itemText).ImgIndex;
  int value = 0;
  const char* first = text.data();
  const char* last = text.data() + text.size();
  const auto [end, error] = std::from_chars(first, last, value);
  // The whole text must be a decimal integer: "12" gives 12 and "-3" gives -3, while "", " 5" and
  // "12a" give no value.
  if (first == last || error != std::errc() || end != last) return std::nullopt;
  return value;
}

}  // namespace tellamo
