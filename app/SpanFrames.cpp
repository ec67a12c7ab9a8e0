#include "app/SpanFrames.h"

#include <algorithm>
#include <cmath>

#include "decoder/FFDecode.h"
#include "runtime/UnicodeProtocol.h"

namespace tellamo {

QSize SpanFrameSize(QSize coded, double displayAspect, QSize bound, int64_t frames, int64_t budgetBytes) {
  if (coded.isEmpty()) return {};
  const double aspect = displayAspect > 0 ? displayAspect : static_cast<double>(coded.width()) / coded.height();
  // The display size keeps the coded height and widens or narrows the width.
  double w = coded.height() * aspect, h = coded.height();
  const double fit = std::min({1.0, bound.width() / w, bound.height() / h});
  w *= fit;
  h *= fit;
  const double bytes = w * h * 3 * static_cast<double>(std::max<int64_t>(frames, 1));
  if (budgetBytes > 0 && bytes > static_cast<double>(budgetBytes)) {
    const double shrink = std::sqrt(static_cast<double>(budgetBytes) / bytes);
    w *= shrink;
    h *= shrink;
  }
  return {std::max(1, static_cast<int>(std::lround(w))), std::max(1, static_cast<int>(std::lround(h)))};
}

int SpanFrameAt(const std::vector<TSpanFrame>& frames, int64_t us) {
  if (frames.empty()) return -1;
  const auto after = std::upper_bound(frames.begin(), frames.end(), us,
                                      [](int64_t t, const TSpanFrame& f) { return t < f.Us; });
  return after == frames.begin() ? 0 : static_cast<int>(after - frames.begin()) - 1;
}

namespace {

// The decoded picture as a display-shaped image of `size`.
QImage ScaledPicture(TFFDecoder& decoder, TBitmap& bitmap, QSize size) {
  decoder.SetBitmapBitsPixel(24);
  if (!decoder.CopyToBitmap(bitmap) || bitmap.Empty() || bitmap.PixelFormat() != pf24bit) return {};
  const QImage view(bitmap.Data(), bitmap.Width(), bitmap.Height(), bitmap.Stride(), QImage::Format_BGR888);
  return view.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).convertToFormat(QImage::Format_RGB888);
}

}  // namespace

bool DecodeSpanFrames(const std::string& file, int64_t startUs, int64_t lengthUs, QSize bound, int64_t budgetBytes,
                      TSpanFrames& out, const std::function<bool(int percent)>& keepGoing) {
  out = {};
  TFFDecoder decoder;
  decoder.SetTriggerEventInMainThread(false);
  if (!decoder.LoadFile(LocalFileURL(file), "")) {
    out.Error = decoder.LastErrMsg().empty() ? "cannot be opened" : decoder.LastErrMsg();
    return false;
  }
  const int stream = decoder.FirstVideoStreamIndex();
  if (stream < 0) {
    out.Error = "the file has no video stream";
    return false;
  }
  const TVideoStreamInfo info = decoder.GetVideoStreamInfo(stream);
  out.CodedWidth = info.Width;
  out.CodedHeight = info.Height;
  out.DisplayAspect = info.AspectRatio > 0 ? info.AspectRatio
                      : info.Height > 0    ? static_cast<double>(info.Width) / info.Height
                                           : 0;
  AVRational rate = info.FrameRate;
  if (rate.num <= 0 || rate.den <= 0) rate = decoder.FrameRate();
  out.FrameUs = TFFDecoder::FrameDuration(rate);
  if (out.FrameUs <= 0) out.FrameUs = 40000;
  const QSize size = SpanFrameSize({info.Width, info.Height}, out.DisplayAspect, bound,
                                   lengthUs / out.FrameUs + 1, budgetBytes);
  // As a conversion started at `startUs` does: the span begins with the picture at its start or
  // the first after it, and that picture's time is the span's 0. The conversion counts from the
  // file's start, the decoder from the stream's: pictures that start later than the file (the
  // sound first) are that much later to the conversion.
  const TFileStreamInfo fileInfo = decoder.FileStreamInfo();
  const int64_t lead = info.StartTime != AV_NOPTS_VALUE && fileInfo.StartTime != AV_NOPTS_VALUE
                           ? std::max<int64_t>(0, info.StartTimeScaled - fileInfo.StartTime)
                           : 0;
  const int64_t first = startUs - lead, end = first + lengthUs;
  if (first > 0) decoder.Seek(first);
  TBitmap bitmap;
  int64_t firstPts = AV_NOPTS_VALUE;
  while (decoder.Decode(stream)) {
    const TFrameInfo& frame = decoder.FrameInfo();
    if (frame.PTS == AV_NOPTS_VALUE || frame.PTS < first) continue;
    if (frame.PTS >= end) break;
    QImage picture = ScaledPicture(decoder, bitmap, size);
    if (picture.isNull()) continue;
    if (firstPts == AV_NOPTS_VALUE) firstPts = frame.PTS;
    // Pictures come in display order; one that goes back in time is left out.
    const int64_t us = frame.PTS - firstPts;
    if (!out.Frames.empty() && us <= out.Frames.back().Us) continue;
    out.Frames.push_back({us, std::move(picture)});
    if (keepGoing && !keepGoing(static_cast<int>(std::clamp<int64_t>(lengthUs > 0 ? us * 100 / lengthUs : 100, 0, 100)))) {
      out.Frames.clear();
      out.Error = "cancelled";
      return false;
    }
  }
  if (out.Frames.empty()) {
    out.Error = decoder.LastErrMsg().empty() ? "no picture in the span" : decoder.LastErrMsg();
    return false;
  }
  return true;
}

}  // namespace tellamo
