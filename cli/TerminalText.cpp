/*
 * Makes outside text harmless to print on a terminal. TerminalText replaces each control byte with
 * a visible escape. TerminalLines keeps real line breaks but escapes everything inside each line.
 */
#include "cli/TerminalText.h"

#include <cstdio>

namespace tellamo {

namespace {

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

void AppendEscaped(std::string& out, unsigned char c) {
  switch (c) {
    case '\r': out += "\\r"; return;
    case '\n': out += "\\n"; return;
    case '\t': out += "\\t"; return;
    default: break;
  }
  char code[8];
  std::snprintf(code, sizeof code, "\\x%02x", c);
  out += code;
}

}  // namespace

std::string TerminalText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (IsControl(c))
      AppendEscaped(out, c);
    else
      out += ch;
  }
  return out;
}

std::string TerminalLines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t start = 0;
  // Using `<=` lets text that ends in "\n" produce a final empty line. Text that does not end in a
  // break gets no "\n" added after its last line.
  while (start <= text.size()) {
    const size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // Only a "\r" directly before "\n" is dropped, so "a\r\nb" becomes "a\nb". A lone "\r"
    // elsewhere is escaped.
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);  // "\r\n"
    out += TerminalText(line);
    if (end == std::string_view::npos) break;
    out += '\n';
    start = end + 1;
  }
  return out;
}

}  // namespace tellamo
