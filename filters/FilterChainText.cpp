/*
 * Splits filter chain text in two passes. SplitChainText walks the characters, tracking quote and
 * label state, and cuts at top-level ',' and ';'. ReadElement then reads each raw piece with
 * libavfilter's tokenizer to find its labels, name and arguments. JoinElements puts element texts
 * back together with commas, so a sub-range can be handed to libavfilter.
 */
#include "filters/FilterChainText.h"

#include <cstring>
#include <memory>

#include "runtime/FFPointers.h"

extern "C" {
#include <libavutil/avstring.h>
#include <libavutil/mem.h>
}

namespace tellamo {

namespace {

constexpr const char* kBlanks = " \n\t\r";

// Blanks here are only space, newline, tab and carriage return. Text made only of them gives an
// empty string.
std::string Trim(const std::string& text) {
  size_t b = text.find_first_not_of(kBlanks);
  if (b == std::string::npos) return {};
  size_t e = text.find_last_not_of(kBlanks);
  return text.substr(b, e - b + 1);
}

// libavfilter's own tokenizer: unescapes and trims the token up to one of `terms`.
std::string NextToken(const char*& cursor, const char* terms) {
  // av_get_token moves `cursor` past the token and its terminator. A null result gives an empty
  // string.
  std::unique_ptr<char, TAVFreeDeleter> token(av_get_token(&cursor, terms));
  return token ? std::string(token.get()) : std::string();
}

void ReadElement(const std::string& raw, TChainElement& element) {
  element.Text = Trim(raw);
  const char* p = element.Text.c_str();
  p += std::strspn(p, kBlanks);
  // Labels are looked for both before the name and after the arguments, so "[a]eq" and "eq[b]"
  // both mark the element.
  if (*p == '[') element.HasLabels = true;
  // Skip input labels: each is '[' ... ']' (the split has checked they are closed).
  while (*p == '[') {
    ++p;
    NextToken(p, "]");
    if (*p == ']') ++p;
    p += std::strspn(p, kBlanks);
  }
  element.Name = NextToken(p, "=,;[");
  // "eq@left" becomes "eq", so instance names still find the registered filter.
  if (size_t at = element.Name.find('@'); at != std::string::npos) element.Name.resize(at);
  if (*p == '=') {
    ++p;
    // An element written "eq=" gets empty Args rather than none.
    element.Args = NextToken(p, "[],;");
  }
  p += std::strspn(p, kBlanks);
  if (*p == '[') element.HasLabels = true;
}

}  // namespace

bool SplitChainText(const std::string& text, TChainText& out, std::string& error) {
  out = TChainText{};
  std::vector<std::string> raws;
  std::string current;
  bool inQuote = false, inLabel = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    // Inside quotes every character, ',' and '\\' included, is copied until the closing quote.
    if (inQuote) {
      current += ch;
      if (ch == '\'') inQuote = false;
      continue;
    }
    // A backslash keeps the next character with it, so "\\," does not split. A backslash at the
    // very end is copied as an ordinary character.
    if (ch == '\\' && i + 1 < text.size()) {
      current += ch;
      current += text[++i];
      continue;
    }
    if (inLabel) {
      current += ch;
      if (ch == ']') inLabel = false;
      continue;
    }
    if (ch == '\'') inQuote = true;
    if (ch == '[') inLabel = true;
    // The separator itself is not kept in either piece. Only ';' marks the text as several chains.
    if (ch == ',' || ch == ';') {
      if (ch == ';') out.MultiChain = true;
      raws.push_back(current);
      current.clear();
      continue;
    }
    current += ch;
  }
  if (inQuote) {
    error = "unterminated quote in \"" + text + "\"";
    return false;
  }
  if (inLabel) {
    error = "unterminated label in \"" + text + "\"";
    return false;
  }
  raws.push_back(current);
  for (const auto& raw : raws) {
    TChainElement element;
    ReadElement(raw, element);
    // Only a single empty piece is dropped, so all-blank text has no elements. "a,,b" keeps an
    // empty middle element.
    if (element.Text.empty() && raws.size() == 1) break;  // an empty text has no elements
    out.HasLabels = out.HasLabels || element.HasLabels;
    out.Elements.push_back(std::move(element));
  }
  return true;
}

std::string JoinElements(const std::vector<TChainElement>& elements, size_t first, size_t last) {
  std::string text;
  for (size_t i = first; i < last && i < elements.size(); ++i) {
    if (!text.empty()) text += ',';
    text += elements[i].Text;
  }
  return text;
}

}  // namespace tellamo
