#pragma once
// Opening a media file for a look of Tellamo's own (its conformance, loudness or picture survey):
// exactly the named file, never a protocol read out of its name, never a FIFO or device, never a
// playlist that would open further files, with every wait ended by a stop flag.
#include <atomic>
#include <string>

#include "runtime/FFPointers.h"
#include "runtime/InputGuard.h"

namespace tellamo {

// Opens `file` (a plain name, or one of Tellamo's own unicode URLs) and finds its streams. `guard`
// watches the context and must outlive it; `cancel` (may be null) ends the library's waits. Null,
// with the reason in `error`, when the file cannot be read.
TInputFormatPtr OpenInputForLook(const std::string& file, TInputGuard& guard, const std::atomic<bool>* cancel,
                                 std::string& error);

}  // namespace tellamo
