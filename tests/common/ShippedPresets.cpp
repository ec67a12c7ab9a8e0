/*
 * Lists the shipped presets by walking profile/ recursively and naming each XML file by its
 * relative folder and stem, optionally filtered by a caller's predicate, sorted.
 */
#include "common/ShippedPresets.h"

#include <algorithm>
#include <filesystem>

#include "common/Fixtures.h"

namespace tellamo::testing {

namespace fs = std::filesystem;

std::string ProfileFolder() { return SourceDir() + "/profile"; }

std::vector<std::string> ShippedPresetNames(const std::function<bool(const std::string& file)>& keep) {
  std::vector<std::string> names;
  const std::string folder = ProfileFolder();
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".xml") continue;
    const fs::path relative = fs::relative(entry.path(), folder);
    // A file directly in profile/ has no parent in its relative path and is not a preset.
    if (!relative.has_parent_path()) continue;
    if (keep && !keep(entry.path().string())) continue;
    // profile/Video/Web.xml gives "Video/Web"; the sort removes any dependence on iteration order.
    names.push_back((relative.parent_path() / relative.stem()).string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace tellamo::testing
