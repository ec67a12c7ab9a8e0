/*
 * Implements the manual-reset event, the mapping of priorities to nice values and the worker
 * thread's life cycle. Start resets the owner's stop event and launches Execute. Execute records
 * its thread id, applies the priority and runs the owner's conversion. It sets the stop event
 * last, so anyone waiting on that event sees the job finished. Pause and Resume flip a flag that
 * the worker checks at its safe points through WaitWhilePaused, while Wake only stirs the
 * condition variable so a held worker rechecks its `broken` flag.
 */
#include "engine/ConvertThread.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <memory>

#include "engine/FFmpeg.h"

namespace tellamo {

void TManualResetEvent::Set() {
  {
    std::lock_guard<std::mutex> guard(FLock);
    FSet = true;
  }
  // Notifying after the lock is released still works because FSet changed under the lock, so every
  // woken waiter's predicate finds it true.
  FChanged.notify_all();
}

void TManualResetEvent::Reset() {
  std::lock_guard<std::mutex> guard(FLock);
  FSet = false;
}

bool TManualResetEvent::IsSet() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FSet;
}

bool TManualResetEvent::Wait(int timeoutMs) const {
  std::unique_lock<std::mutex> lock(FLock);
  if (timeoutMs < 0) {
    FChanged.wait(lock, [this] { return FSet; });
    return true;
  }
  return FChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return FSet; });
}

void ApplyThreadPriority(TThreadPriority priority) {
  int nice = 0;
  switch (priority) {
    case tpIdle: nice = 19; break;
    case tpLowest: nice = 10; break;
    case tpLower: nice = 5; break;
    // Normal returns before setpriority, so the thread keeps the nice value it inherited; for
    // example, tpLowest sets 10 and tpTimeCritical asks for -15.
    case tpNormal: return;
    case tpHigher: nice = -5; break;
    case tpHighest: nice = -10; break;
    case tpTimeCritical: nice = -15; break;
  }
  // Linux keeps a nice value per thread; raising the priority needs a privilege and is
  // simply not granted without it.
  const pid_t tid = static_cast<pid_t>(syscall(SYS_gettid));
  (void)setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice);
}

TConvertThread::TConvertThread(TCustomFFmpeg* owner, TThreadPriority priority)
    : FOwner(owner), FPriority(priority) {}

TConvertThread::~TConvertThread() {
  if (!FThread.joinable()) return;
  // When the object is destroyed on the worker itself, joining would wait on the calling thread,
  // so it is detached instead.
  if (IsCurrentThread())
    FThread.detach();
  else
    FThread.join();
}

void TConvertThread::Start() {
  if (FStarted) return;
  FStarted = true;
  FOwner->FStopEvent->Reset();
  FThread = std::thread([this] { Execute(); });
}

void TConvertThread::Execute() {
  FWorkerId.store(std::this_thread::get_id());
  ApplyThreadPriority(FPriority);
  // After Run the job (and this object) may already be gone: only locals are used from there on.
  TCustomFFmpeg* owner = FOwner;
  // The event is shared, so this copy keeps it alive for the Set below even after the owner is
  // gone.
  std::shared_ptr<TManualResetEvent> stopEvent = owner->FStopEvent;
  try {
    owner->Run();
  } catch (...) {
    // Run guards each of its steps; nothing may leave the thread.
  }
  stopEvent->Set();
}

void TConvertThread::Pause() {
  std::lock_guard<std::mutex> guard(FPauseLock);
  FPaused = true;
}

void TConvertThread::Resume() {
  {
    std::lock_guard<std::mutex> guard(FPauseLock);
    FPaused = false;
  }
  FPauseChanged.notify_all();
}

void TConvertThread::Wake() {
  { std::lock_guard<std::mutex> guard(FPauseLock); }
  FPauseChanged.notify_all();
}

void TConvertThread::WaitWhilePaused(const std::atomic<bool>& broken) {
  // A first read without the lock means an unpaused worker takes no lock at each safe point.
  if (!FPaused.load()) return;
  std::unique_lock<std::mutex> lock(FPauseLock);
  FHolding = true;
  FPauseChanged.wait(lock, [&] { return !FPaused.load() || broken.load(); });
  FHolding = false;
}

}  // namespace tellamo
