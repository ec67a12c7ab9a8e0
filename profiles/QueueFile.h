#pragma once
// The window's list kept on disk between sessions: every file with its check box, its effects
// (crop and watermark lines, as the queue's effects record holds them) and how its last
// conversion ended. The file is written to a temporary name and renamed over the old one, so a
// crash leaves either the old list or the new one.
//
// Reading treats the file as untrusted: it is refused whole (with one reason) when it is larger
// than the limits below, is no well-formed list, or holds a value out of range; no text in it is
// ever used as option text, and file names must be absolute local paths.
#include <cstddef>
#include <string>
#include <vector>

#include "profiles/QueueRecords.h"

namespace tellamo {

// How a row's last conversion ended, as the list remembers it.
enum class TQueueRowState {
  Waiting,   // not converted yet, or the conversion did not end (a crash)
  Finished,  // converted; stays finished
  Failed,
  Stopped,
  Skipped,
};

// One row of the saved list.
struct TQueueRow {
  std::string File;  // absolute path
  bool Checked = true;
  TQueueRowState State = TQueueRowState::Waiting;
  std::string Message;  // why it failed (shown again), may be empty
  FileEffects Effects;

  friend bool operator==(const TQueueRow&, const TQueueRow&) = default;
};

// Limits of a list that is read back.
struct TQueueLimits {
  // Room for a list of tens of thousands of files (a row without effects takes some 250 bytes
  // besides its path).
  static constexpr std::size_t MaxFileBytes = 64u << 20;
  static constexpr std::size_t MaxRows = 100000;
  static constexpr std::size_t MaxLinesPerRow = 64;
  static constexpr std::size_t MaxPathBytes = 4096;
  static constexpr std::size_t MaxTextBytes = 1024;  // watermark text, font name, message
  static constexpr int MaxCoordinate = 65536;        // pixels, either sign
  static constexpr int MaxFontSize = 4096;
};

// "$XDG_DATA_HOME/tellamo/queue.xml", or "~/.local/share/tellamo/queue.xml" (as the user's
// preset folder is found).
std::string QueueFilePath();

// The XML text of a list.
std::string QueueToText(const std::vector<TQueueRow>& rows);
// Reads a list from XML text; false with the reason in `error` (and `rows` empty) when the text is
// not a list within the limits.
bool QueueFromText(const std::string& text, std::vector<TQueueRow>& rows, std::string& error);

// Writes the list to `path` through a temporary file in the same folder and a rename; the folder
// is created when missing. False with the reason.
bool SaveQueueFile(const std::string& path, const std::vector<TQueueRow>& rows, std::string& error);
// Reads the list at `path`. A missing file is an empty list (true); a file that is no regular
// file, is too large or cannot be read as a list is false with the reason and an empty list.
bool LoadQueueFile(const std::string& path, std::vector<TQueueRow>& rows, std::string& error);

// "waiting", "finished", ... and back; false for a name that is none of them.
const char* QueueRowStateName(TQueueRowState state);
bool ParseQueueRowState(const std::string& name, TQueueRowState& state);

}  // namespace tellamo
