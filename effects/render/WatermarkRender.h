#pragma once
// The one drawing code of watermark lines, shared by the window's output, tellamo-cli
// --watermark and the tests. A line's position (the top-left of its text box) and its font size
// (the font's pixel height) are in pixels of the source picture, the decoded frame before crop
// and scale. Fonts are laid out at 96 dots per inch, as in the effects editor's preview.
#include <string>
#include <vector>

#include <QFont>
#include <QImage>

#include "decoder/Bitmap.h"
#include "effects/render/WatermarkText.h"
#include "profiles/QueueRecords.h"

namespace tellamo {

TWatermarkText WatermarkTextOf(const WatermarkLine& line);
std::vector<TWatermarkText> WatermarkTextsOf(const std::vector<WatermarkLine>& lines);

// The toolkit font of a line: face, pixel height, styles.
QFont WatermarkFont(const TFontValue& font);

// The top-left of the line's text box (advance width x font height) on a picture of that size.
QPoint WatermarkTopLeft(const TWatermarkText& text, int pictureWidth, int pictureHeight);

// The line drawn once, alone: a premultiplied ARGB image just large enough for its glyphs, and
// where the image's top-left falls on a picture of the given size (it may lie outside).
struct TWatermarkRaster {
  QImage Image;  // Format_ARGB32_Premultiplied; null when the line draws nothing
  int Left = 0, Top = 0;
};
TWatermarkRaster RenderWatermark(const TWatermarkText& text, int pictureWidth, int pictureHeight);

// Draws every line into an RGB bitmap in place, without background. Returns false (drawing
// nothing) for an empty bitmap or an 8-bit one, which has no toolkit image format.
bool DrawWatermarkTexts(TBitmap& bitmap, const std::vector<TWatermarkText>& texts);
bool DrawWatermarkLines(TBitmap& bitmap, const std::vector<WatermarkLine>& lines);

}  // namespace tellamo
