/*
 * Tests a main-thread call mechanism: Synchronize runs a callable at once on the main thread, but
 * from a worker it queues the call and blocks until the main thread serves it through
 * CheckSynchronize, rethrowing any exception in the worker. The tests run on the main thread, so
 * RunOnWorker starts a worker and keeps serving calls until that worker ends. Together they check
 * run order, ordering per worker, nested calls and the wakeup hook.
 */
#include "runtime/Synchronize.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace tellamo;

namespace {

// Runs `work` on a worker thread and keeps the main thread serving calls until it has ended.
void RunOnWorker(const std::function<void()>& work) {
  std::atomic<bool> done{false};
  std::thread worker([&] {
    work();
    done = true;
  });
  while (!done) CheckSynchronize(10);
  worker.join();
  // Drains anything queued between the last loop pass and the join.
  CheckSynchronize();
}

TEST(Synchronize, TestThreadIsTheMainThread) {
  EXPECT_TRUE(IsMainThread());
  bool other = true;
  std::thread([&] { other = IsMainThread(); }).join();
  EXPECT_FALSE(other);
}

TEST(Synchronize, OnTheMainThreadRunsAtOnce) {
  int calls = 0;
  Synchronize([&] { ++calls; });
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(CheckSynchronize());
}

TEST(Synchronize, WorkerCallRunsOnTheMainThreadAndWorkerWaits) {
  const auto mainId = std::this_thread::get_id();
  std::vector<int> order;
  std::thread::id ranOn;
  RunOnWorker([&] {
    order.push_back(1);
    Synchronize([&] {
      ranOn = std::this_thread::get_id();
      order.push_back(2);
    });
    order.push_back(3);  // only after the main thread ran the call
  });
  EXPECT_EQ(ranOn, mainId);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(Synchronize, ExceptionComesBackToTheWorker) {
  std::string caught;
  RunOnWorker([&] {
    try {
      Synchronize([] { throw std::runtime_error("boom"); });
    } catch (const std::runtime_error& e) {
      caught = e.what();
    }
  });
  EXPECT_EQ(caught, "boom");
}

TEST(Synchronize, CallsOfSeveralWorkersAllRunInTheirOwnOrder) {
  std::vector<std::pair<int, int>> seen;  // touched only on the main thread
  std::atomic<int> finished{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < 3; ++w)
    workers.emplace_back([&, w] {
      // Each of the 3 workers queues 20 calls, so the main thread must see 60 entries, interleaved
      // across workers.
      for (int i = 0; i < 20; ++i) Synchronize([&, w, i] { seen.emplace_back(w, i); });
      ++finished;
    });
  while (finished < 3) CheckSynchronize(10);
  for (auto& t : workers) t.join();
  ASSERT_EQ(seen.size(), 60u);
  int next[3] = {0, 0, 0};
  // next[w] counts the calls seen so far from worker w, so each worker's i must come as 0, 1, ...,
  // 19.
  for (auto [w, i] : seen) EXPECT_EQ(i, next[w]++);
}

TEST(Synchronize, CheckSynchronizeOffTheMainThreadDoesNothing) {
  bool ran = true;
  std::thread([&] { ran = CheckSynchronize(); }).join();
  EXPECT_FALSE(ran);
}

TEST(Synchronize, NestedCallOnTheMainThreadRunsDirectly) {
  int inner = 0;
  RunOnWorker([&] { Synchronize([&] { Synchronize([&] { ++inner; }); }); });
  EXPECT_EQ(inner, 1);
}

TEST(Synchronize, WakeupIsCalledWhenWorkArrives) {
  std::atomic<int> wakes{0};
  SetSynchronizeWakeup([&] { ++wakes; });
  // One Synchronize from a worker must give exactly one wakeup.
  RunOnWorker([] { Synchronize([] {}); });
  SetSynchronizeWakeup(nullptr);
  EXPECT_EQ(wakes, 1);
}

}  // namespace
