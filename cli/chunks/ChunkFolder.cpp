#include "cli/chunks/ChunkFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "runtime/OutputFiles.h"

extern "C" {
#include <libavutil/hash.h>
}

namespace tellamo {

namespace {

constexpr const char* kManifestName = "manifest";
constexpr const char* kLockName = "assemble.lock";
constexpr const char* kDoneSuffix = ".done";
constexpr size_t kHeadBytes = 1 << 20;
// Files are written under "name.new.<process id>" and renamed once complete.
constexpr const char* kTemporaryInfix = ".new.";

// One line of the manifest: backslashes and line breaks written as escapes.
std::string Escaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else
      out += c;
  }
  return out;
}

struct THashDeleter {
  void operator()(AVHashContext* p) const { av_hash_freep(&p); }
};

// The whole content of the regular file `name` in the folder `folder` (never through a link);
// false when it is none or cannot be read.
bool ReadSmallFile(int folder, const char* name, std::string& text) {
  const int fd = openat(folder, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size < (1 << 20);
  text.clear();
  char buffer[4096];
  for (ssize_t n; ok && (n = read(fd, buffer, sizeof buffer)) != 0;) {
    if (n < 0) {
      ok = errno == EINTR;
      continue;
    }
    text.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return ok;
}

// The names in the folder (no "." and "..").
std::vector<std::string> Entries(int folder) {
  std::vector<std::string> names;
  const int copy = dup(folder);
  if (copy < 0) return names;
  DIR* dir = fdopendir(copy);
  if (!dir) {
    close(copy);
    return names;
  }
  rewinddir(dir);
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  return names;
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

std::string ChunkFolderPath(const std::string& finalOutput) {
  const std::filesystem::path path(finalOutput);
  return (path.parent_path() / ("." + path.filename().string() + ".tellamo-chunks")).string();
}

std::string TChunkManifest::Text() const {
  return "tellamo chunks 1\nsource-size " + std::to_string(SourceSize) + "\nsource-modified " +
         std::to_string(SourceModified) + "\nsource-head " + SourceHead + "\ninput-options " + Escaped(InputOptions) +
         "\noptions " + Escaped(Options) + "\ncuts " + Cuts + "\n";
}

bool SourceManifest(const std::string& source, const std::string& inputOptions, const std::string& options,
                    const std::string& cuts, TChunkManifest& manifest, std::string& error) {
  const int fd = open(source.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) close(fd);
    error = source + ": cannot be read";
    return false;
  }
  AVHashContext* raw = nullptr;
  if (av_hash_alloc(&raw, "SHA256") < 0) {
    close(fd);
    error = "no SHA-256";
    return false;
  }
  std::unique_ptr<AVHashContext, THashDeleter> hash(raw);
  av_hash_init(hash.get());
  std::vector<uint8_t> buffer(64 * 1024);
  size_t total = 0;
  while (total < kHeadBytes) {
    const ssize_t n = read(fd, buffer.data(), std::min(buffer.size(), kHeadBytes - total));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      error = source + ": cannot be read: " + std::strerror(errno);
      return false;
    }
    if (n == 0) break;
    av_hash_update(hash.get(), buffer.data(), static_cast<size_t>(n));
    total += static_cast<size_t>(n);
  }
  close(fd);
  uint8_t hex[2 * AV_HASH_MAX_SIZE + 1] = {};
  av_hash_final_hex(hash.get(), hex, sizeof hex);
  manifest.SourceSize = st.st_size;
  manifest.SourceModified = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  manifest.SourceHead = reinterpret_cast<const char*>(hex);
  manifest.InputOptions = inputOptions;
  manifest.Options = options;
  manifest.Cuts = cuts;
  return true;
}

std::unique_ptr<TChunkFolder> TChunkFolder::Open(const std::string& finalOutput, const TChunkManifest& manifest,
                                                 bool& reused, std::string& error) {
  reused = false;
  std::unique_ptr<TChunkFolder> folder(new TChunkFolder());
  folder->FPath = ChunkFolderPath(finalOutput);
  const bool made = mkdir(folder->FPath.c_str(), 0700) == 0;
  if (!made && errno != EEXIST) {
    error = "cannot create the folder " + folder->FPath + ": " + std::strerror(errno);
    return nullptr;
  }
  folder->FFolder = open(folder->FPath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st {};
  if (folder->FFolder < 0 || fstat(folder->FFolder, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
    error = folder->FPath + " is in the way of the chunks' work folder (no folder of this user)";
    return nullptr;
  }
  const std::string wanted = manifest.Text();
  std::string found;
  const bool hasManifest = !made && ReadSmallFile(folder->FFolder, kManifestName, found);
  if (hasManifest && found == wanted) {
    reused = true;
  } else if (hasManifest) {
    // Chunks of another source or other settings never mix with these: they go. A partial file
    // that a running conversion still writes stays (RemoveStalePartialOutputs knows which), and
    // so do the files another process is writing (their temporary names).
    for (const std::string& name : Entries(folder->FFolder)) {
      struct stat entry {};
      if (fstatat(folder->FFolder, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(entry.st_mode)) continue;
      if (IsPartialOutputName(name) || name == kLockName || name.find(kTemporaryInfix) != std::string::npos) continue;
      unlinkat(folder->FFolder, name.c_str(), 0);
    }
  } else {
    // No manifest yet: another task made the folder a moment ago and is writing the same one (the
    // manifest goes in before any chunk), or a process was killed in between. Nothing to remove;
    // writing the manifest again gives the same file.
    reused = !made;
  }
  RemoveStalePartialOutputs(folder->FPath);
  if (!(hasManifest && found == wanted) && !folder->WriteFile(kManifestName, wanted)) {
    error = "cannot write the manifest in " + folder->FPath;
    return nullptr;
  }
  return folder;
}

TChunkFolder::~TChunkFolder() {
  if (FLock >= 0) close(FLock);
  if (FFolder >= 0) close(FFolder);
}

bool TChunkFolder::WriteFile(const std::string& name, const std::string& text) {
  const std::string temporary = name + kTemporaryInfix + std::to_string(getpid());
  unlinkat(FFolder, temporary.c_str(), 0);  // of a killed process with the same id
  const int fd = openat(FFolder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  const bool written = done == text.size() && fsync(fd) == 0;
  close(fd);
  if (!written || renameat(FFolder, temporary.c_str(), FFolder, name.c_str()) != 0) {
    unlinkat(FFolder, temporary.c_str(), 0);
    return false;
  }
  return true;
}

bool TChunkFolder::Finished(const std::string& name, std::string* lossless) const {
  struct stat st {};
  if (fstatat(FFolder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return false;
  // "<size>\n<lossless verdict>\n"
  std::string record;
  const std::string size = std::to_string(st.st_size) + "\n";
  if (!ReadSmallFile(FFolder, (name + kDoneSuffix).c_str(), record) || record.rfind(size, 0) != 0 ||
      record.back() != '\n')
    return false;
  if (lossless) *lossless = record.substr(size.size(), record.size() - size.size() - 1);
  return true;
}

bool TChunkFolder::MarkFinished(const std::string& name, const std::string& lossless) {
  struct stat st {};
  if (fstatat(FFolder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return false;
  std::string verdict;
  for (const char c : lossless) verdict += c == '\n' ? ' ' : c;
  return WriteFile(name + kDoneSuffix, std::to_string(st.st_size) + "\n" + verdict + "\n");
}

bool TChunkFolder::LockAssembly() {
  if (FLock >= 0) return true;
  const int fd = openat(FFolder, kLockName, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  struct stat held {}, named {}, folder {}, linked {};
  // The lock counts while it is the folder's lock file and the folder still has its name: a
  // process that gets it after the assembler removed the folder has nothing to assemble.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0 || fstat(fd, &held) != 0 ||
      fstatat(FFolder, kLockName, &named, AT_SYMLINK_NOFOLLOW) != 0 || !SameFile(held, named) ||
      fstat(FFolder, &folder) != 0 || lstat(FPath.c_str(), &linked) != 0 || !SameFile(folder, linked)) {
    close(fd);
    return false;
  }
  FLock = fd;
  return true;
}

void TChunkFolder::Remove() {
  struct stat folder {}, linked {};
  if (fstat(FFolder, &folder) != 0 || lstat(FPath.c_str(), &linked) != 0 || !SameFile(folder, linked)) return;
  for (const std::string& name : Entries(FFolder)) {
    struct stat entry {};
    if (fstatat(FFolder, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(entry.st_mode))
      unlinkat(FFolder, name.c_str(), 0);
  }
  rmdir(FPath.c_str());
}

}  // namespace tellamo
