#include "app/OutputCheck.h"

#include <utility>

#include "runtime/Synchronize.h"

namespace tellamo {

TOutputChecker::TOutputChecker(TPost post) : FPost(std::move(post)) {}

TOutputChecker::~TOutputChecker() {
  FAlive.reset();
  {
    std::lock_guard<std::mutex> guard(FLock);
    FStop = true;
    FJobs.clear();
  }
  FWake.notify_all();
  if (!FThread.joinable()) return;
  // The check may be logging through a main-thread call right now: serve those calls until the
  // worker has seen the stop, or the join would wait for a thread that waits for us.
  while (!FFinished.load()) CheckSynchronize(5);
  FThread.join();
}

void TOutputChecker::Check(const std::string& file, const TPresetLimits& limits, TDone done) {
  if (!FPost) {
    done(CheckFileConformance(file, limits));
    return;
  }
  {
    std::lock_guard<std::mutex> guard(FLock);
    FJobs.push_back({file, limits, std::move(done), FAlive});
  }
  if (!FThread.joinable())
    FThread = std::thread([this] {
      Work();
      FFinished = true;
    });
  FWake.notify_one();
}

void TOutputChecker::Work() {
  while (true) {
    TJob job;
    {
      std::unique_lock<std::mutex> guard(FLock);
      FWake.wait(guard, [this] { return FStop.load() || !FJobs.empty(); });
      if (FStop) return;
      job = std::move(FJobs.front());
      FJobs.pop_front();
    }
    const TConformanceResult result = CheckFileConformance(job.File, job.Limits, &FStop);
    if (FStop) return;
    FPost([alive = job.Alive, done = std::move(job.Done), result] {
      if (!alive.expired()) done(result);
    });
  }
}

}  // namespace tellamo
