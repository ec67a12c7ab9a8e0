// The colour plan of an output: what it does with the source's colours by source, codec, pixel
// format, HDR mode and target, and the HDR metadata texts the encoders get.
#include <gtest/gtest.h>

#include "engine/ColourPlan.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

using namespace tellamo;

namespace {

// Every description built here is tagged limited (MPEG) range, so the cases differ only in
// primaries, transfer and matrix.
TColourDescription Describe(AVColorPrimaries p, AVColorTransferCharacteristic t, AVColorSpace m) {
  TColourDescription d;
  d.Primaries = p;
  d.Transfer = t;
  d.Matrix = m;
  d.Range = AVCOL_RANGE_MPEG;
  return d;
}

const TColourDescription kPq = Describe(AVCOL_PRI_BT2020, AVCOL_TRC_SMPTE2084, AVCOL_SPC_BT2020_NCL);
const TColourDescription kHlg = Describe(AVCOL_PRI_BT2020, AVCOL_TRC_ARIB_STD_B67, AVCOL_SPC_BT2020_NCL);
const TColourDescription kBt709 = Describe(AVCOL_PRI_BT709, AVCOL_TRC_BT709, AVCOL_SPC_BT709);
const TColourDescription kUntagged = Describe(AVCOL_PRI_UNSPECIFIED, AVCOL_TRC_UNSPECIFIED, AVCOL_SPC_UNSPECIFIED);
const TColourDescription kBt601 = Describe(AVCOL_PRI_BT470BG, AVCOL_TRC_SMPTE170M, AVCOL_SPC_BT470BG);

// One row of the table: the inputs PlanColour takes, followed by the action and output matrix the
// plan must choose.
struct TPlanCase {
  const char* name;
  TColourDescription source;
  int height;
  AVCodecID codec;
  AVPixelFormat format;
  THdrMode mode;
  TDiscSystem disc;
  bool userConverts;
  TColourAction action;
  AVColorSpace matrix;  // the output's matrix where the plan sets one
};

// Under Auto, HDR is kept only where codec and format can carry it (ten-bit HEVC, AV1). It is tone
// mapped for H.264, eight-bit HEVC and discs. A Keep or Sdr request overrides that choice. A
// user's own conversion chain makes the plan Carry. An untagged source is moved to the disc matrix
// when it is HD but carried when it is 576 lines.
const TPlanCase kPlanCases[] = {
    {"PqToH264", kPq, 2160, AV_CODEC_ID_H264, AV_PIX_FMT_YUV420P, THdrMode::Auto, TDiscSystem::None, false,
     TColourAction::ToneMap, AVCOL_SPC_BT709},
    {"HlgToTenBitH264", kHlg, 2160, AV_CODEC_ID_H264, AV_PIX_FMT_YUV420P10LE, THdrMode::Auto, TDiscSystem::None,
     false, TColourAction::ToneMap, AVCOL_SPC_BT709},
    {"PqToTenBitHevc", kPq, 2160, AV_CODEC_ID_HEVC, AV_PIX_FMT_YUV420P10LE, THdrMode::Auto, TDiscSystem::None, false,
     TColourAction::KeepHdr, AVCOL_SPC_UNSPECIFIED},
    {"PqToEightBitHevc", kPq, 2160, AV_CODEC_ID_HEVC, AV_PIX_FMT_YUV420P, THdrMode::Auto, TDiscSystem::None, false,
     TColourAction::ToneMap, AVCOL_SPC_BT709},
    {"HlgToAv1", kHlg, 2160, AV_CODEC_ID_AV1, AV_PIX_FMT_YUV420P10LE, THdrMode::Auto, TDiscSystem::None, false,
     TColourAction::KeepHdr, AVCOL_SPC_UNSPECIFIED},
    {"PqToHevcAsked Sdr", kPq, 2160, AV_CODEC_ID_HEVC, AV_PIX_FMT_YUV420P10LE, THdrMode::Sdr, TDiscSystem::None,
     false, TColourAction::ToneMap, AVCOL_SPC_BT709},
    {"PqToH264AskedKeep", kPq, 2160, AV_CODEC_ID_H264, AV_PIX_FMT_YUV420P, THdrMode::Keep, TDiscSystem::None, false,
     TColourAction::KeepHdr, AVCOL_SPC_UNSPECIFIED},
    {"PqToPalDvd", kPq, 2160, AV_CODEC_ID_MPEG2VIDEO, AV_PIX_FMT_YUV420P, THdrMode::Auto, TDiscSystem::Pal, false,
     TColourAction::ToneMap, AVCOL_SPC_BT470BG},
    {"PqUserChain", kPq, 2160, AV_CODEC_ID_H264, AV_PIX_FMT_YUV420P, THdrMode::Auto, TDiscSystem::None, true,
     TColourAction::Carry, AVCOL_SPC_UNSPECIFIED},
    {"Bt709ToH264", kBt709, 1080, AV_CODEC_ID_H264, AV_PIX_FMT_YUV420P, THdrMode::Auto, TDiscSystem::None, false,
     TColourAction::Carry, AVCOL_SPC_UNSPECIFIED},
    {"Bt709ToNtscDvd", kBt709, 1080, AV_CODEC_ID_MPEG2VIDEO, AV_PIX_FMT_YUV420P, THdrMode::Auto, TDiscSystem::Ntsc,
     false, TColourAction::DiscMatrix, AVCOL_SPC_SMPTE170M},
    {"Bt709ToMotionJpeg", kBt709, 720, AV_CODEC_ID_MJPEG, AV_PIX_FMT_YUVJ420P, THdrMode::Auto, TDiscSystem::Jpeg,
     false, TColourAction::DiscMatrix, AVCOL_SPC_BT470BG},
    {"UntaggedHdToPalDvd", kUntagged, 1080, AV_CODEC_ID_MPEG2VIDEO, AV_PIX_FMT_YUV420P, THdrMode::Auto,
     TDiscSystem::Pal, false, TColourAction::DiscMatrix, AVCOL_SPC_BT470BG},
    {"UntaggedSdToPalDvd", kUntagged, 576, AV_CODEC_ID_MPEG2VIDEO, AV_PIX_FMT_YUV420P, THdrMode::Auto,
     TDiscSystem::Pal, false, TColourAction::Carry, AVCOL_SPC_UNSPECIFIED},
    {"Bt601ToNtscDvd", kBt601, 576, AV_CODEC_ID_MPEG2VIDEO, AV_PIX_FMT_YUV420P, THdrMode::Auto, TDiscSystem::Ntsc,
     false, TColourAction::Carry, AVCOL_SPC_UNSPECIFIED},
};

class ColourPlanCase : public ::testing::TestWithParam<TPlanCase> {};

TEST_P(ColourPlanCase, ChoosesTheAction) {
  const TPlanCase& c = GetParam();
  const TColourPlan plan = PlanColour(c.source, c.height, c.codec, c.format, c.mode, c.disc, c.userConverts);
  EXPECT_EQ(plan.Action, c.action);
  EXPECT_EQ(plan.Output.Matrix, c.matrix);
  // Only ToneMap and DiscMatrix produce filters, so KeepHdr and Carry must leave the filter text
  // empty.
  const bool converts = c.action == TColourAction::ToneMap || c.action == TColourAction::DiscMatrix;
  EXPECT_EQ(plan.Filters.empty(), !converts) << plan.Filters;
  if (c.action == TColourAction::ToneMap) {
    EXPECT_NE(plan.Filters.find("tonemap=tonemap=hable"), std::string::npos) << plan.Filters;
    // The tone map has to name the source's own transfer as its input; for kPq,
    // av_color_transfer_name gives "smpte2084", so the filters must hold "tin=smpte2084".
    EXPECT_NE(plan.Filters.find(std::string("tin=") + av_color_transfer_name(c.source.Transfer)), std::string::npos)
        << plan.Filters;
  }
}

// Test names may hold only letters, digits and underscores, so "PqToHevcAsked Sdr" becomes
// "PqToHevcAsked_Sdr". The cast to unsigned char keeps isalnum defined for bytes above 127.
INSTANTIATE_TEST_SUITE_P(Cases, ColourPlanCase, ::testing::ValuesIn(kPlanCases), [](const auto& info) {
  std::string name;
  for (const char* p = info.param.name; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return name;
});

// A full-range target such as motion JPEG still gets limited-range YUV from the filter chain
// (":r=tv"), while the output is tagged JPEG range with BT.709 primaries.
TEST(ColourPlan, ToneMappingToAFullRangeFormatEndsInLimitedYuvAndTagsFullRange) {
  const TColourPlan plan = PlanColour(kPq, 1080, AV_CODEC_ID_MJPEG, AV_PIX_FMT_YUVJ420P, THdrMode::Auto,
                                      TDiscSystem::Jpeg, false);
  ASSERT_EQ(plan.Action, TColourAction::ToneMap);
  EXPECT_EQ(plan.Output.Range, AVCOL_RANGE_JPEG);
  EXPECT_EQ(plan.Output.Primaries, AVCOL_PRI_BT709);
  EXPECT_NE(plan.Filters.find(":r=tv,format=yuv420p"), std::string::npos) << plan.Filters;
}

// DiscSystemOf takes the container name, the codec, the height and an optional frame rate. DVD and
// VCD heights pick PAL or NTSC, an "avi" with MJPEG gives Jpeg, and a plain "mpeg" container is
// not a disc.
TEST(ColourPlan, DiscSystems) {
  EXPECT_EQ(DiscSystemOf("dvd", AV_CODEC_ID_MPEG2VIDEO, 576), TDiscSystem::Pal);
  EXPECT_EQ(DiscSystemOf("dvd", AV_CODEC_ID_MPEG2VIDEO, 480), TDiscSystem::Ntsc);
  EXPECT_EQ(DiscSystemOf("vcd", AV_CODEC_ID_MPEG1VIDEO, 288), TDiscSystem::Pal);
  EXPECT_EQ(DiscSystemOf("vcd", AV_CODEC_ID_MPEG1VIDEO, 240), TDiscSystem::Ntsc);
  EXPECT_EQ(DiscSystemOf("mpeg", AV_CODEC_ID_MPEG2VIDEO, 576), TDiscSystem::None);
  EXPECT_EQ(DiscSystemOf("avi", AV_CODEC_ID_MJPEG, 480), TDiscSystem::Jpeg);
  // A null container name gives None rather than failing.
  EXPECT_EQ(DiscSystemOf(nullptr, AV_CODEC_ID_H264, 576), TDiscSystem::None);
  // The rate decides when it is known: a PAL target still at the source's 720 lines, an NTSC
  // target at a source's 576.
  EXPECT_EQ(DiscSystemOf("dvd", AV_CODEC_ID_MPEG2VIDEO, 720, AVRational{25, 1}), TDiscSystem::Pal);
  // At 25 frames per second both DVD and VCD count as PAL, even though 720 lines matches neither
  // PAL height.
  EXPECT_EQ(DiscSystemOf("vcd", AV_CODEC_ID_MPEG1VIDEO, 720, AVRational{25, 1}), TDiscSystem::Pal);
  EXPECT_EQ(DiscSystemOf("dvd", AV_CODEC_ID_MPEG2VIDEO, 576, AVRational{30000, 1001}), TDiscSystem::Ntsc);
  EXPECT_EQ(DiscSystemOf("dvd", AV_CODEC_ID_MPEG2VIDEO, 576, AVRational{24000, 1001}), TDiscSystem::Ntsc);
}

// Matching ignores case, as "KEEP" shows. Unknown or empty text returns false, and `mode` keeps
// the value from the last successful parse (Auto here).
TEST(HdrModeText, ParsesTheThreeModes) {
  THdrMode mode = THdrMode::Auto;
  EXPECT_TRUE(ParseHdrMode("KEEP", mode));
  EXPECT_EQ(mode, THdrMode::Keep);
  EXPECT_TRUE(ParseHdrMode("sdr", mode));
  EXPECT_EQ(mode, THdrMode::Sdr);
  EXPECT_TRUE(ParseHdrMode("auto", mode));
  EXPECT_EQ(mode, THdrMode::Auto);
  EXPECT_FALSE(ParseHdrMode("hdr10", mode));
  EXPECT_FALSE(ParseHdrMode("", mode));
}

// Chromaticities are stored as fractions over 50000, so 34000/50000 is x = 0.68. Minimum luminance
// is 1/10000 cd/m².
THdrMetadata Hdr10Metadata() {
  THdrMetadata m;
  m.HasMastering = true;
  m.Mastering.has_primaries = 1;
  m.Mastering.has_luminance = 1;
  // Red, green, blue as the library stores them (BT.2020), D65, 1000 / 0.0001 cd/m².
  m.Mastering.display_primaries[0][0] = {34000, 50000};
  m.Mastering.display_primaries[0][1] = {16000, 50000};
  m.Mastering.display_primaries[1][0] = {13250, 50000};
  m.Mastering.display_primaries[1][1] = {34500, 50000};
  m.Mastering.display_primaries[2][0] = {7500, 50000};
  m.Mastering.display_primaries[2][1] = {3000, 50000};
  m.Mastering.white_point[0] = {15635, 50000};
  m.Mastering.white_point[1] = {16450, 50000};
  m.Mastering.max_luminance = {1000, 1};
  m.Mastering.min_luminance = {1, 10000};
  m.HasLight = true;
  m.Light.MaxCLL = 1000;
  m.Light.MaxFALL = 400;
  return m;
}

// x265 wants green, blue, red order and luminance in 0.0001 cd/m² units: 1000 cd/m² becomes
// 10000000, and 1/10000 becomes 1. MaxCLL and MaxFALL go into max-cll.
TEST(HdrParams, X265GetsGreenBlueRedInItsUnits) {
  EXPECT_EQ(X265HdrParams(Hdr10Metadata(), true, ""),
            "master-display=G(13250,34500)B(7500,3000)R(34000,16000)WP(15635,16450)L(10000000,1):"
            "max-cll=1000,400:hdr10=1:repeat-headers=1");
}

// Keys the user already set (max-cll, repeat-headers) are left out of the generated text, and the
// user's other keys such as log-level are not echoed back.
TEST(HdrParams, TheUsersOwnX265ValuesWin) {
  EXPECT_EQ(X265HdrParams(Hdr10Metadata(), true, "log-level=error:max-cll=500,100:repeat-headers=0"),
            "master-display=G(13250,34500)B(7500,3000)R(34000,16000)WP(15635,16450)L(10000000,1):hdr10=1");
}

// With the HDR10 flag false and no metadata, x265 gets only repeat-headers, and SVT-AV1 gets
// nothing at all.
TEST(HdrParams, HlgWithoutMetadataOnlyRepeatsHeaders) {
  EXPECT_EQ(X265HdrParams(THdrMetadata{}, false, ""), "repeat-headers=1");
  EXPECT_EQ(SvtAv1HdrParams(THdrMetadata{}, ""), "");
}

// SVT-AV1 gets the same values as decimals and luminance in plain cd/m². For example, 13250/50000
// gives 0.265 and 34500/50000 gives 0.69. The user's "tune=0" is not repeated in the result.
TEST(HdrParams, SvtAv1GetsPlainNumbers) {
  EXPECT_EQ(SvtAv1HdrParams(Hdr10Metadata(), "tune=0"),
            "mastering-display=G(0.265,0.69)B(0.15,0.06)R(0.68,0.32)WP(0.3127,0.329)L(1000,0.0001):"
            "content-light=1000,400:enable-hdr=1");
}

// JoinParams puts ':' between the two lists and drops either side that is empty, so no stray
// separator appears.
TEST(HdrParams, JoinKeepsTheExistingList) {
  EXPECT_EQ(JoinParams("", "a=1"), "a=1");
  EXPECT_EQ(JoinParams("a=1", ""), "a=1");
  EXPECT_EQ(JoinParams("a=1", "b=2"), "a=1:b=2");
}

}  // namespace
