/*
 * Picks how many conversions run at once from the encoder name and a core count; UsableCores takes
 * that count from std::thread, where an unknown count of 0 becomes 1.
 */
#include "runtime/AutoJobs.h"

#include <algorithm>
#include <array>
#include <thread>

namespace tellamo {

bool EncoderThreadsWell(std::string_view videoEncoder) {
  static constexpr std::array<std::string_view, 7> kFrameThreaded{
      "libx264", "libx265", "libsvtav1", "libaom-av1", "libvpx-vp9", "librav1e", "libx264rgb"};
  return std::find(kFrameThreaded.begin(), kFrameThreaded.end(), videoEncoder) != kFrameThreaded.end();
}

unsigned AutoJobCount(std::string_view videoEncoder, unsigned cores) {
  cores = std::max(cores, 1u);
  if (!EncoderThreadsWell(videoEncoder)) return cores;
  // Half the cores, at least one: 8 cores with "libx264" give 4, 1 core gives 1.
  return std::max(cores / 2, 1u);
}

unsigned UsableCores() { return std::max(std::thread::hardware_concurrency(), 1u); }

}  // namespace tellamo
