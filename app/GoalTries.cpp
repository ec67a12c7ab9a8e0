#include "app/GoalTries.h"

#include "cli/QualityTries.h"

namespace tellamo {

TGoalTries::TGoalTries(TStartTry startTry, TPost post) : FStartTry(std::move(startTry)), FPost(std::move(post)) {}

TGoalTries::~TGoalTries() {
  *FAlive = false;
  FStopped = true;
  {
    // A try the worker waits for is given up.
    std::lock_guard<std::mutex> lock(FLock);
    if (!FTryResult) {
      TCliResult stopped;
      stopped.State = TCliResult::TState::Stopped;
      stopped.Message = "stopped";
      FTryResult = std::move(stopped);
    }
    FWake.notify_all();
  }
  Join();
}

void TGoalTries::Join() {
  if (FWorker.joinable()) FWorker.join();
}

// A try that runs ends as the window's engine stops it, and gives its result as usual.
void TGoalTries::Stop() { FStopped = true; }

void TGoalTries::Pursue(const TCliJob& job, TCliResult first, std::function<void(TCliResult)> ended) {
  Join();  // the last output's worker has ended (its `ended` was called)
  FStopped = false;
  FBusy = true;
  {
    std::lock_guard<std::mutex> lock(FLock);
    FTryResult = TCliResult();  // no try is waited for
  }
  FWorker = std::thread([this, job, first = std::move(first), ended = std::move(ended)]() mutable {
    PursueQualityGoals(job, first, [this](const TCliJob& each) { return RunTry(each); }, FStopped);
    FPost([this, alive = FAlive, result = std::move(first), ended = std::move(ended)]() mutable {
      if (!*alive) return;
      FBusy = false;
      ended(std::move(result));
    });
  });
}

TCliResult TGoalTries::RunTry(const TCliJob& job) {
  int64_t id = 0;
  {
    std::lock_guard<std::mutex> lock(FLock);
    id = ++FTryId;
    FTryResult.reset();
    if (FStopped) {
      TCliResult stopped;
      stopped.State = TCliResult::TState::Stopped;
      stopped.Started = false;
      return stopped;
    }
  }
  FPost([this, alive = FAlive, job, id] {
    if (!*alive) return;
    FStartTry(job, [this, alive, id](TCliResult result) {
      if (*alive) TryEnded(id, std::move(result));
    });
  });
  std::unique_lock<std::mutex> lock(FLock);
  FWake.wait(lock, [this] { return FTryResult.has_value(); });
  return *FTryResult;
}

void TGoalTries::TryEnded(int64_t id, TCliResult result) {
  std::lock_guard<std::mutex> lock(FLock);
  if (id != FTryId || FTryResult) return;  // given up already
  FTryResult = std::move(result);
  FWake.notify_all();
}

}  // namespace tellamo
