/*
 * Turns the --watermark texts and their --watermark-style strings into TWatermarkText lines, makes
 * the offscreen Qt application that text drawing needs, and hooks the lines into an encoder. A
 * line starts from NewWatermarkLine's defaults, and each style string is applied on top of it.
 * WatermarkApplication must be called before any drawing, and its result kept alive while encoders
 * run. InstallWatermarks gives both encoder hooks their own copy of the lines.
 */
#include "cli/WatermarkOptions.h"

#include <QGuiApplication>
#include <cstdio>
#include <cstdlib>

#include "cli/CliArgs.h"
#include "effects/render/WatermarkDrawer.h"
#include "effects/render/WatermarkRender.h"
#include "engine/FFEncode.h"

namespace tellamo {

namespace {

// A trailing '%' makes a percentage from 0 to 100 ("95%" gives Percent true, Value 95). Anything
// else is pixels from -100000 to 100000.
bool ParseCoord(const std::string& text, TWatermarkCoord& coord) {
  if (!text.empty() && text.back() == '%') {
    coord.Percent = true;
    return ParseInt(text.substr(0, text.size() - 1), 0, 100, coord.Value);
  }
  coord.Percent = false;
  return ParseInt(text, -100000, 100000, coord.Value);
}

bool ParseColour(const std::string& text, uint32_t& colour) {
  // Only '#' followed by exactly six hex digits, in either case, is accepted: "#FF8000" gives
  // 0xFF8000. On failure `colour` is left unchanged.
  if (text.size() != 7 || text[0] != '#') return false;
  uint32_t v = 0;
  for (size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (digit < 0) return false;
    v = v * 16 + static_cast<uint32_t>(digit);
  }
  colour = v;
  return true;
}

std::string Trimmed(const std::string& s) {
  // Only spaces and tabs are stripped, and an all-blank string becomes empty.
  const size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return {};
  return s.substr(a, s.find_last_not_of(" \t") - a + 1);
}

// One "key=value" or "flag" item of a style.
bool ApplyStyleItem(const std::string& item, TWatermarkText& line, std::string& error) {
  // Without '=', the whole item is the key and the value is empty. hasValue is what tells "x=" (a
  // bad position) apart from a bare "x" (no value).
  const size_t eq = item.find('=');
  const std::string key = Trimmed(item.substr(0, eq));
  const std::string value = eq == std::string::npos ? std::string() : Trimmed(item.substr(eq + 1));
  const bool hasValue = eq != std::string::npos;
  const auto fail = [&](const std::string& why) {
    error = "--watermark-style: " + why;
    return false;
  };
  if (key == "bold" || key == "italic") {
    if (hasValue) return fail(key + " takes no value");
    (key == "bold" ? line.Font.Bold : line.Font.Italic) = true;
    return true;
  }
  // Every key except the two flags needs '=', so a bare "size" fails here with the list of
  // accepted items.
  if (!hasValue) return fail("\"" + item + "\" is not one of x=, y=, size=, color=, font=, bold, italic");
  if (key == "x" || key == "y") {
    if (ParseCoord(value, key == "x" ? line.X : line.Y)) return true;
    return fail(key + "=" + value + " is not a position (pixels such as 40 or -8, or a percentage 0% to 100%)");
  }
  if (key == "size") {
    if (ParseInt(value, 1, 1000, line.Font.Size)) return true;
    return fail("size=" + value + " is not a pixel height from 1 to 1000");
  }
  if (key == "color" || key == "colour") {
    if (ParseColour(value, line.Font.Color)) return true;
    return fail(key + "=" + value + " is not a colour #RRGGBB");
  }
  if (key == "font") {
    if (value.empty()) return fail("font= needs a font name");
    line.Font.Name = value;
    return true;
  }
  return fail("unknown item \"" + key + "\" (x, y, size, color, font, bold, italic)");
}

void QuietQtMessages(QtMsgType type, const QMessageLogContext&, const QString& text) {
  if (type == QtCriticalMsg || type == QtFatalMsg) std::fprintf(stderr, "tellamo-cli: %s\n", qPrintable(text));
}

}  // namespace

// Assigning a fresh TWatermarkText clears anything left in `line` from an earlier watermark before
// the defaults go in.
bool NewWatermarkLine(const std::string& text, TWatermarkText& line, std::string& error) {
  if (text.empty()) {
    error = "--watermark needs a text";
    return false;
  }
  line = TWatermarkText();
  line.Text = text;
  line.Font.Name = "Sans Serif";
  line.Font.Size = 24;
  line.Font.Color = 0xFFFFFF;
  line.X = {10, false};
  line.Y = {10, false};
  return true;
}

bool ApplyWatermarkStyle(const std::string& style, TWatermarkText& line, std::string& error) {
  // Items are applied to a copy, so a bad item anywhere in the string leaves `line` exactly as it
  // was.
  TWatermarkText styled = line;
  size_t start = 0;
  for (;;) {
    const size_t comma = style.find(',', start);
    const std::string item = Trimmed(style.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    // A doubled or trailing comma ("x=1,,y=2" or "bold,") makes an empty item and is rejected.
    if (item.empty()) {
      error = "--watermark-style: an empty item in \"" + style + "\"";
      return false;
    }
    if (!ApplyStyleItem(item, styled, error)) return false;
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  line = styled;
  return true;
}

std::unique_ptr<QGuiApplication> WatermarkApplication(const std::vector<TWatermarkText>& lines) {
  // Returns null when another QGuiApplication already exists too, so the caller owns at most one
  // instance.
  if (lines.empty() || QGuiApplication::instance()) return nullptr;
  // Text is drawn into pictures only: no display is needed or used.
  static int argc = 3;
  static char name[] = "tellamo-cli", option[] = "-platform", platform[] = "offscreen";
  static char* argv[] = {name, option, platform, nullptr};
  // The handler is installed before construction so that only critical and fatal messages reach
  // stderr, warnings included from startup.
  qInstallMessageHandler(QuietQtMessages);
  return std::make_unique<QGuiApplication>(argc, argv);
}

void InstallWatermarks(TFFEncoder& encoder, const std::vector<TWatermarkText>& lines) {
  if (lines.empty()) return;
  // Both lambdas capture `lines` by value, so the caller's vector may go away once they are
  // installed.
  encoder.SetOnVideoInputHook([lines](TCustomEncoder*, THookInfo* info) {
    if (info && info->Bitmap) DrawWatermarkTexts(*info->Bitmap, lines);
  });
  encoder.SetOnInputPictureDrawer([lines](TCustomEncoder*, int) -> std::shared_ptr<TPictureDrawer> {
    return std::make_shared<TWatermarkDrawer>(lines);
  });
}

}  // namespace tellamo
