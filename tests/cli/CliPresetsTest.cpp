// Every shipped preset converts a clip through tellamo-cli and the engine; the native filters are
// known to the program.
#include <cstdio>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "cli/CliRun.h"
#include "common/Fixtures.h"
#include "common/Probe.h"
#include "common/ShippedPresets.h"
#include "profiles/OptionBuilder.h"
#include "profiles/ProfileSettings.h"

using namespace tellamo;

namespace fs = std::filesystem;
using namespace tellamo::testing;

namespace {

// Two seconds at a low picture rate: the presets' large frame sizes stay quick to encode.
std::string Clip() {
  return MakeMedia("cli_preset_clip.mp4",
                   "-f lavfi -i testsrc=size=160x120:rate=5 -f lavfi -i sine=frequency=440:sample_rate=44100 -t 2 "
                   "-ac 2 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -shortest");
}

std::string Expected(const std::map<std::string, std::string>& names, const std::string& text) {
  const auto it = names.find(text);
  return it == names.end() ? text : it->second;
}

struct TPresetRun {
  int exitCode = -1;
  std::string log;   // what tellamo-cli printed
  std::string file;  // the output file
};

// The clip converted with a preset, once per test program run: the checks below share the output.
const TPresetRun& ConvertWithPreset(const std::string& preset, const std::string& extension) {
  static std::map<std::string, TPresetRun> runs;
  const auto known = runs.find(preset);
  if (known != runs.end()) return known->second;
  TPresetRun run;
  const std::string dir = TempDir();
  fs::copy_file(Clip(), dir + "/clip.mp4");
  run.exitCode = RunCli(dir, "--profile " + ShellQuote(preset) + " clip.mp4", &run.log);
  run.file = dir + "/Output/clip" + extension;
  return runs.emplace(preset, std::move(run)).first->second;
}

// The source's size fitted within `bound` ("WxH"), never larger, even.
std::string WithinSize(const std::string& bound, int w, int h) {
  int bw = 0, bh = 0;
  std::sscanf(bound.c_str(), "%dx%d", &bw, &bh);
  const double f = std::min({1.0, double(bw) / w, double(bh) / h});
  const auto even = [](double v) { return 2 * static_cast<int>(v / 2 + 0.5); };
  return std::to_string(even(w * f)) + "x" + std::to_string(even(h * f));
}

bool HasProgram(const std::string& name) { return RunCommand("command -v " + ShellQuote(name) + " >/dev/null") == 0; }

class CliPreset : public ::testing::TestWithParam<std::string> {};

TEST_P(CliPreset, ConvertsAClipIntoItsContainerAndCodecs) {
  const std::string& preset = GetParam();
  TProfileSettings settings;
  settings.LoadPreset(ProfileFolder() + "/" + preset + ".xml");
  const TSettingsRows& rows = settings.Rows();
  const TFormatSettings format = ReadFormatSettings(rows);

  const TPresetRun& run = ConvertWithPreset(preset, format.Extension);
  const std::string& out = run.log;
  if (format.VideoCodec == "dnxhd") {
    // DNxHR takes pictures of 256x120 and more: the small clip fails, and says so
    // (tests_cli's CliPresetShape converts larger ones with it).
    EXPECT_EQ(run.exitCode, 1) << out;
    EXPECT_TRUE(HasRow(out, "clip.mp4", "failed")) << out;
    EXPECT_TRUE(Contains(out, "DNxHR takes pictures of at least 256x120; this picture is 160x120")) << out;
    EXPECT_FALSE(fs::exists(run.file));
    return;
  }
  ASSERT_EQ(run.exitCode, 0) << out;
  const std::string& file = run.file;
  const ProbeResult p = Probe(file);
  ASSERT_TRUE(p.ok) << file << ": " << p.error << "\n" << out;

  static const std::map<std::string, std::string> containers = {
      {".avi", "avi"}, {".mpg", "mpeg"}, {".wmv", "asf"}, {".mp4", "mov,mp4,m4a,3gp,3g2,mj2"},
      {".m4v", "mov,mp4,m4a,3gp,3g2,mj2"}, {".3gp", "mov,mp4,m4a,3gp,3g2,mj2"}, {".mov", "mov,mp4,m4a,3gp,3g2,mj2"},
      {".m4a", "mov,mp4,m4a,3gp,3g2,mj2"}, {".mkv", "matroska,webm"}, {".webm", "matroska,webm"}, {".mp3", "mp3"},
      {".opus", "ogg"}, {".flac", "flac"}, {".wav", "wav"}, {".gif", "gif"}};
  ASSERT_TRUE(containers.count(format.Extension)) << format.Extension;
  EXPECT_EQ(p.format.Str("format_name"), containers.at(format.Extension));

  const ProbeStream* video = p.First("video");
  if (format.NoVideo) {
    EXPECT_EQ(video, nullptr);
  } else {
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->Codec(), Expected({{"libx264", "h264"}, {"libxvid", "mpeg4"}, {"dvd", "mpeg2video"},
                                        {"vcd", "mpeg1video"}, {"divx", "mpeg4"}, {"libx265", "hevc"},
                                        {"libsvtav1", "av1"}, {"libvpx-vp9", "vp9"}, {"prores_ks", "prores"}},
                                       format.VideoCodec));
    // The disc targets and "Pad" presets fill their frame ("-target pal-dvd" names the disc's);
    // every other size is a bound that the small clip fits without being enlarged.
    static const std::map<std::string, std::string> targetSizes = {
        {"pal-dvd", "720x576"}, {"ntsc-dvd", "720x480"}, {"pal-vcd", "352x288"}, {"ntsc-vcd", "352x240"}};
    const std::string target = format.TVSystem == "PAL"    ? "pal-" + format.VideoCodec
                               : format.TVSystem == "NTSC" ? "ntsc-" + format.VideoCodec
                                                           : "";
    // The codecs of fixed frame sizes get the whole frame with bars, like "Pad".
    const bool fixedFrame = format.VideoCodec == "h263" || format.VideoCodec == "dvvideo";
    const std::string size = targetSizes.count(target)                                  ? targetSizes.at(target)
                             : format.FrameSize.empty()                                 ? "160x120"
                             : format.Fit == "Pad" || format.Fit == "Exact" || fixedFrame ? format.FrameSize
                                                                                          : WithinSize(format.FrameSize, 160, 120);
    EXPECT_EQ(std::to_string(video->Int("width")) + "x" + std::to_string(video->Int("height")), size);
  }

  const ProbeStream* audio = p.First("audio");
  if (rows.Checked(rows::DisableAudio)) {
    EXPECT_EQ(audio, nullptr);
    return;
  }
  ASSERT_NE(audio, nullptr);
  const std::string audioCodec =
      format.VideoCodec == "dvd"   ? "ac3"
      : format.VideoCodec == "vcd" ? "mp2"
                                   : Expected({{"libmp3lame", "mp3"}, {"libvorbis", "vorbis"}, {"libopus", "opus"}},
                                              format.AudioCodec);
  EXPECT_EQ(audio->Codec(), audioCodec);
  // "Source" keeps the clip's stereo; the other items count from Mono.
  const bool sourceChannels = rows.Row(rows::Channels).SelectedItem() == "Source";
  EXPECT_EQ(audio->Int("channels"), sourceChannels ? 2 : rows.ItemIndex(rows::Channels) + 1);
  // (AVI states the audio length of a stream next to B-frame video late by the video's delay:
  // up to 2.46 s here, with the ffmpeg program as well.)
  EXPECT_NEAR(p.Duration(), 2.0, 0.5);
  std::string errors;
  EXPECT_TRUE(DecodesCleanly(file, &errors)) << errors;
}

// GStreamer is an independent player: its demuxers and decoders read the output to its end.
TEST_P(CliPreset, PlaysToTheEndUnderGStreamer) {
  if (!HasProgram("gst-launch-1.0")) GTEST_SKIP() << "gst-launch-1.0 is not installed (gstreamer1.0-tools)";
  const std::string& preset = GetParam();
  TProfileSettings settings;
  settings.LoadPreset(ProfileFolder() + "/" + preset + ".xml");
  const TFormatSettings format = ReadFormatSettings(settings.Rows());
  if (format.VideoCodec == "dnxhd") GTEST_SKIP() << "DNxHR makes no output of the small clip (see above)";
  // An animated GIF repeats for ever, as GIFs do: a player never reaches its end.
  if (format.VideoCodec == "gif") GTEST_SKIP() << "an animated GIF loops without an end";
  const TPresetRun& run = ConvertWithPreset(preset, format.Extension);
  ASSERT_EQ(run.exitCode, 0) << run.log;
  std::string out;
  EXPECT_EQ(RunCommand("gst-launch-1.0 -q playbin uri=" + ShellQuote("file://" + fs::absolute(run.file).string()) +
                           " video-sink=fakesink audio-sink=fakesink </dev/null",
                       &out),
            0)
      << run.file << "\n" << out;
}

// MP4 and QuickTime outputs put their index before the media, so that a player over the network
// starts without fetching the whole file.
TEST_P(CliPreset, Mp4FamilyOutputHasItsIndexFirst) {
  const std::string& preset = GetParam();
  TProfileSettings settings;
  settings.LoadPreset(ProfileFolder() + "/" + preset + ".xml");
  const TFormatSettings format = ReadFormatSettings(settings.Rows());
  static const std::vector<std::string> mp4Family = {".mp4", ".m4v", ".mov", ".m4a", ".3gp"};
  if (std::find(mp4Family.begin(), mp4Family.end(), format.Extension) == mp4Family.end())
    GTEST_SKIP() << format.Extension << " is no MP4/QuickTime container";
  if (format.VideoCodec == "dnxhd") GTEST_SKIP() << "DNxHR makes no output of the small clip (see above)";
  const TPresetRun& run = ConvertWithPreset(preset, format.Extension);
  ASSERT_EQ(run.exitCode, 0) << run.log;
  const std::vector<std::string> boxes = TopLevelBoxes(run.file);
  const auto moov = std::find(boxes.begin(), boxes.end(), "moov");
  const auto mdat = std::find(boxes.begin(), boxes.end(), "mdat");
  ASSERT_NE(moov, boxes.end()) << run.file;
  ASSERT_NE(mdat, boxes.end()) << run.file;
  EXPECT_LT(moov - boxes.begin(), mdat - boxes.begin()) << "moov after mdat in " << run.file;
}

std::string TestName(const ::testing::TestParamInfo<std::string>& info) {
  std::string name;
  for (char c : info.param) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Shipped, CliPreset, ::testing::ValuesIn(ShippedPresetNames()), TestName);

TEST(CliNativeFilters, AllThreeAreRegistered) {
  const std::string dir = TempDir();
  fs::copy_file(Clip(), dir + "/clip.mp4");
  std::string out;
  // 160x120 turned by 30 degrees is 198x183, kept at 198x182 for the 4:2:0 encoder.
  ASSERT_EQ(RunCli(dir,
                   "--options '-c:v libx264 -preset ultrafast -an -vf nativeeq=20:10,nativehue=30,rotate=30' "
                   "--output turned.mp4 clip.mp4",
                   &out),
            0)
      << out;
  const ProbeResult p = Probe(dir + "/turned.mp4");
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(p.First("video")->Int("width"), 198);
  EXPECT_EQ(p.First("video")->Int("height"), 182);
  EXPECT_TRUE(DecodesCleanly(dir + "/turned.mp4"));

  for (const char* filter : {"nativeeq=x", "nativehue=1:y", "rotate=z"}) {
    ASSERT_EQ(RunCli(dir, std::string("--log error --options '-c:v mpeg4 -vf ") + filter + "' --output bad.avi clip.mp4",
                     &out),
              1)
        << out;
    EXPECT_NE(out.find("Error opening filters: "), std::string::npos) << out;
    EXPECT_NE(out.find("failed to parsing parameters: "), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(dir + "/bad.avi"));
  }
}

}  // namespace
