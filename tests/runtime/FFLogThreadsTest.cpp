// The logger with several threads: partial lines per thread, delivery on the main thread, and
// no deadlock when the main thread logs while a worker waits for it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "runtime/FFLog.h"
#include "runtime/Synchronize.h"

extern "C" {
#include <libavutil/log.h>
}

using namespace tellamo;

namespace {

struct TLine {
  uint32_t ThreadID;
  std::string Msg;
  bool OnMainThread;
};

class LoggerThreadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logger_ = std::make_unique<Logger>();
    logger_->SetLogLevel(llInfo);
    logger_->SetOnLog([this](const void*, uint32_t tid, TLogLevel, const std::string& msg) {
      std::lock_guard<std::mutex> guard(Lock);
      Lines.push_back({tid, msg, IsMainThread()});
    });
    FFLogClearPending();
    Logger::InstallAVLogCallback();
  }
  void TearDown() override {
    SetSynchronizeWakeup(nullptr);
    logger_.reset();
    FFLogClearPending();
  }
  std::vector<TLine> Snapshot() {
    std::lock_guard<std::mutex> guard(Lock);
    return Lines;
  }
  // Keeps the main thread serving workers until `done`.
  static void ServeUntil(const std::atomic<bool>& done) {
    while (!done) CheckSynchronize(5);
    CheckSynchronize();
  }

  std::unique_ptr<Logger> logger_;
  std::mutex Lock;
  std::vector<TLine> Lines;
};

// Lets threads take turns: Wait(n) blocks until step n, Next() moves on.
class Turns {
 public:
  void Wait(int step) {
    std::unique_lock<std::mutex> guard(FLock);
    FChanged.wait(guard, [&] { return FStep == step; });
  }
  void Next() {
    {
      std::lock_guard<std::mutex> guard(FLock);
      ++FStep;
    }
    FChanged.notify_all();
  }

 private:
  std::mutex FLock;
  std::condition_variable FChanged;
  int FStep = 0;
};

TEST_F(LoggerThreadsTest, PartialLinesOfTwoThreadsStayApart) {
  logger_->SetTriggerEventInMainThread(false);
  Turns turns;
  uint32_t idA = 0, idB = 0;
  std::thread a([&] {
    idA = CurrentThreadID();
    turns.Wait(0);
    av_log(nullptr, AV_LOG_INFO, "a1 ");
    turns.Next();
    turns.Wait(2);
    av_log(nullptr, AV_LOG_INFO, "a2\n");
    turns.Next();
  });
  std::thread b([&] {
    idB = CurrentThreadID();
    turns.Wait(1);
    av_log(nullptr, AV_LOG_INFO, "b1 ");
    turns.Next();
    turns.Wait(3);
    av_log(nullptr, AV_LOG_INFO, "b2\n");
    turns.Next();
  });
  a.join();
  b.join();
  auto lines = Snapshot();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].Msg, "a1 a2");
  EXPECT_EQ(lines[0].ThreadID, idA);
  EXPECT_EQ(lines[1].Msg, "b1 b2");
  EXPECT_EQ(lines[1].ThreadID, idB);
  EXPECT_NE(idA, idB);
}

TEST_F(LoggerThreadsTest, EndOfALineIsNotTakenForAnotherThreadsRepeat) {
  // Thread A starts a line, thread B logs a whole line that A's ending happens to equal.
  logger_->SetTriggerEventInMainThread(false);
  Turns turns;
  std::thread a([&] {
    turns.Wait(0);
    av_log(nullptr, AV_LOG_INFO, "frame=");
    turns.Next();
    turns.Wait(2);
    av_log(nullptr, AV_LOG_INFO, "7\n");
    turns.Next();
  });
  std::thread b([&] {
    turns.Wait(1);
    av_log(nullptr, AV_LOG_INFO, "7\n");
    turns.Next();
  });
  a.join();
  b.join();
  av_log(nullptr, AV_LOG_INFO, "next\n");
  std::vector<std::string> texts;
  for (const auto& l : Snapshot()) texts.push_back(l.Msg);
  EXPECT_EQ(texts, (std::vector<std::string>{"7", "frame=7", "next"}));
}

TEST_F(LoggerThreadsTest, WorkerLinesAreDeliveredOnTheMainThread) {
  std::atomic<bool> done{false};
  uint32_t workerId = 0;
  std::thread worker([&] {
    workerId = CurrentThreadID();
    av_log(nullptr, AV_LOG_INFO, "from the library\n");
    logger_->LogF(this, llError, "own %d", 42);
    done = true;
  });
  ServeUntil(done);
  worker.join();
  auto lines = Snapshot();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].Msg, "from the library");
  EXPECT_EQ(lines[1].Msg, "own 42");
  for (const auto& l : lines) {
    EXPECT_TRUE(l.OnMainThread) << l.Msg;
    EXPECT_EQ(l.ThreadID, workerId) << l.Msg;
  }
}

TEST_F(LoggerThreadsTest, MainThreadLogsWhileAWorkerWaitsForIt) {
  // The worker's line is queued and its call waits for the main thread; only then does the main
  // thread log through the library itself, before serving the worker.
  std::atomic<bool> posted{false};
  SetSynchronizeWakeup([&] { posted = true; });
  std::atomic<bool> done{false};
  uint32_t workerId = 0;
  std::thread worker([&] {
    workerId = CurrentThreadID();
    av_log(nullptr, AV_LOG_INFO, "worker line\n");
    done = true;
  });
  while (!posted) std::this_thread::yield();
  av_log(nullptr, AV_LOG_INFO, "main line\n");
  logger_->Log(this, llInfo, "main direct");
  ServeUntil(done);
  worker.join();

  auto lines = Snapshot();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].Msg, "worker line");  // produced first, delivered first
  EXPECT_EQ(lines[0].ThreadID, workerId);
  EXPECT_EQ(lines[1].Msg, "main line");
  EXPECT_EQ(lines[1].ThreadID, CurrentThreadID());
  EXPECT_EQ(lines[2].Msg, "main direct");
  for (const auto& l : lines) EXPECT_TRUE(l.OnMainThread);
}

TEST_F(LoggerThreadsTest, ManyWorkersKeepTheirLinesWholeAndInOrder) {
  constexpr int kWorkers = 4;
  constexpr int kLines = 150;
  std::atomic<int> finished{0};
  std::atomic<bool> done{false};
  std::vector<std::thread> workers;
  std::vector<uint32_t> ids(kWorkers);
  for (int w = 0; w < kWorkers; ++w)
    workers.emplace_back([&, w] {
      ids[w] = CurrentThreadID();
      for (int i = 0; i < kLines; ++i) {
        av_log(nullptr, AV_LOG_INFO, "w%d", w);
        av_log(nullptr, AV_LOG_INFO, "-");
        av_log(nullptr, AV_LOG_INFO, "%d\n", i);
      }
      if (++finished == kWorkers) done = true;
    });
  // The main thread logs too, in between serving the workers.
  int mainLines = 0;
  while (!done) {
    av_log(nullptr, AV_LOG_INFO, "main %d\n", mainLines++);
    CheckSynchronize(1);
  }
  CheckSynchronize();
  for (auto& t : workers) t.join();

  std::map<uint32_t, int> next;
  int fromMain = 0;
  for (const auto& l : Snapshot()) {
    EXPECT_TRUE(l.OnMainThread);
    if (l.ThreadID == CurrentThreadID()) {
      EXPECT_EQ(l.Msg, "main " + std::to_string(fromMain++));
      continue;
    }
    auto w = std::find(ids.begin(), ids.end(), l.ThreadID) - ids.begin();
    ASSERT_LT(w, kWorkers) << l.Msg;
    EXPECT_EQ(l.Msg, "w" + std::to_string(w) + "-" + std::to_string(next[l.ThreadID]++));
  }
  EXPECT_EQ(fromMain, mainLines);
  for (uint32_t id : ids) EXPECT_EQ(next[id], kLines);
}

TEST_F(LoggerThreadsTest, HandlerThatLogsAgainDoesNotBlockItself) {
  logger_->SetOnLog([this](const void*, uint32_t tid, TLogLevel, const std::string& msg) {
    {
      std::lock_guard<std::mutex> guard(Lock);
      Lines.push_back({tid, msg, IsMainThread()});
    }
    if (msg == "outer") {
      av_log(nullptr, AV_LOG_INFO, "inner\n");
      logger_->Log(this, llInfo, "inner direct");
    }
  });
  std::atomic<bool> done{false};
  std::thread worker([&] {
    av_log(nullptr, AV_LOG_INFO, "outer\n");
    done = true;
  });
  ServeUntil(done);
  worker.join();
  std::vector<std::string> texts;
  for (const auto& l : Snapshot()) texts.push_back(l.Msg);
  EXPECT_EQ(texts, (std::vector<std::string>{"outer", "inner", "inner direct"}));
}

TEST_F(LoggerThreadsTest, FailingHandlerDoesNotRaiseToTheLoggingThread) {
  logger_->SetOnLog([](const void*, uint32_t, TLogLevel, const std::string&) { throw std::runtime_error("handler"); });
  std::atomic<bool> done{false};
  bool raised = false;
  std::thread worker([&] {
    try {
      av_log(nullptr, AV_LOG_INFO, "one\n");
      logger_->Log(nullptr, llError, "two");
    } catch (...) {
      raised = true;
    }
    done = true;
  });
  ServeUntil(done);
  worker.join();
  EXPECT_FALSE(raised);
  EXPECT_NO_THROW(logger_->Log(nullptr, llError, "three"));
}

TEST_F(LoggerThreadsTest, RepeatsAcrossThreadsAreCountedOnce) {
  // Identical lines from different threads count as repeats of each other, as in the libraries.
  logger_->SetTriggerEventInMainThread(false);
  for (int i = 0; i < 3; ++i) std::thread([] { av_log(nullptr, AV_LOG_INFO, "shared\n"); }).join();
  av_log(nullptr, AV_LOG_INFO, "different\n");
  std::vector<std::string> texts;
  for (const auto& l : Snapshot()) texts.push_back(l.Msg);
  EXPECT_EQ(texts, (std::vector<std::string>{"shared", "    Last message repeated 2 times", "different"}));
}

}  // namespace

namespace {

TEST(LoggerWithoutHandler, WorkersNeverWaitForTheMainThread) {
  // Only the auto-created logger exists and the main thread serves nobody while the worker logs:
  // library lines and own messages from a worker are dropped at once instead of waiting.
  Logger& logger = FFLogger();
  ASSERT_FALSE(logger.HasOnLog());
  ASSERT_TRUE(logger.TriggerEventInMainThread());
  Logger::InstallAVLogCallback();
  std::mutex lock;
  std::condition_variable changed;
  bool finished = false;
  auto isFinished = [&] {
    std::lock_guard<std::mutex> guard(lock);
    return finished;
  };
  std::thread worker([&] {
    av_log(nullptr, AV_LOG_ERROR, "nobody listens\n");
    logger.Log(nullptr, llError, "nor here");
    {
      std::lock_guard<std::mutex> guard(lock);
      finished = true;
    }
    changed.notify_all();
  });
  // The main thread only waits (without CheckSynchronize): a worker that waited for it would not
  // finish before the deadline, which only bounds a hang.
  bool finishedAlone;
  {
    std::unique_lock<std::mutex> guard(lock);
    finishedAlone = changed.wait_for(guard, std::chrono::seconds(30), [&] { return finished; });
  }
  const bool handedOver = CheckSynchronize();
  // A worker that does wait is served now, so that it can be joined.
  while (!isFinished()) CheckSynchronize(10);
  worker.join();
  EXPECT_TRUE(finishedAlone) << "the worker waited for the main thread";
  EXPECT_FALSE(handedOver) << "the worker handed a call to the main thread";
}

}  // namespace
