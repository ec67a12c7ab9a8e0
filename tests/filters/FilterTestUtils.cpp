/*
 * Implements the filter-test helpers: pictures filled from a pattern, plane sizes, packed plane
 * copies, chain props, a push, flush and pull run of a TVideoFilterChain, and capture of library
 * log lines. TLogCapture keeps its lines in one mutex-guarded global that every instance shares.
 * That global is filled through the libavutil log callback while an instance lives.
 */
#include "FilterTestUtils.h"

#include <gtest/gtest.h>

#include <cstdio>

using namespace tellamo;

namespace filtertest {

namespace {
// Shared by all TLogCapture instances. The callback runs on whichever thread logs, hence the
// mutex.
std::mutex gLogLock;
std::vector<TLogCapture::TLine> gLog;
}  // namespace

TFramePtr MakePicture(int width, int height, AVPixelFormat format, const TPattern& pattern) {
  TFramePtr frame = MakeFrame();
  frame->format = format;
  frame->width = width;
  frame->height = height;
  frame->sample_aspect_ratio = {1, 1};
  // Alignment 0 lets the library choose the alignment. On failure the helper returns null instead
  // of failing the test.
  if (av_frame_get_buffer(frame.get(), 0) < 0) return nullptr;
  const int planes = av_pix_fmt_count_planes(format);
  // Only visible samples are written; row padding keeps whatever the allocation left there.
  for (int p = 0; p < planes; ++p)
    for (int y = 0; y < PlaneHeight(*frame, p); ++y)
      for (int x = 0; x < PlaneWidth(*frame, p); ++x)
        frame->data[p][static_cast<ptrdiff_t>(y) * frame->linesize[p] + x] = pattern(p, x, y);
  return frame;
}

int PlaneWidth(const AVFrame& frame, int plane) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame.format));
  // Luma, alpha (plane 3) and every plane of an RGB format are full size.
  if (plane == 0 || plane == 3 || (d->flags & AV_PIX_FMT_FLAG_RGB)) return frame.width;
  // Negating around the arithmetic shift rounds up: width 161 with shift 1 gives -(-161 >> 1) =
  // -(-81) = 81.
  return -((-frame.width) >> d->log2_chroma_w);
}

int PlaneHeight(const AVFrame& frame, int plane) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame.format));
  if (plane == 0 || plane == 3 || (d->flags & AV_PIX_FMT_FLAG_RGB)) return frame.height;
  return -((-frame.height) >> d->log2_chroma_h);
}

std::vector<uint8_t> PlaneBytes(const AVFrame& frame, int plane) {
  std::vector<uint8_t> bytes;
  for (int y = 0; y < PlaneHeight(frame, plane); ++y)
    for (int x = 0; x < PlaneWidth(frame, plane); ++x) bytes.push_back(At(frame, plane, x, y));
  return bytes;
}

TVideoProps PropsOf(int width, int height, AVPixelFormat format, AVRational sar) {
  TVideoProps props;
  props.Width = width;
  props.Height = height;
  props.PixFmt = format;
  props.SampleAspect = sar;
  // The time base is one frame at 25 frames per second, so the pts values 0, 1, 2 that RunChain
  // sets are consecutive frames.
  props.TimeBase = {1, 25};
  props.FrameRate = {25, 1};
  return props;
}

std::vector<TFramePtr> RunChain(const std::string& description, const AVFrame& input, int count,
                                std::vector<AVPixelFormat> outFormats) {
  std::vector<TFramePtr> out;
  TVideoFilterChain chain;
  TVideoFilterChainConfig config;
  config.Input = PropsOf(input.width, input.height, static_cast<AVPixelFormat>(input.format),
                         input.sample_aspect_ratio);
  config.Description = description;
  config.OutFormats = std::move(outFormats);
  // A configuration failure fails the test through EXPECT and returns no frames.
  int ret = chain.Configure(config);
  EXPECT_EQ(ret, 0) << chain.LastError();
  if (ret < 0) return out;
  for (int i = 0; i < count; ++i) {
    TFramePtr copy = MakeFrame();
    // Each push is a new reference to the buffers of input, so output that passes through
    // untouched can share those buffers.
    EXPECT_EQ(av_frame_ref(copy.get(), &input), 0);
    copy->pts = i;
    EXPECT_EQ(chain.Push(copy.get()), 0) << "frame " << i;
  }
  // Flushing first drains every frame the chain still holds. Pull ends with AVERROR_EOF, and any
  // other error fails the test and stops the loop.
  EXPECT_EQ(chain.Flush(), 0);
  for (;;) {
    TFramePtr frame = MakeFrame();
    ret = chain.Pull(frame.get());
    if (ret == AVERROR_EOF) break;
    EXPECT_EQ(ret, 0);
    if (ret < 0) break;
    out.push_back(std::move(frame));
  }
  return out;
}

TLogCapture::TLogCapture() {
  std::lock_guard lock(gLogLock);
  // Constructing an instance clears lines left by an earlier capture. Any destructor restores the
  // default callback, so while two captures live, the end of either one stops both.
  gLog.clear();
  av_log_set_callback(&TLogCapture::Callback);
}

TLogCapture::~TLogCapture() { av_log_set_callback(av_log_default_callback); }

void TLogCapture::Callback(void* avcl, int level, const char* fmt, va_list vl) {
  char line[1024];
  int prefix = 1;
  // prefix = 1 asks for the context prefix, such as "[nativeeq @ ...]". Lines longer than the
  // buffer are cut.
  av_log_format_line(avcl, level, fmt, vl, line, sizeof line, &prefix);
  std::lock_guard lock(gLogLock);
  gLog.push_back({level, line});
}

std::vector<TLogCapture::TLine> TLogCapture::Lines() const {
  std::lock_guard lock(gLogLock);
  // Returns a copy, so callers iterate without holding the lock.
  return gLog;
}

bool TLogCapture::Has(int level, const std::string& text) const { return Count(level, text) > 0; }

int TLogCapture::Count(int level, const std::string& text) const {
  int n = 0;
  // The level must match exactly, and the text only has to be a substring, so one line can count
  // for several texts.
  for (const auto& line : Lines())
    if (line.Level == level && line.Text.find(text) != std::string::npos) ++n;
  return n;
}

}  // namespace filtertest
