#pragma once
#include <string>
#include <vector>

namespace tellamo {

// Tellamo's own version text.
std::string TellamoVersion();
// One line per FFmpeg library: "libavcodec  built 59.37.100  loaded 59.37.100".
std::vector<std::string> LibraryVersionLines();

}  // namespace tellamo
