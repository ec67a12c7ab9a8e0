// Sources in pixel formats the presets' encoders do not take as they are (10-bit, 4:2:2, 4:4:4,
// grey) convert through every shipped preset: the picture goes to the format the encoder and its
// profile take. A BT.709 source keeps its colour description.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "common/Fixtures.h"
#include "common/Probe.h"
#include "common/ShippedPresets.h"
#include "profiles/OptionBuilder.h"
#include "profiles/ProfileSettings.h"

using namespace tellamo;
using namespace tellamo::testing;

namespace fs = std::filesystem;

namespace {

std::vector<std::string> ShippedPresets(bool h264) {
  return ShippedPresetNames([h264](const std::string& file) {
    TProfileSettings settings;
    settings.LoadPreset(file);
    const TFormatSettings format = ReadFormatSettings(settings.Rows());
    // Audio-only presets make no picture (their encoder row is only what the form shows).
    return !format.NoVideo && (format.VideoCodec == "libx264") == h264;
  });
}

struct TSource {
  const char* name;
  const char* file;
  const char* encoding;  // the ffmpeg arguments after the lavfi picture
};

// Half a second at 10 pictures a second, small: the presets' large sizes stay quick.
const TSource kSources[] = {
    {"H265_10bit_420", "pf_10bit_420.mp4", "-c:v libx265 -pix_fmt yuv420p10le -x265-params log-level=error"},
    {"H265_10bit_422", "pf_10bit_422.mp4", "-c:v libx265 -pix_fmt yuv422p10le -x265-params log-level=error"},
    {"H264_8bit_444", "pf_8bit_444.mp4", "-c:v libx264 -preset ultrafast -pix_fmt yuv444p"},
    {"FFV1_grey", "pf_grey.mkv", "-c:v ffv1 -pix_fmt gray"},
};

std::string SourceFile(const TSource& source) {
  return MakeMedia(source.file, std::string("-f lavfi -i testsrc=size=160x120:rate=10 -t 0.5 ") + source.encoding);
}

// Converts `source` with the preset into a fresh folder; the output's first video stream.
ProbeResult Convert(const std::string& preset, const std::string& source, std::string& extension, std::string& log) {
  TProfileSettings settings;
  settings.LoadPreset(ProfileFolder() + "/" + preset + ".xml");
  extension = ReadFormatSettings(settings.Rows()).Extension;
  const std::string dir = TempDir();
  const std::string input = "in" + fs::path(source).extension().string();
  fs::copy_file(source, dir + "/" + input);
  const int status = RunCommand("cd " + ShellQuote(dir) + " && " + ShellQuote(BinDir() + "/tellamo-cli") +
                                    " --profile " + ShellQuote(preset) + " -o out " + input + " </dev/null",
                                &log);
  if (status != 0) {
    ProbeResult failed;
    failed.error = "tellamo-cli exited with " + std::to_string(status);
    return failed;
  }
  return Probe(dir + "/out/in" + extension);
}

// What ffprobe calls the stream of the preset's "-profile:v" word.
std::string ProbedProfile(const std::string& preset) {
  TProfileSettings settings;
  settings.LoadPreset(ProfileFolder() + "/" + preset + ".xml");
  const std::string text = ReadFormatSettings(settings.Rows()).H264;
  const std::string key = "-profile:v ";
  const size_t at = text.find(key);
  if (at == std::string::npos) return "";
  const std::string word = text.substr(at + key.size(), text.find(' ', at + key.size()) - at - key.size());
  if (word == "baseline") return "Constrained Baseline";
  if (word == "main") return "Main";
  if (word == "high") return "High";
  return word;
}

std::string ParamName(const std::string& text) {
  std::string name;
  for (char c : text) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

class H264PresetSource : public ::testing::TestWithParam<std::tuple<std::string, TSource>> {};

TEST_P(H264PresetSource, EncodesEightBit420InThePresetsProfile) {
  const auto& [preset, source] = GetParam();
  std::string extension, log;
  const ProbeResult p = Convert(preset, SourceFile(source), extension, log);
  ASSERT_TRUE(p.ok) << p.error << "\n" << log;
  const ProbeStream* video = p.First("video");
  ASSERT_NE(video, nullptr);
  EXPECT_EQ(video->Codec(), "h264");
  EXPECT_EQ(video->Str("pix_fmt"), "yuv420p");
  const std::string profile = ProbedProfile(preset);
  ASSERT_FALSE(profile.empty()) << "the shipped H.264 presets name their profile";
  EXPECT_EQ(video->Str("profile"), profile);
}

INSTANTIATE_TEST_SUITE_P(Shipped, H264PresetSource,
                         ::testing::Combine(::testing::ValuesIn(ShippedPresets(true)), ::testing::ValuesIn(kSources)),
                         [](const auto& info) {
                           return ParamName(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
                         });

// What a 10-bit 4:2:0 picture becomes with each encoder family (the preset's encoder row).
// H.265 Main10, AV1, VP9 profile 2 and FFV1 keep the depth; ProRes is 4:2:2 10-bit by design;
// DNxHR HQ is 8-bit 4:2:2; GIF is a palette picture, decoded as RGB; every other encoder (MPEG-1/2/4,
// H.263, WMV, Motion JPEG...) gets 8-bit 4:2:0. A preset's <pixelformat> pins the format.
struct TFamilyFormat {
  const char* encoder;  // the "Video Codec" text
  const char* codec;    // what ffprobe calls the stream
  std::set<std::string> formats;
};

const TFamilyFormat kFamilyFormats[] = {
    {"H.265", "hevc", {"yuv420p10le"}},      {"AV1", "av1", {"yuv420p10le"}},
    {"VP9", "vp9", {"yuv420p10le"}},         {"FFV1", "ffv1", {"yuv420p10le"}},
    {"ProRes", "prores", {"yuv422p10le"}},   {"DNxHR", "dnxhd", {"yuv422p"}},
    {"GIF", "gif", {"bgra", "pal8"}},
};

const std::set<std::string> kEightBit420 = {"yuv420p", "yuvj420p"};

class OtherPresetTenBit : public ::testing::TestWithParam<std::string> {};

TEST_P(OtherPresetTenBit, EncodesTheFormatItsEncoderTakes) {
  TProfileSettings settings;
  settings.LoadPreset(ProfileFolder() + "/" + GetParam() + ".xml");
  const TFormatSettings format = ReadFormatSettings(settings.Rows());
  const TFamilyFormat* family = nullptr;
  for (const TFamilyFormat& f : kFamilyFormats)
    if (format.VideoCodecName == f.encoder) family = &f;
  // DNxHR takes no picture smaller than 256x120: its source is larger.
  const bool large = family && std::string(family->codec) == "dnxhd";
  const std::string source =
      large ? MakeMedia("pf_10bit_420_large.mp4",
                        "-f lavfi -i testsrc=size=320x180:rate=10 -t 0.5 -c:v libx265 -pix_fmt yuv420p10le "
                        "-x265-params log-level=error")
            : SourceFile(kSources[0]);
  std::string extension, log;
  const ProbeResult p = Convert(GetParam(), source, extension, log);
  ASSERT_TRUE(p.ok) << p.error << "\n" << log;
  const ProbeStream* video = p.First("video");
  ASSERT_NE(video, nullptr);
  const std::string pixFmt = video->Str("pix_fmt");
  if (family) {
    EXPECT_EQ(video->Codec(), family->codec);
  }
  if (!format.PixelFormat.empty()) {
    EXPECT_EQ(pixFmt, format.PixelFormat) << "the preset pins it";
  } else {
    const std::set<std::string>& expected = family ? family->formats : kEightBit420;
    EXPECT_TRUE(expected.count(pixFmt)) << pixFmt << " from a 10-bit 4:2:0 source, encoder " << format.VideoCodecName;
  }
}

INSTANTIATE_TEST_SUITE_P(Shipped, OtherPresetTenBit, ::testing::ValuesIn(ShippedPresets(false)),
                         [](const auto& info) { return ParamName(info.param); });

TEST(CliColourDescription, Bt709SourceKeepsItsTagsThroughADownscale) {
  const std::string source = MakeMedia(
      "pf_bt709_720p.mp4",
      "-f lavfi -i testsrc=size=1280x720:rate=10 -t 0.5 "
      "-vf setparams=color_primaries=bt709:color_trc=bt709:colorspace=bt709 -c:v libx264 -preset ultrafast "
      "-pix_fmt yuv420p");
  std::string extension, log;
  const ProbeResult p = Convert("iPad/iPad 480p", source, extension, log);
  ASSERT_TRUE(p.ok) << p.error << "\n" << log;
  const ProbeStream* video = p.First("video");
  ASSERT_NE(video, nullptr);
  EXPECT_EQ(video->Int("width"), 854);
  EXPECT_EQ(video->Int("height"), 480);
  EXPECT_EQ(video->Str("color_primaries"), "bt709");
  EXPECT_EQ(video->Str("color_transfer"), "bt709");
  EXPECT_EQ(video->Str("color_space"), "bt709");
  EXPECT_EQ(video->Str("color_range"), "tv");
}

// The 10-bit BT.2020 source converted to 8 bits keeps its description too: the chain changes
// the depth, not the colours.
TEST(CliColourDescription, TenBitSourceKeepsItsTagsThroughTheDepthConversion) {
  const std::string source = MakeMedia(
      "pf_bt2020_10bit.mp4",
      "-f lavfi -i testsrc=size=160x120:rate=10 -t 0.5 "
      "-vf setparams=color_primaries=bt2020:color_trc=bt2020-10:colorspace=bt2020nc -c:v libx265 "
      "-pix_fmt yuv420p10le -x265-params log-level=error");
  std::string extension, log;
  const ProbeResult p = Convert("iPad/iPad 720p", source, extension, log);
  ASSERT_TRUE(p.ok) << p.error << "\n" << log;
  const ProbeStream* video = p.First("video");
  ASSERT_NE(video, nullptr);
  EXPECT_EQ(video->Str("pix_fmt"), "yuv420p");
  EXPECT_EQ(video->Str("color_primaries"), "bt2020");
  EXPECT_EQ(video->Str("color_transfer"), "bt2020-10");
  EXPECT_EQ(video->Str("color_space"), "bt2020nc");
}

}  // namespace
