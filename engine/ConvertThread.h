#pragma once
// Threads of a conversion job: the worker that runs a conversion, the short-lived thread that
// delivers a terminate notification, and a manual-reset event.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace tellamo {

// Scheduling priority of a worker thread. Priorities below normal lower the thread's nice value;
// priorities above normal are asked for and silently kept at normal when the system refuses.
enum TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

// An event that stays set until it is reset (and releases every waiter while set).
class TManualResetEvent {
 public:
  explicit TManualResetEvent(bool initiallySet) : FSet(initiallySet) {}
  void Set();
  void Reset();
  bool IsSet() const;
  // Waits up to timeoutMs (negative: for ever); true when the event is set.
  bool Wait(int timeoutMs) const;

 private:
  mutable std::mutex FLock;
  mutable std::condition_variable FChanged;
  bool FSet;
};

class TCustomFFmpeg;

// The worker thread of a threaded conversion. It is created idle ("suspended"): nothing runs
// until Start. It may be paused at the conversion's safe points (each packet, each duplicated
// frame): Pause takes effect there, Resume (or a stop request) lets it go on.
class TConvertThread {
 public:
  TConvertThread(TCustomFFmpeg* owner, TThreadPriority priority);
  ~TConvertThread();  // joins the thread (or detaches it when called on the thread itself)
  TConvertThread(const TConvertThread&) = delete;
  TConvertThread& operator=(const TConvertThread&) = delete;

  // Lets the thread run (once; later calls do nothing).
  void Start();
  bool Started() const { return FStarted; }
  TThreadPriority Priority() const { return FPriority; }

  void Pause();
  void Resume();
  bool Paused() const { return FPaused.load(); }
  // Called by the worker at a safe point: blocks while paused, unless `broken` says to leave.
  void WaitWhilePaused(const std::atomic<bool>& broken);
  // True while the worker is held at a safe point by the pause (it converts nothing then).
  bool Holding() const { return FHolding.load(); }
  // Wakes a paused worker without clearing the pause (used after a stop request).
  void Wake();

  bool IsCurrentThread() const { return std::this_thread::get_id() == FWorkerId.load(); }

 private:
  void Execute();

  TCustomFFmpeg* FOwner;
  TThreadPriority FPriority;
  std::thread FThread;
  // Set by the worker itself before it runs anything, so that the worker never reads FThread
  // while Start is still assigning it.
  std::atomic<std::thread::id> FWorkerId{};
  bool FStarted = false;
  std::atomic<bool> FPaused{false};
  std::atomic<bool> FHolding{false};
  std::mutex FPauseLock;
  std::condition_variable FPauseChanged;
};

// Applies a priority to the calling thread (best effort).
void ApplyThreadPriority(TThreadPriority priority);

}  // namespace tellamo
