#pragma once
// Shared pieces of the encoder component tests: small inputs, a recorder of the component's
// events, and waiting on the main thread while events are delivered to it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/Fixtures.h"
#include "engine/FFEncode.h"
#include "runtime/Synchronize.h"

using namespace tellamo;

namespace tellamo::testing {

// 1 s, 160x120, 25 fps H.264 (25 frames).
inline std::string SmallVideo() {
  return MakeMedia("enc_small.mp4",
                   "-f lavfi -i testsrc=size=160x120:rate=25 -t 1 -c:v libx264 -preset ultrafast -pix_fmt yuv420p");
}

// Option text that re-encodes the video of SmallVideo (decoding runs, so the hooks are called).
inline const char* kEncodeText = "-c:v mpeg4 -q:v 5 -an";
// Option text that copies the streams.
inline const char* kCopyText = "-c copy";

struct TTerminateRecord {
  TTerminateInfo Info;
  std::thread::id Thread;
};

// Records OnTerminate and OnProgress of an encoder.
class TEventRecorder {
 public:
  explicit TEventRecorder(TFFEncoder& encoder) {
    encoder.SetOnTerminate([this](TCustomEncoder*, const TTerminateInfo& info) {
      std::lock_guard<std::mutex> guard(FLock);
      FTerminates.push_back({info, std::this_thread::get_id()});
    });
    encoder.SetOnProgress([this](TCustomEncoder*, TProgressInfo* info) {
      std::lock_guard<std::mutex> guard(FLock);
      FProgressTasks.push_back(info->TaskIndex);
      FProgressThreads.push_back(std::this_thread::get_id());
    });
  }

  std::vector<TTerminateRecord> Terminates() {
    std::lock_guard<std::mutex> guard(FLock);
    return FTerminates;
  }
  std::vector<int> TerminateIndexes() {
    std::vector<int> out;
    for (const auto& t : Terminates()) out.push_back(t.Info.TaskIndex);
    return out;
  }
  std::vector<int> ProgressTasks() {
    std::lock_guard<std::mutex> guard(FLock);
    return FProgressTasks;
  }
  std::vector<std::thread::id> ProgressThreads() {
    std::lock_guard<std::mutex> guard(FLock);
    return FProgressThreads;
  }
  bool RunEnded() {
    for (const auto& t : Terminates())
      if (t.Info.TaskIndex == -1) return true;
    return false;
  }

 private:
  std::mutex FLock;
  std::vector<TTerminateRecord> FTerminates;
  std::vector<int> FProgressTasks;
  std::vector<std::thread::id> FProgressThreads;
};

// Runs the calls queued for the main thread until pred holds or the time is up.
inline bool PumpUntil(const std::function<bool()>& pred, int timeoutMs = 20000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    CheckSynchronize(5);
  }
  return true;
}

// Remembers the job whose input video hook it relays last.
class THookJobEncoder : public TFFEncoder {
 public:
  std::atomic<TCustomFFmpeg*> HookJob{nullptr};
  ~THookJobEncoder() override { ShutDown(); }

 protected:
  void DoInputVideoHook(TCustomFFmpeg* Sender, TBitmap* ABitmap, int AFrameNumber, int64_t APTS, bool& AUpdate,
                        bool& AStopHook) override {
    HookJob = Sender;
    TFFEncoder::DoInputVideoHook(Sender, ABitmap, AFrameNumber, APTS, AUpdate, AStopHook);
  }
};

// Adds a task converting `input` into `output` with `options` (text form); asserts success.
inline int AddConversion(TFFEncoder& encoder, const std::string& input, const std::string& output,
                         const std::string& options) {
  const int task = encoder.AddTask(input);
  EXPECT_GE(task, 0) << encoder.LastErrMsg();
  if (task < 0) return task;
  const int out = encoder.SetOutput(task, output, options);
  EXPECT_EQ(out, 0) << encoder.LastErrMsg();
  return task;
}

}  // namespace tellamo::testing
