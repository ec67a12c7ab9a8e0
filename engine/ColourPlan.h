#pragma once
// What an output does with the colours of its source: carry the description as it is, tone-map
// HDR (PQ or HLG) to SDR BT.709, keep HDR with its mastering metadata, or convert the matrix of
// an HD source to the BT.601 one of a disc target. The plan gives the filter text the engine
// puts into the output's chain and the colour description the encoder writes.
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mastering_display_metadata.h>
#include <libavutil/pixfmt.h>
}

namespace tellamo {

// -hdr: what to do with an HDR source. Auto keeps HDR where the encoder and its pixel format can
// carry it (HEVC, AV1 or VP9 in 10 bits or more) and converts to SDR everywhere else.
enum class THdrMode { Auto, Keep, Sdr };

// "auto", "keep" or "sdr" (letter case ignored); false for anything else.
bool ParseHdrMode(const std::string& text, THdrMode& mode);

// PQ (SMPTE ST 2084) or HLG (ARIB STD-B67).
bool IsHdrTransfer(AVColorTransferCharacteristic trc);

// HEVC, AV1 or VP9 with a pixel format of at least 10 bits: the outputs that keep HDR by default.
bool CarriesHdr(AVCodecID codec, AVPixelFormat fmt);

// An output whose pictures are BT.601 by definition: a disc target (DVD, SVCD, VCD, DV) of
// either television system, which also decides the primaries, or Motion JPEG, whose decoders
// read the BT.601 matrix (JFIF) and nothing else (the primaries stay the source's).
enum class TDiscSystem { None, Pal, Ntsc, Jpeg };

// The BT.601 output of a format ("dvd", "svcd", "vcd", "dv") or of the Motion JPEG encoder; None
// for every other output. The television system follows the frame rate when it is known (25 is
// PAL: the encoder may still have the source's size while a filter pads to the disc frame), else
// the height (576 and 288 lines are PAL).
TDiscSystem DiscSystemOf(const char* formatName, AVCodecID codec, int height, AVRational frameRate = {0, 1});

// A colour description: what the decoder reports or what the encoder is to write.
struct TColourDescription {
  AVColorPrimaries Primaries = AVCOL_PRI_UNSPECIFIED;
  AVColorTransferCharacteristic Transfer = AVCOL_TRC_UNSPECIFIED;
  AVColorSpace Matrix = AVCOL_SPC_UNSPECIFIED;
  AVColorRange Range = AVCOL_RANGE_UNSPECIFIED;
};

enum class TColourAction {
  Carry,       // the description goes with the pictures as it is
  ToneMap,     // HDR to SDR (BT.709, or BT.601 for a disc target)
  KeepHdr,     // HDR stays HDR: tags kept, mastering metadata passed on
  DiscMatrix,  // an HD (BT.709 or BT.2020) source converted to BT.601 for a disc target
};

struct TColourPlan {
  TColourAction Action = TColourAction::Carry;
  std::string Filters;        // what the engine inserts into the chain; empty for none
  TColourDescription Output;  // what the encoder writes (Carry: nothing set here)
};

// What the output does with the source's colours. `userConverts` is true when the user's own
// filters already convert colours: then the engine neither tone-maps nor converts (the user's
// chain is in charge), whatever the source. `outFormat` is the encoder's pixel format.
TColourPlan PlanColour(const TColourDescription& source, int sourceHeight, AVCodecID codec, AVPixelFormat outFormat,
                       THdrMode mode, TDiscSystem disc, bool userConverts);

// The tone-mapping chain from `source` (PQ or HLG) to `target` (an SDR description), as filter
// text: zscale to linear light (nominal peak 100 cd/m²), float RGB, primaries to the target's,
// the Hable curve without desaturation, then the target's transfer, matrix and range in the YUV
// pixel format `format`.
std::string ToneMapFilters(const TColourDescription& source, const TColourDescription& target, AVPixelFormat format);

// The limited-range YUV format of a format: yuvj420p gives yuv420p, a limited-range YUV format
// itself; yuv444p for RGB, grey and the rest.
AVPixelFormat LimitedYuvFormat(AVPixelFormat fmt);

// HDR10 static metadata: the mastering display and the content light level, each optional.
struct THdrMetadata {
  bool HasMastering = false;
  AVMasteringDisplayMetadata Mastering{};
  bool HasLight = false;
  AVContentLightMetadata Light{};
  bool Empty() const { return !HasMastering && !HasLight; }
};

// The metadata a stream carries in its container (side data of the stream).
THdrMetadata StreamHdrMetadata(const AVStream& st);
// The metadata of a decoded picture (frame side data: the SEI of HEVC, the OBUs of AV1).
THdrMetadata FrameHdrMetadata(const AVFrame& frame);

// The metadata of the first picture of stream `streamIndex` in the file `url`, which is opened
// again for this (a regular file only, guarded like every input, at most `maxPackets` packets
// read). Empty when the picture has none or the file cannot be read.
THdrMetadata FirstPictureHdrMetadata(const std::string& url, const AVInputFormat* format, int streamIndex,
                                     int maxPackets = 200);

// libx265's text for the metadata: "master-display=G(x,y)B(x,y)R(x,y)WP(x,y)L(max,min)" in units
// of 0.00002 and 0.0001 cd/m², "max-cll=cll,fall"; with `pq` also "hdr10=1"; always
// "repeat-headers=1". Keys already in `existing` (the user's -x265-params) are left out.
std::string X265HdrParams(const THdrMetadata& meta, bool pq, const std::string& existing);
// SVT-AV1's text: "mastering-display=G(x,y)B(x,y)R(x,y)WP(x,y)L(max,min)" in plain numbers,
// "content-light=cll,fall", "enable-hdr=1"; keys already in `existing` are left out.
std::string SvtAv1HdrParams(const THdrMetadata& meta, const std::string& existing);
// `extra` appended to a ":"-separated parameter list.
std::string JoinParams(const std::string& existing, const std::string& extra);

// Puts the metadata on an output stream, for the muxers that write it into the container
// (Matroska MasteringMetadata, MP4 mdcv/clli). False when out of memory.
bool AddHdrSideData(AVStream& st, const THdrMetadata& meta);

}  // namespace tellamo
