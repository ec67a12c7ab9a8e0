#pragma once
// Runs tellamo-cli's conversions on the encoder component and waits for the run's end.
//
// A job becomes a task only when it starts: its input is opened, its options parsed and its
// temporary output created then, and its task is cleared when it ends. Each conversion that runs
// at once has an encoder component of its own (a lane) holding that one task, so that a batch of
// any length holds the files of the running conversions only.
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cli/BatchPlan.h"
#include "cli/ProgressDisplay.h"
#include "engine/FFEncode.h"

namespace tellamo {

// Inputs opened ahead by their file name (TCustomEncoder::PrepareInput).
using TPreparedInputs = std::map<std::string, TPreparedInputPtr>;

// The result of a task that has ended after `seconds`: its state, message, published output,
// quality figure and written size as `info` tells them.
void RecordTaskEnd(TCliResult& r, const TTerminateInfo& info, double seconds);

class TCliRunner {
 public:
  // Gives a further encoder component what the first one has (event handlers of the hooks).
  using TEncoderSetUp = std::function<void(TFFEncoder&)>;

  // `interrupted` is polled while the run goes on; when it turns true the run is stopped.
  // `encoder` runs the first lane; the others get encoders of their own, set up with `setUp`.
  TCliRunner(TFFEncoder& encoder, TProgressDisplay& display, const std::atomic<bool>& interrupted,
             TEncoderSetUp setUp = nullptr);
  ~TCliRunner();
  TCliRunner(const TCliRunner&) = delete;
  TCliRunner& operator=(const TCliRunner&) = delete;

  // Converts the jobs, at most `threads` at once, the most expected work first (StartOrder), and
  // returns when the run has ended. A job's task is defined when its turn comes (a job that
  // cannot be defined, or whose preset option text carries an option a preset may not, fails then
  // and converts nothing) and cleared when it ends. One result per job, in job order. When
  // `interrupted` is true before the run or turns true during it, no job starts any more: the
  // running ones stop (their results say where) and the others end "not started".
  std::vector<TCliResult> Run(const std::vector<TCliJob>& jobs, int threads);

  // Inputs the first lane's encoder opened already (those that can be read only once): a job
  // whose first input is among them (with the same input options) takes it over instead of
  // opening it again, and runs on the first lane. Each is used once; the rest are closed when
  // the runner is freed.
  void SetPreparedInputs(TPreparedInputs inputs) { FPrepared = std::move(inputs); }

  // While `flag` is true no further job starts; the running ones finish (the others end "not
  // started").
  void SetNoNewJobs(const std::atomic<bool>* flag) { FNoNewJobs = flag; }

  // The run was stopped by `interrupted`.
  bool Stopped() const { return FStopped; }
  // Jobs were kept from starting by the no-new-jobs flag.
  bool HeldBack() const { return FHeldBack; }

  // Called on the main thread as each job of a run ends, with its index and result (before the
  // run ends, so that what a job finished counts even if the process is killed afterwards).
  using TJobEnded = std::function<void(size_t job, const TCliResult& result)>;
  void SetOnJobEnded(TJobEnded onJobEnded) { FOnJobEnded = std::move(onJobEnded); }

 private:
  using TClock = std::chrono::steady_clock;

  // One conversion at a time on an encoder of its own.
  struct TLane {
    TFFEncoder* Encoder = nullptr;
    bool Busy = false;    // a task has been started and the encoder's run has not ended
    size_t Job = 0;       // the job it converts (index into the run's jobs)
    int Slot = 0;         // the job's line in the progress display
    TClock::time_point Started{};
  };

  // The encoder of lane `index`, made (and set up) when the lane is first used.
  TFFEncoder& LaneEncoder(size_t index);
  // Defines the job's task on `encoder`: 0, or -1 with the reason in `message`.
  int Define(TFFEncoder& encoder, const TCliJob& job, std::string& message);
  // The job's input opened ahead, when there is one.
  bool HasPreparedInput(const TCliJob& job) const;
  // Defines `jobs[job]` on the idle lane and starts it; false (with the job's failed result) when
  // it cannot be defined.
  bool StartOnLane(TLane& lane, const std::vector<TCliJob>& jobs, size_t job, int slot,
                   std::vector<TCliResult>& results);
  bool NoNewJobs() const { return FNoNewJobs && FNoNewJobs->load(); }
  // Stops the running lanes once `interrupted` has turned true.
  void StopWhenInterrupted(std::vector<TLane>& lanes);

  TFFEncoder& FEncoder;
  TProgressDisplay& FDisplay;
  const std::atomic<bool>& FInterrupted;
  TEncoderSetUp FSetUp;
  std::vector<std::unique_ptr<TFFEncoder>> FMoreEncoders;  // of lanes 1, 2, ...
  bool FStopped = false;
  const std::atomic<bool>* FNoNewJobs = nullptr;
  bool FHeldBack = false;
  TPreparedInputs FPrepared;
  TJobEnded FOnJobEnded;
};

}  // namespace tellamo
