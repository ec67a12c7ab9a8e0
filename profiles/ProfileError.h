#pragma once
// Errors of the preset layer: a preset that cannot be read or written, a value that cannot be used.
#include <stdexcept>
#include <string>

namespace tellamo {

class TProfileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace tellamo
