// tellamo-cli --watch DIR: the batch form for every complete video file that arrives in DIR.
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "cli/CliCommands.h"
#include "cli/DoneActions.h"
#include "cli/Interrupt.h"
#include "cli/TerminalText.h"
#include "cli/WatchFolder.h"
#include "runtime/OutputFiles.h"

namespace tellamo {

namespace fs = std::filesystem;

namespace {

void Say(const std::string& text) { std::fprintf(stderr, "tellamo-cli: watch: %s\n", TerminalText(text).c_str()); }

// Moves `file` into `folder` under a free name ("clip (2).mp4" when "clip.mp4" is there), across
// file systems by a copy that is complete before the original goes; false with the reason.
bool MoveInto(const std::string& file, const std::string& folder, std::string& moved, std::string& error) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  const std::string wanted = (fs::path(folder) / fs::path(file).filename()).string();
  moved = FirstFreeName(wanted, NameExists);
  // link() never replaces a file: a name taken meanwhile fails instead of being overwritten.
  if (::link(file.c_str(), moved.c_str()) == 0) {
    if (::unlink(file.c_str()) == 0) return true;
    error = std::strerror(errno);
    ::unlink(moved.c_str());
    return false;
  }
  if (errno != EXDEV) {
    error = std::strerror(errno);
    return false;
  }
  const std::string partial = PartialOutputPath(moved);
  fs::copy_file(file, partial, fs::copy_options::none, ec);
  if (ec) {
    error = ec.message();
    fs::remove(partial, ec);
    return false;
  }
  const int fd = ::open(partial.c_str(), O_RDONLY | O_CLOEXEC);
  const bool synced = fd >= 0 && ::fsync(fd) == 0;
  if (fd >= 0) ::close(fd);
  if (!synced || fs::file_size(partial, ec) != fs::file_size(file, ec) || ::link(partial.c_str(), moved.c_str()) != 0) {
    error = synced ? std::strerror(errno) : "the copy did not reach the disk";
    fs::remove(partial, ec);
    return false;
  }
  fs::remove(partial, ec);
  if (::unlink(file.c_str()) != 0) {
    error = std::string("copied, but the original stays: ") + std::strerror(errno);
    return false;
  }
  return true;
}

// The source after a verified success, as --then asks.
void ThenHandle(const TCliArgs& args, const std::string& file) {
  if (args.Then == TCliArgs::TThen::Keep) return;
  if (args.Then == TCliArgs::TThen::Delete) {
    if (::unlink(file.c_str()) == 0) Say(file + ": deleted after its conversion");
    else Say(file + ": not deleted: " + std::strerror(errno));
    return;
  }
  std::string moved, error;
  if (MoveInto(file, args.ThenFolder, moved, error)) Say(file + ": moved to " + moved);
  else Say(file + ": not moved to " + args.ThenFolder + ": " + error);
}

}  // namespace

int RunWatch(const TCliArgs& args) {
  InstallInterruptHandler();
  std::error_code ec;
  const fs::path folder = fs::canonical(args.WatchFolder, ec);
  if (ec || !fs::is_directory(folder, ec)) {
    Say(args.WatchFolder + ": no folder to watch" + (ec ? ": " + ec.message() : std::string()));
    return ceUsage;
  }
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
    for (const std::string& file : watcher.Ready(std::chrono::milliseconds(250))) {
      if (Interrupted().load() || StopAfterCurrent().load()) break;
      struct stat st {};
      if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      const int64_t modified = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
      if (state.Same(file, st.st_size, modified)) continue;  // done before, or broken and unchanged
      TCliArgs one = args;
      one.Files = {file};
      one.OutDir = destination;
      std::vector<TCliResult> results;
      const int status = RunBatchFiles(one, results);
      if (status == ceInterrupted && Interrupted().load()) break;  // stopped: tried again next time
      const bool done = status == ceOk && !results.empty() && results.front().State == TCliResult::TState::Finished;
      const bool exists = status == ceOk && !results.empty() && results.front().State == TCliResult::TState::Exists;
      if (!done && !exists) ++failures;
      TWatchRecord record{st.st_size, modified, done || exists ? "done" : "failed"};
      if (!state.Add(file, record, error)) Say("cannot keep what was done: " + error);
      if (done) ThenHandle(args, file);
      else if (!exists) Say(file + ": failed; it is tried again when it changes");
      AnnounceDone(args, results, status);
    }
  }
  Say(Interrupted().load() ? "stopped" : StopAfterCurrent().load() ? "stopped after the current file" : "ended");
  return Interrupted().load() ? ceInterrupted : failures ? ceFailed : ceOk;
}

}  // namespace tellamo
