// Setting up an output of a job: muxer, stream selection (automatic or by -map), output streams
// with their per-stream options, attachments, the file itself, chapters and metadata.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "engine/FFmpeg.h"
#include "engine/OptionText.h"
#include "runtime/OutputFiles.h"
#include "runtime/UnicodeProtocol.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/parseutils.h>
#include <libavutil/pixdesc.h>
}

namespace tellamo {

using tellamo::opttext::Format;

namespace {

// Thrown inside OpenOutput for a failure that undoes the output and returns -1.
struct TOutputFailure {
  std::string message;
};

// Never returns: OpenOutput's catch for TOutputFailure undoes the partly built output, stores the
// message in FLastErrMsg, logs it and returns -1. The helpers below rely on the noreturn attribute
// when they fall off a branch after calling it.
[[noreturn]] void FailWith(const std::string& message) {
  throw TOutputFailure{message};
}

// Splits on every separator and keeps empty pieces, so "a,,b" gives {"a", "", "b"} and a trailing
// separator adds a last empty piece. Text without the separator comes back as one piece.
std::vector<std::string> SplitAt(const std::string& text, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t p = text.find(sep, start);
    // For the last piece p is npos, and substr with npos takes the rest of the text.
    parts.push_back(text.substr(start, p == std::string::npos ? std::string::npos : p - start));
    if (p == std::string::npos) break;
    start = p + 1;
  }
  return parts;
}

// Reads a decimal integer at the start of text (as sscanf "%d" would); false when none.
bool LeadingInt(const char*& p, int& value) {
  // strtol skips leading white space and accepts a sign. On success p moves past the digits, so
  // the caller can go on scanning from there. The long result is narrowed to int.
  char* end = nullptr;
  const long v = std::strtol(p, &end, 10);
  // No digits were read, so p is left where it was.
  if (end == p) return false;
  value = static_cast<int>(v);
  p = end;
  return true;
}

// 64 matrix coefficients separated by ","; returns the index of the failing coefficient or -1.
int ParseMatrix(const std::string& text, uint16_t* dest) {
  // Trace for "1,2": i=0 reads 1 and steps past the comma; i=1 reads 2, finds no further comma and
  // returns 1. For "5,x": i=0 reads 5; i=1 finds no digits and returns 0.
  const char* p = text.c_str();
  for (int i = 0; i < 64; ++i) {
    int v = 0;
    if (!LeadingInt(p, v)) return i > 0 ? i - 1 : 0;
    dest[i] = static_cast<uint16_t>(v);
    // No comma is looked for after the 64th coefficient, so anything that follows it is ignored.
    if (i < 63) {
      p = std::strchr(p, ',');
      if (!p) return i;
      ++p;
    }
  }
  // -1 tells the caller that all 64 coefficients were read.
  return -1;
}

// "num:den" or a decimal number; 0 when neither.
double ParseAspectRatio(const std::string& text) {
  int num = 0, den = 0;
  // "16:9" gives 1.777. "1.5" matches only the first %d, so strtod reads 1.5. For "0:1" the sscanf
  // branch is refused, strtod returns 0, and the caller rejects 0 as an invalid ratio.
  if (std::sscanf(text.c_str(), "%d:%d", &num, &den) == 2 && num > 0 && den > 0) return static_cast<double>(num) / den;
  return std::strtod(text.c_str(), nullptr);
}

// A DVD picture is shown at 4:3 or 16:9 only: players and authoring programs refuse the other MPEG-2
// aspect codes (square pixels among them). The source's display shape picks the nearer of the two.
// 0 when the source's size is not known.
double DvdDisplayAspect(const AVStream* source) {
  // Without codec parameters or a positive size there is no shape to judge, and the caller stores
  // 0.
  const AVCodecParameters* par = source ? source->codecpar : nullptr;
  if (!par || par->width <= 0 || par->height <= 0) return 0;
  // The stream's own sample aspect ratio comes first, then the codec parameters' ratio. An unset
  // or invalid ratio counts as square pixels.
  AVRational sar = source->sample_aspect_ratio.num > 0 ? source->sample_aspect_ratio : par->sample_aspect_ratio;
  if (sar.num <= 0 || sar.den <= 0) sar = AVRational{1, 1};
  // Example: 720x576 with SAR 16:15 gives 11520/8640 = 1.333. That is below the midpoint of about
  // 1.556, so the result is 4:3. A 1920x1080 square-pixel source gives 1.778, which picks 16:9.
  const double shape = static_cast<double>(par->width) * sar.num / (static_cast<double>(par->height) * sar.den);
  const double between = (4.0 / 3.0 + 16.0 / 9.0) / 2;
  return shape < between ? 4.0 / 3.0 : 16.0 / 9.0;
}

bool IsDvdVideo(const AVFormatContext* oc, const AVCodecContext* c) {
  // Only the "dvd" muxer with an MPEG-2 video encoder qualifies. ApplyVideoFrameOptions uses this
  // to decide when to supply a default aspect.
  return oc->oformat && std::strcmp(oc->oformat->name, "dvd") == 0 && c->codec_id == AV_CODEC_ID_MPEG2VIDEO;
}

std::string BaseName(const std::string& name) {
  // A backslash is looked for only when the name has no '/', so "fonts\\a.ttf" gives "a.ttf".
  size_t p = name.rfind('/');
  if (p == std::string::npos) p = name.rfind('\\');
  return p == std::string::npos ? name : name.substr(p + 1);
}

// The muxer's opener for an output written under a temporary name: its own final name means
// the partial file (the context's opaque is the output record).
int OpenThroughPartialName(AVFormatContext* s, AVIOContext** pb, const char* url, int flags, AVDictionary** options) {
  // opaque and muxerOpen are set by OpenOutputFile, and muxerOpen is the context's io_open from
  // before the hook was installed. Only a request for the context's own url is redirected to the
  // partial path. Any other name the muxer opens goes through unchanged.
  const auto* of = static_cast<const TOutputFile*>(s->opaque);
  if (of->partial && url && s->url && std::strcmp(url, s->url) == 0)
    return of->muxerOpen(s, pb, of->partial->PartialPath().c_str(), flags, options);
  return of->muxerOpen(s, pb, url, flags, options);
}

// The local file an output name is written to, or "" for a stream, a pipe or a protocol the
// library does not know (which fails to open as before instead of becoming a file of that name).
std::string LocalOutputFile(const std::string& fileName) {
  // Names in the runtime's Unicode URL form skip the protocol check and go straight to
  // LocalOutputPath. Other names must resolve to libavformat's "file" protocol to count as local.
  if (!IsUnicodeURL(fileName)) {
    const char* protocol = avio_find_protocol_name(fileName.c_str());
    if (!protocol || std::strcmp(protocol, "file") != 0) return {};
  }
  return LocalOutputPath(fileName);
}

}  // namespace

AVFormatContext* TCustomFFmpeg::OutputContext(int fileIndex) const {
  // Indices are checked against the number of output records. In join mode every index maps to the
  // first output's context, because only one joined output can exist.
  if (fileIndex < 0 || fileIndex >= Fnb_output_files()) return nullptr;
  if (FState.FJoinMode) return Foutput_files[0]->ctx.get();
  return Foutput_files[static_cast<size_t>(fileIndex)]->ctx.get();
}

// ---- output streams -------------------------------------------------------------------------

void TCustomFFmpeg::ChooseEncoder(TOptionsContext& o, AVFormatContext* s, TOutputStream& ost) {
  std::string name;
  // "copy" selects stream copy with no encoder. Any other name must be a known encoder of the
  // stream's type. With no name at all, the codec is guessed from the muxer and the output name,
  // and the encoder found for it may be null.
  MatchPerStreamOption(o.codec_names, s, ost.st, name);
  const AVMediaType type = ost.st->codecpar->codec_type;
  if (name == "copy") {
    ost.stream_copy = 1;
    ost.enc = nullptr;
  } else if (!name.empty()) {
    ost.enc = FindCodecByName(name, type, true);
    ost.st->codecpar->codec_id = ost.enc->id;
  } else {
    ost.st->codecpar->codec_id = av_guess_codec(s->oformat, nullptr, s->url, nullptr, type);
    ost.enc = avcodec_find_encoder(ost.st->codecpar->codec_id);
  }
}

// Builds the common part of every output stream. Later steps read per-stream options through the
// AVStream, so the stream must exist before them.
TOutputStream& TCustomFFmpeg::NewOutputStream(TOptionsContext& o, AVFormatContext* oc, AVMediaType type,
                                              int sourceIndex) {
  AVStream* st = avformat_new_stream(oc, nullptr);
  if (!st) FatalError("Could not alloc stream.");
  // -streamid values are indexed by the stream's position in this muxer.
  if (st->index < static_cast<int>(o.streamid_map.size())) st->id = o.streamid_map[static_cast<size_t>(st->index)];

  auto owned = std::make_unique<TOutputStream>();
  TOutputStream& ost = *owned;
  // The output record is appended only after every stream is made (OpenOutput step 6), so the
  // current count is the index this output will get.
  ost.file_index = Fnb_output_files();
  ost.index = st->index;
  ost.st = st;
  ost.last_dts = AV_NOPTS_VALUE;
  ost.source_index = sourceIndex;
  // By default a stream is synced to its own source. SelectMappedStreams may replace this with the
  // map's sync stream.
  if (sourceIndex >= 0) ost.sync_ist = Finput_streams[static_cast<size_t>(sourceIndex)].get();
  st->codecpar->codec_type = type;
  // The record is owned by Foutput_streams from here on. It sits on the heap, so the reference
  // returned stays valid as the vector grows, and UndoOutput can drop it by truncating the vector.
  Foutput_streams.push_back(std::move(owned));

  ChooseEncoder(o, oc, ost);
  // Codec options are filtered only when an encoder exists, so a copied stream keeps no encoder
  // options.
  if (ost.enc) ost.opts = FilterCodecOpts(ost.st->codecpar->codec_id, true, oc, st, ost.enc);

  // A null encoder is accepted by avcodec_alloc_context3 and yields a context with generic
  // defaults.
  ost.enc_ctx.reset(avcodec_alloc_context3(ost.enc));
  if (!ost.enc_ctx) FatalError("Could not alloc stream.");
  ost.enc_ctx->codec_type = type;
  ost.enc_ctx->codec_id = st->codecpar->codec_id;

  // INT64_MAX means no frame limit unless a -frames option matches this stream.
  ost.max_frames = std::numeric_limits<int64_t>::max();
  MatchPerStreamOption(o.max_frames, oc, st, ost.max_frames);
  AddBitstreamFilters(o, oc, ost);
  ApplyEncoderFlags(o, oc, ost);
  return ost;
}

void TCustomFFmpeg::AddBitstreamFilters(TOptionsContext& o, AVFormatContext* oc, TOutputStream& ost) {
  std::string bsfs;
  MatchPerStreamOption(o.bitstream_filters, oc, ost.st, bsfs);
  if (bsfs.empty()) return;
  // Filters are allocated in the listed order. Each name must be known; the first unknown name
  // stops the whole setup through FatalErrorFmt.
  for (const std::string& name : SplitAt(bsfs, ',')) {
    const AVBitStreamFilter* f = av_bsf_get_by_name(name.c_str());
    AVBSFContext* ctx = nullptr;
    if (!f || av_bsf_alloc(f, &ctx) < 0) FatalErrorFmt("Unknown bitstream filter \"%s\"", name.c_str());
    TBSFPtr bsf(ctx);
    ost.bitstream_filters.push_back(std::move(bsf));
  }
}

void TCustomFFmpeg::ApplyEncoderFlags(TOptionsContext& o, AVFormatContext* oc, TOutputStream& ost) {
  AVStream* st = ost.st;
  std::string tag;
  MatchPerStreamOption(o.codec_tags, oc, st, tag);
  // The tag text is converted by TFFmpegCodecTag before it is stored in the encoder context.
  if (!tag.empty()) ost.enc_ctx->codec_tag = TFFmpegCodecTag(tag);
  // The disposition is kept as text and only checked here. OutputDisposition returns -1 when the
  // text cannot be parsed.
  MatchPerStreamOption(o.dispositions, oc, st, ost.disposition);
  if (!ost.disposition.empty() && OutputDisposition(ost.disposition) < 0)
    FatalErrorFmt("Invalid disposition \"%s\"", ost.disposition.c_str());

  double qscale = -1;
  MatchPerStreamOption(o.qscale, oc, st, qscale);
  // -1 means no -qscale matched. A set value becomes a lambda: q=4 gives global_quality 4*118 =
  // 472.
  if (qscale >= 0 || Fsame_quant) {
    ost.enc_ctx->flags |= AV_CODEC_FLAG_QSCALE;
    ost.enc_ctx->global_quality = static_cast<int>(FF_QP2LAMBDA * qscale);
  }
  // Muxers that want global headers get encoders that put their parameter sets in extradata.
  if (oc->oformat->flags & AVFMT_GLOBALHEADER) ost.enc_ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

  // Bicubic is used unless the scaler options carry their own "sws_flags".
  int64_t swsFlags = SWS_BICUBIC;
  if (FOptions.sws_opts) av_opt_get_int(FOptions.sws_opts.get(), "sws_flags", 0, &swsFlags);
  ost.sws_flags = swsFlags;
}

TOutputStream& TCustomFFmpeg::NewVideoStream(TOptionsContext& o, AVFormatContext* oc, int sourceIndex) {
  TOutputStream& ost = NewOutputStream(o, oc, AVMEDIA_TYPE_VIDEO, sourceIndex);
  AVStream* st = ost.st;
  AVCodecContext* c = ost.enc_ctx.get();
  // This is the only video option read for a copied stream. Everything below applies to encoding.
  MatchPerStreamOption(o.copy_initial_nonkeyframes, oc, st, ost.copy_initial_nonkeyframes);
  if (ost.stream_copy) return ost;

  ApplyVideoFrameOptions(o, oc, ost);
  ApplyQuantMatrices(o, oc, ost);
  ApplyRateControlOverrides(o, oc, ost);
  // When no occupancy is set, three quarters of the buffer size is used: a 2000000-bit buffer
  // gives 1500000. A zero buffer gives zero.
  if (!c->rc_initial_buffer_occupancy) c->rc_initial_buffer_occupancy = c->rc_buffer_size * 3 / 4;
  // The precision is stored relative to 8 bits, so a value of 10 becomes 2.
  c->intra_dc_precision = Fintra_dc_precision - 8;
  if (Fdo_psnr) c->flags |= AV_CODEC_FLAG_PSNR;
  // -pass bits: 1 is the first pass, 2 the second, and 3 sets both flags.
  if (Fdo_pass & 1) c->flags |= AV_CODEC_FLAG_PASS1;
  if (Fdo_pass & 2) c->flags |= AV_CODEC_FLAG_PASS2;
  ApplyForcedKeyFrames(o, oc, ost);

  MatchPerStreamOption(o.force_fps, oc, st, ost.force_fps);
  // -1 stands for "not set" until a -top option matches.
  ost.top_field_first = -1;
  MatchPerStreamOption(o.top_field_first, oc, st, ost.top_field_first);
  std::string text;
  MatchPerStreamOption(o.filters, oc, st, text);
  ost.avfilter = text;
  // Cleared before each lookup so that, when no option matches, the previous option's text is not
  // taken for this one.
  text.clear();
  MatchPerStreamOption(o.hdr_modes, oc, st, text);
  // Accepted modes are keep, sdr and auto. Any other text stops the setup.
  if (!text.empty() && !ParseHdrMode(text, ost.hdr_mode))
    FatalErrorFmt("Invalid HDR mode: %s (keep, sdr or auto)", text.c_str());
  return ost;
}

void TCustomFFmpeg::ApplyVideoFrameOptions(TOptionsContext& o, AVFormatContext* oc, TOutputStream& ost) {
  AVStream* st = ost.st;
  AVCodecContext* c = ost.enc_ctx.get();
  std::string text;
  MatchPerStreamOption(o.frame_rates, oc, st, text);
  // The rate goes to the output stream record, not to the encoder context.
  if (!text.empty() && av_parse_video_rate(&ost.frame_rate, text.c_str()) < 0)
    FatalErrorFmt("Invalid framerate value: %s", text.c_str());

  text.clear();
  MatchPerStreamOption(o.frame_sizes, oc, st, text);
  // av_parse_video_size takes "1280x720" as well as size abbreviations, and writes straight into
  // the encoder's width and height.
  if (!text.empty() && av_parse_video_size(&c->width, &c->height, text.c_str()) < 0)
    FatalErrorFmt("Invalid frame size: %s.", text.c_str());

  text.clear();
  MatchPerStreamOption(o.frame_aspect_ratios, oc, st, text);
  // An explicit aspect always wins. The DVD default applies only to an MPEG-2 DVD output stream
  // that has a source, and can be 0 when the source's size is unknown.
  if (!text.empty()) {
    const double ar = ParseAspectRatio(text);
    if (ar == 0) FatalError("Incorrect aspect ratio specification.");
    ost.frame_aspect_ratio = static_cast<float>(ar);
  } else if (IsDvdVideo(oc, c) && ost.source_index >= 0) {
    ost.frame_aspect_ratio =
        static_cast<float>(DvdDisplayAspect(Finput_streams[static_cast<size_t>(ost.source_index)]->st));
  }

  c->bits_per_raw_sample = Fframe_bits_per_raw_sample;
  text.clear();
  MatchPerStreamOption(o.frame_pix_fmts, oc, st, text);
  if (!text.empty()) {
    c->pix_fmt = av_get_pix_fmt(text.c_str());
    if (c->pix_fmt == AV_PIX_FMT_NONE) FatalErrorFmt("Unknown pixel format requested: %s.", text.c_str());
  }
  // The stream takes whatever sample aspect the encoder context holds at this point.
  st->sample_aspect_ratio = c->sample_aspect_ratio;
  // A GOP size of 0 makes libavcodec encoders emit intra frames only.
  if (Fintra_only) c->gop_size = 0;
}

void TCustomFFmpeg::ApplyQuantMatrices(TOptionsContext& o, AVFormatContext* oc, TOutputStream& ost) {
  AVCodecContext* c = ost.enc_ctx.get();
  // The codec context owns (and frees) the matrices.
  auto read = [&](TSpecArray& option, uint16_t*& matrix, const char* which) {
    std::string text;
    MatchPerStreamOption(option, oc, ost.st, text);
    if (text.empty()) return;
    // The buffer is zeroed and assigned to the context before parsing, so the context owns it even
    // when parsing then fails.
    matrix = static_cast<uint16_t*>(av_mallocz(sizeof(uint16_t) * 64));
    if (!matrix) FatalErrorFmt("Could not allocate memory for %s matrix.", which);
    const int bad = ParseMatrix(text, matrix);
    // The reported coefficient index is the value ParseMatrix returns.
    if (bad >= 0) FatalErrorFmt("Syntax error in matrix \"%s\" at coeff %d", text.c_str(), bad);
  };
  read(o.intra_matrices, c->intra_matrix, "intra");
  read(o.inter_matrices, c->inter_matrix, "inter");
}

void TCustomFFmpeg::ApplyRateControlOverrides(TOptionsContext& o, AVFormatContext* oc, TOutputStream& ost) {
  AVCodecContext* c = ost.enc_ctx.get();
  std::string text;
  MatchPerStreamOption(o.rc_overrides, oc, ost.st, text);
  if (text.empty()) return;
  // "start,end,q/..." (the codec context owns and frees the array).
  const std::vector<std::string> entries = SplitAt(text, '/');
  // One zeroed entry per '/'-separated piece. A piece that fails to parse stops the setup.
  c->rc_override = static_cast<RcOverride*>(av_calloc(entries.size(), sizeof(RcOverride)));
  if (!c->rc_override) FatalError("error parsing rc_override");
  int i = 0;
  for (const std::string& e : entries) {
    int start = 0, end = 0, q = 0;
    if (std::sscanf(e.c_str(), "%d,%d,%d", &start, &end, &q) != 3) FatalError("error parsing rc_override");
    RcOverride& r = c->rc_override[i++];
    r.start_frame = start;
    r.end_frame = end;
    if (q > 0) {
      r.qscale = q;
      r.quality_factor = 1.0f;
    } else {
      r.qscale = 0;
      r.quality_factor = -q / 100.0f;
    }
    // The count is raised per filled entry, so it never exceeds the number of entries actually
    // written.
    c->rc_override_count = i;
  }
}

void TCustomFFmpeg::ApplyForcedKeyFrames(TOptionsContext& o, AVFormatContext* oc, TOutputStream& ost) {
  std::string text;
  MatchPerStreamOption(o.forced_key_frames, oc, ost.st, text);
  if (text.empty()) return;
  // An "expr:" prefix selects an expression parsed by TKeyFrameExpression. A fixed list of times
  // is used only without it.
  if (text.rfind("expr:", 0) == 0) {
    std::string error;
    ost.forced_kf_expr = TKeyFrameExpression::Parse(text.substr(5), error);
    if (!ost.forced_kf_expr) FatalError("Invalid force_key_frames expression '" + text.substr(5) + "': " + error);
    return;
  }
  for (const std::string& piece : SplitAt(text, ',')) {
    int64_t t = 0;
    // Each piece is parsed as a duration in microseconds: "0,10,1:30" gives 0, 10000000 and
    // 90000000.
    if (av_parse_time(&t, piece.c_str(), 1) < 0) FatalError("Invalid duration specification for force_key_frames: " + piece);
    ost.forced_kf_pts.push_back(t);
  }
  // The count mirrors the vector's size.
  ost.forced_kf_count = static_cast<int>(ost.forced_kf_pts.size());
}

TOutputStream& TCustomFFmpeg::NewAudioStream(TOptionsContext& o, AVFormatContext* oc, int sourceIndex) {
  TOutputStream& ost = NewOutputStream(o, oc, AVMEDIA_TYPE_AUDIO, sourceIndex);
  AVStream* st = ost.st;
  AVCodecContext* c = ost.enc_ctx.get();
  if (!ost.stream_copy) {
    int channels = 0;
    MatchPerStreamOption(o.audio_channels, oc, st, channels);
    // A positive count replaces the layout with libavutil's default for that many channels, so 6
    // gives 5.1.
    if (channels > 0) {
      // A requested count: the usual layout of that many channels.
      av_channel_layout_uninit(&c->ch_layout);
      av_channel_layout_default(&c->ch_layout, channels);
    }
    std::string fmt;
    MatchPerStreamOption(o.sample_fmts, oc, st, fmt);
    if (!fmt.empty()) {
      c->sample_fmt = av_get_sample_fmt(fmt.c_str());
      if (c->sample_fmt == AV_SAMPLE_FMT_NONE) FatalErrorFmt("Invalid sample format \"%s\"", fmt.c_str());
    }
    // The sample rate is matched straight into the encoder context and stays at its default when
    // no option matches.
    MatchPerStreamOption(o.audio_sample_rate, oc, st, c->sample_rate);
    ost.rematrix_volume = 1.0f;
    MatchPerStreamOption(o.rematrix_volume, oc, st, ost.rematrix_volume);
  }
  std::string filters;
  // Filters are read for copied streams too, so that filters combined with stream copy stop the
  // setup instead of being dropped.
  MatchPerStreamOption(o.filters, oc, st, filters);
  if (!filters.empty() && ost.stream_copy)
    FatalErrorFmt("Audio filters (%s) were given for output stream #%d:%d, which is copied: filtering and "
                  "stream copy cannot be used together.",
                  filters.c_str(), Fnb_output_files(), ost.index);
  ost.avfilter = filters;
  // Channel maps for this stream.
  const TInputStream* src = sourceIndex >= 0 ? Finput_streams[static_cast<size_t>(sourceIndex)].get() : nullptr;
  // A map applies when its input is this stream's source, or its channel is -1 (which needs no
  // source), and its output file and output stream match; -1 matches any output file or stream.
  // Matching channels are appended in option order.
  for (const TAudioChannelMap& m : o.audio_channel_maps) {
    const bool inputOk = m.channel_idx == -1 ||
                         (src && m.file_idx == src->file_index && m.stream_idx == src->st->index);
    const bool fileOk = m.ofile_idx == -1 || m.ofile_idx == Fnb_output_files();
    const bool streamOk = m.ostream_idx == -1 || m.ostream_idx == ost.index;
    if (!(inputOk && fileOk && streamOk)) continue;
    // The table holds at most MAX_AUDIO_CHANNEL_MAP entries.
    if (ost.audio_channels_mapped >= MAX_AUDIO_CHANNEL_MAP)
      FatalErrorFmt("Max channel mapping for output %d.%d reached", Fnb_output_files(), ost.index);
    ost.audio_channels_map[ost.audio_channels_mapped++] = m.channel_idx;
  }
  return ost;
}

TOutputStream& TCustomFFmpeg::NewTypedStream(TOptionsContext& o, AVFormatContext* oc, AVMediaType type,
                                             int sourceIndex) {
  switch (type) {
    case AVMEDIA_TYPE_VIDEO: return NewVideoStream(o, oc, sourceIndex);
    case AVMEDIA_TYPE_AUDIO: return NewAudioStream(o, oc, sourceIndex);
    // Subtitles take only the common options.
    case AVMEDIA_TYPE_SUBTITLE: return NewOutputStream(o, oc, type, sourceIndex);
    case AVMEDIA_TYPE_DATA: {
      TOutputStream& ost = NewOutputStream(o, oc, type, sourceIndex);
      if (!ost.stream_copy) FatalError("Data stream encoding not supported yet (only streamcopy)");
      return ost;
    }
    case AVMEDIA_TYPE_ATTACHMENT: {
      // Attachments are always copied; AddAttachment supplies their data afterwards.
      TOutputStream& ost = NewOutputStream(o, oc, type, sourceIndex);
      ost.stream_copy = 1;
      return ost;
    }
    default: {
      // Among the shown callers only SelectMappedStreams can reach this branch, and it always
      // passes a source index. FailWith lets OpenOutput undo the output.
      const TInputStream& ist = *Finput_streams[static_cast<size_t>(sourceIndex)];
      FailWith(Format("Cannot map stream #%d:%d - unsupported type.", ist.file_index, ist.st->index));
    }
  }
}

// ---- stream selection -----------------------------------------------------------------------

void TCustomFFmpeg::SelectStreamsAutomatically(TOptionsContext& o, AVFormatContext* oc, int onlyFile) {
  // Clearing the source's discard flag keeps that input stream in use.
  auto use = [&](int idx, AVMediaType type) {
    if (idx < 0) return;
    Finput_streams[static_cast<size_t>(idx)]->discard = 0;
    NewTypedStream(o, oc, type, idx);
  };
  // Video and audio are picked only when the muxer has a default codec for them. Subtitles are
  // also picked when a subtitle codec name was given. At most one stream per type is chosen; a
  // join restricts the search to file 0.
  if (!o.video_disable && oc->oformat->video_codec != AV_CODEC_ID_NONE)
    use(BestInputStream(AVMEDIA_TYPE_VIDEO, onlyFile), AVMEDIA_TYPE_VIDEO);
  if (!o.audio_disable && oc->oformat->audio_codec != AV_CODEC_ID_NONE)
    use(BestInputStream(AVMEDIA_TYPE_AUDIO, onlyFile), AVMEDIA_TYPE_AUDIO);
  if (!o.subtitle_disable && (oc->oformat->subtitle_codec != AV_CODEC_ID_NONE || !Fsubtitle_codec_name.empty()))
    use(BestInputStream(AVMEDIA_TYPE_SUBTITLE, onlyFile), AVMEDIA_TYPE_SUBTITLE);
}

int TCustomFFmpeg::BestInputStream(AVMediaType type, int onlyFile) const {
  // The largest picture, the most channels, the first subtitle stream; the first one on ties.
  auto score = [type](const AVCodecParameters* par) -> int64_t {
    // 1920x1080 scores 2073600 and beats 1280x720 at 921600. Every subtitle scores 0, which beats
    // the initial -1, so the first subtitle stream wins.
    if (type == AVMEDIA_TYPE_VIDEO) return static_cast<int64_t>(par->width) * par->height;
    if (type == AVMEDIA_TYPE_AUDIO) return par->ch_layout.nb_channels;
    return 0;
  };
  int best = -1;
  int64_t bestScore = -1;
  for (int i = 0; i < Fnb_input_streams(); ++i) {
    const TInputStream& ist = *Finput_streams[static_cast<size_t>(i)];
    const AVCodecParameters* par = ist.st->codecpar;
    if (par->codec_type != type || (onlyFile >= 0 && ist.file_index != onlyFile)) continue;
    // The comparison is strict, so on equal scores the earlier stream is kept. If no stream of the
    // type exists, -1 is returned and the caller skips it.
    if (score(par) > bestScore) {
      bestScore = score(par);
      best = i;
    }
  }
  return best;
}

int TCustomFFmpeg::InputStreamIndex(int fileIndex, int streamIndex) const {
  // Flat index: the file's first stream in Finput_streams plus the stream's position in the file.
  // For example, ist_index 3 and stream 1 give 4.
  return Finput_files[static_cast<size_t>(fileIndex)]->ist_index + streamIndex;
}

bool TCustomFFmpeg::TypeDisabled(const TOptionsContext& o, AVMediaType type) {
  // Data can be disabled only for mapped streams, since automatic selection never picks data.
  return (type == AVMEDIA_TYPE_SUBTITLE && o.subtitle_disable) || (type == AVMEDIA_TYPE_AUDIO && o.audio_disable) ||
         (type == AVMEDIA_TYPE_VIDEO && o.video_disable) || (type == AVMEDIA_TYPE_DATA && o.data_disable);
}

void TCustomFFmpeg::SelectMappedStreams(TOptionsContext& o, AVFormatContext* oc, int onlyFile) {
  for (const TStreamMap& m : o.stream_maps) {
    // Disabled maps are skipped. Under a join, only maps into file 0 count.
    if (m.disabled) continue;
    if (onlyFile >= 0 && m.file_index != onlyFile) continue;
    const int idx = InputStreamIndex(m.file_index, m.stream_index);
    TInputStream& ist = *Finput_streams[static_cast<size_t>(idx)];
    const AVMediaType type = ist.st->codecpar->codec_type;
    // Streams of a disabled type are skipped without an error.
    if (TypeDisabled(o, type)) continue;
    TOutputStream& ost = NewTypedStream(o, oc, type, idx);
    // The map's sync stream overrides the default that NewOutputStream set.
    ost.sync_ist = Finput_streams[static_cast<size_t>(InputStreamIndex(m.sync_file_index, m.sync_stream_index))].get();
    ist.discard = 0;
  }
}

void TCustomFFmpeg::AddAttachment(TOptionsContext& o, AVFormatContext* oc, const std::string& name) {
  StampRead();
  AVIOContext* opened = nullptr;
  // The file is read through the read callback. Every failure below goes through FailWith, so
  // OpenOutput undoes the output.
  if (OpenIOFile(&opened, name, AVIO_FLAG_READ, &FReadCallback, nullptr) < 0)
    FailWith(Format("Could not open attachment file %s.", name.c_str()));
  TIOFilePtr pb(opened);
  const int64_t size = avio_size(pb.get());
  if (size <= 0) FailWith(Format("Could not get size of the attachment %s.", name.c_str()));
  // The read length is an int and the buffer gets padding, so the size has to leave room for both
  // within INT_MAX.
  if (size > INT_MAX - AV_INPUT_BUFFER_PADDING_SIZE)
    FailWith(Format("Attachment %s too large to fit into memory.", name.c_str()));
  // The zeroed padding follows the data, as libavcodec expects after extradata.
  TAVMemoryPtr data(static_cast<uint8_t*>(av_mallocz(static_cast<size_t>(size) + AV_INPUT_BUFFER_PADDING_SIZE)));
  if (!data) FailWith(Format("Attachment %s too large to fit into memory.", name.c_str()));
  const int got = avio_read(pb.get(), data.get(), static_cast<int>(size));
  // The stream is created only after the data is in memory, so a file that fails to open or size
  // leaves no stream behind.
  TOutputStream& ost = NewTypedStream(o, oc, AVMEDIA_TYPE_ATTACHMENT, -1);
  ost.attachment_filename = name;
  ost.st->codecpar->extradata = data.release();  // the stream's parameters own it now
  // A failed read stores an empty attachment rather than a negative size.
  ost.st->codecpar->extradata_size = got > 0 ? got : 0;
  // A "filename" tag already present is kept. Otherwise the name without its directory is used.
  if (!av_dict_get(ost.st->metadata, "filename", nullptr, 0))
    av_dict_set(&ost.st->metadata, "filename", BaseName(name).c_str(), 0);
}

// ---- chapters and metadata ------------------------------------------------------------------

void TCustomFFmpeg::CopyChapters(TOptionsContext& o, TOutputFile& of, AVFormatContext* oc) {
  // INT_MAX means automatic: the first input that has chapters. Any other index at or past the
  // input count fails. A negative index, or no input with chapters, copies nothing.
  int idx = o.chapters_input_file;
  if (idx >= Fnb_input_files()) {
    if (idx != std::numeric_limits<int>::max())
      FailWith(Format("Invalid input file index %d in chapter mapping.", idx));
    idx = -1;
    for (int i = 0; i < Fnb_input_files(); ++i) {
      if (Finput_files[static_cast<size_t>(i)]->ctx->nb_chapters) {
        idx = i;
        break;
      }
    }
  }
  if (idx < 0) return;
  const TInputFile& ifile = *Finput_files[static_cast<size_t>(idx)];
  const AVFormatContext* is = ifile.ctx.get();
  // Offset, in microseconds, between the output's start and the input's timestamp offset. It is
  // rescaled per chapter because each chapter has its own time base.
  const int64_t offset = of.start_time - ifile.ts_offset;
  for (unsigned i = 0; i < is->nb_chapters; ++i) {
    const AVChapter* in = is->chapters[i];
    const int64_t ts_off = av_rescale_q(offset, AV_TIME_BASE_Q, in->time_base);
    const int64_t rt = of.recording_time == std::numeric_limits<int64_t>::max()
                           ? std::numeric_limits<int64_t>::max()
                           : av_rescale_q(of.recording_time, AV_TIME_BASE_Q, in->time_base);
    // Example with time base 1/1000, start 10 s, input offset 0 and a 30 s limit: ts_off is 10000
    // and rt is 30000. A chapter spanning 5000–20000 becomes 0–10000, and a chapter ending before
    // 10000 is dropped.
    if (in->end < ts_off) continue;
    // A chapter that starts after the recording window ends the loop.
    if (rt != std::numeric_limits<int64_t>::max() && in->start > rt + ts_off) break;
    TChapterPtr out(static_cast<AVChapter*>(av_mallocz(sizeof(AVChapter))));
    if (!out) FatalError("Could not allocate memory for chapters.");
    out->id = in->id;
    out->time_base = in->time_base;
    out->start = std::max<int64_t>(0, in->start - ts_off);
    out->end = std::min(rt, in->end - ts_off);
    if (!o.metadata_chapters_manual) av_dict_copy(&out->metadata, in->metadata, 0);
    int count = static_cast<int>(oc->nb_chapters);
    // av_dynarray_add_nofree needs an int count, so the result is copied back into nb_chapters.
    if (av_dynarray_add_nofree(&oc->chapters, &count, out.get()) < 0)
      FatalError("Could not allocate memory for chapters.");
    (void)out.release();  // the muxer's context frees its chapters
    oc->nb_chapters = static_cast<unsigned>(count);
  }
}

namespace {

AVDictionary** MetadataOf(AVFormatContext* ctx, const TMetadataMap& m) {
  // FailWith never returns; the pointer return type only lets this lambda stand in a return
  // expression.
  auto bad = [](const char* what, int index) -> AVDictionary** {
    FailWith(Format("Invalid %s index %d while processing metadata maps", what, index));
  };
  // 'g' is global, 's' a stream, 'c' a chapter and 'p' a program. Any other type falls back to the
  // global dictionary. Indices are checked against the counts in the given context.
  switch (m.type_) {
    case 'g': return &ctx->metadata;
    case 's':
      if (m.index < 0 || static_cast<unsigned>(m.index) >= ctx->nb_streams) return bad("stream", m.index);
      return &ctx->streams[m.index]->metadata;
    case 'c':
      if (m.index < 0 || static_cast<unsigned>(m.index) >= ctx->nb_chapters) return bad("chapter", m.index);
      return &ctx->chapters[m.index]->metadata;
    case 'p':
      if (m.index < 0 || static_cast<unsigned>(m.index) >= ctx->nb_programs) return bad("program", m.index);
      return &ctx->programs[m.index]->metadata;
    default: return &ctx->metadata;
  }
}

// The dictionary a -metadata specifier names: "g" (or none), "s:<stream>", "c:<chapter>".
AVDictionary** MetadataTarget(AVFormatContext* oc, const std::string& spec) {
  // "g:" followed by anything also names the global dictionary, through the switch below.
  if (spec.empty() || spec == "g") return &oc->metadata;
  const char type = spec[0];
  int index = 0;
  if (spec.size() > 1) {
    if (spec[1] != ':') FailWith(Format("Invalid metadata type %s.", spec.c_str()));
    // The index is read with atoi from after the colon, so "s:1" names streams[1].
    index = std::atoi(spec.c_str() + 2);
  }
  switch (type) {
    case 'g': return &oc->metadata;
    case 's':
      if (index < 0 || static_cast<unsigned>(index) >= oc->nb_streams)
        FailWith(Format("Invalid stream index %d in metadata specifier.", index));
      return &oc->streams[index]->metadata;
    case 'c':
      if (index < 0 || static_cast<unsigned>(index) >= oc->nb_chapters)
        FailWith(Format("Invalid chapter index %d in metadata specifier.", index));
      return &oc->chapters[index]->metadata;
    // Programs cannot be targeted by -metadata.
    case 'p': FailWith(Format("Invalid metadata specifier %s.", spec.c_str()));
    default: FailWith(Format("Invalid metadata type %s.", spec.c_str()));
  }
}

}  // namespace

void TCustomFFmpeg::ApplyMetadata(TOptionsContext& o, AVFormatContext* oc, int ostFirst) {
  // Mapped metadata first, then the defaults (never overwriting), then -metadata entries.
  for (const TMetadataMapPair& pair : o.meta_data_maps) {
    // A map with a negative input file has no source and is skipped.
    if (pair.in.file_idx < 0) continue;
    if (pair.in.file_idx >= Fnb_input_files())
      FailWith(Format("Invalid %s index %d while processing metadata maps", "input file", pair.in.file_idx));
    AVDictionary** out = MetadataOf(oc, pair.out);
    AVDictionary** in = MetadataOf(Finput_files[static_cast<size_t>(pair.in.file_idx)]->ctx.get(), pair.in);
    av_dict_copy(out, *in, AV_DICT_DONT_OVERWRITE);
  }
  if (!o.metadata_global_manual && Fnb_input_files() > 0) {
    av_dict_copy(&oc->metadata, Finput_files[0]->ctx->metadata, AV_DICT_DONT_OVERWRITE);
    // With a recording time limit the copied "duration" is removed, since the output's length
    // differs from the input's.
    if (o.recording_time != std::numeric_limits<int64_t>::max()) av_dict_set(&oc->metadata, "duration", nullptr, 0);
  }
  if (!o.metadata_streams_manual) {
    // Only this output's streams, from ostFirst on, are touched, and only those with a source.
    for (int i = ostFirst; i < Fnb_output_streams(); ++i) {
      TOutputStream& ost = *Foutput_streams[static_cast<size_t>(i)];
      if (ost.source_index < 0) continue;
      av_dict_copy(&ost.st->metadata, Finput_streams[static_cast<size_t>(ost.source_index)]->st->metadata,
                   AV_DICT_DONT_OVERWRITE);
      // The source's encoder did not make a re-encoded stream: its own encoder is named when
      // it opens. A copied stream keeps the tag.
      if (!ost.stream_copy) av_dict_set(&ost.st->metadata, "encoder", nullptr, 0);
    }
  }
  for (const TSpecifierOpt& so : o.metadata) {
    const std::string& kv = so.u.str;
    const size_t eq = kv.find('=');
    if (eq == std::string::npos) FailWith(Format("No \"=\" character in metadata string %s.", kv.c_str()));
    const std::string key = kv.substr(0, eq);
    const std::string value = kv.substr(eq + 1);
    // An empty value deletes the key ("title=" removes title). These entries overwrite whatever
    // the maps and defaults set.
    av_dict_set(MetadataTarget(oc, so.specifier), key.c_str(), value.empty() ? nullptr : value.c_str(), 0);
  }
}

// ---- the output -----------------------------------------------------------------------------

int TCustomFFmpeg::OpenOutput(const std::string& AFileName, bool AJoin) {
  TOptionsContext& o = FOptionsContext;
  // 1. One joined output at most.
  if (FState.FJoinMode || (AJoin && Fnb_input_files() > 1 && Fnb_output_files() > 0)) {
    FLastErrMsg = "Cannot join more than one output file.";
    Log(llError, FLastErrMsg);
    return -1;
  }
  // A join needs more than one input. With a single input the output is opened as an ordinary one.
  const bool join = AJoin && Fnb_input_files() > 1;
  const std::string& filename = AFileName;

  // 0. An input is never written over, whatever the name it is given as.
  if (const std::string clash = OutputIsAnInput(filename); !clash.empty()) {
    FLastErrMsg = clash;
    Log(llError, FLastErrMsg);
    ResetOptions(o, false);
    return -1;
  }

  // 2. The muxer.
  TOutputFormatPtr oc;
  // AllocOutputFormat logs the error and resets the options itself.
  if (AllocOutputFormat(o, filename, oc) < 0) return -1;

  // 3. Expected duration.
  if (o.recording_time != std::numeric_limits<int64_t>::max() && o.recording_time > FOutputDuration)
    FOutputDuration = o.recording_time;

  // Captured before any stream is added, so UndoOutput can truncate both vectors back to these
  // sizes and fileIndex is the value returned on success.
  const int fileIndex = Fnb_output_files();
  const int ostFirst = Fnb_output_streams();
  // These flags tell UndoOutput which steps completed: whether the record exists and whether the
  // file was opened.
  bool appended = false;
  bool opened = false;
  try {
    // 4. Streams.
    if (!o.stream_maps.empty())
      SelectMappedStreams(o, oc.get(), join ? 0 : -1);
    else
      SelectStreamsAutomatically(o, oc.get(), join ? 0 : -1);
    // 5. Attachments.
    for (const std::string& name : o.attachments) AddAttachment(o, oc.get(), name);
    // 6. The output file record.
    TOutputFile& ofr = AddOutputFile(o, oc.get());
    appended = true;
    // 7./8. The file itself.
    OpenOutputFile(ofr, oc.get(), filename);
    opened = true;
    // 9./10. Muxer options.
    SetMuxerOptions(o, ofr, oc.get());
    // 11./12. Chapters and metadata.
    CopyChapters(o, ofr, oc.get());
    ApplyMetadata(o, oc.get(), ostFirst);
    // Until this point oc owns the context, so any failure frees it through UndoOutput. Afterwards
    // the output record owns it.
    ofr.ctx.reset(oc.release());
  } catch (const TOutputFailure& f) {
    UndoOutput(fileIndex, ostFirst, appended, opened, oc);
    FLastErrMsg = f.message;
    Log(llError, FLastErrMsg);
    ResetOptions(o, false);
    return -1;
  } catch (...) {
    UndoOutput(fileIndex, ostFirst, appended, opened, oc);
    throw;
  }

  // 13. A joined output keeps the option record for SetupJoin.
  if (join)
    FState.FJoinMode = true;
  else
    ResetOptions(o, false);
  return fileIndex;
}

std::string TCustomFFmpeg::OutputIsAnInput(const std::string& fileName) const {
  // The same file by identity (a hard link, a symbolic link, another spelling of the path).
  const std::string output = LocalOutputPath(fileName);
  if (output.empty() || !NameExists(output)) return {};
  for (const auto& f : Finput_files) {
    if (!f->ctx || !f->ctx->url) continue;
    const std::string input = LocalOutputPath(f->ctx->url);
    if (!input.empty() && IsSameFile(output, input))
      return Format("%s is the same file as input %s", fileName.c_str(), f->ctx->url);
  }
  return {};
}

int TCustomFFmpeg::AllocOutputFormat(TOptionsContext& o, const std::string& fileName, TOutputFormatPtr& oc) {
  // The muxer is guessed from the plain path; the context keeps the name as given.
  const std::string guessName = IsUnicodeURL(fileName) ? UnicodeURLPath(fileName) : fileName;
  AVFormatContext* raw = nullptr;
  // A -f format name forces the muxer; otherwise libavformat guesses it from the plain path.
  const int ret = avformat_alloc_output_context2(&raw, nullptr, o.format.empty() ? nullptr : o.format.c_str(),
                                                 guessName.c_str());
  oc.reset(raw);
  // A non-negative return without a context is reported as ENOMEM.
  if (ret < 0 || !oc) {
    FLastErrMsg = ErrorDescription(fileName, ret < 0 ? ret : AVERROR(ENOMEM));
    Log(llError, FLastErrMsg);
    ResetOptions(o, false);
    return -1;
  }
  // The context gets back the name as given, so later opens and the partial-name hook compare
  // against that name.
  if (guessName != fileName) {
    av_freep(&oc->url);
    oc->url = av_strdup(fileName.c_str());
  }
  oc->interrupt_callback = FWriteCallback;
  return 0;
}

TOutputFile& TCustomFFmpeg::AddOutputFile(const TOptionsContext& o, const AVFormatContext* oc) {
  auto of = std::make_unique<TOutputFile>();
  // Streams were added both to Foutput_streams and to this muxer, so the difference is this
  // output's first stream: 5 in total with 2 in this muxer gives 3.
  of->ost_index = Fnb_output_streams() - static_cast<int>(oc->nb_streams);
  of->recording_time = o.recording_time;
  of->start_time = o.start_time;
  of->limit_filesize = o.limit_filesize;
  of->opts = FOptions.format_opts;
  TOutputFile& ofr = *of;
  Foutput_files.push_back(std::move(of));
  return ofr;
}

void TCustomFFmpeg::OpenOutputFile(TOutputFile& of, AVFormatContext* oc, const std::string& fileName) {
  // Image sequences need a frame number in the name.
  if ((oc->oformat->flags & AVFMT_NEEDNUMBER) && !av_filename_number_test(oc->url))
    FailWith(ErrorDescription(fileName, AVERROR(EINVAL)));
  // A muxer doing its own I/O gets no file, no partial output and no write policies.
  if (oc->oformat->flags & AVFMT_NOFILE) return;
  StampWrite();
  of.existing = FExistingPolicy;
  of.frameMd5 = FFrameMd5Sidecar;
  of.maxSize = FSizeCap;
  const std::string local = LocalOutputFile(fileName);
  if (local.empty()) {
    // Streams and pipes are written as the muxer goes.
    const int ret = OpenIOFile(&oc->pb, fileName, AVIO_FLAG_WRITE, &FWriteCallback, of.opts.Addr());
    if (ret < 0) FailWith(ErrorDescription(fileName, ret));
    return;
  }
  // A local file is written under a temporary name beside its final one and published when the
  // job ends; a file of the final name is not touched before then. The muxer writes into the
  // partial file's context, which it must not close (custom I/O).
  // Under the rename policy a name another run is writing (or something planted under its partial
  // name) is passed over for the next numbered one, as a taken final name is.
  std::unique_ptr<TPartialOutput> partial;
  std::string obstacle;
  // Under the rename policy the first free numbered name is taken; otherwise the given name is
  // required. EEXIST with an obstacle names what is in the way; without one, another run holds the
  // name.
  const int ret = of.existing == TExistingPolicy::Rename ? TPartialOutput::CreateFirstFree(local, partial, &obstacle)
                                                         : TPartialOutput::Create(local, partial, &obstacle);
  if (ret == AVERROR(EEXIST) && !obstacle.empty()) FailWith(obstacle + "; move it away to write this output");
  if (ret == AVERROR(EEXIST)) FailWith(fileName + ": another conversion is writing this output");
  if (ret < 0) FailWith(ErrorDescription(fileName, ret));
  oc->pb = partial->Context();
  // Custom I/O stops libavformat from closing pb. The partial output owns that context.
  oc->flags |= AVFMT_FLAG_CUSTOM_IO;
  of.partial = std::move(partial);
  // The original opener is saved before the hook is installed, because the hook calls it; the
  // other order would make it call itself.
  of.muxerOpen = oc->io_open;
  // The record sits on the heap inside Foutput_files, so this pointer stays valid while the record
  // exists.
  oc->opaque = &of;
  oc->io_open = &OpenThroughPartialName;
}

void TCustomFFmpeg::SetMuxerOptions(const TOptionsContext& o, TOutputFile& of, AVFormatContext* oc) {
  // Muxing delays.
  if (o.mux_preload != 0) of.opts.Set("preload", std::to_string(static_cast<int64_t>(o.mux_preload * AV_TIME_BASE)));
  // The maximum delay is also converted to microseconds: 0.7 gives 700000.
  oc->max_delay = static_cast<int>(o.mux_max_delay * AV_TIME_BASE);
  // The old output loop option.
  if (Floop_output >= 0) {
    Log(llWarning, "-loop_output is deprecated, use -loop");
    of.opts.Set("loop", std::to_string(Floop_output));
  }
}

void TCustomFFmpeg::UndoOutput(int fileIndex, int ostFirst, bool appended, bool opened, TOutputFormatPtr& oc) {
  // The output streams of this output point into its muxer: they go with it.
  Foutput_streams.resize(static_cast<size_t>(ostFirst));
  if (oc) {
    // Detaching pb keeps the context free from touching the partial output's I/O. That output is
    // dropped with the record when the records are truncated.
    if (oc->flags & AVFMT_FLAG_CUSTOM_IO)
      oc->pb = nullptr;  // the partial file's context: it goes with the record, which removes the file
    else if (opened && oc->pb)
      CloseIOFile(&oc->pb);
  }
  // Records are truncated only when this output's record was appended.
  if (appended && Fnb_output_files() > fileIndex) Foutput_files.resize(static_cast<size_t>(fileIndex));
  // Frees the muxer context and everything attached to it.
  oc.reset();
}

int OutputDisposition(const std::string& text) {
  // "0" clears every disposition.
  if (text == "0") return 0;
  int flags = 0;
  // Pieces joined by '+' are OR'ed together, so "default+forced" sets both flags. An unknown or
  // empty piece, as in "default++forced", makes the whole text invalid and returns -1.
  for (const std::string& name : SplitAt(text, '+')) {
    const int flag = name.empty() ? -1 : av_disposition_from_string(name.c_str());
    if (flag < 0) return -1;
    flags |= flag;
  }
  return flags;
}

}  // namespace tellamo
