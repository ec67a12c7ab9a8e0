/*
 * Helpers that test programs share. RunCommand runs shell commands and captures their output, and
 * ShellQuote quotes text for those commands. MakeMedia generates media files with ffmpeg into a
 * shared fixture folder, under a file lock held across processes. TempDir hands out numbered
 * folders under one per-process root, made on first use and removed when the process ends.
 * DeadProcessId gives the id of a finished child process.
 */
#include "common/Fixtures.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <vector>

using namespace tellamo;

namespace fs = std::filesystem;

namespace tellamo::testing {

int RunCommand(const std::string& command, std::string* output) {
  // Appending 2>&1 sends stderr into the same pipe, so the captured text holds both streams in the
  // order they were written.
  std::string full = command + " 2>&1";
  FILE* pipe = popen(full.c_str(), "r");
  if (!pipe) return -1;
  std::array<char, 4096> buf{};
  std::string text;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), pipe)) > 0) text.append(buf.data(), n);
  // pclose waits for the shell and returns its wait status, which the lines below decode.
  int status = pclose(pipe);
  if (output) *output = text;
  if (status == -1) return -1;
  // A normal exit gives its exit code; death by a signal maps to 128 plus the signal number, as
  // shells report it, e.g. SIGKILL (9) gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Single quotes stop all shell expansion; each embedded quote becomes '\'' (close, escaped quote,
// reopen), so it's becomes 'it'\''s'.
std::string ShellQuote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

std::string MakeMedia(const std::string& name, const std::string& ffmpegArgs) {
  fs::path dir = TELLAMO_FIXTURE_DIR;
  fs::create_directories(dir);
  fs::path target = dir / name;
  // The target only ever appears through the rename below, so an existing file is complete and can
  // be returned without locking.
  if (fs::exists(target)) return target.string();

  // One lock for the folder: parallel test programs wait for each other's generation.
  std::string lockPath = (dir / ".lock").string();
  int fd = ::open(lockPath.c_str(), O_CREAT | O_RDWR, 0644);
  if (fd < 0) throw std::runtime_error("cannot open fixture lock " + lockPath);
  ::flock(fd, LOCK_EX);
  // Checked again under the lock, because another process may have generated the file while this
  // one waited.
  if (!fs::exists(target)) {
    // The dot and the pid keep a half-written file out of the final name. The rename within the
    // same folder makes the finished file appear whole.
    fs::path partial = dir / (".partial-" + std::to_string(::getpid()) + "-" + name);
    std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y " + ffmpegArgs + " " +
                      ShellQuote(partial.string());
    std::string out;
    int rc = RunCommand(cmd, &out);
    // The lock is released and the partial file removed before throwing, so a later call can try
    // again.
    if (rc != 0) {
      ::flock(fd, LOCK_UN);
      ::close(fd);
      fs::remove(partial);
      throw std::runtime_error("fixture generation failed: " + cmd + "\n" + out);
    }
    fs::rename(partial, target);
  }
  ::flock(fd, LOCK_UN);
  ::close(fd);
  return target.string();
}

std::string VideoAudioMp4() {
  return MakeMedia("av.mp4",
                   "-f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=frequency=440:sample_rate=44100 "
                   "-t 2 -ac 2 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -b:a 96k -shortest");
}

std::string VideoOnlyMp4() {
  return MakeMedia("video.mp4",
                   "-f lavfi -i testsrc=size=320x240:rate=25 -t 2 -c:v libx264 -preset ultrafast -pix_fmt yuv420p");
}

std::string AudioOnlyM4a() {
  return MakeMedia("audio.m4a", "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 2 -ac 2 -c:a aac -b:a 96k");
}

std::string AudioOnlyWav() {
  return MakeMedia("audio.wav", "-f lavfi -i sine=frequency=440:sample_rate=44100 -t 2 -ac 1 -c:a pcm_s16le");
}

std::string OddSizeMp4() {
  return MakeMedia("odd.mp4",
                   "-f lavfi -i testsrc=size=161x97:rate=25 -t 1 -c:v libx264 -preset ultrafast -pix_fmt yuv444p");
}

// Returns filter text, not a file. Every plane's expression depends on T, so each frame differs
// from the last.
std::string MovingWavesSource(const std::string& size, const std::string& rate) {
  return "nullsrc=s=" + size + ":r=" + rate +
         ",format=yuv420p,geq=lum='128+80*sin((X+Y*0.7)/37+T*7)+30*sin(Y/11-T*3)'"
         ":cb='128+50*sin(X/53-T*2)':cr='128+50*cos(Y/41+T*3)'";
}

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  // The stream state is checked after close, so a write that fails on flush also throws.
  if (!out) throw std::runtime_error("cannot write the test file " + path);
}

namespace {
// One root per process. Its destructor runs at static destruction and keeps the tree when
// TELLAMO_KEEP_TEMP is set. The error_code overload keeps remove_all from throwing during exit.
struct TempRoot {
  fs::path root;
  std::mutex lock;
  int counter = 0;
  ~TempRoot() {
    std::error_code ec;
    if (!root.empty() && !std::getenv("TELLAMO_KEEP_TEMP")) fs::remove_all(root, ec);
  }
};
TempRoot& Root() {
  static TempRoot r;
  return r;
}
}  // namespace

std::string TempDir() {
  TempRoot& r = Root();
  std::lock_guard<std::mutex> g(r.lock);
  // mkdtemp rewrites the XXXXXX in place, so it needs a writable, NUL-terminated copy of the
  // template.
  if (r.root.empty()) {
    std::string tmpl = (fs::temp_directory_path() / "tellamo-test-XXXXXX").string();
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    r.root = buf.data();
  }
  // The counter is raised under the mutex, so concurrent callers get distinct folders t1, t2, and
  // so on.
  fs::path dir = r.root / ("t" + std::to_string(++r.counter));
  fs::create_directories(dir);
  return dir.string();
}

std::string SourceDir() { return TELLAMO_SOURCE_DIR; }
std::string BinDir() { return TELLAMO_BIN_DIR; }

int DeadProcessId() {
  const pid_t child = ::fork();
  // The child ends at once, and waitpid reaps it, so the returned id no longer names a live or
  // zombie process.
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

}  // namespace tellamo::testing
