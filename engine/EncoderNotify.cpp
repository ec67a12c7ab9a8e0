/*
 * Delivers terminate notifications in order on one thread started by the first Post. Execute pops
 * one item at a time and runs its handler outside the lock, through Synchronize when asked, then
 * clears FBusy and notifies. Close and WaitIdle on the main thread keep calling CheckSynchronize
 * while they wait, so a delivery that is waiting for the main thread can finish instead of
 * blocking both threads.
 */
#include "engine/EncoderNotify.h"

#include <exception>

#include "runtime/FFLog.h"
#include "runtime/Synchronize.h"

namespace tellamo {

void TTerminateNotifier::Close() {
  {
    std::lock_guard<std::mutex> guard(FLock);
    FClosing = true;
    FQueue.clear();
  }
  FChanged.notify_all();
  if (!FThread.joinable()) return;
  // The delivery in progress may wait for the main thread.
  if (IsMainThread()) {
    for (;;) {
      {
        std::lock_guard<std::mutex> guard(FLock);
        if (FThreadDone) break;
      }
      CheckSynchronize(10);
    }
  }
  FThread.join();
}

void TTerminateNotifier::Post(THandler handler, const TTerminateInfo& info, bool inMainThread) {
  {
    std::lock_guard<std::mutex> guard(FLock);
    if (FClosing) return;
    FQueue.push_back(TItem{std::move(handler), info, inMainThread});
    if (!FThread.joinable()) FThread = std::thread([this] { Execute(); });
  }
  FChanged.notify_all();
}

bool TTerminateNotifier::Idle() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FQueue.empty() && !FBusy;
}

void TTerminateNotifier::WaitIdle() {
  const bool main = IsMainThread();
  std::unique_lock<std::mutex> guard(FLock);
  while (!(FQueue.empty() && !FBusy)) {
    if (main) {
      guard.unlock();
      CheckSynchronize(5);
      guard.lock();
    } else {
      FChanged.wait(guard);
    }
  }
}

void TTerminateNotifier::Execute() {
  std::unique_lock<std::mutex> guard(FLock);
  for (;;) {
    FChanged.wait(guard, [this] { return FClosing || !FQueue.empty(); });
    if (FClosing) break;
    TItem item = std::move(FQueue.front());
    FQueue.pop_front();
    FBusy = true;
    guard.unlock();
    try {
      if (item.InMainThread)
        Synchronize([&] { item.Handler(item.Info); });
      else
        item.Handler(item.Info);
    } catch (const std::exception& e) {
      FFLogger().LogF(this, llError, "Error occurs OnTerminate event: %s", e.what());
    } catch (...) {
      FFLogger().Log(this, llError, "Error occurs OnTerminate event");
    }
    // The handler is released before the lock is taken again, so whatever it captured is destroyed
    // outside the lock.
    item.Handler = nullptr;
    guard.lock();
    FBusy = false;
    FChanged.notify_all();
  }
  FThreadDone = true;
  FChanged.notify_all();
}

}  // namespace tellamo
