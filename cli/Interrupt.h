#pragma once
// Ctrl-C: the first one asks the running conversions to stop cleanly, a second one ends the
// program at once.
#include <atomic>

void InstallInterruptHandler();
const std::atomic<bool>& Interrupted();
