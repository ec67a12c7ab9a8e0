/*
 * Carries decoded audio from the decoder to every audio output. Each decoded frame is put in
 * interleaved form, trimmed to the seek point and to each output's time span, passed to the host
 * hook and scaled in volume. It then goes either through a per-output filter graph or through the
 * resampler and the sync step, and is encoded whole (sample-by-sample codecs) or in fixed frames
 * gathered in a FIFO, inline or on a worker thread. `ist.pts` is moved to the time of the samples
 * being handed on and put back afterwards, and the scratch buffers in `Job().FState` are shared by
 * every output. SetUpEncoder must run before decoding; FlushAudioEncoder drains the graph, the
 * FIFO and the encoder (or its worker) at the end.
 */
#include "engine/AudioPath.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "engine/EncodeWorker.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

namespace tellamo {

namespace {

// Clamps a 64-bit value into [lo, hi] before narrowing to T. Callers compute sample times volume
// in int64_t, so the product cannot wrap before it is clamped.
template <typename T>
T Clip(int64_t v, int64_t lo, int64_t hi) {
  return static_cast<T>(v < lo ? lo : (v > hi ? hi : v));
}

// Writes sample i of channel c to slot i*channels+c. For example, two planes L and R of three
// samples become L0 R0 L1 R1 L2 R2. T only sets how many bytes are moved per sample; the bits are
// copied unchanged.
template <typename T>
void InterleaveT(uint8_t* dst, const uint8_t* const* planes, int nb, int channels) {
  T* d = reinterpret_cast<T*>(dst);
  for (int c = 0; c < channels; ++c) {
    const T* src = reinterpret_cast<const T*>(planes[c]);
    for (int i = 0; i < nb; ++i) d[static_cast<size_t>(i) * channels + c] = src[i];
  }
}

// The inverse of InterleaveT: slot i*channels+c of the packed buffer goes to sample i of plane c.
template <typename T>
void DeinterleaveT(uint8_t* const* planes, const uint8_t* src, int nb, int channels) {
  const T* s = reinterpret_cast<const T*>(src);
  for (int c = 0; c < channels; ++c) {
    T* d = reinterpret_cast<T*>(planes[c]);
    for (int i = 0; i < nb; ++i) d[i] = s[static_cast<size_t>(i) * channels + c];
  }
}

// Interleaves `channels` planes of `nb` samples of `bps` bytes each into dst.
void Interleave(uint8_t* dst, const uint8_t* const* planes, int nb, int channels, int bps) {
  // Chooses an unsigned word type of the sample's byte width. Any width other than 1, 2 or 4 is
  // copied as 8-byte words, which covers the double and 64-bit formats.
  switch (bps) {
    case 1: InterleaveT<uint8_t>(dst, planes, nb, channels); break;
    case 2: InterleaveT<uint16_t>(dst, planes, nb, channels); break;
    case 4: InterleaveT<uint32_t>(dst, planes, nb, channels); break;
    default: InterleaveT<uint64_t>(dst, planes, nb, channels); break;
  }
}

// The opposite: spreads interleaved samples over the planes.
void Deinterleave(uint8_t* const* planes, const uint8_t* src, int nb, int channels, int bps) {
  // Same width dispatch as Interleave, with 8-byte words as the fallback.
  switch (bps) {
    case 1: DeinterleaveT<uint8_t>(planes, src, nb, channels); break;
    case 2: DeinterleaveT<uint16_t>(planes, src, nb, channels); break;
    case 4: DeinterleaveT<uint32_t>(planes, src, nb, channels); break;
    default: DeinterleaveT<uint64_t>(planes, src, nb, channels); break;
  }
}

// Gives "none" instead of a null pointer for an unknown format, so the result can go straight into
// a printf-style log.
const char* SampleFmtName(int fmt) {
  const char* name = av_get_sample_fmt_name(static_cast<AVSampleFormat>(fmt));
  return name ? name : "none";
}

}  // namespace

// `volume` is fixed point with 256 as unity. Integer formats compute (x*v+128)>>8, which rounds to
// nearest and clamps to the type's range. For example, S16 sample 1000 at volume 512 gives
// (512000+128)>>8 = 2000. `count` is the number of sample values, i.e. samples times channels. It
// returns false for any format not listed, including all planar ones, and leaves the samples
// unchanged.
bool AdjustAudioVolume(uint8_t* samples, int64_t count, AVSampleFormat fmt, int volume) {
  // Arithmetic right shifts: C++20 defines >> on negative values as flooring.
  const int64_t v = volume;
  switch (fmt) {
    case AV_SAMPLE_FMT_U8: {
      uint8_t* p = samples;
      // U8 is centred on 128, so the scaling is done on the signed offset. For example, 200 at
      // volume 128: (72*128+128)>>8 = 36, plus 128 gives 164.
      for (int64_t i = 0; i < count; ++i) p[i] = Clip<uint8_t>((((p[i] - 128) * v + 128) >> 8) + 128, 0, 255);
      return true;
    }
    case AV_SAMPLE_FMT_S16: {
      auto* p = reinterpret_cast<int16_t*>(samples);
      for (int64_t i = 0; i < count; ++i) p[i] = Clip<int16_t>((p[i] * v + 128) >> 8, INT16_MIN, INT16_MAX);
      return true;
    }
    case AV_SAMPLE_FMT_S32: {
      auto* p = reinterpret_cast<int32_t*>(samples);
      for (int64_t i = 0; i < count; ++i) p[i] = Clip<int32_t>((p[i] * v + 128) >> 8, INT32_MIN, INT32_MAX);
      return true;
    }
    case AV_SAMPLE_FMT_FLT: {
      auto* p = reinterpret_cast<float*>(samples);
      // Float and double are only multiplied by volume/256, with no clamping, so values can leave
      // [-1, 1].
      const float f = static_cast<float>(volume) / 256.0f;
      for (int64_t i = 0; i < count; ++i) p[i] *= f;
      return true;
    }
    case AV_SAMPLE_FMT_DBL: {
      auto* p = reinterpret_cast<double*>(samples);
      const double f = volume / 256.0;
      for (int64_t i = 0; i < count; ++i) p[i] *= f;
      return true;
    }
    default:
      return false;
  }
}

// Finds which of `count` samples, starting at `start` microseconds and played at `rate` Hz, lie in
// [from, to). INT64_MIN and INT64_MAX stand for an open bound. For example, start 0, rate 48000,
// count 1024 and from 10000 µs give index (10000*48000+500000)/1000000 = 480. The window is then
// skip 480 and keep 544. With no samples or no rate, a default-constructed window is returned.
TSampleWindow SamplesWithin(int64_t start, int count, int rate, int64_t from, int64_t to) {
  TSampleWindow window;
  if (count <= 0 || rate <= 0) return window;
  // The index of the sample nearest to `t`, within [0, count]; wide arithmetic, so that no
  // bound and no start overflows.
  const auto index = [start, count, rate](int64_t t) -> int64_t {
    if (t == INT64_MIN) return 0;
    if (t == INT64_MAX) return count;
    const __int128 since = static_cast<__int128>(t) - start;
    if (since <= 0) return 0;
    // Rounds to the nearest sample by adding half of the 1000000 divisor. The 128-bit product
    // cannot overflow even for times near the int64 limits.
    const __int128 n = (since * rate + 500000) / 1000000;
    return n >= count ? count : static_cast<int64_t>(n);
  };
  const int64_t first = index(from);
  const int64_t end = index(to);
  window.skip = static_cast<int>(first);
  // A `to` before `from` gives keep 0 rather than a negative count.
  window.keep = static_cast<int>(std::max<int64_t>(0, end - first));
  return window;
}

// Keeps the encoder context's format if the codec lists it; otherwise it falls back to the first
// format the codec lists. A null codec or a codec with no list leaves the context unchanged.
void ChooseSampleFormat(TFFmpegOptions& job, AVCodecContext* enc_ctx, const AVCodec* codec) {
  if (!codec || !codec->sample_fmts) return;
  const AVSampleFormat* p = codec->sample_fmts;
  for (; *p != AV_SAMPLE_FMT_NONE; ++p)
    if (*p == enc_ctx->sample_fmt) return;
  // Lossless encoders: a richer format than the encoder's first cannot survive.
  if ((codec->capabilities & AV_CODEC_CAP_LOSSLESS) &&
      av_get_packed_sample_fmt(enc_ctx->sample_fmt) > av_get_packed_sample_fmt(codec->sample_fmts[0]))
    FFLogger().Log(&job, llError, "Conversion will not be lossless.");
  // The switch is logged only when the current format has a name. An unset format
  // (AV_SAMPLE_FMT_NONE) is replaced silently.
  if (av_get_sample_fmt_name(enc_ctx->sample_fmt))
    FFLogger().LogF(&job, llWarning, "Incompatible sample format \"%s\" for codec \"%s\", auto-selecting format \"%s\"",
                    av_get_sample_fmt_name(enc_ctx->sample_fmt), codec->name,
                    av_get_sample_fmt_name(codec->sample_fmts[0]));
  enc_ctx->sample_fmt = codec->sample_fmts[0];
}

// Chooses the codec's rate with the smallest absolute distance to the requested one. The list ends
// at 0, and the strict `<` keeps the first listed rate on ties. For example, 44100 against {48000,
// 32000} gives distances 3900 and 12100, so 48000 is chosen with a warning. Any result other than
// an exact match is logged.
void ChooseSampleRate(TFFmpegOptions& job, AVCodecContext* enc_ctx, const AVCodec* codec) {
  if (!codec || !codec->supported_samplerates) return;
  const int* p = codec->supported_samplerates;
  int best = 0;
  int64_t bestDist = INT64_MAX;
  for (; *p; ++p) {
    const int64_t dist = std::llabs(static_cast<int64_t>(enc_ctx->sample_rate) - *p);
    if (dist < bestDist) {
      bestDist = dist;
      best = *p;
    }
  }
  if (bestDist)
    FFLogger().LogF(&job, llWarning, "Requested sampling rate unsupported using closest supported (%d)", best);
  enc_ctx->sample_rate = best;
}

void ChooseChannelLayout(TFFmpegOptions& job, AVCodecContext* enc_ctx, const AVCodec* codec) {
  if (!codec || !codec->ch_layouts || !enc_ctx->ch_layout.nb_channels) return;
  // A layout that names no channels is compared as the usual layout of that many channels.
  AVChannelLayout wanted{};
  if (enc_ctx->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
    av_channel_layout_default(&wanted, enc_ctx->ch_layout.nb_channels);
  else
    av_channel_layout_copy(&wanted, &enc_ctx->ch_layout);
  const AVChannelLayout* best = nullptr;
  // Starting at -1 means the first listed layout always becomes `best`, even when it shares no
  // channels.
  int bestShared = -1;
  int bestDistance = 0;
  bool exact = false;
  for (const AVChannelLayout* l = codec->ch_layouts; l->nb_channels; ++l) {
    if (av_channel_layout_compare(l, &wanted) == 0) {
      best = l;
      exact = true;
      break;
    }
    // The most channels in common, then the nearest count; the first listed on ties.
    int shared = 0;
    for (int i = 0; i < l->nb_channels; ++i)
      if (av_channel_layout_index_from_channel(&wanted, av_channel_layout_channel_from_index(l, i)) >= 0) ++shared;
    const int distance = std::abs(l->nb_channels - wanted.nb_channels);
    if (shared > bestShared || (shared == bestShared && distance < bestDistance)) {
      best = l;
      bestShared = shared;
      bestDistance = distance;
    }
  }
  av_channel_layout_uninit(&wanted);
  // Nothing is changed when the chosen layout already equals the context's own, for example when
  // no match was exact but the current layout is itself in the list.
  if (!best || av_channel_layout_compare(best, &enc_ctx->ch_layout) == 0) return;
  // These buffers are only for the log text; av_channel_layout_describe cuts longer descriptions
  // to fit.
  char from[128] = "", to[128] = "";
  av_channel_layout_describe(&enc_ctx->ch_layout, from, sizeof from);
  av_channel_layout_describe(best, to, sizeof to);
  if (!exact)  // an exact match only gave the layout its channel names
    FFLogger().LogF(&job, llWarning, "Incompatible channel layout \"%s\" for codec \"%s\", auto-selecting \"%s\"",
                    from, codec->name, to);
  // The old layout is uninitialised first so that any channel map it owns is freed before the copy
  // replaces it.
  av_channel_layout_uninit(&enc_ctx->ch_layout);
  av_channel_layout_copy(&enc_ctx->ch_layout, best);
}

// One packet is allocated for the life of the path and reused by ReceiveAudioPackets for every
// encoder. Allocation failure throws instead of leaving a null packet.
TAudioPath::TAudioPath(TPathHost& host) : FHost(host), FPacket(av_packet_alloc()) {
  if (!FPacket) throw std::bad_alloc();
}

TAudioPath::~TAudioPath() = default;

// Fills the encoder settings the user left unset from the decoder, then narrows them to what the
// codec supports, and decides whether the resampler is needed. The rate is fixed before the time
// base, so the time base is 1/final rate and sample counts can serve as timestamps. The
// `resample_*` fields record the decoder's form so that SetUpResampler can later notice a change.
// It returns 0, or a negative code with `error` set.
int TAudioPath::SetUpEncoder(TInputStream& ist, TOutputStream& ost, std::string& error) {
  AVCodecContext* enc = ost.enc_ctx.get();
  const AVCodecContext* dec = ist.dec_ctx.get();
  if (!ost.fifo) {
    // The FIFO starts at 1024 one-byte elements. EncodeThroughFifo grows it explicitly when a
    // block does not fit.
    ost.fifo.reset(av_fifo_alloc2(1024, 1, 0));
    if (!ost.fifo) {
      error = "av_fifo_alloc failed";
      return AVERROR(ENOMEM);
    }
  }
  // Filtered outputs take their defaults from the graph's output instead of from the decoder.
  if (!ost.avfilter.empty()) return SetUpFilteredEncoder(ist, ost, error);
  if (!enc->sample_rate) enc->sample_rate = dec->sample_rate;
  ChooseSampleRate(Job(), enc, ost.enc);
  enc->time_base = AVRational{1, enc->sample_rate};
  if (enc->sample_fmt == AV_SAMPLE_FMT_NONE) enc->sample_fmt = dec->sample_fmt;
  ChooseSampleFormat(Job(), enc, ost.enc);
  if (ost.audio_channels_mapped) {
    if (!enc->ch_layout.nb_channels) {
      av_channel_layout_default(&enc->ch_layout, ost.audio_channels_mapped);
      // An unspecified order after av_channel_layout_default means there is no standard layout for
      // that channel count.
      if (enc->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
        error = "Unable to find an appropriate channel layout for requested number of channel";
        return -1;
      }
    }
    // Map entries past the mapped count are marked -1.
    for (int i = ost.audio_channels_mapped; i < MAX_AUDIO_CHANNEL_MAP; ++i) ost.audio_channels_map[i] = -1;
  } else if (!enc->ch_layout.nb_channels) {
    av_channel_layout_copy(&enc->ch_layout, &dec->ch_layout);
    ChooseChannelLayout(Job(), enc, ost.enc);
  }
  // The resampler can be skipped only when rate, interleaved format and layout all match and
  // `audio_sync_method` is at most 1. Values above 1 need the resampler for drift compensation.
  ost.audio_resample = !(enc->sample_rate == dec->sample_rate &&
                         PackedSampleFormat(enc->sample_fmt) == PackedSampleFormat(dec->sample_fmt) &&
                         av_channel_layout_compare(&enc->ch_layout, &dec->ch_layout) == 0 &&
                         Job().Faudio_sync_method <= 1);
  ost.resample_sample_fmt = PackedSampleFormat(dec->sample_fmt);
  ost.resample_sample_rate = dec->sample_rate;
  ost.resample_channels = dec->ch_layout.nb_channels;
  return 0;
}

// Builds a throwaway graph from the decoder's form only to learn what the filters produce. That
// output then stands in for the decoder when the encoder's defaults are filled. The probe graph is
// destroyed on return; the graph that is actually used is built on the first frame by
// BuildAudioGraph. Channel maps are rejected with EINVAL.
int TAudioPath::SetUpFilteredEncoder(TInputStream& ist, TOutputStream& ost, std::string& error) {
  AVCodecContext* enc = ost.enc_ctx.get();
  const AVCodecContext* dec = ist.dec_ctx.get();
  if (ost.audio_channels_mapped) {
    error = "Audio channel maps (-map_channel) cannot be used together with audio filters (" + ost.avfilter + ")";
    return AVERROR(EINVAL);
  }
  // What the filters make of the decoded samples takes the decoder's place in the rules: the
  // rate, format and layout not asked for are the filters' output, then what the encoder lists.
  TAudioFilterConfig probe;
  probe.Input.Format = PackedSampleFormat(dec->sample_fmt);
  probe.Input.SampleRate = dec->sample_rate;
  probe.Input.Layout.Assign(dec->ch_layout);
  probe.Description = ost.avfilter;
  TAudioFilterGraph graph;
  const int ret = graph.Configure(probe, error);
  if (ret < 0) return ret;
  const TAudioProps& made = graph.OutputProps();
  if (!enc->sample_rate) enc->sample_rate = made.SampleRate;
  ChooseSampleRate(Job(), enc, ost.enc);
  enc->time_base = AVRational{1, enc->sample_rate};
  if (enc->sample_fmt == AV_SAMPLE_FMT_NONE) enc->sample_fmt = made.Format;
  ChooseSampleFormat(Job(), enc, ost.enc);
  if (!enc->ch_layout.nb_channels) {
    av_channel_layout_copy(&enc->ch_layout, &made.Layout.Get());
    ChooseChannelLayout(Job(), enc, ost.enc);
  }
  // The graph's format stage converts; the resampler stays out unless -async asks for it.
  ost.audio_resample = 0;
  ost.resample_sample_fmt = PackedSampleFormat(enc->sample_fmt);
  ost.resample_sample_rate = enc->sample_rate;
  ost.resample_channels = enc->ch_layout.nb_channels;
  return 0;
}

// Per-output state (graph, frames, placement) is keyed by the stream's address and stays in
// FStreams until this removes it.
void TAudioPath::ReleaseStream(const TOutputStream& ost) { FStreams.erase(&ost); }

// Sends one packet, or a drain request for a null or empty packet, then receives every frame the
// decoder has ready. It returns the packet size when a packet was consumed, 0 when draining, or a
// negative error. `gotOutput` tells whether any frame came out.
int TAudioPath::DecodeAudioPacket(TInputStream& ist, const AVPacket* pkt, bool& gotOutput) {
  gotOutput = false;
  AVCodecContext* dec = ist.dec_ctx.get();
  if (!ist.decoded_frame) {
    ist.decoded_frame.reset(av_frame_alloc());
    if (!ist.decoded_frame) return AVERROR(ENOMEM);
  }
  AVFrame* frame = ist.decoded_frame.get();
  const bool drain = !pkt || pkt->size <= 0;
  int ret = avcodec_send_packet(dec, drain ? nullptr : pkt);
  // A second drain call gets EOF from the decoder, which is accepted so that flushing more than
  // once does not fail.
  if (ret == AVERROR_EOF && drain) ret = 0;  // already draining
  if (ret < 0) return ret;

  bool first = true;
  for (;;) {
    av_frame_unref(frame);
    ret = avcodec_receive_frame(dec, frame);
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) break;
    if (ret < 0) return ret;
    if (frame->nb_samples < 1)
      Job().FatalErrorFmt("the decoder \"%s\" return bad result.", dec->codec ? dec->codec->name : "?");
    // Uses the decoder's rate when the frame does not carry one.
    const int rate = frame->sample_rate > 0 ? frame->sample_rate : dec->sample_rate;
    // The stream clock is the frame's own time. A decoder that works on several packets at once
    // (frame threads: FLAC, ALAC, WavPack, TTA) gives a frame only packets after the one it came
    // from, so the clock of the packet just read would run ahead of the samples. A frame
    // without a time starts where the previous one ended.
    const int64_t frameTime =
        frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
    if (frameTime != AV_NOPTS_VALUE) {
      // The frame time is read in the packet time base, then the stream's time base, then 1/rate,
      // whichever is first available.
      const AVRational tb =
          dec->pkt_timebase.num ? dec->pkt_timebase : (ist.st ? ist.st->time_base : AVRational{1, rate});
      ist.pts = av_rescale_q(frameTime, tb, AV_TIME_BASE_Q);
    } else if (!first && ist.next_pts != AV_NOPTS_VALUE) {
      ist.pts = ist.next_pts;
    }
    first = false;
    gotOutput = true;
    // End of this frame in microseconds, counting from 0 if the clock is unset. For example, 1152
    // samples at 44100 Hz add 1152000000/44100 = 26122 µs, truncated.
    ist.next_pts = (ist.pts == AV_NOPTS_VALUE ? 0 : ist.pts) + 1000000LL * frame->nb_samples / rate;

    const int skip = SamplesBeforeSeekPoint(ist, frame->nb_samples, rate);
    // A frame wholly before the seek point is decoded but nothing of it is passed on.
    if (skip >= frame->nb_samples) continue;
    ret = ProcessDecodedFrame(ist, frame, rate, skip);
    if (ret < 0) return ret;
  }
  return drain ? 0 : pkt->size;
}

// Returns how many leading samples of a frame starting at `ist.pts` lie before the input file's
// seek point. Once a frame keeps any sample, `seek_reached` is set and all later frames skip
// nothing. For example, pts 9.98 s, seek point 10.0 s, 48000 Hz and 1024 samples give skip 960 and
// keep 64. With no seek point, nothing is skipped.
int TAudioPath::SamplesBeforeSeekPoint(TInputStream& ist, int count, int rate) {
  if (ist.seek_reached || ist.pts == AV_NOPTS_VALUE) return 0;
  const int64_t point = Job().Finput_files[static_cast<size_t>(ist.file_index)]->SeekPoint();
  // The seek lands where the demuxer put the key frame of the video before the start: the audio
  // from there to the start is decoded only, cut at the sample nearest to the start.
  const TSampleWindow window = point == AV_NOPTS_VALUE ? TSampleWindow{0, count}
                                                       : SamplesWithin(ist.pts, count, rate, point, INT64_MAX);
  if (window.keep > 0) ist.seek_reached = true;
  return window.skip;
}

// Gets the frame as one interleaved block, drops the `skip` leading samples, lets the hook see the
// samples, applies the volume and hands the same block to every output stream that encodes audio.
// `in.ch_layout` points into the frame, so it is valid only until the next frame is received.
int TAudioPath::ProcessDecodedFrame(TInputStream& ist, AVFrame* frame, int rate, int skip) {
  const AVSampleFormat packed = PackedSampleFormat(static_cast<AVSampleFormat>(frame->format));
  const int channels = frame->ch_layout.nb_channels;
  const int bps = av_get_bytes_per_sample(packed);
  const int64_t whole = static_cast<int64_t>(frame->nb_samples) * channels * bps;
  // The byte count must fit the unsigned and int sizes used further on; larger frames are refused
  // with EINVAL.
  if (whole > INT_MAX) return AVERROR(EINVAL);
  uint8_t* samples = nullptr;
  const int ret = InterleavedSamples(frame, static_cast<unsigned>(whole), samples);
  if (ret < 0) return ret;
  // What lies before the input's start goes; the stream clock moves to the first sample kept.
  const int nbSamples = frame->nb_samples - skip;
  const int64_t size = static_cast<int64_t>(nbSamples) * channels * bps;
  samples += static_cast<int64_t>(skip) * channels * bps;
  // Moves the clock to the first kept sample. For example, skipping 960 samples at 48000 Hz adds
  // 20000 µs.
  if (skip > 0) ist.pts += av_rescale(skip, 1000000, rate);

  if (FHost.HasAudioHook()) FHost.AudioHook(ist.pts, samples, static_cast<int>(size), rate, channels, packed);

  const int volume = Job().Faudio_volume;
  // `size / bps` is the count of sample values over all channels, which AdjustAudioVolume expects.
  if (volume != 256 && !AdjustAudioVolume(samples, size / bps, packed, volume))
    Job().FatalErrorFmt("Audio volume adjustment on sample format %s is not supported.", SampleFmtName(packed));

  FHost.PaceInput(ist);
  TAudioInput in;
  in.data = samples;
  in.nb_samples = nbSamples;
  in.sample_fmt = packed;
  in.sample_rate = rate;
  in.ch_layout = &frame->ch_layout;
  for (auto& ostp : Job().Foutput_streams) {
    TOutputStream& ost = *ostp;
    if (!ost.encoding_needed || !ost.enc_ctx || ost.enc_ctx->codec_type != AVMEDIA_TYPE_AUDIO) continue;
    SendToOutput(ost, ist, in);
  }
  return 0;
}

// Cuts the block to the output's span from `start_time` to `start_time + recording_time` on the
// microsecond stream clock. A start time of 0 means no lower bound and a maximal recording time
// means no upper bound. `ist.pts` is moved for the host's checks and the encoders, then restored,
// so the next output sees the block's own time.
void TAudioPath::SendToOutput(TOutputStream& ost, TInputStream& ist, const TAudioInput& in) {
  TOutputFile& of = *Job().Foutput_files[static_cast<size_t>(ost.file_index)];
  // The output's span on the stream clock: from its start (-ss) to the end of its duration (-t).
  const int64_t from = of.start_time ? of.start_time : INT64_MIN;
  const int64_t to = of.recording_time == std::numeric_limits<int64_t>::max() ? INT64_MAX
                                                                               : of.start_time + of.recording_time;
  const int64_t start = ist.pts;
  const TSampleWindow window = start == AV_NOPTS_VALUE
                                   ? TSampleWindow{0, in.nb_samples}
                                   : SamplesWithin(start, in.nb_samples, in.sample_rate, from, to);
  // The first sample kept is the one nearest to the start: its time is taken as the start, so
  // that the output's start test below lets it through.
  if (window.skip > 0) ist.pts = std::max(start + av_rescale(window.skip, 1000000, in.sample_rate), from);
  // Asked even for a block with nothing in the span: a block past the end ends the output's audio.
  if (FHost.OutputAcceptsInput(ist, ost) && window.keep > 0) {
    TAudioInput part = in;
    // Advances the data past the skipped samples: skip times channels times bytes per sample.
    part.data += static_cast<int64_t>(window.skip) * in.channels() * av_get_bytes_per_sample(in.sample_fmt);
    part.nb_samples = window.keep;
    if (!ost.avfilter.empty())
      FilterAudioOut(of, ost, ist, part);
    else
      do_audio_out(of, ost, ist, part);
  }
  ist.pts = start;
}

// Returns a pointer to interleaved samples of the frame. Planar audio with more than one channel
// is copied into FInterleaved, which is reused and grown as needed, so the pointer is valid only
// until the next call. Packed or single-channel planar frames are used in place; their first plane
// already has the interleaved layout. `size` is the caller's byte count for the whole frame.
int TAudioPath::InterleavedSamples(AVFrame* frame, unsigned size, uint8_t*& samples) {
  const int channels = frame->ch_layout.nb_channels;
  if (av_sample_fmt_is_planar(static_cast<AVSampleFormat>(frame->format)) && channels > 1) {
    if (!FInterleaved.Grow(size)) return AVERROR(ENOMEM);
    const int bps = av_get_bytes_per_sample(static_cast<AVSampleFormat>(frame->format));
    Interleave(FInterleaved.get(), frame->extended_data, frame->nb_samples, channels, bps);
    samples = FInterleaved.get();
    return 0;
  }
  if (!av_frame_is_writable(frame)) {
    // The hook and the volume change the samples in place: never in a buffer the decoder keeps.
    const int ret = av_frame_make_writable(frame);
    if (ret < 0) return ret;
  }
  samples = frame->extended_data[0];
  return 0;
}

// Pushes a copy of the samples into this output's graph and encodes whatever it returns. When the
// input's format, rate or layout changes, the old graph is drained into the encoder and a new one
// is built. The pts is `ist.pts` in a 1/rate time base; for example, 2000000 µs at 48000 Hz is
// 96000.
void TAudioPath::FilterAudioOut(TOutputFile& of, TOutputStream& ost, TInputStream& ist, const TAudioInput& in) {
  TOutState& state = FStreams[&ost];
  TAudioProps form;
  form.Format = in.sample_fmt;
  form.SampleRate = in.sample_rate;
  form.Layout.Assign(*in.ch_layout);
  if (!state.graph || !(state.graph->InputProps() == form)) {
    // A new form of decoded samples: what the graph holds goes out first, then a graph for it.
    if (state.graph) DrainAudioGraph(of, ost);
    BuildAudioGraph(ost, ist, in, state);
  }
  if (!state.pushed) state.pushed.reset(av_frame_alloc());
  AVFrame* f = state.pushed.get();
  if (!f) Job().FatalError("Out of memory");
  av_frame_unref(f);
  f->format = in.sample_fmt;
  f->nb_samples = in.nb_samples;
  f->sample_rate = in.sample_rate;
  // A fresh buffer is allocated each time, so the graph never keeps a reference to the decoder's
  // or the interleaving buffer.
  if (av_channel_layout_copy(&f->ch_layout, &form.Layout.Get()) < 0 || av_frame_get_buffer(f, 0) < 0)
    Job().FatalError("Out of memory");
  std::memcpy(f->data[0], in.data,
              static_cast<size_t>(in.nb_samples) * in.channels() * av_get_bytes_per_sample(in.sample_fmt));
  f->pts = ist.pts == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : av_rescale_q(ist.pts, AV_TIME_BASE_Q, AVRational{1, in.sample_rate});
  const int ret = state.graph->Push(f);
  av_frame_unref(f);
  if (ret < 0) Job().FatalError(TFFmpegOptions::ErrorDescription("Error while filtering audio", ret));
  EncodeFilteredFrames(of, ost, state);
}

// Configures a graph from the current input form to the encoder's packed format, rate and layout.
// `FrameSize` is the encoder's frame size, or 0 for encoders whose frame size is 0 or 1. A
// configuration failure is fatal. `state.source` records whose clock EncodeFilteredFrames moves.
void TAudioPath::BuildAudioGraph(TOutputStream& ost, TInputStream& ist, const TAudioInput& in, TOutState& state) {
  const AVCodecContext* enc = ost.enc_ctx.get();
  TAudioFilterConfig config;
  config.Input.Format = in.sample_fmt;
  config.Input.SampleRate = in.sample_rate;
  config.Input.Layout.Assign(*in.ch_layout);
  config.Description = ost.avfilter;
  config.Output.Format = PackedSampleFormat(enc->sample_fmt);
  config.Output.SampleRate = enc->sample_rate;
  config.Output.Layout.Assign(enc->ch_layout);
  config.FrameSize = enc->frame_size > 1 ? enc->frame_size : 0;
  auto graph = std::make_unique<TAudioFilterGraph>();
  std::string error;
  if (graph->Configure(config, error) < 0) Job().FatalError(error);
  state.graph = std::move(graph);
  state.source = &ist;
  // What comes out is in the encoder's form (a joined input's copy of the stream learns it here).
  ost.audio_resample = 0;
  ost.resample_sample_fmt = config.Output.Format;
  ost.resample_sample_rate = config.Output.SampleRate;
  ost.resample_channels = config.Output.Layout.Channels();
}

// Pulls every frame the graph has ready and encodes it. `ist.pts` is set to each frame's own time
// in microseconds so that SyncAudio places it, and restored afterwards. Empty frames are skipped.
void TAudioPath::EncodeFilteredFrames(TOutputFile& of, TOutputStream& ost, TOutState& state) {
  if (!state.filtered) state.filtered.reset(av_frame_alloc());
  AVFrame* f = state.filtered.get();
  if (!f) Job().FatalError("Out of memory");
  TInputStream& ist = *state.source;
  // do_audio_out places the stream by the clock of its input: the filtered frame's own time,
  // as filters may hold samples back (loudnorm keeps three seconds).
  const int64_t clock = ist.pts;
  for (;;) {
    av_frame_unref(f);
    const int ret = state.graph->Pull(f);
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) break;
    if (ret < 0) Job().FatalError(TFFmpegOptions::ErrorDescription("Error while filtering audio", ret));
    if (f->pts != AV_NOPTS_VALUE) ist.pts = av_rescale_q(f->pts, state.graph->OutputTimeBase(), AV_TIME_BASE_Q);
    TAudioInput filtered;
    filtered.data = f->data[0];
    filtered.nb_samples = f->nb_samples;
    filtered.sample_fmt = static_cast<AVSampleFormat>(f->format);
    filtered.sample_rate = f->sample_rate;
    filtered.ch_layout = &f->ch_layout;
    if (filtered.nb_samples > 0) do_audio_out(of, ost, ist, filtered);
  }
  av_frame_unref(f);
  ist.pts = clock;
}

// Signals end of input to the graph and encodes what it still holds. This does nothing when the
// output has no graph or the graph has already ended, and an EOF from the push is accepted.
void TAudioPath::DrainAudioGraph(TOutputFile& of, TOutputStream& ost) {
  const auto it = FStreams.find(&ost);
  if (it == FStreams.end() || !it->second.graph || it->second.graph->Ended()) return;
  const int ret = it->second.graph->Push(nullptr);
  if (ret < 0 && ret != AVERROR_EOF) Job().FatalError(TFFmpegOptions::ErrorDescription("Error while filtering audio", ret));
  EncodeFilteredFrames(of, ost, it->second);
}

// Creates or replaces the resampler when resampling is wanted but none exists, when the input form
// differs from the recorded one, or when a channel map is in use without one. If the new form
// already equals the encoder's and neither a map nor drift compensation is needed, resampling is
// switched off instead. A resampler that cannot be created is fatal.
void TAudioPath::SetUpResampler(TOutputStream& ost, TInputStream& ist, const TAudioInput& in) {
  AVCodecContext* enc = ost.enc_ctx.get();
  const AVSampleFormat encFmt = PackedSampleFormat(enc->sample_fmt);
  const int encCh = enc->ch_layout.nb_channels;
  // The stored format may be the decoder's planar one; the path compares interleaved forms.
  const AVSampleFormat storedFmt = PackedSampleFormat(static_cast<AVSampleFormat>(ost.resample_sample_fmt));
  const bool changed = storedFmt != in.sample_fmt || ost.resample_channels != in.channels() ||
                       ost.resample_sample_rate != in.sample_rate;
  // Returns when none of the three reasons to create a resampler holds.
  if (!((ost.audio_resample && !ost.swr) || changed || (ost.audio_channels_mapped && !ost.swr))) return;

  if (changed) {
    FFLogger().LogF(&Job(), llInfo,
                    "Input stream #%d:%d frame changed from rate:%d fmt:%s ch:%d to rate:%d fmt:%s ch:%d",
                    ist.file_index, ist.st ? ist.st->index : 0, ost.resample_sample_rate,
                    SampleFmtName(storedFmt), ost.resample_channels, in.sample_rate,
                    SampleFmtName(in.sample_fmt), in.channels());
    ost.resample_sample_fmt = in.sample_fmt;
    ost.resample_channels = in.channels();
    ost.resample_sample_rate = in.sample_rate;
    // Dropping the old context makes CreateResampler allocate a new one for the new form.
    ost.swr.reset();
  }
  if (Job().Faudio_sync_method <= 1 && !ost.audio_channels_mapped && ost.resample_sample_fmt == encFmt &&
      ost.resample_channels == encCh && ost.resample_sample_rate == enc->sample_rate) {
    ost.audio_resample = 0;
    return;
  }
  CreateResampler(ost, in);
  if (!ost.swr)
    Job().FatalErrorFmt("Can not resample %d channels @ %d Hz to %d channels @ %d Hz", in.channels(), in.sample_rate,
                        encCh, enc->sample_rate);
}

// Sets up `ost.swr` to convert the packed input into the encoder's packed format, rate and layout.
// On any failure `ost.swr` is left null for the caller to report.
void TAudioPath::CreateResampler(TOutputStream& ost, const TAudioInput& in) {
  AVCodecContext* enc = ost.enc_ctx.get();
  // Ownership is released so that swr_alloc_set_opts2 can reuse an existing context; the reset
  // right after takes it back.
  SwrContext* s = ost.swr.release();
  const int ret = swr_alloc_set_opts2(&s, &enc->ch_layout, PackedSampleFormat(enc->sample_fmt), enc->sample_rate,
                                      const_cast<AVChannelLayout*>(in.ch_layout), in.sample_fmt, in.sample_rate, 0,
                                      nullptr);
  ost.swr.reset(s);
  if (ret < 0 || !s) {
    ost.swr.reset();
    return;
  }
  // The input keeps the decoder's layout (its channel count is the buffer's); with a channel
  // map only `audio_channels_mapped` of them are used, in map order.
  if (ost.audio_channels_mapped) {
    swr_set_channel_mapping(s, ost.audio_channels_map);
    av_opt_set_int(s, "uch", ost.audio_channels_mapped, 0);
  }
  av_opt_set_double(s, "rmvol", ost.rematrix_volume, 0);
  // With `audio_sync_method` above 1, resampling is forced even at equal rates so that
  // swr_set_compensation in SyncAudio can stretch the samples.
  if (Job().Faudio_sync_method > 1) av_opt_set_int(s, "flags", SWR_FLAG_RESAMPLE, 0);
  if (swr_init(s) < 0) {
    FFLogger().Log(&Job(), llFatal, "swr_init() failed");
    ost.swr.reset();
  }
}

// Encodes one block of interleaved samples for one output. The block's sizes set the scratch
// buffer sizes, the resampler is set up if needed, and SyncAudio may trim the block, pad it with
// silence or adjust compensation. The block is then converted and encoded. The scratch buffers
// live in `Job().FState` and are shared across outputs, so `out` is valid only until the next
// call.
void TAudioPath::do_audio_out(TOutputFile& of, TOutputStream& ost, TInputStream& ist, const TAudioInput& in) {
  AVCodecContext* enc = ost.enc_ctx.get();
  const TAudioFormats f = FormatsOf(*enc, in);
  TAudioBlock block{in.data, static_cast<int64_t>(in.nb_samples) * f.decCh * f.isize};
  int64_t reserve = block.size;
  TAudioBufferSizes sizes;

  for (;;) {  // runs again when silence must be put in front and the buffers are too small
    // 1. Buffer sizes.
    sizes = GrowAudioBuffers(f, reserve, enc->frame_size);

    // 2, 3. Resampling.
    if (f.decCh != f.encCh || in.sample_fmt != f.encFmt || f.decRate != f.encRate || Job().Faudio_sync_method > 1)
      ost.audio_resample = 1;
    SetUpResampler(ost, ist, in);
    if (!ost.audio_resample && in.sample_fmt != f.encFmt)
      Job().FatalError("Internal error: audio samples need resampling but no resampler is set up");

    // 4. Audio sync.
    const TSyncStep step = SyncAudio(of, ost, ist, in, f, block, reserve);
    if (step == TSyncStep::NothingLeft) return;
    // Silence is needed and the buffers are too small: the loop runs again with the larger
    // `reserve` set by SyncAudio.
    if (step == TSyncStep::GrowBuffers) continue;
    break;
  }

  // 5. Convert.
  TAudioBlock out = block;
  if (ost.audio_resample) {
    TTranscodeState& st = Job().FState;
    uint8_t* outp = st.Faudio_buf.get();
    // Capacity and input are given to swr_convert in samples per channel; the result `n` is the
    // number of samples written.
    const int n = swr_convert(ost.swr.get(), &outp, static_cast<int>(sizes.buf / (f.encCh * f.osize)), &block.data,
                              static_cast<int>(block.size / (f.decCh * f.isize)));
    if (n < 0) Job().FatalError(TFFmpegOptions::ErrorDescription("swr_convert()", n));
    out = TAudioBlock{st.Faudio_buf.get(), static_cast<int64_t>(n) * f.encCh * f.osize};
  }

  // 6. Encode.
  if (enc->frame_size < 2)
    EncodeWholeBlock(of, ost, f, out, sizes.out);
  else
    EncodeThroughFifo(of, ost, f, out);
}

// Gathers byte sizes, channel counts and rates for the encoder and the input. A non-positive value
// is fatal, which also protects every division by them later on. `codedBps` is 0 for codecs
// without a fixed bit depth.
TAudioPath::TAudioFormats TAudioPath::FormatsOf(const AVCodecContext& enc, const TAudioInput& in) {
  TAudioFormats f;
  f.encFmt = PackedSampleFormat(enc.sample_fmt);
  f.osize = av_get_bytes_per_sample(f.encFmt);
  f.isize = av_get_bytes_per_sample(in.sample_fmt);
  f.encCh = enc.ch_layout.nb_channels;
  f.decCh = in.channels();
  f.encRate = enc.sample_rate;
  f.decRate = in.sample_rate;
  f.codedBps = av_get_bits_per_sample(enc.codec_id);
  if (f.osize <= 0 || f.isize <= 0 || f.encCh <= 0 || f.decCh <= 0 || f.encRate <= 0 || f.decRate <= 0)
    Job().FatalError("Audio encoding failed");
  return f;
}

// Grows the shared scratch buffers; they never shrink. For example, reserve 4096 bytes of 2-byte
// stereo is 1024 samples. At 44100 to 48000 Hz, that is (1024*48000+44100)/44100 = 1115 samples,
// times 2 plus 10000 is 12230. At 2-byte stereo output that gives 48920 bytes for `buf` and
// 48920+16384 = 65304 for `out`. Sizes above INT_MAX are fatal.
TAudioPath::TAudioBufferSizes TAudioPath::GrowAudioBuffers(const TAudioFormats& f, int64_t reserve, int frameSize) {
  // Room for `reserve` input bytes after rate conversion, twice over, and a whole encoder frame.
  TAudioBufferSizes sizes;
  int64_t bufSize = (reserve + static_cast<int64_t>(f.isize) * f.decCh - 1) / (static_cast<int64_t>(f.isize) * f.decCh);
  bufSize = (bufSize * f.encRate + f.decRate) / f.decRate;
  bufSize = bufSize * 2 + 10000;
  bufSize = std::max<int64_t>(bufSize, frameSize);
  bufSize *= static_cast<int64_t>(f.osize) * f.encCh;
  int64_t outSize = std::max<int64_t>(bufSize, static_cast<int64_t>(frameSize) * f.osize * f.encCh);
  // Codecs whose coded samples are wider than the encoder's sample bytes get the out size scaled
  // up to match.
  if (f.codedBps > 8 * f.osize) outSize = outSize * f.codedBps / (8 * f.osize);
  outSize += 16384;
  if (outSize > INT_MAX || bufSize > INT_MAX) Job().FatalError("Buffer sizes too large in do_audio_out()");
  TTranscodeState& st = Job().FState;
  if (!st.Faudio_buf.Grow(static_cast<unsigned>(bufSize)) || !st.Faudio_out.Grow(static_cast<unsigned>(outSize)))
    Job().FatalError("Out of memory in do_audio_out()");
  sizes.buf = bufSize;
  sizes.out = outSize;
  return sizes;
}

// Compares where the input clock says the output should be, in encoder samples, with how many
// samples have been handed on so far. Samples still in the FIFO count as handed on. It returns
// NothingLeft when the whole block is dropped, GrowBuffers when the silence does not fit
// `reserve`, and Go otherwise.
TAudioPath::TSyncStep TAudioPath::SyncAudio(const TOutputFile& of, TOutputStream& ost, TInputStream& ist,
                                            const TAudioInput& in, const TAudioFormats& f, TAudioBlock& block,
                                            int64_t& reserve) {
  const int64_t fifoBytes = ost.fifo ? static_cast<int64_t>(av_fifo_can_read(ost.fifo.get())) : 0;
  const TInputStream& syncIst = ost.sync_ist ? *ost.sync_ist : ist;
  // Seconds since the output's start on the clock of `sync_ist` when set, otherwise this input.
  const double sync_ipts = static_cast<double>(syncIst.pts - of.start_time) / 1000000.0;
  if (!Job().Faudio_sync_method) {
    // The first block places the stream on the input clock; from then on the position is the
    // count of samples handed to the encoder, so output times only rise whatever the sizes of
    // the decoder's frames, the encoder's frames and the rate conversion. The input clock of
    // later blocks is left to -async, which fills gaps and drops overlaps.
    TOutState& state = FStreams[&ost];
    if (!state.placed) {
      // For example, 1.5 s at 48000 Hz is sample 72000, less whatever already waits in the FIFO.
      const int64_t fromClock = std::llrint(sync_ipts * f.encRate) - fifoBytes / (f.encCh * f.osize);
      // A stream that already has a position (a joined output carries it over from the part
      // before) never steps back from it.
      ost.sync_opts = ost.sync_opts > 0 ? std::max(fromClock, ost.sync_opts) : fromClock;
      state.placed = true;
    }
    return TSyncStep::Go;
  }
  // Samples missing (positive) or in excess (negative). Drift up to 50 samples either way is
  // ignored.
  const double delta = sync_ipts * f.encRate - ost.sync_opts - static_cast<double>(fifoBytes / (f.encCh * f.osize));
  if (std::fabs(delta) <= 50) return TSyncStep::Go;
  if (ist.is_start || std::fabs(delta) > Job().Faudio_drift_threshold * f.encRate) {
    // Samples too many are cut away, samples missing are made up with silence in front.
    const int64_t idelta = static_cast<int64_t>(delta * f.decRate / f.encRate);
    int64_t byte_delta = idelta * f.isize * f.decCh;
    if (byte_delta < 0) {
      byte_delta = std::max(byte_delta, -block.size);
      block.size += byte_delta;
      // `byte_delta` is negative here, so this advances the data past the dropped samples.
      block.data -= byte_delta;
      FFLogger().LogF(&Job(), llVerbose, "discarding %d audio samples",
                      static_cast<int>(-byte_delta / (f.isize * f.decCh)));
      if (!block.size) return TSyncStep::NothingLeft;
      ist.is_start = 0;
      return TSyncStep::Go;
    }
    if (byte_delta + block.size > INT_MAX) Job().FatalError("Buffer sizes too large in do_audio_out()");
    if (byte_delta > reserve - block.size) {
      reserve = byte_delta + block.size;
      // The silence and the block do not fit the buffers sized for the old `reserve`; do_audio_out
      // regrows and calls again.
      return TSyncStep::GrowBuffers;
    }
    PutSilenceInFront(in, block, byte_delta);
    ist.is_start = 0;
    FFLogger().LogF(&Job(), llVerbose, "adding %d audio samples of silence", static_cast<int>(idelta));
    return TSyncStep::Go;
  }
  if (Job().Faudio_sync_method > 1) {
    // A small drift: the resampler stretches or squeezes the samples a little.
    const int comp = static_cast<int>(
        std::clamp<int64_t>(static_cast<int64_t>(delta), -Job().Faudio_sync_method, Job().Faudio_sync_method));
    FFLogger().LogF(&Job(), llVerbose, "compensating audio timestamp drift:%f compensation:%d in:%d", delta, comp,
                    f.encRate);
    if (!ost.swr) Job().FatalError("Internal error: no resampler for audio drift compensation");
    swr_set_compensation(ost.swr.get(), comp, f.encRate);
  }
  return TSyncStep::Go;
}

// Builds the silence followed by the block in the shared Finput_tmp buffer and points the block at
// it. U8 silence is 0x80, its midpoint; every other format uses zero bytes.
void TAudioPath::PutSilenceInFront(const TAudioInput& in, TAudioBlock& block, int64_t silenceBytes) {
  TTranscodeState& st = Job().FState;
  if (!st.Finput_tmp.Grow(static_cast<unsigned>(silenceBytes + block.size)))
    Job().FatalError("Out of memory in do_audio_out()");
  std::memset(st.Finput_tmp.get(), in.sample_fmt == AV_SAMPLE_FMT_U8 ? 0x80 : 0, static_cast<size_t>(silenceBytes));
  std::memcpy(st.Finput_tmp.get() + silenceBytes, block.data, static_cast<size_t>(block.size));
  block.data = st.Finput_tmp.get();
  block.size += silenceBytes;
}

// Encodes the whole block as one frame stamped with the running sample count, then advances that
// count. The coded size is checked against the out size that GrowAudioBuffers computed.
void TAudioPath::EncodeWholeBlock(TOutputFile& of, TOutputStream& ost, const TAudioFormats& f,
                                  const TAudioBlock& out, int64_t outSize) {
  // Sample-by-sample codecs (PCM): everything at once.
  const int nb = static_cast<int>(out.size / (f.osize * f.encCh));
  const int64_t pts = ost.sync_opts;
  ost.sync_opts += nb;
  int64_t bytes = out.size / f.osize;
  if (f.codedBps) bytes = bytes * f.codedBps / 8;
  if (bytes > outSize) Job().FatalError("Internal error, buffer size too small");
  if (nb > 0) EncodeAudioFrame(of, ost, out.data, nb, pts);
}

// Appends the block to the FIFO and encodes each whole frame it holds. Each frame is stamped with
// `sync_opts`, which counts samples in the encoder's 1/rate time base. A partial frame stays
// queued for the next call or for FlushAudioEncoder.
void TAudioPath::EncodeThroughFifo(TOutputFile& of, TOutputStream& ost, const TAudioFormats& f,
                                   const TAudioBlock& out) {
  // Codecs of fixed frame sizes: the FIFO collects samples until a whole frame is there.
  AVCodecContext* enc = ost.enc_ctx.get();
  TTranscodeState& st = Job().FState;
  if (!ost.fifo) {
    ost.fifo.reset(av_fifo_alloc2(1024, 1, 0));
    if (!ost.fifo) Job().FatalError("av_fifo_realloc2() failed");
  }
  AVFifo* fifo = ost.fifo.get();
  if (av_fifo_can_write(fifo) < static_cast<size_t>(out.size) &&
      av_fifo_grow2(fifo, static_cast<size_t>(out.size) - av_fifo_can_write(fifo)) < 0)
    Job().FatalError("av_fifo_realloc2() failed");
  // The write must come before the reads below, since `out` may point into Faudio_buf, which those
  // reads overwrite.
  if (out.size > 0) av_fifo_write(fifo, out.data, static_cast<size_t>(out.size));
  const size_t frame_bytes = static_cast<size_t>(enc->frame_size) * f.osize * f.encCh;
  while (av_fifo_can_read(fifo) >= frame_bytes) {
    av_fifo_read(fifo, st.Faudio_buf.get(), frame_bytes);
    EncodeAudioFrame(of, ost, st.Faudio_buf.get(), enc->frame_size, ost.sync_opts);
    ost.sync_opts += enc->frame_size;
  }
}

// Puts `nb_samples` packed samples into an encoder frame, deinterleaving when the encoder wants
// planar data, and encodes it with `pts`. A new buffer is allocated when the sample count, format
// or layout differs from the reused frame. Encoders with a worker get a frame of their own each
// time; the others reuse one frame per output.
void TAudioPath::EncodeAudioFrame(TOutputFile& of, TOutputStream& ost, const uint8_t* packed, int nb_samples,
                                  int64_t pts) {
  AVCodecContext* enc = ost.enc_ctx.get();
  TEncodeWorker* worker = WorkerFor(enc);
  // A frame handed to the worker is its own; the encoder on this thread reuses one.
  TFramePtr own;
  TFramePtr& frame = worker ? own : FStreams[&ost].frame;
  if (!frame) frame.reset(av_frame_alloc());
  if (!frame) Job().FatalError("Audio encoding failed");
  AVFrame* f = frame.get();
  if (f->nb_samples != nb_samples || f->format != enc->sample_fmt ||
      av_channel_layout_compare(&f->ch_layout, &enc->ch_layout) != 0 || !f->buf[0]) {
    av_frame_unref(f);
    f->nb_samples = nb_samples;
    f->format = enc->sample_fmt;
    f->sample_rate = enc->sample_rate;
    if (av_channel_layout_copy(&f->ch_layout, &enc->ch_layout) < 0 || av_frame_get_buffer(f, 0) < 0)
      Job().FatalError("Audio encoding failed");
  } else if (av_frame_make_writable(f) < 0) {  // the encoder may still hold the last one
    Job().FatalError("Audio encoding failed");
  }
  const int channels = enc->ch_layout.nb_channels;
  const int bps = av_get_bytes_per_sample(enc->sample_fmt);
  if (av_sample_fmt_is_planar(enc->sample_fmt) && channels > 1)
    Deinterleave(f->extended_data, packed, nb_samples, channels, bps);
  else
    std::memcpy(f->extended_data[0], packed, static_cast<size_t>(nb_samples) * channels * bps);
  f->pts = pts;
  // When a checker is attached to the output, it records every frame before it is encoded.
  if (ost.checked) ost.checkedBy->Record(*ost.checked, *f);
  if (worker) {
    if (!worker->Send(std::move(own))) Job().FatalError("Audio encoding failed");
    WriteWorkerPackets(of, ost, *worker, false);
    return;
  }
  if (avcodec_send_frame(enc, f) < 0) Job().FatalError("Audio encoding failed");
  ReceiveAudioPackets(of, ost);
}

// Returns the worker thread for this encoder context, creating one on first use with a queue of 32
// frames. Encoders with a frame size of 1 or less return null and encode on this thread.
TEncodeWorker* TAudioPath::WorkerFor(AVCodecContext* enc) {
  // Encoders of whole frames are worth a thread; sample-by-sample ones (PCM) are not.
  if (enc->frame_size <= 1) return nullptr;
  std::unique_ptr<TEncodeWorker>& worker = FWorkers[enc];
  // Sound frames are small: a few dozen may wait (under a second of MP3).
  if (!worker) worker = std::make_unique<TEncodeWorker>(enc, 32);
  return worker.get();
}

// Writes the packets the worker has finished, with `all` passed on to Take. Packets taken are
// written even when Take reports failure, and only then does the failure become fatal.
void TAudioPath::WriteWorkerPackets(TOutputFile& of, TOutputStream& ost, TEncodeWorker& worker, bool all) {
  std::vector<TPacketPtr> packets;
  const bool ok = worker.Take(packets, all);
  for (TPacketPtr& pkt : packets) WriteAudioPacket(of, ost, pkt.get());
  if (!ok) Job().FatalError("Audio encoding failed");
}

// Adds the packet to the audio byte count, rescales its times from the encoder's time base to the
// stream's, and marks it as a key frame before the host writes it. The unref leaves the packet
// empty for reuse.
void TAudioPath::WriteAudioPacket(TOutputFile& of, TOutputStream& ost, AVPacket* pkt) {
  AVCodecContext* enc = ost.enc_ctx.get();
  Job().FState.Faudio_size += pkt->size;
  pkt->stream_index = ost.index;
  if (ost.st) av_packet_rescale_ts(pkt, enc->time_base, ost.st->time_base);
  pkt->flags |= AV_PKT_FLAG_KEY;
  FHost.WritePacket(of, ost, pkt);
  av_packet_unref(pkt);
}

// Collects packets until the encoder needs more input or has finished; any other error is fatal.
void TAudioPath::ReceiveAudioPackets(TOutputFile& of, TOutputStream& ost) {
  AVCodecContext* enc = ost.enc_ctx.get();
  AVPacket* pkt = FPacket.get();
  for (;;) {
    int ret = avcodec_receive_packet(enc, pkt);
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return;
    if (ret < 0) Job().FatalError("Audio encoding failed");
    WriteAudioPacket(of, ost, pkt);
  }
}

// Destroys every encoder worker at once.
void TAudioPath::StopEncodeWorkers() { FWorkers.clear(); }

// Ends one audio output. It drains the graph, encodes what is left in the FIFO as a last frame,
// then drains the encoder or its worker. Encoders with a frame size of 1 or less stop after the
// graph is drained.
void TAudioPath::FlushAudioEncoder(TOutputFile& of, TOutputStream& ost) {
  AVCodecContext* enc = ost.enc_ctx.get();
  if (!enc || enc->codec_type != AVMEDIA_TYPE_AUDIO) return;
  DrainAudioGraph(of, ost);
  if (enc->frame_size <= 1) return;
  TTranscodeState& st = Job().FState;
  const AVSampleFormat encFmt = PackedSampleFormat(enc->sample_fmt);
  const int osize = av_get_bytes_per_sample(encFmt);
  const int encCh = enc->ch_layout.nb_channels;
  const size_t fifoBytes = ost.fifo ? av_fifo_can_read(ost.fifo.get()) : 0;
  if (fifoBytes) {
    const size_t frame_bytes = static_cast<size_t>(enc->frame_size) * osize * encCh;
    int nb = static_cast<int>(fifoBytes / (osize * encCh));
    // Without support for a short or variable last frame, the remainder is padded with silence to
    // a full frame. For example, 300 stereo S16 samples (1200 bytes) become 4096 bytes and nb
    // 1024.
    const bool shortOk = enc->codec->capabilities & (AV_CODEC_CAP_SMALL_LAST_FRAME | AV_CODEC_CAP_VARIABLE_FRAME_SIZE);
    if (st.Faudio_buf.size < (shortOk ? fifoBytes : frame_bytes))
      Job().FatalError("Error: allocated_audio_buf_size < frame_bytes");
    av_fifo_read(ost.fifo.get(), st.Faudio_buf.get(), fifoBytes);
    if (!shortOk && fifoBytes < frame_bytes) {
      std::memset(st.Faudio_buf.get() + fifoBytes, encFmt == AV_SAMPLE_FMT_U8 ? 0x80 : 0, frame_bytes - fifoBytes);
      nb = enc->frame_size;
    }
    EncodeAudioFrame(of, ost, st.Faudio_buf.get(), nb, ost.sync_opts);
    ost.sync_opts += nb;
  }
  // The worker owns the encoder until it is erased, so with a worker the null frame goes through
  // it rather than to the encoder directly.
  if (const auto it = FWorkers.find(enc); it != FWorkers.end()) {
    // The worker drains the encoder; this thread takes the encoder back when the worker is gone.
    if (!it->second->Send(nullptr)) Job().FatalError("Audio encoding failed");
    WriteWorkerPackets(of, ost, *it->second, true);
    FWorkers.erase(it);
    return;
  }
  // EOF means the encoder was already flushed, which is accepted.
  int ret = avcodec_send_frame(enc, nullptr);
  if (ret < 0 && ret != AVERROR_EOF) Job().FatalError("Audio encoding failed");
  ReceiveAudioPackets(of, ost);
}

}  // namespace tellamo
