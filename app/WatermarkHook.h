#pragma once
// Draws an entry's watermark lines into the engine's frame bitmap (the input video hook).
#include <cstddef>
#include <vector>

#include "decoder/Bitmap.h"
#include "profiles/QueueRecords.h"

namespace tellamo {

// Wraps the bitmap's pixels without copying and draws every line's text, without background,
// with its font and colour, the text's top-left at the line's `sourcePos` and its font
// `font.Size` pixels high, both in source pixels: the bitmap is the decoded frame, before any
// crop or scale, as the effects editor's preview shows it. Returns false (drawing
// nothing) for an empty bitmap or an 8-bit one, which has no toolkit image format.
bool DrawWatermarkLines(TBitmap& bitmap, const std::vector<WatermarkLine>& lines);

}  // namespace tellamo
