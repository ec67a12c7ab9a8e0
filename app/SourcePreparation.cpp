#include "app/SourcePreparation.h"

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
      {
        std::lock_guard<std::mutex> guard(FLock);
        FResults.emplace_back(request.Row, std::move(source));
      }
      if (FStop.load()) break;
      if (progress) progress(++done);
    }
    if (!FStop.load() && finished) finished();
    FEnded = true;
  });
}

TSourcePreparation::~TSourcePreparation() {
  FStop = true;
  if (FWorker.joinable()) FWorker.join();
}

std::vector<std::pair<int, TPreparedSource>> TSourcePreparation::TakeResults() {
  std::lock_guard<std::mutex> guard(FLock);
  return std::exchange(FResults, {});
}

}  // namespace tellamo
