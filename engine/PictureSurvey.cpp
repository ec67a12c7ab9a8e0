#include "engine/PictureSurvey.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "runtime/FFPointers.h"
#include "runtime/LookInput.h"
#include "runtime/UnicodeProtocol.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace tellamo {

namespace {

// A change of a pixel between two frames that counts as motion rather than coding noise.
constexpr int kMotionStep = 10;
// The share of pixels that must change for a frame to count as moving.
constexpr double kMovingShare = 0.001;

}  // namespace

TScanKind JudgeScan(const TFieldCounts& c) {
  if (c.MovingFrames < 4 || c.FieldChecks < 4) return TScanKind::Unknown;
  const double combed = static_cast<double>(c.CombedFrames) / c.FieldChecks;
  const double repeated = static_cast<double>(c.RepeatedFields) / c.MovingFrames;
  // A 3:2 cadence repeats a field in two frames of five and combs two or three of five (the frame
  // after a repeated field fits its neighbour as well as itself); interlaced video repeats none.
  if (repeated >= 0.2 && combed >= 0.15) return TScanKind::Telecined;
  if (combed >= 0.6) return TScanKind::Interlaced;
  return TScanKind::Progressive;
}

namespace {

// Pixels of each field (0 top, 1 bottom) that changed from `a` to `b`.
void ChangedPerField(const TLumaPicture& a, const TLumaPicture& b, int64_t changed[2]) {
  changed[0] = changed[1] = 0;
  for (int y = 0; y < a.Height; ++y) {
    const uint8_t* ra = &a.Samples[static_cast<size_t>(y) * a.Width];
    const uint8_t* rb = &b.Samples[static_cast<size_t>(y) * b.Width];
    int64_t n = 0;
    for (int x = 0; x < a.Width; ++x) n += std::abs(rb[x] - ra[x]) > kMotionStep;
    changed[y & 1] += n;
  }
}

bool SameShape(const TLumaPicture& a, const TLumaPicture& b) {
  return a.Width == b.Width && a.Height == b.Height && a.Width > 0 && a.Height > 0;
}

// How badly the odd lines of `bottom` fit between the even lines of `top`: the sum of their
// distances from the mean of the lines above and below.
int64_t WeaveMismatch(const TLumaPicture& top, const TLumaPicture& bottom) {
  int64_t sum = 0;
  const int w = top.Width;
  for (int y = 1; y + 1 < top.Height; y += 2) {
    const uint8_t* above = &top.Samples[static_cast<size_t>(y - 1) * w];
    const uint8_t* below = &top.Samples[static_cast<size_t>(y + 1) * w];
    const uint8_t* line = &bottom.Samples[static_cast<size_t>(y) * w];
    for (int x = 0; x < w; ++x) sum += std::abs(2 * line[x] - above[x] - below[x]);
  }
  return sum;
}

}  // namespace

int RepeatedField(const TLumaPicture& previous, const TLumaPicture& current) {
  if (!SameShape(previous, current)) return -1;
  int64_t changed[2];
  ChangedPerField(previous, current, changed);
  const double half = static_cast<double>(current.Width) * current.Height / 2;
  const int64_t most = std::max(changed[0], changed[1]);
  if (most < kMovingShare * half) return -1;
  if (changed[0] * 10 < changed[1]) return 1;
  if (changed[1] * 10 < changed[0]) return 2;
  return 0;
}

TFieldFit FieldFitOf(const TLumaPicture& previous, const TLumaPicture& current, const TLumaPicture& next) {
  TFieldFit fit;
  if (!SameShape(previous, current) || !SameShape(current, next)) return fit;
  fit.AsIs = WeaveMismatch(current, current);
  fit.WithPrevious = WeaveMismatch(current, previous);
  fit.WithNext = WeaveMismatch(current, next);
  fit.Pixels = static_cast<int64_t>(current.Width) * (current.Height / 2);
  return fit;
}

int CombedOrder(const TFieldFit& fit) {
  // A whole picture fits its own lines best: its bottom lines sit closer to its top lines than
  // those of the frames before and after, which moved away alike. Fields of two moments fit as
  // badly as the neighbouring field of the same moment does, and the two neighbours differ: the
  // one nearer in time fits better (the previous frame's bottom field for top-first video).
  const int64_t low = std::min(fit.WithPrevious, fit.WithNext), high = std::max(fit.WithPrevious, fit.WithNext);
  const int64_t spread = high - low;
  if (fit.Pixels <= 0 || spread * 2 < fit.Pixels) return 0;  // under half a level a pixel: nothing to go by
  if ((low - fit.AsIs) * 10 > spread * 3) return 0;           // the picture as it is fits clearly best
  if (fit.AsIs * 10 < low * 9) return 0;                       // ... or at least better
  return fit.WithPrevious < fit.WithNext ? 1 : 2;
}

TPictureRect NonBlackArea(const TLumaPicture& f) {
  // A line is black when nearly all of it is within a few levels of black; coding noise and the
  // odd bright pixel of a grainy bar are allowed.
  const int limit = f.Black + 24;
  std::vector<int> rowBright(static_cast<size_t>(f.Height), 0), columnBright(static_cast<size_t>(f.Width), 0);
  for (int y = 0; y < f.Height; ++y) {
    const uint8_t* row = &f.Samples[static_cast<size_t>(y) * f.Width];
    for (int x = 0; x < f.Width; ++x) {
      const int bright = row[x] > limit;
      rowBright[static_cast<size_t>(y)] += bright;
      columnBright[static_cast<size_t>(x)] += bright;
    }
  }
  const auto isPicture = [](int bright, int length) { return bright * 200 > length; };  // above 0.5 %
  int top = 0, bottom = f.Height - 1, left = 0, right = f.Width - 1;
  while (top <= bottom && !isPicture(rowBright[static_cast<size_t>(top)], f.Width)) ++top;
  if (top > bottom) return {};
  while (!isPicture(rowBright[static_cast<size_t>(bottom)], f.Width)) --bottom;
  while (left <= right && !isPicture(columnBright[static_cast<size_t>(left)], f.Height)) ++left;
  if (left > right) return {};
  while (!isPicture(columnBright[static_cast<size_t>(right)], f.Height)) --right;
  return {right - left + 1, bottom - top + 1, left, top};
}

TPictureRect EvenCropOf(const TPictureRect& area, int width, int height) {
  if (area.Width <= 0 || area.Height <= 0) return {width, height, 0, 0};
  const auto cut = [](int border) { return border < 4 ? 0 : border & ~1; };
  const int left = cut(area.X), top = cut(area.Y);
  const int right = cut(width - area.X - area.Width), bottom = cut(height - area.Y - area.Height);
  return {width - left - right, height - top - bottom, left, top};
}

namespace {

// The frame's luma in 8 bits: the first plane of YUV and grey formats, read directly; any other
// format through the scaler.
bool LumaOf(const AVFrame& frame, TLumaPicture& luma) {
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame.format));
  if (!desc || frame.width <= 0 || frame.height <= 0) return false;
  luma.Width = frame.width;
  luma.Height = frame.height;
  luma.Samples.resize(static_cast<size_t>(frame.width) * frame.height);
  const bool fullRange = frame.color_range == AVCOL_RANGE_JPEG || std::strncmp(desc->name, "yuvj", 4) == 0;
  const AVComponentDescriptor& y = desc->comp[0];
  const bool planar = !(desc->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM |
                                       AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_BE | AV_PIX_FMT_FLAG_FLOAT)) &&
                      y.plane == 0 && y.offset == 0 && y.shift == 0;
  if (planar && y.depth == 8 && y.step == 1) {
    for (int r = 0; r < frame.height; ++r)
      std::memcpy(&luma.Samples[static_cast<size_t>(r) * frame.width], frame.data[0] + static_cast<ptrdiff_t>(r) * frame.linesize[0],
                  static_cast<size_t>(frame.width));
    luma.Black = fullRange ? 0 : 16;
    return true;
  }
  if (planar && y.depth > 8 && y.depth <= 16 && y.step == 2) {
    for (int r = 0; r < frame.height; ++r) {
      const auto* src = reinterpret_cast<const uint16_t*>(frame.data[0] + static_cast<ptrdiff_t>(r) * frame.linesize[0]);
      uint8_t* dst = &luma.Samples[static_cast<size_t>(r) * frame.width];
      for (int x = 0; x < frame.width; ++x) dst[x] = static_cast<uint8_t>(std::min(255, src[x] >> (y.depth - 8)));
    }
    luma.Black = fullRange ? 0 : 16;
    return true;
  }
  TSwsPtr sws(sws_getContext(frame.width, frame.height, static_cast<AVPixelFormat>(frame.format), frame.width,
                             frame.height, AV_PIX_FMT_GRAY8, SWS_POINT, nullptr, nullptr, nullptr));
  if (!sws) return false;
  uint8_t* planes[4] = {luma.Samples.data(), nullptr, nullptr, nullptr};
  int strides[4] = {frame.width, 0, 0, 0};
  if (sws_scale(sws.get(), frame.data, frame.linesize, 0, frame.height, planes, strides) != frame.height) return false;
  luma.Black = 0;  // the scaler's grey is full range
  return true;
}

int FlaggedOrderOf(AVFieldOrder order) {
  switch (order) {
    case AV_FIELD_TT:
    case AV_FIELD_BT: return 1;  // top field shown first
    case AV_FIELD_BB:
    case AV_FIELD_TB: return 2;
    default: return 0;
  }
}

// The decoder and reading state of one survey.
class TSurveyReader {
 public:
  bool Open(const std::string& name) {
    std::string error;
    FInput = OpenInputForLook(name, FGuard, nullptr, error);
    if (!FInput) return false;
    AVFormatContext* raw = FInput.get();
    FStream = av_find_best_stream(raw, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (FStream < 0) return false;
    const AVStream* st = raw->streams[FStream];
    if (st->disposition & AV_DISPOSITION_ATTACHED_PIC) return false;
    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    if (!codec) return false;
    FDecoder.reset(avcodec_alloc_context3(codec));
    if (!FDecoder || avcodec_parameters_to_context(FDecoder.get(), st->codecpar) < 0) return false;
    FDecoder->thread_count = 0;
    FDecoder->thread_type = FF_THREAD_SLICE;  // no frame delay: the frames after a seek come at once
    if (avcodec_open2(FDecoder.get(), codec, nullptr) < 0) return false;
    FPacket.reset(av_packet_alloc());
    FFrame.reset(av_frame_alloc());
    return FPacket && FFrame;
  }

  const AVStream& Stream() const { return *FInput->streams[FStream]; }
  const AVFormatContext& Input() const { return *FInput; }

  // To the key frame at or before `us` (from the file's start); false when the file cannot seek.
  bool SeekTo(int64_t us) {
    const int64_t start = FInput->start_time == AV_NOPTS_VALUE ? 0 : FInput->start_time;
    if (avformat_seek_file(FInput.get(), -1, INT64_MIN, start + us, start + us, 0) < 0) return false;
    avcodec_flush_buffers(FDecoder.get());
    FEnded = false;
    return true;
  }

  // The next decoded frame, or null at the end (or on an error).
  const AVFrame* Next() {
    av_frame_unref(FFrame.get());
    while (true) {
      const int got = avcodec_receive_frame(FDecoder.get(), FFrame.get());
      if (got == 0) return FFrame.get();
      if (got != AVERROR(EAGAIN)) return nullptr;
      if (FEnded) return nullptr;
      const int read = av_read_frame(FInput.get(), FPacket.get());
      if (read < 0) {
        FEnded = true;
        avcodec_send_packet(FDecoder.get(), nullptr);
        continue;
      }
      if (FPacket->stream_index == FStream) avcodec_send_packet(FDecoder.get(), FPacket.get());
      av_packet_unref(FPacket.get());
    }
  }

  // The frame's time from the file's start in microseconds; 0 when it has none.
  int64_t TimeOf(const AVFrame& frame) const {
    const int64_t pts = frame.best_effort_timestamp;
    if (pts == AV_NOPTS_VALUE) return 0;
    const int64_t start = FInput->start_time == AV_NOPTS_VALUE ? 0 : FInput->start_time;
    return av_rescale_q(pts, Stream().time_base, AV_TIME_BASE_Q) - start;
  }

 private:
  TInputGuard FGuard;  // outlives the context (declared first, destroyed last)
  TInputFormatPtr FInput;
  TCodecContextPtr FDecoder;
  TPacketPtr FPacket;
  TFramePtr FFrame;
  int FStream = -1;
  bool FEnded = false;
};

// Adds one run of consecutive frames to the survey.
void MeasureRun(const std::vector<TLumaPicture>& run, const std::vector<int>& flaggedOrder, TPictureSurvey& s,
                TPictureRect& area) {
  for (size_t i = 0; i < run.size(); ++i) {
    const TLumaPicture& frame = run[i];
    const TPictureRect picture = NonBlackArea(frame);
    if (picture.Width > 0) {
      ++s.BorderSamples;
      if (area.Width == 0) {
        area = picture;
      } else {
        const int left = std::min(area.X, picture.X), top = std::min(area.Y, picture.Y);
        const int right = std::max(area.X + area.Width, picture.X + picture.Width);
        const int bottom = std::max(area.Y + area.Height, picture.Y + picture.Height);
        area = {right - left, bottom - top, left, top};
      }
    }
    ++s.Fields.Frames;
    // The pictures' own flags count where the stream says nothing.
    if (s.FlaggedOrder == 0) s.FlaggedOrder = flaggedOrder[i];
    if (i == 0) continue;
    const int repeated = RepeatedField(run[i - 1], frame);
    if (repeated < 0) continue;  // nothing moved
    ++s.Fields.MovingFrames;
    if (repeated > 0) ++s.Fields.RepeatedFields;
    if (i + 1 >= run.size()) continue;
    ++s.Fields.FieldChecks;
    const int combed = CombedOrder(FieldFitOf(run[i - 1], frame, run[i + 1]));
    if (combed > 0) ++s.Fields.CombedFrames;
    if (combed == 1) ++s.Fields.TopFirstVotes;
    if (combed == 2) ++s.Fields.BottomFirstVotes;
  }
}

}  // namespace

TPictureSurvey SurveyPicture(const std::string& url, const TSurveyOptions& options) {
  TPictureSurvey s;
  TSurveyReader reader;
  if (!reader.Open(url)) return s;
  const AVStream& st = reader.Stream();
  s.Width = st.codecpar->width;
  s.Height = st.codecpar->height;
  s.RateNum = st.r_frame_rate.num;
  s.RateDen = st.r_frame_rate.den > 0 ? st.r_frame_rate.den : 1;
  s.FlaggedOrder = FlaggedOrderOf(st.codecpar->field_order);
  const int64_t duration = reader.Input().duration;
  const int samples = duration > 0 ? std::max(1, options.Samples) : 1;  // no length: one run from the start
  TPictureRect area;
  int64_t reached = -1;  // the time of the last frame measured
  const int64_t frameUs = s.RateNum > 0 ? int64_t{1000000} * s.RateDen / s.RateNum : 40000;
  for (int k = 0; k < samples; ++k) {
    const int64_t target = duration > 0 ? duration * (2 * k + 1) / (2 * samples) : 0;
    // A place a few frames ahead is read on to (a short file, or places close together); one
    // further on is sought, and measured from the key frame before it (decoding on to the place
    // would cost up to a whole group of pictures a place); a file that cannot seek ends the look.
    const bool near = target <= reached + options.MaxSkippedFrames * frameUs;
    const bool sought = k > 0 && !near;
    if (sought && !reader.SeekTo(target)) break;
    std::vector<TLumaPicture> run;
    std::vector<int> flagged;
    int skipped = 0;
    const AVFrame* frame = nullptr;
    while ((frame = reader.Next()) != nullptr) {
      const int64_t at = reader.TimeOf(*frame);
      if (run.empty()) {
        // The key frame of a place already measured: this place adds nothing.
        if (sought && at <= reached) break;
        if (!sought && (at <= reached || at < target) && ++skipped <= options.MaxSkippedFrames) continue;
      }
      TLumaPicture luma;
      if (!LumaOf(*frame, luma)) break;
      if (!run.empty() && !SameShape(run.back(), luma)) break;
      run.push_back(std::move(luma));
      flagged.push_back(!frame->interlaced_frame ? 0 : frame->top_field_first ? 1 : 2);
      reached = std::max(reached, at);
      if (static_cast<int>(run.size()) >= options.FramesPerSample) break;
    }
    if (!run.empty()) {
      s.Width = run.front().Width;
      s.Height = run.front().Height;
      MeasureRun(run, flagged, s, area);
    }
    if (!frame) break;  // the end of the file: the later places lie beyond it
  }
  if (s.Fields.Frames == 0) return s;
  s.Done = true;
  s.Scan = JudgeScan(s.Fields);
  if (s.FlaggedOrder != 0)
    s.TopFieldFirst = s.FlaggedOrder == 1;
  else
    s.TopFieldFirst = s.Fields.TopFirstVotes >= s.Fields.BottomFirstVotes;
  s.Picture = EvenCropOf(area, s.Width, s.Height);
  if (area.Width == 0) s.Picture = {s.Width, s.Height, 0, 0};
  // Less than half the frame left on a side is a dark picture, not a border (a title on black,
  // a night scene in every sample): that side is kept whole.
  if (s.Picture.Width * 2 < s.Width) s.Picture.Width = s.Width, s.Picture.X = 0;
  if (s.Picture.Height * 2 < s.Height) s.Picture.Height = s.Height, s.Picture.Y = 0;
  return s;
}

std::string SurveyText(const TPictureSurvey& s) {
  if (!s.Done) return "not known";
  std::string text;
  switch (s.Scan) {
    case TScanKind::Unknown: text = s.FlaggedInterlaced() ? "interlaced (by its flags)" : "not known"; break;
    case TScanKind::Progressive: text = "progressive"; break;
    case TScanKind::Interlaced: text = "interlaced"; break;
    case TScanKind::Telecined: text = "telecined (3:2)"; break;
  }
  if (s.Scan == TScanKind::Interlaced || s.Scan == TScanKind::Telecined || s.FlaggedInterlaced())
    text += s.TopFieldFirst ? ", top field first" : ", bottom field first";
  if (s.HasBorders())
    text += ", borders: crop " + std::to_string(s.Picture.Width) + "x" + std::to_string(s.Picture.Height) + "+" +
            std::to_string(s.Picture.X) + "+" + std::to_string(s.Picture.Y);
  return text;
}

}  // namespace tellamo
