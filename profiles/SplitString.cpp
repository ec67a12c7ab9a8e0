/*
 * Both public splitters hand their arguments to one helper, so they split alike; only the default
 * separator of SplitString1 differs.
 */
#include "profiles/SplitString.h"

namespace tellamo {

namespace {

std::vector<std::string> SplitAt(std::string_view source, std::string_view separator) {
  std::vector<std::string> parts;
  if (source.empty()) return parts;
  if (separator.empty()) {
    parts.emplace_back(source);
    return parts;
  }
  std::string_view rest = source;
  // Each separator found ends an entry; what follows the last one is the final entry: "a,,b," at
  // "," gives "a", "", "b", "".
  for (std::size_t at = rest.find(separator); at != std::string_view::npos; at = rest.find(separator)) {
    parts.emplace_back(rest.substr(0, at));
    rest.remove_prefix(at + separator.size());
  }
  parts.emplace_back(rest);
  return parts;
}

}  // namespace

std::vector<std::string> SplitString(std::string_view Source, std::string_view ch) {
  return SplitAt(Source, ch);
}

std::vector<std::string> SplitString1(std::string_view Source, std::string_view ch) {
  return SplitAt(Source, ch);
}

}  // namespace tellamo
