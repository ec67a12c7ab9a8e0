// The conversion itself: transcode initialisation, the packet loop, stream copy, packet
// writing, draining and the release of the transcode state.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <stdexcept>
#include <thread>

#include "engine/AudioPath.h"
#include "engine/EncoderRefusal.h"
#include "engine/FFmpeg.h"
#include "engine/OptionText.h"
#include "engine/VideoPath.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/intreadwrite.h>
#include <libavutil/time.h>
}

namespace tellamo {

using tellamo::opttext::Format;

namespace {

// Gives the capitalised word used in log lines. Any type outside the five named gives "Unknown".
const char* MediaTypeWord(AVMediaType type) {
  switch (type) {
    case AVMEDIA_TYPE_VIDEO: return "Video";
    case AVMEDIA_TYPE_AUDIO: return "Audio";
    case AVMEDIA_TYPE_DATA: return "Data";
    case AVMEDIA_TYPE_SUBTITLE: return "Subtitle";
    case AVMEDIA_TYPE_ATTACHMENT: return "Attachment";
    default: return "Unknown";
  }
}

// What NextInputFile says instead of an input index.
constexpr int kNoMoreInput = -1;  // the loop ends
// Kept apart from kNoMoreInput so that TranscodeLoop goes round again instead of ending.
constexpr int kInputsBusy = -2;   // no input had a packet just now; ask again

// An error of transcode_init that only goes to the log (after the stream mapping).
struct TInitErrorException : std::runtime_error {
  // Carries the AVERROR code next to the text. transcode_init catches it so that the stream
  // mapping is still logged before the failure is reported.
  TInitErrorException(const std::string& message, int c) : std::runtime_error(message), code(c) {}
  int code;
};

}  // namespace

// Makes the same word available outside this file.
const char* TFFmpegMediaTypeWord(AVMediaType type) {
  return MediaTypeWord(type);
}

// A linear search by address. It gives the index into Foutput_streams and FOutputRuntime, or -1
// for a stream not in the list.
int TCustomFFmpeg::OutputStreamPosition(const TOutputStream& ost) const {
  for (size_t i = 0; i < Foutput_streams.size(); ++i)
    if (Foutput_streams[i].get() == &ost) return static_cast<int>(i);
  return -1;
}

// ---- codec checks ---------------------------------------------------------------------------

void TCustomFFmpeg::CheckExperimentalCodec(const AVCodecContext* ctx, const AVCodec* codec, bool encoder) {
  // Only codecs flagged experimental are checked, and only while the compliance level is stricter
  // than FF_COMPLIANCE_EXPERIMENTAL. "-strict experimental" lowers the level to that value and
  // lets them through.
  if (!codec || !(codec->capabilities & AV_CODEC_CAP_EXPERIMENTAL) ||
      ctx->strict_std_compliance <= FF_COMPLIANCE_EXPERIMENTAL)
    return;
  const char* kind = encoder ? "encoder" : "decoder";
  std::string msg = Format(
      "%s \"%s\" is experimental and might produce bad results.\r\nAdd \"-strict experimental\" if you want to use it.",
      kind, codec->name);
  // Looks up the library's first codec of the same id and kind. It is named as the alternative
  // only when it is not experimental itself.
  const AVCodec* other = encoder ? avcodec_find_encoder(codec->id) : avcodec_find_decoder(codec->id);
  if (other && !(other->capabilities & AV_CODEC_CAP_EXPERIMENTAL))
    msg += Format("\r\nOr use the non experimental %s \"%s\"", kind, other->name);
  FatalError(msg);
}

// ---- decoders -------------------------------------------------------------------------------

int TCustomFFmpeg::OpenDecoder(int istIndex, std::string& error) {
  TInputStream& ist = *Finput_streams[static_cast<size_t>(istIndex)];
  if (ist.decoding_needed) {
    const AVCodec* codec = ist.avdec;
    if (!codec) {
      error = Format("Decoder (codec %s) not found for input stream #%d:%d",
                     avcodec_get_name(ist.st->codecpar->codec_id), ist.file_index, ist.st->index);
      return AVERROR(EINVAL);
    }
    AVCodecContext* dec = ist.dec_ctx.get();
    // Decoders use automatic threading unless the options already name a thread count.
    if (!ist.opts.Get("threads")) ist.opts.Set("threads", "auto");
    CheckExperimentalCodec(dec, codec, false);
    {
      // Opening the decoder and adding it to FDecoderList happen under the same lock that
      // CloseRunCodecs takes to close it and remove it.
      std::lock_guard<std::mutex> guard(CodecListLock());
      if (avcodec_open2(dec, codec, ist.opts.Addr()) < 0) {
        error = Format("Error while opening decoder for input stream #%d:%d", ist.file_index, ist.st->index);
        return AVERROR(EINVAL);
      }
      FState.FDecoderList.push_back(dec);
    }
    CheckUnusedOptions(ist.opts);
  }
  const AVRational fr = ist.st->avg_frame_rate;
  // Streams without a decoder context count as having no delay.
  const int delay = ist.dec_ctx ? ist.dec_ctx->has_b_frames : 0;
  // The first time is set back by the decoder's delay. For example, has_b_frames 2 at 25 fps gives
  // -llround(2 × 1000000 / 25) = -80000 µs. A stream without a known frame rate starts at 0.
  ist.pts = fr.num && fr.den ? -std::llround(delay * 1000000.0 / av_q2d(fr)) : 0;
  // AV_NOPTS_VALUE makes ProcessInputPacket seed next_pts from pts on the first packet.
  ist.next_pts = AV_NOPTS_VALUE;
  ist.is_start = 1;
  return 0;
}

// ---- transcode_init -------------------------------------------------------------------------

int TCustomFFmpeg::SetupStreamCopy(TOutputStream& ost, TInputStream& ist, AVFormatContext* oc) {
  const AVCodecParameters* ipar = ist.st->codecpar;
  // The sum is done in 64 bits, so an extradata size near INT_MAX plus the padding cannot overflow
  // before the check.
  if (static_cast<uint64_t>(ipar->extradata_size) + AV_INPUT_BUFFER_PADDING_SIZE > INT_MAX) {
    FLastErrMsg = "icodec.extradata_size is invalid (too large)";
    return AVERROR(EINVAL);
  }
  const int ret = CheckCopyAllowed(ipar->codec_type);
  if (ret < 0) return ret;

  AVCodecParameters* par = ost.st->codecpar;
  // A nonzero tag on the encoder context was asked for and wins. It is read before the copy, which
  // overwrites par.
  const uint32_t forcedTag = ost.enc_ctx ? ost.enc_ctx->codec_tag : 0;
  if (avcodec_parameters_copy(par, ipar) < 0) {
    FLastErrMsg = "av_mallocz() failed";
    return AVERROR(ENOMEM);
  }
  // The input's tag, unless the muxer has another one for the codec (or one was asked for).
  uint32_t tag = forcedTag;
  // The input's tag is kept when the muxer has no tag table, when the table maps that tag back to
  // the same codec, or when the muxer has no tag of its own for the codec. Otherwise the tag stays
  // 0 and the muxer chooses one.
  if (!tag) {
    const AVCodecTag* const* table = oc->oformat->codec_tag;
    if (!table || av_codec_get_id(table, ipar->codec_tag) == ipar->codec_id || !av_codec_get_tag(table, ipar->codec_id))
      tag = ipar->codec_tag;
  }
  par->codec_tag = tag;

  // The encoder context and the muxer stream both take the chosen time base.
  const AVRational tb = CopyTimeBase(ist, oc->oformat);
  if (ost.enc_ctx) ost.enc_ctx->time_base = tb;
  ost.st->time_base = tb;

  if (ipar->codec_type == AVMEDIA_TYPE_VIDEO) {
    // The aspect ratio comes first from the user's setting on the encoder context, then from the
    // input stream, then from its codec parameters. When none is known it is 0/1.
    AVRational sar = ost.enc_ctx ? ost.enc_ctx->sample_aspect_ratio : AVRational{0, 1};
    if (!sar.num) {
      sar = ist.st->sample_aspect_ratio.num ? ist.st->sample_aspect_ratio
            : ipar->sample_aspect_ratio.num ? ipar->sample_aspect_ratio
                                            : AVRational{0, 1};
    }
    par->sample_aspect_ratio = sar;
    ost.st->sample_aspect_ratio = sar;
    ost.st->avg_frame_rate = ist.st->avg_frame_rate;
    // The pictures are stored as they came: the player turns them by the input's matrix.
    if (!CarryDisplayMatrix(*ist.st, *ost.st)) return AVERROR(ENOMEM);
  }
  return 0;
}

// Returns 0 when the copy is allowed, EINVAL with a reason in FLastErrMsg when a per-frame feature
// needs decoded frames, and -1 for a type that is not audio, video, subtitle, data or attachment.
int TCustomFFmpeg::CheckCopyAllowed(AVMediaType type) {
  // What a copied stream cannot do: its frames are never decoded.
  const char* bad = nullptr;
  if (type == AVMEDIA_TYPE_AUDIO) {
    // Any -vol value other than 256 needs decoded audio.
    if (Faudio_volume != 256)
      bad = "-acodec copy and -vol are incompatible (frames are not decoded)";
    else if (OnAudioHook)
      bad = "-acodec copy and AudioHook are incompatible (frames are not decoded)";
  } else if (type == AVMEDIA_TYPE_VIDEO) {
    if (OnInputVideoHook || OnOutputVideoHook)
      bad = "-vcodec copy and VideoHook are incompatible (frames are not decoded)";
    else if (OnInputFrameHook || OnOutputFrameHook)
      bad = "-vcodec copy and FrameHook are incompatible (frames are not decoded)";
    else if (Fusing_vhook)
      bad = "-vcodec copy and -vhook are incompatible (frames are not decoded)";
    else {
      // FPostHooks is read under its own lock.
      std::lock_guard<std::mutex> guard(PostHooksLock());
      if (!FPostHooks.Empty()) bad = "-vcodec copy and PostHooks are incompatible (frames are not decoded)";
    }
  } else if (type != AVMEDIA_TYPE_SUBTITLE && type != AVMEDIA_TYPE_DATA && type != AVMEDIA_TYPE_ATTACHMENT) {
    FLastErrMsg = "invalid codec_type of output stream";
    return -1;
  }
  if (!bad) return 0;
  FLastErrMsg = bad;
  return AVERROR(EINVAL);
}

// Worked example with the automatic setting (Fcopy_tb < 0): the stream time base is 1/90000, the
// codec's is 1/25 and ticks is 1. Because 0.04 > 2/90000 and 1/90000 < 1/500, AVI gets {1, 50}. A
// constant-rate muxer outside the mov family gets {1, 25}. Fcopy_tb 0 always takes the codec's; a
// positive value keeps the stream's.
AVRational TCustomFFmpeg::CopyTimeBase(const TInputStream& ist, const AVOutputFormat* ofmt) const {
  // The stream's own time base, or the codec's frame time base where the muxer would otherwise
  // get a needlessly fine one (AVI: half a frame; muxers of constant frame rates: one frame).
  AVRational tb = ist.st->time_base;
  const AVRational ctb = av_stream_get_codec_timebase(ist.st);
  const AVCodecContext* icodec = ist.dec_ctx.get();
  // A stream without a decoder context counts one tick per frame.
  const int ticks = icodec && icodec->ticks_per_frame > 0 ? icodec->ticks_per_frame : 1;
  const char* name = ofmt->name;
  // When the codec time base is unknown, the stream's own is kept for every muxer.
  if (ctb.num > 0 && ctb.den > 0) {
    if (std::strcmp(name, "avi") == 0) {
      if (Fcopy_tb == 0 || (Fcopy_tb < 0 && av_q2d(ctb) * ticks > 2 * av_q2d(ist.st->time_base) &&
                            av_q2d(ist.st->time_base) < 1.0 / 500))
        tb = AVRational{ctb.num * ticks, ctb.den * 2};
    } else if (!(ofmt->flags & AVFMT_VARIABLE_FPS) && std::strcmp(name, "mov") != 0 &&
               std::strcmp(name, "mp4") != 0 && std::strcmp(name, "3gp") != 0 && std::strcmp(name, "3g2") != 0 &&
               std::strcmp(name, "psp") != 0 && std::strcmp(name, "ipod") != 0) {
      if (Fcopy_tb == 0 || (Fcopy_tb < 0 && av_q2d(ctb) * ticks > av_q2d(ist.st->time_base) &&
                            av_q2d(ist.st->time_base) < 1.0 / 500))
        tb = AVRational{ctb.num * ticks, ctb.den};
    }
  }
  // Brings the fraction to lowest terms, e.g. {2, 50} becomes {1, 25}.
  av_reduce(&tb.num, &tb.den, tb.num, tb.den, INT_MAX);
  return tb;
}

// Marks the input for decoding and the output for encoding. An encoder not yet chosen is looked up
// by codec id; it may still be null, which OpenEncoder later reports.
int TCustomFFmpeg::SetupEncoding(TOutputStream& ost, TInputStream& ist, AVFormatContext* oc) {
  AVCodecContext* codec = ost.enc_ctx.get();
  if (!ost.enc) ost.enc = avcodec_find_encoder(codec->codec_id);
  ist.decoding_needed = 1;
  ost.encoding_needed = 1;
  std::string error;
  int ret = 0;
  switch (codec->codec_type) {
    case AVMEDIA_TYPE_AUDIO:
      ret = FAudioPath->SetUpEncoder(ist, ost, error);
      // A layout known only by its count (some inputs have no channel mask) gets the usual one.
      if (ret >= 0 && codec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC && codec->ch_layout.nb_channels > 0) {
        const int n = codec->ch_layout.nb_channels;
        av_channel_layout_uninit(&codec->ch_layout);
        av_channel_layout_default(&codec->ch_layout, n);
      }
      break;
    case AVMEDIA_TYPE_VIDEO:
      ret = FVideoPath->SetUpEncoder(ist, ost, oc->oformat, error);
      break;
    case AVMEDIA_TYPE_SUBTITLE:
      // Subtitle times are microseconds; today's encoders insist on being told.
      codec->time_base = AV_TIME_BASE_Q;
      break;
    default:
      FLastErrMsg = "invalid codec_type of output stream";
      return -1;
  }
  // The audio and video paths put their reason in error; it becomes the run's message.
  if (ret < 0) {
    FLastErrMsg = error;
    return ret;
  }
  // Two-pass statistics.
  if (codec->codec_id != AV_CODEC_ID_H264 && (codec->flags & (AV_CODEC_FLAG_PASS1 | AV_CODEC_FLAG_PASS2)))
    return OpenPassLog(ost);
  return 0;
}

// The log file name is the prefix (or "ffencoder2pass"), then the stream's position, e.g.
// "ffencoder2pass-0.log", cut to 1023 characters.
int TCustomFFmpeg::OpenPassLog(TOutputStream& ost) {
  AVCodecContext* codec = ost.enc_ctx.get();
  std::string logname = (Fpass_logfilename_prefix.empty() ? std::string("ffencoder2pass") : Fpass_logfilename_prefix) +
                        "-" + std::to_string(OutputStreamPosition(ost)) + ".log";
  if (logname.size() > 1023) logname.resize(1023);
  // With both pass flags set, the old log is read before "wb" truncates the same file for writing.
  if (codec->flags & AV_CODEC_FLAG_PASS2) {
    const int ret = ReadPassLog(logname, codec);
    if (ret < 0) return ret;
  }
  if (codec->flags & AV_CODEC_FLAG_PASS1) {
    ost.logfile.reset(std::fopen(logname.c_str(), "wb"));
    if (!ost.logfile) {
      FLastErrMsg = Format("Cannot write log file %s for pass-1 encoding", logname.c_str());
      return -1;
    }
  }
  return 0;
}

int TCustomFFmpeg::ReadPassLog(const std::string& logname, AVCodecContext* codec) {
  const std::string failure = Format("Error reading log file \"%s\" for pass-2 encoding", logname.c_str());
  // TCFilePtr closes the file on every return below.
  TCFilePtr file(std::fopen(logname.c_str(), "rb"));
  if (!file) {
    FLastErrMsg = failure;
    return -1;
  }
  std::fseek(file.get(), 0, SEEK_END);
  // The size comes from seeking to the end. A failing ftell gives -1 and is treated as a read
  // error.
  const long size = std::ftell(file.get());
  std::fseek(file.get(), 0, SEEK_SET);
  if (size < 0) {
    FLastErrMsg = failure;
    return -1;
  }
  // Allocated one byte larger so the statistics can end with a terminating zero.
  std::unique_ptr<char, TAVFreeDeleter> buf(static_cast<char*>(av_malloc(static_cast<size_t>(size) + 1)));
  if (!buf) {
    FLastErrMsg = "Could not allocate file buffer: " + failure;
    return AVERROR(ENOMEM);
  }
  if (std::fread(buf.get(), 1, static_cast<size_t>(size), file.get()) != static_cast<size_t>(size)) {
    FLastErrMsg = failure;
    return -1;
  }
  // The statistics are handed to the encoder as a zero-terminated string.
  buf.get()[size] = 0;
  av_freep(&codec->stats_in);
  // The context owns the buffer from here. CloseRunCodecs and ReleaseTranscodeState free it with
  // av_freep.
  codec->stats_in = buf.release();  // the encoder's statistics input, freed when the run ends
  return 0;
}

void TCustomFFmpeg::OpenEncoders() {
  // In join mode only the first group of streams is opened. CloseRunCodecs and
  // ReleaseTranscodeState likewise treat only that group as owning its codecs.
  const int count = FState.FJoinMode ? FState.Fnb_output_streams_join : Fnb_output_streams();
  for (int i = 0; i < count; ++i) {
    TOutputStream& ost = *Foutput_streams[static_cast<size_t>(i)];
    if (ost.encoding_needed) OpenEncoder(ost);
  }
  // (Today's encoders have no motion estimation threshold that needs the decoder's vectors.)
}

// Failures throw TInitErrorException, which transcode_init turns into a logged error after the
// stream mapping.
void TCustomFFmpeg::OpenEncoder(TOutputStream& ost) {
  AVCodecContext* codec = ost.enc_ctx.get();
  const char* typeWord = MediaTypeWord(codec->codec_type);
  if (!ost.enc)
    throw TInitErrorException(Format("Encoder (codec %s) not found for output stream #%d:%d (%s)",
                                     avcodec_get_name(codec->codec_id), ost.file_index, ost.index, typeWord),
                              AVERROR(EINVAL));
  // The header is in place before avcodec_open2, so a subtitle encoder sees it when it opens.
  CopySubtitleHeader(*Finput_streams[static_cast<size_t>(ost.source_index)], codec);
  if (FState.FJoinMode) {
    // What a reopening for the next input needs (opening may change the context and the options).
    ost.codec_id_join = codec->codec_id;
    ost.max_b_frames_join = codec->max_b_frames;
    ost.opts_join = ost.opts;
  }
  // Encoders use automatic threading unless the options name a thread count.
  if (!ost.opts.Get("threads")) ost.opts.Set("threads", "auto");
  CheckExperimentalCodec(codec, ost.enc, true);
  {
    // FEncoderList is changed only under this lock, which CloseRunCodecs also takes.
    std::lock_guard<std::mutex> guard(CodecListLock());
    if (avcodec_open2(codec, ost.enc, ost.opts.Addr()) < 0) {
      // The reason in words where the settings show it, else the usual suspects.
      const std::string reason = ExplainEncoderRefusal(*codec);
      throw TInitErrorException(
          Format("Error while opening encoder for output stream #%d:%d (%s) - %s. Please check the log for the "
                 "encoder's message.",
                 ost.file_index, ost.index, typeWord,
                 reason.empty() ? "maybe incorrect parameters such as bit_rate, rate, width or height" : reason.c_str()),
          AVERROR(EINVAL));
    }
    FState.FEncoderList.push_back(codec);
  }
  CheckUnusedOptions(ost.opts);
  if (FState.FJoinMode) {
    // avcodec_open2 leaves only the unused entries in ost.opts. Restoring the saved copy lets a
    // reopening for the next input see every option again.
    ost.opts = ost.opts_join;
    ost.opts_join.Clear();
  }
  // A bit rate of 1 to 999 is taken as a kbit/s value given by mistake.
  if (codec->bit_rate > 0 && codec->bit_rate < 1000)
    Log(llWarning, "The bitrate parameter is set too low. It takes bits/s as argument, not kbits/s");
  // Adds to the "global headers" size shown in the final statistics.
  FState.Fextra_size += codec->extradata_size;
  // The muxer stream takes the opened encoder's parameters, and names the encoder unless the
  // user's options named one ("Lavc59.37.100 ffv1"; "Lavc ffv1" for bit-exact output).
  avcodec_parameters_from_context(ost.st->codecpar, codec);
  // An "encoder" entry already in the stream's metadata is kept as it is.
  if (ost.st && !av_dict_get(ost.st->metadata, "encoder", nullptr, 0)) {
    const AVFormatContext* oc = OutputContext(ost.file_index);
    const bool bitexact = (codec->flags & AV_CODEC_FLAG_BITEXACT) || (oc && (oc->flags & AVFMT_FLAG_BITEXACT));
    const std::string tag = std::string(bitexact ? "Lavc " : LIBAVCODEC_IDENT " ") + ost.enc->name;
    av_dict_set(&ost.st->metadata, "encoder", tag.c_str(), 0);
  }
  // The muxer may still change the stream's time base when the header is written.
  ost.st->time_base = codec->time_base;
  if (codec->codec_type == AVMEDIA_TYPE_VIDEO) {
    ost.st->avg_frame_rate = ost.frame_rate;
    ost.st->sample_aspect_ratio = codec->sample_aspect_ratio;
  }
}

namespace {

// The header text decoders give text subtitles (SRT, WebVTT) when they open: one default style.
// Encoders open before decoders, so a text encoder (mov_text) gets this one for such input.
constexpr char kDefaultSubtitleHeader[] =
    "[Script Info]\r\nScriptType: v4.00+\r\nPlayResX: 384\r\nPlayResY: 288\r\nScaledBorderAndShadow: yes\r\n\r\n"
    "[V4+ Styles]\r\nFormat: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, "
    "Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, "
    "MarginL, MarginR, MarginV, Encoding\r\n"
    "Style: Default,Arial,16,&Hffffff,&Hffffff,&H0,&H0,0,0,0,0,100,100,0,0,1,1,0,2,10,10,10,1\r\n\r\n"
    "[Events]\r\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\r\n";

// True only for subtitle codecs whose descriptor marks them as text based. A codec without a
// descriptor gives false.
bool IsTextSubtitle(const AVCodecParameters* par) {
  const AVCodecDescriptor* d = avcodec_descriptor_get(par->codec_id);
  return par->codec_type == AVMEDIA_TYPE_SUBTITLE && d && (d->props & AV_CODEC_PROP_TEXT_SUB);
}

}  // namespace

// Decoders open after encoders, so dec_ctx usually has no header yet at this point. Text subtitle
// input other than ASS and SSA then gets the default header. Any other input without a header
// leaves the encoder without one.
void TCustomFFmpeg::CopySubtitleHeader(const TInputStream& ist, AVCodecContext* codec) {
  const uint8_t* header = ist.dec_ctx ? ist.dec_ctx->subtitle_header : nullptr;
  size_t size = header ? static_cast<size_t>(ist.dec_ctx->subtitle_header_size) : 0;
  if (!header && ist.dec_ctx && codec->codec_type == AVMEDIA_TYPE_SUBTITLE && ist.st && IsTextSubtitle(ist.st->codecpar) &&
      ist.st->codecpar->codec_id != AV_CODEC_ID_ASS && ist.st->codecpar->codec_id != AV_CODEC_ID_SSA) {
    header = reinterpret_cast<const uint8_t*>(kDefaultSubtitleHeader);
    size = sizeof kDefaultSubtitleHeader - 1;
  }
  if (!header) return;
  // The encoder context owns (and frees) its header.
  codec->subtitle_header = static_cast<uint8_t*>(av_mallocz(size + 1));
  if (!codec->subtitle_header) throw TInitErrorException("av_malloc failed", AVERROR(ENOMEM));
  std::memcpy(codec->subtitle_header, header, size);
  codec->subtitle_header_size = static_cast<int>(size);
}

int TCustomFFmpeg::InitBitstreamFilters(TOutputStream& ost) {
  AVCodecParameters* par = ost.st->codecpar;
  // Filters form a chain: the first takes the stream's parameters and time base, and each later
  // one takes the previous filter's output parameters.
  for (TBSFPtr& bsf : ost.bitstream_filters) {
    int ret = avcodec_parameters_copy(bsf->par_in, par);
    if (ret < 0) return ret;
    bsf->time_base_in = ost.st->time_base;
    ret = av_bsf_init(bsf.get());
    if (ret < 0) return ret;
    par = bsf->par_out;
  }
  return 0;
}

// Failures in steps 2 to 4 return before the stream mapping is logged. Failures in steps 5 to 8
// throw TInitErrorException, so the mapping is logged first and the error afterwards.
int TCustomFFmpeg::transcode_init() {
  // 1. Reading at the native rate starts now.
  StartNativeRateClocks();
  // 2. Every output needs a stream (unless its format does without).
  int ret = CheckOutputsHaveStreams();
  if (ret < 0) return ret;
  // One runtime record per output stream, indexed like Foutput_streams and reset for every run.
  // MuxPacket and the progress report read it by position.
  FOutputRuntime.assign(Foutput_streams.size(), TOutputRuntime());
  // 3. Stream copy or encoding for every output stream.
  ret = SetupOutputStreams();
  if (ret < 0) return ret;
  // 4. The video output buffer.
  FState.Fbit_buffer.Free();
  // Grown to the size that SetupOutputStreams raised for the largest video encoder.
  if (!FState.Fbit_buffer.Grow(FState.Fbit_buffer_size)) {
    FLastErrMsg = Format("Cannot allocate %d bytes output buffer", static_cast<int>(FState.Fbit_buffer_size));
    return AVERROR(ENOMEM);
  }

  std::string error;
  int code = 0;
  bool wantSdp = false;
  try {
    // 5. Encoders.
    OpenEncoders();
    PlanLosslessChecks();
    PlanQualityMeter();
    // 6. Decoders.
    OpenDecoders();
    // 7. Programs without a used stream are not read.
    DiscardUnusedPrograms();
    // 8. Headers and bitstream filters.
    wantSdp = WriteHeaders();
    for (auto& p : Foutput_streams) {
      ret = InitBitstreamFilters(*p);
      if (ret < 0) throw TInitErrorException(ErrorDescription("Error initializing bitstream filter", ret), ret);
    }
  } catch (const TInitErrorException& e) {
    error = e.what();
    code = e.code;
  }
  // 9. The mapping, then the failure or the SDP.
  LogStreamMapping();
  // An error may come with a code, with text, or with both.
  if (code < 0 || !error.empty()) {
    Log(llError, error);
    // The step's own text says more than the generic "transcode_init() error" the code would give.
    if (!error.empty()) FLastErrMsg = error;
    // Text without a code still fails, with -1.
    return code < 0 ? code : -1;
  }
  if (wantSdp) LogSdp();
  return 0;
}

void TCustomFFmpeg::StartNativeRateClocks() {
  for (auto& f : Finput_files) {
    if (!f->rate_emu) continue;
    // Each stream of a native-rate input gets the same start clock, in µs from av_gettime.
    for (int j = 0; j < f->nb_streams; ++j) Finput_streams[static_cast<size_t>(f->ist_index + j)]->start = av_gettime();
  }
}

namespace {

// The file name of an input's address, without its folder and protocol ("clip.mov").
std::string InputFileName(const AVFormatContext* ctx) {
  // For example, "file:clip.mov" and "/media/clip.mov" both give "clip.mov". A missing context or
  // URL gives "".
  std::string name = ctx && ctx->url ? ctx->url : "";
  const size_t slash = name.rfind('/');
  if (slash != std::string::npos) name.erase(0, slash + 1);
  else if (name.rfind("file:", 0) == 0) name.erase(0, 5);
  return name;
}

}  // namespace

// When any input has an audio stream, the message is the generic one. When inputs exist but none
// has sound, the first input is named as having no sound.
std::string TCustomFFmpeg::NoStreamReason(int outputFile) const {
  // Without sound in any input, an output that was to carry only sound (video turned off) has
  // nothing to take: that is the reason, not the empty output.
  for (const auto& file : Finput_files)
    for (unsigned i = 0; file->ctx && i < file->ctx->nb_streams; ++i)
      if (file->ctx->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
        return Format("Output file #%d does not contain any stream", outputFile);
  if (Finput_files.empty()) return Format("Output file #%d does not contain any stream", outputFile);
  return InputFileName(Finput_files.front()->ctx.get()) + " has no sound to convert";
}

int TCustomFFmpeg::CheckOutputsHaveStreams() {
  for (int i = 0; i < Fnb_output_files(); ++i) {
    AVFormatContext* oc = OutputContext(i);
    // Formats flagged AVFMT_NOSTREAMS may have no streams at all.
    if (!oc->nb_streams && !(oc->oformat->flags & AVFMT_NOSTREAMS)) {
      // The empty output's layout is dumped to the log before the error.
      av_dump_format(oc, i, oc->url, 1);
      FLastErrMsg = NoStreamReason(i);
      Log(llError, FLastErrMsg);
      return AVERROR(EINVAL);
    }
  }
  return 0;
}

int TCustomFFmpeg::SetupOutputStreams() {
  for (int pos = 0; pos < Fnb_output_streams(); ++pos) {
    TOutputStream& ost = *Foutput_streams[static_cast<size_t>(pos)];
    // Attachments and streams without an input source are not set up here.
    if (!ost.attachment_filename.empty() || ost.source_index < 0) continue;
    TInputStream& ist = *Finput_streams[static_cast<size_t>(ost.source_index)];
    // Copies in join mode take their own path and skip the rest of this loop.
    if (IsJoinCopy(pos)) {
      const int ret = SetupJoinCopy(ost, ist);
      if (ret < 0) return ret;
      continue;
    }
    AVFormatContext* oc = OutputContext(ost.file_index);
    // The user's disposition replaces the input's when one was given.
    ost.st->disposition = ost.disposition.empty() ? ist.st->disposition : OutputDisposition(ost.disposition);
    if (ost.enc_ctx && ist.dec_ctx) {
      ost.enc_ctx->bits_per_raw_sample = ist.dec_ctx->bits_per_raw_sample;
      ost.enc_ctx->chroma_sample_location = ist.dec_ctx->chroma_sample_location;
    }
    const int ret = ost.stream_copy ? SetupStreamCopy(ost, ist, oc) : SetupEncoding(ost, ist, oc);
    if (ret < 0) return ret;
    // The video output buffer holds the largest picture an encoder may give.
    if (ost.enc_ctx && ost.enc_ctx->codec_type == AVMEDIA_TYPE_VIDEO) {
      // For example, 1920×1080 wants 7 × 2073600 + 10000 = 14525200 bytes. The size only grows,
      // and a want of INT_MAX or more is ignored.
      const int64_t want = 7LL * ost.enc_ctx->width * ost.enc_ctx->height + 10000;
      if (want > FState.Fbit_buffer_size && want < INT_MAX) FState.Fbit_buffer_size = static_cast<unsigned>(want);
    }
  }
  return 0;
}

// Runs for every input stream, not only decoded ones: OpenDecoder also sets the starting pts and
// next_pts of copied streams.
void TCustomFFmpeg::OpenDecoders() {
  for (int i = 0; i < Fnb_input_streams(); ++i) {
    std::string error;
    const int ret = OpenDecoder(i, error);
    if (ret < 0) throw TInitErrorException(error, ret);
  }
}

// A program stays at AVDISCARD_DEFAULT when any of its streams is in use. A program with no
// streams, or with only discarded ones, is discarded entirely.
void TCustomFFmpeg::DiscardUnusedPrograms() {
  for (auto& f : Finput_files) {
    AVFormatContext* ic = f->ctx.get();
    for (unsigned p = 0; p < ic->nb_programs; ++p) {
      AVProgram* prog = ic->programs[p];
      AVDiscard d = AVDISCARD_ALL;
      for (unsigned k = 0; k < prog->nb_stream_indexes; ++k)
        if (!Finput_streams[static_cast<size_t>(f->ist_index) + prog->stream_index[k]]->discard) d = AVDISCARD_DEFAULT;
      prog->discard = d;
    }
  }
}

bool TCustomFFmpeg::WriteHeaders() {
  // The SDP is wanted when every output is an RTP stream.
  bool allRtp = Fnb_output_files() > 0;
  // In join mode only the first output's header is written; the later inputs write into that one
  // muxer.
  const int headers = FState.FJoinMode ? std::min(1, Fnb_output_files()) : Fnb_output_files();
  for (int i = 0; i < headers; ++i) {
    AVFormatContext* oc = OutputContext(i);
    // Blocking writes inside the muxer can be interrupted through FWriteCallback.
    oc->interrupt_callback = FWriteCallback;
    // AVI keeps no time stamps, only the order of its chunks: shifting every stream to make an
    // audio encoder's priming (negative times) non-negative moves the video by a tick after its
    // first picture was written, which leaves a hole in the pictures. Unless asked for, no shift.
    if (std::strcmp(oc->oformat->name, "avi") == 0 && oc->avoid_negative_ts == AVFMT_AVOID_NEG_TS_AUTO)
      oc->avoid_negative_ts = AVFMT_AVOID_NEG_TS_DISABLED;
    StampWrite();
    if (avformat_write_header(oc, Foutput_files[static_cast<size_t>(i)]->opts.Addr()) < 0)
      throw TInitErrorException(Format("Could not write header for output file #%d (incorrect codec parameters ?)", i),
                                AVERROR(EINVAL));
    // Any output that is not RTP turns the SDP off. With no outputs, allRtp starts false.
    if (std::strcmp(oc->oformat->name, "rtp") != 0) allRtp = false;
  }
  return allRtp;
}

void TCustomFFmpeg::LogStreamMapping() {
  const int files = FState.FJoinMode ? std::min(1, Fnb_output_files()) : Fnb_output_files();
  for (int i = 0; i < files; ++i) {
    AVFormatContext* oc = OutputContext(i);
    av_dump_format(oc, i, oc->url, 1);
  }
  Log(llInfo, "Stream mapping:");
  for (auto& p : Foutput_streams) {
    const TOutputStream& ost = *p;
    // In join mode every stream is shown as written to file 0.
    const int fileIndex = FState.FJoinMode ? 0 : ost.file_index;
    if (!ost.attachment_filename.empty()) {
      LogF(llInfo, "  File %s -> Stream #%d:%d", ost.attachment_filename.c_str(), fileIndex, ost.index);
      continue;
    }
    if (ost.source_index < 0) continue;
    const TInputStream& ist = *Finput_streams[static_cast<size_t>(ost.source_index)];
    std::string line = Format("  Stream #%d:%d -> #%d:%d", ist.file_index, ist.st->index, fileIndex, ost.index);
    // Channel map entries of -1 are shown as "M".
    if (ost.audio_channels_mapped) {
      line += " [ch:";
      for (int c = 0; c < ost.audio_channels_mapped; ++c)
        line += ost.audio_channels_map[c] == -1 ? std::string(" M") : " " + std::to_string(ost.audio_channels_map[c]);
      line += "]";
    }
    if (ost.sync_ist && ost.sync_ist != &ist) line += Format(" [sync #%d:%d]", ost.sync_ist->file_index, ost.sync_ist->st->index);
    if (ost.stream_copy) {
      line += " (copy)";
    } else {
      line += Format(" (%s", ist.avdec ? ist.avdec->name : "?");
      line += Format(" -> %s)", ost.enc ? ost.enc->name : "?");
    }
    line += Format(" (%s)", MediaTypeWord(ost.st->codecpar->codec_type));
    Log(llInfo, line);
  }
}

void TCustomFFmpeg::LogSdp() {
  // The SDP covers every output file, even in join mode.
  std::vector<AVFormatContext*> ctxs;
  for (int i = 0; i < Fnb_output_files(); ++i) ctxs.push_back(OutputContext(i));
  char sdp[2048];
  // With the buffer starting empty, a failing av_sdp_create logs an empty SDP.
  sdp[0] = 0;
  av_sdp_create(ctxs.data(), static_cast<int>(ctxs.size()), sdp, sizeof(sdp));
  std::string text = sdp;
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) text.pop_back();
  Log(llInfo, "SDP:\r\n" + text);
}

// ---- packets to the muxer -------------------------------------------------------------------

void TCustomFFmpeg::MuxPacket(AVFormatContext* oc, TOutputStream& ost, AVPacket* pkt) {
  // The runtime record is updated before the write, because the muxer takes the packet's contents.
  const int pos = OutputStreamPosition(ost);
  const bool known = pos >= 0 && static_cast<size_t>(pos) < FOutputRuntime.size();
  TOutputRuntime* written = known ? &FOutputRuntime[static_cast<size_t>(pos)] : nullptr;
  if (written) {
    TOutputRuntime& rt = *written;
    int64_t t = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
    if (t != AV_NOPTS_VALUE) {
      // muxTime is the end of the furthest packet, in the stream's time base. For example, pts
      // 3000 with duration 1500 gives 4500. It never moves back; ChooseInputFile and the progress
      // report read it.
      t += pkt->duration > 0 ? pkt->duration : 0;
      if (t > rt.muxTime) rt.muxTime = t;
    }
    size_t sdSize = 0;
    const uint8_t* sd = av_packet_get_side_data(pkt, AV_PKT_DATA_QUALITY_STATS, &sdSize);
    // The quality side data is read only as far as its size reaches: a 32-bit quality at 0, the
    // picture type at 4, the error count at 5, then 64-bit errors from offset 8. At most four
    // errors are kept.
    if (sd && sdSize >= 4) {
      rt.quality = static_cast<int>(AV_RL32(sd));
      rt.hasQuality = true;
      if (sdSize >= 6) rt.pictType = sd[4];
      const int nbErr = sdSize >= 6 ? sd[5] : 0;
      for (int i = 0; i < nbErr && i < 4 && sdSize >= 8 + 8 * static_cast<size_t>(i + 1); ++i)
        rt.error[i] = AV_RL64(sd + 8 + 8 * i);
      // Once a picture type has been seen, errorSum stays true.
      if (rt.pictType != 0) rt.errorSum = true;
    }
  }
  StampWrite();
  // Saved before the call, because the packet's fields cannot be read afterwards.
  const int64_t dts = pkt->dts;  // the muxer takes the packet
  const int ret = av_interleaved_write_frame(oc, pkt);
  if (ret < 0) {
    // A refused packet whose decoding time does not follow the last one written says so in
    // words; the library call's text stays in the log.
    const std::string call = ErrorDescription("av_interleaved_write_frame()", ret);
    // Counts as backwards only when the muxer refused with EINVAL and both this packet and the
    // last one written have a dts, the new one not past the old.
    const bool backwards = ret == AVERROR(EINVAL) && written && dts != AV_NOPTS_VALUE &&
                           written->lastDts != AV_NOPTS_VALUE && dts <= written->lastDts;
    if (!backwards) FatalError(call);
    Log(llError, call);
    const char* type = ost.st ? av_get_media_type_string(ost.st->codecpar->codec_type) : nullptr;
    FatalError(Format("%s time stamps went backwards in output stream #%d:%d", type ? type : "stream",
                      ost.file_index, ost.index));
  }
  // lastDts follows only packets the muxer accepted.
  if (written && dts != AV_NOPTS_VALUE) written->lastDts = dts;
  ost.packets_muxed++;
  // In join mode the first record owns the shared muxer.
  Foutput_files[FState.FJoinMode ? 0 : static_cast<size_t>(ost.file_index)]->packetsMuxed++;
}

void TCustomFFmpeg::FilterAndMux(AVFormatContext* oc, TOutputStream& ost, AVPacket* pkt, size_t bsfIndex) {
  // An index past the last filter sends the packet to the muxer.
  if (bsfIndex >= ost.bitstream_filters.size()) {
    MuxPacket(oc, ost, pkt);
    return;
  }
  AVBSFContext* bsf = ost.bitstream_filters[bsfIndex].get();
  TPacketPtr keep(av_packet_alloc());
  // The extra reference keeps the packet's data for the failure path, because av_bsf_send_packet
  // takes pkt's contents.
  if (!keep || av_packet_ref(keep.get(), pkt) < 0) FatalError("Could not allocate packet.");
  int ret = av_bsf_send_packet(bsf, pkt);
  if (ret >= 0) {
    TPacketPtr out(av_packet_alloc());
    if (!out) FatalError("Could not allocate packet.");
    for (;;) {
      ret = av_bsf_receive_packet(bsf, out.get());
      // EAGAIN (the filter wants more input) and EOF end this packet normally, without a message.
      if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return;
      if (ret < 0) break;
      FilterAndMux(oc, ost, out.get(), bsfIndex + 1);
      av_packet_unref(out.get());
    }
  }
  // The filter failed: say so and let the unfiltered packet go on.
  const std::string msg =
      Format("%s failed for stream %d, codec %s", bsf->filter->name, keep->stream_index,
             ost.enc_ctx && ost.enc_ctx->codec ? ost.enc_ctx->codec->name : "copy") +
      ": " + ErrorDescription("", ret).substr(2);
  if (Fexit_on_error) FatalError(msg);
  Log(llError, msg);
  // The unfiltered packet goes on to the next filter, or to the muxer when this one was the last.
  FilterAndMux(oc, ost, keep.get(), bsfIndex + 1);
}

void TCustomFFmpeg::WritePacket(TOutputFile& of, TOutputStream& ost, AVPacket* pkt) {
  (void)of;
  // The output file is looked up through the stream's file index; of is not used.
  FilterAndMux(OutputContext(ost.file_index), ost, pkt, 0);
}

void TCustomFFmpeg::CopyPacket(TInputStream& ist, TOutputStream& ost, const AVPacket* pkt) {
  TOutputFile& of = *Foutput_files[static_cast<size_t>(ost.file_index)];
  const AVRational otb = ost.st->time_base;
  // The output's start time, converted from µs to the stream's time base, is taken off every
  // copied time.
  const int64_t ostStart = av_rescale_q(of.start_time, AV_TIME_BASE_Q, otb);
  // Until the first packet is copied, packets that are not key frames are dropped, unless
  // copy_initial_nonkeyframes is set.
  if (!ost.frame_number && !(pkt->flags & AV_PKT_FLAG_KEY) && !ost.copy_initial_nonkeyframes) return;
  const AVMediaType type = ost.st->codecpar->codec_type;
  if (type == AVMEDIA_TYPE_AUDIO) {
    FState.Faudio_size += pkt->size;
  } else if (type == AVMEDIA_TYPE_VIDEO) {
    FState.Fvideo_size += pkt->size;
    ost.sync_opts++;
  }
  // One packet is reused for every copy; it is released after each write.
  if (!FCopyPacket) FCopyPacket.reset(av_packet_alloc());
  AVPacket* opkt = FCopyPacket.get();
  if (!opkt) FatalError("Could not allocate packet.");
  av_packet_unref(opkt);
  if (av_packet_ref(opkt, pkt) < 0) FatalError("Could not allocate packet.");
  opkt->stream_index = ost.index;
  // For example, input time base 1/90000, pts 180000, output time base 1/1000 and start 0 give
  // 2000.
  opkt->pts = pkt->pts != AV_NOPTS_VALUE ? av_rescale_q(pkt->pts, ist.st->time_base, otb) - ostStart : AV_NOPTS_VALUE;
  if (pkt->dts == AV_NOPTS_VALUE)
    opkt->dts = av_rescale_q(ist.pts, AV_TIME_BASE_Q, otb);
  else
    opkt->dts = av_rescale_q(pkt->dts, ist.st->time_base, otb);
  opkt->dts -= ostStart;
  opkt->duration = av_rescale_q(pkt->duration, ist.st->time_base, otb);
  opkt->time_base = otb;
  // Decoding times only grow.
  if (ost.last_dts != AV_NOPTS_VALUE && ost.last_dts >= opkt->dts) opkt->dts = ost.last_dts + 1;
  if (opkt->pts == AV_NOPTS_VALUE || opkt->pts < opkt->dts) opkt->pts = opkt->dts;
  ost.last_dts = opkt->dts;
  WritePacket(of, ost, opkt);
  // frame_number counts copied packets; the first-packet test above reads it.
  ost.frame_number++;
  av_packet_unref(opkt);
}

// ---- decoding -------------------------------------------------------------------------------

int TCustomFFmpeg::ProcessInputPacket(TInputStream& ist, const AVPacket* pkt) {
  // On the first packet this takes the delayed start set by OpenDecoder.
  if (ist.next_pts == AV_NOPTS_VALUE) ist.next_pts = ist.pts;
  // The packet's times in µs; a stream that is not decoded (and audio) takes its clock from them.
  int64_t pktDts = AV_NOPTS_VALUE;
  int64_t pktPts = AV_NOPTS_VALUE;
  if (pkt) {
    if (pkt->dts != AV_NOPTS_VALUE) {
      const int64_t dts = av_rescale_q(pkt->dts, ist.st->time_base, AV_TIME_BASE_Q);
      // Audio and streams that are not decoded follow the packet's dts. Decoded video keeps the
      // clock its decoder path keeps.
      if (ist.st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO || !ist.decoding_needed) ist.pts = ist.next_pts = dts;
      pktDts = dts;
    }
    if (pkt->pts != AV_NOPTS_VALUE) pktPts = av_rescale_q(pkt->pts, ist.st->time_base, AV_TIME_BASE_Q);
  }

  if (ist.decoding_needed) {
    const int ret = DecodeInputPacket(ist, pkt, pktPts, pktDts);
    if (ret < 0) return ret;
  } else {
    PaceInput(ist);
    ist.pts = ist.next_pts;
    AdvanceCopyClock(ist, pkt);
  }

  // Only with a packet: a drain call (null packet) copies nothing.
  if (pkt) {
    for (auto& p : Foutput_streams) {
      TOutputStream& ost = *p;
      // Every output fed by this input that does not encode gets its own copy.
      if (ost.encoding_needed || !OutputAcceptsInput(ist, ost)) continue;
      CopyPacket(ist, ost, pkt);
    }
  }
  return 0;
}

int TCustomFFmpeg::DecodeInputPacket(TInputStream& ist, const AVPacket* pkt, int64_t& pktPts, int64_t& pktDts) {
  // A packet is taken whole; without one the decoder is drained while it still gives output.
  bool got = false;
  // With a packet the body runs once. With null it repeats while the decoder still gives output,
  // so each drain empties the decoder.
  do {
    ist.pts = ist.next_pts;
    int ret = 0;
    switch (ist.st->codecpar->codec_type) {
      case AVMEDIA_TYPE_AUDIO: ret = FAudioPath->DecodeAudioPacket(ist, pkt, got); break;
      case AVMEDIA_TYPE_VIDEO: ret = FVideoPath->DecodeVideoPacket(ist, pkt, got, pktPts, pktDts); break;
      case AVMEDIA_TYPE_SUBTITLE: ret = DecodeSubtitlePacket(ist, pkt, got); break;
      // Data and other types cannot be decoded and give -1.
      default: ret = -1; break;
    }
    if (ret < 0) return ret;
  } while (!pkt && got);
  return 0;
}

void TCustomFFmpeg::AdvanceCopyClock(TInputStream& ist, const AVPacket* pkt) {
  // Where the next packet of a stream that is not decoded starts: one frame on.
  const AVCodecParameters* par = ist.st->codecpar;
  if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
    // For example, 1024 samples per frame at 48000 Hz adds 21333 µs. A frame size of 0 adds
    // nothing.
    if (par->sample_rate > 0) ist.next_pts += 1000000LL * par->frame_size / par->sample_rate;
  } else if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
    if (pkt && pkt->duration > 0) {
      ist.next_pts += av_rescale_q(pkt->duration, ist.st->time_base, AV_TIME_BASE_Q);
    } else {
      const AVRational ctb = av_stream_get_codec_timebase(ist.st);
      // Without a packet duration, one frame of the codec time base is added: 1/25 with 1 tick
      // adds 40000 µs. An unknown base adds nothing.
      if (ctb.num && ctb.den) {
        const int ticks = ist.dec_ctx && ist.dec_ctx->ticks_per_frame > 0 ? ist.dec_ctx->ticks_per_frame : 1;
        ist.next_pts += 1000000LL * ctb.num * ticks / ctb.den;
      }
    }
  }
}

int TCustomFFmpeg::DecodeSubtitlePacket(TInputStream& ist, const AVPacket* pkt, bool& gotOutput) {
  gotOutput = false;
  // Returning with gotOutput false ends DecodeInputPacket's drain loop for subtitles.
  if (!pkt) return 0;  // subtitle decoders hold nothing back
  TSubtitle sub;
  int got = 0;
  const int ret = avcodec_decode_subtitle2(ist.dec_ctx.get(), sub.get(), &got, const_cast<AVPacket*>(pkt));
  // Returns the decoder's result even when no subtitle came out, so bytes consumed without output
  // still count as success.
  if (ret < 0 || !got) return ret;
  gotOutput = true;
  PaceInput(ist);
  const int64_t pts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : AV_NOPTS_VALUE;
  for (auto& p : Foutput_streams) {
    TOutputStream& ost = *p;
    if (!ost.encoding_needed || !OutputAcceptsInput(ist, ost)) continue;
    EncodeSubtitle(ost, ist, *sub, pts);
  }
  return ret;
}

// pts is in the input stream's time base. With no pts, the subtitle is dropped, or the run stops
// under exit_on_error.
void TCustomFFmpeg::EncodeSubtitle(TOutputStream& ost, TInputStream& ist, AVSubtitle& sub, int64_t pts) {
  if (pts == AV_NOPTS_VALUE) {
    if (Fexit_on_error) FatalError("Subtitle packets must have a pts");
    Log(llError, "Subtitle packets must have a pts");
    return;
  }
  const unsigned kSubtitleOutSize = 1048576;
  // The 1 MiB encode buffer is allocated once and kept for later subtitles.
  if (!FState.Fsubtitle_out.get() && !FState.Fsubtitle_out.Grow(kSubtitleOutSize))
    FatalError("Failed to allocate subtitle_out");
  AVCodecContext* enc = ost.enc_ctx.get();
  TOutputFile& of = *Foutput_files[static_cast<size_t>(ost.file_index)];
  // DVB subtitles are encoded twice: the second packet is placed at the end display time.
  const int passes = enc->codec_id == AV_CODEC_ID_DVB_SUBTITLE ? 2 : 1;
  for (int i = 0; i < passes; ++i) {
    // Worked example: pts 5000 in a 1/1000 base, start 200 ms and end 2200 ms give sub.pts 5200000
    // µs. The end becomes 2000 ms and the start 0. The second pass then recomputes the same pts.
    sub.pts = av_rescale_q(pts, ist.st->time_base, AV_TIME_BASE_Q) +
              av_rescale_q(sub.start_display_time, AVRational{1, 1000}, AV_TIME_BASE_Q);
    sub.end_display_time -= sub.start_display_time;
    sub.start_display_time = 0;
    const int size = avcodec_encode_subtitle(enc, FState.Fsubtitle_out.get(), static_cast<int>(FState.Fsubtitle_out.size), &sub);
    if (size < 0) FatalError("Subtitle encoding failed");
    TPacketPtr out(av_packet_alloc());
    if (!out || av_new_packet(out.get(), size) < 0) FatalError("Subtitle encoding failed");
    std::memcpy(out->data, FState.Fsubtitle_out.get(), static_cast<size_t>(size));
    out->stream_index = ost.index;
    out->pts = av_rescale_q(sub.pts, AV_TIME_BASE_Q, ost.st->time_base);
    if (enc->codec_id == AV_CODEC_ID_DVB_SUBTITLE)
      out->pts += av_rescale_q(90 * (i == 0 ? sub.start_display_time : sub.end_display_time), AVRational{1, 90000},
                               ost.st->time_base);
    out->dts = out->pts;
    out->duration = av_rescale_q(sub.end_display_time, AVRational{1, 1000}, ost.st->time_base);
    WritePacket(of, ost, out.get());
  }
}

void TCustomFFmpeg::FlushEncoders(int first, int count) {
  for (int i = first; i < first + count && i < Fnb_output_streams(); ++i) {
    TOutputStream& ost = *Foutput_streams[static_cast<size_t>(i)];
    // The flag is set before the type checks, so each stream is visited at most once, even across
    // several calls.
    if (ost.encoder_flushed) continue;
    ost.encoder_flushed = 1;
    if (!ost.encoding_needed || !ost.enc_ctx) continue;
    TOutputFile& of = *Foutput_files[static_cast<size_t>(ost.file_index)];
    switch (ost.enc_ctx->codec_type) {
      case AVMEDIA_TYPE_AUDIO: FAudioPath->FlushAudioEncoder(of, ost); break;
      case AVMEDIA_TYPE_VIDEO: FVideoPath->FlushVideoEncoder(of, ost); break;
      default: break;
    }
  }
}

// ---- the loop -------------------------------------------------------------------------------

void TCustomFFmpeg::ReleaseTranscodeState() {
  FState.Fbit_buffer.Free();
  CloseCodecLists();
  // Only the first group (all streams outside join mode) owns the pass log, statistics and
  // options. Every stream has its per-run buffers released.
  const int shared = FState.FJoinMode ? FState.Fnb_output_streams_join : Fnb_output_streams();
  for (int i = 0; i < Fnb_output_streams(); ++i) {
    TOutputStream& ost = *Foutput_streams[static_cast<size_t>(i)];
    if (i < shared) {
      ost.logfile.reset();
      if (ost.enc_ctx) av_freep(&ost.enc_ctx->stats_in);
      ost.forced_kf_pts.clear();
      ost.opts.Clear();
    }
    ost.fifo.reset();
    ost.resample_frame.reset();
    ost.img_resample_ctx.reset();
    ost.swr.reset();
    ost.graph.reset();
    if (FAudioPath) FAudioPath->ReleaseStream(ost);
    if (FVideoPath) FVideoPath->ReleaseStream(ost);
  }
}

// The input whose output lags most (or, with -isync, whose input lags most); -1 when none.
int TCustomFFmpeg::ChooseInputFile(const std::vector<char>& noPacket) {
  int fileIndex = -1;
  int64_t ipts_min = std::numeric_limits<int64_t>::max();
  double opts_min = 1e100;
  for (size_t i = 0; i < Foutput_streams.size(); ++i) {
    TOutputStream& ost = *Foutput_streams[i];
    // Streams already past their recording limit, and streams without an input, are ignored.
    if (ost.is_past_recording_time || ost.source_index < 0) continue;
    TOutputFile& of = *Foutput_files[static_cast<size_t>(ost.file_index)];
    TInputStream& ist = *Finput_streams[static_cast<size_t>(ost.source_index)];
    // Inputs that just said "not now" are passed over until some read succeeds.
    if (noPacket[static_cast<size_t>(ist.file_index)]) continue;
    AVFormatContext* oc = OutputContext(ost.file_index);
    // Outputs that have reached their file size limit no longer pull input.
    if (oc->pb && of.limit_filesize != std::numeric_limits<int64_t>::max() && avio_tell(oc->pb) >= of.limit_filesize)
      continue;
    // The stream's output time in seconds, from muxTime and its time base.
    const double opts = static_cast<double>(FOutputRuntime[i].muxTime) * av_q2d(ost.st->time_base);
    const int64_t ipts = ist.pts;
    // An input at its end is never chosen.
    if (!Finput_files[static_cast<size_t>(ist.file_index)]->eof_reached) {
      if (ipts < ipts_min) {
        ipts_min = ipts;
        if (Finput_sync) fileIndex = ist.file_index;
      }
      if (opts < opts_min) {
        opts_min = opts;
        if (!Finput_sync) fileIndex = ist.file_index;
      }
    }
    // Reaching max_frames marks every stream of that output as past its recording time. An input
    // chosen in this same pass stays chosen.
    if (ost.frame_number >= ost.max_frames) {
      const int n = static_cast<int>(oc->nb_streams);
      for (int j = 0; j < n && of.ost_index + j < Fnb_output_streams(); ++j)
        Foutput_streams[static_cast<size_t>(of.ost_index + j)]->is_past_recording_time = 1;
      continue;
    }
  }
  return fileIndex;
}

void TCustomFFmpeg::RunTranscode() {
  FAudioPath = std::make_unique<TAudioPath>(*this);
  FVideoPath = std::make_unique<TVideoPath>(*this);
  FCopyPacket.reset(av_packet_alloc());
  TPacketPtr packet(av_packet_alloc());
  // Allocation failure stops the run before anything is opened.
  if (!FCopyPacket || !packet) FatalError("Could not allocate packet.");

  FLastErrMsg.clear();
  InitTranscode();
  // A negative output duration means none was set; the input's duration is used for the progress
  // report.
  if (FOutputDuration < 0) FOutputDuration = FInputDuration;

  TLoopClock clock;
  clock.start = clock.lastReport = clock.lastPacket = av_gettime();
  FDamage.clear();
  TranscodeLoop(packet.get(), clock);

  // Drain, trailers, final report, codecs. After a stop these writes still have to reach the
  // file so that it plays: the write check lets them pass (its time-out still applies).
  FFinalWrites = true;
  // Decoders are drained before encoders are flushed, so frames held by the decoders still reach
  // the encoders.
  DrainDecoders();
  FlushEncoders(0, Fnb_output_streams());
  WriteTrailers();
  // The last report uses the time of the last packet, not the time now.
  ReportProgress(clock.lastPacket, clock.start, true, -1);
  CloseRunCodecs();
  // A run counts as finished only when it was not broken off.
  FFinished = !FBroken.load();
  FFinalWrites = false;
  // A finished run over a broken input is not a sound conversion: the output stays, the job
  // says where the input ended.
  if (FFinished) FDamage = InputDamage();
  if (!FDamage.empty()) Log(llError, FDamage);
  ReleaseTranscodeState();
}

void TCustomFFmpeg::InitTranscode() {
  int ret = 0;
  // Any exception from transcode_init releases the run state before it is rethrown.
  try {
    ret = transcode_init();
  } catch (...) {
    ReleaseTranscodeState();
    throw;
  }
  if (ret < 0) {
    // A negative result without a message gets the generic text with the error's description.
    if (FLastErrMsg.empty()) FLastErrMsg = ErrorDescription("transcode_init() error", ret);
    ReleaseTranscodeState();
    throw FFmpegException(FLastErrMsg);
  }
}

void TCustomFFmpeg::TranscodeLoop(AVPacket* pkt, TLoopClock& clock) {
  TReadState reading;
  reading.noPacket.assign(static_cast<size_t>(Fnb_input_files()), 0);
  // Each pass reads at most one packet. Broken() ends the loop between packets.
  while (!Broken()) {
    // 1. The input to read from: in join mode the current one, else the one whose output lags most.
    const int fileIndex = NextInputFile(reading);
    if (fileIndex == kNoMoreInput) break;
    if (fileIndex == kInputsBusy) continue;

    // 2. One packet.
    const TReadResult read = ReadInputPacket(fileIndex, pkt, reading);
    if (read == TReadResult::End) break;
    if (read == TReadResult::None) continue;

    // 3. Packets of unknown or unused streams go.
    TInputFile& ifile = *Finput_files[static_cast<size_t>(fileIndex)];
    TInputStream* ist = PacketStream(ifile, *pkt);
    if (!ist) {
      av_packet_unref(pkt);
      continue;
    }

    // 4./5. Offset and scale of the time stamps, discontinuities.
    AdjustPacketTimes(ifile, *ist, pkt);

    // 6. Decode or copy.
    const bool processed = ProcessReadPacket(*ist, pkt);
    // The packet is released after processing, whatever its result.
    av_packet_unref(pkt);
    if (!processed) continue;

    // 7. Progress.
    const int64_t now = av_gettime();
    clock.lastPacket = now;
    // ReportInterval is in µs, like av_gettime.
    if (now - clock.lastReport > ReportInterval) {
      clock.lastReport = now;
      ReportProgress(now, clock.start, false, fileIndex);
    }
  }
}

int TCustomFFmpeg::NextInputFile(TReadState& reading) {
  int fileIndex = -1;
  if (FState.FJoinMode) {
    // The current input, until its group has all the frames it may take.
    const int n = FState.Fnb_output_streams_join;
    for (int i = n * reading.joinFile; i < n * (reading.joinFile + 1) && i < Fnb_output_streams(); ++i) {
      const TOutputStream& ost = *Foutput_streams[static_cast<size_t>(i)];
      // When any stream of the current input's group has its frames, reading ends for every input.
      if (ost.frame_number >= ost.max_frames) return kNoMoreInput;
    }
    fileIndex = reading.joinFile;
  } else {
    fileIndex = ChooseInputFile(reading.noPacket);
  }
  if (fileIndex >= 0) return fileIndex;
  // No input chosen and none waiting means every input has ended or is no longer needed.
  if (reading.noPacketCount == 0) return kNoMoreInput;
  // Every input that has something to give said "not now": ask all of them again a little later.
  std::fill(reading.noPacket.begin(), reading.noPacket.end(), 0);
  reading.noPacketCount = 0;
  // A 10 ms pause keeps an input that keeps answering EAGAIN from spinning the loop.
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return kInputsBusy;
}

TCustomFFmpeg::TReadResult TCustomFFmpeg::ReadInputPacket(int fileIndex, AVPacket* pkt, TReadState& reading) {
  TInputFile& ifile = *Finput_files[static_cast<size_t>(fileIndex)];
  AVFormatContext* ic = ifile.ctx.get();
  StampRead();
  const int ret = av_read_frame(ic, pkt);
  if (ret == AVERROR(EAGAIN)) {
    // The input is marked as waiting, so ChooseInputFile passes it over until some read succeeds.
    reading.noPacket[static_cast<size_t>(fileIndex)] = 1;
    reading.noPacketCount++;
    return TReadResult::None;
  }
  if (ret < 0) {
    // The end of this input; an error other than the end (not a stop) means it broke off.
    if (ret != AVERROR_EOF && ret != AVERROR_EXIT && !FBroken.load()) ifile.read_error = ret;
    ifile.eof_reached = 1;
    if (FState.FJoinMode) {
      // In join mode the last input's end ends the loop; an earlier one switches to the next
      // input.
      if (fileIndex + 1 >= Fnb_input_files()) return TReadResult::End;
      JoinSwitch(fileIndex);
      reading.joinFile = fileIndex + 1;
      return TReadResult::None;
    }
    // With -shortest the first input to end ends the loop. Otherwise the other inputs go on, and
    // this one is no longer chosen.
    return Fopt_shortest ? TReadResult::End : TReadResult::None;
  }
  // A packet read from any input clears every "not now" mark.
  std::fill(reading.noPacket.begin(), reading.noPacket.end(), 0);
  reading.noPacketCount = 0;
  NoteInputPacket(ifile, *pkt);
  if (Fdo_pkt_dump) av_pkt_dump_log2(nullptr, AV_LOG_DEBUG, pkt, Fdo_hex_dump, ic->streams[pkt->stream_index]);
  return TReadResult::Packet;
}

TInputStream* TCustomFFmpeg::PacketStream(const TInputFile& ifile, const AVPacket& pkt) {
  // Streams the demuxer added after opening have no TInputStream.
  if (pkt.stream_index >= ifile.nb_streams) return nullptr;  // a stream that came up after the opening
  TInputStream& ist = *Finput_streams[static_cast<size_t>(ifile.ist_index + pkt.stream_index)];
  return ist.discard ? nullptr : &ist;
}

void TCustomFFmpeg::AdjustPacketTimes(TInputFile& ifile, TInputStream& ist, AVPacket* pkt) {
  // The file offset is converted from µs to the stream's time base before scaling. For example, 1
  // s in 1/90000 adds 90000, and ts_scale 1.0 leaves the result unchanged.
  const int64_t offset = av_rescale_q(ifile.ts_offset, AV_TIME_BASE_Q, ist.st->time_base);
  if (pkt->dts != AV_NOPTS_VALUE) pkt->dts = std::llround(static_cast<double>(pkt->dts + offset) * ist.ts_scale);
  if (pkt->pts != AV_NOPTS_VALUE) pkt->pts = std::llround(static_cast<double>(pkt->pts + offset) * ist.ts_scale);

  // Discontinuities of formats that have them move the input's offset.
  if (!(ifile.ctx->iformat->flags & AVFMT_TS_DISCONT) || pkt->dts == AV_NOPTS_VALUE || ist.next_pts == AV_NOPTS_VALUE)
    return;
  const int64_t pkt_dts = av_rescale_q(pkt->dts, ist.st->time_base, AV_TIME_BASE_Q);
  const int64_t delta = pkt_dts - ist.next_pts;
  const double threshold = Fdts_delta_threshold * 1000000.0;
  // The threshold is in seconds. For example, 10 allows 10000000 µs. A forward jump of 30 s then
  // gives delta 30000000, which is taken off ts_offset and off this packet's times. Subtitles may
  // jump forward, and -copyts turns the check off.
  if ((delta < -threshold || (delta > threshold && ist.st->codecpar->codec_type != AVMEDIA_TYPE_SUBTITLE) ||
       pkt_dts + 1 < ist.pts) &&
      !Fcopy_ts) {
    ifile.ts_offset -= delta;
    LogF(llDebug, "timestamp discontinuity %d, new offset= %d", static_cast<int>(delta),
         static_cast<int>(ifile.ts_offset));
    const int64_t d = av_rescale_q(delta, AV_TIME_BASE_Q, ist.st->time_base);
    pkt->dts -= d;
    if (pkt->pts != AV_NOPTS_VALUE) pkt->pts -= d;
  }
}

bool TCustomFFmpeg::ProcessReadPacket(TInputStream& ist, AVPacket* pkt) {
  if (ProcessInputPacket(ist, pkt) >= 0) return true;
  const std::string msg = Format("Error while decoding stream #%d:%d (%s)", ist.file_index, ist.st->index,
                                 MediaTypeWord(ist.st->codecpar->codec_type));
  Log(llError, msg);
  // Under exit_on_error the run state is released before the error is thrown.
  if (Fexit_on_error) {
    av_packet_unref(pkt);
    ReleaseTranscodeState();
    throw FFmpegException(msg);
  }
  return false;
}

void TCustomFFmpeg::DrainDecoders() {
  for (auto& p : Finput_streams) {
    TInputStream& ist = *p;
    // Streams whose decoder_flushed is 1 are not drained again.
    if (ist.decoding_needed && ist.decoder_flushed != 1) ProcessInputPacket(ist, nullptr);
  }
}

void TCustomFFmpeg::WriteTrailers() {
  const int trailers = FState.FJoinMode ? std::min(1, Fnb_output_files()) : Fnb_output_files();
  for (int i = 0; i < trailers; ++i) {
    StampWrite();
    AVFormatContext* oc = OutputContext(i);
    TOutputFile& of = *Foutput_files[static_cast<size_t>(i)];
    // The trailer's result decides, with the file's own write errors, whether the output is
    // complete (the job's end publishes or removes it).
    of.trailerResult = av_write_trailer(oc);
    // A failed trailer is recorded on the output record and logged; the run goes on with the other
    // outputs.
    of.trailer = of.trailerResult < 0 ? TTrailerState::Failed : TTrailerState::Written;
    if (of.trailerResult < 0) Log(llError, ErrorDescription(oc->url ? oc->url : "av_write_trailer()", of.trailerResult));
  }
}

void TCustomFFmpeg::CloseRunCodecs() {
  // The encode workers are stopped before any encoder context is closed.
  StopEncodeWorkers();
  const int shared = FState.FJoinMode ? FState.Fnb_output_streams_join : Fnb_output_streams();
  for (int i = 0; i < shared; ++i) {
    TOutputStream& ost = *Foutput_streams[static_cast<size_t>(i)];
    if (ost.encoding_needed && ost.enc_ctx) {
      std::lock_guard<std::mutex> guard(CodecListLock());
      // The pass-2 statistics are freed before the encoder context is closed.
      av_freep(&ost.enc_ctx->stats_in);
      avcodec_close(ost.enc_ctx.get());
      auto& l = FState.FEncoderList;
      l.erase(std::remove(l.begin(), l.end(), ost.enc_ctx.get()), l.end());
    }
    // Only the owning group is visited here; ReleaseTranscodeState resets every stream's graph.
    ost.graph.reset();
  }
  for (auto& p : Finput_streams) {
    TInputStream& ist = *p;
    if (!ist.decoding_needed || !ist.dec_ctx) continue;
    std::lock_guard<std::mutex> guard(CodecListLock());
    avcodec_close(ist.dec_ctx.get());
    auto& l = FState.FDecoderList;
    l.erase(std::remove(l.begin(), l.end(), ist.dec_ctx.get()), l.end());
  }
}

// ---- soundness of the input and the output --------------------------------------------------

namespace {

// At least one second of slack; InputDamage uses the longest gap between key frames when that is
// larger.
constexpr int64_t kDamageSlack = AV_TIME_BASE;  // an end this much short of the announced one is not damage

// "HH:MM:SS.cc" of a time in microseconds.
std::string DamageClock(int64_t us) {
  if (us < 0) us = 0;
  // Rounded to centiseconds. For example, 3661236000 µs gives 366124 cs, shown as "01:01:01.24".
  const int64_t cs = (us + 5000) / 10000;
  char text[40];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld.%02lld", static_cast<long long>(cs / 360000),
                static_cast<long long>(cs / 6000 % 60), static_cast<long long>(cs / 100 % 60),
                static_cast<long long>(cs % 100));
  return text;
}

int64_t StartOf(const AVFormatContext* ic) { return ic->start_time != AV_NOPTS_VALUE ? ic->start_time : 0; }

// Where the input said its read streams end (µs from its start): the longest audio or video
// stream the demuxer delivers, else the file's duration; AV_NOPTS_VALUE when unknown or only
// guessed from the bit rate.
int64_t AnnouncedEnd(const AVFormatContext* ic) {
  // A duration guessed from the bit rate is not trusted as an announced end.
  if (ic->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE) return AV_NOPTS_VALUE;
  int64_t end = AV_NOPTS_VALUE;
  for (unsigned i = 0; i < ic->nb_streams; ++i) {
    const AVStream* st = ic->streams[i];
    const AVMediaType type = st->codecpar->codec_type;
    // Discarded streams and streams other than audio and video do not count.
    if (st->discard >= AVDISCARD_ALL || (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO)) continue;
    if (st->duration == AV_NOPTS_VALUE || st->duration <= 0) continue;
    const int64_t first = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
    // For example, a stream starting at 0 with 60 s of duration in a file starting at 0 announces
    // 60000000 µs.
    const int64_t e = av_rescale_q(first + st->duration, st->time_base, AV_TIME_BASE_Q) - StartOf(ic);
    if (end == AV_NOPTS_VALUE || e > end) end = e;
  }
  // When no stream gives a duration, the file's own duration is used if it is positive.
  if (end == AV_NOPTS_VALUE && ic->duration > 0) end = ic->duration;
  return end;
}

}  // namespace

void TCustomFFmpeg::NoteInputPacket(TInputFile& ifile, const AVPacket& pkt) {
  const AVFormatContext* ic = ifile.ctx.get();
  if (!ic || pkt.stream_index < 0 || pkt.stream_index >= static_cast<int>(ic->nb_streams)) return;
  const AVStream* st = ic->streams[pkt.stream_index];
  const int64_t t = pkt.pts != AV_NOPTS_VALUE ? pkt.pts : pkt.dts;
  if (t == AV_NOPTS_VALUE) return;
  // Times are kept in µs from the input's start, like AnnouncedEnd.
  const int64_t at = av_rescale_q(t, st->time_base, AV_TIME_BASE_Q) - StartOf(ic);
  const int64_t end = at + (pkt.duration > 0 ? av_rescale_q(pkt.duration, st->time_base, AV_TIME_BASE_Q) : 0);
  // read_end is the furthest end of any packet read so far.
  if (ifile.read_end == AV_NOPTS_VALUE || end > ifile.read_end) ifile.read_end = end;
  if (st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO || !(pkt.flags & AV_PKT_FLAG_KEY)) return;
  // Only key frames of the first video stream that had one measure the gap between key frames.
  if (ifile.gop_stream < 0) ifile.gop_stream = pkt.stream_index;
  if (pkt.stream_index != ifile.gop_stream) return;
  // For example, key frames at 0 s and 2 s give longest_gop 2000000.
  if (ifile.last_key != AV_NOPTS_VALUE) ifile.longest_gop = std::max(ifile.longest_gop, at - ifile.last_key);
  ifile.last_key = at;
}

std::string TCustomFFmpeg::InputDamage() const {
  for (const auto& file : Finput_files) {
    const TInputFile& ifile = *file;
    if (!ifile.eof_reached || !ifile.ctx) continue;
    const int64_t announced = AnnouncedEnd(ifile.ctx.get());
    const int64_t ended = ifile.read_end == AV_NOPTS_VALUE ? 0 : ifile.read_end;
    // The slack is the longest gap between key frames, or 1 s when the gaps are shorter. A file
    // that ends inside a long group of pictures is not called short for that.
    const int64_t slack = std::max(ifile.longest_gop, kDamageSlack);
    // For example, announced 60 s, read 50 s and a gap of 2 s: 52 s is less than 60 s, so the text
    // is "damaged input: ended at 00:00:50.00 of 00:01:00.00".
    const bool endsShort = announced != AV_NOPTS_VALUE && ended + slack < announced;
    if (ifile.read_error == 0 && !endsShort) continue;
    std::string text = "damaged input: ended at " + DamageClock(ended);
    if (announced != AV_NOPTS_VALUE) return text + " of " + DamageClock(announced);
    // Reached only with a read error, since a short end needs a known announced end.
    return ErrorDescription(text, ifile.read_error);
  }
  // The first damaged input that reached its end is reported; an empty string means none was
  // found.
  return {};
}

std::string TCustomFFmpeg::EmptyOutputStream(int fileIndex) const {
  // In join mode the later inputs' copies of a stream write into the first one's.
  std::vector<int64_t> packets;
  std::vector<const TOutputStream*> first;
  for (const auto& p : Foutput_streams) {
    const TOutputStream& ost = *p;
    // Outside join mode only streams of the given file count. In join mode every input's copy is
    // summed into the muxer stream it shares.
    if (!ost.st || (!FState.FJoinMode && ost.file_index != fileIndex)) continue;
    const size_t at = static_cast<size_t>(ost.st->index);
    if (packets.size() <= at) {
      packets.resize(at + 1, 0);
      first.resize(at + 1, nullptr);
    }
    packets[at] += ost.packets_muxed;
    if (!first[at]) first[at] = &ost;
  }
  for (size_t i = 0; i < packets.size(); ++i) {
    const TOutputStream* ost = first[i];
    if (!ost || packets[i] > 0) continue;
    const AVMediaType type = ost->st->codecpar->codec_type;
    // Only empty audio and video streams are reported; the first one found is named.
    if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO) continue;
    return Format("output stream #%d:%d (%s) got no packets", fileIndex, static_cast<int>(i),
                  av_get_media_type_string(type));
  }
  return {};
}

}  // namespace tellamo
