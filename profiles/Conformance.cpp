/*
 * Probes a media file and measures it against a preset's limits. MeasureMedia opens the input,
 * records the container and every audio stream, then ReadVideo takes the first video stream that
 * is not cover art and reads its codec, profile, level, size and frame rate. Frame timing comes
 * from the MP4/QuickTime index when it is complete, or else from reading every packet.
 * ReadVideoTiming turns that timing into an average bit rate, per-frame bits in decoding order and
 * the longest key-frame gap. CheckConformance then runs the container, video and audio checks in
 * that order, adding a check only for limits the preset sets, and its summary names the first one
 * that fails.
 */
#include "profiles/Conformance.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <set>

#include "runtime/FFPointers.h"
#include "runtime/JsonText.h"
#include "runtime/LookInput.h"
#include "runtime/UnicodeProtocol.h"

namespace tellamo {

namespace {

// The first video stream that is a picture sequence (cover art attached to audio is none).
int FirstVideoStream(const AVFormatContext* ctx) {
  for (unsigned i = 0; i < ctx->nb_streams; ++i) {
    const AVStream* st = ctx->streams[i];
    if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(st->disposition & AV_DISPOSITION_ATTACHED_PIC))
      return static_cast<int>(i);
  }
  // -1 makes ReadVideo leave HasVideo false, so every picture limit becomes an Absent check.
  return -1;
}

// The stream's level on the scale its codec's documents use.
void ReadLevel(const AVCodecParameters* par, TMediaFacts& facts) {
  // A negative level leaves Level at -1 and LevelText empty, which AtMost reports as "unknown" and
  // fails.
  if (par->level < 0) return;
  switch (par->codec_id) {
    case AV_CODEC_ID_H264:
      if (par->level == 9) {  // level_idc 9 is level 1b, between 1 and 1.1
        facts.Level = 1.05;
        facts.LevelText = "1b";
        return;
      }
      // H.264 stores ten times the level: 31 gives 3.1.
      facts.Level = par->level / 10.0;
      break;
    // HEVC stores thirty times the level: 123 gives 4.1.
    case AV_CODEC_ID_HEVC: facts.Level = par->level / 30.0; break;
    // AV1 packs major minus 2 in the upper bits and the minor in the low two bits: 9 gives 2 + 2 +
    // 1/10 = 4.1.
    case AV_CODEC_ID_AV1: facts.Level = 2 + (par->level >> 2) + (par->level & 3) / 10.0; break;
    // Other codecs keep Level at -1, so a level limit on them fails as "unknown".
    default: return;
  }
  char text[16];
  std::snprintf(text, sizeof text, "%.1f", facts.Level);
  facts.LevelText = text;
}

// Sizes, times and key-frame times of the video stream's frames, in the stream's time base.
struct TVideoTiming {
  // Summed as a double so that a long stream's total cannot overflow.
  double Bytes = 0;
  int64_t First = AV_NOPTS_VALUE, End = AV_NOPTS_VALUE;
  std::vector<int64_t> Keys;
  std::vector<std::pair<int64_t, int64_t>> Decoding;  // decoding time and bytes of each frame

  // A frame goes into Decoding whenever it has a decoding time, even without a presentation time.
  // The span and key list need a presentation time. A negative duration counts as zero when
  // extending End.
  void Add(int64_t size, int64_t time, int64_t duration, bool key, int64_t decodingTime) {
    Bytes += static_cast<double>(size);
    if (decodingTime != AV_NOPTS_VALUE) Decoding.emplace_back(decodingTime, size);
    if (time == AV_NOPTS_VALUE) return;
    if (First == AV_NOPTS_VALUE || time < First) First = time;
    const int64_t end = time + std::max<int64_t>(duration, 0);
    if (End == AV_NOPTS_VALUE || end > End) End = end;
    if (key) Keys.push_back(time);
  }
};

// MP4 and QuickTime files list every frame with its size, place and key flag in their index: no
// need to read the frames. Fragmented files list only what was read so far, so they take the long
// way. 1 when the index was used, 0 when it cannot be, -1 when it names frames past the file's end.
int TimingFromIndex(AVFormatContext* ctx, const AVStream* st, TVideoTiming& timing, std::string& error) {
  // Only the mov demuxer (its name list contains "mov") with a known frame count qualifies. A
  // frame count that differs from the index size means a fragmented or partly read index, and the
  // packets are read instead.
  if (std::string(ctx->iformat->name).find("mov") == std::string::npos || st->nb_frames <= 0) return 0;
  const int count = avformat_index_get_entries_count(st);
  if (count != st->nb_frames) return 0;
  // The index has no durations: the last frame lasts one frame period.
  int64_t period = 0;
  // One frame period in stream ticks, e.g. 30 fps with time base 1/15360 gives 512. With no
  // average rate it is 0, and the last frame adds no length.
  if (st->avg_frame_rate.num > 0 && st->avg_frame_rate.den > 0)
    period = av_rescale_q(1, av_inv_q(st->avg_frame_rate), st->time_base);
  int64_t end = 0;
  for (int i = 0; i < count; ++i) {
    const AVIndexEntry* entry = avformat_index_get_entry(const_cast<AVStream*>(st), i);
    if (!entry) continue;
    // The furthest byte is taken over every entry, discarded ones included, so the truncation test
    // below sees them all.
    end = std::max(end, entry->pos + entry->size);
    if (entry->flags & AVINDEX_DISCARD_FRAME) continue;
    // The index holds decoding times; the pictures' own order does not change a bit rate or a gap.
    timing.Add(entry->size, entry->timestamp, period, entry->flags & AVINDEX_KEYFRAME, entry->timestamp);
  }
  // A file cut short (a broken copy or download) still has its whole index at the front.
  const int64_t size = ctx->pb ? avio_size(ctx->pb) : -1;
  // Without a known positive file size the truncation test is skipped and the index is trusted.
  if (size > 0 && end > size) {
    error = "the file ends before its last video frame";
    return -1;
  }
  return 1;
}

// Every packet of the video stream is read (the other streams are skipped by the demuxer).
bool TimingFromPackets(AVFormatContext* ctx, int video, TVideoTiming& timing, std::string& error) {
  // Discarding every other stream makes av_read_frame return only video packets.
  for (unsigned i = 0; i < ctx->nb_streams; ++i)
    if (static_cast<int>(i) != video) ctx->streams[i]->discard = AVDISCARD_ALL;
  TPacketPtr packet(av_packet_alloc());
  if (!packet) {
    error = "out of memory";
    return false;
  }
  while (true) {
    const int ret = av_read_frame(ctx, packet.get());
    // End of file is the only successful way out of the loop. An interrupted read (AVERROR_EXIT)
    // is reported as "stopped" instead of as an FFmpeg error text.
    if (ret == AVERROR_EOF) return true;
    if (ret == AVERROR_EXIT) {
      error = "stopped";
      return false;
    }
    if (ret < 0) {
      error = AvErrorText(ret);
      return false;
    }
    if (packet->stream_index == video) {
      // The presentation time falls back to the decoding time, and the decoding time below falls
      // back to the presentation time.
      const int64_t time = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
      timing.Add(packet->size, time, packet->duration, packet->flags & AV_PKT_FLAG_KEY,
                 packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts);
    }
    // The packet is released before it is reused for the next read.
    av_packet_unref(packet.get());
  }
}

void ReadVideoTiming(const TVideoTiming& timing, const AVStream* st, TMediaFacts& facts) {
  const double base = av_q2d(st->time_base);
  // Average rate over the presented span, e.g. 3,750,000 bytes over 30 s gives 1,000,000 bit/s.
  // Without a span it falls back to the stream's stated rate; failing that it stays -1.
  if (timing.First != AV_NOPTS_VALUE && timing.End > timing.First) {
    const double span = static_cast<double>(timing.End - timing.First) * base;
    facts.VideoBitrate = timing.Bytes * 8 / span;
  } else if (st->codecpar->bit_rate > 0) {
    facts.VideoBitrate = static_cast<double>(st->codecpar->bit_rate);
  }
  std::vector<std::pair<int64_t, int64_t>> decoding = timing.Decoding;
  // Stable, so frames with equal decoding times keep the order they were read in.
  std::stable_sort(decoding.begin(), decoding.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [time, bytes] : decoding)
    facts.VideoFrameBits.emplace_back(static_cast<double>(time) * base, static_cast<double>(bytes) * 8);
  std::vector<int64_t> keys = timing.Keys;
  std::sort(keys.begin(), keys.end());
  // Each key frame's interval runs to the next key frame, and the last one runs to End. Keys at 0,
  // 2 and 5 s with End at 6 s give 2, 3 and 1, so the maximum is 3. Without key frames the value
  // stays -1.
  for (size_t i = 0; i < keys.size(); ++i) {
    const int64_t next = i + 1 < keys.size() ? keys[i + 1] : timing.End;
    facts.MaxKeyInterval = std::max(facts.MaxKeyInterval, static_cast<double>(next - keys[i]) * base);
  }
}

bool ReadVideo(AVFormatContext* ctx, TMediaFacts& facts, std::string& error) {
  const int video = FirstVideoStream(ctx);
  if (video < 0) return true;
  const AVStream* st = ctx->streams[video];
  const AVCodecParameters* par = st->codecpar;
  facts.HasVideo = true;
  facts.VideoCodec = avcodec_get_name(par->codec_id);
  if (const char* profile = avcodec_profile_name(par->codec_id, par->profile)) facts.Profile = profile;
  ReadLevel(par, facts);
  facts.Width = par->width;
  facts.Height = par->height;
  // The average frame rate is preferred; r_frame_rate is used only when it is unset.
  const AVRational rate = st->avg_frame_rate.num > 0 && st->avg_frame_rate.den > 0 ? st->avg_frame_rate : st->r_frame_rate;
  if (rate.num > 0 && rate.den > 0) facts.FrameRate = av_q2d(rate);
  TVideoTiming timing;
  const int indexed = TimingFromIndex(ctx, st, timing, error);
  // A truncated index fails at once. An unusable index falls back to reading packets, whose
  // failure also fails.
  if (indexed < 0 || (indexed == 0 && !TimingFromPackets(ctx, video, timing, error))) return false;
  ReadVideoTiming(timing, st, facts);
  return true;
}

}  // namespace

double BufferedBitrate(const std::vector<std::pair<double, double>>& frames, double bufferBits) {
  if (frames.empty()) return -1;
  // The buffer holds what came in and has not yet gone out at `rate`.
  const auto overflows = [&](double rate) {
    // Leaky bucket: the level drains at `rate` over the time since the previous frame, never below
    // zero, then takes the new frame. Overflow is tested after the frame is added.
    double level = 0;
    double previous = frames.front().first;
    for (const auto& [time, bits] : frames) {
      level = std::max(0.0, level - rate * (time - previous)) + bits;
      previous = time;
      if (level > bufferBits) return true;
    }
    return false;
  };
  // A frame bigger than the buffer overflows at any rate.
  for (const auto& frame : frames)
    if (frame.second > bufferBits) return std::numeric_limits<double>::infinity();
  // The rate doubles from 1 Mbit/s until one fits. Frames at a single decoding time that together
  // exceed the buffer never fit, and the 1e13 cap catches them.
  double low = 0, high = 1e6;
  while (overflows(high)) {
    low = high;
    high *= 2;
    if (high > 1e13) return std::numeric_limits<double>::infinity();  // frames at one instant
  }
  // To a bit per second.
  while (high - low > 1) {
    const double middle = (low + high) / 2;
    (overflows(middle) ? low : high) = middle;
  }
  return high;
}

bool MeasureMedia(const std::string& file, TMediaFacts& facts, std::string& error, const std::atomic<bool>* cancel) {
  // The facts are reset first, so a failed measurement never leaves values from an earlier file.
  facts = TMediaFacts();
  TInputGuard guard;
  TInputFormatPtr ctx = OpenInputForLook(file, guard, cancel, error);
  if (!ctx) return false;
  facts.Container = ctx->iformat->name;
  for (unsigned i = 0; i < ctx->nb_streams; ++i) {
    const AVCodecParameters* par = ctx->streams[i]->codecpar;
    // Every audio stream is recorded, in stream order.
    if (par->codec_type == AVMEDIA_TYPE_AUDIO)
      facts.Audio.push_back({avcodec_get_name(par->codec_id), par->ch_layout.nb_channels, par->sample_rate});
  }
  if (!ReadVideo(ctx.get(), facts, error)) return false;
  // The guard is read only after the whole read, so a refusal it records turns an otherwise
  // complete measurement into a failure with its message.
  if (guard.Refused()) {
    error = guard.Message();
    return false;
  }
  return true;
}

namespace {

std::string Joined(const std::vector<std::string>& items, const std::string& separator) {
  std::string text;
  // The separator goes only between items, so one item comes back unchanged.
  for (const std::string& item : items) text += (text.empty() ? "" : separator) + item;
  return text;
}

bool Listed(const std::vector<std::string>& list, const std::string& name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// A number as people write it: "30", "29.97", "0.6".
std::string NumberText(double value, int decimals = 2) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  std::string s = text;
  // Trailing zeros are trimmed only after a decimal point: 29.97002997 gives "29.97" and 30 gives
  // "30". With 0 decimals, "1000" keeps its zeros.
  if (s.find('.') != std::string::npos) {
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
  }
  return s;
}

std::string CodecTitle(const std::string& codec) {
  static const std::map<std::string, std::string> titles = {
      {"h264", "H.264"},        {"hevc", "H.265"},         {"mpeg4", "MPEG-4"},       {"mpeg2video", "MPEG-2"},
      {"mpeg1video", "MPEG-1"}, {"h263", "H.263"},         {"wmv1", "WMV 7"},         {"wmv2", "WMV 8"},
      {"wmv3", "WMV 9"},        {"vp8", "VP8"},            {"vp9", "VP9"},            {"av1", "AV1"},
      {"mjpeg", "Motion JPEG"}, {"theora", "Theora"},      {"msmpeg4v2", "MS-MPEG4 v2"}, {"aac", "AAC"},
      {"mp3", "MP3"},           {"mp2", "MP2"},            {"ac3", "AC-3"},           {"opus", "Opus"},
      {"vorbis", "Vorbis"},     {"wmav2", "WMA"},          {"flac", "FLAC"}};
  const auto it = titles.find(codec);
  // Codecs without a title are shown by their FFmpeg name as they are.
  return it == titles.end() ? codec : it->second;
}

// "H.264 Main@3.1, 1280x720, 30 fps" or, without video, "AAC, 2 channels, 48000 Hz".
std::string Description(const TMediaFacts& facts) {
  if (facts.HasVideo) {
    std::string text = CodecTitle(facts.VideoCodec);
    if (!facts.Profile.empty()) text += " " + facts.Profile;
    if (!facts.LevelText.empty()) text += "@" + facts.LevelText;
    text += ", " + std::to_string(facts.Width) + "x" + std::to_string(facts.Height);
    if (facts.FrameRate > 0) text += ", " + NumberText(facts.FrameRate) + " fps";
    return text;
  }
  // Only the first audio stream is described.
  if (facts.Audio.empty()) return "no video and no audio";
  const TAudioFacts& audio = facts.Audio.front();
  return CodecTitle(audio.Codec) + ", " + std::to_string(audio.Channels) + " channels, " +
         std::to_string(audio.SampleRate) + " Hz";
}

class TChecker {
 public:
  // Keeps a reference, so the checker must not outlive the vector it fills.
  explicit TChecker(std::vector<TConformanceCheck>& checks) : FChecks(checks) {}

  // The actual value must be one of the list.
  void OneOf(const char* name, const std::vector<std::string>& allowed, const std::vector<std::string>& actual,
             const std::string& none) {
    // An empty list means the preset sets no such limit, and no check is added.
    if (allowed.empty()) return;
    // The check starts passing, so no actual values (no stream of that kind) pass. The first value
    // not in the list fails it and stops the scan.
    TConformanceCheck check{name, true, Joined(allowed, ","), actual.empty() ? none : Joined(actual, ","), {}};
    for (const std::string& value : actual)
      if (!Listed(allowed, value)) {
        check.Pass = false;
        check.Broken = std::string(name) + " " + value + " is not " + Joined(allowed, " or ");
        break;
      }
    FChecks.push_back(check);
  }

  // The actual value (below 0 when unknown) must be at most the limit; `slack` is the share of
  // the limit that rounding may add (a rate of 30000/1001 is "29.97").
  void AtMost(const char* name, const std::optional<TLimitNumber>& limit, double actual, const std::string& actualText,
              double slack = 0) {
    if (!limit) return;
    // An unknown (negative) value fails. For a 29.97 fps limit with slack 1e-4, 30000/1001 =
    // 29.97003 is at most 29.973 and passes.
    TConformanceCheck check{name, actual >= 0 && actual <= limit->Value * (1 + slack) + 1e-9, limit->Text,
                            actual >= 0 ? actualText : "unknown", {}};
    if (!check.Pass) check.Broken = std::string(name) + " " + check.Actual + " is above " + limit->Text;
    FChecks.push_back(check);
  }

  // The file has no stream of the kind the limit is about: nothing there breaks it.
  void Absent(const char* name, const std::optional<TLimitNumber>& limit, const std::string& actualText) {
    if (limit) FChecks.push_back({name, true, limit->Text, actualText, {}});
  }

 private:
  std::vector<TConformanceCheck>& FChecks;
};

// Splits the demuxer's comma list. An empty string or a trailing comma yields an empty name.
std::vector<std::string> ContainerNames(const std::string& container) {
  std::vector<std::string> names;
  size_t start = 0;
  while (start <= container.size()) {
    const size_t comma = container.find(',', start);
    names.push_back(container.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return names;
}

void CheckContainer(const TMediaFacts& facts, const TPresetLimits& limits, std::vector<TConformanceCheck>& checks) {
  if (limits.Containers.empty()) return;
  TConformanceCheck check{"container", false, Joined(limits.Containers, ","), facts.Container, {}};
  // Passing needs only one of the demuxer's names to be listed: "mov,mp4,m4a,3gp,3g2,mj2" fits a
  // limit of "mp4".
  for (const std::string& name : ContainerNames(facts.Container)) check.Pass = check.Pass || Listed(limits.Containers, name);
  if (!check.Pass) check.Broken = "container " + facts.Container + " is not " + Joined(limits.Containers, " or ");
  checks.push_back(check);
}

void CheckVideo(const TMediaFacts& facts, const TPresetLimits& limits, TChecker& checker) {
  // A file without pictures has nothing for a picture limit to refuse.
  const bool video = facts.HasVideo;
  const std::vector<std::string> codec = video ? std::vector<std::string>{facts.VideoCodec} : std::vector<std::string>{};
  checker.OneOf("video codec", limits.VideoCodecs, codec, "no video");
  const std::vector<std::string> profile =
      !video ? std::vector<std::string>{} : std::vector<std::string>{facts.Profile.empty() ? "unknown" : facts.Profile};
  checker.OneOf("profile", limits.Profiles, profile, "no video");
  if (!video) {
    checker.Absent("level", limits.MaxLevel, "no video");
    checker.Absent("width", limits.MaxWidth, "no video");
    checker.Absent("height", limits.MaxHeight, "no video");
    checker.Absent("frame rate", limits.MaxFrameRate, "no video");
    checker.Absent("video bit rate", limits.MaxVideoBitrate, "no video");
    checker.Absent("key-frame interval", limits.MaxKeyInterval, "no video");
    return;
  }
  checker.AtMost("level", limits.MaxLevel, facts.Level, facts.LevelText);
  checker.AtMost("width", limits.MaxWidth, facts.Width, std::to_string(facts.Width));
  checker.AtMost("height", limits.MaxHeight, facts.Height, std::to_string(facts.Height));
  checker.AtMost("frame rate", limits.MaxFrameRate, facts.FrameRate, NumberText(facts.FrameRate) + " fps", 1e-4);
  // With both a buffer size and a maximum rate, the buffered rate is checked. An infinite rate
  // becomes 1e300 so AtMost fails with a worded value, and no frames gives -1, which fails as
  // unknown.
  if (limits.VideoBuffer && limits.MaxVideoBitrate) {
    // The target's rate is that of its decoder's buffer: what a buffer of its size takes in
    // without overflowing, so that a large picture the buffer holds is no breach.
    const double rate = BufferedBitrate(facts.VideoFrameBits, limits.VideoBuffer->Value);
    const std::string buffer = " (" + limits.VideoBuffer->Text + "-bit buffer)";
    const std::string text = std::isinf(rate) ? std::string("a picture larger than the buffer")
                                              : NumberText(rate / 1000, 0) + "k";
    checker.AtMost("video bit rate", limits.MaxVideoBitrate, std::isinf(rate) ? 1e300 : rate, text + buffer);
  } else {
    // In thousands rounded to a whole number: 1,234,567 bit/s shows as "1235k".
    checker.AtMost("video bit rate", limits.MaxVideoBitrate, facts.VideoBitrate,
                   NumberText(facts.VideoBitrate / 1000, 0) + "k");
  }
  checker.AtMost("key-frame interval", limits.MaxKeyInterval, facts.MaxKeyInterval,
                 NumberText(facts.MaxKeyInterval, 4) + " s", 1e-4);
}

void CheckAudio(const TMediaFacts& facts, const TPresetLimits& limits, TChecker& checker) {
  std::vector<std::string> codecs;
  // Start at -1 so the maximum over the streams wins. The codec list is kept free of duplicates.
  int channels = -1, rate = -1;
  for (const TAudioFacts& audio : facts.Audio) {
    if (!Listed(codecs, audio.Codec)) codecs.push_back(audio.Codec);
    channels = std::max(channels, audio.Channels);
    rate = std::max(rate, audio.SampleRate);
  }
  checker.OneOf("audio codec", limits.AudioCodecs, codecs, "no audio");
  if (facts.Audio.empty()) {
    checker.Absent("audio channels", limits.MaxChannels, "no audio");
    checker.Absent("sample rate", limits.MaxSampleRate, "no audio");
    return;
  }
  checker.AtMost("audio channels", limits.MaxChannels, channels, std::to_string(channels));
  checker.AtMost("sample rate", limits.MaxSampleRate, rate, std::to_string(rate));
}

}  // namespace

TConformanceResult CheckConformance(const TMediaFacts& facts, const TPresetLimits& limits) {
  TConformanceResult result;
  result.Target = limits.Target;
  // The container check comes first, then video, then audio. The summary below names the first
  // failed check in this order.
  CheckContainer(facts, limits, result.Checks);
  TChecker checker(result.Checks);
  CheckVideo(facts, limits, checker);
  CheckAudio(facts, limits, checker);
  // A preset without limits gives no checks, and all_of then passes.
  result.Pass = std::all_of(result.Checks.begin(), result.Checks.end(), [](const auto& c) { return c.Pass; });
  if (result.Pass) {
    result.Summary = "fits " + limits.Target + ": " + Description(facts) + " \u2713";
  } else {
    const auto broken = std::find_if(result.Checks.begin(), result.Checks.end(), [](const auto& c) { return !c.Pass; });
    result.Summary = "does not fit " + limits.Target + ": " + broken->Broken;
  }
  return result;
}

TConformanceResult CheckFileConformance(const std::string& file, const TPresetLimits& limits,
                                        const std::atomic<bool>* cancel) {
  TMediaFacts facts;
  std::string error;
  if (MeasureMedia(file, facts, error, cancel)) return CheckConformance(facts, limits);
  TConformanceResult result;
  result.Target = limits.Target;
  result.Error = error;
  result.Summary = "cannot check " + limits.Target + ": " + error;
  // The reason goes with the checks too, for whoever reads only those.
  result.Checks.push_back({"file", false, "a readable media file", error, result.Summary});
  return result;
}

std::string ConformanceJson(const TConformanceResult& result) {
  // Only the pass flags, target, names, expected and actual values are written. Broken, Error and
  // Summary are left out.
  std::string json = "{\"pass\":" + std::string(result.Pass ? "true" : "false") + ",\"target\":" +
                     JsonString(result.Target) + ",\"checks\":[";
  for (size_t i = 0; i < result.Checks.size(); ++i) {
    const TConformanceCheck& c = result.Checks[i];
    json += (i ? ",{" : "{") + std::string("\"name\":") + JsonString(c.Name) + ",\"pass\":" + (c.Pass ? "true" : "false") +
            ",\"expected\":" + JsonString(c.Expected) + ",\"actual\":" + JsonString(c.Actual) + "}";
  }
  return json + "]}";
}

}  // namespace tellamo
