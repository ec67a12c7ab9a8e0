/*
 * Renders tellamo-cli's terminal output: a live block of one progress line per running task,
 * redrawn in place with ANSI cursor moves, and the summary table and notes after a run. The runner
 * calls Begin with the job names in slot order, then Progress and TaskEnded with a slot, Message
 * for a line above the block, and End to erase the block. FDrawn counts the lines on screen so
 * that Erase moves up over exactly those; with live output off only Message lines are printed.
 */
#include "cli/ProgressDisplay.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>

#include "cli/TerminalText.h"

namespace tellamo {

namespace {

// Pads to exactly `width`, or cuts with "..." and keeps that length: Fit("holiday.mkv", 8) gives
// "holid..."; at 3 or less it cuts without dots.
std::string Fit(const std::string& text, size_t width) {
  if (text.size() <= width) return text + std::string(width - text.size(), ' ');
  if (width <= 3) return text.substr(0, width);
  return text.substr(0, width - 3) + "...";
}

// A negative size shows "-"; 1536 bytes gives "1.5 KB", and sizes under 1024 stay in whole bytes.
std::string SizeText(int64_t bytes) {
  if (bytes < 0) return "-";
  char text[32];
  if (bytes >= 1024 * 1024)
    std::snprintf(text, sizeof text, "%.1f MB", bytes / (1024.0 * 1024.0));
  else if (bytes >= 1024)
    std::snprintf(text, sizeof text, "%.1f KB", bytes / 1024.0);
  else
    std::snprintf(text, sizeof text, "%" PRId64 " B", bytes);
  return text;
}

// The file name of a path.
std::string FileNameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// Whole seconds with hours not wrapped: 3,723,500,000 µs gives "01:02:03"; a negative time gives
// "--:--:--".
std::string ClockText(int64_t us) {
  if (us < 0) return "--:--:--";
  const int64_t s = us / 1000000;
  char text[32];
  std::snprintf(text, sizeof text, "%02" PRId64 ":%02" PRId64 ":%02" PRId64, s / 3600, s / 60 % 60, s % 60);
  return text;
}

std::string StoppedText(const TCliResult& result) {
  if (!result.Started) return "not started";
  std::string text = "stopped at " + ClockText(result.MediaDuration);
  if (result.TotalDuration > 0) text += " of " + ClockText(result.TotalDuration);
  return text;
}

const char* ResultText(TCliResult::TState state) {
  switch (state) {
    case TCliResult::TState::Finished: return "finished";
    case TCliResult::TState::Failed: return "failed";
    case TCliResult::TState::Stopped: return "stopped";
    case TCliResult::TState::Damaged: return "damaged";
    case TCliResult::TState::Skipped:
    case TCliResult::TState::Exists: return "skipped";
  }
  return "";
}

// With a known total the share and bar use the time clamped to 0..total, so neither passes 100% or
// the bar width: 150 s of 600 s at barWidth 20 gives " 25% [#####---------------] " and then the
// clocks. Without a total only " ?%  " and the current time show; frame and fps only when
// FrameNumber is not negative.
std::string ProgressText(const TProgressInfo& info, int barWidth) {
  std::string text;
  char piece[96];
  if (info.TotalDuration > 0) {
    const int64_t done = std::clamp<int64_t>(info.CurrentDuration, 0, info.TotalDuration);
    const int percent = static_cast<int>(done * 100 / info.TotalDuration);
    const int filled = static_cast<int>(done * barWidth / info.TotalDuration);
    std::snprintf(piece, sizeof piece, "%3d%% ", percent);
    text = piece;
    if (barWidth > 0) text += "[" + std::string(filled, '#') + std::string(barWidth - filled, '-') + "] ";
    text += ClockText(info.CurrentDuration) + "/" + ClockText(info.TotalDuration);
  } else {
    text = " ?%  " + ClockText(info.CurrentDuration);
  }
  if (info.FrameNumber >= 0) {
    std::snprintf(piece, sizeof piece, " frame=%d fps=%d", info.FrameNumber, std::max(info.FPS, 0));
    text += piece;
  }
  return text;
}

TProgressDisplay::TProgressDisplay(FILE* out, bool live) : FOut(out), FLive(live) {}

int TProgressDisplay::Width() const {
  winsize ws{};
  // Falls back to 80 columns when the stream is no terminal or reports 20 columns or fewer.
  if (ioctl(fileno(FOut), TIOCGWINSZ, &ws) == 0 && ws.ws_col > 20) return ws.ws_col;
  return 80;
}

void TProgressDisplay::Begin(const std::vector<std::string>& names) {
  FNames = names;
  FRunning.clear();
  FDrawn = 0;
}

// A negative slot is ignored; progress redraws at most every 100 ms, while an ended task or a
// message forces a redraw at once.
void TProgressDisplay::Progress(int task, const TProgressInfo& info) {
  if (task < 0) return;
  FRunning[task] = info;
  Redraw(false);
}

void TProgressDisplay::TaskEnded(int task) {
  FRunning.erase(task);
  Redraw(true);
}

void TProgressDisplay::Message(const std::string& line) {
  Erase();
  std::fprintf(FOut, "%s\n", TerminalText(line).c_str());
  Redraw(true);
}

void TProgressDisplay::End() {
  FRunning.clear();
  Erase();
  std::fflush(FOut);
}

void TProgressDisplay::Erase() {
  if (!FLive || FDrawn == 0) return;
  // Moves the cursor up over the drawn lines, back to column one, and clears to the end of the
  // screen.
  std::fprintf(FOut, "\033[%dA\r\033[J", FDrawn);
  FDrawn = 0;
}

void TProgressDisplay::Redraw(bool force) {
  if (!FLive) return;
  const auto now = std::chrono::steady_clock::now();
  if (!force && now - FLastDraw < std::chrono::milliseconds(100)) return;
  FLastDraw = now;
  Erase();
  // The last column is kept free; at 80 columns the name gets 19 and the bar 79 - 19 - 50 = 10,
  // its minimum.
  const int width = Width() - 1;
  const int nameWidth = std::min(20, width / 4);
  // Room for the share, the times and the frame count; the line is cut at the screen's edge.
  const int barWidth = std::max(10, width - nameWidth - 50);
  for (const auto& [task, info] : FRunning) {
    const std::string name = task < static_cast<int>(FNames.size()) ? TerminalText(FNames[task]) : "task";
    std::string line = Fit(name, static_cast<size_t>(nameWidth)) + " " + ProgressText(info, barWidth);
    if (static_cast<int>(line.size()) > width) line.resize(static_cast<size_t>(width));
    std::fprintf(FOut, "%s\n", line.c_str());
    ++FDrawn;
  }
  std::fflush(FOut);
}

void PrintSummary(FILE* out, const std::vector<TCliResult>& results) {
  std::vector<std::string> names;
  // The name column is at least 4 wide for the "file" heading and grows with the longest name up
  // to 40; longer names are cut by Fit.
  size_t nameWidth = 4;
  for (const auto& r : results) {
    names.push_back(TerminalText(r.Name));
    nameWidth = std::max(nameWidth, std::min<size_t>(names.back().size(), 40));
  }
  std::fprintf(out, "%s  %-8s  %10s  %8s  %7s\n", Fit("file", nameWidth).c_str(), "result", "size", "time", "speed");
  for (size_t i = 0; i < results.size(); ++i) {
    const TCliResult& r = results[i];
    char time[32] = "-", speed[32] = "-";
    // Time and speed show only for jobs that ran and recorded seconds; speed is media time over
    // wall time, so 120 s of video in 30 s shows "4.0x".
    const bool ran = r.State != TCliResult::TState::Skipped && r.State != TCliResult::TState::Exists &&
                     !(r.State == TCliResult::TState::Stopped && !r.Started);
    if (ran && r.Seconds > 0) {
      std::snprintf(time, sizeof time, r.Seconds < 10 ? "%.2f s" : "%.1f s", r.Seconds);
      if (r.MediaDuration > 0) std::snprintf(speed, sizeof speed, "%.1fx", r.MediaDuration / 1e6 / r.Seconds);
    }
    std::fprintf(out, "%s  %-8s  %10s  %8s  %7s\n", Fit(names[i], nameWidth).c_str(), ResultText(r.State),
                 SizeText(r.OutputSize).c_str(), time, speed);
  }
  // Notes follow the table in groups, each over all files: messages and renamed outputs, then
  // quality, lossless and conformance lines.
  for (size_t i = 0; i < results.size(); ++i) {
    const TCliResult& r = results[i];
    if (!r.Message.empty()) std::fprintf(out, "%s: %s\n", names[i].c_str(), TerminalText(r.Message).c_str());
    const std::string asked = FileNameOf(r.RequestedOutput), got = FileNameOf(r.Output);
    if (r.OutputSize >= 0 && !asked.empty() && !got.empty() && asked != got)
      std::fprintf(out, "%s: saved as %s\n", names[i].c_str(), TerminalText(got).c_str());
  }
  for (size_t i = 0; i < results.size(); ++i)
    if (results[i].Quality.Measured && results[i].Published)
      std::fprintf(out, "%s: %s\n", names[i].c_str(), QualityLine(results[i].Quality).c_str());
  for (size_t i = 0; i < results.size(); ++i)
    if (!results[i].Lossless.empty())
      std::fprintf(out, "%s: %s\n", names[i].c_str(), TerminalText(LosslessLine(results[i].Lossless)).c_str());
  for (size_t i = 0; i < results.size(); ++i)
    if (results[i].Conformance)
      std::fprintf(out, "%s: %s\n", names[i].c_str(), TerminalText(ConformanceLine(*results[i].Conformance)).c_str());
}

std::string LosslessLine(const std::string& lossless) {
  // A verdict starting with "not " stands as it is; any other gets the "lossless: " prefix.
  return lossless.rfind("not ", 0) == 0 ? lossless : "lossless: " + lossless;
}

std::string QualityLine(const TQualityFigures& q) {
  char psnr[32] = "inf";
  if (std::isfinite(q.Psnr)) std::snprintf(psnr, sizeof psnr, "%.2f", q.Psnr);
  char text[160];
  std::snprintf(text, sizeof text, "quality: SSIM %.4f, PSNR %s dB, worst second SSIM %.4f at %.2f s", q.Ssim, psnr,
                q.WorstSsim, q.WorstAtSeconds);
  return text;
}

std::string ConformanceLine(const TConformanceResult& conformance) {
  if (conformance.Pass) return conformance.Summary;
  return "finished, but " + conformance.Summary + " (the output is kept)";
}

}  // namespace tellamo
