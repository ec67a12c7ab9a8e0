/*
 * Implements a filter with two values, each clamped to -100..100, for the planar YUV formats
 * listed below. A value is either the filter's own number or one read from a registered value
 * cell. Init parses up to four fields and clamps the values. Filter then reads both values once
 * per frame, logs any change, and changes the pixels in place over the whole height.
 */
#include "filters/EqualizerFilter.h"

#include <string>

#include "filters/FilterArgs.h"

namespace tellamo {

namespace {

constexpr AVPixelFormat kEqualizerFormats[] = {
    AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV422P,  AV_PIX_FMT_YUV444P,  AV_PIX_FMT_YUV410P,  AV_PIX_FMT_YUV411P,
    AV_PIX_FMT_YUV440P, AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUVJ422P, AV_PIX_FMT_YUVJ444P, AV_PIX_FMT_YUVJ440P,
};

constexpr int32_t kMinValue = -100;
constexpr int32_t kMaxValue = 100;

}  // namespace

std::span<const AVPixelFormat> TEqualizerFilter::PixelFormats() const { return kEqualizerFormats; }

int TEqualizerFilter::ParseArgs(const char* args) {
  std::string error;
  auto fields = SplitFields(args, 4);
  for (size_t i = 0; i < fields.size(); ++i) {
    std::string_view field = TrimBlanks(fields[i]);
    if (field.empty()) continue;
    bool ok = true;
    // Fields 0 and 1 are the own values. Fields 2 and 3 are cell tokens, and a token of 0 attaches
    // no cell.
    if (i < 2) {
      int32_t v = 0;
      ok = ParseDecimal(field, v, error);
      if (ok) (i == 0 ? FFirst : FSecond).Own = v;
    } else {
      uint64_t token = 0;
      ok = ParseDecimal(field, token, error);
      if (ok && token != 0) {
        auto cell = FindFilterValueCell(token);
        if (!cell) {
          error = "no value cell " + std::string(field) + " is registered";
          ok = false;
        }
        (i == 2 ? FFirst : FSecond).Cell = std::move(cell);
      }
    }
    // The first bad field stops parsing and fails Init.
    if (!ok) {
      av_log(LogContext(), AV_LOG_ERROR, "failed to parsing parameters: %s\n", error.c_str());
      return -1;
    }
  }
  return 0;
}

int32_t TEqualizerFilter::Check(TValue& value, const char* name, bool clampedBecomesLast) {
  int32_t v = value.Read();
  if (v >= kMinValue && v <= kMaxValue) return v;
  // A read of 150 becomes 100 and one of -120 becomes -100. The cell, if any, gets both numbers;
  // otherwise the own value takes the limit.
  int32_t limit = v < kMinValue ? kMinValue : kMaxValue;
  if (value.Cell)
    value.Cell->Replace(v, limit);
  else
    value.Own = limit;
  av_log(LogContext(), AV_LOG_ERROR, "Invalid %s value %d, force to %d\n", name, v, limit);
  // In Filter the clamped value becomes Last, so the comparison there does not log the frame
  // again.
  if (clampedBecomesLast) value.Last = limit;
  return limit;
}

void TEqualizerFilter::LogValues(int32_t first, int32_t second) {
  FFirst.Last = first;
  FSecond.Last = second;
  av_log(LogContext(), AV_LOG_DEBUG, "%s:%d, %s:%d\n", FNames.First, first, FNames.Second, second);
}

int TEqualizerFilter::Init(const char* args) {
  FFirst = TValue{};
  FSecond = TValue{};
  if (args && ParseArgs(args) < 0) return -1;
  int32_t first = Check(FFirst, FNames.First, false);
  int32_t second = Check(FSecond, FNames.Second, false);
  LogValues(first, second);
  // Pixels are only processed when a value is nonzero or a cell can change it later.
  FPixelStep = first != 0 || second != 0 || FFirst.Cell || FSecond.Cell;
  return 0;
}

int TEqualizerFilter::Filter(TFramePtr& frame) {
  // The whole picture is one slice: the values are read once for it.
  int32_t first = Check(FFirst, FNames.First, true);
  int32_t second = Check(FSecond, FNames.Second, true);
  if (first != FFirst.Last || second != FSecond.Last) LogValues(first, second);
  // Frames whose two values read as zero pass through untouched, even when cells are attached.
  if (!FPixelStep || (first == 0 && second == 0)) return 0;
  // The picture is changed in place, so buffers shared with other frames are copied first.
  int ret = av_frame_make_writable(frame.get());
  if (ret < 0) return ret;
  ProcessSlice(*frame, 0, frame->height, first, second);
  return 0;
}

}  // namespace tellamo
