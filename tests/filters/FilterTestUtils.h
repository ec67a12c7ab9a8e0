#pragma once
// Helpers of the filter tests: generated pictures, sample access, running a chain, log capture.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "filters/FrameTypes.h"
#include "filters/VideoFilterChain.h"

extern "C" {
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
}

using namespace tellamo;

namespace filtertest {

// A picture of `format` whose sample (x, y) of plane p is pattern(p, x, y).
using TPattern = std::function<uint8_t(int plane, int x, int y)>;
TFramePtr MakePicture(int width, int height, AVPixelFormat format, const TPattern& pattern);

// Size of plane p of a frame (chroma sizes rounded up).
int PlaneWidth(const AVFrame& frame, int plane);
int PlaneHeight(const AVFrame& frame, int plane);
inline uint8_t At(const AVFrame& frame, int plane, int x, int y) {
  return frame.data[plane][static_cast<ptrdiff_t>(y) * frame.linesize[plane] + x];
}
// Plane p as a packed array (row by row, no padding).
std::vector<uint8_t> PlaneBytes(const AVFrame& frame, int plane);

TVideoProps PropsOf(int width, int height, AVPixelFormat format, AVRational sar = {1, 1});

// Configures a chain for `input`'s layout with `description`, pushes copies of `input` `count`
// times, flushes and returns what came out. Fails the current test when configuration fails.
std::vector<TFramePtr> RunChain(const std::string& description, const AVFrame& input, int count = 1,
                                std::vector<AVPixelFormat> outFormats = {});

// Collects what the libraries log while it lives.
class TLogCapture {
 public:
  struct TLine {
    int Level;
    std::string Text;
  };
  TLogCapture();
  ~TLogCapture();
  std::vector<TLine> Lines() const;
  // Whether a line at `level` contains `text`.
  bool Has(int level, const std::string& text) const;
  int Count(int level, const std::string& text) const;

 private:
  static void Callback(void* avcl, int level, const char* fmt, va_list vl);
};

}  // namespace filtertest
