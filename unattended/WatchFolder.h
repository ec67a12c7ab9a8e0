#pragma once
// A watched folder: which files in it are complete and not yet converted. A file is taken once
// no process has it open for writing and its size and time have stood still for a while; names
// of downloads in progress (".part", ".crdownload", ".tmp", a leading dot or "~") wait for their
// rename. Changes are heard through inotify (close_write, moved_to) where the system has it; the
// folder is read again every few seconds as well, so a file whose event was missed (a network
// folder, a full event queue) is still found. What was done is kept in a state file, so a restart
// converts nothing twice and a broken file is tried again only once it changes.
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tellamo {

// A name that a download or an editor is still writing under (or a hidden file).
bool LooksUnfinished(const std::string& fileName);

// A name with the extension of a video container Tellamo converts.
bool HasVideoExtension(const std::string& fileName);

// Whether some process has `path` open for writing (read from /proc; false where that cannot be
// seen).
bool OpenForWriting(const std::string& path);

// One file the watcher has dealt with.
struct TWatchRecord {
  int64_t Size = -1;
  int64_t ModifiedNs = 0;
  std::string Result;  // "done" or "failed"
};

// The size and modification time of `path` when it is a regular file (a link is not followed);
// false for anything else.
bool RegularFileFacts(const std::string& path, TWatchRecord& facts);

// The state file: a line "result<TAB>size<TAB>mtime-ns<TAB>path" per file, appended and synced
// as each file ends. A later line for the same path replaces an earlier one.
class TWatchState {
 public:
  // Reads `file` (a missing file is an empty state); false with the reason when it cannot be made.
  bool Open(const std::string& file, std::string& error);
  // The record of `path`, when it was dealt with as it is now (same size and time).
  const TWatchRecord* Same(const std::string& path, int64_t size, int64_t modifiedNs) const;
  // Adds the record of `path`; false with the reason when it cannot be written.
  bool Add(const std::string& path, const TWatchRecord& record, std::string& error);
  const std::string& File() const { return FFile; }

 private:
  std::string FFile;
  std::map<std::string, TWatchRecord> FRecords;
};

// $XDG_STATE_HOME/tellamo/watch/<key>.tsv (~/.local/state without it); the key tells the watched
// folder, the preset and the destination apart.
std::string WatchStateFile(const std::string& folder, const std::string& preset, const std::string& destination);

// What becomes of a watched file after its verified conversion ("--then keep|move:DIR|delete").
struct TWatchThen {
  enum class TKind { Keep, Move, Delete } Kind = TKind::Keep;
  std::string Folder;  // of Move
};
// "keep", "delete" or "move:DIR"; false for anything else.
bool ParseWatchThen(const std::string& text, TWatchThen& then);

// Moves `file` into `folder` under a free name ("clip (2).mp4" when "clip.mp4" is there), across
// file systems by a copy that is complete before the original goes; false with the reason.
bool MoveIntoFolder(const std::string& file, const std::string& folder, std::string& moved, std::string& error);

// Does what `then` says with `file`, which has been converted and whose output passed its checks;
// a line that says what was done ("" for Keep).
std::string ApplyWatchThen(const TWatchThen& then, const std::string& file);

class TFolderWatcher {
 public:
  using TClock = std::chrono::steady_clock;
  TFolderWatcher(std::string folder, bool recursive, std::chrono::milliseconds settle = std::chrono::seconds(2));
  ~TFolderWatcher();
  TFolderWatcher(const TFolderWatcher&) = delete;
  TFolderWatcher& operator=(const TFolderWatcher&) = delete;

  // Waits at most `timeout` for a change, then returns the files that have become complete since
  // the last call (each once until it changes again), in name order.
  std::vector<std::string> Ready(std::chrono::milliseconds timeout);
  // Whether changes are heard (inotify) rather than only looked for.
  bool Hears() const { return FInotify >= 0; }

 private:
  struct TSeen {
    int64_t Size = -1;
    int64_t ModifiedNs = 0;
    TClock::time_point Since{};
    bool Given = false;  // returned by Ready already in this state
  };
  void AddWatches(const std::string& dir, int depth);
  void Scan(const std::string& dir, int depth, TClock::time_point now, std::map<std::string, TSeen>& next);

  std::string FFolder;
  bool FRecursive;
  std::chrono::milliseconds FSettle;
  int FInotify = -1;
  std::map<int, std::string> FWatched;  // watch descriptor -> folder
  std::map<std::string, TSeen> FSeen;
  TClock::time_point FLastScan{};
};

}  // namespace tellamo
