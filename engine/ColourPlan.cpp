/*
 * Plans the colour handling of a video output and carries HDR metadata through it. PlanColour
 * takes the source's description, the disc system found by DiscSystemOf and the HDR mode, and
 * picks one of three plans: keep HDR, tone-map to SDR (BT.709, or a disc's BT.601 variant), or
 * convert only the matrix for a disc format. For the last two it builds a zscale or colorspace
 * filter text. Mastering-display and light-level metadata can be read from stream side data, from
 * a frame, or by decoding the first picture of the file. That metadata is turned into x265 or
 * SVT-AV1 parameters that never override keys the user already set, or copied onto an output
 * stream.
 */
#include "engine/ColourPlan.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
#include <libavutil/pixdesc.h>
}

#include "runtime/InputGuard.h"
#include "runtime/UnicodeProtocol.h"

namespace tellamo {

namespace {

// True for RGB formats and for names starting with "yuvj" (the full-range YUV variants); false
// when the format has no descriptor.
bool IsFullRangeOrRgb(AVPixelFormat fmt) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(fmt);
  return d && ((d->flags & AV_PIX_FMT_FLAG_RGB) || std::strncmp(d->name, "yuvj", 4) == 0);
}

// The BT.601 variant of a disc system: primaries and matrix of 625 or 525 lines, with the
// transfer both share (the same curve as BT.709's).
// Motion JPEG keeps the primaries and the transfer of `source` (BT.709 where it has none).
TColourDescription DiscDescription(TDiscSystem disc, const TColourDescription& source) {
  TColourDescription d;
  if (disc == TDiscSystem::Jpeg) {
    const bool hdr = IsHdrTransfer(source.Transfer);
    // An HDR or unspecified source falls back to BT.709 primaries and transfer because the picture
    // reaching the encoder is SDR; every Jpeg case uses the BT470BG matrix.
    d.Primaries = source.Primaries == AVCOL_PRI_UNSPECIFIED || hdr ? AVCOL_PRI_BT709 : source.Primaries;
    d.Transfer = source.Transfer == AVCOL_TRC_UNSPECIFIED || hdr ? AVCOL_TRC_BT709 : source.Transfer;
    d.Matrix = AVCOL_SPC_BT470BG;
    d.Range = AVCOL_RANGE_MPEG;  // the scaler in front of the encoder expands it to full
    return d;
  }
  // PAL takes BT470BG primaries and matrix, NTSC takes SMPTE170M for both; both use the SMPTE170M
  // transfer.
  const bool pal = disc == TDiscSystem::Pal;
  d.Primaries = pal ? AVCOL_PRI_BT470BG : AVCOL_PRI_SMPTE170M;
  d.Transfer = AVCOL_TRC_SMPTE170M;
  d.Matrix = pal ? AVCOL_SPC_BT470BG : AVCOL_SPC_SMPTE170M;
  d.Range = AVCOL_RANGE_MPEG;
  return d;
}

// The SDR target of tone mapping when the output has no disc system.
TColourDescription Bt709Description() {
  TColourDescription d;
  d.Primaries = AVCOL_PRI_BT709;
  d.Transfer = AVCOL_TRC_BT709;
  d.Matrix = AVCOL_SPC_BT709;
  d.Range = AVCOL_RANGE_MPEG;
  return d;
}

// Both the 625- and 525-line matrices count, so PlanColour leaves a source in either one
// untouched.
bool IsBt601Matrix(AVColorSpace m) { return m == AVCOL_SPC_BT470BG || m == AVCOL_SPC_SMPTE170M; }

// The names zscale and colorspace know for the common values (the libraries' own names), with a
// fallback for a value the source leaves unspecified.
const char* PrimariesName(AVColorPrimaries p, AVColorPrimaries fallback) {
  // Any other value, UNSPECIFIED included, gives the fallback's name: AVCOL_PRI_UNSPECIFIED with
  // fallback BT709 gives "bt709".
  switch (p) {
    case AVCOL_PRI_BT709: case AVCOL_PRI_BT470BG: case AVCOL_PRI_SMPTE170M: case AVCOL_PRI_BT2020:
    case AVCOL_PRI_SMPTE432:
      return av_color_primaries_name(p);
    default:
      return av_color_primaries_name(fallback);
  }
}

const char* MatrixName(AVColorSpace m, AVColorSpace fallback) {
  switch (m) {
    case AVCOL_SPC_BT709: case AVCOL_SPC_BT470BG: case AVCOL_SPC_SMPTE170M: case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL:
      return av_color_space_name(m);
    default:
      return av_color_space_name(fallback);
  }
}

const char* TransferName(AVColorTransferCharacteristic t, AVColorTransferCharacteristic fallback) {
  switch (t) {
    case AVCOL_TRC_BT709: case AVCOL_TRC_SMPTE170M: case AVCOL_TRC_BT2020_10: case AVCOL_TRC_BT2020_12:
    case AVCOL_TRC_SMPTE2084: case AVCOL_TRC_ARIB_STD_B67:
      return av_color_transfer_name(t);
    default:
      return av_color_transfer_name(fallback);
  }
}

// Anything but JPEG, unspecified included, is treated as limited range.
const char* RangeName(AVColorRange r) { return r == AVCOL_RANGE_JPEG ? "pc" : "tv"; }

// Matrix (and primaries) conversion of an SDR picture to a disc's BT.601 variant.
std::string DiscMatrixFilters(const TColourDescription& source, const TColourDescription& target) {
  // Only HD sources reach here, so their missing tags default to BT.709. The target values come
  // from DiscDescription and are always named. A PAL target with an untagged source gives
  // "colorspace=ispace=bt709:iprimaries=bt709:itrc=bt709:irange=tv:space=bt470bg:primaries=bt470bg:trc=smpte170m:range=tv".
  std::string text = "colorspace=ispace=";
  text += MatrixName(source.Matrix, AVCOL_SPC_BT709);
  text += std::string(":iprimaries=") + PrimariesName(source.Primaries, AVCOL_PRI_BT709);
  text += std::string(":itrc=") + TransferName(source.Transfer, AVCOL_TRC_BT709);
  text += std::string(":irange=") + RangeName(source.Range);
  text += std::string(":space=") + av_color_space_name(target.Matrix);
  text += std::string(":primaries=") + av_color_primaries_name(target.Primaries);
  text += std::string(":trc=") + av_color_transfer_name(target.Transfer);
  text += std::string(":range=") + RangeName(target.Range);
  return text;
}

// "G(x,y)B(x,y)R(x,y)WP(x,y)L(max,min)" with each value scaled and printed by `print`.
template <typename Print>
std::string MasteringText(const AVMasteringDisplayMetadata& m, Print print) {
  // The metadata lists red, green, blue; both encoders read green, blue, red.
  static const int order[] = {1, 2, 0};
  // names[i] labels display_primaries[order[i]], so the text starts with green (index 1). The
  // second argument of print is true only for the two luminance values.
  static const char* const names[] = {"G", "B", "R"};
  std::string text;
  for (int i = 0; i < 3; ++i) {
    const AVRational* p = m.display_primaries[order[i]];
    text += std::string(names[i]) + "(" + print(p[0], false) + "," + print(p[1], false) + ")";
  }
  text += "WP(" + print(m.white_point[0], false) + "," + print(m.white_point[1], false) + ")";
  text += "L(" + print(m.max_luminance, true) + "," + print(m.min_luminance, true) + ")";
  return text;
}

// Whether a ":"-separated list already has `key` (as "key" or "key=...").
bool HasParam(const std::string& list, const std::string& key) {
  // `start <= size` also checks an empty final item. A key matches only whole or followed by "=",
  // so "hdr" does not match "hdr10=1".
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    const std::string item = list.substr(start, end - start);
    if (item == key || item.rfind(key + "=", 0) == 0) return true;
    start = end + 1;
  }
  return false;
}

void AddParam(std::string& out, const std::string& existing, const std::string& key, const std::string& value) {
  // A key the user's text already has is left to the user's value. `out` collects only the
  // additions, never the existing text.
  if (HasParam(existing, key)) return;
  out = JoinParams(out, key + "=" + value);
}

}  // namespace

// Case-insensitive; `mode` is left unchanged when the text matches none of the three.
bool ParseHdrMode(const std::string& text, THdrMode& mode) {
  if (av_strcasecmp(text.c_str(), "auto") == 0) mode = THdrMode::Auto;
  else if (av_strcasecmp(text.c_str(), "keep") == 0) mode = THdrMode::Keep;
  else if (av_strcasecmp(text.c_str(), "sdr") == 0) mode = THdrMode::Sdr;
  else return false;
  return true;
}

bool IsHdrTransfer(AVColorTransferCharacteristic trc) {
  return trc == AVCOL_TRC_SMPTE2084 || trc == AVCOL_TRC_ARIB_STD_B67;
}

// Only HEVC, AV1 and VP9 with a luma depth of at least 10 bits count: yuv420p10le qualifies,
// yuv420p does not.
bool CarriesHdr(AVCodecID codec, AVPixelFormat fmt) {
  if (codec != AV_CODEC_ID_HEVC && codec != AV_CODEC_ID_AV1 && codec != AV_CODEC_ID_VP9) return false;
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(fmt);
  return d && d->comp[0].depth >= 10;
}

// MJPEG is Jpeg whatever the container; other formats must match a disc name exactly, case
// included.
TDiscSystem DiscSystemOf(const char* formatName, AVCodecID codec, int height, AVRational frameRate) {
  if (codec == AV_CODEC_ID_MJPEG) return TDiscSystem::Jpeg;
  if (!formatName) return TDiscSystem::None;
  static const char* const discs[] = {"dvd", "svcd", "vcd", "dv"};
  for (const char* name : discs) {
    if (std::strcmp(formatName, name) != 0) continue;
    // A valid frame rate decides alone (exactly 25/1 is PAL, so 30000/1001 is NTSC even at 576
    // lines); height decides only when the rate is unknown.
    const bool pal = frameRate.num > 0 && frameRate.den > 0 ? av_cmp_q(frameRate, AVRational{25, 1}) == 0
                                                            : height == 576 || height == 288;
    return pal ? TDiscSystem::Pal : TDiscSystem::Ntsc;
  }
  return TDiscSystem::None;
}

// Linearises the source to float RGB with a nominal peak of 100, converts the primaries, tone-maps
// with hable, then applies the target's transfer, matrix and range. Untagged source values default
// to PQ, BT.2020 non-constant and BT.2020.
std::string ToneMapFilters(const TColourDescription& source, const TColourDescription& target, AVPixelFormat format) {
  std::string text = "zscale=tin=";
  text += TransferName(source.Transfer, AVCOL_TRC_SMPTE2084);
  text += std::string(":min=") + MatrixName(source.Matrix, AVCOL_SPC_BT2020_NCL);
  text += std::string(":pin=") + PrimariesName(source.Primaries, AVCOL_PRI_BT2020);
  text += std::string(":rin=") + RangeName(source.Range);
  text += ":t=linear:npl=100,format=gbrpf32le";
  text += std::string(",zscale=p=") + av_color_primaries_name(target.Primaries);
  text += ",tonemap=tonemap=hable:desat=0";
  text += std::string(",zscale=t=") + av_color_transfer_name(target.Transfer);
  text += std::string(":m=") + av_color_space_name(target.Matrix);
  text += std::string(":r=") + RangeName(target.Range);
  // The last zscale would hand float RGB on to a scaler or filter that follows (which converts
  // it with its own matrix): it writes YUV itself.
  text += std::string(",format=") + av_get_pix_fmt_name(format);
  return text;
}

// RGB, hardware, palette and formats with fewer than three components become yuv444p, and the yuvj
// formats map to their limited-range twins. Any other format is returned as it is, so rgb24 gives
// yuv444p and yuv420p10le stays.
AVPixelFormat LimitedYuvFormat(AVPixelFormat fmt) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(fmt);
  if (!d || (d->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_PAL)) ||
      d->nb_components < 3)
    return AV_PIX_FMT_YUV444P;
  switch (fmt) {
    case AV_PIX_FMT_YUVJ420P: return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P: return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P: return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P: return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P: return AV_PIX_FMT_YUV411P;
    default: return fmt;
  }
}

// When the user converts colour themselves, the plan stays as constructed by default.
TColourPlan PlanColour(const TColourDescription& source, int sourceHeight, AVCodecID codec, AVPixelFormat outFormat,
                       THdrMode mode, TDiscSystem disc, bool userConverts) {
  TColourPlan plan;
  if (userConverts) return plan;
  const bool rgbOut = [&] {
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(outFormat);
    return d && (d->flags & AV_PIX_FMT_FLAG_RGB);
  }();
  if (IsHdrTransfer(source.Transfer)) {
    // Auto keeps HDR only with no disc system and an HDR-capable codec and depth: HEVC in
    // yuv420p10le is kept, while H.264 or any disc output is tone-mapped.
    const bool keep = mode == THdrMode::Keep || (mode == THdrMode::Auto && disc == TDiscSystem::None &&
                                                 CarriesHdr(codec, outFormat));
    if (keep) {
      plan.Action = TColourAction::KeepHdr;
      return plan;
    }
    plan.Action = TColourAction::ToneMap;
    plan.Output = disc == TDiscSystem::None ? Bt709Description() : DiscDescription(disc, source);
    // Output records what the sink finally gets (full range, RGB matrix), while the filter chain
    // itself targets the limited YUV described below.
    if (IsFullRangeOrRgb(outFormat)) plan.Output.Range = AVCOL_RANGE_JPEG;
    if (rgbOut) plan.Output.Matrix = AVCOL_SPC_RGB;
    // The chain ends in limited-range YUV; the scaler in front of the sink makes full range or
    // RGB from it as it does for every source.
    TColourDescription chainTarget = plan.Output;
    chainTarget.Range = AVCOL_RANGE_MPEG;
    if (rgbOut) chainTarget.Matrix = AVCOL_SPC_BT709;
    plan.Filters = ToneMapFilters(source, chainTarget, LimitedYuvFormat(outFormat));
    return plan;
  }
  // An SDR source needs a conversion only for a disc output whose source is not already BT.601.
  if (disc == TDiscSystem::None || IsBt601Matrix(source.Matrix)) return plan;
  // An untagged picture is BT.709 when it is HD (as players take it), else already BT.601.
  const bool hd = source.Matrix == AVCOL_SPC_BT709 || source.Matrix == AVCOL_SPC_BT2020_NCL ||
                  source.Matrix == AVCOL_SPC_BT2020_CL ||
                  (source.Matrix == AVCOL_SPC_UNSPECIFIED && sourceHeight > 576);
  if (!hd) return plan;
  plan.Action = TColourAction::DiscMatrix;
  plan.Output = DiscDescription(disc, source);
  plan.Filters = DiscMatrixFilters(source, plan.Output);
  // The range is changed after the filter text is built, so the colorspace filter still writes
  // limited range.
  if (IsFullRangeOrRgb(outFormat)) plan.Output.Range = AVCOL_RANGE_JPEG;
  return plan;
}

THdrMetadata StreamHdrMetadata(const AVStream& st) {
  THdrMetadata meta;
  size_t size = 0;
  const uint8_t* sd = av_stream_get_side_data(&st, AV_PKT_DATA_MASTERING_DISPLAY_METADATA, &size);
  // Side data smaller than the structure is ignored. Mastering counts only when it has primaries
  // or luminance, while light level counts whenever present.
  if (sd && size >= sizeof(AVMasteringDisplayMetadata)) {
    std::memcpy(&meta.Mastering, sd, sizeof meta.Mastering);
    meta.HasMastering = meta.Mastering.has_primaries || meta.Mastering.has_luminance;
  }
  sd = av_stream_get_side_data(&st, AV_PKT_DATA_CONTENT_LIGHT_LEVEL, &size);
  if (sd && size >= sizeof(AVContentLightMetadata)) {
    std::memcpy(&meta.Light, sd, sizeof meta.Light);
    meta.HasLight = true;
  }
  return meta;
}

THdrMetadata FrameHdrMetadata(const AVFrame& frame) {
  THdrMetadata meta;
  if (const AVFrameSideData* sd = av_frame_get_side_data(&frame, AV_FRAME_DATA_MASTERING_DISPLAY_METADATA);
      sd && sd->size >= sizeof(AVMasteringDisplayMetadata)) {
    std::memcpy(&meta.Mastering, sd->data, sizeof meta.Mastering);
    meta.HasMastering = meta.Mastering.has_primaries || meta.Mastering.has_luminance;
  }
  if (const AVFrameSideData* sd = av_frame_get_side_data(&frame, AV_FRAME_DATA_CONTENT_LIGHT_LEVEL);
      sd && sd->size >= sizeof(AVContentLightMetadata)) {
    std::memcpy(&meta.Light, sd->data, sizeof meta.Light);
    meta.HasLight = true;
  }
  return meta;
}

THdrMetadata FirstPictureHdrMetadata(const std::string& url, const AVInputFormat* format, int streamIndex,
                                     int maxPackets) {
  THdrMetadata meta;
  if (!InputFileProblem(url).empty()) return meta;  // FIFOs, devices, other protocols: not twice
  TInputGuard guard;
  AVFormatContext* ctx = avformat_alloc_context();
  if (!ctx) return meta;
  // The regular file of exactly that name, never a protocol read out of it.
  const std::string local = LocalFileURL(url);
  guard.Guard(ctx, local);
  // OpenInputFile frees ctx on failure, which is why ownership passes to `input` only after it
  // succeeds.
  if (OpenInputFile(&ctx, local, format, nullptr) < 0) return meta;  // frees ctx
  const auto closeInput = [](AVFormatContext* c) { CloseInputFile(&c); };
  std::unique_ptr<AVFormatContext, decltype(closeInput)> input(ctx, closeInput);
  if (streamIndex < 0 || streamIndex >= static_cast<int>(ctx->nb_streams)) return meta;
  const AVCodecParameters* par = ctx->streams[streamIndex]->codecpar;
  const AVCodec* decoder = avcodec_find_decoder(par->codec_id);
  if (!decoder) return meta;
  const auto freeCodec = [](AVCodecContext* c) { avcodec_free_context(&c); };
  std::unique_ptr<AVCodecContext, decltype(freeCodec)> dec(avcodec_alloc_context3(decoder), freeCodec);
  if (!dec || avcodec_parameters_to_context(dec.get(), par) < 0) return meta;
  // A single thread lets a decoded frame come out without waiting for a thread pipeline to fill.
  dec->thread_count = 1;
  if (avcodec_open2(dec.get(), decoder, nullptr) < 0) return meta;
  const auto freePacket = [](AVPacket* p) { av_packet_free(&p); };
  const auto freeFrame = [](AVFrame* f) { av_frame_free(&f); };
  std::unique_ptr<AVPacket, decltype(freePacket)> pkt(av_packet_alloc(), freePacket);
  std::unique_ptr<AVFrame, decltype(freeFrame)> frame(av_frame_alloc(), freeFrame);
  if (!pkt || !frame) return meta;
  bool draining = false;
  // Only packets of the chosen stream count toward maxPackets. After a read error the decoder is
  // sent a null packet and drained, and the loop ends when receive reports the end or an error.
  for (int read = 0; read < maxPackets;) {
    if (!draining) {
      const int ret = av_read_frame(ctx, pkt.get());
      if (ret < 0) {
        draining = true;
        avcodec_send_packet(dec.get(), nullptr);
      } else {
        const bool ours = pkt->stream_index == streamIndex;
        if (ours) {
          ++read;
          avcodec_send_packet(dec.get(), pkt.get());
        }
        av_packet_unref(pkt.get());
        if (!ours) continue;
      }
    }
    const int got = avcodec_receive_frame(dec.get(), frame.get());
    // Returns the side data of the first decoded picture; an empty result means no frame came out.
    if (got == 0) return FrameHdrMetadata(*frame);
    if (got != AVERROR(EAGAIN)) break;  // the end, or an error
  }
  return meta;
}

// ("a=1", "b=2") gives "a=1:b=2"; an empty side returns the other unchanged.
std::string JoinParams(const std::string& existing, const std::string& extra) {
  if (existing.empty()) return extra;
  if (extra.empty()) return existing;
  return existing + ":" + extra;
}

std::string X265HdrParams(const THdrMetadata& meta, bool pq, const std::string& existing) {
  std::string out;
  if (meta.HasMastering && meta.Mastering.has_primaries && meta.Mastering.has_luminance) {
    // Chromaticities are scaled by 50000 and luminances by 10000, then rounded: x 0.68 gives
    // 34000, and 1000 cd/m² gives 10000000.
    const std::string text = MasteringText(meta.Mastering, [](AVRational v, bool luminance) {
      return std::to_string(std::llround(av_q2d(v) * (luminance ? 10000.0 : 50000.0)));
    });
    AddParam(out, existing, "master-display", text);
  }
  if (meta.HasLight)
    AddParam(out, existing, "max-cll", std::to_string(meta.Light.MaxCLL) + "," + std::to_string(meta.Light.MaxFALL));
  // hdr10 is added only for a PQ source. repeat-headers is always added unless the user's text has
  // it.
  if (pq) AddParam(out, existing, "hdr10", "1");
  AddParam(out, existing, "repeat-headers", "1");
  return out;
}

std::string SvtAv1HdrParams(const THdrMetadata& meta, const std::string& existing) {
  std::string out;
  if (meta.HasMastering && meta.Mastering.has_primaries && meta.Mastering.has_luminance) {
    // SVT-AV1 takes plain decimals with up to five significant digits, such as 0.68 or 1000.
    const std::string text = MasteringText(meta.Mastering, [](AVRational v, bool) {
      char number[32];
      std::snprintf(number, sizeof number, "%.5g", av_q2d(v));
      return std::string(number);
    });
    AddParam(out, existing, "mastering-display", text);
  }
  if (meta.HasLight)
    AddParam(out, existing, "content-light",
             std::to_string(meta.Light.MaxCLL) + "," + std::to_string(meta.Light.MaxFALL));
  // enable-hdr is added whenever meta.Empty() is false.
  if (!meta.Empty()) AddParam(out, existing, "enable-hdr", "1");
  return out;
}

// Returns false when side data cannot be allocated; the mastering data may already be attached
// when the light-level allocation fails.
bool AddHdrSideData(AVStream& st, const THdrMetadata& meta) {
  if (meta.HasMastering) {
    uint8_t* sd = av_stream_new_side_data(&st, AV_PKT_DATA_MASTERING_DISPLAY_METADATA, sizeof(AVMasteringDisplayMetadata));
    if (!sd) return false;
    std::memcpy(sd, &meta.Mastering, sizeof meta.Mastering);
  }
  if (meta.HasLight) {
    uint8_t* sd = av_stream_new_side_data(&st, AV_PKT_DATA_CONTENT_LIGHT_LEVEL, sizeof(AVContentLightMetadata));
    if (!sd) return false;
    std::memcpy(sd, &meta.Light, sizeof meta.Light);
  }
  return true;
}

}  // namespace tellamo
