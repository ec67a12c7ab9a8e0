#include "app/QueueProbe.h"

#include <filesystem>
#include <system_error>

#include "app/DecoderProbe.h"
#include "decoder/FFDecode.h"
#include "runtime/InputGuard.h"

namespace tellamo {

TQueueProbeResult TQueueProbe::ProbeOne(const TRequest& request) {
  TQueueProbeResult result;
  result.Token = request.Token;
  result.File = request.File;
  std::error_code error;
  // A name is probed only as a regular file: a FIFO or device would keep the probe waiting for
  // ever, a folder is no video. A missing file has its reason here too ("No such file…").
  result.Problem = InputFileProblem(request.File);
  // A dangling link counts as missing, as a file that is gone.
  result.Missing = !std::filesystem::exists(request.File, error);
  if (result.Missing || !result.Problem.empty()) return result;
  TFFDecoder decoder;
  decoder.SetTriggerEventInMainThread(false);
  result.Readable = ProbeWithDecoder(decoder, request.File, result.Info);
  return result;
}

TQueueProbe::TQueueProbe(std::vector<TRequest> requests, std::function<void(TQueueProbeResult)> deliver,
                         std::function<void()> finished) {
  FWorker = std::thread([this, requests = std::move(requests), deliver = std::move(deliver),
                         finished = std::move(finished)] {
    for (const TRequest& request : requests) {
      if (FStop.load()) return;
      TQueueProbeResult result = ProbeOne(request);
      if (FStop.load()) return;
      deliver(std::move(result));
    }
    finished();
  });
}

TQueueProbe::~TQueueProbe() {
  FStop = true;
  if (FWorker.joinable()) FWorker.join();
}

}  // namespace tellamo
