#pragma once
// Running tellamo-cli in the end-to-end tests: in a fresh working folder, with a user preset folder
// of the test's own (XDG_DATA_HOME), so that nothing of the machine's user leaks in.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/Fixtures.h"

namespace tellamo::testing {

inline std::string Cli() { return BinDir() + "/tellamo-cli"; }

// The XDG data folder the program gets unless a test gives its own: empty, so the user's preset
// folder has nothing in it.
inline const std::string& EmptyDataHome() {
  static const std::string dir = TempDir();
  return dir;
}

// Runs the program in `dir` with the shell words `args`; the exit status, and everything it
// printed. `dataHome` is its XDG_DATA_HOME (the user's presets are in dataHome/tellamo/profile).
inline int RunCliIn(const std::string& dir, const std::string& dataHome, const std::string& args,
                    std::string* output) {
  return RunCommand("cd " + ShellQuote(dir) + " && XDG_DATA_HOME=" + ShellQuote(dataHome) + " " + ShellQuote(Cli()) +
                        " " + args + " </dev/null",
                    output);
}

inline int RunCli(const std::string& dir, const std::string& args, std::string* output) {
  return RunCliIn(dir, EmptyDataHome(), args, output);
}

// A working folder holding copies of the media under the given names.
inline std::string Workspace(const std::vector<std::pair<std::string, std::string>>& files) {
  const std::string dir = TempDir();
  for (const auto& [name, source] : files) std::filesystem::copy_file(source, dir + "/" + name);
  return dir;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline bool Contains(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

// The PSNR in dB (all planes) of the decoded pictures of `a` against those of `b`, each read as
// stored (no turn by a display matrix), `b`'s pictures passed through `filterOnB` first when
// given; 100 for identical pictures, -1 when the comparison did not run.
inline double PicturePsnr(const std::string& a, const std::string& b, const std::string& filterOnB = "") {
  const std::string graph = filterOnB.empty() ? "[0:v][1:v]psnr" : "[1:v]" + filterOnB + "[ref];[0:v][ref]psnr";
  std::string log;
  if (RunCommand("ffmpeg -nostdin -hide_banner -noautorotate -i " + ShellQuote(a) + " -noautorotate -i " + ShellQuote(b) +
                     " -lavfi " + ShellQuote(graph) + " -f null - 2>&1",
                 &log) != 0)
    return -1;
  const size_t at = log.rfind("average:");
  if (at == std::string::npos) return -1;
  const std::string value = log.substr(at + 8, log.find(' ', at) - at - 8);
  return value.rfind("inf", 0) == 0 ? 100 : std::atof(value.c_str());
}

// The summary has a row for `name` with the result `result`.
inline bool HasRow(const std::string& text, const std::string& name, const std::string& result) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    if (line.rfind(name + " ", 0) == 0 && Contains(line, " " + result + " ")) return true;
    start = end + 1;
  }
  return false;
}

// Starts the program in `dir` with `args` (no shell), its output going to `log`, with the
// environment variables `env` set besides; its process id.
inline pid_t StartCli(const std::string& dir, const std::vector<std::string>& args, const std::string& log,
                      const std::vector<std::pair<std::string, std::string>>& env = {}) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  if (chdir(dir.c_str()) != 0) _exit(99);
  setenv("XDG_DATA_HOME", EmptyDataHome().c_str(), 1);
  for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
  const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(fd, 1);
  dup2(fd, 2);
  std::vector<char*> argv{const_cast<char*>("tellamo-cli")};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  execv(Cli().c_str(), argv.data());
  _exit(98);
}

// Waits until `ready` holds, checking every 20 ms, for at most `limit` (a bound for a broken
// program, not a measurement). False when it never held.
inline bool WaitUntil(const std::function<bool()>& ready, std::chrono::seconds limit = std::chrono::seconds(20)) {
  const auto start = std::chrono::steady_clock::now();
  while (!ready()) {
    if (std::chrono::steady_clock::now() - start > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// The exit status of `pid` once it ends (killed after `limit` when it does not: -1 then); a
// process ended by a signal gives 128 + the signal.
inline int WaitForExit(pid_t pid, std::chrono::seconds limit = std::chrono::seconds(60)) {
  int status = 0;
  if (!WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, limit)) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The size of a file that the program is writing as `finalPath`: its partial file while it
// writes, the file itself once published; -1 when neither is there.
inline long long WrittenSize(const std::string& finalPath) {
  const std::filesystem::path path(finalPath);
  std::error_code ec;
  for (const std::filesystem::path& candidate :
       {path.parent_path() / ("." + path.filename().string() + ".tellamo-part"), path}) {
    const auto size = std::filesystem::file_size(candidate, ec);
    if (!ec) return static_cast<long long>(size);
  }
  return -1;
}

}  // namespace tellamo::testing
