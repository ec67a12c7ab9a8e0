#include "cli/CliRunner.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>

#include "cli/Interrupt.h"
#include "engine/OptionTrust.h"
#include "runtime/OutputFiles.h"
#include "runtime/Synchronize.h"

namespace tellamo {

namespace fs = std::filesystem;

TCliRunner::TCliRunner(TFFEncoder& encoder, TProgressDisplay& display, const std::atomic<bool>& interrupted,
                       TEncoderSetUp setUp)
    : FEncoder(encoder), FDisplay(display), FInterrupted(interrupted), FSetUp(std::move(setUp)) {}

TCliRunner::~TCliRunner() = default;

TFFEncoder& TCliRunner::LaneEncoder(size_t index) {
  if (index == 0) return FEncoder;
  while (FMoreEncoders.size() < index) {
    auto encoder = std::make_unique<TFFEncoder>();
    if (FSetUp) FSetUp(*encoder);
    FMoreEncoders.push_back(std::move(encoder));
  }
  return *FMoreEncoders[index - 1];
}

int TCliRunner::Define(TFFEncoder& encoder, const TCliJob& job, std::string& message) {
  // Option texts from presets were checked against the preset grammar; this is the last guard
  // before the engine reads one.
  message = PresetOptionProblem(job);
  if (!message.empty()) return -1;
  TInputOptions input;
  input.FileName = job.Inputs.front();
  input.Options = job.InputOptions;
  TPreparedInputPtr prepared;
  if (&encoder == &FEncoder) {
    if (const auto it = FPrepared.find(input.FileName); it != FPrepared.end()) {
      if (it->second && it->second->Options().Options == input.Options) prepared = std::move(it->second);
      FPrepared.erase(it);  // opened with other options: closed, the task opens the input itself
    }
  }
  const int task = prepared ? encoder.AddTask(std::move(prepared))
                            : encoder.AddTask(EngineInputName(input.FileName, input.Options), &input);
  if (task < 0) {
    message = encoder.LastErrMsg();
    return -1;
  }
  for (size_t i = 1; i < job.Inputs.size(); ++i) {
    TInputOptions more;
    more.FileName = job.Inputs[i];
    more.Options = job.InputOptions;
    if (encoder.AddInput(task, EngineInputName(more.FileName, more.Options), &more) < 0) {
      message = encoder.LastErrMsg();
      encoder.ClearTasks();
      return -1;
    }
  }
  for (const TInputOptions& subtitles : job.SubtitleInputs) {
    TInputOptions more = subtitles;
    if (encoder.AddInput(task, EngineInputName(more.FileName, more.Options), &more) < 0) {
      message = encoder.LastErrMsg();
      encoder.ClearTasks();
      return -1;
    }
  }
  TOutputOptions output = job.Output;
  output.Options += job.PassOptions;
  if (encoder.SetOutput(task, output.FileName, &output) < 0) {
    message = encoder.LastErrMsg();
    encoder.ClearTasks();
    return -1;
  }
  return task;
}

bool TCliRunner::HasPreparedInput(const TCliJob& job) const {
  if (job.Inputs.empty()) return false;
  const auto it = FPrepared.find(job.Inputs.front());
  return it != FPrepared.end() && it->second;
}

void RecordTaskEnd(TCliResult& r, const TTerminateInfo& info, double seconds) {
  r.Seconds = seconds;
  if (!info.PublishedFile.empty()) {
    r.Output = info.PublishedFile;
    r.Published = true;
  }
  r.Lossless = info.Lossless;
  r.Quality = info.Quality;
  r.WrittenSize = info.OutputSize;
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

namespace {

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
  const std::vector<size_t> order = StartOrder(jobs);
  std::vector<std::string> names;  // the progress lines, in start order
  names.reserve(order.size());
  for (const size_t j : order) names.push_back(jobs[j].Name);

  // The jobs start in order: one on each lane at once, then the next whenever a lane is free.
  std::vector<TLane> lanes(std::max<size_t>(1, std::min<size_t>(static_cast<size_t>(std::max(threads, 1)), jobs.size())));
  size_t next = 0;
  // A stop asked for while the files were probed starts nothing.
  if (FInterrupted.load()) FStopped = true;
  const bool shown = !FStopped;
  if (shown) FDisplay.Begin(names);
  for (;;) {
    StopWhenInterrupted(lanes);
    for (size_t l = 0; l < lanes.size() && !FStopped; ++l) {
      if (lanes[l].Busy) continue;
      if (!lanes[l].Encoder) lanes[l].Encoder = &LaneEncoder(l);
      while (next < order.size() && !FInterrupted.load() && !NoNewJobs()) {
        // An input opened ahead belongs to the first lane's encoder: its job waits for that lane.
        if (l != 0 && HasPreparedInput(jobs[order[next]])) break;
        const int slot = static_cast<int>(next);
        if (StartOnLane(lanes[l], jobs, order[next++], slot, results)) break;
      }
    }
    if (std::none_of(lanes.begin(), lanes.end(), [](const TLane& lane) { return lane.Busy; })) {
      if (next >= order.size() || FStopped || FInterrupted.load() || NoNewJobs()) break;
      continue;
    }
    CheckSynchronize(10);
  }
  // The jobs a stop kept from starting.
  if (FInterrupted.load()) FStopped = true;
  if (next < order.size() && !FStopped) FHeldBack = true;
  for (; next < order.size(); ++next) RecordNotStarted(results[order[next]]);
  for (TLane& lane : lanes) {
    if (!lane.Encoder) continue;
    lane.Encoder->SetOnProgress(nullptr);
    lane.Encoder->SetOnTerminate(nullptr);
    lane.Encoder->ClearTasks();
  }
  if (shown) FDisplay.End();
  RecordOutputSizes(results);
  return results;
}

bool TCliRunner::StartOnLane(TLane& lane, const std::vector<TCliJob>& jobs, size_t job, int slot,
                             std::vector<TCliResult>& results) {
  TFFEncoder& encoder = *lane.Encoder;
  encoder.ClearTasks();  // the task of the lane's last job, which has ended
  std::string message;
  if (jobs[job].Inputs.empty() || Define(encoder, jobs[job], message) < 0) {
    if (!jobs[job].Inputs.empty() && FInterrupted.load()) {
      RecordNotStarted(results[job]);  // the stop ended the opening of its input
      return false;
    }
    results[job].State = TCliResult::TState::Failed;
    results[job].Message = jobs[job].Inputs.empty() ? "no input" : message;
    results[job].Output.clear();
    return false;
  }
  // The temporary output exists from now on: a second Ctrl-C removes it.
  if (const std::string local = LocalOutputPath(jobs[job].Output.FileName); !local.empty())
    RememberPartialFile(PartialOutputPath(local));
  lane.Busy = true;
  lane.Job = job;
  lane.Slot = slot;
  encoder.SetOnProgress([this, &lane, &results](TCustomEncoder*, TProgressInfo* info) {
    if (info->TaskIndex != 0 || !lane.Busy) return;
    TCliResult& r = results[lane.Job];
    r.Started = true;
    if (info->CurrentDuration > r.MediaDuration) r.MediaDuration = info->CurrentDuration;
    if (info->TotalDuration > 0) r.TotalDuration = info->TotalDuration;
    FDisplay.Progress(lane.Slot, *info);
  });
  encoder.SetOnTerminate([this, &lane, &results](TCustomEncoder*, const TTerminateInfo& info) {
    if (info.TaskIndex < 0) {
      lane.Busy = false;  // the lane's run has ended: it takes the next job
      return;
    }
    if (info.TaskIndex != 0) return;
    RecordTaskEnd(results[lane.Job], info, std::chrono::duration<double>(TClock::now() - lane.Started).count());
    FDisplay.TaskEnded(lane.Slot);
    if (FOnJobEnded) FOnJobEnded(lane.Job, results[lane.Job]);
  });
  lane.Started = TClock::now();
  encoder.Start(1);
  return true;
}

void TCliRunner::StopWhenInterrupted(std::vector<TLane>& lanes) {
  if (!FInterrupted.load() || FStopped) return;
  FStopped = true;
  FDisplay.Message("stopping...");
  // The encoder starts no task after Stop; a lane's run ends once its task has stopped.
  for (TLane& lane : lanes)
    if (lane.Busy) lane.Encoder->Stop(true);
}

}  // namespace tellamo
