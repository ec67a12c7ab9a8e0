#pragma once
// Video hook modules (-vhook): shared objects with the entry points Configure, Process and
// Release, loaded once per process by path.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/TaskRecords.h"

namespace tellamo {

extern "C" {
// int Configure(void** ctxp, int argc, char* argv[]): argv[0] is the module path; 0 = success.
typedef int (*TFrameHookConfigureFn)(void** ctxp, int argc, char* argv[]);
// void Process(void* ctx, TPicture* picture, int pix_fmt, int width, int height, int64_t pts).
typedef void (*TFrameHookProcessFn)(void* ctx, TPicture* picture, int pix_fmt, int width,
                                    int height, int64_t pts);
// void Release(void* ctx).
typedef void (*TFrameHookReleaseFn)(void* ctx);
}


// One loaded module in a job's chain.
struct TFrameHookEntry {
  TFrameHookConfigureFn Configure = nullptr;  // may be absent
  TFrameHookProcessFn Process = nullptr;
  TFrameHookReleaseFn Release = nullptr;      // may be absent
  void* ctx = nullptr;                        // what Configure returned through its first argument
};

// Splits a -vhook argument: at "|" when it has one, else at blanks and tabs; runs of separators
// count as one, empty pieces are dropped, at most 255 pieces are kept.
std::vector<std::string> SplitHookArgs(const std::string& arg);

// Loads (once per process) the module at `path` and returns its handle; nullptr when loading
// failed now or earlier in this process. `error` receives the loader's text on failure. A path
// without "/" is a name for the system's library search path, not a file in the working folder.
void* LoadFrameHookModule(const std::string& path, std::string* error);

// The module's entry point `name`, or nullptr.
void* FrameHookSymbol(void* module, const char* name);

}  // namespace tellamo
