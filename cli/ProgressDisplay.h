#pragma once
// What tellamo-cli shows while it converts: on a terminal one live progress bar per running task,
// redrawn in place; elsewhere nothing until the summary. Messages go above the bars.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/TaskRecords.h"
#include "profiles/Conformance.h"

namespace tellamo {

// One encoding of an output under a quality floor or a size cap: its figures, the bytes it came
// out with, and whether it is the one kept.
struct TQualityTry {
  TQualityFigures Quality;
  int64_t Bytes = -1;
  bool Kept = false;
};

struct TCliResult {
  // Exists: skipped because its output's name is taken and --existing skip asked for that.
  // Damaged: the conversion ran to the end of an input that broke off; its output is kept.
  enum class TState { Finished, Failed, Stopped, Skipped, Exists, Damaged };
  std::string Name;
  std::string Output;  // path of the output file: the name it was published under when known
  TState State = TState::Failed;
  std::string Message;        // why it failed, was skipped, or where it stopped
  int64_t OutputSize = -1;    // bytes on disk, -1 when there is no file
  double Seconds = 0;         // wall-clock time of the conversion
  int64_t MediaDuration = 0;  // output time reached, microseconds
  std::string RequestedOutput{};  // the output name before the existing-output policy (empty: as Output)
  bool Started = false;         // the conversion ran (had progress); false for a job a stop kept back
  int64_t TotalDuration = -1;   // the expected output duration, microseconds; -1 when unknown
  bool Published = false;       // the run gave its output file the name in Output
  std::string Input{};          // the (first) input file as given
  bool HasOptions = false;      // a job was made: Options is the engine option text it used
  std::string Options{};
  // Further members of the result's object in the --report JSON: name and JSON value text
  // (an object, an array, ...), written after the standard members in this order.
  std::vector<std::pair<std::string, std::string>> ReportMembers{};
  // A finished output checked against its preset's target limits (none when the preset has none).
  std::optional<TConformanceResult> Conformance{};
  // The output's lossless check: "verified", "differs at frame N", "not lossless: cropped"; ""
  // when no stream of it has a lossless encoder.
  std::string Lossless{};
  // The output's quality figure (Measured false without one), the bytes its file came out with
  // (also when the size cap kept it from being published; -1 when none was completed), the
  // tries a quality floor or a size cap made (empty without either), and whether the kept try
  // stayed below the floor.
  TQualityFigures Quality{};
  int64_t WrittenSize = -1;
  std::vector<TQualityTry> Tries{};
  bool BelowFloor = false;
};

const char* ResultText(TCliResult::TState state);

// "NN%", the bar and the times of one task: what a progress line shows after the name.
std::string ProgressText(const TProgressInfo& info, int barWidth);

// "HH:MM:SS" of a time in microseconds ("--:--:--" when negative).
std::string ClockText(int64_t us);

// Where a stopped conversion got to: "stopped at 00:00:04 of 00:00:10", without " of ..." when
// the length is unknown; "not started" for a job the stop kept from starting.
std::string StoppedText(const TCliResult& result);

class TProgressDisplay {
 public:
  // live: `out` is a terminal on which lines may be redrawn.
  TProgressDisplay(FILE* out, bool live);

  void Begin(const std::vector<std::string>& names);
  void Progress(int task, const TProgressInfo& info);
  void TaskEnded(int task);
  // A line above the bars (always shown).
  void Message(const std::string& line);
  // Clears the bars.
  void End();

 private:
  void Redraw(bool force);
  void Erase();
  int Width() const;

  FILE* FOut;
  bool FLive;
  std::vector<std::string> FNames;
  std::map<int, TProgressInfo> FRunning;  // by task index, in task order
  int FDrawn = 0;                         // lines of bars on screen
  std::chrono::steady_clock::time_point FLastDraw{};
};

// The summary table (file, result, output size, time, speed), then each result's message and the
// name each output got where it is not the one asked for ("clip (2).avi"), then whether each
// checked output fits its target. Names and messages are printed with their control characters
// escaped.
void PrintSummary(FILE* out, const std::vector<TCliResult>& results);

// The line of a checked output: "fits iPad: H.264 Main@3.1, 1280x720, 30 fps ✓", or for one that
// does not fit "finished, but does not fit iPad: level 4.0 is above 3.1 (the output is kept)".
std::string ConformanceLine(const TConformanceResult& conformance);

// The summary's line of a lossless check: "lossless: verified", "lossless: differs at frame 12",
// "not lossless: cropped".
std::string LosslessLine(const std::string& lossless);

// The summary's line of a quality figure: "quality: SSIM 0.9812, PSNR 41.20 dB, worst second
// SSIM 0.9601 at 3.20 s" (PSNR "inf" for an output that came back exactly).
std::string QualityLine(const TQualityFigures& quality);

}  // namespace tellamo
