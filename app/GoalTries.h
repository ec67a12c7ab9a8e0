#pragma once
// The further tries of a window run's outputs that have a quality floor or a size cap. The
// command line's PursueQualityGoals decides them (QualityTries.h); it runs here on a worker
// thread, and each try it asks for is handed to the window's thread, which converts it on the
// window's own engine (with its progress, its pause and stop, and the watermarks of the row) and
// gives the result back. One output at a time.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "cli/BatchPlan.h"

namespace tellamo {

class TGoalTries {
 public:
  // Runs `job` as one try on the window's thread and calls `done` there with its result once it
  // has ended (its passes included).
  using TStartTry = std::function<void(const TCliJob& job, std::function<void(TCliResult)> done)>;
  // Runs a call on the window's thread later.
  using TPost = std::function<void(std::function<void()>)>;

  TGoalTries(TStartTry startTry, TPost post);
  // Stops the tries and waits for the worker; a try the window still runs is given up.
  ~TGoalTries();
  TGoalTries(const TGoalTries&) = delete;
  TGoalTries& operator=(const TGoalTries&) = delete;

  // After the first try of `job` gave `first`: the tries its goals ask for, on the worker;
  // `ended` gets the kept try's result (with every try in Tries) on the window's thread. Only
  // while none is pursued (Busy false).
  void Pursue(const TCliJob& job, TCliResult first, std::function<void(TCliResult)> ended);
  // No further try starts; the output pursued ends with the best try so far (the window stops
  // the try that runs).
  void Stop();
  // An output is being pursued (from Pursue until its `ended` was called).
  bool Busy() const { return FBusy; }

 private:
  // On the worker: asks the window's thread for one try and waits for its result.
  TCliResult RunTry(const TCliJob& job);
  // The result of the try the worker waits for, from the window's thread (once).
  void TryEnded(int64_t id, TCliResult result);
  void Join();

  TStartTry FStartTry;
  TPost FPost;
  std::thread FWorker;
  std::atomic<bool> FStopped{false};
  bool FBusy = false;
  std::mutex FLock;
  std::condition_variable FWake;
  int64_t FTryId = 0;                     // the try the worker waits for
  std::optional<TCliResult> FTryResult;   // its result, once given
  // Tells the calls the window's thread still holds that this object is gone.
  std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
};

}  // namespace tellamo
