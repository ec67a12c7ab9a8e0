/*
 * Ties a parsed graph text to its buffer endpoints through AVFilterInOut records, and turns FFmpeg
 * error codes into text.
 */
#include "filters/FilterGraphEnds.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

namespace tellamo {

TFilterInOutPtr MakeFilterEnd(const char* name, AVFilterContext* ctx) {
  TFilterInOutPtr io(avfilter_inout_alloc());
  if (!io) return nullptr;
  io->name = av_strdup(name);
  io->filter_ctx = ctx;
  io->pad_idx = 0;
  io->next = nullptr;
  // The name copy is checked only after the fields are set. On failure the caller gets null.
  if (!io->name) return nullptr;
  return io;
}

std::string FilterErrorText(int code) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, buf, sizeof buf);
  return buf;
}

}  // namespace tellamo
