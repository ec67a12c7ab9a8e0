// A tiny video hook module for the tests. Built three ways (see CMakeLists.txt) to have modules
// with and without each entry point.
#include <cstdint>
#include <cstring>
#include <string>

#include "engine/TaskRecords.h"

using tellamo::TPicture;

namespace {
struct HookContext {
  std::string args;  // the pieces joined by "|"
  uint8_t value = 0;
};
int gReleased = 0;
}  // namespace

extern "C" {

#ifdef HOOK_HAS_CONFIGURE
__attribute__((visibility("default"))) int Configure(void** ctxp, int argc, char* argv[]) {
  auto* ctx = new HookContext;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "fail") == 0) {
      delete ctx;
      return -1;
    }

using namespace tellamo;

    if (i) ctx->args += "|";
    ctx->args += argv[i];
  }
  ctx->value = static_cast<uint8_t>(argc);
  *ctxp = ctx;
  return 0;
}
#endif

#ifdef HOOK_HAS_PROCESS
// Fills the first row of the first plane with the context's value (or 0xEE without one).
__attribute__((visibility("default"))) void Process(void* ctx, TPicture* picture, int, int width, int,
                                                    int64_t) {
  const uint8_t v = ctx ? static_cast<HookContext*>(ctx)->value : 0xEE;
  std::memset(picture->data[0], v, static_cast<size_t>(width));
}
#endif

#ifdef HOOK_HAS_RELEASE
__attribute__((visibility("default"))) void Release(void* ctx) {
  delete static_cast<HookContext*>(ctx);
  ++gReleased;
}
#endif

__attribute__((visibility("default"))) int TestHookReleased() { return gReleased; }
__attribute__((visibility("default"))) const char* TestHookArgs(void* ctx) {
  return ctx ? static_cast<HookContext*>(ctx)->args.c_str() : "";
}
}
