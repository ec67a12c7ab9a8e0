// Every shipped preset, old and new, converts a landscape 1280x720 and a portrait 360x640 clip
// through tellamo-cli: ffprobe finds the preset's container, codecs, pixel format, H.264 profile
// and level, a picture within the preset's bound (never enlarged) that keeps the source's display
// aspect ratio, and the audio the preset asks for (or none).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>

#include "cli/CliRun.h"
#include "common/Fixtures.h"
#include "common/Probe.h"
#include "common/ShippedPresets.h"
#include "profiles/OptionBuilder.h"
#include "profiles/ProfileSettings.h"

using namespace tellamo;
using namespace tellamo::testing;

namespace fs = std::filesystem;

namespace {

struct TClip {
  const char* name;
  int width, height;
};

constexpr TClip kLandscape{"landscape", 1280, 720};
constexpr TClip kPortrait{"portrait", 360, 640};

// 0.4 s at 10 fps: four pictures keep even the 2160p presets quick. A white frame around the
// test picture marks its edges, so that the picture is found inside a padded output.
std::string ClipFile(const TClip& clip) {
  const std::string size = std::to_string(clip.width) + "x" + std::to_string(clip.height);
  return MakeMedia(std::string("cli_shape_") + clip.name + ".mp4",
                   "-f lavfi -i testsrc2=size=" + size +
                       ":rate=10,drawbox=x=0:y=0:w=iw:h=ih:t=16:c=white -f lavfi -i "
                       "sine=frequency=440:sample_rate=44100 -t 0.4 -ac 2 -c:v libx264 -preset ultrafast "
                       "-pix_fmt yuv420p -c:a aac -shortest");
}

std::string Mapped(const std::map<std::string, std::string>& names, const std::string& text) {
  const auto it = names.find(text);
  return it == names.end() ? text : it->second;
}

// The slow encoders run at their fastest setting here (x265 ultrafast, SVT-AV1 preset 12, VP9
// speed 8): the test is about the settings' shape, not the encoders' effort, and the presets'
// own speeds would make the 2160p cases take minutes.
std::string FastSpeed(const std::string& codec) {
  if (codec == "libx265") return "ultrafast";
  if (codec == "libsvtav1") return "12";
  if (codec == "libvpx-vp9") return "8";
  return {};
}

// ffprobe's format_name for the output's extension.
std::string ContainerOf(const std::string& extension) {
  static const std::map<std::string, std::string> names = {
      {".avi", "avi"},   {".mpg", "mpeg"}, {".wmv", "asf"},  {".mkv", "matroska,webm"}, {".webm", "matroska,webm"},
      {".mp3", "mp3"},   {".opus", "ogg"}, {".ogg", "ogg"},  {".flac", "flac"},         {".wav", "wav"},
      {".gif", "gif"}};
  const auto it = names.find(extension);
  return it != names.end() ? it->second : "mov,mp4,m4a,3gp,3g2,mj2";
}

// The pixel format an encoder writes when the preset pins none (for a 4:2:0 source).
std::string DefaultPixelFormat(const std::string& probedCodec) {
  static const std::map<std::string, std::string> formats = {{"mjpeg", "yuvj420p"}, {"prores", "yuv422p10le"}, {"dnxhd", "yuv422p"}, {"gif", "bgra"}};
  const auto it = formats.find(probedCodec);
  return it == formats.end() ? "yuv420p" : it->second;
}

// The value of the preset's <pixelformat> element, read from its text; "" without one.
std::string PinnedPixelFormat(const std::string& xml) {
  const size_t open = xml.find("<pixelformat");
  if (open == std::string::npos) return {};
  const size_t start = xml.find('>', open);
  const size_t end = xml.find("</pixelformat>", start);
  return start == std::string::npos || end == std::string::npos ? std::string() : xml.substr(start + 1, end - start - 1);
}

double SampleAspect(const ProbeStream& video) {
  int num = 0, den = 0;
  if (std::sscanf(video.Str("sample_aspect_ratio").c_str(), "%d:%d", &num, &den) == 2 && num > 0 && den > 0)
    return static_cast<double>(num) / den;
  return 1.0;
}

// The bounding box of the picture inside a padded frame: the rows and columns that hold a pixel
// brighter than the black bars.
bool ActiveArea(const std::string& file, int& width, int& height) {
  int w = 0, h = 0;
  const std::vector<uint8_t> gray = DecodeFrame(file, 0.0, "gray", &w, &h);
  if (gray.empty() || w <= 0 || h <= 0) return false;
  const TPixelBox box = BrightBox(gray, w, h);
  width = box.Width;
  height = box.Height;
  return box.Width > 0;
}

struct TShapeCase {
  std::string preset;
  TClip clip;
};

void PrintTo(const TShapeCase& c, std::ostream* out) { *out << c.preset << " (" << c.clip.name << ")"; }

class CliPresetShape : public ::testing::TestWithParam<TShapeCase> {};

TEST_P(CliPresetShape, KeepsTheCodecsAndTheDisplayShapeWithinTheBound) {
  const TShapeCase& c = GetParam();
  TProfileSettings settings;
  settings.LoadPreset(ProfileFolder() + "/" + c.preset + ".xml");
  const TSettingsRows& rows = settings.Rows();
  const TFormatSettings format = ReadFormatSettings(rows);

  const std::string dir = TempDir();
  fs::copy_file(ClipFile(c.clip), dir + "/clip.mp4");
  std::string args = "--profile " + ShellQuote(c.preset);
  if (const std::string speed = FastSpeed(format.VideoCodec); !speed.empty() && !format.NoVideo)
    args += " --speed " + speed;
  std::string log;
  ASSERT_EQ(RunCli(dir, args + " -o out clip.mp4", &log), 0) << log;
  const std::string file = dir + "/out/clip" + format.Extension;
  const ProbeResult p = Probe(file);
  ASSERT_TRUE(p.ok) << file << ": " << p.error << "\n" << log;
  EXPECT_EQ(p.format.Str("format_name"), ContainerOf(format.Extension));

  const bool disc = format.VideoCodec == "dvd" || format.VideoCodec == "vcd";
  const ProbeStream* video = p.First("video");
  if (format.NoVideo) {
    EXPECT_EQ(video, nullptr) << "an audio-only preset wrote a picture";
  } else {
    ASSERT_NE(video, nullptr);
    const std::string codec =
        Mapped({{"libx264", "h264"}, {"libxvid", "mpeg4"}, {"dvd", "mpeg2video"}, {"vcd", "mpeg1video"},
                {"divx", "mpeg4"}, {"libx265", "hevc"}, {"libsvtav1", "av1"}, {"libvpx-vp9", "vp9"},
                {"prores_ks", "prores"}, {"libtheora", "theora"}},
               format.VideoCodec);
    EXPECT_EQ(video->Codec(), codec);
    const std::string pinned = PinnedPixelFormat(ReadFile(ProfileFolder() + "/" + c.preset + ".xml"));
    EXPECT_EQ(video->Str("pix_fmt"), pinned.empty() || pinned == "Auto" ? DefaultPixelFormat(codec) : pinned);

    // H.264's profile items are positional: Auto, Baseline (fast), Baseline, Main, High.
    if (codec == "h264") {
      static const char* const kProfiles[] = {"", "Constrained Baseline", "Constrained Baseline", "Main", "High"};
      const int index = rows.ItemIndex(rows::Profile);
      if (index > 0 && index < 5) {
        EXPECT_EQ(video->Str("profile"), kProfiles[index]);
      }
      const std::string level = rows.Value(rows::Level);
      if (!level.empty() && level != "Auto") {
        EXPECT_EQ(video->Int("level"), std::lround(std::stod(level) * 10)) << level;
      }
    }

    const int width = static_cast<int>(video->Int("width"));
    const int height = static_cast<int>(video->Int("height"));
    const double sourceAspect = static_cast<double>(c.clip.width) / c.clip.height;
    int boundW = 0, boundH = 0;
    const bool bounded = std::sscanf(format.FrameSize.c_str(), "%dx%d", &boundW, &boundH) == 2;
    if (disc || format.Fit == "Pad") {
      // The frame is the preset's; the picture inside it keeps its shape on the frame's aspect.
      static const std::map<std::string, std::string> discFrames = {
          {"PAL dvd", "720x576"}, {"NTSC dvd", "720x480"}, {"PAL vcd", "352x288"}, {"NTSC vcd", "352x240"}};
      const std::string frame = disc ? discFrames.at(format.TVSystem + " " + format.VideoCodec) : format.FrameSize;
      EXPECT_EQ(std::to_string(width) + "x" + std::to_string(height), frame);
      int activeW = 0, activeH = 0;
      ASSERT_TRUE(ActiveArea(file, activeW, activeH)) << file;
      const double shown = activeW * SampleAspect(*video) / activeH;
      // The bars' edges are found to a pixel or two of the scaled picture.
      const double slack = 0.01 + 2.0 / std::min(activeW, activeH);
      EXPECT_NEAR(shown / sourceAspect, 1.0, slack)
          << activeW << "x" << activeH << " at sample aspect " << video->Str("sample_aspect_ratio");
    } else {
      const double shown = width * SampleAspect(*video) / height;
      EXPECT_NEAR(shown / sourceAspect, 1.0, 0.01) << width << "x" << height;
      // Never enlarged, within the bound, and no smaller than the bound makes it.
      EXPECT_LE(width, c.clip.width);
      EXPECT_LE(height, c.clip.height);
      if (bounded) {
        EXPECT_LE(width, boundW);
        EXPECT_LE(height, boundH);
        const double factor = std::min({1.0, static_cast<double>(boundW) / c.clip.width,
                                        static_cast<double>(boundH) / c.clip.height});
        EXPECT_NEAR(width, c.clip.width * factor, 2.0);
        EXPECT_NEAR(height, c.clip.height * factor, 2.0);
      } else {
        EXPECT_EQ(width, c.clip.width);
        EXPECT_EQ(height, c.clip.height);
      }
    }
  }

  const ProbeStream* audio = p.First("audio");
  if (rows.Checked(rows::DisableAudio)) {
    EXPECT_EQ(audio, nullptr) << "a preset without audio wrote some";
    return;
  }
  ASSERT_NE(audio, nullptr);
  const std::string audioCodec =
      format.VideoCodec == "dvd"   ? "ac3"
      : format.VideoCodec == "vcd" ? "mp2"
                                   : Mapped({{"libmp3lame", "mp3"}, {"libvorbis", "vorbis"}, {"libopus", "opus"}},
                                            format.AudioCodec);
  EXPECT_EQ(audio->Codec(), audioCodec);
  // "Source" keeps the clip's stereo; the other items count from Mono.
  const bool sourceChannels = rows.Row(rows::Channels).SelectedItem() == "Source";
  EXPECT_EQ(audio->Int("channels"), disc || sourceChannels ? 2 : rows.ItemIndex(rows::Channels) + 1);
  // Opus always decodes at 48 kHz; the disc targets set their own rates.
  const std::string rate = format.VideoCodec == "dvd"   ? "48000"
                           : format.VideoCodec == "vcd" ? "44100"
                           : audioCodec == "opus"       ? "48000"
                                                        : format.SampleRate;
  if (!rate.empty()) {
    EXPECT_EQ(audio->Str("sample_rate"), rate);
  }
}

std::vector<TShapeCase> ShapeCases() {
  std::vector<TShapeCase> cases;
  for (const std::string& preset : ShippedPresetNames())
    for (const TClip& clip : {kLandscape, kPortrait}) cases.push_back({preset, clip});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Shipped, CliPresetShape, ::testing::ValuesIn(ShapeCases()), [](const auto& info) {
  std::string name;
  for (char ch : info.param.preset) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  return name + "_" + info.param.clip.name;
});

// The crop cuts the source, before the picture is fitted and padded into the disc's frame: the
// clip's left half is black, its right half white.
struct TDiscCropCase {
  const char* preset;
  const char* frame;
};

class CliDiscCrop : public ::testing::TestWithParam<TDiscCropCase> {};

TEST_P(CliDiscCrop, CutsTheSourceBeforeTheDiscFrame) {
  const TDiscCropCase& c = GetParam();
  const std::string halves = MakeMedia("cli_shape_halves.mp4",
                                       "-f lavfi -i color=black:size=640x360:rate=10,pad=1280:360:0:0:white -f lavfi -i "
                                       "sine=frequency=440:sample_rate=44100 -t 0.4 -c:v libx264 -preset ultrafast "
                                       "-pix_fmt yuv420p -c:a aac -ac 2 -shortest");
  const std::string dir = Workspace({{"clip.mp4", halves}});
  struct TPart {
    const char* crop;
    bool white;
  } parts[] = {{"640:360:0:0", false}, {"640:360:640:0", true}};
  for (const TPart& part : parts) {
    const std::string out = std::string("out_") + (part.white ? "white" : "black");
    std::string log;
    ASSERT_EQ(RunCli(dir, "--profile " + ShellQuote(c.preset) + " --crop " + part.crop + " -o " + out + " clip.mp4", &log),
              0)
        << log;
    const std::string file = dir + "/" + out + "/clip.mpg";
    const ProbeResult p = Probe(file);
    ASSERT_TRUE(p.ok) << p.error;
    const ProbeStream* video = p.First("video");
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(std::to_string(video->Int("width")) + "x" + std::to_string(video->Int("height")), c.frame);
    int width = 0, height = 0;
    const bool white = ActiveArea(file, width, height);
    EXPECT_EQ(white, part.white) << part.crop << ": " << width << "x" << height;
    // The white half is 16:9 on the screen, letterboxed or on a 16:9 frame.
    if (white && part.white) {
      EXPECT_NEAR(width * SampleAspect(*video) / height / (16.0 / 9.0), 1.0, 0.01 + 2.0 / height)
          << width << "x" << height << " at sample aspect " << video->Str("sample_aspect_ratio");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Discs, CliDiscCrop,
                         ::testing::Values(TDiscCropCase{"DVD/DVD PAL", "720x576"}, TDiscCropCase{"DVD/DVD NTSC", "720x480"},
                                           TDiscCropCase{"DVD/VCD PAL", "352x288"}),
                         [](const auto& info) {
                           std::string name;
                           for (char ch : std::string(info.param.preset)) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           return name;
                         });

}  // namespace
