#pragma once
// Pieces that every filter graph built from a text needs: the open ends the parsed text is tied
// to, and libavfilter's error codes in words.
#include <string>

#include "runtime/FFPointers.h"

struct AVFilterContext;

namespace tellamo {

// One open end of a parsed filter text, tied to `ctx` under `name` ("in" for the graph's source,
// "out" for its sink); null when out of memory.
TFilterInOutPtr MakeFilterEnd(const char* name, AVFilterContext* ctx);

// An FFmpeg error code as text ("Invalid argument").
std::string FilterErrorText(int code);

}  // namespace tellamo
