#include "app/SourcePreparation.h"

#include "runtime/Synchronize.h"

namespace tellamo {

TSourcePreparation::TSourcePreparation(TEncoderPort& port, std::vector<TRequest> requests,
                                       std::function<void(int)> progress, std::function<void()> finished)
    : FCount(static_cast<int>(requests.size())) {
  FWorker = std::thread([this, &port, requests = std::move(requests), progress = std::move(progress),
                         finished = std::move(finished)] {
    int done = 0;
    for (const TRequest& request : requests) {
      if (FStop.load()) break;
      TPreparedSource source = port.PrepareSource(request.Options);
      if (!request.KeepOpen) source.Opened.reset();
      if (request.Examine && source.Error.empty() && !source.Missing) request.Examine(source.Facts, &FStop);
      {
        std::lock_guard<std::mutex> guard(FLock);
        FResults.emplace_back(request.Row, std::move(source));
      }
      if (FStop.load()) break;
      if (progress) progress(++done);
    }
    if (!FStop.load() && finished) finished();
    // A stopped preparation's files are of no run: they close now, not when this object goes.
    if (FStop.load()) {
      std::vector<std::pair<int, TPreparedSource>> dropped;
      {
        std::lock_guard<std::mutex> guard(FLock);
        dropped.swap(FResults);
      }
    }
    FEnded = true;
  });
}

TSourcePreparation::~TSourcePreparation() {
  FStop = true;
  // The worker may be waiting for a call on the main thread (the log's events are delivered
  // there): such calls are served until it has returned.
  if (IsMainThread())
    while (!FEnded.load()) CheckSynchronize(5);
  if (FWorker.joinable()) FWorker.join();
}

std::vector<std::pair<int, TPreparedSource>> TSourcePreparation::TakeResults() {
  std::lock_guard<std::mutex> guard(FLock);
  return std::exchange(FResults, {});
}

}  // namespace tellamo
