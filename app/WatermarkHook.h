#pragma once
// Draws an entry's watermark lines into the engine's frame bitmap (the input video hook).
#include <cstddef>
#include <vector>

#include "decoder/Bitmap.h"
#include "profiles/QueueRecords.h"

namespace tellamo {

// Wraps the bitmap's pixels without copying and draws every line's text, without background,
// with its font and colour, the text's top-left at the line's `sourcePos` (source-video pixels). Fonts
// are laid out at 96 dots per inch, as in the effects editor's preview. Returns false (drawing
// nothing) for an empty bitmap or an 8-bit one, which has no toolkit image format.
bool DrawWatermarkLines(TBitmap& bitmap, const std::vector<WatermarkLine>& lines);

}  // namespace tellamo
