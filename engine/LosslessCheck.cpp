/*
 * Checks that an encode kept every frame it was given. During encoding, AddStream registers each
 * stream and Record stores an MD5 and byte size for each frame sent to the encoder.
 * IsLosslessEncoding and FilterChainChanges judge the settings and filters, and AddChange collects
 * their reasons. Afterwards DecodeFileChecksums decodes the written file and hashes its frames the
 * same way, regrouping sound into the sizes from AudioPieces. Compare then matches the two digest
 * lists stream by stream, and FrameMd5Text turns the decoded result into checksum text with one
 * line per frame.
 */
#include "engine/LosslessCheck.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libavutil/samplefmt.h>
}

#include "runtime/FFPointers.h"

namespace tellamo {

namespace {

// The PCM codec that carries samples of this format as they are in memory (packed).
const char* PcmCodecName(AVSampleFormat format) {
  // Planar formats map to their packed twin, so s16p gets pcm_s16le like s16; any other format
  // falls back to pcm_s16le, which only names the codec in the checksum text.
  switch (av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_U8: return "pcm_u8";
    case AV_SAMPLE_FMT_S16: return "pcm_s16le";
    case AV_SAMPLE_FMT_S32: return "pcm_s32le";
    case AV_SAMPLE_FMT_S64: return "pcm_s64le";
    case AV_SAMPLE_FMT_FLT: return "pcm_f32le";
    case AV_SAMPLE_FMT_DBL: return "pcm_f64le";
    default: return "pcm_s16le";
  }
}

// Interleaves the planes of a planar frame into `out` (a packed frame is copied as it is).
void PackSamples(const AVFrame& frame, std::vector<uint8_t>& out) {
  const AVSampleFormat format = static_cast<AVSampleFormat>(frame.format);
  const int channels = frame.ch_layout.nb_channels;
  const int bytes = av_get_bytes_per_sample(format);
  const size_t total = static_cast<size_t>(frame.nb_samples) * channels * bytes;
  out.resize(total);
  // Packed data, or planar data with a single channel, is already sample after sample in plane 0,
  // so one copy covers it.
  if (!av_sample_fmt_is_planar(format) || channels == 1) {
    std::memcpy(out.data(), frame.extended_data[0], total);
    return;
  }
  uint8_t* to = out.data();
  // Stereo planar with 2-byte samples becomes L0 R0 L1 R1 …, taking bytes s*2 of each channel's
  // plane in turn.
  for (int s = 0; s < frame.nb_samples; ++s)
    for (int c = 0; c < channels; ++c) {
      std::memcpy(to, frame.extended_data[c] + static_cast<size_t>(s) * bytes, static_cast<size_t>(bytes));
      to += bytes;
    }
}

// The names of a filter chain's filters: "crop" of "[in]crop=10:10[out]", in order.
std::vector<std::string> FilterNames(const std::string& chain) {
  // inLabel skips "[...]" link labels, inArgs skips everything after '=' up to an unquoted ',' ';'
  // or '[', and the rest's non-blank characters form names, flushed at '[', '=', ',', ';' and the
  // end. Tracing "[in]crop=10:10[out]": the label is skipped, "crop" is flushed at '=', "10:10" is
  // skipped, '[' enters the label "out", and the result is {"crop"}.
  std::vector<std::string> names;
  std::string name;
  bool inLabel = false, inArgs = false, quoted = false;
  const auto flush = [&] {
    if (!name.empty()) names.push_back(name);
    name.clear();
  };
  for (size_t i = 0; i < chain.size(); ++i) {
    const char c = chain[i];
    if (inArgs) {
      // A backslash hides the next character, so an escaped ',' or quote does not end the
      // arguments.
      if (c == '\\' && i + 1 < chain.size()) {
        ++i;
      } else if (c == '\'') {
        quoted = !quoted;
      } else if (!quoted && (c == ',' || c == ';')) {
        // In "scale=w=2,setsar=1" the second '=' stays inside the arguments, and the ',' returns
        // to names, giving {"scale", "setsar"}.
        inArgs = false;
      } else if (!quoted && c == '[') {
        inArgs = false;
        inLabel = true;
      }
      continue;
    }
    if (inLabel) {
      if (c == ']') inLabel = false;
      continue;
    }
    if (c == '[') {
      flush();
      inLabel = true;
    } else if (c == '=') {
      flush();
      inArgs = true;
    } else if (c == ',' || c == ';') {
      flush();
    } else if (c != ' ' && c != '\t' && c != '\n') {
      name += c;
    }
  }
  flush();
  return names;
}

}  // namespace

TFrameHasher::TFrameHasher() : FMd5(av_md5_alloc()) {
  // After construction FMd5 is never null, so Digest can use it without checking.
  if (!FMd5) throw std::bad_alloc();
}

TFrameHasher::~TFrameHasher() = default;

// Returns the number of bytes hashed, or -1 for a type other than video or audio or a layout it
// cannot size. FBytes keeps the hashed bytes until the next call, which TakeFrames reads through
// Bytes().
int TFrameHasher::Digest(const AVFrame& frame, AVMediaType type, TFrameDigest& digest) {
  if (type == AVMEDIA_TYPE_VIDEO) {
    const AVPixelFormat format = static_cast<AVPixelFormat>(frame.format);
    const int size = av_image_get_buffer_size(format, frame.width, frame.height, 1);
    if (size < 0) return -1;
    FBytes.resize(static_cast<size_t>(size));
    // Alignment 1 copies the rows without line padding, so equal pixels hash equally whatever
    // linesize each frame has.
    if (av_image_copy_to_buffer(FBytes.data(), size, frame.data, frame.linesize, format, frame.width, frame.height,
                                1) < 0)
      return -1;
  } else if (type == AVMEDIA_TYPE_AUDIO) {
    // Checked before PackSamples, which sizes its buffer from these values.
    if (frame.nb_samples < 0 || frame.ch_layout.nb_channels <= 0 ||
        av_get_bytes_per_sample(static_cast<AVSampleFormat>(frame.format)) <= 0)
      return -1;
    PackSamples(frame, FBytes);
  } else {
    return -1;
  }
  // Reinitialised on every call, so one context serves any number of frames.
  av_md5_init(FMd5.get());
  av_md5_update(FMd5.get(), FBytes.data(), FBytes.size());
  av_md5_final(FMd5.get(), digest.data());
  return static_cast<int>(FBytes.size());
}

std::string DigestText(const TFrameDigest& digest) {
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (uint8_t b : digest) {
    // High nibble first: the byte 0xA5 becomes "a5".
    text += kHex[b >> 4];
    text += kHex[b & 15];
  }
  return text;
}

bool IsLosslessEncoding(const AVCodecContext& enc) {
  const AVCodecDescriptor* desc = avcodec_descriptor_get(enc.codec_id);
  // A codec whose descriptor says lossless and never lossy counts as lossless whatever its
  // options.
  if (desc && (desc->props & AV_CODEC_PROP_LOSSLESS) && !(desc->props & AV_CODEC_PROP_LOSSY)) return true;
  // Without an opened encoder's private options nothing more can be read.
  if (!enc.codec || !enc.priv_data) return false;
  const std::string name = enc.codec->name;
  if (name == "libx264" || name == "libx264rgb") {
    double crf = -1;
    int64_t qp = -1;
    // If either read fails its value stays -1, which never counts as zero.
    av_opt_get_double(enc.priv_data, "crf", 0, &crf);
    av_opt_get_int(enc.priv_data, "qp", 0, &qp);
    return qp == 0 || crf == 0;
  }
  if (name == "libx265") {
    uint8_t* params = nullptr;
    // av_opt_get hands back an allocated string, which is copied and then freed with av_free.
    if (av_opt_get(enc.priv_data, "x265-params", 0, &params) < 0 || !params) return false;
    const std::string text = reinterpret_cast<const char*>(params);
    av_free(params);
    // "lossless=1", a bare "lossless", in a list separated by ':' (the option's own form) or ','.
    size_t at = 0;
    // In "crf=0:lossless=1" the match at 6 follows ':' and is followed by "=1", so this returns
    // true; "lossless=0" is rejected because it is followed by "=0".
    while ((at = text.find("lossless", at)) != std::string::npos) {
      const bool starts = at == 0 || text[at - 1] == ':' || text[at - 1] == ',';
      const std::string rest = text.substr(at + 8);
      const bool on = rest.empty() || rest[0] == ':' || rest[0] == ',' || rest.rfind("=1", 0) == 0;
      if (starts && on) return true;
      // Skips past this match so a later "lossless" in the list is still found.
      at += 8;
    }
    return false;
  }
  int64_t lossless = 0;
  // Any other encoder counts only with a private "lossless" option equal to 1; without that option
  // the read fails and the result is false.
  return av_opt_get_int(enc.priv_data, "lossless", 0, &lossless) >= 0 && lossless == 1;
}

std::vector<std::string> FilterChainChanges(const std::string& chain) {
  std::vector<std::string> changes;
  const auto add = [&changes](const char* reason) {
    // Each reason is kept once, in order of first appearance:
    // "scale=640:-1,crop=10:10,scale=320:-1" gives {"scaled", "cropped"}.
    if (std::find(changes.begin(), changes.end(), reason) == changes.end()) changes.emplace_back(reason);
  };
  for (const std::string& name : FilterNames(chain)) {
    // These filters only pass frames through or change timestamps, time base or aspect metadata,
    // so they are not counted as changes.
    if (name == "null" || name == "anull" || name == "copy" || name == "acopy" || name == "setsar" ||
        name == "setdar" || name == "setpts" || name == "asetpts" || name == "settb" || name == "asettb")
      continue;
    if (name == "crop") add("cropped");
    else if (name == "scale" || name == "zscale") add("scaled");
    else if (name == "pad") add("padded");
    else if (name == "subtitles" || name == "ass") add("subtitles burned in");
    else add("filtered");
  }
  return changes;
}

TCheckedStream& TLosslessCheck::AddStream(int outputIndex, AVMediaType type) {
  // Each stream lives behind its own pointer, so the returned reference stays valid when later
  // AddStream calls grow the vector.
  FStreams.push_back(std::make_unique<TCheckedStream>());
  FStreams.back()->OutputIndex = outputIndex;
  FStreams.back()->Type = type;
  return *FStreams.back();
}

void TLosslessCheck::AddChange(const std::string& reason) {
  // A reason already listed is ignored, keeping each reason once.
  if (std::find(FChanges.begin(), FChanges.end(), reason) == FChanges.end()) FChanges.push_back(reason);
}

void TLosslessCheck::Record(TCheckedStream& stream, const AVFrame& frame) {
  TFrameDigest digest{};
  // A frame without a layout gets the digest of nothing; the decoded one will not match it.
  const int size = FHasher.Digest(frame, stream.Type, digest);
  if (size < 0) digest.fill(0);
  stream.Sent.push_back(digest);
  // Sizes line up with Sent one to one; a failed frame counts as a piece of zero bytes.
  stream.Sizes.push_back(std::max(size, 0));
}

// Maps an output index to the byte size of each audio frame given to the encoder, so decoded sound
// can be hashed in the same runs whatever frame sizes the decoder returns.
TAudioPieces TLosslessCheck::AudioPieces() const {
  TAudioPieces pieces;
  for (const std::unique_ptr<TCheckedStream>& s : FStreams)
    if (s->Type == AVMEDIA_TYPE_AUDIO) pieces[s->OutputIndex] = s->Sizes;
  return pieces;
}

std::string TLosslessCheck::ChangeVerdict() const {
  if (FChanges.empty()) return {};
  std::string text = "not lossless: ";
  // Two reasons give "not lossless: cropped, scaled"; no reason gives an empty string.
  for (size_t i = 0; i < FChanges.size(); ++i) text += (i ? ", " : "") + FChanges[i];
  return text;
}

std::string TLosslessCheck::Compare(const TDecodedFile& file, std::string& detail) const {
  // Streams are checked in the order they were added, and the first one that differs decides the
  // result and fills `detail`.
  for (const std::unique_ptr<TCheckedStream>& checked : FStreams) {
    const TDecodedStream* decoded = nullptr;
    for (const TDecodedStream& s : file.Streams)
      if (s.FileIndex == checked->OutputIndex) decoded = &s;
    const std::vector<TFrameDigest> none;
    // A stream missing from the file compares as an empty list, so any encoded frame makes it
    // differ.
    const std::vector<TFrameDigest>& got = !decoded ? none : decoded->HasPieces ? decoded->Pieces : decoded->Digests;
    const size_t common = std::min(got.size(), checked->Sent.size());
    size_t at = 0;
    while (at < common && got[at] == checked->Sent[at]) ++at;
    // Matches only when every common digest is equal and the counts agree.
    if (at == common && got.size() == checked->Sent.size()) continue;
    const char* kind = checked->Type == AVMEDIA_TYPE_VIDEO ? "video" : "audio";
    // With 10 frames sent and 8 decoded, all matching, `at` is 8, so the count message is used and
    // the result is "differs at frame 8".
    if (at < common)
      detail = "stream #" + std::to_string(checked->OutputIndex) + " (" + kind + "): frame " + std::to_string(at) +
               " decodes to other samples than the encoder got";
    else
      detail = "stream #" + std::to_string(checked->OutputIndex) + " (" + kind + "): " +
               std::to_string(checked->Sent.size()) + " frames encoded, " + std::to_string(got.size()) +
               " decoded" + (file.Error.empty() ? std::string() : " (" + file.Error + ")");
    return "differs at frame " + std::to_string(at);
  }
  return "verified";
}

// ---- decoding a written file ----------------------------------------------------------------

namespace {

// Per-stream decoding state, found from a packet's stream through decoderOf in
// DecodeFileChecksums.
struct TStreamDecoder {
  int Position = 0;  // in TDecodedFile::Streams
  TCodecContextPtr Context;
  const std::vector<int>* Pieces = nullptr;  // the encoder's pieces of this sound, when asked for
  // Index into Pieces of the next size still to be hashed.
  size_t NextPiece = 0;
  std::vector<uint8_t> Pending;  // decoded sound not yet in a whole piece
  // Used when a decoded audio frame has no timestamp: it continues from the previous frame's pts
  // plus its samples, starting from 0.
  int64_t NextAudioPts = AV_NOPTS_VALUE;
  int64_t LastRescaled = AV_NOPTS_VALUE;  // av_rescale_delta's memory of the audio samples so far
};

// The timestamp the framemd5 muxer writes for a decoded frame: the stream's time counted from the
// file's start, in the sidecar stream's time base. Sound keeps its sample count from frame to
// frame where the container's coarser clock allows it (a millisecond clock rounds 4608 samples).
int64_t SidecarPts(const AVFrame& frame, const AVStream& st, const AVFormatContext& ctx, AVRational tb,
                   int64_t& lastRescaled) {
  int64_t ts = frame.best_effort_timestamp;
  if (ts == AV_NOPTS_VALUE) ts = frame.pts;
  if (ts == AV_NOPTS_VALUE) return AV_NOPTS_VALUE;
  // start_time is in AV_TIME_BASE units; converted to the stream's base and subtracted so the
  // file's first frame lands near 0.
  const int64_t start = ctx.start_time == AV_NOPTS_VALUE ? 0 : av_rescale_q(ctx.start_time, AV_TIME_BASE_Q, st.time_base);
  if (st.codecpar->codec_type == AVMEDIA_TYPE_AUDIO && frame.nb_samples > 0)
    return av_rescale_delta(st.time_base, ts - start, tb, frame.nb_samples, &lastRescaled, tb);
  return av_rescale_q(ts - start, st.time_base, tb);
}

// Hashes the pending sound in the encoder's pieces; at the end (`last`) a rest is one more digest.
void TakePieces(TDecodedStream& out, TStreamDecoder& d, bool last) {
  // Whole pieces are taken from the front of Pending; the first piece not yet fully there stops
  // the loop and waits for more sound. With pieces {4096, 4096} and 6000 pending bytes, one digest
  // is made and 1904 bytes stay.
  size_t used = 0;
  while (d.NextPiece < d.Pieces->size()) {
    const size_t size = static_cast<size_t>((*d.Pieces)[d.NextPiece]);
    // `used` never exceeds Pending.size(), so the subtraction cannot wrap.
    if (d.Pending.size() - used < size) break;
    TFrameDigest digest{};
    av_md5_sum(digest.data(), d.Pending.data() + used, size);
    out.Pieces.push_back(digest);
    used += size;
    ++d.NextPiece;
  }
  // At the end any rest, whether extra sound or a short last piece, becomes one more digest, which
  // then differs from the encoder's list in Compare.
  if (last && d.Pending.size() > used) {
    TFrameDigest digest{};
    av_md5_sum(digest.data(), d.Pending.data() + used, d.Pending.size() - used);
    out.Pieces.push_back(digest);
    used = d.Pending.size();
  }
  d.Pending.erase(d.Pending.begin(), d.Pending.begin() + static_cast<std::ptrdiff_t>(used));
}

void TakeFrames(TDecodedFile& file, TStreamDecoder& d, const AVStream& st, const AVFormatContext& ctx, AVFrame* frame,
                TFrameHasher& hasher) {
  TDecodedStream& out = file.Streams[static_cast<size_t>(d.Position)];
  // Drains every frame the decoder has ready after the last packet or flush.
  while (avcodec_receive_frame(d.Context.get(), frame) >= 0) {
    TDecodedLine line;
    line.Stream = d.Position;
    line.Size = hasher.Digest(*frame, out.Type, line.Digest);
    // The first frame of a stream fills its description for the checksum header.
    if (out.Digests.empty() && out.Type == AVMEDIA_TYPE_VIDEO) {
      out.Width = frame->width;
      out.Height = frame->height;
      // A zero numerator means the frame gives no aspect ratio, so the container's value is kept.
      if (frame->sample_aspect_ratio.num) out.Sar = frame->sample_aspect_ratio;
      out.CodecName = "rawvideo";
    }
    if (out.Digests.empty() && out.Type == AVMEDIA_TYPE_AUDIO) {
      out.CodecName = PcmCodecName(static_cast<AVSampleFormat>(frame->format));
      char layout[128] = "";
      av_channel_layout_describe(&frame->ch_layout, layout, sizeof layout);
      out.LayoutName = layout;
      out.SampleRate = frame->sample_rate;
    }
    line.Pts = SidecarPts(*frame, st, ctx, out.TimeBase, d.LastRescaled);
    if (out.Type == AVMEDIA_TYPE_AUDIO) {
      // Duration counts samples, since an audio stream's TimeBase is 1/sample_rate.
      if (line.Pts == AV_NOPTS_VALUE) line.Pts = d.NextAudioPts == AV_NOPTS_VALUE ? 0 : d.NextAudioPts;
      line.Duration = frame->nb_samples;
      d.NextAudioPts = line.Pts + frame->nb_samples;
    } else {
      // A video frame without a timestamp takes its own index, one step of the 1/frame-rate
      // TimeBase per frame.
      if (line.Pts == AV_NOPTS_VALUE) line.Pts = static_cast<int64_t>(out.Digests.size());
      line.Duration = 1;
    }
    out.Digests.push_back(line.Digest);
    file.Lines.push_back(line);
    if (d.Pieces) {
      // Bytes() still holds the packed sound Digest just hashed; it is buffered so TakePieces can
      // regroup it.
      const std::vector<uint8_t>& bytes = hasher.Bytes();
      d.Pending.insert(d.Pending.end(), bytes.begin(), bytes.end());
      TakePieces(out, d, false);
    }
    av_frame_unref(frame);
  }
}

}  // namespace

// Opens the written file, sets up one decoder per video and then audio stream, skipping attached
// pictures, and feeds each packet to its decoder before draining the decoders at the end. Any
// failure while opening or setting up returns at once with Error set; `stopped` is polled before
// each packet.
TDecodedFile DecodeFileChecksums(const std::string& path, const std::function<bool()>& stopped,
                                 const TAudioPieces& pieces) {
  TDecodedFile file;
  AVFormatContext* raw = nullptr;
  if (OpenInputFile(&raw, path, nullptr, nullptr) < 0) {
    file.Error = "the output cannot be opened again";
    return file;
  }
  TInputFormatPtr ctx(raw);
  if (avformat_find_stream_info(ctx.get(), nullptr) < 0) {
    file.Error = "the output's streams cannot be read";
    return file;
  }
  std::vector<TStreamDecoder> decoders;
  // File stream index to decoder index; -1 marks streams left undecoded, whose packets are
  // dropped.
  std::vector<int> decoderOf(ctx->nb_streams, -1);
  // Video streams first, then audio: the order of "-map 0:v -map 0:a".
  for (AVMediaType type : {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO}) {
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
      const AVStream* st = ctx->streams[i];
      if (st->codecpar->codec_type != type || (st->disposition & AV_DISPOSITION_ATTACHED_PIC)) continue;
      const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
      TStreamDecoder d;
      d.Context.reset(codec ? avcodec_alloc_context3(codec) : nullptr);
      // A single stream without a usable decoder ends the whole check.
      if (!d.Context || avcodec_parameters_to_context(d.Context.get(), st->codecpar) < 0) {
        file.Error = "no decoder for stream #" + std::to_string(i);
        return file;
      }
      d.Context->pkt_timebase = st->time_base;
      d.Context->thread_count = 0;  // as many threads as the machine has (FFV1 decodes slices at once)
      if (avcodec_open2(d.Context.get(), codec, nullptr) < 0) {
        file.Error = "the decoder of stream #" + std::to_string(i) + " cannot be opened";
        return file;
      }
      TDecodedStream out;
      out.FileIndex = static_cast<int>(i);
      // SidecarIndex numbers the stream among the decoded ones, as the checksum text does;
      // FileIndex keeps the container index used to match encoder output indices.
      out.SidecarIndex = static_cast<int>(file.Streams.size());
      out.Type = type;
      if (type == AVMEDIA_TYPE_VIDEO) {
        const AVRational rate = av_guess_frame_rate(ctx.get(), const_cast<AVStream*>(st), nullptr);
        // 25 fps gives a base of 1/25, so frames step by 1; without a usable rate the stream's own
        // base is kept.
        out.TimeBase = rate.num > 0 && rate.den > 0 ? av_inv_q(rate) : st->time_base;
        out.Sar = st->codecpar->sample_aspect_ratio;
      } else {
        // A base of 1/sample_rate makes durations sample counts; 1/1 stands in when the rate is
        // not positive.
        out.TimeBase = AVRational{1, st->codecpar->sample_rate > 0 ? st->codecpar->sample_rate : 1};
      }
      if (const auto it = pieces.find(static_cast<int>(i)); it != pieces.end() && type == AVMEDIA_TYPE_AUDIO) {
        // Pieces points into `pieces`, which the caller keeps alive for the whole call.
        d.Pieces = &it->second;
        out.HasPieces = true;
      }
      // Position is the stream's place in file.Streams, so decoder and stream find each other by
      // index after the move.
      d.Position = static_cast<int>(file.Streams.size());
      file.Streams.push_back(out);
      decoderOf[i] = static_cast<int>(decoders.size());
      decoders.push_back(std::move(d));
    }
  }
  TPacketPtr packet(av_packet_alloc());
  TFramePtr frame(av_frame_alloc());
  if (!packet || !frame) throw std::bad_alloc();
  TFrameHasher hasher;
  for (;;) {
    if (stopped && stopped()) {
      file.Error = "stopped";
      return file;
    }
    const int read = av_read_frame(ctx.get(), packet.get());
    if (read < 0) {
      // End of file is the normal stop; any other read error is recorded, but what was decoded is
      // still drained, sorted and returned.
      if (read != AVERROR_EOF) file.Error = "the output cannot be read to its end";
      break;
    }
    const int which = packet->stream_index >= 0 && static_cast<unsigned>(packet->stream_index) < decoderOf.size()
                          ? decoderOf[static_cast<size_t>(packet->stream_index)]
                          : -1;
    if (which >= 0) {
      TStreamDecoder& d = decoders[static_cast<size_t>(which)];
      // Only the first failing packet is recorded, and decoding goes on.
      if (avcodec_send_packet(d.Context.get(), packet.get()) < 0 && file.Error.empty())
        file.Error = "a packet of stream #" + std::to_string(packet->stream_index) + " does not decode";
      TakeFrames(file, d, *ctx->streams[packet->stream_index], *ctx, frame.get(), hasher);
    }
    av_packet_unref(packet.get());
  }
  for (TStreamDecoder& d : decoders) {
    // A null packet flushes the decoder so held-back frames come out, and then the rest of the
    // pending sound is hashed as a final piece.
    avcodec_send_packet(d.Context.get(), nullptr);
    const int index = file.Streams[static_cast<size_t>(d.Position)].FileIndex;
    TakeFrames(file, d, *ctx->streams[index], *ctx, frame.get(), hasher);
    if (d.Pieces) TakePieces(file.Streams[static_cast<size_t>(d.Position)], d, true);
  }
  // The muxer's order: by time, the lower stream first at the same time.
  std::stable_sort(file.Lines.begin(), file.Lines.end(), [&file](const TDecodedLine& a, const TDecodedLine& b) {
    // av_compare_ts compares across bases: pts 1 at 1/25 and pts 1764 at 1/44100 are both 0.04 s,
    // so the lower stream goes first, and stable_sort keeps decode order within a stream.
    const int order = av_compare_ts(a.Pts, file.Streams[static_cast<size_t>(a.Stream)].TimeBase, b.Pts,
                                    file.Streams[static_cast<size_t>(b.Stream)].TimeBase);
    return order != 0 ? order < 0 : a.Stream < b.Stream;
  });
  return file;
}

std::string FrameMd5Text(const TDecodedFile& file) {
  // The text opens with '#' header lines, then each stream's time base and description, then a
  // column heading and one line per decoded frame.
  std::string text = "#format: frame checksums\n#version: 2\n#hash: MD5\n#software: " LIBAVFORMAT_IDENT "\n";
  // snprintf truncates any line longer than this buffer, such as one with a very long layout name.
  char line[256];
  for (const TDecodedStream& s : file.Streams) {
    const int n = s.SidecarIndex;
    std::snprintf(line, sizeof line, "#tb %d: %d/%d\n", n, s.TimeBase.num, s.TimeBase.den);
    text += line;
    if (s.Type == AVMEDIA_TYPE_VIDEO) {
      std::snprintf(line, sizeof line, "#media_type %d: video\n#codec_id %d: %s\n#dimensions %d: %dx%d\n#sar %d: %d/%d\n",
                    n, n, s.CodecName.empty() ? "rawvideo" : s.CodecName.c_str(), n, s.Width, s.Height, n, s.Sar.num,
                    s.Sar.den);
    } else {
      std::snprintf(line, sizeof line, "#media_type %d: audio\n#codec_id %d: %s\n#sample_rate %d: %d\n"
                    "#channel_layout_name %d: %s\n",
                    n, n, s.CodecName.empty() ? "pcm_s16le" : s.CodecName.c_str(), n, s.SampleRate, n,
                    s.LayoutName.c_str());
    }
    text += line;
  }
  text += "#stream#, dts,        pts, duration,     size, hash\n";
  for (const TDecodedLine& l : file.Lines) {
    // Pts is written twice, as dts and pts, and Size is whatever Digest returned for that frame.
    std::snprintf(line, sizeof line, "%d, %10" PRId64 ", %10" PRId64 ", %8" PRId64 ", %8d, %s\n",
                  file.Streams[static_cast<size_t>(l.Stream)].SidecarIndex, l.Pts, l.Pts, l.Duration, l.Size,
                  DigestText(l.Digest).c_str());
    text += line;
  }
  return text;
}

}  // namespace tellamo
