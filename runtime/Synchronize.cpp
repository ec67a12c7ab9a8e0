#include "runtime/Synchronize.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

namespace tellamo {

namespace {

// One call handed over by a worker; the worker waits on `Done` and rethrows `Error`.
struct TSyncRequest {
  std::function<void()> Fn;
  bool Done = false;
  std::exception_ptr Error;
};

struct TSyncState {
  std::mutex Lock;
  std::condition_variable Arrived;   // the main thread waits for work
  std::condition_variable Finished;  // workers wait for their call to have run
  std::deque<std::shared_ptr<TSyncRequest>> Queue;
  std::function<void()> Wake;
};

TSyncState& State() {
  static TSyncState state;
  return state;
}

struct TMainThreadMark {
  std::mutex Lock;
  std::thread::id Id = std::this_thread::get_id();
  bool Explicit = false;
};

TMainThreadMark& MainMark() {
  static TMainThreadMark mark;
  return mark;
}

// The thread that initialises the program is the main thread until main() says otherwise.
[[maybe_unused]] const bool gMainThreadRecorded = (MainMark(), true);

void RunRequest(TSyncRequest& request) {
  try {
    request.Fn();
  } catch (...) {
    request.Error = std::current_exception();
  }
}

}  // namespace

void SetMainThread() {
  auto& mark = MainMark();
  std::lock_guard<std::mutex> guard(mark.Lock);
  if (mark.Explicit) return;
  mark.Id = std::this_thread::get_id();
  mark.Explicit = true;
}

bool IsMainThread() {
  auto& mark = MainMark();
  std::lock_guard<std::mutex> guard(mark.Lock);
  return mark.Id == std::this_thread::get_id();
}

void Synchronize(const std::function<void()>& fn) {
  if (IsMainThread()) {
    fn();
    return;
  }
  auto request = std::make_shared<TSyncRequest>();
  request->Fn = fn;
  auto& state = State();
  std::function<void()> wake;
  {
    std::lock_guard<std::mutex> guard(state.Lock);
    state.Queue.push_back(request);
    wake = state.Wake;
  }
  state.Arrived.notify_all();
  if (wake) wake();
  {
    std::unique_lock<std::mutex> guard(state.Lock);
    state.Finished.wait(guard, [&] { return request->Done; });
  }
  if (request->Error) std::rethrow_exception(request->Error);
}

bool CheckSynchronize(int timeoutMs) {
  if (!IsMainThread()) return false;
  auto& state = State();
  std::deque<std::shared_ptr<TSyncRequest>> batch;
  {
    std::unique_lock<std::mutex> guard(state.Lock);
    if (state.Queue.empty() && timeoutMs > 0)
      state.Arrived.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return !state.Queue.empty(); });
    batch.swap(state.Queue);
  }
  const bool ran = !batch.empty();
  for (auto& request : batch) {
    RunRequest(*request);
    {
      // The waiting worker keeps the last reference: the request (and an exception in it) is
      // released on the thread that reads it.
      std::lock_guard<std::mutex> guard(state.Lock);
      request->Done = true;
      request.reset();
    }
    state.Finished.notify_all();
  }
  return ran;
}

void SetSynchronizeWakeup(std::function<void()> wake) {
  auto& state = State();
  std::lock_guard<std::mutex> guard(state.Lock);
  state.Wake = std::move(wake);
}

}  // namespace tellamo
