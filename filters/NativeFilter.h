#pragma once
// A video filter of Tellamo's own, run as one stage of a video filter chain. It works on whole
// pictures (one slice per frame) on the job's worker thread.
#include <span>

#include "filters/FrameTypes.h"

extern "C" {
#include <libavutil/log.h>
}

namespace tellamo {

class TNativeFilter {
 public:
  virtual ~TNativeFilter() = default;
  TNativeFilter(const TNativeFilter&) = delete;
  TNativeFilter& operator=(const TNativeFilter&) = delete;

  // The registered name ("nativeeq", ...).
  virtual const char* Name() const = 0;
  // Parses the argument text (nullptr when the element had none). Returns 0 or a negative code;
  // the reason goes to the library log.
  virtual int Init(const char* args) = 0;
  // The pixel formats the filter accepts, in order of preference; the output has the input's.
  virtual std::span<const AVPixelFormat> PixelFormats() const = 0;
  // Prepares for pictures of `in` (its pixel format is one of PixelFormats()) and tells what the
  // filter delivers. Returns 0 or a negative code.
  virtual int Configure(const TVideoProps& in, TVideoProps& out) = 0;
  // Filters one picture of the configured input. The filter may change the picture in place
  // (making it writable first) or replace `frame` by a new one. Returns 0 or a negative code.
  virtual int Filter(TFramePtr& frame) = 0;

  bool Accepts(AVPixelFormat format) const;
  // Context for av_log: messages appear as "[name @ 0x...] text".
  void* LogContext() { return &FLog; }

 protected:
  explicit TNativeFilter(const AVClass* logClass) { FLog.Class = logClass; }

 private:
  struct {
    const AVClass* Class;
  } FLog;
};

// A log class named after a filter, for the constructor of TNativeFilter.
inline AVClass MakeFilterLogClass(const char* filterName) {
  AVClass logClass{};
  logClass.class_name = filterName;
  logClass.item_name = av_default_item_name;
  logClass.version = LIBAVUTIL_VERSION_INT;
  return logClass;
}

}  // namespace tellamo
