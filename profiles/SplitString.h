#pragma once
// Splitting of preset texts: the "items" lists (at ",") and the catalogue's item texts (at "$$").
#include <string>
#include <string_view>
#include <vector>

namespace tellamo {

// Splits `Source` at every occurrence of the separator `ch`. An empty source gives an empty list;
// otherwise the result has one entry more than there are separators. Entries are not trimmed, so
// adjacent separators give an empty entry and a trailing separator an empty last entry.
// An empty separator gives the whole source as the only entry.
std::vector<std::string> SplitString(std::string_view Source, std::string_view ch);

// The same for the two-character separator "$$" of the catalogue's preset-list items.
std::vector<std::string> SplitString1(std::string_view Source, std::string_view ch = "$$");

}  // namespace tellamo
