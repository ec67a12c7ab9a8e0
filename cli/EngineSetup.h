#pragma once
// The engine as tellamo-cli uses it: libraries loaded, Tellamo's own filters registered, and the
// engine's log shown on stderr when asked for.
#include <string>

namespace tellamo {

class TFFEncoder;

std::string WorkingDir();

// `logLevel` empty keeps the log quiet; otherwise "quiet" ... "debug" or a library level.
// False (with the reason on stderr) when the libraries or the level cannot be used.
bool PrepareEngine(TFFEncoder& encoder, const std::string& logLevel);

// A handler of the input video hook that leaves every picture as it is (each frame still makes the
// round trip to a bitmap and back).
void InstallNullHook(TFFEncoder& encoder);

}  // namespace tellamo
