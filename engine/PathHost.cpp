#include "engine/PathHost.h"

std::mutex& PostHooksLock() {
  static std::mutex lock;
  return lock;
}
