// libFuzzer target: preset texts through ParsePresets.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/FuzzJob.h"

using namespace tellamo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  QuietLibraries();
  TFuzzJob job;
  job.HaltOnInvalidOption = data[0] & 1;
  try {
    job.ParsePresets(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
  } catch (const FFmpegException&) {
  }
  QuietLibraries();
  return 0;
}
