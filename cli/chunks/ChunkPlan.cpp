/*
 * Reads the packet times of a file's single video stream without decoding, puts them in display
 * order relative to the container's start, and plans where a long video is cut into chunks.
 * ReadVideoFrameTimes fills a TVideoFrameTimes that PlanChunks and SmallestFrameGap then read.
 * PlanChunks picks each chunk's first frame near every multiple of the chunk length, taking key
 * frames over other frames. SecondsText writes those microsecond times as second values.
 */
#include "cli/chunks/ChunkPlan.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "runtime/FFPointers.h"

namespace tellamo {

namespace {

// The only video stream that is a moving picture; -1 with the reason when there is none or more.
int OnlyVideoStream(const AVFormatContext* ic, std::string& problem) {
  int found = -1;
  for (unsigned i = 0; i < ic->nb_streams; ++i) {
    if (ic->streams[i]->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
    // An attached picture fails at once, even when it is the first video stream met, so a file
    // with a cover is refused.
    if (found >= 0 || (ic->streams[i]->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
      problem = "the file has more than one picture stream";
      return -1;
    }
    found = static_cast<int>(i);
  }
  if (found < 0) problem = "the file has no video";
  return found;
}

// Containers whose index lets the engine's seek land on the key frame at or before any time.
// Others (MPEG transport and program streams, raw streams) seek by guessing from the byte
// position and may land after the time asked for: a chunk would lose its first pictures.
bool SeeksExactly(const AVInputFormat* format) {
  // Compared whole against the demuxer's name, so each entry must match the full comma-joined
  // name.
  static const char* const kIndexed[] = {"mov,mp4,m4a,3gp,3g2,mj2", "matroska,webm", "avi", "nut"};
  for (const char* name : kIndexed)
    if (std::strcmp(format->name, name) == 0) return true;
  return false;
}

}  // namespace

bool ReadVideoFrameTimes(const std::string& path, TVideoFrameTimes& times, std::string& problem) {
  // Reset first, so that a failed read leaves no times from an earlier call.
  times = {};
  AVFormatContext* raw = nullptr;
  // "file:" keeps a name with a colon a file name.
  if (OpenInputFile(&raw, "file:" + path, nullptr, nullptr) < 0) {
    problem = "cannot be read";
    return false;
  }
  TInputFormatPtr ic(raw);
  if (avformat_find_stream_info(ic.get(), nullptr) < 0) {
    problem = "cannot be read";
    return false;
  }
  if (!SeeksExactly(ic->iformat)) {
    problem = std::string("its container (") + ic->iformat->name + ") cannot seek to a picture exactly";
    return false;
  }
  const int video = OnlyVideoStream(ic.get(), problem);
  if (video < 0) return false;
  for (unsigned i = 0; i < ic->nb_streams; ++i) {
    if (static_cast<int>(i) == video) continue;
    // Discarded streams are skipped by the demuxer. Only sound and subtitle streams are counted;
    // data or attachment streams are not.
    ic->streams[i]->discard = AVDISCARD_ALL;
    const AVMediaType type = ic->streams[i]->codecpar->codec_type;
    if (type == AVMEDIA_TYPE_AUDIO || type == AVMEDIA_TYPE_SUBTITLE) ++times.OtherStreams;
  }
  const AVStream* st = ic->streams[video];
  // Times are made relative to the container start. With a start_time of 1.4 s, a first picture at
  // pts 1.4 s gets time 0.
  const int64_t zero = ic->start_time == AV_NOPTS_VALUE ? 0 : ic->start_time;
  struct TFrame {
    int64_t Time, Duration;
    bool Key;
  };
  std::vector<TFrame> frames;
  TPacketPtr packet(av_packet_alloc());
  if (!packet) {
    problem = "out of memory";
    return false;
  }
  int ret;
  while ((ret = av_read_frame(ic.get(), packet.get())) >= 0) {
    // Packets the demuxer flags for discarding are left out.
    if (packet->stream_index == video && !(packet->flags & AV_PKT_FLAG_DISCARD)) {
      if (packet->pts == AV_NOPTS_VALUE) {
        av_packet_unref(packet.get());
        problem = "a picture of the file has no time";
        return false;
      }
      frames.push_back({av_rescale_q(packet->pts, st->time_base, AV_TIME_BASE_Q) - zero,
                        av_rescale_q(packet->duration, st->time_base, AV_TIME_BASE_Q),
                        (packet->flags & AV_PKT_FLAG_KEY) != 0});
    }
    av_packet_unref(packet.get());
  }
  // Any read error other than the end of the file fails the read, even after many frames were
  // read.
  if (ret != AVERROR_EOF) {
    problem = "the file breaks off";
    return false;
  }
  // Packets arrive in decode order. Sorting by time gives display order, and the stable sort keeps
  // packets with equal times in read order, next to each other.
  std::stable_sort(frames.begin(), frames.end(), [](const TFrame& a, const TFrame& b) { return a.Time < b.Time; });
  for (size_t i = 1; i < frames.size(); ++i) {
    // After the sort, equal times are neighbours, so this one pass finds any duplicate.
    if (frames[i].Time == frames[i - 1].Time) {
      problem = "two pictures of the file have the same time";
      return false;
    }
  }
  for (const TFrame& frame : frames) {
    times.Times.push_back(frame.Time);
    times.Key.push_back(frame.Key);
  }
  // A negative duration counts as 0. With no frames, End stays -1.
  if (!frames.empty()) times.End = frames.back().Time + std::max<int64_t>(frames.back().Duration, 0);
  return true;
}

int64_t SmallestFrameGap(const TVideoFrameTimes& times) {
  int64_t gap = std::numeric_limits<int64_t>::max();
  for (size_t i = 1; i < times.Times.size(); ++i) gap = std::min(gap, times.Times[i] - times.Times[i - 1]);
  // For frames at 0, 40000 and 80000 the result is 40000. A gap of 0 is raised to 1.
  return gap == std::numeric_limits<int64_t>::max() ? 1 : std::max<int64_t>(gap, 1);
}

std::vector<TChunkSpan> PlanChunks(const TVideoFrameTimes& times, int64_t chunkLength) {
  const std::vector<int64_t>& t = times.Times;
  std::vector<size_t> starts{0};  // index of each chunk's first frame
  if (!t.empty() && chunkLength > 0) {
    const int64_t half = chunkLength / 2;
    // When End is -1 or earlier than the last frame, the last frame's time bounds the plan.
    const int64_t last = times.End > t.back() ? times.End : t.back();
    // With a 10 s chunk length and frames up to 23 s, the targets are 10 s and then 20 s. The 20 s
    // target stops the loop since 25 > 23, so the last chunk runs from near 10 s to 23 s.
    for (int64_t target = t.front() + chunkLength; target + half <= last; target += chunkLength) {
      // Frames that leave both this chunk and the rest at least half a chunk long.
      const int64_t low = std::max(target - half, t[starts.back()] + half);
      const int64_t high = std::min(target + half, last - half);
      if (low > high) continue;
      size_t best = t.size();
      int64_t bestDistance = 0;
      // The second pass, over every frame, runs only when the first found no key frame in the
      // window.
      for (bool keysOnly : {true, false}) {
        const auto begin = std::lower_bound(t.begin(), t.end(), low);
        for (auto it = begin; it != t.end() && *it <= high; ++it) {
          const size_t i = static_cast<size_t>(it - t.begin());
          if (keysOnly && !times.Key[i]) continue;
          const int64_t distance = std::llabs(*it - target);
          // On equal distances, the earlier frame found is kept, because the comparison is strict.
          if (best == t.size() || distance < bestDistance) {
            best = i;
            bestDistance = distance;
          }
        }
        if (best != t.size()) break;
      }
      // Keeps the starts strictly increasing, so no chunk is empty.
      if (best != t.size() && best > starts.back()) starts.push_back(best);
    }
  }
  std::vector<TChunkSpan> spans;
  for (size_t c = 0; c < starts.size(); ++c) {
    TChunkSpan span;
    // With no frames, there is a single span with Start 0, Frames 0 and Next -1.
    span.Start = t.empty() ? 0 : t[starts[c]];
    const size_t end = c + 1 < starts.size() ? starts[c + 1] : t.size();
    span.Next = c + 1 < starts.size() ? t[starts[c + 1]] : -1;
    span.Frames = static_cast<int64_t>(end - (t.empty() ? 0 : starts[c]));
    spans.push_back(span);
  }
  return spans;
}

std::string SecondsText(int64_t microseconds) {
  // The sign is written apart from the magnitude, so -1500000 gives "-1.500000".
  const char* sign = microseconds < 0 ? "-" : "";
  const int64_t magnitude = microseconds < 0 ? -microseconds : microseconds;
  char text[48];
  std::snprintf(text, sizeof text, "%s%" PRId64 ".%06" PRId64, sign, magnitude / 1000000, magnitude % 1000000);
  return text;
}

}  // namespace tellamo
