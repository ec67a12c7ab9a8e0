#pragma once
// Probing the files of the list (restored at start, or added by the user) on a worker thread, one
// after another, each with a decoder of its own (never the encoder's, which the window's thread
// uses), so that the window shows the rows at once and fills in what the probes find as they finish.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/EncoderPort.h"

namespace tellamo {

struct TQueueProbeResult {
  int64_t Token = 0;     // the request's
  std::string File;
  bool Missing = false;  // the file is not there
  std::string Problem;   // why it is not probed (a FIFO, a folder, no such file…), "" when it was
  bool Readable = false;
  TProbeInfo Info;
};

class TQueueProbe {
 public:
  struct TRequest {
    int64_t Token = 0;
    std::string File;
  };
  // `deliver` is called on the worker with each result, `finished` once after the last.
  TQueueProbe(std::vector<TRequest> requests, std::function<void(TQueueProbeResult)> deliver,
              std::function<void()> finished);
  // Stops after the file being probed and waits for the worker.
  ~TQueueProbe();
  TQueueProbe(const TQueueProbe&) = delete;
  TQueueProbe& operator=(const TQueueProbe&) = delete;

  // What one file's probe finds, on the calling thread.
  static TQueueProbeResult ProbeOne(const TRequest& request);

 private:
  std::atomic<bool> FStop{false};
  std::thread FWorker;
};

}  // namespace tellamo
