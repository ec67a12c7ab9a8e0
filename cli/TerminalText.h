#pragma once
// Text from outside the program (file names, the engine's and the libraries' messages, media
// metadata) printed on a terminal: control characters would move the cursor, rewrite lines or
// change the terminal's state, so they are shown escaped instead.
#include <string>
#include <string_view>

namespace tellamo {

// `text` with every control character escaped: "\r", "\n", "\t" and "\x1b" style for the others
// below 0x20 and for 0x7f. Everything else (UTF-8 included) stays as it is.
std::string TerminalText(std::string_view text);

// The same for a text of several lines: the line breaks ("\n" or "\r\n") become "\n", each line
// is escaped.
std::string TerminalLines(std::string_view text);

}  // namespace tellamo
