// The run controller's part for outputs with a quality floor or a size cap: the caps planned
// before anything is encoded, the first try of each such output held until the run's other
// conversions are done, then the further tries (TGoalTries, the command line's rules) converted
// on the window's engine one at a time, and the kept try shown in the row.
#include <QFileInfo>
#include <cstdio>
#include <filesystem>

#include "app/RunController.h"
#include "cli/CliRunner.h"
#include "cli/QualityTries.h"

namespace tellamo {

namespace {

// "SSIM 0.962, 812345 bytes"
std::string TryText(const TQualityTry& t) {
  // Stays "no SSIM" unless a measurement exists. For example, Ssim 0.9617 with Bytes -1 gives
  // "SSIM 0.962", with no size added.
  char ssim[32] = "no SSIM";
  if (t.Quality.Measured) std::snprintf(ssim, sizeof ssim, "SSIM %.3f", t.Quality.Ssim);
  std::string text = ssim;
  if (t.Bytes >= 0) text += ", " + std::to_string(t.Bytes) + " bytes";
  return text + (t.Kept ? " (kept)" : "");
}

// What PursueQualityGoals gives `first` with no try made: the result is final when no try was
// asked for.
bool FinalWithoutTries(const TCliJob& job, TCliResult& first) {
  bool asked = false;
  std::atomic<bool> stop{false};
  // A copy is pursued. If a try is asked for, the Stopped result the lambda returns must not reach
  // `first`, which still has to be held unchanged.
  TCliResult untried = first;
  PursueQualityGoals(
      job, untried,
      [&](const TCliJob&) {
        asked = true;
        stop = true;
        TCliResult none;
        none.State = TCliResult::TState::Stopped;
        return none;
      },
      stop);
  // A call to the try function means the goals still want another encode, so `first` is left as it
  // was.
  if (asked) return false;
  first = std::move(untried);
  return true;
}

// The result a stop leaves a held output with: no try is made.
void EndWithoutTries(const TCliJob& job, TCliResult& first) {
  // The stop flag is set from the start, so the goal rules settle `first` the way a stop leaves
  // it, without starting a try.
  const std::atomic<bool> stopped{true};
  PursueQualityGoals(job, first, [](const TCliJob&) { return TCliResult(); }, stopped);
}

}  // namespace

// Sets the cap options for each row with goals and returns the rows still to encode. It returns
// `rows` unchanged when the run has no goals.
std::vector<int> TRunController::PlanRowCaps(const std::vector<int>& rows) {
  FGoalOptions.clear();
  if (FRunGoals.Empty()) return rows;
  std::vector<TCliJob> jobs;
  std::map<std::string, TSourceFacts> facts;
  for (int row : rows) {
    jobs.push_back(RowJob(row));
    // Facts are keyed by input file name, and only rows already prepared give them.
    if (const auto prepared = FPrepared.find(row); prepared != FPrepared.end())
      facts[jobs.back().Inputs.front()] = prepared->second.Facts;
  }
  std::vector<TCliResult> refused = tellamo::PlanSizeCaps(jobs, facts);
  std::vector<int> kept;
  size_t j = 0;
  // The loop walks `jobs` in step with `rows`. A row whose input and output match the next job
  // takes that job's options. Any other row is looked up in `refused`. For example, with rows 3, 5
  // and 7 and jobs left for 3 and 7, row 5 fails to match the job of row 7 and is failed instead.
  for (int row : rows) {
    const auto r = static_cast<size_t>(row);
    if (j < jobs.size() && jobs[j].Inputs.front() == FQueue.inputs[r].FileName &&
        jobs[j].Output.FileName == FQueue.outputs[r].FileName) {
      // The options go into the queue and into FGoalOptions. RowJob rebuilds from FGoalOptions,
      // and TakeGoalRow only takes rows found there.
      FQueue.outputs[r].Options = jobs[j++].Output.Options;
      FGoalOptions[row] = FQueue.outputs[r].Options;
      kept.push_back(row);
      continue;
    }
    // Refused: nothing is encoded, nothing is written under its name.
    for (const TCliResult& result : refused)
      if (result.Input == FQueue.inputs[r].FileName && result.RequestedOutput == FQueue.outputs[r].FileName)
        Fail(row, result.Message);
  }
  return kept;
}

TCliJob TRunController::RowJob(int row) const {
  const auto r = static_cast<size_t>(row);
  TCliJob job;
  job.Inputs = {FQueue.inputs[r].FileName};
  job.Name = QFileInfo(QString::fromStdString(job.Inputs.front())).fileName().toStdString();
  job.InputOptions = FQueue.inputs[r].Options;
  job.Output = FQueue.outputs[r];
  if (const auto options = FGoalOptions.find(row); options != FGoalOptions.end()) job.Output.Options = options->second;
  job.RequestedOutput = job.Output.FileName;
  // -1 stands for a duration that is not known, for a row past the end of FDurations.
  job.InputDuration = r < FDurations.size() ? FDurations[r] : -1;
  job.PresetFile = FView.PresetFile ? FView.PresetFile() : std::string();
  job.Goals = FRunGoals;
  return job;
}

// Returns true when the row's end is handled here, either finished at once or held for tries.
// False leaves the usual end path to the caller.
bool TRunController::TakeGoalRow(int row, const TTerminateInfo& info) {
  if (FRunGoals.Empty() || FGoalOptions.count(row) == 0) return false;
  // A finished output is measured against the floor and the cap; one the cap held back is
  // encoded again. Any other end goes the usual way.
  const bool finished = info.Finished && !info.Exception && info.Damage.empty();
  // The engine ends with an exception, and the size it reached is above the cap.
  const bool overCap = info.Exception && FRunGoals.MaxSize > 0 && info.OutputSize > FRunGoals.MaxSize;
  if (!finished && !overCap) return false;
  TRowAwaitingTries held{row, RowJob(row), {}};
  held.First.Name = held.Job.Name;
  held.First.Input = held.Job.Inputs.front();
  held.First.RequestedOutput = held.Job.RequestedOutput;
  held.First.Started = true;
  held.First.HasOptions = true;
  held.First.Options = held.Job.Output.Options;
  // The first encode's time is recorded as 0 seconds.
  RecordTaskEnd(held.First, info, 0);
  // A finished output whose path was not recorded takes the row's local output path.
  if (held.First.Output.empty() && finished) held.First.Output = LocalOutputPath(held.Job.Output.FileName);
  // If the goals need no try, the row ends here, like a normal task.
  if (FinalWithoutTries(held.Job, held.First)) {
    FinishGoalRow(row, held.First);
    return true;
  }
  if (FView.Note)
    FView.Note(QString::fromStdString(held.Job.Name + ": " +
                                      (overCap ? "over the size cap" : "not at its goal yet") +
                                      "; it is encoded again when the other files are done"));
  FRowsAwaitingTries.push_back(std::move(held));
  return true;
}

void TRunController::FinishGoalRow(int row, const TCliResult& result) {
  // A row the goal rules ended is still reported, and its failures are shown, even when it is
  // below the floor or damaged.
  if (row >= FView.RowCount()) return;  // the row was removed meanwhile
  // The list of tries is written only when there was more than one.
  if (FView.Note && result.Tries.size() > 1) {
    std::string lines = result.Name + ": " + std::to_string(result.Tries.size()) + " tries";
    for (size_t i = 0; i < result.Tries.size(); ++i)
      lines += "\n  try " + std::to_string(i + 1) + ": " + TryText(result.Tries[i]);
    FView.Note(QString::fromStdString(lines));
  }
  switch (result.State) {
    case TCliResult::TState::Finished:
    case TCliResult::TState::Damaged:
      Finished(row, result.Output, result.Lossless);
      if (result.Quality.Measured && FView.SetQuality) FView.SetQuality(row, result.Quality);
      // Damaged and BelowFloor call Fail after Finished, so the row reports the problem while the
      // output written stays.
      if (result.State == TCliResult::TState::Damaged) Fail(row, result.Message + " (the output is kept)");
      // The best try is kept, and the row says it is below the floor.
      if (result.BelowFloor) Fail(row, result.Message, TTaskEnd::BelowFloor);
      break;
    case TCliResult::TState::Stopped: {
      // A name is shown only for a published output, and it turns the outcome from Stopped into
      // Partial.
      const QString kept = result.Published ? QFileInfo(QString::fromStdString(result.Output)).fileName() : QString();
      FView.SetEnded(row, TTaskEnd::Stopped, StoppedText(-1, -1, kept));
      NoteOutcome(row, {kept.isEmpty() ? TRowOutcome::Stopped : TRowOutcome::Partial, kept, false});
      break;
    }
    default:
      Fail(row, result.Message.empty() ? std::string("conversion failed") : result.Message);
  }
}

// Returns true when tries begin, which means the run goes on asynchronously. When a stop is asked
// for, or there is no Post to run callbacks, every held row ends without tries and the function
// returns false.
bool TRunController::StartGoalTries() {
  if (FRowsAwaitingTries.empty()) return false;
  if (FStopRequested || !FView.Post) {
    for (TRowAwaitingTries& held : FRowsAwaitingTries) {
      EndWithoutTries(held.Job, held.First);
      FinishGoalRow(held.Row, held.First);
    }
    FRowsAwaitingTries.clear();
    return false;
  }
  // Clears the engine and the batch and pass state of the main run before the tries reuse them.
  // TGoalTries is built once and sends each try to StartTry.
  FEncoder.ClearTasks();
  ForgetBatch();
  ForgetPasses();
  if (!FTries)
    FTries = std::make_unique<TGoalTries>(
        [this](const TCliJob& job, std::function<void(TCliResult)> done) { StartTry(job, std::move(done)); },
        FView.Post);
  FTrying = true;
  NextGoalRow();
  StateChanged();
  return true;
}

// Handles one held row at a time. When none are left, tries end and the run's end is reported.
void TRunController::NextGoalRow() {
  if (FRowsAwaitingTries.empty()) {
    FTrying = false;
    RunEnded();
    return;
  }
  TRowAwaitingTries held = std::move(FRowsAwaitingTries.front());
  FRowsAwaitingTries.pop_front();
  // A stop or a removed row ends that row with no tries, and the function moves on by recursion.
  if (FStopRequested || held.Row >= FView.RowCount()) {
    EndWithoutTries(held.Job, held.First);
    FinishGoalRow(held.Row, held.First);
    NextGoalRow();
    return;
  }
  // FTryRow must be set before Pursue, because StartTry and StartTryRun index FPlans and the queue
  // by it.
  FTryRow = held.Row;
  FView.SetProgress(held.Row, 0);
  FTries->Pursue(held.Job, std::move(held.First), [this, row = held.Row](TCliResult result) {
    FTryRow = -1;
    FinishGoalRow(row, result);
    NextGoalRow();
  });
}

// Runs one try on the window's engine. It plans one or two passes, and `done` is called exactly
// once through FTryDone.
void TRunController::StartTry(const TCliJob& job, std::function<void(TCliResult)> done) {
  FTryJob = job;
  FTryDone = std::move(done);
  FTryResult = TCliResult();
  FTryResult.Name = job.Name;
  FTryResult.Input = job.Inputs.front();
  FTryResult.RequestedOutput = job.RequestedOutput;
  FTryResult.HasOptions = true;
  FTryResult.Options = job.Output.Options;
  FTryStarted = FClock();
  FTryPlan = PlanPasses(FRunSettings, job.Output.Options, job.Output.FileName, job.InputDuration);
  if (!FTryPlan.Error.empty()) {
    FTryResult.Message = FTryPlan.Error;
    // std::exchange clears FTryDone before the call, so TryRunEnded cannot call it again.
    std::exchange(FTryDone, nullptr)(FTryResult);
    return;
  }
  // A two-pass plan is stored under the row so the engine's pass handling can find it. It starts
  // at the First phase.
  if (FTryPlan.Kind != TPassKind::One) FPlans[FTryRow] = FTryPlan;
  FPhase = FTryPlan.Kind != TPassKind::One ? TPhase::First : TPhase::Single;
  StartTryRun();
}

// The row's output record is the try's while the engine runs it (the engine holds on to it).
void TRunController::StartTryRun() {
  // The row's own record is kept in FRowOutput and restored on every exit path. The queue holds
  // the try's output only while the engine runs it.
  const auto r = static_cast<size_t>(FTryRow);
  FRowOutput = FQueue.outputs[r];
  FQueue.outputs[r] = FTryJob.Output;
  if (FPhase == TPhase::Second) {
    std::string error;
    std::string second = SecondPassOptions(FTryPlan, FTryJob.Output.Options, error);
    // An empty second-pass option text means the first pass left nothing usable, and `error` tells
    // why.
    if (second.empty()) {
      FQueue.outputs[r] = FRowOutput;
      FTryResult.State = TCliResult::TState::Failed;
      FTryResult.Message = "first pass: " + error;
      TryRunEnded();
      return;
    }
    FQueue.outputs[r].Options = std::move(second);
  }
  ForgetBatch();
  // Only one task slot is used, because a try converts one file.
  FRunSlots = 1;
  AddTask(FTryRow);
  // If AddTask queued nothing, the try fails with the phase reset.
  if (FEncoder.TasksCount() == 0) {
    FQueue.outputs[r] = FRowOutput;
    FTryResult.State = TCliResult::TState::Failed;
    FPhase = TPhase::Single;
    TryRunEnded();
    return;
  }
  ++FEngineRuns;
  FEncoder.Start(FRunSlots);
  FillRunSlots();
  UpdateStatus();
}

void TRunController::TryTaskEnded(const TTerminateInfo& info) {
  // Measured from StartTry, so a second pass's time includes the first pass.
  const double seconds = std::chrono::duration<double>(FClock() - FTryStarted).count();
  RecordTaskEnd(FTryResult, info, seconds);
  if (FPhase == TPhase::First && FTryResult.State == TCliResult::TState::Failed)
    FTryResult.Message = "first pass: " + FTryResult.Message;
  if (FPhase != TPhase::First && FTryResult.State == TCliResult::TState::Finished && FTryResult.Output.empty())
    FTryResult.Output = LocalOutputPath(FTryJob.Output.FileName);
}

void TRunController::TryRunEnded() {
  FEncoder.ClearTasks();
  if (FTryRow >= 0 && static_cast<size_t>(FTryRow) < FQueue.outputs.size())
    FQueue.outputs[static_cast<size_t>(FTryRow)] = FRowOutput;
  // A first pass that finished goes on to the second unless a stop was asked for. The output and
  // Published flag are reset for the second pass.
  if (FPhase == TPhase::First && FTryResult.State == TCliResult::TState::Finished && !FStopRequested) {
    FPhase = TPhase::Second;
    FTryResult.Output.clear();
    FTryResult.Published = false;
    StartTryRun();
    return;
  }
  // A stop between the passes leaves no output, so the try counts as stopped.
  if (FPhase == TPhase::First && FTryResult.State == TCliResult::TState::Finished) {
    FTryResult.State = TCliResult::TState::Stopped;  // stopped before its second run
    FTryResult.Output.clear();
    FTryResult.Published = false;
  }
  // The pass folder and the plan are removed only after the last pass.
  RemovePassFolder(FTryPlan);
  FPlans.erase(FTryRow);
  FPhase = TPhase::Single;
  ForgetBatch();
  if (FTryDone) std::exchange(FTryDone, nullptr)(FTryResult);
}

}  // namespace tellamo
