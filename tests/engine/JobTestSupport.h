#pragma once
// Shared helpers of the job tests: defining a task on a job the way the encoder does, running it,
// and recording its events.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "common/Fixtures.h"
#include "common/Probe.h"
#include "engine/FFmpeg.h"
#include "runtime/Synchronize.h"

using namespace tellamo;

namespace tellamo::testing {

// A job with the parts the tests look at opened up.
class TTestJob : public TFFmpeg {
 public:
  using TCustomFFmpeg::FLastRead;
  using TCustomFFmpeg::FLastWrite;
  using TFFmpegOptions::FLastErrMsg;

  int TerminateCount() const { return FTerminates.load(); }
  TTestJob() {
    OnTerminate = [this](TCustomFFmpeg*) { FTerminates++; };
  }

  // Parses the input text and opens the input; the result of OpenInput.
  int AddInput(const std::string& file, const std::string& options = "") {
    ParseOptions(options);
    return OpenInput(file);
  }
  // Parses the output text and sets up the output; the result of OpenOutput.
  int SetOutput(const std::string& file, const std::string& options = "") {
    ParseOptions(options);
    return OpenOutput(file, false);
  }

 private:
  std::atomic<int> FTerminates{0};
};

// Runs a job to its end on the calling thread.
inline void RunToEnd(TCustomFFmpeg& job) {
  EXPECT_EQ(job.StartConvert(false), nullptr);
}

// Waits (running the main thread's queued calls) until `done` or the time is up.
inline bool WaitFor(const std::function<bool()>& done, int timeoutMs = 10000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    CheckSynchronize(5);
  }
  return true;
}

}  // namespace tellamo::testing
