// tellamo-cli --watch DIR: the batch form for every complete video file that arrives in DIR.

#include <cstdio>
#include <filesystem>

#include "cli/CliCommands.h"
#include "cli/DoneActions.h"
#include "cli/Interrupt.h"
#include "cli/TerminalText.h"
#include "unattended/WatchFolder.h"

namespace tellamo {

namespace fs = std::filesystem;

namespace {

// Text passes through TerminalText because file names and error text come from outside the
// program.
void Say(const std::string& text) { std::fprintf(stderr, "tellamo-cli: watch: %s\n", TerminalText(text).c_str()); }

// The source after a verified success, as --then asks.
void ThenHandle(const TCliArgs& args, const std::string& file) {
  // Any --then value other than Keep or Delete becomes Move, which uses ThenFolder.
  const TWatchThen then{args.Then == TCliArgs::TThen::Keep     ? TWatchThen::TKind::Keep
                        : args.Then == TCliArgs::TThen::Delete ? TWatchThen::TKind::Delete
                                                               : TWatchThen::TKind::Move,
                        args.ThenFolder};
  if (const std::string done = ApplyWatchThen(then, file); !done.empty()) Say(done);
}

}  // namespace

int RunWatch(const TCliArgs& args) {
  InstallInterruptHandler();
  std::error_code ec;
  // The folder is resolved to a canonical path, so different spellings of the same folder lead to
  // the same state file.
  const fs::path folder = fs::canonical(args.WatchFolder, ec);
  if (ec || !fs::is_directory(folder, ec)) {
    Say(args.WatchFolder + ": no folder to watch" + (ec ? ": " + ec.message() : std::string()));
    return ceUsage;
  }
  // When no --out-dir is given the destination is "Output". It is made absolute once, so the state
  // file's name and every run use the same path.
  const std::string destination = fs::absolute(args.OutDir.empty() ? "Output" : args.OutDir, ec).lexically_normal().string();
  TWatchState state;
  std::string error;
  if (!state.Open(WatchStateFile(folder.string(), args.Profile, destination), error)) {
    Say(error);
    return ceFailed;
  }
  TFolderWatcher watcher(folder.string(), args.Recursive);
  Say("watching " + folder.string() + (args.Recursive ? " and its folders" : "") +
      (watcher.Hears() ? "" : " (looking every second: no change notices here)") + "; done files are kept in " +
      state.File());
  int failures = 0;
  while (!Interrupted().load() && !StopAfterCurrent().load()) {
    // Ready is given 250 ms each round. Between rounds the loop checks the interrupt and
    // stop-after-current flags again.
    for (const std::string& file : watcher.Ready(std::chrono::milliseconds(250))) {
      if (Interrupted().load() || StopAfterCurrent().load()) break;
      TWatchRecord record;
      if (!RegularFileFacts(file, record)) continue;
      // A file whose size and modification time match its record is left alone. Rewriting a failed
      // file changes those values and makes it be tried again.
      if (state.Same(file, record.Size, record.ModifiedNs)) continue;  // done before, or broken and unchanged
      TCliArgs one = args;
      one.Files = {file};
      one.OutDir = destination;
      std::vector<TCliResult> results;
      const int status = RunBatchFiles(one, results);
      // No record is written for an interrupted file, so the next watch picks it up again.
      if (status == ceInterrupted && Interrupted().load()) break;  // stopped: tried again next time
      const bool done = status == ceOk && !results.empty() && results.front().State == TCliResult::TState::Finished;
      // An output that --existing skip left in place counts as done, but the --then action is not
      // applied to its source.
      const bool exists = status == ceOk && !results.empty() && results.front().State == TCliResult::TState::Exists;
      if (!done && !exists) ++failures;
      record.Result = done || exists ? "done" : "failed";
      if (!state.Add(file, record, error)) Say("cannot keep what was done: " + error);
      if (done) ThenHandle(args, file);
      else if (!exists) Say(file + ": failed; it is tried again when it changes");
      AnnounceDone(args, results, status);
    }
  }
  Say(Interrupted().load() ? "stopped" : StopAfterCurrent().load() ? "stopped after the current file" : "ended");
  // An interrupt takes priority over failures when choosing the exit status. An ordinary stop with
  // no failures returns ceOk.
  return Interrupted().load() ? ceInterrupted : failures ? ceFailed : ceOk;
}

}  // namespace tellamo
