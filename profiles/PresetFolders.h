#pragma once
// Where presets live. The catalogue lists the user's folder first and the shipped presets after
// it; presets saved from the window (category "User Defined") go to the user's folder. The
// working folder's "profile" is not one of them: the program finds its presets wherever it is
// started from.
#include <string>
#include <vector>

namespace tellamo {

// The user's preset folder: "$XDG_DATA_HOME/tellamo/profile", or "~/.local/share/tellamo/profile"
// when XDG_DATA_HOME is unset, empty or not an absolute path. It need not exist yet.
std::string UserPresetFolder();

// The folder of the running program (from /proc/self/exe); empty when it cannot be read.
std::string ProgramFolder();

// The shipped presets for a program in `programFolder`: "profile" beside the program (a build
// folder) when it exists, else the installed "<prefix>/share/tellamo/profile" (the program being
// in "<prefix>/bin") when that exists; empty when neither does.
std::string ShippedPresetFolder(const std::string& programFolder);

// The catalogue's folders in order: the user's folder, then the shipped one when there is one.
std::vector<std::string> PresetFolders();

}  // namespace tellamo
