#pragma once
// Small text helpers of the option code: strict number reading (formatting is runtime's).
#include <cstdint>
#include <string>

#include "runtime/TextFormat.h"

namespace tellamo {

namespace opttext {

using tellamo::Format, tellamo::FormatV;  // the option code's callers name them opttext::

// Whole text as an integer: optional sign, then decimal digits, or hexadecimal after "$" or
// "0x". False when the text is not entirely such a number or is outside [min, max].
bool ReadInteger(const std::string& text, int64_t min, int64_t max, int64_t& value);
// Whole text as a C integer literal (decimal, "0x" hexadecimal, leading-zero octal), no sign.
bool ReadCInteger(const std::string& text, int64_t& value);
// Whole text as a floating-point number ("." decimal separator, any locale).
bool ReadFloat(const std::string& text, float& value);
bool ReadDouble(const std::string& text, double& value);

// Text without leading and trailing blanks and control characters.
std::string Trim(const std::string& text);

}  // namespace opttext

}  // namespace tellamo
