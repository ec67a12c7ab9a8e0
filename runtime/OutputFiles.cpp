/*
 * Writes each output to a hidden partial file beside its final name, created exclusively and held
 * under an exclusive flock while the conversion runs. An AVIOContext writes into it through
 * WritePacket and SeekPacket. Publish flushes and syncs the file, then renames it onto the final
 * name, either replacing it, refusing, or moving on to the next numbered name. Discard unlinks it,
 * and the destructor discards any file that was not published. A partial file whose lock anyone
 * can take is left from an ended run, so Create and RemoveStalePartialOutputs delete it. Policy
 * names, path helpers and the numbered-name search sit alongside.
 */
#include "runtime/OutputFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "runtime/UnicodeProtocol.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

namespace tellamo {

namespace {

constexpr int kBufferSize = 64 * 1024;

std::string FolderOf(const std::string& path) {
  // The folder keeps its trailing slash, so "a/b.mkv" gives "a/", a bare name gives "", and the
  // parts can simply be joined.
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string NameOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

int CloseRetrying(int fd) {
  // close() is not retried on EINTR on Linux: the descriptor is gone either way.
  return ::close(fd) == 0 ? 0 : errno;
}

// "<path> is a folder, not a partial file of Tellamo's" for a name that no conversion of ours
// made (a partial file is a regular file); "" for a regular file.
std::string NotAPartialFile(const std::string& path) {
  struct stat st;
  // A name that cannot be examined also gives "", which leaves the caller with only the open's
  // error.
  if (::lstat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return {};
  const char* kind = S_ISLNK(st.st_mode)    ? "a symbolic link"
                     : S_ISDIR(st.st_mode)  ? "a folder"
                     : S_ISFIFO(st.st_mode) ? "a FIFO"
                     : S_ISSOCK(st.st_mode) ? "a socket"
                                            : "a device";
  return path + " is " + kind + ", not a partial file of Tellamo's";
}

// A partial file that nobody holds locked belongs to a run that has ended (killed or crashed).
bool IsStale(const std::string& path) {
  struct stat st;
  // lstat and O_NOFOLLOW keep a symbolic link from being opened and judged by its target.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  // With LOCK_NB, a lock held by a living run makes flock fail at once and the file is kept.
  // Closing the descriptor releases the lock taken here.
  const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

// rename without replacing: renameat2(RENAME_NOREPLACE), or link+unlink where the file system
// lacks it. Returns 0 or errno (EEXIST when the name is taken).
int RenameNoReplace(const std::string& from, const std::string& to) {
#ifdef RENAME_NOREPLACE
  // RENAME_NOREPLACE fails with EEXIST when the target exists. EINVAL or ENOSYS mean the flag or
  // the call is unsupported, so the link fallback runs.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
#endif
  // link also fails with EEXIST on an existing target, so the fallback never replaces either; the
  // old name is then removed.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

}  // namespace

bool ParseExistingPolicy(const std::string& text, TExistingPolicy& policy) {
  if (text == "rename") policy = TExistingPolicy::Rename;
  else if (text == "overwrite") policy = TExistingPolicy::Overwrite;
  else if (text == "skip") policy = TExistingPolicy::Skip;
  else return false;
  return true;
}

const char* ExistingPolicyName(TExistingPolicy policy) {
  switch (policy) {
    case TExistingPolicy::Rename: return "rename";
    case TExistingPolicy::Overwrite: return "overwrite";
    case TExistingPolicy::Skip: return "skip";
  }
  // Reached only for a value outside the enumeration.
  return "rename";
}

std::string PartialOutputPath(const std::string& finalPath) {
  // Example: "out/clip.mkv" becomes "out/.clip.mkv" followed by kPartialSuffix.
  return FolderOf(finalPath) + "." + NameOf(finalPath) + kPartialSuffix;
}

bool IsPartialOutputName(const std::string& fileName) {
  const std::size_t suffix = std::strlen(kPartialSuffix);
  // The length test demands at least one character between the leading dot and the suffix.
  return fileName.size() > suffix + 1 && fileName[0] == '.' &&
         fileName.compare(fileName.size() - suffix, suffix, kPartialSuffix) == 0;
}

std::string LocalOutputPath(const std::string& url) {
  if (IsUnicodeURL(url)) return UnicodeURLPath(url);
  // Example: "file:/tmp/a.mkv" gives "/tmp/a.mkv".
  if (url.rfind("file:", 0) == 0) return url.substr(5);
  // Anything the format library reads as another protocol ("rtp:", "pipe:", "http:") is no file.
  const char* protocol = avio_find_protocol_name(url.c_str());
  if (protocol && std::strcmp(protocol, "file") != 0) return {};
  if (url == "-") return {};  // standard output
  return url;
}

bool IsSameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  // Device and inode are compared after following links, so a hard link or symlink to the same
  // file matches, and a missing file gives false.
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool NameExists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

std::string NumberedName(const std::string& path, int n) {
  const std::size_t slash = path.rfind('/');
  const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  std::size_t dot = path.rfind('.');
  // A dot inside a folder name is ignored: "v1.2/clip" with n 2 gives "v1.2/clip (2)", while
  // "a/clip.mkv" with n 3 gives "a/clip (3).mkv".
  if (dot == std::string::npos || dot < nameStart) dot = path.size();
  return path.substr(0, dot) + " (" + std::to_string(n) + ")" + path.substr(dot);
}

std::string FirstFreeName(const std::string& path, const std::function<bool(const std::string&)>& taken) {
  if (!taken(path)) return path;
  // Tries "name (2)", "name (3)" and so on until the predicate reports one as free.
  for (int n = 2;; ++n) {
    std::string candidate = NumberedName(path, n);
    if (!taken(candidate)) return candidate;
  }
}

// ---- the partial file ----------------------------------------------------------------------

int TPartialOutput::WritePacket(void* opaque, uint8_t* buf, int size) {
  auto* self = static_cast<TPartialOutput*>(opaque);
  int done = 0;
  // Short writes loop until every byte is written, and EINTR is retried. The first error sticks in
  // FWriteError, so Close reports it later, and a zero-byte write counts as EIO.
  while (done < size) {
    const ssize_t n = ::write(self->FFile, buf + done, static_cast<size_t>(size - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (!self->FWriteError) self->FWriteError = n < 0 ? errno : EIO;
      return AVERROR(self->FWriteError);
    }
    done += static_cast<int>(n);
  }
  return size;
}

int64_t TPartialOutput::SeekPacket(void* opaque, int64_t offset, int whence) {
  auto* self = static_cast<TPartialOutput*>(opaque);
  // AVSEEK_SIZE asks for the file size without moving the offset.
  if (whence == AVSEEK_SIZE) {
    struct stat st;
    return ::fstat(self->FFile, &st) == 0 ? static_cast<int64_t>(st.st_size) : AVERROR(errno);
  }
  // The AVSEEK_FORCE bit is cleared so that lseek sees a plain SEEK_SET, SEEK_CUR or SEEK_END.
  const off_t r = ::lseek(self->FFile, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
  return r < 0 ? AVERROR(errno) : static_cast<int64_t>(r);
}

int TPartialOutput::Create(const std::string& finalPath, std::unique_ptr<TPartialOutput>& out,
                           std::string* obstacle) {
  out.reset();
  if (obstacle) obstacle->clear();
  std::unique_ptr<TPartialOutput> self(new TPartialOutput());
  self->FFinalPath = finalPath;
  self->FBasePath = finalPath;
  self->FPartialPath = PartialOutputPath(finalPath);
  // O_EXCL fails on any existing name and O_NOFOLLOW refuses a link. The 0666 mode is reduced by
  // the umask.
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::open(self->FPartialPath.c_str(), flags, 0666);
  int error = fd < 0 ? errno : 0;
  // Only a stale regular file is removed, and the open is retried once; a file a living run holds
  // keeps EEXIST.
  if (error == EEXIST && IsStale(self->FPartialPath)) {
    ::unlink(self->FPartialPath.c_str());
    fd = ::open(self->FPartialPath.c_str(), flags, 0666);
    error = fd < 0 ? errno : 0;
  }
  if (fd < 0) {
    // On this path nothing was created here, so the destructor must not unlink the name.
    self->FDone = true;  // the name belongs to somebody else: never remove it
    if (error == EEXIST && obstacle) *obstacle = NotAPartialFile(self->FPartialPath);
    return AVERROR(error);
  }
  self->FFile = fd;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int lockError = errno;
    ::unlink(self->FPartialPath.c_str());
    self->FDone = true;
    return AVERROR(lockError);
  }
  // Once the context is allocated it owns the buffer, and Close frees it through FContext->buffer.
  auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
  self->FContext = buffer ? avio_alloc_context(buffer, kBufferSize, 1, self.get(), nullptr, &WritePacket, &SeekPacket)
                          : nullptr;
  if (!self->FContext) {
    av_free(buffer);
    return AVERROR(ENOMEM);  // the destructor removes the file
  }
  out = std::move(self);
  return 0;
}

int TPartialOutput::CreateFirstFree(const std::string& finalPath, std::unique_ptr<TPartialOutput>& out,
                                    std::string* obstacle) {
  // A bound for a folder full of planted names; beyond it the first name's reason is given.
  constexpr int kMaxNumber = 10000;
  const int first = Create(finalPath, out, obstacle);
  // Only EEXIST on the plain name leads on to numbered names; success or any other error returns
  // at once, and only this first attempt fills obstacle.
  if (first != AVERROR(EEXIST)) return first;
  for (int n = 2; n <= kMaxNumber; ++n) {
    const std::string candidate = NumberedName(finalPath, n);
    if (NameExists(candidate)) continue;
    const int ret = Create(candidate, out);
    // A free name can still fail with EEXIST when its partial name is taken.
    if (ret == AVERROR(EEXIST)) continue;
    if (ret == 0) {
      // Publish goes on numbering from the plain name: if n was 4 and "clip (4).mkv" is taken by
      // then, it tries "clip (5).mkv".
      out->FBasePath = finalPath;
      out->FNextNumber = n + 1;
    }
    return ret;
  }
  return first;
}

TPartialOutput::~TPartialOutput() {
  // Close flushes first, an unpublished file is then unlinked, and a descriptor left by a failed
  // Create is closed last.
  Close();
  if (!FDone) Discard();
  if (FFile >= 0) ::close(FFile);
}

int64_t TPartialOutput::Size() const {
  struct stat st;
  return FFile >= 0 && ::fstat(FFile, &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
}

int TPartialOutput::Close() {
  // Once the context is gone, a later Close still reports the sticky write error, so repeated
  // calls agree.
  if (!FContext) return FWriteError ? AVERROR(FWriteError) : 0;
  avio_flush(FContext);
  int result = FContext->error;
  // The buffer is freed through the context rather than through the pointer given to it, because
  // the context may have replaced it.
  av_freep(&FContext->buffer);
  avio_context_free(&FContext);
  // EINVAL and EROFS mean the file cannot be synced, not that data was lost, so they are not
  // recorded.
  if (!FWriteError && ::fsync(FFile) != 0 && errno != EINVAL && errno != EROFS) FWriteError = errno;
  if (FWriteError) result = AVERROR(FWriteError);
  return result < 0 ? result : 0;
}

TPublishResult TPartialOutput::Publish(bool replace, bool renameIfTaken) {
  TPublishResult result;
  Close();
  if (FDone) {
    result.Error = "the output was already published or discarded";
    return result;
  }
  int error = 0;
  std::string target = FFinalPath;
  if (replace) {
    // rename replaces an existing final name in one step.
    if (::rename(FPartialPath.c_str(), target.c_str()) != 0) error = errno;
  } else {
    for (;;) {
      error = RenameNoReplace(FPartialPath, target);
      if (error != EEXIST || !renameIfTaken) break;
      target = NumberedName(FBasePath, FNextNumber++);
    }
  }
  // A failed publish discards the partial file, so nothing is left behind under either name.
  if (error) {
    result.Error = error == EEXIST ? target + " already exists" : target + ": " + std::strerror(error);
    Discard();
    return result;
  }
  // FDone set here keeps Discard and the destructor from unlinking the published name.
  FDone = true;
  if (FFile >= 0) CloseRetrying(FFile);
  FFile = -1;
  result.Published = true;
  result.Path = target;
  return result;
}

void TPartialOutput::Discard() {
  // Repeated calls do nothing.
  if (FDone) return;
  FDone = true;
  ::unlink(FPartialPath.c_str());
  if (FFile >= 0) CloseRetrying(FFile);
  FFile = -1;
}

int RemoveStalePartialOutputs(const std::string& folder) {
  int removed = 0;
  // An empty folder stands for the current directory.
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!dir) return 0;
  while (dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (!IsPartialOutputName(name)) continue;
    const std::string path = (folder.empty() ? std::string(".") : folder) + "/" + name;
    // IsStale counts only a regular file that no one holds locked, and a file is counted only when
    // its unlink succeeds.
    if (IsStale(path) && ::unlink(path.c_str()) == 0) ++removed;
  }
  ::closedir(dir);
  return removed;
}

}  // namespace tellamo
