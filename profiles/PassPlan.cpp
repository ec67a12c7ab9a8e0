#include "profiles/PassPlan.h"

#include <dirent.h>
#include <fcntl.h>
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
#include <vector>

#include "runtime/OutputFiles.h"

namespace tellamo {

namespace fs = std::filesystem;

namespace {

constexpr const char* kPassFolderPrefix = "tellamo-pass-";

fs::path TemporaryFolder() {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) base = "/tmp";
  return base;
}

// Writes the owner marker into the new folder: the process id, so that a later start can tell a
// folder whose maker was killed from one a running program still uses.
bool WriteOwnerMarker(const std::string& folder) {
  const std::string path = folder + "/" + kPassFolderMarker;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const std::string text = PassFolderMarkerText(::getpid());
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  return ::close(fd) == 0 && written;
}

// A new folder only this process uses, below the system's temporary folder, with its owner
// marker; "" with the reason in `error` when it cannot be made.
std::string MakePrivateFolder(std::string& error) {
  const fs::path base = TemporaryFolder();
  std::string pattern = (base / (std::string(kPassFolderPrefix) + "XXXXXX")).string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (!::mkdtemp(name.data())) {
    error = "cannot make a temporary folder in " + base.string() + ": " + std::strerror(errno);
    return {};
  }
  if (!WriteOwnerMarker(name.data())) {
    error = "cannot write into the temporary folder " + std::string(name.data()) + ": " + std::strerror(errno);
    std::error_code ec;
    fs::remove_all(name.data(), ec);
    return {};
  }
  return name.data();
}

// "tellamo-pass-" and the six letters or digits mkdtemp puts in place of XXXXXX.
bool IsPassFolderName(const std::string& name) {
  const std::string prefix = kPassFolderPrefix;
  if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

// What the two runs of one output leave in their folder: the marker, the statistics files (the
// encoders add their own endings to the "stats" prefix), the first run's output and its partial file.
bool IsPassFileName(const std::string& name) {
  if (name == kPassFolderMarker) return true;
  if (name.rfind("stats", 0) == 0) return true;
  for (const char* stem : {"first-run.", "measured."}) {
    if (name.rfind(stem, 0) == 0) return true;
    if (IsPartialOutputName(name) && name.rfind(std::string(".") + stem, 0) == 0) return true;
  }
  return false;
}

// The process id the marker of the open folder `dirFd` names; 0 when there is no marker that is a
// small regular file of the expected form.
pid_t MarkerOwner(int dirFd) {
  const int fd = ::openat(dirFd, kPassFolderMarker, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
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
  if (std::string(text, static_cast<size_t>(got)) != PassFolderMarkerText(static_cast<pid_t>(pid))) return 0;
  return static_cast<pid_t>(pid);
}

// Only a process that certainly no longer exists counts as gone (one of another user is alive).
bool ProcessGone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// The names in the open folder `dirFd` when every entry is a regular file of the two runs' own;
// false when anything else is in it.
bool OnlyPassFiles(int dirFd, std::vector<std::string>& names) {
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
    if (!IsPassFileName(name) || ::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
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
// folder (see RemoveStalePassFolders); true when it went.
bool RemoveIfStale(int baseFd, const std::string& name) {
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
  if (owner > 0 && owner != ::getpid() && ProcessGone(owner) && OnlyPassFiles(dirFd, files)) {
    // The marker goes last: a folder that cannot be emptied keeps telling whose it was.
    std::stable_partition(files.begin(), files.end(), [](const std::string& f) { return f != kPassFolderMarker; });
    bool emptied = true;
    for (const std::string& file : files) emptied = ::unlinkat(dirFd, file.c_str(), 0) == 0 && emptied;
    removed = emptied && ::unlinkat(baseFd, name.c_str(), AT_REMOVEDIR) == 0;
  }
  ::close(dirFd);
  return removed;
}

// The value after the last " -b:v " of a text the option builder made, or "".
std::string VideoBitrateText(const std::string& text, size_t* valueStart = nullptr) {
  const std::string key = " -b:v ";
  const size_t at = text.rfind(key);
  if (at == std::string::npos) return {};
  const size_t start = at + key.size();
  const size_t end = text.find(' ', start);
  if (valueStart) *valueStart = start;
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

}  // namespace

TPassPlan PlanPasses(const TFormatSettings& s, const std::string& finalOptions, const std::string& finalOutput,
                     int64_t durationUs) {
  TPassPlan plan;
  const std::string local = LocalOutputPath(finalOutput);
  if (local.empty() || s.NoVideo) return plan;
  const TEncoderTraits traits = VideoEncoderTraits(s.VideoCodecName);
  const int64_t aimed = BitrateValue(VideoBitrateText(finalOptions));
  TPassKind kind = TPassKind::One;
  if (UsesTwoPasses(s))
    kind = TPassKind::Statistics;
  else if (s.RateControl == "Size" && traits.HasBitrate && !traits.TwoPass && aimed > 0 && durationUs > 0)
    kind = TPassKind::Measured;
  if (kind == TPassKind::One) return plan;

  plan.Folder = MakePrivateFolder(plan.Error);
  if (plan.Folder.empty()) return plan;
  plan.Kind = kind;
  const std::string extension = fs::path(local).extension().string();
  if (kind == TPassKind::Statistics) {
    const std::string logPrefix = plan.Folder + "/stats";
    plan.FirstOptions = FirstPassText(finalOptions);
    plan.FirstWords = PassOptions(s, 1, logPrefix);
    plan.FirstOutput = plan.Folder + "/first-run" + extension;
    plan.SecondWords = PassOptions(s, 2, logPrefix);
  } else {
    // The video alone, in the final container, so that its size is what the second run's video
    // will take up give or take the encoder's stray.
    plan.FirstOptions = finalOptions + " -an -sn";
    plan.FirstOutput = plan.Folder + "/measured" + extension;
    plan.AimedBitrate = aimed;
    plan.Duration = durationUs;
  }
  return plan;
}

int64_t CorrectedBitrate(int64_t aimed, int64_t reached) {
  if (aimed <= 0) return 0;
  if (reached <= 0) return aimed;
  // The encoder's one-pass rate control strays by up to about a sixth either way on test
  // pictures, and keeps roughly the same stray at a nearby rate: dividing it out lands the
  // second run within a few percent of the aim; 2 % below keeps the file under the size.
  const double stray = std::clamp(static_cast<double>(reached) / static_cast<double>(aimed), 0.5, 2.0);
  return static_cast<int64_t>(static_cast<double>(aimed) / stray * 0.98);
}

std::string WithVideoBitrate(const std::string& text, int64_t bitsPerSecond) {
  size_t start = 0;
  const std::string old = VideoBitrateText(text, &start);
  if (old.empty()) return text;
  std::string out = text;
  out.replace(start, old.size(), std::to_string(std::max<int64_t>(bitsPerSecond / 1000, 1)) + "k");
  return out;
}

std::string SecondPassOptions(const TPassPlan& plan, const std::string& finalOptions, std::string& error) {
  switch (plan.Kind) {
    case TPassKind::One:
    case TPassKind::Statistics: return finalOptions;
    case TPassKind::Measured: break;
  }
  std::error_code ec;
  const auto bytes = fs::file_size(plan.FirstOutput, ec);
  if (ec || bytes == 0 || plan.Duration <= 0) {
    error = "the first run left no video to measure (" + plan.FirstOutput + ")";
    return {};
  }
  const double seconds = static_cast<double>(plan.Duration) / 1e6;
  const auto reached = static_cast<int64_t>(static_cast<double>(bytes) * 8 / seconds);
  return WithVideoBitrate(finalOptions, CorrectedBitrate(plan.AimedBitrate, reached));
}

std::string SizeOvershoot(const TFormatSettings& s, int64_t bytes) {
  if (s.RateControl != "Size" || s.NoVideo || bytes < 0) return {};
  const double megabytes = std::strtod(s.TargetSize.c_str(), nullptr);
  if (!(megabytes > 0)) return {};
  const auto limit = static_cast<int64_t>(megabytes * 1e6 + 0.5);
  if (bytes <= limit) return {};
  return std::to_string(bytes) + " bytes is above the target size of " + std::to_string(limit) + " bytes";
}

std::string PassFolderMarkerText(pid_t pid) {
  char space[128] = {};
  const ssize_t length = ::readlink("/proc/self/ns/pid", space, sizeof space - 1);
  return "pid " + std::to_string(pid) + "\nns " + (length > 0 ? std::string(space, static_cast<size_t>(length)) : "") +
         "\n";
}

int RemoveStalePassFolders(const std::string& temporaryFolder) {
  const std::string base = temporaryFolder.empty() ? TemporaryFolder().string() : temporaryFolder;
  const int baseFd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (baseFd < 0) return 0;
  std::vector<std::string> candidates;
  const int listFd = ::dup(baseFd);
  if (DIR* dir = listFd >= 0 ? ::fdopendir(listFd) : nullptr) {
    while (const dirent* entry = ::readdir(dir))
      if (IsPassFolderName(entry->d_name)) candidates.emplace_back(entry->d_name);
    ::closedir(dir);
  } else if (listFd >= 0) {
    ::close(listFd);
  }
  int removed = 0;
  for (const std::string& name : candidates) removed += RemoveIfStale(baseFd, name);
  ::close(baseFd);
  return removed;
}

void RemovePassFolder(const TPassPlan& plan) {
  if (plan.Folder.empty()) return;
  std::error_code ec;
  fs::remove_all(plan.Folder, ec);
}

}  // namespace tellamo
