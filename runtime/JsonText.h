#pragma once
// JSON text for the reports Tellamo writes for scripts.
#include <cstddef>
#include <string>
#include <string_view>

namespace tellamo {

// `text` as a JSON string, quotes included. Quotes, backslashes and control characters are
// escaped; bytes that are no valid UTF-8 (a file name may hold any) become U+FFFD each, so the
// result is always valid JSON.
std::string JsonString(std::string_view text);

// The length of the valid UTF-8 sequence at text[i] (1 to 4), or 0 when none starts there:
// no overlong forms, no surrogates, nothing above U+10FFFF.
size_t Utf8SequenceLength(std::string_view text, size_t i);

}  // namespace tellamo
