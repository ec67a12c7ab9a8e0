// The encoder component: running the tasks, counting their ends and ending the run.
#include <algorithm>

#include "engine/FFEncode.h"
#include "engine/FFmpeg.h"
#include "runtime/Synchronize.h"

namespace tellamo {

namespace {

// Keeps a Start or Stop call counted while it runs, so that jobs taken away meanwhile live on.
class TBusyScope {
 public:
  TBusyScope(int& depth, std::recursive_mutex& lock, std::function<void()> onLeave)
      : FDepth(depth), FLock(lock), FOnLeave(std::move(onLeave)) {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    ++FDepth;
  }
  ~TBusyScope() {
    bool last;
    {
      std::lock_guard<std::recursive_mutex> guard(FLock);
      last = --FDepth == 0;
    }
    if (last) FOnLeave();
  }
  TBusyScope(const TBusyScope&) = delete;
  TBusyScope& operator=(const TBusyScope&) = delete;

 private:
  int& FDepth;
  std::recursive_mutex& FLock;
  std::function<void()> FOnLeave;
};

}  // namespace

void TCustomEncoder::FreeRetiredJobs() {
  TFFmpegList retired;
  {
    std::lock_guard<std::recursive_mutex> guard(FTerminateLock);
    if (FBusyDepth > 0) return;
    retired.swap(FRetired);
  }
  retired.clear();
}

void TCustomEncoder::BeginRun(bool threadMode) {
  FCompleteTasks = 0;
  FCurrentTask = 0;
  FPendingTasks = TasksCount();
  FRunTasks = TasksCount();
  FEnded.clear();
  FTerminated = false;
  FThreadMode = threadMode;
  FWorking = true;
  FPaused = false;
  FInlineThread = threadMode ? std::thread::id() : std::this_thread::get_id();
}

void TCustomEncoder::Start(int AThreadCount) {
  CheckWorking("StartTask");
  if (AThreadCount > 0) {
    // Held while the first jobs start: a job that ends at once waits here before it counts itself.
    std::lock_guard<std::recursive_mutex> guard(FTerminateLock);
    BeginRun(true);
    FThreadCount = AThreadCount;
    // An empty list ends the run at once.
    if (FRunTasks == 0) AllTasksDone();
    FillThreadSlots();
    return;
  }

  // Every task runs on this thread; the lock is not held while one runs, since a stop delivered
  // from other threads needs it.
  TBusyScope busy(FBusyDepth, FTerminateLock, [this] { FreeRetiredJobs(); });
  {
    std::lock_guard<std::recursive_mutex> guard(FTerminateLock);
    BeginRun(false);
    if (FRunTasks == 0) AllTasksDone();
  }
  for (;;) {
    {
      std::lock_guard<std::recursive_mutex> guard(FTerminateLock);
      if (FPendingTasks <= 0) break;
    }
    StartNextTask();
  }
  // Ends that were reported from other threads (a stop of tasks never started) are delivered
  // before Start returns.
  FNotifier.WaitIdle();
  std::lock_guard<std::recursive_mutex> guard(FTerminateLock);
  FInlineThread = std::thread::id();
}

void TCustomEncoder::SetThreadCount(int AThreadCount) {
  if (AThreadCount < 1) return;
  std::lock_guard<std::recursive_mutex> guard(FTerminateLock);
  FThreadCount = AThreadCount;
  if (FWorking.load() && FThreadMode.load()) FillThreadSlots();
}

// Tasks started and not yet ended are those running; a task that ends at once inside its start
// counts itself (and may fill the slots itself) before the loop looks again.
void TCustomEncoder::FillThreadSlots() {
  while (FPendingTasks > 0 && FCurrentTask - FCompleteTasks < FThreadCount) {
    const int before = FCurrentTask;
    StartNextTask();
    if (FCurrentTask == before) break;  // nothing left that could start
  }
}

void TCustomEncoder::StartNextTask() {
  TFFmpeg* job = nullptr;
  {
    std::lock_guard<std::recursive_mutex> guard(FTerminateLock);
    if (FPendingTasks <= 0 || FCurrentTask < 0 || FCurrentTask >= TasksCount()) return;
    --FPendingTasks;
    job = FFFmpegList[static_cast<size_t>(FCurrentTask)].get();
    // Counted before the start: a job refused at once ends (and may start the next) inside it.
    ++FCurrentTask;
    job->ReportInterval = static_cast<int64_t>(FProgressInterval) * 1000;
    if (FThreadMode.load()) {
      if (TConvertThread* thread = job->StartConvert(true, FThreadPriority)) {
        // A task that starts while the run is paused waits at its first safe point.
        if (FPaused.load()) thread->Pause();
        thread->Start();
      }
      return;
    }
  }
  job->StartConvert(false, FThreadPriority);
}

void TCustomEncoder::TaskTerminated(TCustomFFmpeg* Sender) {
  if (FDestroying.load()) return;
  std::lock_guard<std::recursive_mutex> guard(FTerminateLock);
  const int index = GetTaskIndex(Sender);
  if (index < 0) return;  // a job that is no longer in the list
  // A job's end counts once per run, however often it is reported.
  if (FWorking.load()) {
    if (std::find(FEnded.begin(), FEnded.end(), Sender) != FEnded.end()) return;
    FEnded.push_back(Sender);
  }
  const TFFmpeg& job = *FFFmpegList[static_cast<size_t>(index)];
  if (FOnTerminate) {
    FTerminateInfo.TaskIndex = index;
    FTerminateInfo.Finished = job.Finished();
    FTerminateInfo.Exception = job.FatalException();
    FTerminateInfo.ExceptionMsg = job.FatalMessage();
    FTerminateInfo.PublishedFile = job.PublishedFile();
    FTerminateInfo.Lossless = job.LosslessResult();
    FTerminateInfo.Quality = job.QualityFigures();
    FTerminateInfo.OutputSize = job.OutputSize();
    FTerminateInfo.Damage = job.Finished() ? job.Damage() : std::string();
    if (DeliverHere()) {
      TEncoderTerminateEvent handler = FOnTerminate;
      handler(this, FTerminateInfo);
    } else {
      Notify(FTerminateInfo);
    }
  }
  if (!FWorking.load()) return;
  ++FCompleteTasks;
  if (FPendingTasks < 1) {
    if (FCompleteTasks >= FRunTasks && !FTerminated.load()) AllTasksDone();
  } else if (FThreadMode.load()) {
    FillThreadSlots();
  }
}

void TCustomEncoder::AllTasksDone() {
  FTerminated = true;
  if (!FOnTerminate) return;
  FTerminateInfo.TaskIndex = -1;
  FTerminateInfo.Finished = true;
  FTerminateInfo.Exception = false;
  FTerminateInfo.ExceptionMsg.clear();
  FTerminateInfo.PublishedFile.clear();
  FTerminateInfo.Lossless.clear();
  FTerminateInfo.Quality = TQualityFigures();
  FTerminateInfo.OutputSize = -1;
  FTerminateInfo.Damage.clear();
  if (DeliverHere()) {
    TEncoderTerminateEvent handler = FOnTerminate;
    handler(this, FTerminateInfo);
  } else {
    Notify(FTerminateInfo);
  }
}

void TCustomEncoder::Notify(const TTerminateInfo& info) {
  TEncoderTerminateEvent handler = FOnTerminate;
  FNotifier.Post([this, handler](const TTerminateInfo& record) { handler(this, record); }, info,
                 FTriggerEventInMainThread.load());
}

bool TCustomEncoder::DeliverHere() const {
  return FWorking.load() && !FThreadMode.load() && std::this_thread::get_id() == FInlineThread &&
         (!FTriggerEventInMainThread.load() || IsMainThread()) && FNotifier.Idle();
}

// Under FTerminateLock, so that a task started meanwhile sees the new state.
void TCustomEncoder::Pause() {
  std::lock_guard<std::recursive_mutex> guard(FTerminateLock);
  if (!FWorking.load() || FPaused.load()) return;
  for (auto& job : FFFmpegList) job->Pause();
  FPaused = true;
}

void TCustomEncoder::Resume() {
  std::lock_guard<std::recursive_mutex> guard(FTerminateLock);
  if (!FWorking.load() || !FPaused.load()) return;
  for (auto& job : FFFmpegList) job->Resume();
  FPaused = false;
}

void TCustomEncoder::Stop(bool AWaitForStop) {
  TBusyScope busy(FBusyDepth, FTerminateLock, [this] { FreeRetiredJobs(); });
  std::vector<TFFmpeg*> jobs;
  {
    std::lock_guard<std::recursive_mutex> guard(FTerminateLock);
    FPendingTasks = 0;
    if (!FWorking.load()) return;
    for (auto& job : FFFmpegList) jobs.push_back(job.get());
  }
  // Not under the lock: the jobs' threads take it when they end. Jobs cleared meanwhile (from a
  // handler run while this call waits) are kept alive by the busy scope.
  for (TFFmpeg* job : jobs) job->StopOrNotify(AWaitForStop);
  FPaused = false;
}

}  // namespace tellamo
