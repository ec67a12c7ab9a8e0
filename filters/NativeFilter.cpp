#include "filters/NativeFilter.h"

#include <algorithm>

namespace tellamo {

// Looks for `format` by a linear search of PixelFormats().
bool TNativeFilter::Accepts(AVPixelFormat format) const {
  auto formats = PixelFormats();
  return std::find(formats.begin(), formats.end(), format) != formats.end();
}

}  // namespace tellamo
