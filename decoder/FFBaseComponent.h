#pragma once
// Common base of the media components: the I/O time-outs.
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

 protected:
  int32_t FReadTimeout = 30000;
  int32_t FWriteTimeout = 30000;
};

}  // namespace tellamo
