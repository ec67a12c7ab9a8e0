/*
 * Works out the preset folders in catalogue order. The user's folder comes from the XDG data
 * variable or the home folder. The shipped folder is found from the running program's own path,
 * either beside it or in its prefix's share tree. Both are normalised, so the duplicate test
 * compares like with like.
 */
#include "profiles/PresetFolders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace tellamo {

namespace fs = std::filesystem;

namespace {

// $HOME, or the home folder of the user's account when HOME is unset.
std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  if (home && *home) return home;
  // Falls back to the account entry; when neither is found the result is empty and the user's
  // folder becomes the relative ".local/share/tellamo/profile".
  if (const passwd* account = getpwuid(getuid()); account && account->pw_dir) return account->pw_dir;
  return {};
}

bool IsFolder(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

}  // namespace

std::string UserPresetFolder() {
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  fs::path base;
  if (dataHome && *dataHome && fs::path(dataHome).is_absolute())
    base = dataHome;
  else
    base = fs::path(HomeFolder()) / ".local" / "share";
  return (base / "tellamo" / "profile").lexically_normal().string();
}

std::string ProgramFolder() {
  std::error_code error;
  const fs::path exe = fs::read_symlink("/proc/self/exe", error);
  if (error) return {};
  return exe.parent_path().string();
}

std::string ShippedPresetFolder(const std::string& programFolder) {
  if (programFolder.empty()) return {};
  const fs::path program(programFolder);
  // For "/usr/bin" this tries "/usr/bin/profile" first, then "/usr/share/tellamo/profile" once
  // normalised.
  for (const fs::path& candidate : {program / "profile", program / ".." / "share" / "tellamo" / "profile"})
    if (IsFolder(candidate)) return candidate.lexically_normal().string();
  return {};
}

std::vector<std::string> PresetFolders() {
  std::vector<std::string> folders{UserPresetFolder()};
  const std::string shipped = ShippedPresetFolder(ProgramFolder());
  if (!shipped.empty() && shipped != folders.front()) folders.push_back(shipped);
  return folders;
}

}  // namespace tellamo
