/*
 * Finds video files in a watched folder that have stopped changing, remembers what became of each
 * one, and disposes of the source afterwards. TFolderWatcher uses inotify only to wake up early.
 * Each Ready call rescans the tree, carries a file's first-seen time over while its size and
 * modification time stay equal, and hands out each path once it has been stable for the settling
 * time and no process holds it open for writing. TWatchState keeps results in an append-only,
 * tab-separated file keyed by path, whose name WatchStateFile derives from folder, preset and
 * destination, and ApplyWatchThen keeps, deletes or moves a source as ParseWatchThen decoded it.
 */
#include "unattended/WatchFolder.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "runtime/OutputFiles.h"

namespace tellamo {

namespace fs = std::filesystem;

namespace {

// Caps how deep subfolders below the root (depth 0) are watched and scanned.
constexpr int kMaxDepth = 16;

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// For example, 2 s and 5 ns give 2000000005; int64 nanoseconds reach about 292 years.
int64_t ModifiedNsOf(const struct stat& st) { return int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec; }

// Tabs and line ends cannot be kept in a line of the state file.
bool StorablePath(const std::string& path) { return path.find_first_of("\t\n\r") == std::string::npos; }

}  // namespace

bool RegularFileFacts(const std::string& path, TWatchRecord& facts) {
  struct stat st {};
  // lstat does not follow links, so a symlink to a file does not count as a regular file.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  facts.Size = st.st_size;
  facts.ModifiedNs = ModifiedNsOf(st);
  return true;
}

bool LooksUnfinished(const std::string& fileName) {
  // Empty names, hidden names and names starting with '~' count as unfinished, as do the
  // partial-download endings, matched without case, so "Clip.MP4.PART" is unfinished.
  if (fileName.empty() || fileName[0] == '.' || fileName[0] == '~') return true;
  const std::string lower = Lower(fileName);
  for (const char* tail : {".part", ".crdownload", ".tmp", ".download", ".partial", ".tellamo-part"})
    if (lower.ends_with(tail)) return true;
  return false;
}

bool HasVideoExtension(const std::string& fileName) {
  // extension() keeps the dot and looks only at the last one: "a.tar.mp4" gives ".mp4", while
  // "clip" gives an empty string that never matches.
  const std::string ext = Lower(fs::path(fileName).extension().string());
  static const char* const kVideo[] = {".mp4", ".m4v", ".mkv", ".mov", ".avi", ".webm", ".mts", ".m2ts", ".ts",
                                       ".mpg", ".mpeg", ".vob", ".wmv", ".asf", ".flv", ".3gp", ".3g2", ".ogv",
                                       ".dv",  ".mxf",  ".mod", ".tod", ".f4v", ".rm", ".rmvb", ".divx", ".y4m"};
  return std::any_of(std::begin(kVideo), std::end(kVideo), [&ext](const char* e) { return ext == e; });
}

bool OpenForWriting(const std::string& path) {
  std::error_code ec;
  // Resolves links, "." and ".." so the path can equal the targets that /proc fd links show.
  const fs::path target = fs::weakly_canonical(path, ec);
  if (ec) return false;
  const std::string wanted = target.string();
  for (const fs::directory_entry& proc : fs::directory_iterator("/proc", ec)) {
    const std::string pid = proc.path().filename().string();
    // Only numeric /proc entries are processes; fd folders that cannot be opened are skipped
    // through fdError.
    if (pid.empty() || !std::all_of(pid.begin(), pid.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    std::error_code fdError;
    for (const fs::directory_entry& fd : fs::directory_iterator(proc.path() / "fd", fdError)) {
      char link[4096];
      // readlink does not terminate the text, so its length n builds the string.
      const ssize_t n = ::readlink(fd.path().c_str(), link, sizeof link - 1);
      if (n <= 0 || std::string(link, static_cast<size_t>(n)) != wanted) continue;
      std::ifstream info(proc.path() / "fdinfo" / fd.path().filename());
      for (std::string line; std::getline(info, line);) {
        if (!line.starts_with("flags:")) continue;
        // The flags: value in fdinfo is octal; any access mode other than read-only (write or
        // read-write) counts as a writer.
        const long flags = std::strtol(line.c_str() + 6, nullptr, 8);
        if ((flags & O_ACCMODE) != O_RDONLY) return true;
      }
    }
  }
  return false;
}

bool TWatchState::Open(const std::string& file, std::string& error) {
  FFile = file;
  // Records are rebuilt from the file on each Open; a later line for a path replaces an earlier
  // one, so the last result wins.
  FRecords.clear();
  std::error_code ec;
  // The folder is made first so that later appends can create the file.
  fs::create_directories(fs::path(file).parent_path(), ec);
  if (ec) {
    error = "cannot make the folder of " + file + ": " + ec.message();
    return false;
  }
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string result, size, time, path;
    // Fields are result, size, modification time and path, split at tabs; the path takes the rest
    // of the line.
    if (!std::getline(fields, result, '\t') || !std::getline(fields, size, '\t') || !std::getline(fields, time, '\t') ||
        !std::getline(fields, path) || path.empty())
      continue;  // a line cut short by a crash
    TWatchRecord r;
    r.Result = result;
    // strtoll gives 0 for text that is not a number, which only keeps the record from matching.
    r.Size = std::strtoll(size.c_str(), nullptr, 10);
    r.ModifiedNs = std::strtoll(time.c_str(), nullptr, 10);
    FRecords[path] = r;
  }
  return true;
}

const TWatchRecord* TWatchState::Same(const std::string& path, int64_t size, int64_t modifiedNs) const {
  const auto it = FRecords.find(path);
  // A record counts only while both size and modification time match, so a file changed since
  // gives null and is treated as new.
  if (it == FRecords.end() || it->second.Size != size || it->second.ModifiedNs != modifiedNs) return nullptr;
  return &it->second;
}

bool TWatchState::Add(const std::string& path, const TWatchRecord& record, std::string& error) {
  FRecords[path] = record;
  // A path holding a tab or line end would break the line format, so it stays only in memory and
  // is gone after a restart.
  if (!StorablePath(path)) return true;  // remembered while the watcher runs
  const std::string line =
      record.Result + "\t" + std::to_string(record.Size) + "\t" + std::to_string(record.ModifiedNs) + "\t" + path + "\n";
  // Each record is opened and appended separately; O_APPEND puts it at the end, and O_NOFOLLOW
  // refuses a symlink in place of the file.
  const int fd = ::open(FFile.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    error = FFile + ": " + std::strerror(errno);
    return false;
  }
  // A short write counts as a failure, and fsync makes the record durable before success is
  // reported.
  const bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) && ::fsync(fd) == 0;
  if (!ok) error = FFile + ": " + std::strerror(errno);
  ::close(fd);
  return ok;
}

std::string WatchStateFile(const std::string& folder, const std::string& preset, const std::string& destination) {
  uint64_t hash = 1469598103934665603ull;  // FNV-1a
  for (const std::string& part : {folder, preset, destination}) {
    // The '\n' after each part keeps ("ab", "c") and ("a", "bc") from hashing alike.
    for (const unsigned char c : part + '\n') {
      hash ^= c;
      hash *= 1099511628211ull;
    }
  }
  char key[17];
  // The 64-bit hash as 16 hex digits names the file, so each folder, preset and destination triple
  // keeps its own state.
  std::snprintf(key, sizeof key, "%016llx", static_cast<unsigned long long>(hash));
  std::string base;
  // Only an absolute XDG_STATE_HOME or HOME is used; otherwise the state goes under /tmp.
  if (const char* state = std::getenv("XDG_STATE_HOME"); state && state[0] == '/') base = state;
  else if (const char* home = std::getenv("HOME"); home && home[0] == '/') base = std::string(home) + "/.local/state";
  else base = "/tmp";
  return base + "/tellamo/watch/" + key + ".tsv";
}

TFolderWatcher::TFolderWatcher(std::string folder, bool recursive, std::chrono::milliseconds settle)
    : FFolder(std::move(folder)), FRecursive(recursive), FSettle(settle) {
  // Without inotify the watcher still works by polling in Ready, and AddWatches returns at once.
  FInotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (FInotify >= 0) AddWatches(FFolder, 0);
}

TFolderWatcher::~TFolderWatcher() {
  if (FInotify >= 0) ::close(FInotify);
}

void TFolderWatcher::AddWatches(const std::string& dir, int depth) {
  if (FInotify < 0) return;
  const int wd = inotify_add_watch(FInotify, dir.c_str(),
                                   IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_MODIFY | IN_ATTRIB | IN_ONLYDIR |
                                       IN_DONT_FOLLOW);
  if (wd >= 0) FWatched[wd] = dir;
  if (!FRecursive || depth >= kMaxDepth) return;
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir, ec))
    if (entry.is_directory(ec) && !entry.is_symlink(ec) && !LooksUnfinished(entry.path().filename().string()))
      if (std::none_of(FWatched.begin(), FWatched.end(), [&entry](const auto& w) { return w.second == entry.path().string(); }))
        AddWatches(entry.path().string(), depth + 1);
}

void TFolderWatcher::Scan(const std::string& dir, int depth, TClock::time_point now, std::map<std::string, TSeen>& next) {
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    if (LooksUnfinished(name)) continue;
    struct stat st {};
    if (::lstat(entry.path().c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      // Subfolders are entered only in recursive mode, under the same depth cap as AddWatches.
      if (FRecursive && depth < kMaxDepth) Scan(entry.path().string(), depth + 1, now, next);
      continue;
    }
    if (!S_ISREG(st.st_mode) || !HasVideoExtension(name)) continue;  // links are not followed
    const std::string path = entry.path().string();
    TSeen seen;
    seen.Size = st.st_size;
    seen.ModifiedNs = ModifiedNsOf(st);
    seen.Since = now;
    // A file keeps its first-seen time and its Given mark only while size and modification time
    // are unchanged; any change restarts settling.
    if (const auto old = FSeen.find(path); old != FSeen.end() && old->second.Size == seen.Size &&
                                           old->second.ModifiedNs == seen.ModifiedNs) {
      seen.Since = old->second.Since;
      seen.Given = old->second.Given;
    }
    // Files gone from disk never enter next, so replacing FSeen forgets them.
    next[path] = seen;
  }
}

std::vector<std::string> TFolderWatcher::Ready(std::chrono::milliseconds timeout) {
  bool heard = false;
  if (FInotify >= 0) {
    pollfd p{FInotify, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) > 0) {
      // The events are only drained, never parsed; any event just marks that something happened.
      alignas(inotify_event) char buffer[16384];
      while (::read(FInotify, buffer, sizeof buffer) > 0) heard = true;
    }
  } else {
    ::usleep(static_cast<useconds_t>(timeout.count()) * 1000);
  }
  // Rewatching from the root picks up new folders; ones already watched are skipped.
  if (heard && FRecursive) AddWatches(FFolder, 0);  // folders made since
  const TClock::time_point now = TClock::now();
  std::map<std::string, TSeen> next;
  Scan(FFolder, 0, now, next);
  FSeen = std::move(next);
  FLastScan = now;
  std::vector<std::string> ready;
  for (auto& [path, seen] : FSeen) {
    // With a 5 s settling time, a file first seen unchanged at t = 0 is handed out by the first
    // Ready at or after t = 5 s.
    if (seen.Given || now - seen.Since < FSettle) continue;
    if (OpenForWriting(path)) {
      seen.Since = now;  // a writer that pauses: wait the settling time again after it closes
      continue;
    }
    // Given stays set while the file is unchanged, so each version of a file is handed out once.
    seen.Given = true;
    ready.push_back(path);
  }
  return ready;
}

// Moves `file` into `folder` under a free name ("clip (2).mp4" when "clip.mp4" is there), across
// file systems by a copy that is complete before the original goes; false with the reason.
bool MoveIntoFolder(const std::string& file, const std::string& folder, std::string& moved, std::string& error) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  const std::string wanted = (fs::path(folder) / fs::path(file).filename()).string();
  moved = FirstFreeName(wanted, NameExists);
  // link() never replaces a file: a name taken meanwhile fails instead of being overwritten.
  if (::link(file.c_str(), moved.c_str()) == 0) {
    // On one file system a hard link plus an unlink moves the file without a copy; if the unlink
    // fails, the new link is removed so the file does not appear twice.
    if (::unlink(file.c_str()) == 0) return true;
    error = std::strerror(errno);
    ::unlink(moved.c_str());
    return false;
  }
  // Only a cross-device error falls back to copying; any other link error ends the move.
  if (errno != EXDEV) {
    error = std::strerror(errno);
    return false;
  }
  const std::string partial = PartialOutputPath(moved);
  // copy_options::none fails if the partial name already exists rather than overwriting it.
  fs::copy_file(file, partial, fs::copy_options::none, ec);
  if (ec) {
    error = ec.message();
    fs::remove(partial, ec);
    return false;
  }
  const int fd = ::open(partial.c_str(), O_RDONLY | O_CLOEXEC);
  const bool synced = fd >= 0 && ::fsync(fd) == 0;
  if (fd >= 0) ::close(fd);
  // The copy must be on disk and as large as the original before it gets the final name, so a
  // crash never leaves a short file under that name.
  if (!synced || fs::file_size(partial, ec) != fs::file_size(file, ec) || ::link(partial.c_str(), moved.c_str()) != 0) {
    error = synced ? std::strerror(errno) : "the copy did not reach the disk";
    fs::remove(partial, ec);
    return false;
  }
  // The partial name is by now only a second link, so removing it leaves the moved file in place.
  fs::remove(partial, ec);
  if (::unlink(file.c_str()) != 0) {
    error = std::string("copied, but the original stays: ") + std::strerror(errno);
    return false;
  }
  return true;
}

std::string ApplyWatchThen(const TWatchThen& then, const std::string& file) {
  switch (then.Kind) {
    case TWatchThen::TKind::Keep:
      return {};
    case TWatchThen::TKind::Delete:
      if (::unlink(file.c_str()) == 0) return file + ": deleted after its conversion";
      return file + ": not deleted: " + std::strerror(errno);
    case TWatchThen::TKind::Move: {
      std::string moved, error;
      if (MoveIntoFolder(file, then.Folder, moved, error)) return file + ": moved to " + moved;
      return file + ": not moved to " + then.Folder + ": " + error;
    }
  }
  // Reached only for a Kind value outside the enumerators.
  return {};
}

bool ParseWatchThen(const std::string& text, TWatchThen& then) {
  if (text == "keep" || text == "delete") {
    // Keep and Delete carry no folder.
    then = {text == "keep" ? TWatchThen::TKind::Keep : TWatchThen::TKind::Delete, {}};
    return true;
  }
  // rfind at 0 tests the prefix: "move:" alone has no folder and is rejected, while "move:/x"
  // gives the folder /x.
  if (text.rfind("move:", 0) == 0 && text.size() > 5) {
    then = {TWatchThen::TKind::Move, text.substr(5)};
    return true;
  }
  return false;
}

}  // namespace tellamo
