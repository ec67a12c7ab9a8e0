#pragma once
// Runs tellamo-cli's conversions on the encoder component and waits for the run's end.
#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "cli/BatchPlan.h"
#include "cli/ProgressDisplay.h"
#include "engine/FFEncode.h"

namespace tellamo {

// Inputs opened ahead by their file name (TCustomEncoder::PrepareInput).
using TPreparedInputs = std::map<std::string, TPreparedInputPtr>;

class TCliRunner {
 public:
  // `interrupted` is polled while the run goes on; when it turns true the run is stopped.
  TCliRunner(TFFEncoder& encoder, TProgressDisplay& display, const std::atomic<bool>& interrupted);

  // Defines one task per job (a job that cannot be defined, or whose preset option text carries
  // an option a preset may not, fails at once and converts nothing), runs them with
  // Start(threads), the most expected work first (StartOrder), and returns when the run has
  // ended. One result per job, in job order. When `interrupted` is true before the run or turns
  // true during it, no task starts any more: the running ones stop (their results say where) and
  // the others end "not started".
  std::vector<TCliResult> Run(const std::vector<TCliJob>& jobs, int threads);

  // Inputs already opened: a job whose first input is among them (with the same input options)
  // takes it over instead of opening the file again. Each is used once; the rest are closed
  // when the runner is freed.
  void SetPreparedInputs(TPreparedInputs inputs) { FPrepared = std::move(inputs); }

  // The run was stopped by `interrupted`.
  bool Stopped() const { return FStopped; }

 private:
  // When `interrupted` is true: every job without a result yet ends "not started", the tasks
  // defined are taken away, and the run is stopped. True then.
  bool KeptBack(std::vector<TCliResult>& results);
  // Adds the job's task; its index, or -1 with the reason in `message`.
  int Define(const TCliJob& job, std::string& message);
  // Defines the task of every job, in StartOrder; a job that cannot be defined gets its failed
  // result now. The job index and name of each task defined, in task order.
  void DefineTasks(const std::vector<TCliJob>& jobs, std::vector<TCliResult>& results, std::vector<int>& jobOfTask,
                   std::vector<std::string>& names);
  // Starts the defined tasks and records their ends in `results` (by jobOfTask) until the run ends.
  void RunTasks(std::vector<TCliResult>& results, const std::vector<int>& jobOfTask,
                const std::vector<std::string>& names, int threads);
  // Serves the engine's events on this thread until `runEnded`; stops the run when interrupted.
  void WaitForTheEnd(const bool& runEnded);

  TFFEncoder& FEncoder;
  TProgressDisplay& FDisplay;
  const std::atomic<bool>& FInterrupted;
  bool FStopped = false;
  TPreparedInputs FPrepared;
};

}  // namespace tellamo
