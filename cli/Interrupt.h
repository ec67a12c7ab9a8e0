#pragma once
// Ctrl-C: the first one asks the running conversions to stop cleanly, a second one ends the
// program at once.
#include <atomic>

namespace tellamo {

void InstallInterruptHandler();
const std::atomic<bool>& Interrupted();

}  // namespace tellamo
