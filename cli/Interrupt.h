#pragma once
// Ctrl-C and SIGTERM: the first one asks the running conversions to stop cleanly (their outputs
// are kept, playable, as "stopped"); a second one ends the program at once. Outputs are written
// under temporary names until they are complete, so ending at once never leaves a broken file
// under a final name: the second signal removes the temporary files it knows of, and the next
// run into the same folder removes any that remain. SIGUSR1 asks for a stop after the current
// file(s) instead.
#include <atomic>
#include <string>

namespace tellamo {

void InstallInterruptHandler();
const std::atomic<bool>& Interrupted();
// SIGUSR1: the running conversions finish, no new one starts (a watcher ends after its file).
const std::atomic<bool>& StopAfterCurrent();

// Remembers a temporary output file for the second signal to remove (call before the run).
void RememberPartialFile(const std::string& path);

}  // namespace tellamo
