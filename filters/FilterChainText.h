#pragma once
// Reads a -vf / -filter text far enough to find its elements: the text is split at top-level
// commas, respecting libavfilter's quoting ('...') and escaping (\x), and labels ([name]).
#include <optional>
#include <string>
#include <vector>

namespace tellamo {

struct TChainElement {
  std::string Text;                 // the element as written (trimmed), for libavfilter
  std::string Name;                 // filter name, unescaped, without an "@instance" suffix
  std::optional<std::string> Args;  // argument text after '=', unescaped; none without '='
  bool HasLabels = false;           // "[..]" before or after the element
};

struct TChainText {
  std::vector<TChainElement> Elements;
  bool HasLabels = false;   // some element has labels
  bool MultiChain = false;  // a top-level ';' (several chains, or a leading "sws_flags=...;")
};

// Splits `text`. Returns false with `error` set when a quote or label is left open.
bool SplitChainText(const std::string& text, TChainText& out, std::string& error);

// Joins elements [first, last) back into one chain text.
std::string JoinElements(const std::vector<TChainElement>& elements, size_t first, size_t last);

}  // namespace tellamo
