/*
 * Turns a video encoder's settings into a readable reason for its refusal to open. Codecs limited
 * to fixed picture sizes, the DNxHR minimum size and the MPEG-4 time-base limit are checked first.
 * Then, for every video codec, the check is whether the size is a whole number of chroma samples
 * of its non-RGB pixel format. An empty string means no known reason applies.
 */
#include "engine/EncoderRefusal.h"

#include <initializer_list>
#include <utility>

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace tellamo {

namespace {

using TSize = std::pair<int, int>;

std::string SizeText(int w, int h) { return std::to_string(w) + "x" + std::to_string(h); }

// "<codec> takes only the picture sizes A, B and C; this picture is WxH" when the size is not
// among them.
std::string FixedSizes(const char* codec, std::initializer_list<TSize> sizes, const AVCodecContext& enc,
                       const char* hint) {
  // An exact match of width and height with any listed size means no complaint, given as the empty
  // string.
  for (const TSize& s : sizes)
    if (enc.width == s.first && enc.height == s.second) return {};
  std::string list;
  size_t i = 0;
  for (const TSize& s : sizes) {
    // Separators go before each size after the first, with " and " before the last; for example,
    // three sizes give "128x96, 176x144 and 352x288".
    if (i) list += i + 1 == sizes.size() ? " and " : ", ";
    list += SizeText(s.first, s.second);
    ++i;
  }
  return std::string(codec) + " takes only the picture sizes " + list + "; this picture is " +
         SizeText(enc.width, enc.height) + hint;
}

const char* CodecTitle(AVCodecID id) {
  switch (id) {
    case AV_CODEC_ID_H264: return "H.264";
    case AV_CODEC_ID_HEVC: return "H.265";
    case AV_CODEC_ID_MPEG4: return "MPEG-4 Part 2";
    case AV_CODEC_ID_MPEG2VIDEO: return "MPEG-2";
    case AV_CODEC_ID_MPEG1VIDEO: return "MPEG-1";
    case AV_CODEC_ID_AV1: return "AV1";
    case AV_CODEC_ID_VP9: return "VP9";
    // A codec without its own title falls back to the library's short name.
    default: return avcodec_get_name(id);
  }
}

}  // namespace

std::string ExplainEncoderRefusal(const AVCodecContext& enc) {
  if (enc.codec_type != AVMEDIA_TYPE_VIDEO) return {};
  switch (enc.codec_id) {
    case AV_CODEC_ID_H261:
      return FixedSizes("H.261", {{176, 144}, {352, 288}}, enc, "");
    case AV_CODEC_ID_H263:
      // Only a refusal returns here; a listed size breaks out to the chroma check below.
      if (std::string reason = FixedSizes("H.263", {{128, 96}, {176, 144}, {352, 288}, {704, 576}, {1408, 1152}},
                                          enc, " (H.263+ takes other sizes)");
          !reason.empty())
        return reason;
      break;
    case AV_CODEC_ID_DVVIDEO:
      return FixedSizes("DV", {{720, 480}, {720, 576}, {960, 720}, {1280, 1080}, {1440, 1080}}, enc, "");
    case AV_CODEC_ID_DNXHD:
      // The DNxHR profiles take any size from 256x120 up (DNxHD only its broadcast sizes); the
      // encoder's reason stays in the log, the message says "too small" in full.
      if (enc.width < 256 || enc.height < 120)
        return "DNxHR takes pictures of at least 256x120; this picture is " + SizeText(enc.width, enc.height) +
               " (choose a larger picture size)";
      break;
    case AV_CODEC_ID_MPEG4:
      // The time base's denominator must fit in 16 bits; for example, a time base of 1/90000 gives
      // 90000, above 65535, and is refused.
      if (enc.time_base.den > 65535)
        return "MPEG-4 Part 2 takes at most 65535 time steps a second; this frame rate needs " +
               std::to_string(enc.time_base.den) + ". Choose another frame rate (-r)";
      break;
    default:
      break;
  }
  // Subsampled chroma needs whole chroma samples.
  if (const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(enc.pix_fmt); d && !(d->flags & AV_PIX_FMT_FLAG_RGB)) {
    // Each step is two raised to the descriptor's log2 subsampling; for example, yuv420p gives 2
    // and 2, so 721x480 is refused as needing "a width and height divisible by 2".
    const int stepW = 1 << d->log2_chroma_w, stepH = 1 << d->log2_chroma_h;
    if (enc.width % stepW || enc.height % stepH) {
      std::string steps = stepW > 1 && stepH > 1 ? "a width and height divisible by " + std::to_string(stepW)
                          : stepW > 1            ? "a width divisible by " + std::to_string(stepW)
                                                 : "a height divisible by " + std::to_string(stepH);
      return std::string(CodecTitle(enc.codec_id)) + " in " + av_get_pix_fmt_name(enc.pix_fmt) + " takes " + steps +
             "; this picture is " + SizeText(enc.width, enc.height);
    }
  }
  return {};
}

}  // namespace tellamo
