#include "cli/CliRunner.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>

#include "engine/OptionTrust.h"
#include "runtime/Synchronize.h"

namespace tellamo {

namespace fs = std::filesystem;

TCliRunner::TCliRunner(TFFEncoder& encoder, TProgressDisplay& display, const std::atomic<bool>& interrupted)
    : FEncoder(encoder), FDisplay(display), FInterrupted(interrupted) {}

int TCliRunner::Define(const TCliJob& job, std::string& message) {
  // Option texts from presets were checked against the preset grammar; this is the last guard
  // before the engine reads one.
  message = PresetOptionProblem(job);
  if (!message.empty()) return -1;
  TInputOptions input;
  input.FileName = job.Inputs.front();
  input.Options = job.InputOptions;
  TPreparedInputPtr prepared;
  if (const auto it = FPrepared.find(input.FileName); it != FPrepared.end() && it->second) {
    if (it->second->Options().Options == input.Options) prepared = std::move(it->second);
    FPrepared.erase(it);  // opened with other options: closed, the task opens the file itself
  }
  const int task = prepared ? FEncoder.AddTask(std::move(prepared))
                            : FEncoder.AddTask(EngineInputName(input.FileName, input.Options), &input);
  if (task < 0) {
    message = FEncoder.LastErrMsg();
    return -1;
  }
  for (size_t i = 1; i < job.Inputs.size(); ++i) {
    TInputOptions more;
    more.FileName = job.Inputs[i];
    more.Options = job.InputOptions;
    if (FEncoder.AddInput(task, EngineInputName(more.FileName, more.Options), &more) < 0) {
      message = FEncoder.LastErrMsg();
      FEncoder.RemoveTask(task);
      return -1;
    }
  }
  TOutputOptions output = job.Output;
  output.Options += job.PassOptions;
  if (FEncoder.SetOutput(task, output.FileName, &output) < 0) {
    message = FEncoder.LastErrMsg();
    FEncoder.RemoveTask(task);
    return -1;
  }
  return task;
}

namespace {

using TClock = std::chrono::steady_clock;

// The result of a task that has ended after `seconds`.
void RecordEnd(TCliResult& r, const TTerminateInfo& info, double seconds) {
  r.Seconds = seconds;
  if (!info.PublishedFile.empty()) {
    r.Output = info.PublishedFile;
    r.Published = true;
  }
  if (info.Finished && !info.Exception && !info.Damage.empty()) {
    r.State = TCliResult::TState::Damaged;
    r.Message = info.Damage;
  } else if (info.Finished && !info.Exception) {
    r.State = TCliResult::TState::Finished;
  } else if (info.Exception) {
    r.State = TCliResult::TState::Failed;
    r.Message = info.ExceptionMsg.empty() ? "conversion failed" : info.ExceptionMsg;
  } else {
    r.State = TCliResult::TState::Stopped;
    r.Message = StoppedText(r);
  }
}

// A job that a stop kept from starting.
void RecordNotStarted(TCliResult& r) {
  r.State = TCliResult::TState::Stopped;
  r.Started = false;
  r.Message = StoppedText(r);
}

// The size of each output this run published; a file under the name of a job that failed (an
// older file that --existing overwrite was to replace) is none of this run's.
void RecordOutputSizes(std::vector<TCliResult>& results) {
  for (TCliResult& r : results) {
    std::error_code ec;
    if (r.Published && !r.Output.empty() && fs::is_regular_file(r.Output, ec))
      r.OutputSize = static_cast<int64_t>(fs::file_size(r.Output, ec));
  }
}

}  // namespace

std::vector<TCliResult> TCliRunner::Run(const std::vector<TCliJob>& jobs, int threads) {
  std::vector<TCliResult> results(jobs.size());
  for (size_t j = 0; j < jobs.size(); ++j) {
    results[j].Name = jobs[j].Name;
    results[j].Output = jobs[j].Output.FileName;
    results[j].RequestedOutput = jobs[j].RequestedOutput;
    results[j].TotalDuration = jobs[j].InputDuration;
    if (!jobs[j].Inputs.empty()) results[j].Input = jobs[j].Inputs.front();
    results[j].HasOptions = true;
    results[j].Options = jobs[j].Output.Options;
  }
  // A stop asked for while the files were probed or the tasks defined starts nothing.
  if (KeptBack(results)) return results;
  std::vector<int> jobOfTask;  // task index -> job index
  std::vector<std::string> names;
  DefineTasks(jobs, results, jobOfTask, names);
  if (KeptBack(results)) return results;
  if (!jobOfTask.empty()) RunTasks(results, jobOfTask, names, threads);
  RecordOutputSizes(results);
  return results;
}

bool TCliRunner::KeptBack(std::vector<TCliResult>& results) {
  if (!FInterrupted.load()) return false;
  FStopped = true;
  for (TCliResult& r : results)
    if (r.Message.empty()) RecordNotStarted(r);  // the jobs that failed to be defined keep their reason
  FEncoder.ClearTasks();
  return true;
}

void TCliRunner::DefineTasks(const std::vector<TCliJob>& jobs, std::vector<TCliResult>& results,
                             std::vector<int>& jobOfTask, std::vector<std::string>& names) {
  // The encoder starts its tasks in task order: the longest jobs go first.
  for (const size_t j : StartOrder(jobs)) {
    std::string message;
    const bool defined = !jobs[j].Inputs.empty() && Define(jobs[j], message) >= 0;
    if (!defined && FInterrupted.load()) {
      RecordNotStarted(results[j]);  // the stop ended the opening of its input
      continue;
    }
    if (!defined) {
      results[j].State = TCliResult::TState::Failed;
      results[j].Message = jobs[j].Inputs.empty() ? "no input" : message;
      results[j].Output.clear();
      continue;
    }
    jobOfTask.push_back(static_cast<int>(j));
    names.push_back(jobs[j].Name);
  }
}

void TCliRunner::RunTasks(std::vector<TCliResult>& results, const std::vector<int>& jobOfTask,
                          const std::vector<std::string>& names, int threads) {
  const int count = static_cast<int>(jobOfTask.size());
  auto resultOf = [&](int task) -> TCliResult& {
    return results[static_cast<size_t>(jobOfTask[static_cast<size_t>(task)])];
  };
  // Tasks start in order: the first `threads` at once, then one whenever one ends.
  std::vector<TClock::time_point> started(static_cast<size_t>(count));
  int nextStart = std::min(threads, count);
  bool runEnded = false;
  FEncoder.SetOnProgress([&](TCustomEncoder*, TProgressInfo* info) {
    if (info->TaskIndex < 0 || info->TaskIndex >= count) return;
    TCliResult& r = resultOf(info->TaskIndex);
    r.Started = true;
    if (info->CurrentDuration > r.MediaDuration) r.MediaDuration = info->CurrentDuration;
    if (info->TotalDuration > 0) r.TotalDuration = info->TotalDuration;
    FDisplay.Progress(info->TaskIndex, *info);
  });
  FEncoder.SetOnTerminate([&](TCustomEncoder*, const TTerminateInfo& info) {
    if (info.TaskIndex < 0) {
      runEnded = true;
      return;
    }
    if (info.TaskIndex >= count) return;
    const auto now = TClock::now();
    RecordEnd(resultOf(info.TaskIndex), info,
              std::chrono::duration<double>(now - started[static_cast<size_t>(info.TaskIndex)]).count());
    if (nextStart < count) started[static_cast<size_t>(nextStart++)] = now;
    FDisplay.TaskEnded(info.TaskIndex);
  });

  FDisplay.Begin(names);
  const auto start = TClock::now();
  for (int t = 0; t < std::min(threads, count); ++t) started[static_cast<size_t>(t)] = start;
  FEncoder.Start(threads);
  WaitForTheEnd(runEnded);
  FDisplay.End();
  FEncoder.SetOnProgress(nullptr);
  FEncoder.SetOnTerminate(nullptr);
  FEncoder.ClearTasks();
}

void TCliRunner::WaitForTheEnd(const bool& runEnded) {
  // A short wait, so that the stop reaches the encoder within moments of the signal (the encoder
  // starts no queued task after Stop).
  while (!runEnded) {
    CheckSynchronize(10);
    if (FInterrupted.load() && !FStopped) {
      FStopped = true;
      FDisplay.Message("stopping...");
      FEncoder.Stop(true);
    }
  }
}

}  // namespace tellamo
