#pragma once
// Small text helpers of the option code: formatting and strict number reading.
#include <cstdarg>
#include <cstdint>
#include <string>

namespace tellamo {

namespace opttext {

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string FormatV(const char* format, va_list args);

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
