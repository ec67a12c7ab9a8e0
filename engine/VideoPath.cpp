#include "engine/VideoPath.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/EncodeWorker.h"

extern "C" {
#include <libavutil/avstring.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/intreadwrite.h>
#include <libavutil/pixdesc.h>
#include <libavutil/time.h>
#include <libswscale/swscale.h>
}

namespace tellamo {

namespace {

TPicture PictureOf(AVFrame* f) {
  TPicture p;
  for (int i = 0; i < 4; ++i) {
    p.data[i] = f->data[i];
    p.linesize[i] = f->linesize[i];
  }
  return p;
}

bool IsDeinterlaceFormat(AVPixelFormat fmt) {
  switch (fmt) {
    case AV_PIX_FMT_YUV420P: case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUV422P: case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUV444P: case AV_PIX_FMT_YUVJ444P:
    case AV_PIX_FMT_YUV411P: case AV_PIX_FMT_GRAY8:
      return true;
    default:
      return false;
  }
}

// Puts `scale` in front of a chain text: before the first filter of a plain chain, or between
// the source and whatever reads "[in]" in a graph with labels (renamed to `label`).
std::string PrependScaler(const std::string& text, const std::string& scale, const std::string& label) {
  if (text.empty()) return scale;
  // The first chain's first filter takes the picture when it has no input label (a palette
  // chain "scale=...,split[a][b];[a]palettegen[p];[b][p]paletteuse"): the steps go in front of it.
  const size_t first = text.find_first_not_of(" \t\n");
  if (text.find('[') == std::string::npos || first == std::string::npos || text[first] != '[')
    return scale + "," + text;
  std::string labelled = text;
  for (size_t at = labelled.find("[in]"); at != std::string::npos; at = labelled.find("[in]", at + 1))
    labelled.replace(at, 4, "[" + label + "]");
  return "[in]" + scale + "[" + label + "];" + labelled;
}

// The filters that stand the stream's pictures up (none with -noautorotate), and whether they
// swap the picture's width and height.
std::string UprightFiltersOf(const TInputStream& ist, bool& swapsSides) {
  swapsSides = false;
  if (!ist.autorotate || !ist.st) return {};
  const uint8_t* matrix = av_stream_get_side_data(ist.st, AV_PKT_DATA_DISPLAYMATRIX, nullptr);
  int quarterTurns = 0;
  std::string filters = UprightFilters(reinterpret_cast<const int32_t*>(matrix), quarterTurns);
  swapsSides = quarterTurns % 2 != 0;
  return filters;
}

// One input picture's length in encoder ticks (0 when the stream has no start time).
double InputFrameDuration(const TInputStream& ist, double encTb) {
  if (!ist.st || ist.st->start_time == AV_NOPTS_VALUE) return 0;
  double duration = av_q2d(ist.st->time_base);
  if (ist.dec_ctx && ist.dec_ctx->time_base.num) duration = std::max(duration, av_q2d(ist.dec_ctx->time_base));
  if (ist.st->avg_frame_rate.num) duration = std::max(duration, 1 / av_q2d(ist.st->avg_frame_rate));
  return duration / encTb;
}

// -vsync auto: pass-through for muxers without time stamps, variable rate where the muxer
// takes it, else constant rate.
int ResolveSyncMethod(int method, const TOutputFile& of) {
  if (method >= 0) return method;
  const int flags = of.ctx && of.ctx->oformat ? of.ctx->oformat->flags : 0;
  if ((flags & AVFMT_VARIABLE_FPS) && (flags & AVFMT_NOTIMESTAMPS)) return 0;
  if (flags & AVFMT_VARIABLE_FPS) return 2;
  return 1;
}

bool IsFullRangeFormat(AVPixelFormat fmt) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(fmt);
  return d && std::strncmp(d->name, "yuvj", 4) == 0;
}

bool IsRgbFormat(AVPixelFormat fmt) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(fmt);
  return d && (d->flags & AV_PIX_FMT_FLAG_RGB);
}

// Filters of the user's chain that change the colours' description themselves.
bool FiltersConvertColours(const std::string& filters) {
  static const char* const words[] = {"colorspace", "colormatrix", "zscale", "tonemap", "setparams",
                                      "out_color_matrix", "out_range", "out_primaries", "out_transfer"};
  return std::any_of(std::begin(words), std::end(words),
                     [&](const char* w) { return filters.find(w) != std::string::npos; });
}

// The source's colour description goes with the pictures to the encoder (and so into the
// container) where the options name none: the chain's size and format steps keep the primaries
// and the transfer, and the matrix unless they go between YUV and RGB. Of the range only the
// limited one is sure to stay (the scaler writes the limited range into every non-yuvj YUV
// format); a full-range (yuvj) output says so by its format. A picture that no step converts
// (same format and size, no filters: a grey or a full-range-tagged YUV source) keeps any range.
void CarryColourDescription(const AVCodecContext& dec, AVCodecContext& enc, const std::string& filters) {
  if (FiltersConvertColours(filters)) return;
  const bool untouched = filters.empty() && dec.pix_fmt == enc.pix_fmt && (!enc.width || enc.width == dec.width) &&
                         (!enc.height || enc.height == dec.height);
  if (enc.color_range == AVCOL_RANGE_UNSPECIFIED && untouched) enc.color_range = dec.color_range;
  if (enc.color_primaries == AVCOL_PRI_UNSPECIFIED) enc.color_primaries = dec.color_primaries;
  if (enc.color_trc == AVCOL_TRC_UNSPECIFIED) enc.color_trc = dec.color_trc;
  const bool bothYuv = !IsRgbFormat(dec.pix_fmt) && !IsRgbFormat(enc.pix_fmt);
  if (enc.colorspace == AVCOL_SPC_UNSPECIFIED && (bothYuv || dec.pix_fmt == enc.pix_fmt))
    enc.colorspace = dec.colorspace;
  if (enc.color_range == AVCOL_RANGE_UNSPECIFIED && dec.color_range == AVCOL_RANGE_MPEG && bothYuv &&
      !IsFullRangeFormat(dec.pix_fmt) && !IsFullRangeFormat(enc.pix_fmt))
    enc.color_range = AVCOL_RANGE_MPEG;
}

}  // namespace

int DeinterlacePicture(uint8_t* const dst[4], const int dstLinesize[4], const uint8_t* const src[4],
                       const int srcLinesize[4], AVPixelFormat pixFmt, int width, int height) {
  if (!IsDeinterlaceFormat(pixFmt) || width <= 0 || height <= 0) return AVERROR(EINVAL);
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(pixFmt);
  for (int plane = 0; plane < desc->nb_components; ++plane) {
    const int w = plane ? AV_CEIL_RSHIFT(width, desc->log2_chroma_w) : width;
    const int h = plane ? AV_CEIL_RSHIFT(height, desc->log2_chroma_h) : height;
    const uint8_t* s = src[plane];
    uint8_t* d = dst[plane];
    const int sl = srcLinesize[plane];
    auto line = [&](int y) { return s + static_cast<ptrdiff_t>(std::clamp(y, 0, h - 1)) * sl; };
    for (int y = 0; y < h; ++y) {
      const uint8_t *up = line(y - 1), *c = line(y), *down = line(y + 1);
      uint8_t* o = d + static_cast<ptrdiff_t>(y) * dstLinesize[plane];
      for (int x = 0; x < w; ++x) o[x] = static_cast<uint8_t>((up[x] + 2 * c[x] + down[x] + 2) >> 2);
    }
  }
  return 0;
}

void ChoosePixelFormat(TFFmpegOptions& job, AVCodecContext* enc_ctx, const AVCodec* codec) {
  if (!codec || !codec->pix_fmts) return;
  const AVPixelFormat* list = codec->pix_fmts;
  static const AVPixelFormat mjpegFormats[] = {AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUVJ422P, AV_PIX_FMT_YUV420P,
                                               AV_PIX_FMT_YUV422P, AV_PIX_FMT_NONE};
  static const AVPixelFormat ljpegFormats[] = {AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUVJ422P, AV_PIX_FMT_YUVJ444P,
                                               AV_PIX_FMT_YUV420P,  AV_PIX_FMT_YUV422P,  AV_PIX_FMT_YUV444P,
                                               AV_PIX_FMT_BGRA,     AV_PIX_FMT_NONE};
  std::vector<AVPixelFormat> fullRange;
  if (enc_ctx->strict_std_compliance <= FF_COMPLIANCE_UNOFFICIAL) {
    if (enc_ctx->codec_id == AV_CODEC_ID_MJPEG) list = mjpegFormats;
    else if (enc_ctx->codec_id == AV_CODEC_ID_LJPEG) list = ljpegFormats;
  } else if ((enc_ctx->codec_id == AV_CODEC_ID_MJPEG || enc_ctx->codec_id == AV_CODEC_ID_LJPEG) &&
             enc_ctx->color_range != AVCOL_RANGE_JPEG) {
    // The JPEG encoders list the limited-range YUV formats too, but refuse to open with them
    // unless the range is full or the strictness unofficial: only the full-range ones can be used.
    for (const AVPixelFormat* p = list; *p != AV_PIX_FMT_NONE; ++p)
      if (*p != AV_PIX_FMT_YUV420P && *p != AV_PIX_FMT_YUV422P && *p != AV_PIX_FMT_YUV444P) fullRange.push_back(*p);
    fullRange.push_back(AV_PIX_FMT_NONE);
    list = fullRange.data();
  }
  const AVPixelFormat cur = enc_ctx->pix_fmt;
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(cur);
  const int hasAlpha = desc ? (desc->nb_components % 2 == 0) : 0;
  AVPixelFormat best = AV_PIX_FMT_NONE;
  const AVPixelFormat* p = list;
  for (; *p != AV_PIX_FMT_NONE; ++p) {
    if (*p == cur) return;  // supported as it is
    best = cur == AV_PIX_FMT_NONE ? (best == AV_PIX_FMT_NONE ? *p : best)
                                  : av_find_best_pix_fmt_of_2(best, *p, cur, hasAlpha, nullptr);
  }
  if (cur != AV_PIX_FMT_NONE)
    FFLogger().LogF(&job, llWarning, "Incompatible pixel format \"%s\" for codec \"%s\", auto-selecting format \"%s\"",
                    av_get_pix_fmt_name(cur), codec->name, av_get_pix_fmt_name(best));
  enc_ctx->pix_fmt = best;
}

TProfileFormatLimit ProfileFormatLimit(AVCodecID codecId, const char* profile) {
  TProfileFormatLimit limit;
  if (codecId != AV_CODEC_ID_H264 || !profile) return limit;
  struct TNamedLimit {
    const char* name;
    const char* title;
    int depth;
    bool allows422;
  };
  static const TNamedLimit limits[] = {
      {"baseline", "H.264 Baseline", 8, false},           {"constrained_baseline", "H.264 Baseline", 8, false},
      {"main", "H.264 Main", 8, false},                   {"high", "H.264 High", 8, false},
      {"high10", "H.264 High 10", 10, false},             {"high422", "H.264 High 4:2:2", 10, true}};
  for (const TNamedLimit& l : limits) {
    if (av_strcasecmp(profile, l.name) != 0) continue;
    limit.Title = l.title;
    limit.MaxDepth = l.depth;
    limit.Allows422 = l.allows422;
  }
  return limit;
}

bool ProfileTakesFormat(const TProfileFormatLimit& limit, AVPixelFormat fmt) {
  if (limit.Title.empty()) return true;
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(fmt);
  if (!d || d->nb_components != 3 || (d->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_HWACCEL))) return false;
  if (d->comp[0].depth > limit.MaxDepth || d->log2_chroma_w != 1) return false;
  return d->log2_chroma_h == 1 || (limit.Allows422 && d->log2_chroma_h == 0);
}

std::string DescribePixelFormat(AVPixelFormat fmt) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(fmt);
  if (!d) return "of an unknown format";
  std::string text = std::to_string(d->comp[0].depth) + "-bit ";
  if (d->flags & AV_PIX_FMT_FLAG_RGB) return text + "RGB";
  if (d->nb_components < 3) return text + "grey";
  if (d->log2_chroma_w == 1 && d->log2_chroma_h == 1) return text + "4:2:0";
  if (d->log2_chroma_w == 1 && d->log2_chroma_h == 0) return text + "4:2:2";
  if (d->log2_chroma_w == 0 && d->log2_chroma_h == 0) return text + "4:4:4";
  return text + av_get_pix_fmt_name(fmt);
}

bool FitPixelFormatToProfile(TFFmpegOptions& job, AVCodecContext* enc_ctx, const AVCodec* codec,
                             const TProfileFormatLimit& limit, bool explicitFormat, std::string& error) {
  const AVPixelFormat cur = enc_ctx->pix_fmt;
  if (limit.Title.empty() || cur == AV_PIX_FMT_NONE || ProfileTakesFormat(limit, cur)) return true;
  const std::string takes = limit.Title + " profile takes " + std::to_string(limit.MaxDepth) + "-bit " +
                            (limit.Allows422 ? "4:2:0 or 4:2:2" : "4:2:0") + " video";
  if (explicitFormat) {
    error = takes + "; -pix_fmt " + av_get_pix_fmt_name(cur) + " is " + DescribePixelFormat(cur) +
            ". Leave -pix_fmt out or choose a format the profile takes, such as yuv420p";
    return false;
  }
  // The full-range (yuvj) formats only for a source in one of them.
  const bool fullRange = IsFullRangeFormat(cur);
  std::vector<AVPixelFormat> candidates;
  for (const AVPixelFormat* p = codec ? codec->pix_fmts : nullptr; p && *p != AV_PIX_FMT_NONE; ++p) {
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(*p);
    if (!ProfileTakesFormat(limit, *p) || !(d->flags & AV_PIX_FMT_FLAG_PLANAR)) continue;
    if (d->comp[1].plane == d->comp[2].plane) continue;  // the interleaved-chroma (NV) formats
    if ((std::strncmp(d->name, "yuvj", 4) == 0) != fullRange) continue;
    candidates.push_back(*p);
  }
  if (candidates.empty()) candidates.push_back(fullRange ? AV_PIX_FMT_YUVJ420P : AV_PIX_FMT_YUV420P);
  candidates.push_back(AV_PIX_FMT_NONE);
  const AVPixelFormat best = avcodec_find_best_pix_fmt_of_list(candidates.data(), cur, 0, nullptr);
  FFLogger().LogF(&job, llInfo, "%s profile takes %s video; converting %s (%s) to %s", limit.Title.c_str(),
                  DescribePixelFormat(best).c_str(), av_get_pix_fmt_name(cur), DescribePixelFormat(cur).c_str(),
                  av_get_pix_fmt_name(best));
  enc_ctx->pix_fmt = best;
  return true;
}

int VideoSyncFrameCount(int method, double sync_ipts, double duration, int64_t& sync_opts) {
  int nb = 1;
  if (method == 1 || method == 2) {
    // vdelta: where the picture ends, measured from the next output frame.
    const double vdelta = sync_ipts - static_cast<double>(sync_opts) + duration;
    if (method == 2) {
      if (vdelta <= -0.6) nb = 0;
      else if (vdelta > 0.6) sync_opts = std::llrint(sync_ipts);
    } else if (vdelta < -0.6) {
      // A picture that ended more than 0.6 frames before the next output frame is dropped. (Up
      // to 1.1 frames let the output run a frame ahead when the rate goes down, which left one
      // frame too many at the end: 52 frames for 5 s at 25 fps written at 10 fps.)
      nb = 0;
    } else if (vdelta > 1.1) {
      nb = static_cast<int>(std::lrint(vdelta));
    }
  } else {
    sync_opts = std::llrint(sync_ipts);
  }
  return nb;
}

std::string UprightFilters(const int32_t* displayMatrix, int& quarterTurns) {
  quarterTurns = 0;
  if (!displayMatrix) return {};
  // A matrix that mirrors (negative determinant) is read as a turn followed by a horizontal
  // mirror: the mirror is taken off the matrix to read the turn.
  int32_t turn[9];
  std::memcpy(turn, displayMatrix, sizeof turn);
  const double det = static_cast<double>(turn[0]) * turn[4] - static_cast<double>(turn[1]) * turn[3];
  const bool mirrored = det < 0;
  if (mirrored) av_display_matrix_flip(turn, 1, 0);
  // av_display_rotation_get gives the counter-clockwise turn the player makes; the pictures are
  // turned the same way, which is clockwise by its negative.
  const double angle = -av_display_rotation_get(turn);
  if (std::isnan(angle)) return mirrored ? "hflip" : "";
  const double clockwise = angle - 360.0 * std::floor(angle / 360.0);
  const long quarters = std::lround(clockwise / 90.0);
  std::string filters;
  if (std::fabs(clockwise - 90.0 * static_cast<double>(quarters)) > 1.0) {
    char text[64];
    std::snprintf(text, sizeof text, "rotate=%.6f*PI/180", clockwise > 180 ? clockwise - 360 : clockwise);
    filters = text;
  } else {
    quarterTurns = static_cast<int>(quarters % 4);
    static const char* const kTurns[] = {"", "transpose=clock", "hflip,vflip", "transpose=cclock"};
    filters = kTurns[quarterTurns];
  }
  if (!mirrored) return filters;
  if (quarterTurns == 2) {  // a half turn and a horizontal mirror: a vertical mirror
    quarterTurns = 0;
    return "vflip";
  }
  return filters.empty() ? "hflip" : filters + ",hflip";
}

bool CarryDisplayMatrix(const AVStream& in, AVStream& out) {
  size_t size = 0;
  const uint8_t* matrix = av_stream_get_side_data(&in, AV_PKT_DATA_DISPLAYMATRIX, &size);
  if (!matrix || size < 9 * sizeof(int32_t)) return true;
  uint8_t* copy = av_stream_new_side_data(&out, AV_PKT_DATA_DISPLAYMATRIX, size);
  if (!copy) return false;
  std::memcpy(copy, matrix, size);
  return true;
}

TVideoPath::TVideoPath(TPathHost& host)
    : FHost(host), FPacket(av_packet_alloc()), FOutPacket(av_packet_alloc()), FPushFrame(av_frame_alloc()) {
  if (!FPacket || !FOutPacket || !FPushFrame) throw std::bad_alloc();
}

TVideoPath::~TVideoPath() = default;

TVideoFilterChain* TVideoPath::FilterChain(const TOutputStream& ost) {
  auto it = FStreams.find(&ost);
  return it == FStreams.end() ? nullptr : it->second.chain.get();
}

void TVideoPath::ReleaseStream(const TOutputStream& ost) { FStreams.erase(&ost); }

std::vector<std::string> TVideoPath::PictureChanges(const TInputStream& ist, const TOutputStream& ost) const {
  std::vector<std::string> changes;
  bool swapsSides = false;
  if (!UprightFiltersOf(ist, swapsSides).empty()) changes.emplace_back("rotated");
  const auto it = FStreams.find(&ost);
  if (it != FStreams.end() && !it->second.colourFilters.empty()) changes.emplace_back("colours converted");
  return changes;
}

int TVideoPath::SetUpEncoder(TInputStream& ist, TOutputStream& ost, const AVOutputFormat* ofmt,
                             std::string& error) {
  TFFmpegOptions& job = Job();
  AVCodecContext* enc = ost.enc_ctx.get();
  const AVCodecContext* dec = ist.dec_ctx.get();
  const bool explicitFormat = enc->pix_fmt != AV_PIX_FMT_NONE;
  if (!explicitFormat) enc->pix_fmt = dec->pix_fmt;
  if (!FitPixelFormatToProfile(job, enc, ost.enc, ProfileFormatLimit(enc->codec_id, ost.opts.Get("profile")),
                               explicitFormat, error))
    return -1;
  ChoosePixelFormat(job, enc, ost.enc);
  if (enc->pix_fmt == AV_PIX_FMT_NONE) {
    error = "Video pixel format is unknown, stream cannot be encoded";
    return -1;
  }
  // The size of the pictures as they stand, once a turn by the display matrix is made.
  bool swapsSides = false;
  UprightFiltersOf(ist, swapsSides);
  const int standingWidth = swapsSides ? dec->height : dec->width;
  const int standingHeight = swapsSides ? dec->width : dec->height;
  if (!enc->width || !enc->height) {
    enc->width = standingWidth;
    enc->height = standingHeight;
  }
  // Pictures encoded as stored keep the turn for the player to make.
  if (!ist.autorotate && ist.st && ost.st && !CarryDisplayMatrix(*ist.st, *ost.st)) Job().FatalError("Out of memory");
  PlanOutputColours(ist, ost, ofmt);
  ost.video_resample = enc->width != standingWidth || enc->height != standingHeight || enc->pix_fmt != dec->pix_fmt;
  if (ost.video_resample) enc->bits_per_raw_sample = job.Fframe_bits_per_raw_sample;
  ost.resample_height = dec->height;
  ost.resample_width = dec->width;
  ost.resample_pix_fmt = dec->pix_fmt;
  SetUpFrameRate(ist, ost, ofmt);
  for (int64_t& t : ost.forced_kf_pts) t = av_rescale_q(t, AV_TIME_BASE_Q, enc->time_base);
  std::string chainError;
  int ret = BuildVideoFilterGraph(ist, ost, chainError);
  if (ret < 0) {
    error = chainError.empty() ? TFFmpegOptions::ErrorDescription("Error opening filters", ret) : chainError;
    return ret;
  }
  return 0;
}

void TVideoPath::PlanOutputColours(const TInputStream& ist, TOutputStream& ost, const AVOutputFormat* ofmt) {
  const AVCodecContext* dec = ist.dec_ctx.get();
  AVCodecContext* enc = ost.enc_ctx.get();
  TColourDescription source;
  source.Primaries = dec->color_primaries;
  source.Transfer = dec->color_trc;
  source.Matrix = dec->colorspace;
  source.Range = dec->color_range;
  // Output tags the user asked for that name an HDR transfer ask for HDR.
  THdrMode mode = ost.hdr_mode;
  if (mode == THdrMode::Auto && IsHdrTransfer(enc->color_trc)) mode = THdrMode::Keep;
  const TColourPlan plan = PlanColour(source, dec->height, enc->codec_id, enc->pix_fmt, mode,
                                      DiscSystemOf(ofmt ? ofmt->name : nullptr, enc->codec_id, enc->height, ost.frame_rate),
                                      FiltersConvertColours(ost.avfilter));
  FStreams[&ost].colourFilters = plan.Filters;
  switch (plan.Action) {
    case TColourAction::Carry:
      CarryColourDescription(*dec, *enc, ost.avfilter);
      return;
    case TColourAction::KeepHdr:
      CarryColourDescription(*dec, *enc, ost.avfilter);
      PassHdrMetadata(ist, ost);
      return;
    case TColourAction::ToneMap:
    case TColourAction::DiscMatrix:
      break;
  }
  // What the user tagged the output with stays; the rest describes the converted pictures.
  if (enc->color_primaries == AVCOL_PRI_UNSPECIFIED) enc->color_primaries = plan.Output.Primaries;
  if (enc->color_trc == AVCOL_TRC_UNSPECIFIED) enc->color_trc = plan.Output.Transfer;
  if (enc->colorspace == AVCOL_SPC_UNSPECIFIED) enc->colorspace = plan.Output.Matrix;
  if (enc->color_range == AVCOL_RANGE_UNSPECIFIED) enc->color_range = plan.Output.Range;
  FFLogger().LogF(&Job(), llInfo, "%s: %s", plan.Action == TColourAction::ToneMap
                                               ? "HDR source tone-mapped to SDR for this output"
                                               : "BT.601 matrix for this output (a disc target or Motion JPEG)",
                  plan.Filters.c_str());
}

void TVideoPath::PassHdrMetadata(const TInputStream& ist, TOutputStream& ost) {
  const AVCodecContext* dec = ist.dec_ctx.get();
  if (!IsHdrTransfer(dec->color_trc) || !ist.st) return;
  THdrMetadata meta = StreamHdrMetadata(*ist.st);
  if (meta.Empty() && ist.file_index >= 0 && ist.file_index < Job().Fnb_input_files()) {
    // Most files carry the metadata in the pictures only (HEVC SEI, AV1 metadata OBUs), and the
    // encoder opens before the first picture is decoded: the first picture is read on its own.
    const AVFormatContext* ctx = Job().Finput_files[static_cast<size_t>(ist.file_index)]->ctx.get();
    if (ctx && ctx->url) meta = FirstPictureHdrMetadata(ctx->url, ctx->iformat, ist.st->index);
  }
  const bool pq = dec->color_trc == AVCOL_TRC_SMPTE2084;
  const char* name = ost.enc ? ost.enc->name : "";
  if (std::strcmp(name, "libx265") == 0) {
    const char* given = ost.opts.Get("x265-params");
    const std::string existing = given ? given : "";
    ost.opts.Set("x265-params", JoinParams(existing, X265HdrParams(meta, pq, existing)));
  } else if (std::strcmp(name, "libsvtav1") == 0) {
    const char* given = ost.opts.Get("svtav1-params");
    const std::string existing = given ? given : "";
    const std::string extra = SvtAv1HdrParams(meta, existing);
    if (!extra.empty()) ost.opts.Set("svtav1-params", JoinParams(existing, extra));
  }
  if (ost.st && !AddHdrSideData(*ost.st, meta)) Job().FatalError("Out of memory");
  FFLogger().LogF(&Job(), llInfo, "HDR (%s) kept%s%s", pq ? "PQ" : "HLG",
                  meta.HasMastering ? ", with the mastering display" : "",
                  meta.HasLight ? ", with the content light level" : "");
}

void TVideoPath::SetUpFrameRate(const TInputStream& ist, TOutputStream& ost, const AVOutputFormat* ofmt) {
  // The rate asked for, else the input's, else 25; the nearest the encoder lists unless forced.
  AVCodecContext* enc = ost.enc_ctx.get();
  if (!ost.frame_rate.num) {
    ost.frame_rate = ist.st && ist.st->r_frame_rate.num ? ist.st->r_frame_rate : AVRational{25, 1};
  }
  if (ost.enc && ost.enc->supported_framerates && !ost.force_fps)
    ost.frame_rate = ost.enc->supported_framerates[av_find_nearest_q_idx(ost.frame_rate, ost.enc->supported_framerates)];
  enc->time_base = av_inv_q(ost.frame_rate);
  const int syncMethod = Job().Fvideo_sync_method;
  if (av_q2d(enc->time_base) < 0.001 &&
      (syncMethod == 1 || (syncMethod == -1 && !(ofmt && (ofmt->flags & AVFMT_VARIABLE_FPS)))))
    av_log(nullptr, AV_LOG_WARNING,
           "Frame rate very high for a muxer not effciciently supporting it.\n"
           "Please consider specifiying a lower framerate, a different muxer or -vsync 2\n");
}

int TVideoPath::BuildVideoFilterGraph(TInputStream& ist, TOutputStream& ost, std::string& error) {
  AVCodecContext* enc = ost.enc_ctx.get();
  const int64_t swsFlags = ost.sws_flags ? ost.sws_flags : SWS_BICUBIC;
  char flags[64];
  std::snprintf(flags, sizeof flags, "flags=0x%X", static_cast<unsigned>(swsFlags));
  const TVideoFilterChainConfig config = ChainConfigFor(ist, ost, flags);

  auto chain = std::make_unique<TVideoFilterChain>();
  int ret = chain->Configure(config);
  if (ret < 0) {
    error = chain->LastError();
    return ret;
  }
  const TVideoProps& out = chain->OutputProps();
  enc->width = out.Width;
  enc->height = out.Height;
  if (ost.frame_aspect_ratio != 0)
    enc->sample_aspect_ratio = av_d2q(ost.frame_aspect_ratio * enc->height / enc->width, 255);
  else
    enc->sample_aspect_ratio = out.SampleAspect;
  if (ost.st) ost.st->sample_aspect_ratio = enc->sample_aspect_ratio;
  TOutState& state = FStreams[&ost];
  state.chain = std::move(chain);
  state.config = config;
  state.swsFlags = flags;
  return 0;
}

TVideoFilterChainConfig TVideoPath::ChainConfigFor(const TInputStream& ist, const TOutputStream& ost,
                                                   const std::string& swsFlags) {
  const AVCodecContext* dec = ist.dec_ctx.get();
  const AVCodecContext* enc = ost.enc_ctx.get();
  TVideoFilterChainConfig config;
  config.Input.Width = dec->width;
  config.Input.Height = dec->height;
  config.Input.PixFmt = dec->pix_fmt;
  config.Input.SampleAspect =
      ist.st && ist.st->sample_aspect_ratio.num ? ist.st->sample_aspect_ratio : dec->sample_aspect_ratio;
  if (!config.Input.SampleAspect.num) config.Input.SampleAspect = AVRational{0, 1};
  config.Input.TimeBase = AV_TIME_BASE_Q;  // pictures carry the stream clock in µs
  if (ist.st && ist.st->avg_frame_rate.num) config.Input.FrameRate = ist.st->avg_frame_rate;
  config.ScaleSwsOptions = swsFlags;
  config.Description = ost.avfilter;
  // The engine's steps in front of the user's filters: the turn that stands the pictures up, the
  // size, and the colour conversion of the output's plan. The conversion (tone mapping above
  // all, float RGB per pixel) runs on the smaller picture: after the size step when that shrinks
  // the picture, before it otherwise. All come before the user's filters, which so see the
  // pictures the output is made of.
  bool swapsSides = false;
  const std::string upright = UprightFiltersOf(ist, swapsSides);
  const int standingWidth = swapsSides ? dec->height : dec->width;
  const int standingHeight = swapsSides ? dec->width : dec->height;
  std::string steps;
  if (enc->width != standingWidth || enc->height != standingHeight)
    steps = "scale=" + std::to_string(enc->width) + ":" + std::to_string(enc->height) + ":" + swsFlags;
  const auto it = FStreams.find(&ost);
  const std::string colour = it == FStreams.end() ? std::string() : it->second.colourFilters;
  if (!colour.empty()) {
    const bool shrinks = static_cast<int64_t>(enc->width) * enc->height < static_cast<int64_t>(dec->width) * dec->height;
    if (steps.empty()) steps = colour;
    else steps = shrinks ? steps + "," + colour : colour + "," + steps;
  }
  if (!upright.empty()) steps = steps.empty() ? upright : upright + "," + steps;
  if (!steps.empty()) config.Description = PrependScaler(ost.avfilter, steps, "tellamo_scaled");
  if (enc->pix_fmt != AV_PIX_FMT_NONE) config.OutFormats = {enc->pix_fmt};
  // A size that the user's filters produce (rotate's are often odd) is kept to whole chroma
  // samples, so that the encoders of subsampled formats accept it; a size given with -s alone
  // is used as it is.
  config.WholeChromaSamples = !ost.avfilter.empty();
  return config;
}

void TVideoPath::AdaptChainToPictureSize(TInputStream& ist, TOutputStream& ost, TOutState& state,
                                         const AVFrame& picture) {
  const TVideoProps& now = state.chain->InputProps();
  if (picture.width == now.Width && picture.height == now.Height) return;
  const int64_t pts = ist.pts;  // the held pictures move the stream clock while they go out
  if (state.chain->Flush() >= 0) FilterAndEncode(ist, ost, state, 0);
  ist.pts = pts;
  TVideoFilterChainConfig config = state.config;
  config.Input = TVideoProps::OfFrame(picture, state.config.Input);
  if (picture.width != state.config.Input.Width || picture.height != state.config.Input.Height) {
    const std::string back = "scale=" + std::to_string(state.config.Input.Width) + ":" +
                             std::to_string(state.config.Input.Height) + ":" + state.swsFlags;
    config.Description = PrependScaler(state.config.Description, back, "tellamo_sized");
  }
  FFLogger().LogF(&Job(), llInfo, "Input stream #%d:%d picture size changed from %dx%d to %dx%d",
                  ist.file_index, ist.st ? ist.st->index : 0, now.Width, now.Height, picture.width, picture.height);
  if (state.chain->Configure(config) < 0) Job().FatalError(state.chain->LastError());
}

int TVideoPath::DecodeVideoPacket(TInputStream& ist, const AVPacket* pkt, bool& gotOutput, int64_t& pktPts,
                                  int64_t& pktDts) {
  gotOutput = false;
  AVCodecContext* dec = ist.dec_ctx.get();
  if (!ist.decoded_frame) {
    ist.decoded_frame.reset(av_frame_alloc());
    if (!ist.decoded_frame) return AVERROR(ENOMEM);
  }
  const bool drain = !pkt || pkt->size <= 0;
  int64_t duration = 0;
  int ret = SendVideoPacket(ist, drain ? nullptr : pkt, pktPts, pktDts, duration);
  if (ret < 0) return ret;

  AVFrame* frame = ist.decoded_frame.get();
  bool first = true;
  for (;;) {
    av_frame_unref(frame);
    ret = avcodec_receive_frame(dec, frame);
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) break;
    if (ret < 0) return ret;
    if (!first) ist.pts = ist.next_pts;  // a later picture of the same call starts where the last ended
    first = false;
    gotOutput = true;
    const double decodedQuality = Job().Fsame_quant ? frame->quality : 0;
    if (frame->best_effort_timestamp != AV_NOPTS_VALUE) ist.pts = ist.next_pts = frame->best_effort_timestamp;
    if (ist.next_pts != AV_NOPTS_VALUE) ist.next_pts += duration;
    if (BeforeSeekPoint(ist)) continue;

    pre_process_video_frame(ist, frame);
    PushToFilterChains(ist, frame);
    FHost.PaceInput(ist);
    for (auto& ostp : Job().Foutput_streams) {
      TOutputStream& ost = *ostp;
      if (!EncodesVideoOf(ist, ost)) continue;
      FilterAndEncode(ist, ost, FStreams[&ost], decodedQuality);
    }
  }
  return drain ? 0 : pkt->size;
}

bool TVideoPath::BeforeSeekPoint(TInputStream& ist) {
  if (ist.seek_reached || ist.pts == AV_NOPTS_VALUE) return false;
  const TInputFile& file = *Job().Finput_files[static_cast<size_t>(ist.file_index)];
  // The seek lands on the key frame before the start: what lies between is decoded only.
  if (file.SeekPoint() != AV_NOPTS_VALUE && ist.pts < file.SeekPoint()) return true;
  ist.seek_reached = true;
  return false;
}

int TVideoPath::SendVideoPacket(TInputStream& ist, const AVPacket* pkt, int64_t& pktPts, int64_t& pktDts,
                                int64_t& duration) {
  AVCodecContext* dec = ist.dec_ctx.get();
  AVPacket* p = FPacket.get();
  av_packet_unref(p);
  duration = 0;
  if (pkt) {
    int ret = av_packet_ref(p, pkt);
    if (ret < 0) return ret;
    // The decoder works on the loop's clock: microseconds.
    p->pts = pktPts;
    p->dts = pktDts;
    p->time_base = AV_TIME_BASE_Q;
    if (pkt->duration && ist.st) duration = av_rescale_q(pkt->duration, ist.st->time_base, AV_TIME_BASE_Q);
  }
  // The times the loop carries to the next packet.
  pktPts = AV_NOPTS_VALUE;
  if (!duration && dec->framerate.num && dec->framerate.den)
    duration = av_rescale_q(1, av_inv_q(dec->framerate), AV_TIME_BASE_Q);
  if (pktDts != AV_NOPTS_VALUE && duration)
    pktDts += duration;
  else
    pktDts = AV_NOPTS_VALUE;

  int ret = avcodec_send_packet(dec, pkt ? p : nullptr);
  av_packet_unref(p);
  if (ret == AVERROR_EOF && !pkt) ret = 0;  // already draining
  return ret;
}

bool TVideoPath::EncodesVideoOf(TInputStream& ist, TOutputStream& ost) {
  if (!ost.encoding_needed || !ost.enc_ctx || ost.enc_ctx->codec_type != AVMEDIA_TYPE_VIDEO) return false;
  return FHost.OutputAcceptsInput(ist, ost);
}

void TVideoPath::PushToFilterChains(TInputStream& ist, AVFrame* frame) {
  for (auto& ostp : Job().Foutput_streams) {
    TOutputStream& ost = *ostp;
    if (!EncodesVideoOf(ist, ost)) continue;
    auto it = FStreams.find(&ost);
    if (it == FStreams.end() || !it->second.chain) Job().FatalError("Failed to inject frame into filter network");
    if (!frame->sample_aspect_ratio.num && ist.st) frame->sample_aspect_ratio = ist.st->sample_aspect_ratio;
    AdaptChainToPictureSize(ist, ost, it->second, *frame);
    frame->pts = ist.pts;
    av_frame_unref(FPushFrame.get());
    if (av_frame_ref(FPushFrame.get(), frame) < 0 || it->second.chain->Push(FPushFrame.get()) < 0)
      Job().FatalError("Failed to inject frame into filter network");
  }
}

void TVideoPath::FilterAndEncode(TInputStream& ist, TOutputStream& ost, TOutState& state, double decodedQuality) {
  if (!state.chain) return;
  if (!state.filtered) {
    state.filtered.reset(av_frame_alloc());
    if (!state.filtered) Job().FatalError("Out of memory");
  }
  AVFrame* filtered = state.filtered.get();
  TOutputFile& of = *Job().Foutput_files[ost.file_index];
  for (;;) {
    av_frame_unref(filtered);
    if (state.chain->Pull(filtered) < 0) break;
    if (filtered->pts != AV_NOPTS_VALUE)
      ist.pts = av_rescale_q(filtered->pts, state.chain->OutputProps().TimeBase, AV_TIME_BASE_Q);
    if (ost.frame_aspect_ratio == 0 && filtered->sample_aspect_ratio.num)
      ost.enc_ctx->sample_aspect_ratio = filtered->sample_aspect_ratio;
    int frameSize = 0;
    const double quality = Job().Fsame_quant ? decodedQuality : ost.enc_ctx->global_quality;
    EncodeVideoFrame(of, ost, ist, filtered, frameSize, quality);
    if (!Job().Fvstats_filename.empty() && frameSize) WriteVideoStats(of, ost, frameSize);
  }
  av_frame_unref(filtered);
}

TFramePtr TVideoPath::HookCopyFrame(TBufferPoolPtr& pool, int& poolSize, AVPixelFormat fmt, int width, int height,
                                    const int* linesizes) {
  // The planes' row lengths: the source picture's when given (so that each plane is copied in
  // one piece), else the format's own at an alignment of 32. Every plane starts 64-byte aligned.
  int lines[4] = {0, 0, 0, 0};
  if (linesizes) {
    std::copy(linesizes, linesizes + 4, lines);
  } else if (av_image_fill_linesizes(lines, fmt, FFALIGN(width, 32)) < 0) {
    return nullptr;
  }
  ptrdiff_t strides[4];
  for (int i = 0; i < 4; ++i) {
    if (lines[i] < 0) return nullptr;
    strides[i] = lines[i];
  }
  size_t planeSizes[4] = {0, 0, 0, 0};
  if (av_image_fill_plane_sizes(planeSizes, fmt, height, strides) < 0) return nullptr;
  size_t offsets[4] = {0, 0, 0, 0};
  size_t total = 0;
  for (int i = 0; i < 4; ++i) {
    offsets[i] = total;
    total += FFALIGN(planeSizes[i], 64);
  }
  if (total == 0 || total > static_cast<size_t>(INT_MAX) - 64) return nullptr;
  const int size = static_cast<int>(total);
  if (!pool || size > poolSize) {
    pool.reset();  // buffers still in use stay valid until released
    pool.reset(av_buffer_pool_init(static_cast<size_t>(size) + 64, nullptr));
    poolSize = pool ? size : 0;
    if (!pool) return nullptr;
  }
  TFramePtr f(av_frame_alloc());
  if (!f) return nullptr;
  f->buf[0] = av_buffer_pool_get(pool.get());
  if (!f->buf[0]) return nullptr;
  f->format = fmt;
  f->width = width;
  f->height = height;
  for (int i = 0; i < 4; ++i) {
    f->linesize[i] = lines[i];
    f->data[i] = planeSizes[i] ? f->buf[0]->data + offsets[i] : nullptr;
  }
  return f;
}

TFramePtr TVideoPath::PictureCopy(const AVFrame& picture) {
  const AVPixelFormat fmt = static_cast<AVPixelFormat>(picture.format);
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(fmt);
  if (!desc || (desc->flags & (AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_PAL))) return nullptr;
  const bool sameLayout = std::all_of(picture.linesize, picture.linesize + 4, [](int l) { return l >= 0; });
  TFramePtr copy = HookCopyFrame(FInputPool, FInputPoolSize, fmt, picture.width, picture.height,
                                 sameLayout ? picture.linesize : nullptr);
  if (!copy || av_frame_copy_props(copy.get(), &picture) < 0) return nullptr;
  if (!sameLayout) return av_frame_copy(copy.get(), &picture) < 0 ? nullptr : std::move(copy);
  // The same row lengths: each plane is one block, up to the end of its last row's pixels.
  int widths[4] = {0, 0, 0, 0};
  if (av_image_fill_linesizes(widths, fmt, picture.width) < 0) return nullptr;
  for (int i = 0; i < 4 && picture.data[i]; ++i) {
    const int rows = i == 1 || i == 2 ? AV_CEIL_RSHIFT(picture.height, desc->log2_chroma_h) : picture.height;
    if (rows <= 0 || !copy->data[i]) continue;
    const size_t bytes = static_cast<size_t>(picture.linesize[i]) * static_cast<size_t>(rows - 1) +
                         static_cast<size_t>(widths[i]);
    std::memcpy(copy->data[i], picture.data[i], bytes);
  }
  return copy;
}

void TVideoPath::pre_process_video_frame(TInputStream& ist, AVFrame* picture) {
  ist.frame_number += 1;
  TFFmpegOptions& job = Job();
  const bool inputVideoHook = FHost.HasVideoHook(THookSide::Input);
  const bool inputFrameHook = FHost.HasFrameHook(THookSide::Input);
  if (!job.Fdo_deinterlace && !inputVideoHook && !inputFrameHook && !job.Fusing_vhook) return;

  // Only the video hook: its drawer, when it has one that takes the picture, draws on the picture
  // in its own format. Else, for a picture that has to be converted for its bitmap, the hook reads
  // the decoded picture itself, and a copy is made only when the handler changed the bitmap.
  const AVPixelFormat fmt = static_cast<AVPixelFormat>(picture->format);
  const bool hookAlone = inputVideoHook && !job.Fdo_deinterlace && !inputFrameHook;
  if (hookAlone && DrawInputPicture(ist, picture)) return;
  if (hookAlone && fmt != FHost.HookConverter(THookSide::Input).AVPixFmt())
    RunInputVideoHook(ist, picture);
  else
    RunInputHooksOnCopy(ist, picture);
}

bool TVideoPath::DrawInputPicture(TInputStream& ist, AVFrame* picture) {
  using TAnswer = TPictureDrawer::TAnswer;
  TPictureDrawer* drawer = nullptr;
  const TPictureFormat format{static_cast<AVPixelFormat>(picture->format), picture->width, picture->height,
                              picture->colorspace, picture->color_range};
  try {
    drawer = FHost.InputPictureDrawer();
    if (!drawer) return false;
    if (!FDrawerAsked || !(format == FDrawerFormat)) {
      FDrawerFormat = format;
      FDrawerAsked = true;
      FDrawerAnswer = drawer->Prepare(format);
    }
  } catch (const std::exception& e) {
    FFLogger().Log(&Job(), llError, std::string("Error occurs VideoHook event: ") + e.what());
    FDrawerAsked = true;
    FDrawerAnswer = TAnswer::Refuses;
  }
  if (!drawer || FDrawerAnswer == TAnswer::Refuses) return false;
  if (FDrawerAnswer == TAnswer::DrawsNothing) return true;
  // The decoder may still refer to its picture (a reference for the pictures to come): the
  // drawing goes into a copy then.
  if (!av_frame_is_writable(picture)) {
    TFramePtr copy = PictureCopy(*picture);
    if (!copy) {
      FFLogger().Log(&Job(), llError, "hook buf malloc error in pre_process_video_frame().");
      return true;
    }
    av_frame_unref(picture);
    av_frame_move_ref(picture, copy.get());
  }
  TPicture pic = PictureOf(picture);
  drawer->Draw(pic, ist.frame_number, ist.pts);
  return true;
}

void TVideoPath::RunInputVideoHook(TInputStream& ist, AVFrame* picture) {
  const AVPixelFormat fmt = static_cast<AVPixelFormat>(picture->format);
  const int w = picture->width, h = picture->height;
  TPicture source = PictureOf(picture);
  TFramePtr copy;
  bool copyFailed = false;
  auto target = [&]() -> TPicture* {
    copy = HookCopyFrame(FInputPool, FInputPoolSize, fmt, w, h);
    if (!copy || av_frame_copy(copy.get(), picture) < 0 || av_frame_copy_props(copy.get(), picture) < 0) {
      copy.reset();
      copyFailed = true;
      return nullptr;
    }
    source = PictureOf(copy.get());
    return &source;
  };
  RunVideoHook(THookSide::Input, source, fmt, w, h, ist.frame_number, ist.pts, target);
  if (copyFailed) FFLogger().Log(&Job(), llError, "hook buf malloc error in pre_process_video_frame().");
  if (copy) {
    av_frame_unref(picture);
    av_frame_move_ref(picture, copy.get());
  }
}

void TVideoPath::RunInputHooksOnCopy(TInputStream& ist, AVFrame* picture) {
  TFFmpegOptions& job = Job();
  const AVPixelFormat fmt = static_cast<AVPixelFormat>(picture->format);
  const int w = picture->width, h = picture->height;
  const int64_t t = ist.pts;
  TFramePtr copy = HookCopyFrame(FInputPool, FInputPoolSize, fmt, w, h);
  if (!copy) {
    FFLogger().Log(&job, llError, "hook buf malloc error in pre_process_video_frame().");
    return;
  }
  bool copied = false;
  if (job.Fdo_deinterlace) {
    if (DeinterlacePicture(copy->data, copy->linesize, picture->data, picture->linesize, fmt, w, h) >= 0)
      copied = true;
    else
      FFLogger().Log(&job, llWarning, "Deinterlacing failed.");
  }
  // The hooks draw into the copy, never into a picture the decoder still refers to.
  if (!copied && av_frame_copy(copy.get(), picture) < 0) {
    FFLogger().Log(&job, llError, "hook buf malloc error in pre_process_video_frame().");
    return;
  }
  TPicture pic = PictureOf(copy.get());
  if (FHost.HasFrameHook(THookSide::Input)) FHost.FrameHook(THookSide::Input, pic, fmt, ist.frame_number, w, h, t);
  if (FHost.HasVideoHook(THookSide::Input)) {
    RunVideoHook(THookSide::Input, pic, fmt, w, h, ist.frame_number, t);
  } else if (job.Fusing_vhook) {
    for (const TFrameHookEntry& hook : job.FFirstHook)
      if (hook.Process) hook.Process(hook.ctx, &pic, fmt, w, h, t);
  }
  if (av_frame_copy_props(copy.get(), picture) < 0) return;
  av_frame_unref(picture);
  av_frame_move_ref(picture, copy.get());
}

bool TVideoPath::RunVideoHook(THookSide side, TPicture& picture, AVPixelFormat pixFmt, int width, int height,
                              int frameNumber, int64_t pts, const std::function<TPicture*()>& target) {
  TFormatConverter& conv = FHost.HookConverter(side);
  if (!conv.PictureToRGB(picture.data, picture.linesize, pixFmt, width, height, true)) {
    FFLogger().Log(&Job(), llError, conv.LastErrMsg());
    FHost.StopVideoHook(side);
    return false;
  }
  bool ready = true;
  bool update = true, stop = false;
  try {
    FHost.VideoHook(side, conv.Bitmap(), frameNumber, pts, update, stop);
  } catch (const std::exception& e) {
    FFLogger().Log(&Job(), llError, std::string("Error occurs VideoHook event: ") + e.what());
    update = false;
  } catch (...) {
    FFLogger().Log(&Job(), llError, "Error occurs VideoHook event: unknown exception");
    update = false;
  }
  if (update) {
    if (conv.RGBPictureRef() != conv.RGBPicture()) {
      conv.BitmapToRGB();  // the picture's own planes are the RGB picture
    } else if (int first = 0, last = 0; conv.ChangedBitmapRows(first, last)) {
      // Rows the handler left alone already show what the bitmap holds; only the changed ones
      // go back into the picture.
      conv.BitmapToRGB();
      TPicture* out = target ? target() : &picture;
      if (!out) {
        ready = false;
      } else if (!conv.RGBRowsToPicture(out->data, out->linesize, pixFmt, width, height, first, last - first + 1)) {
        FFLogger().Log(&Job(), llError, conv.LastErrMsg());
        stop = true;
      }
    }
  } else {
    std::lock_guard<std::mutex> lock(PostHooksLock());
    if (!FHost.PostHooks().Empty()) ready = false;
  }
  if (stop) FHost.StopVideoHook(side);
  return ready;
}

bool TVideoPath::RunOutputHooks(AVFrame* picture, AVCodecContext* enc, int frameNumber, int64_t pts) {
  (void)enc;  // the picture comes out of the chain in the encoder's format and size
  const AVPixelFormat fmt = static_cast<AVPixelFormat>(picture->format);
  const int w = picture->width, h = picture->height;
  TFramePtr copy = HookCopyFrame(FOutputPool, FOutputPoolSize, fmt, w, h);
  if (!copy || av_frame_copy(copy.get(), picture) < 0 || av_frame_copy_props(copy.get(), picture) < 0) {
    FFLogger().Log(&Job(), llError, "hook buf malloc error.");
    return false;
  }
  TPicture pic = PictureOf(copy.get());
  bool ready = false;
  if (FHost.HasVideoHook(THookSide::Output))
    ready = RunVideoHook(THookSide::Output, pic, fmt, w, h, frameNumber, pts);
  if (FHost.HasFrameHook(THookSide::Output)) FHost.FrameHook(THookSide::Output, pic, fmt, frameNumber, w, h, pts);
  av_frame_unref(picture);
  av_frame_move_ref(picture, copy.get());
  return ready;
}

void TVideoPath::RunPostHooks(AVFrame* picture, AVCodecContext* enc, bool ready, int64_t pts, int frameNumber) {
  (void)enc;
  std::lock_guard<std::mutex> lock(PostHooksLock());
  TPostHooks& hooks = FHost.PostHooks();
  TPostHookContext& ctx = FHost.PostHookContext();
  const AVPixelFormat fmt = static_cast<AVPixelFormat>(picture->format);
  auto convert = [&]() {
    if (ready && !FHost.PostHooksChanged()) return true;
    if (ctx.Converter.PictureToRGB(picture->data, picture->linesize, fmt, picture->width, picture->height, true))
      return true;
    FFLogger().Log(&Job(), llError, ctx.Converter.LastErrMsg());
    return false;
  };
  if (hooks.Contains(phBitmap) && FHost.HasPreviewBitmap()) {
    const int64_t now = av_gettime_relative();
    if (now - ctx.preview_last_time > FHost.PreviewInterval()) {
      if (convert())
        FHost.PreviewBitmap(ctx.Converter.Bitmap(), frameNumber, pts);
      else
        hooks.Exclude(phBitmap);
      ctx.preview_last_time = now;
    }
  } else if (hooks.Contains(phPreview)) {
    const int64_t now = av_gettime_relative();
    if (now - ctx.preview_last_time > FHost.PreviewInterval()) {
      if (!convert() || !FHost.PaintPreview(ctx.Converter.Bitmap(), frameNumber, pts)) {
        hooks.Exclude(phPreview);
        FHost.ReleasePreviewer();
      }
      ctx.preview_last_time = now;
    }
  }
  FHost.PostHooksChanged() = false;
}

void TVideoPath::EncodeVideoFrame(TOutputFile& of, TOutputStream& ost, TInputStream& ist, AVFrame* picture,
                                  int& frameSize, double quality) {
  TFFmpegOptions& job = Job();
  AVCodecContext* enc = ost.enc_ctx.get();
  const double encTb = av_q2d(enc->time_base);

  // 1. One input picture's length in encoder ticks.
  const double duration = InputFrameDuration(ist, encTb);
  // 2, 3. Where the input is, in encoder ticks, and the sync method.
  const TInputStream& syncIst = ost.sync_ist ? *ost.sync_ist : ist;
  double sync_ipts = static_cast<double>(syncIst.pts - of.start_time) / 1000000.0 / encTb;
  frameSize = 0;
  const int method = ResolveSyncMethod(job.Fvideo_sync_method, of);
  TOutState& state = FStreams[&ost];
  // A span that starts at a given point (-ss of the input or of the output) begins with its first
  // picture, whatever lies between the start and that picture.
  if ((method == 1 || method == 2) && (of.start_time != 0 || InputSought(ist)))
    sync_ipts = OnOutputGrid(state, sync_ipts);
  // 4. Drop or duplicate.
  int64_t nb = VideoSyncFrameCount(method, sync_ipts, duration, ost.sync_opts);
  if (method == 1 || method == 2) CountDropOrDup(nb);
  // 5. The stream's frame limit.
  nb = std::min<int64_t>(nb, ost.max_frames - ost.frame_number);
  if (nb <= 0) return;

  // 6. Each copy through the output hooks to the encoder.
  if (!state.work) {
    state.work.reset(av_frame_alloc());
    if (!state.work) job.FatalError("Video encoding failed");
  }
  for (int64_t i = 0; i < nb; ++i) {
    if (FHost.Broken()) break;
    EncodePictureCopy(of, ost, picture, state.work.get(), frameSize, quality);
  }
}

double OutputGridTime(double& lag, bool& set, double sync_ipts) {
  if (!set) {
    set = true;
    // A lag within a hundredth of a tick is rounding of the time stamps, not a lag.
    if (sync_ipts >= 0) lag = std::max(0.0, sync_ipts - std::floor(sync_ipts + 0.01));
  }
  return sync_ipts - lag;
}

bool TVideoPath::InputSought(const TInputStream& ist) {
  const auto& files = Job().Finput_files;
  const size_t i = static_cast<size_t>(ist.file_index);
  return i < files.size() && files[i] && files[i]->SeekPoint() != AV_NOPTS_VALUE;
}

double TVideoPath::OnOutputGrid(TOutState& state, double sync_ipts) {
  return OutputGridTime(state.gridLag, state.gridSet, sync_ipts);
}

void TVideoPath::CountDropOrDup(int64_t copies) {
  TTranscodeState& st = Job().FState;
  if (copies == 0) {
    st.Fnb_frames_drop += 1;
    st.FShowDupOrDrop = true;
    FFLogger().Log(&Job(), llVerbose, "*** drop!");
  } else if (copies > 1) {
    st.Fnb_frames_dup += static_cast<int>(copies - 1);
    st.FShowDupOrDrop = true;
    FFLogger().LogF(&Job(), llVerbose, "*** %d dup!", static_cast<int>(copies - 1));
  }
}

void TVideoPath::EncodePictureCopy(TOutputFile& of, TOutputStream& ost, AVFrame* picture, AVFrame* work,
                                   int& frameSize, double quality) {
  AVCodecContext* enc = ost.enc_ctx.get();
  const int hookNumber = ost.frame_number + 1;
  const int64_t hookTime = av_rescale_q(ost.sync_opts, enc->time_base, AV_TIME_BASE_Q);
  av_frame_unref(work);
  if (av_frame_ref(work, picture) < 0) Job().FatalError("Video encoding failed");
  work->interlaced_frame = picture->interlaced_frame;
  if (enc->flags & (AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME))
    work->top_field_first = ost.top_field_first == -1 ? picture->top_field_first : ost.top_field_first != 0;
  work->quality = static_cast<int>(std::lrint(quality));
  work->pict_type = AV_PICTURE_TYPE_NONE;
  work->pts = ost.sync_opts;
  if (ost.forced_kf_index < ost.forced_kf_count && ost.forced_kf_index < static_cast<int>(ost.forced_kf_pts.size()) &&
      work->pts >= ost.forced_kf_pts[ost.forced_kf_index]) {
    work->pict_type = AV_PICTURE_TYPE_I;
    ost.forced_kf_index += 1;
  } else if (ost.forced_kf_expr &&
             ost.forced_kf_expr->Wants(work->pts == AV_NOPTS_VALUE ? NAN : work->pts * av_q2d(enc->time_base))) {
    work->pict_type = AV_PICTURE_TYPE_I;
  }
  bool ready = false;
  if (FHost.HasVideoHook(THookSide::Output) || FHost.HasFrameHook(THookSide::Output))
    ready = RunOutputHooks(work, enc, hookNumber, hookTime);
  bool postHooks;
  {
    std::lock_guard<std::mutex> lock(PostHooksLock());
    postHooks = !FHost.PostHooks().Empty();
  }
  if (postHooks) RunPostHooks(work, enc, ready, hookTime, hookNumber);

  if (ost.checked) ost.checkedBy->Record(*ost.checked, *work);
  if (ost.quality) ost.quality->Keep(*work);
  if (TEncodeWorker* worker = WorkerFor(ost)) {
    TFramePtr handed(av_frame_alloc());
    if (!handed) Job().FatalError("Video encoding failed");
    av_frame_move_ref(handed.get(), work);
    if (!worker->Send(std::move(handed))) Job().FatalError("Video encoding failed");
    WriteWorkerPackets(of, ost, *worker, false, frameSize);
  } else {
    if (avcodec_send_frame(enc, work) < 0) Job().FatalError("Video encoding failed");
    av_frame_unref(work);
    ReceiveVideoPackets(of, ost, frameSize);
  }
  ost.sync_opts += 1;
  ost.frame_number += 1;
}

TEncodeWorker* TVideoPath::WorkerFor(TOutputStream& ost) {
  // The statistics file (-vstats) describes each picture's packet as soon as it is encoded.
  if (!Job().Fvstats_filename.empty()) return nullptr;
  AVCodecContext* enc = ost.enc_ctx.get();
  // Pictures stored as they are cost less to write than to hand to another thread.
  if (enc->codec_id == AV_CODEC_ID_RAWVIDEO || enc->codec_id == AV_CODEC_ID_WRAPPED_AVFRAME) return nullptr;
  std::unique_ptr<TEncodeWorker>& worker = FWorkers[enc];
  // Two pictures waiting are enough to keep the encoder busy while the next is decoded, and
  // few enough not to hold many pictures in memory.
  if (!worker) worker = std::make_unique<TEncodeWorker>(enc, 2, ost.logfile != nullptr);
  return worker.get();
}

void TVideoPath::WriteWorkerPackets(TOutputFile& of, TOutputStream& ost, TEncodeWorker& worker, bool all,
                                    int& frameSize) {
  std::vector<TPacketPtr> packets;
  std::string stats;
  const bool ok = worker.Take(packets, all, &stats);
  for (TPacketPtr& pkt : packets) WriteVideoPacket(of, ost, pkt.get(), frameSize);
  if (!stats.empty() && ost.logfile) std::fprintf(ost.logfile.get(), "%s", stats.c_str());
  if (!ok) Job().FatalError("Video encoding failed");
}

void TVideoPath::StopEncodeWorkers() { FWorkers.clear(); }

void TVideoPath::ReceiveVideoPackets(TOutputFile& of, TOutputStream& ost, int& frameSize) {
  AVCodecContext* enc = ost.enc_ctx.get();
  AVPacket* pkt = FOutPacket.get();
  TOutState& state = FStreams[&ost];
  const auto writeStats = [&ost, enc, &state] {
    if (!ost.logfile || !enc->stats_out || state.statsWritten == enc->stats_out) return;
    state.statsWritten = enc->stats_out;
    std::fprintf(ost.logfile.get(), "%s", enc->stats_out);
  };
  for (;;) {
    int ret = avcodec_receive_packet(enc, pkt);
    if (ret == AVERROR_EOF) writeStats();
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return;
    if (ret < 0) Job().FatalError("Video encoding failed");
    WriteVideoPacket(of, ost, pkt, frameSize);
    writeStats();
  }
}

void TVideoPath::WriteVideoPacket(TOutputFile& of, TOutputStream& ost, AVPacket* pkt, int& frameSize) {
  AVCodecContext* enc = ost.enc_ctx.get();
  TOutState& state = FStreams[&ost];
  size_t sdSize = 0;
  if (const uint8_t* sd = av_packet_get_side_data(pkt, AV_PKT_DATA_QUALITY_STATS, &sdSize); sd && sdSize >= 5) {
    state.quality = static_cast<int>(AV_RL32(sd));
    state.pict_type = sd[4];
    state.error0 = sdSize >= 16 ? AV_RL64(sd + 8) : 0;
  }
  const int size = pkt->size;
  if (ost.quality) ost.quality->Decode(*pkt);
  pkt->stream_index = ost.index;
  if (ost.st) av_packet_rescale_ts(pkt, enc->time_base, ost.st->time_base);
  FHost.WritePacket(of, ost, pkt);
  av_packet_unref(pkt);
  frameSize = size;
  Job().FState.Fvideo_size += size;
}

void TVideoPath::WriteVideoStats(TOutputFile& of, TOutputStream& ost, int frameSize) {
  (void)of;
  TFFmpegOptions& job = Job();
  if (!FVstatsFile) {
    FVstatsFile.reset(std::fopen(job.Fvstats_filename.c_str(), "w"));
    if (!FVstatsFile) job.FatalError("fopen fail: " + job.Fvstats_filename);
  }
  AVCodecContext* enc = ost.enc_ctx.get();
  if (enc->codec_type != AVMEDIA_TYPE_VIDEO) return;
  const TOutState& state = FStreams[&ost];
  FILE* f = FVstatsFile.get();
  std::fprintf(f, "frame= %5d q= %2.1f ", ost.frame_number, state.quality / static_cast<float>(FF_QP2LAMBDA));
  if (enc->flags & AV_CODEC_FLAG_PSNR)
    std::fprintf(f, "PSNR= %6.2f ",
                 -10.0 * std::log10(static_cast<double>(state.error0) /
                                    (static_cast<double>(enc->width) * enc->height * 255.0 * 255.0)));
  std::fprintf(f, "f_size= %6d ", frameSize);
  double ti1 = static_cast<double>(ost.sync_opts) * av_q2d(enc->time_base);
  if (ti1 < 0.01) ti1 = 0.01;
  const double bitrate = frameSize * 8 / av_q2d(enc->time_base) / 1000.0;
  const double avg_bitrate = static_cast<double>(job.FState.Fvideo_size) * 8 / ti1 / 1000.0;
  std::fprintf(f, "s_size= %8.0fkB time= %0.3f br= %7.1fkbits/s avg_br= %7.1fkbits/s ",
               static_cast<double>(job.FState.Fvideo_size) / 1024, ti1, bitrate, avg_bitrate);
  std::fprintf(f, "type= %c\n", av_get_picture_type_char(static_cast<AVPictureType>(state.pict_type)));
  std::fflush(f);
}

void TVideoPath::FlushVideoEncoder(TOutputFile& of, TOutputStream& ost) {
  AVCodecContext* enc = ost.enc_ctx.get();
  if (!enc || enc->codec_type != AVMEDIA_TYPE_VIDEO) return;
  auto it = FStreams.find(&ost);
  if (it != FStreams.end() && it->second.chain && ost.source_index >= 0 &&
      ost.source_index < Job().Fnb_input_streams()) {
    TInputStream& ist = *Job().Finput_streams[ost.source_index];
    if (it->second.chain->Flush() >= 0) FilterAndEncode(ist, ost, it->second, 0);
  }
  int frameSize = 0;
  if (const auto worker = FWorkers.find(enc); worker != FWorkers.end()) {
    // The worker drains the encoder; this thread takes the encoder back when the worker is gone.
    if (!worker->second->Send(nullptr)) Job().FatalError("Video encoding failed");
    WriteWorkerPackets(of, ost, *worker->second, true, frameSize);
    FWorkers.erase(worker);
    return;
  }
  int ret = avcodec_send_frame(enc, nullptr);
  if (ret < 0 && ret != AVERROR_EOF) Job().FatalError("Video encoding failed");
  ReceiveVideoPackets(of, ost, frameSize);
}

}  // namespace tellamo
