/*
 * Builds the --report JSON and writes it out. ReportJson turns each TCliResult into one object
 * through ReportObject, which uses the JSON helpers here and JsonString from the runtime.
 * ReportPathProblem is a check to run before any encoding, so that a report path that names an
 * input, names an output or sits in a missing folder is refused early. WriteReport then writes the
 * finished text either straight to the standard output or by replacing the file in one rename.
 */
#include "cli/RunReport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "runtime/OutputFiles.h"

namespace tellamo {

namespace fs = std::filesystem;

namespace {


// Three decimals, so 2.5 seconds gives "2.500".
std::string JsonNumber(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.3f", value);
  return text;
}

std::string JsonInteger(int64_t value) {
  char text[32];
  std::snprintf(text, sizeof text, "%" PRId64, value);
  return text;
}

// Whether the conversion ran, so that its time and speed mean something.
bool Ran(const TCliResult& r) {
  return r.State != TCliResult::TState::Skipped && r.State != TCliResult::TState::Exists &&
         !(r.State == TCliResult::TState::Stopped && !r.Started);
}

// {"ssim": 0.98, "psnr": 41.2, "worst_ssim": 0.96, "worst_at": 3.2}; an infinite PSNR (the
// output came back exactly) is null.
std::string QualityJson(const TQualityFigures& q) {
  // 160 bytes holds the fixed text plus four numbers of normal size.
  char text[160];
  char psnr[32] = "null";
  if (std::isfinite(q.Psnr)) std::snprintf(psnr, sizeof psnr, "%.3f", q.Psnr);
  std::snprintf(text, sizeof text, "{\"ssim\": %.5f, \"psnr\": %s, \"worst_ssim\": %.5f, \"worst_at\": %.3f}", q.Ssim,
                psnr, q.WorstSsim, q.WorstAtSeconds);
  return text;
}

std::string ReportObject(const TCliResult& r) {
  const bool ran = Ran(r);
  // An output is only named when a file was left on disk; a failed size-capped try that was not
  // published has OutputSize -1 and so gives null for both "output" and "output_bytes".
  const bool hasOutput = r.OutputSize >= 0 && !r.Output.empty();
  const double duration = r.MediaDuration / 1e6;
  std::string text = "{";
  const auto member = [&text](const char* name, const std::string& value) {
    if (text.size() > 1) text += ", ";
    text += JsonString(name) + ": " + value;
  };
  member("input", r.Input.empty() ? "null" : JsonString(r.Input));
  member("output", hasOutput ? JsonString(r.Output) : "null");
  member("result", JsonString(ReportResultWord(r.State)));
  member("message", JsonString(r.Message));
  member("output_bytes", hasOutput ? JsonInteger(r.OutputSize) : "null");
  // MediaDuration is in microseconds. For example, 10,000,000 µs becomes "10.000", and with
  // Seconds 4 the speed is 10 / 4 = "2.500".
  member("duration", ran && r.MediaDuration > 0 ? JsonNumber(duration) : "null");
  member("seconds", ran ? JsonNumber(r.Seconds) : "null");
  member("speed", ran && r.MediaDuration > 0 && r.Seconds > 0 ? JsonNumber(duration / r.Seconds) : "null");
  // Leading spaces and tabs are cut so "options" starts at the first option word; text made of
  // blanks only becomes "".
  const size_t firstWord = r.Options.find_first_not_of(" \t");
  const std::string options = firstWord == std::string::npos ? std::string() : r.Options.substr(firstWord);
  member("options", r.HasOptions ? JsonString(options) : "null");
  if (!r.Lossless.empty()) member("lossless", JsonString(r.Lossless));
  // A figure is only reported for an output that was published, so a measured try that was thrown
  // away does not show up here.
  if (r.Quality.Measured && r.Published) member("quality", QualityJson(r.Quality));
  if (!r.Tries.empty()) {
    std::string tries = "[";
    for (const TQualityTry& t : r.Tries) {
      if (tries.size() > 1) tries += ", ";
      tries += "{\"quality\": " + (t.Quality.Measured ? QualityJson(t.Quality) : std::string("null")) +
               ", \"bytes\": " + (t.Bytes >= 0 ? JsonInteger(t.Bytes) : std::string("null")) +
               ", \"kept\": " + (t.Kept ? "true" : "false") + "}";
    }
    member("tries", tries + "]");
  }
  // Extra members come after the standard ones, in the order they were added. Their values are
  // inserted as they are and must already be JSON text.
  for (const auto& [name, json] : r.ReportMembers) member(name.c_str(), json);
  return text + "}";
}

}  // namespace


// Exists is reported as "skipped" just like Skipped. The last return covers any value outside the
// listed cases.
const char* ReportResultWord(TCliResult::TState state) {
  switch (state) {
    case TCliResult::TState::Finished: return "finished";
    case TCliResult::TState::Failed: return "failed";
    case TCliResult::TState::Stopped: return "stopped";
    case TCliResult::TState::Damaged: return "damaged";
    case TCliResult::TState::Skipped:
    case TCliResult::TState::Exists: return "skipped";
  }
  return "failed";
}

std::string ReportJson(const std::vector<TCliResult>& results) {
  std::string text = "[";
  // Each object goes on its own line, indented two spaces. An empty list gives "[]\n".
  for (size_t i = 0; i < results.size(); ++i) text += (i ? ",\n  " : "\n  ") + ReportObject(results[i]);
  return text + (results.empty() ? "]\n" : "\n]\n");
}

std::string ReportPathProblem(const std::string& path, const std::vector<std::string>& inputs,
                              const std::vector<std::string>& outputs) {
  // "-" means the standard output, so no file name can clash with it.
  if (path == "-") return {};
  for (const std::string& input : inputs)
    if (IsSameFile(path, input)) return "the report " + path + " is the same file as input " + input;
  for (const std::string& output : outputs) {
    const std::string local = LocalOutputPath(output);
    if (local.empty()) continue;
    std::error_code ec;
    // IsSameFile catches other spellings of an existing file. The comparison of normalized
    // absolute paths also catches an output that has not been written yet.
    const bool same = IsSameFile(path, local) ||
                      fs::absolute(path, ec).lexically_normal() == fs::absolute(local, ec).lexically_normal();
    if (same) return "the report " + path + " would take the name of output " + local;
  }
  // A bare file name has an empty parent, which stands for the current folder.
  fs::path folder = fs::path(path).parent_path();
  if (folder.empty()) folder = ".";
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return "no folder " + folder.string() + " for the report " + path;
  return {};
}

namespace {

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write that returns 0 is treated as a failure; otherwise the loop could spin forever
    // without making progress.
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool WriteReport(const std::string& path, const std::string& text, std::string& error) {
  if (path == "-") {
    // Text that stdio has buffered but not yet written must go out before the raw write, or it
    // would show up after the report.
    std::fflush(stdout);
    if (!WriteAll(STDOUT_FILENO, text)) {
      error = std::string("cannot write the report to the standard output: ") + std::strerror(errno);
      return false;
    }
    return true;
  }
  const fs::path target(path);
  const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  // The temporary file sits in the target's own folder, so the rename at the end stays on one file
  // system and swaps in the whole report at once.
  std::string temp = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
  const int fd = mkstemp(temp.data());
  if (fd < 0) {
    error = "cannot write the report " + path + ": " + std::strerror(errno);
    return false;
  }
  // mkstemp makes the file private; a report is as readable as any file the user creates.
  const mode_t mask = umask(0);
  umask(mask);
  bool ok = fchmod(fd, 0666 & ~mask) == 0 && WriteAll(fd, text) && fsync(fd) == 0;
  // errno is saved before close, because close could overwrite the cause of a failed chmod, write
  // or sync.
  const int writeErrno = errno;
  ok = (::close(fd) == 0) && ok;
  if (ok && std::rename(temp.c_str(), path.c_str()) == 0) return true;
  error = "cannot write the report " + path + ": " + std::strerror(ok ? errno : writeErrno);
  ::unlink(temp.c_str());
  return false;
}

}  // namespace tellamo
