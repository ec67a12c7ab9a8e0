#include "profiles/PrivateFolders.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "runtime/OutputFiles.h"

namespace tellamo {

namespace fs = std::filesystem;

namespace {

fs::path TemporaryFolder() {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) base = "/tmp";
  return base;
}

// Writes the owner marker into the new folder: the process id, so that a later start can tell a
// folder whose maker was killed from one a running program still uses.
bool WriteOwnerMarker(const std::string& folder) {
  const std::string path = folder + "/" + kFolderOwnerMarker;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const std::string text = FolderOwnerMarkerText(::getpid());
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  return ::close(fd) == 0 && written;
}

// `prefix` and the six letters or digits mkdtemp puts in place of XXXXXX.
bool IsPrivateFolderName(const std::string& name, const std::string& prefix) {
  if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

bool IsAllowedFileName(const std::string& name, const std::vector<std::string>& allowedFiles) {
  return std::any_of(allowedFiles.begin(), allowedFiles.end(),
                     [&name](const std::string& pattern) { return ::fnmatch(pattern.c_str(), name.c_str(), 0) == 0; });
}

// The process id the marker of the open folder `dirFd` names; 0 when there is no marker that is a
// small regular file of the expected form.
pid_t MarkerOwner(int dirFd) {
  const int fd = ::openat(dirFd, kFolderOwnerMarker, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return 0;
  struct stat st {};
  char text[256] = {};
  ssize_t got = -1;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size < static_cast<off_t>(sizeof text))
    got = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (got < 5 || std::strncmp(text, "pid ", 4) != 0) return 0;
  char* end = nullptr;
  const long pid = std::strtol(text + 4, &end, 10);
  if (pid <= 0 || end == text + 4) return 0;
  // A process id means something only in the process namespace it was taken in (containers
  // sharing the temporary folder): the marker must be exactly what this namespace would write.
  if (std::string(text, static_cast<size_t>(got)) != FolderOwnerMarkerText(static_cast<pid_t>(pid))) return 0;
  return static_cast<pid_t>(pid);
}

// Only a process that certainly no longer exists counts as gone (one of another user is alive).
bool ProcessGone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// The names in the open folder `dirFd` when every entry is a regular file of this user whose name
// is allowed; false when anything else is in it.
bool OnlyAllowedFiles(int dirFd, const std::vector<std::string>& allowedFiles, std::vector<std::string>& names) {
  const int listFd = ::dup(dirFd);
  if (listFd < 0) return false;
  DIR* dir = ::fdopendir(listFd);
  if (!dir) {
    ::close(listFd);
    return false;
  }
  bool own = true;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (!IsAllowedFileName(name, allowedFiles) || ::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
      own = false;
      break;
    }
    names.push_back(name);
  }
  ::closedir(dir);
  return own;
}

// Removes the folder `name` of the open temporary folder `baseFd` when it is a stale private
// folder (see RemoveStalePrivateFolders); true when it went.
bool RemoveIfStale(int baseFd, const std::string& name, const std::vector<std::string>& allowedFiles) {
  struct stat st {};
  if (::fstatat(baseFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) ||
      st.st_uid != ::geteuid())
    return false;
  // Opened without following a link, and checked to be the folder looked at.
  const int dirFd = ::openat(baseFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dirFd < 0) return false;
  struct stat opened {};
  bool removed = false;
  std::vector<std::string> files;
  const pid_t owner = ::fstat(dirFd, &opened) == 0 && opened.st_dev == st.st_dev && opened.st_ino == st.st_ino
                          ? MarkerOwner(dirFd)
                          : 0;
  if (owner > 0 && owner != ::getpid() && ProcessGone(owner) && OnlyAllowedFiles(dirFd, allowedFiles, files)) {
    // The marker goes last: a folder that cannot be emptied keeps telling whose it was.
    std::stable_partition(files.begin(), files.end(), [](const std::string& f) { return f != kFolderOwnerMarker; });
    bool emptied = true;
    for (const std::string& file : files) emptied = ::unlinkat(dirFd, file.c_str(), 0) == 0 && emptied;
    removed = emptied && ::unlinkat(baseFd, name.c_str(), AT_REMOVEDIR) == 0;
  }
  ::close(dirFd);
  return removed;
}

// The partial file the engine writes before it publishes an output whose name matches `pattern`.
std::string PartialOf(const std::string& pattern) { return "." + pattern + kPartialSuffix; }

}  // namespace

std::string FolderOwnerMarkerText(pid_t pid) {
  char space[128] = {};
  const ssize_t length = ::readlink("/proc/self/ns/pid", space, sizeof space - 1);
  return "pid " + std::to_string(pid) + "\nns " + (length > 0 ? std::string(space, static_cast<size_t>(length)) : "") +
         "\n";
}

const TPrivateFolderKind& PassFolderKind() {
  static const TPrivateFolderKind kind{
      "tellamo-pass-",
      {kFolderOwnerMarker, "stats*", "first-run.*", "measured.*", PartialOf("first-run.*"), PartialOf("measured.*")}};
  return kind;
}

const TPrivateFolderKind& PreviewFolderKind() {
  static const TPrivateFolderKind kind = [] {
    TPrivateFolderKind k{"tellamo-preview-", {kFolderOwnerMarker}};
    // Spelled out rather than [[:alnum:]], which would follow the locale.
    const std::string alnum = "[0-9A-Za-z]";
    std::string extension = ".";
    for (int letters = 1; letters <= 8; ++letters) {
      extension += alnum;
      k.Files.push_back("*" + extension);
      k.Files.push_back(PartialOf("*" + extension));
    }
    return k;
  }();
  return kind;
}

std::string MakePrivateFolder(const TPrivateFolderKind& kind, std::string& error) {
  const fs::path base = TemporaryFolder();
  std::string name = (base / (kind.Prefix + "XXXXXX")).string();
  if (!::mkdtemp(name.data())) {
    error = "cannot make a temporary folder in " + base.string() + ": " + std::strerror(errno);
    return {};
  }
  if (!WriteOwnerMarker(name)) {
    error = "cannot write into the temporary folder " + name + ": " + std::strerror(errno);
    std::error_code ec;
    fs::remove_all(name, ec);
    return {};
  }
  return name;
}

int RemoveStalePrivateFolders(const TPrivateFolderKind& kind, const std::string& temporaryFolder) {
  if (kind.Prefix.empty()) return 0;
  const std::string base = temporaryFolder.empty() ? TemporaryFolder().string() : temporaryFolder;
  const int baseFd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (baseFd < 0) return 0;
  std::vector<std::string> candidates;
  const int listFd = ::dup(baseFd);
  if (DIR* dir = listFd >= 0 ? ::fdopendir(listFd) : nullptr) {
    while (const dirent* entry = ::readdir(dir))
      if (IsPrivateFolderName(entry->d_name, kind.Prefix)) candidates.emplace_back(entry->d_name);
    ::closedir(dir);
  } else if (listFd >= 0) {
    ::close(listFd);
  }
  int removed = 0;
  for (const std::string& name : candidates) removed += RemoveIfStale(baseFd, name, kind.Files);
  ::close(baseFd);
  return removed;
}

}  // namespace tellamo
