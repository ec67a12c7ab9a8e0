#pragma once
// Finished outputs are checked against their preset's target on a thread of their own, one after
// the other, so that reading a large output never holds up the window; each result is handed to
// the main thread.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "profiles/Conformance.h"

namespace tellamo {

class TOutputChecker {
 public:
  // Runs a call on the main thread later; may be called from any thread.
  using TPost = std::function<void(std::function<void()>)>;
  using TDone = std::function<void(const TConformanceResult&)>;

  // Without `post` every check runs at once, on the caller's thread.
  explicit TOutputChecker(TPost post);
  // The check under way ends early; the queued ones and the results not yet handed over are dropped.
  ~TOutputChecker();
  TOutputChecker(const TOutputChecker&) = delete;
  TOutputChecker& operator=(const TOutputChecker&) = delete;

  // Main thread: checks `file` against `limits`; `done` runs on the main thread with the result,
  // unless this object is gone by then.
  void Check(const std::string& file, const TPresetLimits& limits, TDone done);

 private:
  struct TJob {
    std::string File;
    TPresetLimits Limits;
    TDone Done;
    std::weak_ptr<int> Alive;
  };
  void Work();

  TPost FPost;
  std::shared_ptr<int> FAlive = std::make_shared<int>(0);  // expires with this object (main thread)
  std::mutex FLock;
  std::condition_variable FWake;
  std::deque<TJob> FJobs;
  std::atomic<bool> FStop{false};
  std::atomic<bool> FFinished{false};  // the worker has returned
  std::thread FThread;  // started with the first check
};

}  // namespace tellamo
