/*
 * Reads numbers from option text strictly: the whole text must be the number, with no blanks and
 * only the prefixes each reader allows. The integer readers work out the sign and base, then
 * ReadMagnitude checks the digits and ApplySign checks the range. The real readers share one
 * template over std::from_chars, which ignores the locale.
 */
#include "engine/OptionText.h"

#include <cctype>
#include <charconv>

namespace tellamo {

namespace opttext {

namespace {

// Reads an unsigned magnitude in `base` covering [p, end) exactly.
bool ReadMagnitude(const char* p, const char* end, int base, uint64_t& out) {
  if (p == end) return false;
  // from_chars rejects a sign, overflow and a "0x" prefix, so callers strip prefixes first; ptr ==
  // end rejects trailing text such as "12x".
  auto [ptr, ec] = std::from_chars(p, end, out, base);
  return ec == std::errc() && ptr == end;
}

bool ApplySign(bool negative, uint64_t mag, int64_t min, int64_t max, int64_t& value) {
  if (negative) {
    // The magnitude of INT64_MIN is one more than INT64_MAX. "-9223372036854775808" gives 2^63 and
    // maps straight to INT64_MIN, because negating it as int64_t would overflow.
    if (mag > static_cast<uint64_t>(INT64_MAX) + 1) return false;
    const int64_t v = mag == static_cast<uint64_t>(INT64_MAX) + 1 ? INT64_MIN : -static_cast<int64_t>(mag);
    if (v < min || v > max) return false;
    value = v;
    return true;
  }
  if (mag > static_cast<uint64_t>(INT64_MAX)) return false;
  const int64_t v = static_cast<int64_t>(mag);
  if (v < min || v > max) return false;
  value = v;
  return true;
}

}  // namespace

bool ReadInteger(const std::string& text, int64_t min, int64_t max, int64_t& value) {
  const char* p = text.data();
  const char* end = p + text.size();
  bool negative = false;
  if (p != end && (*p == '+' || *p == '-')) {
    negative = *p == '-';
    ++p;
  }
  int base = 10;
  if (p != end && *p == '$') {
    base = 16;
    ++p;
  } else if (end - p >= 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    base = 16;
    p += 2;
  }
  uint64_t mag = 0;
  if (!ReadMagnitude(p, end, base, mag)) return false;
  return ApplySign(negative, mag, min, max, value);
}

bool ReadCInteger(const std::string& text, int64_t& value) {
  const char* p = text.data();
  const char* end = p + text.size();
  int base = 10;
  if (end - p >= 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    base = 16;
    p += 2;
  } else if (end - p >= 2 && p[0] == '0') {
    base = 8;
    ++p;
  }
  uint64_t mag = 0;
  if (!ReadMagnitude(p, end, base, mag)) return false;
  return ApplySign(false, mag, 0, INT64_MAX, value);
}

namespace {
template <typename T>
bool ReadReal(const std::string& text, T& value) {
  const char* p = text.data();
  const char* end = p + text.size();
  // from_chars accepts '-' but not '+', so only '+' is skipped here; "+" alone is then empty and
  // fails.
  if (p != end && *p == '+') ++p;
  if (p == end) return false;
  T v{};
  auto [ptr, ec] = std::from_chars(p, end, v);
  if (ec != std::errc() || ptr != end) return false;
  value = v;
  return true;
}
}  // namespace

bool ReadFloat(const std::string& text, float& value) { return ReadReal(text, value); }
bool ReadDouble(const std::string& text, double& value) { return ReadReal(text, value); }

std::string Trim(const std::string& text) {
  // Every byte up to the space (controls included) counts as blank. The unsigned cast keeps bytes
  // of 0x80 and above, such as UTF-8 text, from counting as blank.
  auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  size_t b = 0, e = text.size();
  while (b < e && blank(text[b])) ++b;
  while (e > b && blank(text[e - 1])) --e;
  return text.substr(b, e - b);
}

}  // namespace opttext

}  // namespace tellamo
