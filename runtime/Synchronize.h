#pragma once
// Running work on the main thread: workers hand a call over and wait until it ran.
#include <functional>

namespace tellamo {

// Marks the calling thread as the main thread (the first thread that calls this, normally main()).
void SetMainThread();
bool IsMainThread();

// Runs fn on the main thread and waits for it; on the main thread itself it runs at once.
// Exceptions thrown by fn are passed back to the caller.
void Synchronize(const std::function<void()>& fn);

// Main thread: runs every queued call. With timeoutMs > 0 waits up to that long for one to arrive.
// Returns true when at least one call ran.
bool CheckSynchronize(int timeoutMs = 0);

// The GUI installs a waker so that its event loop calls CheckSynchronize when work arrives.
void SetSynchronizeWakeup(std::function<void()> wake);

}  // namespace tellamo
