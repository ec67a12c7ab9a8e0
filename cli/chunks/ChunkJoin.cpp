#include "cli/chunks/ChunkJoin.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>

#include "runtime/FFPointers.h"

extern "C" {
#include <libavutil/avstring.h>
}

namespace tellamo {

namespace {

// The muxer context; its AVIOContext belongs to the partial output, not to it.
struct TJoinMuxerDeleter {
  void operator()(AVFormatContext* p) const {
    p->pb = nullptr;
    avformat_free_context(p);
  }
};
using TJoinMuxerPtr = std::unique_ptr<AVFormatContext, TJoinMuxerDeleter>;

std::string ErrorText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

TInputFormatPtr OpenPart(const std::string& path, std::string& error) {
  AVFormatContext* raw = nullptr;
  if (const int ret = OpenInputFile(&raw, "file:" + path, nullptr, nullptr); ret < 0) {
    error = path + ": " + ErrorText(ret);
    return nullptr;
  }
  TInputFormatPtr ic(raw);
  if (const int ret = avformat_find_stream_info(ic.get(), nullptr); ret < 0) {
    error = path + ": " + ErrorText(ret);
    return nullptr;
  }
  return ic;
}

int FirstVideoStream(const AVFormatContext* ic) {
  for (unsigned i = 0; i < ic->nb_streams; ++i)
    if (ic->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) return static_cast<int>(i);
  return -1;
}

// An output stream with the parameters, metadata and side data of `in`.
AVStream* CopyStream(AVFormatContext* oc, const AVStream* in, std::string& error) {
  AVStream* out = avformat_new_stream(oc, nullptr);
  if (!out || avcodec_parameters_copy(out->codecpar, in->codecpar) < 0) {
    error = "out of memory";
    return nullptr;
  }
  // A tag the container does not know for this codec is left to the muxer.
  const uint32_t tag = in->codecpar->codec_tag;
  out->codecpar->codec_tag = 0;
  if (tag && oc->oformat->codec_tag && av_codec_get_id(oc->oformat->codec_tag, tag) == in->codecpar->codec_id)
    out->codecpar->codec_tag = tag;
  // AVI marks variable-rate MPEG sound with a block alignment of one frame's samples; read back
  // that way it is no byte alignment, and a muxer told so writes a wrong length (the encoder's
  // own parameters have none).
  if ((out->codecpar->codec_id == AV_CODEC_ID_MP3 || out->codecpar->codec_id == AV_CODEC_ID_MP2) &&
      out->codecpar->block_align == out->codecpar->frame_size)
    out->codecpar->block_align = 0;
  out->time_base = in->time_base;
  out->disposition = in->disposition;
  out->avg_frame_rate = in->avg_frame_rate;
  out->r_frame_rate = in->r_frame_rate;
  out->sample_aspect_ratio = in->sample_aspect_ratio;
  av_dict_copy(&out->metadata, in->metadata, 0);
  for (int i = 0; i < in->nb_side_data; ++i) {
    const AVPacketSideData& side = in->side_data[i];
    uint8_t* data = av_stream_new_side_data(out, side.type, side.size);
    if (!data) {
      error = "out of memory";
      return nullptr;
    }
    std::memcpy(data, side.data, side.size);
  }
  return out;
}

bool CopyChapters(AVFormatContext* oc, const AVFormatContext* ic) {
  if (ic->nb_chapters == 0) return true;
  oc->chapters = static_cast<AVChapter**>(av_calloc(ic->nb_chapters, sizeof(AVChapter*)));
  if (!oc->chapters) return false;
  for (unsigned i = 0; i < ic->nb_chapters; ++i) {
    auto* chapter = static_cast<AVChapter*>(av_mallocz(sizeof(AVChapter)));
    if (!chapter) return false;
    const AVChapter* in = ic->chapters[i];
    chapter->id = in->id;
    chapter->time_base = in->time_base;
    chapter->start = in->start;
    chapter->end = in->end;
    av_dict_copy(&chapter->metadata, in->metadata, 0);
    oc->chapters[oc->nb_chapters++] = chapter;
  }
  return true;
}

// The time of the first picture of stream `index`, AV_TIME_BASE units (0 when unknown).
int64_t StartOf(const AVFormatContext* ic, int index) {
  const AVStream* st = ic->streams[index];
  return st->start_time == AV_NOPTS_VALUE ? 0 : av_rescale_q(st->start_time, st->time_base, AV_TIME_BASE_Q);
}

// The packets of the chunks' video, one chunk after the other, with their times shifted.
class TVideoParts {
 public:
  TVideoParts(const std::vector<TJoinPart>& parts, TInputFormatPtr first) : FParts(parts), FInput(std::move(first)) {
    FStream = FirstVideoStream(FInput.get());
    FFirstStart = StartOf(FInput.get(), FStream);
    FShift = 0;
  }
  const AVStream* Stream() const { return FInput->streams[FStream]; }
  // The next packet (times in AV_TIME_BASE units); 0, AVERROR_EOF after the last chunk, or an error.
  // Containers that store no decoding times (Matroska, NUT) leave them unset on a chunk's first
  // pictures, up to the encoder's delay: they are counted back from the first one known, one
  // picture's duration each, as a container that stores them would have them.
  int Next(AVPacket* packet, std::string& error) {
    while (FReady.empty()) {
      TPacketPtr next(av_packet_alloc());
      if (!next) return AVERROR(ENOMEM);
      bool first = false;
      const int ret = ReadShifted(next.get(), first, error);
      if (ret == AVERROR_EOF || first) ReleaseWaiting(AV_NOPTS_VALUE);
      if (ret == AVERROR_EOF) {
        if (FReady.empty()) return AVERROR_EOF;
        break;
      }
      if (ret < 0) return ret;
      if (first) FDtsSeen = false;
      if (next->dts == AV_NOPTS_VALUE && !FDtsSeen) {
        FWaiting.push_back(std::move(next));
        continue;
      }
      if (next->dts != AV_NOPTS_VALUE && !FDtsSeen) ReleaseWaiting(next->dts);
      FDtsSeen = true;
      FReady.push_back(std::move(next));
    }
    av_packet_move_ref(packet, FReady.front().get());
    FReady.pop_front();
    if (packet->dts != AV_NOPTS_VALUE) {
      if (FLastDts != AV_NOPTS_VALUE && packet->dts <= FLastDts) {
        error = FParts[FIndex].Path + ": the chunk's pictures overlap the chunk before";
        return AVERROR_INVALIDDATA;
      }
      FLastDts = packet->dts;
    }
    return 0;
  }
  void Remember() {
    const AVCodecParameters* par = Stream()->codecpar;
    FCodec = par->codec_id;
    FWidth = par->width;
    FHeight = par->height;
  }

 private:
  // The next packet of the chunks, times shifted; `first` tells the first one of a chunk after
  // the first chunk.
  int ReadShifted(AVPacket* packet, bool& first, std::string& error) {
    for (;;) {
      const int ret = av_read_frame(FInput.get(), packet);
      if (ret == AVERROR_EOF) {
        if (++FIndex >= FParts.size()) return AVERROR_EOF;
        FInput = OpenPart(FParts[FIndex].Path, error);
        if (!FInput) return AVERROR(EIO);
        FStream = FirstVideoStream(FInput.get());
        const AVCodecParameters* now = FStream < 0 ? nullptr : FInput->streams[FStream]->codecpar;
        if (!now || now->codec_id != FCodec || now->width != FWidth || now->height != FHeight) {
          error = FParts[FIndex].Path + ": the chunk's picture differs from the first chunk's";
          return AVERROR_INVALIDDATA;
        }
        // A chunk never starts before the end of the one before: where the engine's frame-rate
        // sync added a picture to the start of the file (a source whose video starts after its
        // sound), the conversion in one piece has every later picture that much later too.
        const int64_t start = StartOf(FInput.get(), FStream);
        FShift = std::max(FFirstStart + FParts[FIndex].Offset - start, FEnd - start);
        first = true;
        continue;
      }
      if (ret < 0) {
        error = FParts[FIndex].Path + ": " + ErrorText(ret);
        return ret;
      }
      if (packet->stream_index != FStream) {
        av_packet_unref(packet);
        continue;
      }
      av_packet_rescale_ts(packet, FInput->streams[FStream]->time_base, AV_TIME_BASE_Q);
      if (packet->pts != AV_NOPTS_VALUE) packet->pts += FShift;
      if (packet->dts != AV_NOPTS_VALUE) packet->dts += FShift;
      if (packet->pts != AV_NOPTS_VALUE) FEnd = std::max(FEnd, packet->pts + std::max<int64_t>(packet->duration, 0));
      return 0;
    }
  }

  // The waiting packets get decoding times counted back from `known` (the first one of their
  // chunk; unknown: their own times, in order) and are ready.
  void ReleaseWaiting(int64_t known) {
    int64_t dts = known;
    for (auto it = FWaiting.rbegin(); it != FWaiting.rend(); ++it) {
      AVPacket* waiting = it->get();
      if (known == AV_NOPTS_VALUE) continue;
      dts -= std::max<int64_t>(waiting->duration, 1);
      waiting->dts = std::min(dts, waiting->pts);
      dts = waiting->dts;
    }
    for (TPacketPtr& waiting : FWaiting) FReady.push_back(std::move(waiting));
    FWaiting.clear();
  }

  const std::vector<TJoinPart>& FParts;
  size_t FIndex = 0;
  TInputFormatPtr FInput;
  int FStream = -1;
  AVCodecID FCodec = AV_CODEC_ID_NONE;
  int FWidth = 0, FHeight = 0;
  int64_t FLastDts = AV_NOPTS_VALUE;
  int64_t FFirstStart = 0;  // the first chunk's first picture, AV_TIME_BASE units
  int64_t FShift = 0;       // added to the times of the chunk that is read
  int64_t FEnd = std::numeric_limits<int64_t>::min();  // the end of the last picture so far
  std::deque<TPacketPtr> FWaiting;  // the chunk's first packets, before one with a decoding time
  std::deque<TPacketPtr> FReady;    // packets to hand out, in order
  bool FDtsSeen = false;            // a packet of the chunk read has had a decoding time
};

// The time by which the interleaving orders packets.
int64_t OrderTime(const AVPacket* packet) { return packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts; }

}  // namespace

TJoinResult JoinChunks(const TJoinRequest& request) {
  TJoinResult result;
  if (request.Video.empty()) {
    result.Error = "no chunks to join";
    return result;
  }
  TInputFormatPtr first = OpenPart(request.Video.front().Path, result.Error);
  if (!first) return result;
  if (FirstVideoStream(first.get()) < 0) {
    result.Error = request.Video.front().Path + ": the chunk has no video";
    return result;
  }
  TInputFormatPtr rest;
  if (!request.Rest.empty() && !(rest = OpenPart(request.Rest, result.Error))) return result;

  AVFormatContext* rawOut = nullptr;
  const std::string local = LocalOutputPath(request.Output);
  if (const int ret = avformat_alloc_output_context2(&rawOut, nullptr,
                                                     request.Format.empty() ? nullptr : request.Format.c_str(),
                                                     local.c_str());
      ret < 0) {
    result.Error = request.Output + ": " + ErrorText(ret);
    return result;
  }
  TJoinMuxerPtr oc(rawOut);
  TVideoParts video(request.Video, std::move(first));
  video.Remember();
  const AVStream* videoOut = CopyStream(oc.get(), video.Stream(), result.Error);
  if (!videoOut) return result;
  std::vector<int> restMap;  // output stream of each stream of the rest, -1 for none
  if (rest) {
    for (unsigned i = 0; i < rest->nb_streams; ++i) {
      const AVMediaType type = rest->streams[i]->codecpar->codec_type;
      if (type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_UNKNOWN) {
        restMap.push_back(-1);
        continue;
      }
      const AVStream* out = CopyStream(oc.get(), rest->streams[i], result.Error);
      if (!out) return result;
      restMap.push_back(out->index);
    }
    av_dict_copy(&oc->metadata, rest->metadata, 0);
    if (!CopyChapters(oc.get(), rest.get())) {
      result.Error = "out of memory";
      return result;
    }
  }

  std::unique_ptr<TPartialOutput> partial;
  std::string obstacle;
  if (const int ret = TPartialOutput::Create(local, partial, &obstacle); ret < 0) {
    result.Error = obstacle.empty() ? request.Output + ": " + ErrorText(ret) : obstacle;
    return result;
  }
  oc->pb = partial->Context();
  // A muxer that reads back what it wrote (MP4's fast start) opens the file by the context's name.
  av_freep(&oc->url);
  oc->url = av_strdup(partial->PartialPath().c_str());
  AVDictionary* muxerOptions = nullptr;
  if (!request.MuxerFlags.empty()) av_dict_set(&muxerOptions, "movflags", request.MuxerFlags.c_str(), 0);
  const int header = avformat_write_header(oc.get(), &muxerOptions);
  av_dict_free(&muxerOptions);
  if (header < 0) {
    result.Error = request.Output + ": " + ErrorText(header);
    return result;  // the partial file goes with its owner
  }

  TPacketPtr nextVideo(av_packet_alloc()), nextRest(av_packet_alloc());
  if (!nextVideo || !nextRest) {
    result.Error = "out of memory";
    return result;
  }
  bool haveVideo = false, haveRest = false, videoEnded = false, restEnded = !rest;
  int failure = 0;
  while (failure == 0) {
    if (request.Stop && request.Stop->load()) {
      result.Error = "stopped";
      return result;
    }
    if (!haveVideo && !videoEnded) {
      const int ret = video.Next(nextVideo.get(), result.Error);
      if (ret == AVERROR_EOF)
        videoEnded = true;
      else if (ret < 0)
        return result;
      else
        haveVideo = true;
    }
    while (!haveRest && !restEnded) {
      const int ret = av_read_frame(rest.get(), nextRest.get());
      if (ret == AVERROR_EOF) {
        restEnded = true;
      } else if (ret < 0) {
        result.Error = request.Rest + ": " + ErrorText(ret);
        return result;
      } else if (restMap[static_cast<size_t>(nextRest->stream_index)] < 0) {
        av_packet_unref(nextRest.get());
      } else {
        av_packet_rescale_ts(nextRest.get(), rest->streams[nextRest->stream_index]->time_base, AV_TIME_BASE_Q);
        nextRest->stream_index = restMap[static_cast<size_t>(nextRest->stream_index)];
        haveRest = true;
      }
    }
    if (!haveVideo && !haveRest) break;
    const bool takeVideo = haveVideo && (!haveRest || OrderTime(nextVideo.get()) <= OrderTime(nextRest.get()));
    AVPacket* packet = takeVideo ? nextVideo.get() : nextRest.get();
    if (takeVideo) {
      packet->stream_index = videoOut->index;
      haveVideo = false;
      ++result.VideoPackets;
    } else {
      haveRest = false;
    }
    packet->pos = -1;
    av_packet_rescale_ts(packet, AV_TIME_BASE_Q, oc->streams[packet->stream_index]->time_base);
    failure = av_interleaved_write_frame(oc.get(), packet);
  }
  if (failure == 0) failure = av_write_trailer(oc.get());
  if (failure == 0 && oc->pb->error < 0) failure = oc->pb->error;
  oc->pb = nullptr;
  const int closed = partial->Close();
  if (failure < 0 || closed < 0) {
    result.Error = request.Output + ": " + ErrorText(failure < 0 ? failure : closed);
    return result;
  }
  const TPublishResult published = partial->Publish(request.Existing == TExistingPolicy::Overwrite, true);
  result.Published = published.Published;
  result.Path = published.Path;
  if (!published.Published) result.Error = published.Error;
  return result;
}

}  // namespace tellamo
