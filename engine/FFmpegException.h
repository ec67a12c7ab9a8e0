#pragma once
// The exception a job raises for a fatal condition; the job's run and the task API catch it.
#include <stdexcept>
#include <string>

namespace tellamo {

class FFmpegException : public std::runtime_error {
 public:
  explicit FFmpegException(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace tellamo
