#pragma once
// Common base of the media components: the I/O time-outs and the outside stop signal.
#include <atomic>
#include <cstdint>

namespace tellamo {

class TFFBaseComponent {
 public:
  virtual ~TFFBaseComponent() = default;

  // Milliseconds a blocking read may take before it is aborted; 0 or less waits for ever.
  int32_t ReadTimeout() const { return FReadTimeout; }
  void SetReadTimeout(int32_t ms) { FReadTimeout = ms; }
  int32_t WriteTimeout() const { return FWriteTimeout; }
  void SetWriteTimeout(int32_t ms) { FWriteTimeout = ms; }
  // A flag outside the component (a signal handler's, a closing window's) that, once set, ends
  // every open or read that waits for input, as a stop request does. It must outlive the component.
  const std::atomic<bool>* StopSignal() const { return FStopSignal; }
  void SetStopSignal(const std::atomic<bool>* signal) { FStopSignal = signal; }

 protected:
  int32_t FReadTimeout = 30000;
  int32_t FWriteTimeout = 30000;
  const std::atomic<bool>* FStopSignal = nullptr;
};

}  // namespace tellamo
