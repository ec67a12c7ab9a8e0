#pragma once
// Checking and opening the files of a run before it starts, on a worker thread, one after
// another, so that the window stays responsive however many or slow the files are (a network
// folder). The results are collected here; the owner hears of each file done and of the end
// through the calls it gives, made on the worker.
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "app/EncoderPort.h"

namespace tellamo {

class TSourcePreparation {
 public:
  struct TRequest {
    int Row = -1;
    TInputOptions Options;  // Options.FileName is the file
    // Whether the opened input is kept for the task; otherwise only what the opening found is
    // (the file is closed again, so that a long list does not hold every file open).
    bool KeepOpen = true;
    // A further look at a file that opened (its loudness), on the worker; it hears the stop.
    std::function<void(TSourceFacts& facts, const std::atomic<bool>* stop)> Examine{};
  };
  // Starts the worker over `requests` with `port`'s PrepareSource. `progress(done)` follows each
  // file, `finished()` comes once after the last one (not after Stop).
  TSourcePreparation(TEncoderPort& port, std::vector<TRequest> requests, std::function<void(int done)> progress,
                     std::function<void()> finished);
  // Stops after the file being opened and waits for the worker.
  ~TSourcePreparation();
  TSourcePreparation(const TSourcePreparation&) = delete;
  TSourcePreparation& operator=(const TSourcePreparation&) = delete;

  // Asks the worker to stop after the file it is opening; nothing more is reported, and the files
  // it opened are closed.
  void Stop() { FStop = true; }
  // The worker has returned (finished or stopped).
  bool Ended() const { return FEnded.load(); }
  int Count() const { return FCount; }
  // The prepared files so far, by row, in request order; they become the caller's.
  std::vector<std::pair<int, TPreparedSource>> TakeResults();

 private:
  int FCount = 0;
  std::atomic<bool> FStop{false}, FEnded{false};
  std::mutex FLock;
  std::vector<std::pair<int, TPreparedSource>> FResults;
  std::thread FWorker;
};

}  // namespace tellamo
