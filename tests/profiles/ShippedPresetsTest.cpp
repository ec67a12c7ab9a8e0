// The presets that ship in profile/: every one must be well-formed, follow the value rules and
// build an output record. The ffmpeg program, as an independent converter, converts a short clip
// with every other codec and extension that a category preset offers, and with the template's
// settings. (tests/cli converts a clip with every category preset as it is, through tellamo-cli.)
#include <gtest/gtest.h>

#include <cstdio>

#include <filesystem>
#include <map>
#include <sstream>

#include "common/Fixtures.h"
#include "common/Probe.h"
#include "common/ShippedPresets.h"
#include "profiles/OptionBuilder.h"
#include "profiles/ProfileCatalogue.h"
#include "profiles/ProfileSettings.h"
#include "profiles/SplitString.h"

using namespace tellamo;

namespace fs = std::filesystem;
using namespace tellamo::testing;

namespace {

// Every shipped preset file, the template included, relative to profile/.
std::vector<std::string> ShippedPresets() {
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(ProfileFolder())) {
    if (!entry.is_regular_file()) continue;
    const std::string relative = fs::relative(entry.path(), ProfileFolder()).string();
    if (relative == "README.md") continue;
    files.push_back(relative);
  }
  std::sort(files.begin(), files.end());
  return files;
}

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(ShippedPresets, CatalogueListsEveryCategoryWithoutProblems) {
  TProfileCatalogue catalogue(SourceDir());
  catalogue.profilelistcreat();
  // The 2012 categories and today's, in the drop-down's order.
  EXPECT_EQ(catalogue.Categories(),
            (std::vector<std::string>{"Apple TV", "Audio only", "AVI", "BlackBerry", "Devices", "DVD",
                                      "General", "GIF", "HDR", "iPad", "iPhone", "iPod", "Matroska", "MPEG", "Production", "Web",
                                      "Windows Mobile"}));
  std::size_t total = 0;
  for (int i = 0; i < static_cast<int>(catalogue.Categories().size()); ++i) {
    ASSERT_TRUE(catalogue.SelectCategory(i));
    const std::string& category = catalogue.Categories()[static_cast<std::size_t>(i)];
    EXPECT_TRUE(catalogue.Problems().empty()) << category << ": " << catalogue.Problems().front().Message;
    EXPECT_GE(catalogue.PresetItems().size(), 2u) << category;
    EXPECT_LE(catalogue.PresetItems().size(), 10u) << category;
    total += catalogue.PresetItems().size();
    for (const std::string& item : catalogue.PresetItems()) {
      EXPECT_EQ(SplitString1(item).size(), 3u) << item;
      const std::optional<int> icon = TProfileCatalogue::PresetIcon(item);
      ASSERT_TRUE(icon.has_value()) << item;
      EXPECT_GE(*icon, 0);
      EXPECT_LT(*icon, 50);
    }
  }
  // The 2012 presets and at least 25 of today's.
  EXPECT_GE(total, 35u + 25u);
  EXPECT_TRUE(fs::is_regular_file(catalogue.NewProfilePath()));
}

class ShippedPreset : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override { settings.LoadPreset(ProfileFolder() + "/" + GetParam()); }
  TProfileSettings settings;
  const TSettingsRows& r = settings.Rows();
};

TEST_P(ShippedPreset, FollowsTheValueRules) {
  const TPresetDocument& doc = settings.XMLDocument1();
  EXPECT_FALSE(doc.Text("name").empty());
  EXPECT_EQ(doc.Text("name").find("$$"), std::string::npos);
  EXPECT_EQ(doc.Text("description").find("$$"), std::string::npos);

  // Every choice row that the preset fills selects one of its items.
  for (const TSettingsRow& row : r.Rows()) {
    if (row.Kind != TRowKind::Choice || row.Element.empty()) continue;
    const bool shown = row.Component != rows::Zoom && row.Visible;
    if (!shown) continue;
    // Rows of the newer elements offer the codec's choices to presets that leave them out.
    if (!doc.Root().first_element_by_path(row.Element.c_str())) continue;
    ASSERT_FALSE(row.Items.empty()) << row.Caption;
    ASSERT_GE(row.ItemIndex, 0) << row.Caption;
    EXPECT_EQ(row.Value, row.Items[static_cast<std::size_t>(row.ItemIndex)]) << row.Caption;
  }
  EXPECT_EQ(r.Value(rows::SameQuality), "false");
  // Only a picture format without sound (an animated GIF) leaves the audio out.
  EXPECT_EQ(r.Value(rows::DisableAudio), r.Value(rows::FileExtensions) == ".gif" ? "true" : "false");

  // Every offered codec is one the linked library can encode.
  for (const std::string& codec : r.Items(rows::VideoCodec)) {
    const std::string text = VideoCodecText(codec);
    ASSERT_FALSE(text.empty()) << codec;
    if (text != "dvd" && text != "vcd" && text != "divx") {
      EXPECT_TRUE(LibraryHasEncoder(text.c_str())) << codec;
    }
  }
  for (const std::string& codec : r.Items(rows::AudioCodec)) {
    const std::string text = AudioCodecText(codec);
    ASSERT_FALSE(text.empty()) << codec;
    EXPECT_TRUE(LibraryHasEncoder(text.c_str())) << codec;
  }
  for (const std::string& ext : r.Items(rows::FileExtensions)) EXPECT_EQ(ext.front(), '.') << ext;
  for (const std::string& rate : r.Items(rows::FrameRate))
    EXPECT_TRUE(rate == "Auto" || EndsWith(rate, " fps")) << rate;
  for (const std::string& size : r.Items(rows::VideoSize))
    EXPECT_TRUE(size == "Auto" || size.find('x') != std::string::npos) << size;
  for (const std::string& volume : r.Items(rows::Volume)) EXPECT_TRUE(EndsWith(volume, "%")) << volume;
  // Mono and Stereo; the archive presets also offer the source's own channels.
  const std::vector<std::string> channels = r.Items(rows::Channels);
  EXPECT_TRUE(channels == (std::vector<std::string>{"Mono", "Stereo"}) ||
              channels == (std::vector<std::string>{"Mono", "Stereo", "Source"}))
      << r.Value(rows::Channels);

  // Presets that offer H.264 carry levels and profiles, so that picking it fills those rows.
  const auto& codecs = r.Items(rows::VideoCodec);
  if (std::find(codecs.begin(), codecs.end(), "H.264") != codecs.end()) {
    TProfileSettings picked;
    picked.LoadPreset(settings.XMLDocument1().FileName());
    const int h264 = static_cast<int>(std::find(codecs.begin(), codecs.end(), "H.264") - codecs.begin());
    picked.PickItem(rows::VideoCodec, h264);
    EXPECT_FALSE(picked.Rows().Items(rows::Level).empty());
    EXPECT_EQ(picked.Rows().Items(rows::Profile).size(), 5u);
  }
}

// The option text in the ffmpeg program's present syntax: the two options that it no longer
// has are mapped or dropped.
std::vector<std::string> OracleArguments(const std::string& options) {
  std::vector<std::string> args;
  std::istringstream in(options);
  for (std::string token; in >> token;) {
    if (token == "-sameq") continue;
    if (token == "-hdr") {  // Tellamo's own: the ffmpeg program has no such option
      in >> token;
      continue;
    }
    args.push_back(token == "-vstrict" ? "-strict:v" : token);
  }
  return args;
}

std::string ExpectedVideoCodec(const std::string& codecText) {
  static const std::map<std::string, std::string> names = {
      {"libx264", "h264"},  {"libxvid", "mpeg4"},    {"dvd", "mpeg2video"}, {"vcd", "mpeg1video"},
      {"divx", "mpeg4"},    {"libx265", "hevc"},     {"libsvtav1", "av1"},  {"libvpx-vp9", "vp9"},
      {"prores_ks", "prores"}};
  const auto it = names.find(codecText);
  return it == names.end() ? codecText : it->second;
}

std::string ExpectedAudioCodec(const std::string& videoCodecText, const std::string& audioCodecText) {
  if (videoCodecText == "dvd") return "ac3";
  if (videoCodecText == "vcd") return "mp2";
  if (audioCodecText == "libmp3lame") return "mp3";
  if (audioCodecText == "libopus") return "opus";
  if (audioCodecText == "libvorbis") return "vorbis";
  return audioCodecText;
}

constexpr double kClipSeconds = 0.3;
constexpr int kClipChannels = 2;

// The picture size a preset gives a square-pixel source: its size with "Exact" and "Pad", else the
// source fitted within it, never larger, even sizes.
std::string ExpectedFrameSize(const TFormatSettings& format, int w, int h) {
  int fw = 0, fh = 0;
  std::sscanf(format.FrameSize.c_str(), "%dx%d", &fw, &fh);
  if (format.Fit == "Exact" || format.Fit == "Pad") return format.FrameSize;
  const double f = std::min({1.0, double(fw) / w, double(fh) / h});
  const auto even = [](double v) { return 2 * static_cast<int>(v / 2 + 0.5); };
  return std::to_string(even(w * f)) + "x" + std::to_string(even(h * f));
}

std::string Clip() {
  return MakeMedia("profiles_clip_short.mp4",
                   "-f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=frequency=440:sample_rate=44100 "
                   "-t 0.3 -pix_fmt yuv420p -ac 2 -c:v libx264 -c:a aac");
}

// The output record of the clip in the folder `out`, built from the rows.
TOutputOptions OutputRecord(const TSettingsRows& r, const std::string& clip, const std::string& out) {
  TQueue queue;
  queue.Add(clip);
  EXPECT_TRUE(setformat(r, out, queue));
  return queue.outputs.empty() ? TOutputOptions() : queue.outputs[0];
}

TEST_P(ShippedPreset, BuildsAnOutputRecord) {
  const std::string out = TempDir();
  const TOutputOptions record = OutputRecord(r, "/media/in/clip.mp4", out);
  ASSERT_FALSE(record.Options.empty());
  EXPECT_EQ(record.Options.front(), ' ');
  EXPECT_EQ(fs::path(record.FileName).parent_path(), fs::path(out));
  EXPECT_EQ(fs::path(record.FileName).stem(), "clip");
  EXPECT_EQ(fs::path(record.FileName).extension(), r.Value(rows::FileExtensions));
  EXPECT_FALSE(record.VideoInputHook);
}

// Builds the option text from the rows, converts the clip with it and checks the result.
void ConvertAndCheck(const TSettingsRows& r) {
  const std::string clip = Clip();
  const TOutputOptions record = OutputRecord(r, clip, TempDir());
  ASSERT_FALSE(record.FileName.empty());

  std::string command = "ffmpeg -nostdin -hide_banner -loglevel error -y -i " + ShellQuote(clip);
  for (const std::string& arg : OracleArguments(record.Options)) command += " " + ShellQuote(arg);
  command += " " + ShellQuote(record.FileName);
  std::string output;
  ASSERT_EQ(RunCommand(command, &output), 0) << command << "\n" << output;

  const ProbeResult probe = Probe(record.FileName);
  ASSERT_TRUE(probe.ok) << probe.error;
  const TFormatSettings format = ReadFormatSettings(r);
  const ProbeStream* video = probe.First("video");
  if (format.NoVideo) {
    EXPECT_EQ(video, nullptr) << record.Options;
  } else {
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->Codec(), ExpectedVideoCodec(format.VideoCodec)) << record.Options;
  }
  if (video && !format.FrameSize.empty()) {
    EXPECT_EQ(std::to_string(video->Int("width")) + "x" + std::to_string(video->Int("height")),
              ExpectedFrameSize(format, 320, 240))
        << record.Options;
  }
  const ProbeStream* audio = probe.First("audio");
  ASSERT_NE(audio, nullptr);
  EXPECT_EQ(audio->Codec(), ExpectedAudioCodec(format.VideoCodec, format.AudioCodec)) << record.Options;
  const bool sourceChannels = r.Row(rows::Channels).SelectedItem() == "Source";
  EXPECT_EQ(audio->Int("channels"), sourceChannels ? kClipChannels : r.ItemIndex(rows::Channels) + 1);
  EXPECT_NEAR(probe.Duration(), kClipSeconds, 0.15) << record.Options;
}

// tests/cli converts a clip with every category preset; the template is none, so it is converted here.
TEST(ShippedTemplate, OptionTextConvertsAClip) {
  TProfileSettings settings;
  settings.LoadPreset(ProfileFolder() + "/New.xml");
  ConvertAndCheck(settings.Rows());
}

// Every other codec and extension that a category preset offers works with the rest of it.
// (The template offers codecs for several containers; it is not among these.)
class ShippedCategoryPreset : public ShippedPreset {};

TEST_P(ShippedCategoryPreset, OfferedCodecsConvertAClip) {
  const std::string path = settings.XMLDocument1().FileName();
  for (std::string_view component : {rows::VideoCodec, rows::AudioCodec, rows::FileExtensions}) {
    const int chosen = r.ItemIndex(component);
    const int count = static_cast<int>(r.Items(component).size());
    for (int i = 0; i < count; ++i) {
      if (i == chosen) continue;
      TProfileSettings other;
      other.LoadPreset(path);
      ASSERT_TRUE(other.PickItem(component, i));
      SCOPED_TRACE(other.Rows().Value(component));
      ConvertAndCheck(other.Rows());
    }
  }
}

std::string TestName(const ::testing::TestParamInfo<std::string>& info) {
  std::string name;
  for (char c : info.param) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Profile, ShippedPreset, ::testing::ValuesIn(ShippedPresets()), TestName);

std::vector<std::string> CategoryPresets() {
  std::vector<std::string> files = ShippedPresets();
  std::erase(files, "New.xml");
  return files;
}

INSTANTIATE_TEST_SUITE_P(Profile, ShippedCategoryPreset, ::testing::ValuesIn(CategoryPresets()), TestName);

}  // namespace
