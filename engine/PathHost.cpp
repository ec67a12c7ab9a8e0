/*
 * Provides the single mutex shared by every caller of PostHooksLock.
 */
#include "engine/PathHost.h"

namespace tellamo {

std::mutex& PostHooksLock() {
  // A function-local static is constructed once, thread-safely, on the first call.
  static std::mutex lock;
  return lock;
}

}  // namespace tellamo
