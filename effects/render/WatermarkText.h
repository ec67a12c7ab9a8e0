#pragma once
// A watermark line as the drawing takes it (effects/render/WatermarkRender.h), without the window
// toolkit: text, font and a position that may be given in percent.
#include <string>

#include "profiles/QueueRecords.h"

namespace tellamo {

// One coordinate of a line's position: source pixels, or a percentage of the room the picture
// leaves beside the text box (0 % puts the box at the left or top edge, 100 % at the right or
// bottom edge).
struct TWatermarkCoord {
  int Value = 0;
  bool Percent = false;

  friend bool operator==(const TWatermarkCoord&, const TWatermarkCoord&) = default;
};

// A line to draw: what the window stores (WatermarkLine), or a line of tellamo-cli --watermark.
struct TWatermarkText {
  std::string Text;
  TFontValue Font;  // Size: the font's pixel height on the source picture
  TWatermarkCoord X, Y;

  friend bool operator==(const TWatermarkText&, const TWatermarkText&) = default;
};

}  // namespace tellamo
