// HDR and colour through tellamo-cli: 10-bit HEVC sources in PQ (with mastering display and
// content light metadata) and HLG convert through every shipped preset to 8-bit SDR tagged BT.709
// (BT.601 for the disc targets and Motion JPEG); a tone-mapped picture matches what the ffmpeg
// program's zscale/tonemap chain makes; outputs that can carry HDR keep it with its metadata; a
// BT.709 source keeps its description; an HD source is converted to BT.601 for a disc.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <set>

#include "cli/CliRun.h"
#include "common/Fixtures.h"
#include "common/Probe.h"
#include "common/ShippedPresets.h"
#include "profiles/OptionBuilder.h"
#include "profiles/ProfileSettings.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

using namespace tellamo;
using namespace tellamo::testing;

namespace fs = std::filesystem;

namespace {

// The mastering display of the PQ clip (x265's units: 0.00002 and 0.0001 cd/m²) and its light level.
constexpr const char* kMasterDisplay = "G(13250,34500)B(7500,3000)R(34000,16000)WP(15635,16450)L(10000000,1)";

std::string PqClip() {
  return MakeMedia("hdr_pq_mastering.mkv",
                   "-f lavfi -i testsrc2=size=320x180:rate=10 -t 0.5 -pix_fmt yuv420p10le -c:v libx265 "
                   "-color_primaries bt2020 -color_trc smpte2084 -colorspace bt2020nc -x265-params " +
                       ShellQuote("log-level=error:hdr10=1:repeat-headers=1:master-display=" +
                                  std::string(kMasterDisplay) + ":max-cll=1000,400"));
}

std::string HlgClip() {
  return MakeMedia("hdr_hlg.mp4",
                   "-f lavfi -i testsrc2=size=320x180:rate=10 -t 0.5 -pix_fmt yuv420p10le -c:v libx265 "
                   "-color_primaries bt2020 -color_trc arib-std-b67 -colorspace bt2020nc -x265-params log-level=error");
}

std::string Bt709HdClip() {
  return MakeMedia("hdr_bt709_720p.mp4",
                   "-f lavfi -i testsrc2=size=1280x720:rate=10 -t 0.5 "
                   "-vf setparams=color_primaries=bt709:color_trc=bt709:colorspace=bt709 -c:v libx264 -preset "
                   "ultrafast -pix_fmt yuv420p");
}

// A mid green, coded with the BT.709 matrix and tagged so: the BT.601 matrix gives it a luma
// about 12 levels lower, well beyond the encoders' error on a flat picture.
std::string Bt709GreenClip() {
  return MakeMedia("hdr_green_bt709_720p.mp4",
                   "-f lavfi -i color=c=0x40C040:size=1280x720:rate=10 -t 0.5 "
                   "-vf scale=out_color_matrix=bt709,setparams=color_primaries=bt709:color_trc=bt709:colorspace=bt709,"
                   "format=yuv420p -c:v libx264 -preset ultrafast");
}

// The tone mapping as the ffmpeg program's zscale/tonemap chain does it, to 8-bit BT.709.
constexpr const char* kReferenceChain =
    "zscale=t=linear:npl=100,format=gbrpf32le,zscale=p=bt709,tonemap=tonemap=hable:desat=0,"
    "zscale=t=bt709:m=bt709:r=tv,format=yuv420p";

std::vector<std::string> ShippedPresets() {
  return ShippedPresetNames([](const std::string& file) {
    TProfileSettings settings;
    settings.LoadPreset(file);
    return !ReadFormatSettings(settings.Rows()).NoVideo;  // audio-only: no picture
  });
}

std::string ParamName(const std::string& text) {
  std::string name;
  for (char c : text) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

struct TConversion {
  int exitCode = -1;
  std::string log;
  std::string file;
};

// `source` converted in a fresh folder: with a preset (`preset` = "Category/Name") or, when
// `preset` is empty, with the option text into `output`.
TConversion Convert(const std::string& source, const std::string& preset, const std::string& options,
                    const std::string& output = "out.mkv") {
  TConversion c;
  const std::string dir = TempDir();
  const std::string input = "in" + fs::path(source).extension().string();
  fs::copy_file(source, dir + "/" + input);
  if (!preset.empty()) {
    TProfileSettings settings;
    settings.LoadPreset(ProfileFolder() + "/" + preset + ".xml");
    c.exitCode = RunCli(dir, "--profile " + ShellQuote(preset) + " -o out " + input, &c.log);
    c.file = dir + "/out/in" + ReadFormatSettings(settings.Rows()).Extension;
  } else {
    c.exitCode = RunCli(dir, "--options " + ShellQuote(options) + " --output " + output + " " + input, &c.log);
    c.file = dir + "/" + output;
  }
  return c;
}

int BitDepth(const std::string& pixFmt) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(av_get_pix_fmt(pixFmt.c_str()));
  return d ? d->comp[0].depth : -1;
}

struct TMeans {
  double y = 0, u = 0, v = 0;
};

// The plane means of a yuv420p picture; with `centre`, of the middle half in each direction
// only (a disc frame's bars and pad columns stay outside it).
TMeans PlaneMeans(const std::vector<uint8_t>& picture, int width, int height, bool centre = false) {
  TMeans m;
  const int cw = (width + 1) / 2, ch = (height + 1) / 2;
  const size_t ySize = static_cast<size_t>(width) * height;
  const size_t cSize = static_cast<size_t>(cw) * ch;
  if (width <= 0 || height <= 0 || picture.size() < ySize + 2 * cSize) return {-1, -1, -1};
  auto mean = [&](size_t from, int w, int h) {
    const int x0 = centre ? w / 4 : 0, y0 = centre ? h / 4 : 0;
    const int x1 = centre ? w - w / 4 : w, y1 = centre ? h - h / 4 : h;
    double sum = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) sum += picture[from + static_cast<size_t>(y) * w + x];
    return sum / (static_cast<double>(x1 - x0) * (y1 - y0));
  };
  m.y = mean(0, width, height);
  m.u = mean(ySize, cw, ch);
  m.v = mean(ySize + cSize, cw, ch);
  return m;
}

// The first picture of the file in `pixFmt` (a 4:2:0 layout) as it is decoded, without a range
// conversion when the format is the file's own.
TMeans FirstFrameMeans(const std::string& path, const std::string& pixFmt = "yuv420p", bool centre = false) {
  int w = 0, h = 0;
  const std::vector<uint8_t> picture = DecodeFrame(path, 0, pixFmt, &w, &h);
  return PlaneMeans(picture, w, h, centre);
}

// The first picture of `source` through `chain` with the ffmpeg program (empty chain: only the
// depth conversion, i.e. the HDR picture shown as it is).
TMeans ReferenceMeans(const std::string& source, const std::string& chain, int width = 320, int height = 180) {
  const std::string raw = TempDir() + "/reference.yuv";
  const std::string cmd = "ffmpeg -nostdin -v error -y -i " + ShellQuote(source) + " -frames:v 1 " +
                          (chain.empty() ? std::string() : "-vf " + ShellQuote(chain) + " ") +
                          "-f rawvideo -pix_fmt yuv420p " + ShellQuote(raw);
  if (RunCommand(cmd) != 0) return {-1, -1, -1};
  const std::string bytes = ReadFile(raw);
  return PlaneMeans(std::vector<uint8_t>(bytes.begin(), bytes.end()), width, height);
}

// `ffprobe` lines "key=value" of the first video stream's side data (stream) or its first frame's.
std::string SideData(const std::string& path, bool frame) {
  std::string out;
  const std::string what = frame ? "-read_intervals %+#1 -show_frames -show_entries frame_side_data"
                                 : "-show_entries stream_side_data";
  RunCommand("ffprobe -v error -select_streams v:0 " + what + " -of default=nw=1 " + ShellQuote(path), &out);
  return out;
}

// The colour description each shipped preset's output is to have, from any source with a
// description: BT.601 for the disc targets (625 or 525 lines) and Motion JPEG (the matrix only),
// BT.709 for the others. Codecs and containers without a place for it leave it out ("unknown").
struct TExpectedColour {
  std::string primaries, transfer, matrix;
  bool mustHave;  // the codec writes the description in its stream
};

TExpectedColour ExpectedColour(const std::string& preset, const std::string& codec) {
  TProfileSettings settings;
  settings.LoadPreset(ProfileFolder() + "/" + preset + ".xml");
  const TFormatSettings format = ReadFormatSettings(settings.Rows());
  const bool mustHave = codec == "h264" || codec == "mpeg2video";
  if (format.VideoCodec == "dvd" || format.VideoCodec == "vcd") {
    if (format.TVSystem == "PAL") return {"bt470bg", "smpte170m", "bt470bg", mustHave};
    return {"smpte170m", "smpte170m", "smpte170m", mustHave};
  }
  if (codec == "mjpeg") return {"", "", "bt470bg", false};
  return {"bt709", "bt709", "bt709", mustHave};
}

// A reported value matches (or the codec has no place for it and none is reported).
void ExpectTag(const ProbeStream& video, const std::string& key, const std::string& expected, bool mustHave) {
  const std::string actual = video.Str(key);
  if (actual.empty() || actual == "unknown") {
    EXPECT_FALSE(mustHave && !expected.empty()) << key << " missing";
    return;
  }
  EXPECT_EQ(actual, expected) << key;
}

struct TSource {
  const char* name;
  std::string (*file)();
  const char* hdrTransfer;  // ffprobe's name of the HDR transfer; "" for SDR
  int depth;
};

const TSource kSources[] = {
    {"PQ", PqClip, "smpte2084", 10}, {"HLG", HlgClip, "arib-std-b67", 10}, {"BT709", Bt709HdClip, "", 8}};

// The output's depth: a pinned <pixelformat>'s; H.265, AV1, VP9 and FFV1 keep the source's;
// ProRes is 10-bit only; every other encoder (GIF's palette included) makes 8 bits.
int ExpectedDepth(const TFormatSettings& format, int sourceDepth) {
  if (!format.PixelFormat.empty()) return BitDepth(format.PixelFormat);
  static const std::set<std::string> keepDepth = {"H.265", "AV1", "VP9", "FFV1"};
  if (keepDepth.count(format.VideoCodecName)) return sourceDepth;
  if (format.VideoCodecName == "ProRes") return 10;
  return 8;
}

// HDR stays where the preset says Keep, or, without <hdr>, where the encoder and the depth can
// carry it (H.265 Main10, AV1, VP9 profile 2); the rest is tone-mapped.
bool KeepsHdr(const TFormatSettings& format, int depth) {
  if (format.Hdr == "Keep") return true;
  if (!format.Hdr.empty()) return false;
  static const std::set<std::string> carriers = {"H.265", "AV1", "VP9"};
  return carriers.count(format.VideoCodecName) && depth >= 10;
}

class ShippedPresetColour : public ::testing::TestWithParam<std::tuple<std::string, TSource>> {};

TEST_P(ShippedPresetColour, HasTheTargetsDepthAndDescription) {
  const auto& [preset, source] = GetParam();
  TProfileSettings settings;
  settings.LoadPreset(ProfileFolder() + "/" + preset + ".xml");
  const TFormatSettings format = ReadFormatSettings(settings.Rows());
  const TConversion c = Convert(source.file(), preset, "");
  ASSERT_EQ(c.exitCode, 0) << c.log;
  const ProbeResult p = Probe(c.file);
  ASSERT_TRUE(p.ok) << p.error << "\n" << c.log;
  const ProbeStream* video = p.First("video");
  ASSERT_NE(video, nullptr);
  const int depth = ExpectedDepth(format, source.depth);
  EXPECT_EQ(BitDepth(video->Str("pix_fmt")), depth) << video->Str("pix_fmt");
  if (*source.hdrTransfer && KeepsHdr(format, depth)) {
    EXPECT_EQ(video->Str("color_primaries"), "bt2020");
    EXPECT_EQ(video->Str("color_transfer"), source.hdrTransfer);
    EXPECT_EQ(video->Str("color_space"), "bt2020nc");
    return;
  }
  const TExpectedColour expected = ExpectedColour(preset, video->Codec());
  ExpectTag(*video, "color_primaries", expected.primaries, expected.mustHave);
  ExpectTag(*video, "color_transfer", expected.transfer, expected.mustHave);
  ExpectTag(*video, "color_space", expected.matrix, expected.mustHave);
}

INSTANTIATE_TEST_SUITE_P(Shipped, ShippedPresetColour,
                         ::testing::Combine(::testing::ValuesIn(ShippedPresets()), ::testing::ValuesIn(kSources)),
                         [](const auto& info) {
                           return ParamName(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
                         });

// The tone-mapped picture against the ffmpeg program's chain, at the source's size, bigger (the
// engine tone-maps before the scaler) and smaller (after it).
struct TToneMapCase {
  const char* name;
  const char* options;
};

const TToneMapCase kToneMapCases[] = {
    {"SameSize", "-c:v libx264 -preset ultrafast -an"},
    {"Upscaled", "-c:v libx264 -preset ultrafast -s 640x360 -an"},
    {"Downscaled", "-c:v libx264 -preset ultrafast -s 160x90 -an"},
    {"WithUserFilter", "-c:v libx264 -preset ultrafast -vf hflip -an"},
    // A chain with labels whose first filter has none (as the GIF presets' palette chain).
    {"WithLabelledChain", "-c:v libx264 -preset ultrafast -vf split[a][b];[a][b]hstack -an"},
    {"Mpeg4", "-c:v mpeg4 -q:v 2 -an"},
};

class ToneMapping : public ::testing::TestWithParam<std::tuple<TToneMapCase, TSource>> {};

TEST_P(ToneMapping, MeansMatchTheZscaleTonemapReference) {
  const auto& [tc, source] = GetParam();
  const TConversion c = Convert(source.file(), "", tc.options);
  ASSERT_EQ(c.exitCode, 0) << c.log;
  const TMeans out = FirstFrameMeans(c.file);
  const TMeans reference = ReferenceMeans(source.file(), kReferenceChain);
  const TMeans untouched = ReferenceMeans(source.file(), "");
  ASSERT_GT(reference.y, 0);
  // Without tone mapping the picture is much brighter: the tolerance below tells them apart.
  ASSERT_GT(std::abs(untouched.y - reference.y), 15);
  EXPECT_NEAR(out.y, reference.y, 2.5);
  EXPECT_NEAR(out.u, reference.u, 2.0);
  EXPECT_NEAR(out.v, reference.v, 2.0);
  const ProbeResult probed = Probe(c.file);
  const ProbeStream* video = probed.First("video");
  ASSERT_NE(video, nullptr);
  EXPECT_EQ(video->Str("color_transfer"), "bt709");
}

INSTANTIATE_TEST_SUITE_P(Sources, ToneMapping,
                         ::testing::Combine(::testing::ValuesIn(kToneMapCases),
                                            ::testing::Values(kSources[0], kSources[1])),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

// A user's own chain that converts the colours gets no second conversion.
TEST(ToneMappingUserChain, IsTheOnlyConversion) {
  const std::string options = std::string("-c:v libx264 -preset ultrafast -an -vf ") + kReferenceChain;
  const TConversion c = Convert(PqClip(), "", options);
  ASSERT_EQ(c.exitCode, 0) << c.log;
  const TMeans out = FirstFrameMeans(c.file);
  const TMeans reference = ReferenceMeans(PqClip(), kReferenceChain);
  EXPECT_NEAR(out.y, reference.y, 2.5);
  EXPECT_NEAR(out.u, reference.u, 2.0);
  EXPECT_NEAR(out.v, reference.v, 2.0);
}

// -hdr keep on an 8-bit H.264 output: no tone mapping, the PQ description stays.
TEST(HdrMode, KeepLeavesThePicturesAndTagsAlone) {
  const TConversion c = Convert(PqClip(), "", "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -hdr keep -an");
  ASSERT_EQ(c.exitCode, 0) << c.log;
  const ProbeResult probed = Probe(c.file);
  const ProbeStream* video = probed.First("video");
  ASSERT_NE(video, nullptr);
  EXPECT_EQ(video->Str("color_transfer"), "smpte2084");
  EXPECT_EQ(video->Str("color_primaries"), "bt2020");
  const TMeans out = FirstFrameMeans(c.file);
  const TMeans untouched = ReferenceMeans(PqClip(), "");
  EXPECT_NEAR(out.y, untouched.y, 2.5);
}

// -hdr sdr on a 10-bit HEVC output, which would keep HDR by default: 10-bit SDR BT.709.
TEST(HdrMode, SdrToneMapsATenBitHevcOutput) {
  const TConversion c = Convert(PqClip(), "", "-c:v libx265 -x265-params log-level=error -hdr sdr -an");
  ASSERT_EQ(c.exitCode, 0) << c.log;
  const ProbeResult probed = Probe(c.file);
  const ProbeStream* video = probed.First("video");
  ASSERT_NE(video, nullptr);
  EXPECT_EQ(video->Str("pix_fmt"), "yuv420p10le");
  EXPECT_EQ(video->Str("color_transfer"), "bt709");
  EXPECT_EQ(video->Str("color_primaries"), "bt709");
  EXPECT_EQ(video->Str("color_space"), "bt709");
  const TMeans out = FirstFrameMeans(c.file);
  EXPECT_NEAR(out.y, ReferenceMeans(PqClip(), kReferenceChain).y, 2.5);
}

TEST(HdrMode, AnUnknownModeIsRefused) {
  const TConversion c = Convert(PqClip(), "", "-c:v libx264 -hdr bright -an");
  EXPECT_NE(c.exitCode, 0);
  EXPECT_TRUE(Contains(c.log, "Invalid HDR mode: bright")) << c.log;
}

// Outputs that keep HDR: the description, and the metadata in the stream (SEI / metadata OBUs)
// and in the container.
struct TKeepCase {
  const char* name;
  const char* options;
  const char* output;
  const char* redX;  // the mastering display's red x as ffprobe prints it (the codec's units)
  bool container;    // the container carries the metadata too
};

const TKeepCase kKeepCases[] = {
    {"HevcMatroska", "-c:v libx265 -x265-params log-level=error -an", "out.mkv", "red_x=34000/50000", true},
    {"HevcMp4", "-c:v libx265 -x265-params log-level=error -an", "out.mp4", "red_x=34000/50000", true},
    {"Av1Matroska", "-c:v libsvtav1 -preset 12 -an", "out.mkv", "red_x=44564/65536", true},
};

class KeepHdr : public ::testing::TestWithParam<TKeepCase> {};

TEST_P(KeepHdr, KeepsPqTagsAndMetadata) {
  const TKeepCase& kc = GetParam();
  const TConversion c = Convert(PqClip(), "", kc.options, kc.output);
  ASSERT_EQ(c.exitCode, 0) << c.log;
  const ProbeResult probed = Probe(c.file);
  const ProbeStream* video = probed.First("video");
  ASSERT_NE(video, nullptr);
  EXPECT_EQ(video->Str("pix_fmt"), "yuv420p10le");
  EXPECT_EQ(video->Str("color_primaries"), "bt2020");
  EXPECT_EQ(video->Str("color_transfer"), "smpte2084");
  EXPECT_EQ(video->Str("color_space"), "bt2020nc");
  const std::string frame = SideData(c.file, true);
  EXPECT_TRUE(Contains(frame, "side_data_type=Mastering display metadata")) << frame;
  EXPECT_TRUE(Contains(frame, kc.redX)) << frame;
  EXPECT_TRUE(Contains(frame, "max_content=1000")) << frame;
  EXPECT_TRUE(Contains(frame, "max_average=400")) << frame;
  if (kc.container) {
    const std::string stream = SideData(c.file, false);
    EXPECT_TRUE(Contains(stream, "side_data_type=Mastering display metadata")) << stream;
    EXPECT_TRUE(Contains(stream, "side_data_type=Content light level metadata")) << stream;
  }
  // The tone mapping stayed out: the pictures are the source's.
  EXPECT_NEAR(FirstFrameMeans(c.file).y, ReferenceMeans(PqClip(), "").y, 2.5);
}

INSTANTIATE_TEST_SUITE_P(Outputs, KeepHdr, ::testing::ValuesIn(kKeepCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A file whose metadata is in the container only (the first conversion's Matroska output has it
// there and in the stream; a copy of the stream into a raw HEVC file would lose both, so the
// container path is checked through a second generation to AV1, whose encoder gets the values).
TEST(KeepHdrMetadata, FromTheContainerOfAnEarlierOutput) {
  const TConversion first = Convert(PqClip(), "", "-c:v libx265 -x265-params log-level=error -an", "first.mkv");
  ASSERT_EQ(first.exitCode, 0) << first.log;
  const TConversion second = Convert(first.file, "", "-c:v libsvtav1 -preset 12 -an", "second.mkv");
  ASSERT_EQ(second.exitCode, 0) << second.log;
  const std::string frame = SideData(second.file, true);
  EXPECT_TRUE(Contains(frame, "red_x=44564/65536")) << frame;
  EXPECT_TRUE(Contains(frame, "max_content=1000")) << frame;
}

TEST(KeepHdr, HlgKeepsItsTransfer) {
  const TConversion c = Convert(HlgClip(), "", "-c:v libx265 -x265-params log-level=error -an");
  ASSERT_EQ(c.exitCode, 0) << c.log;
  const ProbeResult probed = Probe(c.file);
  const ProbeStream* video = probed.First("video");
  ASSERT_NE(video, nullptr);
  EXPECT_EQ(video->Str("pix_fmt"), "yuv420p10le");
  EXPECT_EQ(video->Str("color_transfer"), "arib-std-b67");
  EXPECT_EQ(video->Str("color_primaries"), "bt2020");
}

// A preset's <pixelformat> and <hdr> reach the conversion: H.264 High 10 keeping PQ, or
// tone-mapped to 10-bit SDR.
TEST(HdrPreset, PixelFormatAndHdrElementsDecide) {
  struct Case {
    const char* hdr;
    const char* transfer;
  } cases[] = {{"Keep", "smpte2084"}, {"SDR", "bt709"}};
  for (const Case& pc : cases) {
    const std::string dir = TempDir();
    fs::create_directories(dir + "/presets/Mine");
    WriteText(dir + "/presets/Mine/Ten.xml",
              std::string("<?xml version=\"1.0\"?><preset><name>Ten</name><description>d</description>"
                          "<generalsettings><fileextensions items=\".mkv\">.mkv</fileextensions></generalsettings>"
                          "<videosettings><encoder items=\"H.264\">H.264</encoder>"
                          "<bitrate items=\"Auto\">Auto</bitrate><size items=\"Auto\">Auto</size>"
                          "<pixelformat items=\"Auto,yuv420p10le\">yuv420p10le</pixelformat>"
                          "<hdr items=\"Keep,SDR\">") +
                  pc.hdr +
                  "</hdr></videosettings><audiosettings><audioencoder items=\"AAC\">AAC</audioencoder>"
                  "<disable>1</disable></audiosettings></preset>");
    fs::copy_file(PqClip(), dir + "/in.mkv");
    std::string log;
    ASSERT_EQ(RunCli(dir, "--profile-dir presets --profile Mine/Ten -o out in.mkv", &log), 0) << log;
    const ProbeResult probed = Probe(dir + "/out/in.mkv");
    const ProbeStream* video = probed.First("video");
    ASSERT_NE(video, nullptr) << log;
    EXPECT_EQ(video->Codec(), "h264");
    EXPECT_EQ(video->Str("pix_fmt"), "yuv420p10le") << pc.hdr;
    EXPECT_EQ(video->Str("color_transfer"), pc.transfer) << pc.hdr;
  }
}

// An HD BT.709 picture becomes BT.601 for a disc target (with the primaries of its television
// system) and for Motion JPEG (the matrix only, full range): the values are what the ffmpeg
// program's colorspace filter makes of the source, not only the tags.
struct TMatrixCase {
  const char* preset;
  const char* reference;  // the ffmpeg program's conversion of the source
  const char* decodeAs;   // the output's own pixel format, read without conversion
};

const TMatrixCase kMatrixCases[] = {
    {"DVD/DVD PAL", "colorspace=all=bt601-6-625:iall=bt709", "yuv420p"},
    {"DVD/DVD NTSC", "colorspace=all=bt601-6-525:iall=bt709", "yuv420p"},
    {"DVD/VCD PAL", "colorspace=all=bt601-6-625:iall=bt709", "yuv420p"},
    {"AVI/Motion JPEG", "colorspace=space=bt470bg:primaries=bt709:trc=bt709:range=pc:iall=bt709", "yuvj420p"},
    {"iPad/iPad 720p", "", "yuv420p"},  // HD stays BT.709: the source's values
};

class DiscMatrix : public ::testing::TestWithParam<TMatrixCase> {};

TEST_P(DiscMatrix, ValuesMatchTheColorspaceReference) {
  const TMatrixCase& mc = GetParam();
  const TConversion c = Convert(Bt709GreenClip(), mc.preset, "");
  ASSERT_EQ(c.exitCode, 0) << c.log;
  // The flat picture's centre: a 16:9 source is letterboxed in a VCD's 4:3 frame.
  const TMeans out = FirstFrameMeans(c.file, mc.decodeAs, true);
  const TMeans reference = ReferenceMeans(Bt709GreenClip(), mc.reference, 1280, 720);
  ASSERT_GT(reference.y, 0);
  EXPECT_NEAR(out.y, reference.y, 2.5);
  EXPECT_NEAR(out.u, reference.u, 2.5);
  EXPECT_NEAR(out.v, reference.v, 2.5);
  if (*mc.reference) {
    const TMeans source = ReferenceMeans(Bt709GreenClip(), "", 1280, 720);
    EXPECT_GT(std::abs(source.y - reference.y), 8) << "the case tells the matrices apart";
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, DiscMatrix, ::testing::ValuesIn(kMatrixCases),
                         [](const auto& info) { return ParamName(info.param.preset); });

}  // namespace
