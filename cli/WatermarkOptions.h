#pragma once
// tellamo-cli --watermark TEXT [--watermark-style STYLE]: text lines drawn on every picture of
// every conversion with the window's watermark drawing.
#include <memory>
#include <string>
#include <vector>

#include "effects/render/WatermarkText.h"

class QGuiApplication;

namespace tellamo {

class TFFEncoder;

// A line of --watermark with the defaults of a line the style does not change: 10, 10 from the
// top-left, 24 pixels high, white, "Sans Serif". False with a reason for an empty text.
bool NewWatermarkLine(const std::string& text, TWatermarkText& line, std::string& error);

// Applies "x=…,y=…,size=…,color=#RRGGBB,font=…,bold,italic" to a line: x and y in source pixels
// ("-12", "40") or in percent of the room beside the text box ("95%": near the right or bottom
// edge), size the font's pixel height (1 to 1000). False with a reason naming the bad item.
bool ApplyWatermarkStyle(const std::string& style, TWatermarkText& line, std::string& error);

// The application object the text drawing needs (offscreen, Qt's warnings kept off the
// terminal), or nullptr when there are no lines.
std::unique_ptr<QGuiApplication> WatermarkApplication(const std::vector<TWatermarkText>& lines);

// Every task with the input video hook draws the lines: on pictures in their own YUV format, or
// through the hook's bitmap for other formats.
void InstallWatermarks(TFFEncoder& encoder, const std::vector<TWatermarkText>& lines);

}  // namespace tellamo
