#pragma once
// Outputs are written under a temporary name in their destination folder and published (renamed
// onto their final name) only when the job that wrote them ends with a complete file. An existing
// file is never opened for writing, truncated or deleted before that moment.
//
//   dest/clip.avi            the final name
//   dest/.clip.avi.tellamo-part   the temporary ("partial") file while the job writes
//
// A partial file is created exclusively (never following a link) and stays locked (flock) while
// its writer has it open, so a later run can tell a stale partial file of a killed process from
// one that another running conversion still writes.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

extern "C" {
#include <libavformat/avio.h>
}

namespace tellamo {

// What happens when an output's final name already exists.
enum class TExistingPolicy {
  Rename,     // the output gets the first free "name (n).ext"
  Overwrite,  // the existing file is replaced, at publish time only
  Skip,       // the file is not converted ("skipped: exists")
};

// "rename", "overwrite", "skip" <-> the policy; false for any other text.
bool ParseExistingPolicy(const std::string& text, TExistingPolicy& policy);
const char* ExistingPolicyName(TExistingPolicy policy);

// The suffix of partial files.
inline constexpr const char* kPartialSuffix = ".tellamo-part";

// "dir/.name.ext.tellamo-part" for "dir/name.ext".
std::string PartialOutputPath(const std::string& finalPath);
// True for a file name (no folder) of the partial-file form.
bool IsPartialOutputName(const std::string& fileName);

// The local path behind a plain path, a "file:" URL or a "unicode:tag:path" URL; empty for any
// other protocol ("rtp://…", "pipe:", …), which is not published through a partial file.
std::string LocalOutputPath(const std::string& url);

// The same file (device and inode) — a hard link or a symlink of `b` is the same file as `b`.
// False when either does not exist.
bool IsSameFile(const std::string& a, const std::string& b);

// True when something (a file, a folder, a link — even a dangling one) has this name.
bool NameExists(const std::string& path);

// "stem (n).ext" for "stem.ext": the extension starts at the last dot of the file name, so ".avi"
// (a name that is only an extension) gives " (n).avi", as the queue has always named outputs.
std::string NumberedName(const std::string& path, int n);
// `path` when `taken(path)` is false, else the first NumberedName(path, n), n = 2, 3, … that is
// not taken.
std::string FirstFreeName(const std::string& path, const std::function<bool(const std::string&)>& taken);

// Publishing a closed partial file.
struct TPublishResult {
  bool Published = false;  // the partial file now has the name `Path`
  std::string Path;        // the name it got
  std::string Error;       // why it was not published (the partial file is then removed)
};

// The partial file of one output. It is created exclusively (a stale partial file of a dead run
// is replaced; one that a running conversion holds is not) and locked while this object lives,
// so the rename onto the final name happens while the lock is still held. An object that is
// destroyed without Publish removes its partial file.
class TPartialOutput {
 public:
  // Returns 0 or a negative AVERROR code (AVERROR(EEXIST) when a running conversion writes the
  // same output). When the partial name is taken by something that is no partial file (a link,
  // a folder, a FIFO), *obstacle (when given) says what and where: "Output/.x.avi.tellamo-part
  // is a folder".
  static int Create(const std::string& finalPath, std::unique_ptr<TPartialOutput>& out,
                    std::string* obstacle = nullptr);
  // Create for the first of `finalPath`, "name (2).ext", "name (3).ext", … whose final name is
  // free and whose partial name nobody holds (another run writing the same name, something
  // planted under the partial name): concurrent runs get distinct names as one run does. A later
  // Publish that finds the final name taken goes on numbering from there.
  static int CreateFirstFree(const std::string& finalPath, std::unique_ptr<TPartialOutput>& out,
                             std::string* obstacle = nullptr);
  ~TPartialOutput();
  TPartialOutput(const TPartialOutput&) = delete;
  TPartialOutput& operator=(const TPartialOutput&) = delete;

  // The write context for the muxer; owned by this object until Close.
  AVIOContext* Context() const { return FContext; }
  const std::string& PartialPath() const { return FPartialPath; }
  const std::string& FinalPath() const { return FFinalPath; }
  // Bytes written so far.
  int64_t Size() const;

  // Flushes and frees the context. Returns 0 or the first write, flush or sync error (a full disk
  // shows here even when the muxer ignored it). The file stays locked.
  int Close();
  // Renames the file onto its final name. With `replace` an existing file of that name is
  // replaced atomically; without it an existing name is never touched: the output takes the first
  // free "name (n).ext" when `renameIfTaken`, else publishing fails. Failure removes the file.
  TPublishResult Publish(bool replace, bool renameIfTaken);
  // Removes the partial file.
  void Discard();

 private:
  TPartialOutput() = default;
  int FFile = -1;
  AVIOContext* FContext = nullptr;
  int FWriteError = 0;
  std::string FPartialPath;
  std::string FFinalPath;
  std::string FBasePath;  // the name the numbering of taken names starts from
  int FNextNumber = 2;    // the number the next numbered name gets
  bool FDone = false;
  static int WritePacket(void* opaque, uint8_t* buf, int size);
  static int64_t SeekPacket(void* opaque, int64_t offset, int whence);
};

// Removes the stale partial files in `folder` (those no running conversion holds); returns how many.
int RemoveStalePartialOutputs(const std::string& folder);

}  // namespace tellamo
