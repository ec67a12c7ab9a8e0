#pragma once
// Argument text helpers of the native filters.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tellamo {

// Text without leading and trailing blanks (every character up to and including ' ').
std::string_view TrimBlanks(std::string_view text);

// A decimal integer: optional sign, then digits only, within the type's range. On failure returns
// false and sets `error` to "'<text>' is not a valid integer value".
bool ParseDecimal(std::string_view text, int32_t& value, std::string& error);
bool ParseDecimal(std::string_view text, uint64_t& value, std::string& error);

// Splits at ':' into at most `maxFields` fields; the last field keeps the rest of the text.
std::vector<std::string_view> SplitFields(std::string_view text, size_t maxFields);

}  // namespace tellamo
