/*
 * Text helpers for native filter arguments: trimming blanks, strict decimal parsing shared by the
 * int32_t and uint64_t overloads through one template, and splitting at ':' with a cap on the
 * field count.
 */
#include "filters/FilterArgs.h"

#include <charconv>

namespace tellamo {

// Any byte at or below ' ' counts as a blank, so control characters are trimmed too. All-blank
// text gives an empty view.
std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
  return text;
}

namespace {

template <typename T>
bool ParseDecimalT(std::string_view text, T& value, std::string& error) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  // from_chars accepts a leading '-' itself, so the sign is handled here and digits must follow.
  bool ok = !digits.empty() && digits.front() >= '0' && digits.front() <= '9';
  if (ok) {
    std::string signedText = negative ? "-" + std::string(digits) : std::string(digits);
    T parsed{};
    auto [end, ec] = std::from_chars(signedText.data(), signedText.data() + signedText.size(), parsed);
    // The parse must reach the end of the text, so "12abc" or "1 " fails. A value outside the
    // type's range fails through result_out_of_range.
    ok = ec == std::errc() && end == signedText.data() + signedText.size();
    if (ok) value = parsed;
  }
  if (!ok) error = "'" + std::string(text) + "' is not a valid integer value";
  return ok;
}

}  // namespace

bool ParseDecimal(std::string_view text, int32_t& value, std::string& error) {
  return ParseDecimalT(text, value, error);
}

bool ParseDecimal(std::string_view text, uint64_t& value, std::string& error) {
  return ParseDecimalT(text, value, error);
}

std::vector<std::string_view> SplitFields(std::string_view text, size_t maxFields) {
  std::vector<std::string_view> fields;
  // With maxFields 3, "a:b:c:d" gives "a", "b" and "c:d". Text without ':' gives one field, and so
  // does a maxFields of 0 or 1. Empty text gives one empty field.
  while (fields.size() + 1 < maxFields) {
    size_t colon = text.find(':');
    if (colon == std::string_view::npos) break;
    fields.push_back(text.substr(0, colon));
    text.remove_prefix(colon + 1);
  }
  fields.push_back(text);
  return fields;
}

}  // namespace tellamo
