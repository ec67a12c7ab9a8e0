#include "cli/Interrupt.h"

#include <unistd.h>

#include <csignal>
#include <cstring>

namespace tellamo {

namespace {

std::atomic<bool> gInterrupted{false};
std::atomic<bool> gStopAfterCurrent{false};

// The temporary files, as C strings that live until the process ends (the handler may only use
// async-signal-safe calls: it reads this table and calls unlink and _exit).
constexpr int kMaxPartialFiles = 1 << 16;
const char* gPartialFiles[kMaxPartialFiles];
std::atomic<int> gPartialFileCount{0};

extern "C" void OnInterrupt(int) {
  if (!gInterrupted.exchange(true)) return;
  const int count = gPartialFileCount.load();
  for (int i = 0; i < count; ++i) ::unlink(gPartialFiles[i]);
  ::_exit(130);
}

extern "C" void OnStopAfterCurrent(int) { gStopAfterCurrent.store(true); }

}  // namespace

void InstallInterruptHandler() {
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  struct sigaction later {};
  later.sa_handler = OnStopAfterCurrent;
  sigemptyset(&later.sa_mask);
  later.sa_flags = SA_RESTART;
  sigaction(SIGUSR1, &later, nullptr);
}

const std::atomic<bool>& Interrupted() { return gInterrupted; }

const std::atomic<bool>& StopAfterCurrent() { return gStopAfterCurrent; }

void RememberPartialFile(const std::string& path) {
  const int index = gPartialFileCount.load();
  if (index >= kMaxPartialFiles) return;  // the next run removes what the handler does not
  gPartialFiles[index] = ::strdup(path.c_str());
  gPartialFileCount.store(index + 1);
}

}  // namespace tellamo
