// Join mode: the inputs of a task converted one after another into one output. The first input
// has the output's own streams (the first group); every further input gets a group of copies of
// them that share the muxer, its streams and the encoders of the first group.
#include <algorithm>
#include <cmath>

#include "engine/AudioPath.h"
#include "engine/FFmpeg.h"
#include "engine/OptionText.h"
#include "engine/VideoPath.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace tellamo {

using tellamo::opttext::Format;

namespace {

struct TJoinFailure {
  std::string message;
};

}  // namespace

bool TCustomFFmpeg::IsJoinCopy(int position) const {
  return FState.FJoinMode && position >= FState.Fnb_output_streams_join;
}

std::unique_ptr<TOutputStream> TCustomFFmpeg::CloneForJoin(const TOutputStream& src, int fileIndex) {
  auto c = std::make_unique<TOutputStream>();
  c->file_index = fileIndex;
  c->index = src.index;
  c->source_index = -1;
  c->st = src.st;
  c->enc_ctx = src.enc_ctx;  // the first group's encoder, shared
  c->enc = src.enc;
  c->max_frames = src.max_frames;
  c->frame_rate = src.frame_rate;
  c->force_fps = src.force_fps;
  c->top_field_first = src.top_field_first;
  c->frame_aspect_ratio = src.frame_aspect_ratio;
  c->forced_kf_pts = src.forced_kf_pts;
  c->forced_kf_count = src.forced_kf_count;
  c->forced_kf_expr = src.forced_kf_expr;
  for (int i = 0; i < MAX_AUDIO_CHANNEL_MAP; ++i) c->audio_channels_map[i] = src.audio_channels_map[i];
  c->audio_channels_mapped = src.audio_channels_mapped;
  c->rematrix_volume = src.rematrix_volume;
  c->avfilter = src.avfilter;
  c->sws_flags = src.sws_flags;
  c->opts = src.opts;
  c->stream_copy = src.stream_copy;
  c->attachment_filename = src.attachment_filename;
  c->copy_initial_nonkeyframes = src.copy_initial_nonkeyframes;
  c->last_dts = AV_NOPTS_VALUE;
  for (const TBSFPtr& b : src.bitstream_filters) {
    AVBSFContext* ctx = nullptr;
    if (av_bsf_alloc(b->filter, &ctx) < 0) FatalError("Could not alloc stream.");
    TBSFPtr bsf(ctx);
    c->bitstream_filters.push_back(std::move(bsf));
  }
  return c;
}

// Gives input stream `idx` to the first copy of its type in [first, first + count) without a source.
bool TCustomFFmpeg::AssignJoinSource(int first, int count, int idx) {
  TInputStream& ist = *Finput_streams[static_cast<size_t>(idx)];
  const AVMediaType type = ist.st->codecpar->codec_type;
  if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO && type != AVMEDIA_TYPE_SUBTITLE &&
      type != AVMEDIA_TYPE_DATA && type != AVMEDIA_TYPE_ATTACHMENT)
    throw TJoinFailure{Format("Cannot map stream #%d:%d - unsupported type.", ist.file_index, ist.st->index)};
  for (int i = first; i < first + count; ++i) {
    TOutputStream& ost = *Foutput_streams[static_cast<size_t>(i)];
    if (ost.source_index >= 0 || !ost.attachment_filename.empty() || ost.st->codecpar->codec_type != type) continue;
    ost.source_index = idx;
    ost.sync_ist = &ist;
    ist.discard = 0;
    return true;
  }
  return false;
}

int TCustomFFmpeg::SetupJoin() {
  TOptionsContext& o = FOptionsContext;
  if (!FState.FJoinMode || Foutput_files.empty()) {
    ResetOptions(o, false);
    return 0;
  }
  const int n = static_cast<int>(Foutput_files[0]->ctx->nb_streams);
  FState.Fnb_output_streams_join = n;
  const int firstOst = Foutput_files[0]->ost_index;
  try {
    for (int k = 1; k < Fnb_input_files(); ++k) {
      // A group of copies of the first group's streams, fed by input k.
      const int fileIndex = Fnb_output_files();
      const int groupStart = Fnb_output_streams();
      for (int j = 0; j < n; ++j)
        Foutput_streams.push_back(CloneForJoin(*Foutput_streams[static_cast<size_t>(firstOst + j)], fileIndex));
      AssignJoinSources(o, k, groupStart, n);
      CheckJoinSources(k, groupStart, n);
      AddJoinOutputFile(groupStart);
    }
  } catch (const TJoinFailure& f) {
    FLastErrMsg = f.message;
    Log(llError, FLastErrMsg);
    ResetOptions(o, false);
    return -1;
  }
  // The expected duration: all inputs one after another.
  int64_t sum = 0;
  bool known = false;
  for (const auto& f : Finput_files) {
    if (f->ctx->duration == AV_NOPTS_VALUE) continue;
    sum += f->ctx->duration;
    known = true;
  }
  FOutputDuration = known ? sum : -1;
  ResetOptions(o, false);
  return 0;
}

void TCustomFFmpeg::AssignJoinSources(TOptionsContext& o, int k, int groupStart, int count) {
  if (o.stream_maps.empty()) {
    // The automatic choice, within input k.
    const int bestVideo = BestInputStream(AVMEDIA_TYPE_VIDEO, k);
    const int bestAudio = BestInputStream(AVMEDIA_TYPE_AUDIO, k);
    const int firstSub = BestInputStream(AVMEDIA_TYPE_SUBTITLE, k);
    if (bestVideo >= 0 && !o.video_disable) AssignJoinSource(groupStart, count, bestVideo);
    if (bestAudio >= 0 && !o.audio_disable) AssignJoinSource(groupStart, count, bestAudio);
    if (firstSub >= 0 && !o.subtitle_disable) AssignJoinSource(groupStart, count, firstSub);
    return;
  }
  const bool namesInput = std::any_of(o.stream_maps.begin(), o.stream_maps.end(),
                                      [k](const TStreamMap& m) { return !m.disabled && m.file_index == k; });
  if (namesInput) {
    for (const TStreamMap& m : o.stream_maps) {
      if (m.disabled || m.file_index != k) continue;
      const int idx = InputStreamIndex(m.file_index, m.stream_index);
      if (TypeDisabled(o, Finput_streams[static_cast<size_t>(idx)]->st->codecpar->codec_type)) continue;
      AssignJoinSource(groupStart, count, idx);
    }
    return;
  }
  // Maps that name only the first input ("-map 0:0 -map 0:1", as presets that keep every track
  // write them) stand for the same places in every joined input: the n-th stream of a type there
  // feeds the copy of the output stream that the n-th stream of that type of the first input feeds.
  const int firstOst = Foutput_files[0]->ost_index;
  for (int j = 0; j < count; ++j) {
    const TOutputStream& master = *Foutput_streams[static_cast<size_t>(firstOst + j)];
    if (master.source_index < 0) continue;
    const TInputStream& source = *Finput_streams[static_cast<size_t>(master.source_index)];
    const int idx = SameStreamOf(source, k);
    if (idx >= 0) AssignJoinSource(groupStart, count, idx);
  }
}

int TCustomFFmpeg::SameStreamOf(const TInputStream& source, int fileIndex) const {
  const AVMediaType type = source.st->codecpar->codec_type;
  const TInputFile& from = *Finput_files[static_cast<size_t>(source.file_index)];
  int ordinal = 0;
  for (int s = 0; s < source.st->index && s < from.nb_streams; ++s)
    ordinal += Finput_streams[static_cast<size_t>(InputStreamIndex(source.file_index, s))]->st->codecpar->codec_type == type;
  const TInputFile& to = *Finput_files[static_cast<size_t>(fileIndex)];
  for (int s = 0; s < to.nb_streams; ++s) {
    const int idx = InputStreamIndex(fileIndex, s);
    if (Finput_streams[static_cast<size_t>(idx)]->st->codecpar->codec_type == type && ordinal-- == 0) return idx;
  }
  return -1;
}

// An input that feeds none of the output's streams would be left out of the joined file without
// a word; one that lacks some of them (a clip without sound) leaves a gap there, said in the log.
void TCustomFFmpeg::CheckJoinSources(int k, int groupStart, int count) {
  int fed = 0;
  for (int i = groupStart; i < groupStart + count; ++i) {
    const TOutputStream& ost = *Foutput_streams[static_cast<size_t>(i)];
    if (ost.source_index >= 0 || !ost.attachment_filename.empty()) {
      ++fed;
      continue;
    }
    Log(llWarning, Format("Input #%d has no %s stream for output stream #0:%d: that part of the output has none.", k,
                          av_get_media_type_string(ost.st->codecpar->codec_type), ost.index));
  }
  if (fed == 0)
    throw TJoinFailure{Format("Cannot join input #%d (%s): none of its streams goes into the output's streams.", k,
                              Finput_files[static_cast<size_t>(k)]->ctx->url)};
}

void TCustomFFmpeg::AddJoinOutputFile(int groupStart) {
  const TOutputFile& first = *Foutput_files[0];
  auto of = std::make_unique<TOutputFile>();
  of->ctx = first.ctx;  // the first output's muxer, shared
  of->opts = first.opts;
  of->ost_index = groupStart;
  of->recording_time = first.recording_time;
  of->start_time = first.start_time;
  of->limit_filesize = first.limit_filesize;
  Foutput_files.push_back(std::move(of));
}

// transcode_init for a copy of a later group: its source decodes into the shared encoder.
int TCustomFFmpeg::SetupJoinCopy(TOutputStream& ost, TInputStream& ist) {
  const TOutputStream& master = *Foutput_streams[static_cast<size_t>(OutputStreamPosition(ost) % FState.Fnb_output_streams_join)];
  ost.frame_rate = master.frame_rate;
  ost.forced_kf_pts = master.forced_kf_pts;
  ost.forced_kf_expr = master.forced_kf_expr;
  if (ost.stream_copy) {
    // Copied packets go into the stream the first input set up: another codec there would make
    // a file that no player reads.
    const AVCodecID wanted = ost.st->codecpar->codec_id, given = ist.st->codecpar->codec_id;
    if (given != wanted) {
      FLastErrMsg = Format("Cannot join stream #%d:%d (%s) by copying it into output stream #0:%d (%s); "
                           "the codecs must be the same, or the stream must be encoded",
                           ist.file_index, ist.st->index, avcodec_get_name(given), ost.index, avcodec_get_name(wanted));
      return AVERROR(EINVAL);
    }
    return 0;
  }
  ist.decoding_needed = 1;
  ost.encoding_needed = 1;
  const AVCodecContext* icodec = ist.dec_ctx.get();
  switch (ost.enc_ctx->codec_type) {
    case AVMEDIA_TYPE_AUDIO:
      ost.audio_resample = master.audio_resample;
      ost.resample_sample_fmt = icodec->sample_fmt;
      ost.resample_sample_rate = icodec->sample_rate;
      ost.resample_channels = icodec->ch_layout.nb_channels;
      return 0;
    case AVMEDIA_TYPE_VIDEO:
      return SetupJoinVideoCopy(ost, ist);
    default:
      return 0;
  }
}

int TCustomFFmpeg::SetupJoinVideoCopy(TOutputStream& ost, TInputStream& ist) {
  const AVCodecContext* icodec = ist.dec_ctx.get();
  AVCodecContext* enc = ost.enc_ctx.get();
  ost.video_resample = enc->width != icodec->width || enc->height != icodec->height || enc->pix_fmt != icodec->pix_fmt;
  ost.resample_width = icodec->width;
  ost.resample_height = icodec->height;
  ost.resample_pix_fmt = icodec->pix_fmt;
  // The chain of this input ends in the encoder's size, which the first input set.
  const int w = enc->width, h = enc->height;
  const AVRational sar = enc->sample_aspect_ratio;
  std::string error;
  const int ret = FVideoPath->BuildVideoFilterGraph(ist, ost, error);
  enc->width = w;
  enc->height = h;
  enc->sample_aspect_ratio = sar;
  if (ret < 0) {
    FLastErrMsg = error.empty() ? ErrorDescription("Error opening filters", ret) : error;
    return ret;
  }
  return 0;
}

void TCustomFFmpeg::ReopenJoinEncoders() {
  const int n = FState.Fnb_output_streams_join;
  for (int i = 0; i < n; ++i) {
    TOutputStream& ost = *Foutput_streams[static_cast<size_t>(i)];
    if (!ost.encoding_needed || !ost.enc_ctx) continue;
    AVCodecContext* enc = ost.enc_ctx.get();
    std::lock_guard<std::mutex> guard(CodecListLock());
    // Closing forgets the channel layout; the encoder is opened again with the same one.
    AVChannelLayout layout{};
    av_channel_layout_copy(&layout, &enc->ch_layout);
    avcodec_close(enc);
    auto& l = FState.FEncoderList;
    l.erase(std::remove(l.begin(), l.end(), enc), l.end());
    enc->codec_id = ost.codec_id_join;
    // libx264 turns an unset B-frame count into 0 when it opens; the reopened encoder must make
    // the same stream as the first one, whose headers the muxer already has.
    enc->max_b_frames = ost.max_b_frames_join;
    ost.opts_join = ost.opts;
    av_reduce(&enc->sample_aspect_ratio.num, &enc->sample_aspect_ratio.den, ost.st->sample_aspect_ratio.num,
              ost.st->sample_aspect_ratio.den, 255);
    if (layout.nb_channels) av_channel_layout_copy(&enc->ch_layout, &layout);
    av_channel_layout_uninit(&layout);
    if (avcodec_open2(enc, ost.enc, ost.opts.Addr()) < 0)
      FatalError(Format("Error while opening encoder for output stream #%d:%d (%s) - maybe incorrect parameters such "
                        "as bit_rate, rate, width or height. Please check the log for the encoder's "
                        "message.",
                        ost.file_index, ost.index, TFFmpegMediaTypeWord(enc->codec_type)));
    l.push_back(enc);
    ost.opts = ost.opts_join;
    ost.opts_join.Clear();
  }
}

void TCustomFFmpeg::JoinSwitch(int k) {
  const int n = FState.Fnb_output_streams_join;
  // 1. Drain this input's decoders.
  DrainJoinDecoders(k);
  // 2./3. Drain the encoders of the groups so far, then open them afresh for the next input.
  FlushEncoders(0, n * (k + 1));
  ReopenJoinEncoders();
  // 4. The next group goes on where this one ended.
  for (int i = n * (k + 1); i < Fnb_output_streams(); ++i) {
    TOutputStream& ost = *Foutput_streams[static_cast<size_t>(i)];
    const TOutputStream& prev = *Foutput_streams[static_cast<size_t>(i - n)];
    ost.sync_opts = prev.sync_opts;
    ost.frame_number = prev.frame_number;
    ost.last_dts = prev.last_dts;
    if (ost.sync_ist && prev.sync_ist) ost.sync_ist->pts = prev.sync_ist->pts;
  }
  // 5./6. The next input starts at the furthest output time of this group.
  PlaceNextJoinInput(k);
}

void TCustomFFmpeg::DrainJoinDecoders(int k) {
  const TInputFile& file = *Finput_files[static_cast<size_t>(k)];
  for (int s = 0; s < file.nb_streams; ++s) {
    TInputStream& ist = *Finput_streams[static_cast<size_t>(file.ist_index + s)];
    if (!ist.decoding_needed || ist.decoder_flushed) continue;
    ProcessInputPacket(ist, nullptr);
    avcodec_flush_buffers(ist.dec_ctx.get());
    ist.decoder_flushed = 1;
  }
}

void TCustomFFmpeg::PlaceNextJoinInput(int k) {
  const int n = FState.Fnb_output_streams_join;
  double maxTime = 0;
  for (int i = n * k; i < n * (k + 1) && i < Fnb_output_streams(); ++i) {
    TOutputStream& ost = *Foutput_streams[static_cast<size_t>(i)];
    // One tick more for audio: a coarse muxer time base (AVI audio counts whole frames) rounds
    // the next input's first packet onto the last one otherwise. Video times already end where
    // the next picture may start; a tick more there would be a picture-long gap.
    const int64_t tick = ost.st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO ? 1 : 0;
    const double t = static_cast<double>(FOutputRuntime[static_cast<size_t>(i)].muxTime + tick) * av_q2d(ost.st->time_base);
    if (t > maxTime) maxTime = t;
    ost.not_show_fps = 1;
  }
  // The output time of the copies continues from the shared muxer stream.
  for (int i = n * (k + 1); i < Fnb_output_streams(); ++i)
    FOutputRuntime[static_cast<size_t>(i)].muxTime = FOutputRuntime[static_cast<size_t>(i - n)].muxTime;
  // A reopened audio encoder stamps its first packets earlier by its priming samples; the next
  // input starts that much later, so every output stream's time stamps keep rising. Output times
  // are input times less the output's start (-ss), which every group repeats: the next input is
  // also placed that much later, so that it continues where this group ended instead of stepping
  // back by the start (which the muxer refuses) and has nothing cut from its own start.
  double priming = 0;
  for (int i = 0; i < n; ++i) {
    AVCodecContext* enc = Foutput_streams[static_cast<size_t>(i)]->enc_ctx.get();
    if (!enc || enc->codec_type != AVMEDIA_TYPE_AUDIO || !avcodec_is_open(enc) || enc->sample_rate <= 0) continue;
    priming = std::max(priming, static_cast<double>(enc->initial_padding) / enc->sample_rate);
  }
  const int64_t outputStart = Foutput_files[static_cast<size_t>(k + 1)]->start_time;
  Finput_files[static_cast<size_t>(k + 1)]->ts_offset +=
      static_cast<int64_t>(std::ceil((maxTime + priming) * 1000000.0)) + outputStart;
}

}  // namespace tellamo
