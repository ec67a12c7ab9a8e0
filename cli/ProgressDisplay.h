#pragma once
// What tellamo-cli shows while it converts: on a terminal one live progress bar per running task,
// redrawn in place; elsewhere nothing until the summary. Messages go above the bars.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "engine/TaskRecords.h"

namespace tellamo {

struct TCliResult {
  enum class TState { Finished, Failed, Stopped, Skipped };
  std::string Name;
  std::string Output;  // path of the output file (empty when none was set)
  TState State = TState::Failed;
  std::string Message;        // why it failed
  int64_t OutputSize = -1;    // bytes on disk, -1 when there is no file
  double Seconds = 0;         // wall-clock time of the conversion
  int64_t MediaDuration = 0;  // output time reached, microseconds
};

const char* ResultText(TCliResult::TState state);

// "NN%", the bar and the times of one task: what a progress line shows after the name.
std::string ProgressText(const TProgressInfo& info, int barWidth);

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

// The summary table (file, result, output size, time, speed) and then each failure's message.
void PrintSummary(FILE* out, const std::vector<TCliResult>& results);

}  // namespace tellamo
