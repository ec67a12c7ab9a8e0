#pragma once
// The presets shipped in the source tree's profile/ folder, for tests that run over all of them.
#include <functional>
#include <string>
#include <vector>

namespace tellamo::testing {

// The source tree's profile/ folder.
std::string ProfileFolder();

// "Category/Name" of every shipped preset (a NAME.xml inside a category folder; files directly in
// profile/ such as the New.xml template are none), sorted. With `keep`, only the presets whose
// file (full path) it accepts.
std::vector<std::string> ShippedPresetNames(const std::function<bool(const std::string& file)>& keep = {});

}  // namespace tellamo::testing
