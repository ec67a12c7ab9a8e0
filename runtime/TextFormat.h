#pragma once
// printf-style formatting into a std::string.
#include <cstdarg>
#include <string>

namespace tellamo {

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same with an argument list; `args` is used up as by vsnprintf.
std::string FormatV(const char* format, va_list args) __attribute__((format(printf, 1, 0)));

}  // namespace tellamo
