// The <limits> section of a preset: read into the settings, kept by "save as", and held to its
// grammar like every other field.
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "common/Fixtures.h"
#include "profiles/PresetDocument.h"
#include "profiles/PresetLimits.h"
#include "profiles/ProfileError.h"
#include "profiles/ProfileSettings.h"
#include "PresetFiles.h"

using namespace tellamo;
using namespace tellamo::testing;
namespace fs = std::filesystem;

namespace {

// kLimits sets every limit element once, with list elements comma separated and numbers in the
// forms the grammar takes, such as "2.5M" for a bitrate and "29.97" for a frame rate; it is
// indented like the preset body so it can be spliced in as plain text.
const std::string kLimits =
    "  <limits>\n"
    "    <target>iPad</target>\n"
    "    <container>mp4,mov</container>\n"
    "    <videocodec>h264</videocodec>\n"
    "    <profiles>Constrained Baseline,Main</profiles>\n"
    "    <maxlevel>3.1</maxlevel>\n"
    "    <maxwidth>1280</maxwidth><maxheight>720</maxheight>\n"
    "    <maxframerate>29.97</maxframerate>\n"
    "    <maxvideobitrate>2.5M</maxvideobitrate>\n"
    "    <maxkeyinterval>0.6</maxkeyinterval>\n"
    "    <audiocodecs>aac,ac3</audiocodecs>\n"
    "    <maxchannels>2</maxchannels><maxsamplerate>48000</maxsamplerate>\n"
    "  </limits>\n";

// A preset with `limits` before its closing tag.
std::string PresetWithLimits(const std::string& limits) {
  std::string xml = PresetXml("Limited", "H.264", H264Extra());
  // rfind finds the root's closing tag, so the section becomes the preset's last child; if
  // PresetXml produced no "</preset>", rfind would give npos and std::string::insert would throw
  // std::out_of_range.
  return xml.insert(xml.rfind("</preset>"), limits);
}

std::string WritePreset(const std::string& xml) {
  // Every call writes the same file name in TempDir, so each write replaces the previous preset;
  // each path is loaded before the next one is written.
  const std::string path = TempDir() + "/preset.xml";
  WriteText(path, xml);
  return path;
}

TEST(PresetLimits, EveryLimitIsReadWithItsText) {
  TProfileSettings settings;
  settings.LoadPreset(WritePreset(PresetWithLimits(kLimits)));
  const TPresetLimits& l = settings.Limits();
  // Both the parsed Value and the original Text are checked for the level and the bitrate, so a
  // saved preset can write "2.5M" rather than 2500000.
  ASSERT_FALSE(l.Empty());
  EXPECT_EQ(l.Target, "iPad");
  EXPECT_EQ(l.Containers, (std::vector<std::string>{"mp4", "mov"}));
  EXPECT_EQ(l.VideoCodecs, (std::vector<std::string>{"h264"}));
  EXPECT_EQ(l.Profiles, (std::vector<std::string>{"Constrained Baseline", "Main"}));
  EXPECT_EQ(l.AudioCodecs, (std::vector<std::string>{"aac", "ac3"}));
  // The optionals are asserted before any of them is dereferenced below; an unset one means its
  // element was skipped.
  ASSERT_TRUE(l.MaxLevel && l.MaxWidth && l.MaxHeight && l.MaxFrameRate && l.MaxVideoBitrate && l.MaxKeyInterval &&
              l.MaxChannels && l.MaxSampleRate);
  EXPECT_DOUBLE_EQ(l.MaxLevel->Value, 3.1);
  EXPECT_EQ(l.MaxLevel->Text, "3.1");
  EXPECT_DOUBLE_EQ(l.MaxWidth->Value, 1280);
  EXPECT_DOUBLE_EQ(l.MaxHeight->Value, 720);
  EXPECT_DOUBLE_EQ(l.MaxFrameRate->Value, 29.97);
  // "2.5M" reads as 2.5 × 10^6, a decimal mega, not a power of two.
  EXPECT_DOUBLE_EQ(l.MaxVideoBitrate->Value, 2.5e6);
  EXPECT_EQ(l.MaxVideoBitrate->Text, "2.5M");
  EXPECT_DOUBLE_EQ(l.MaxKeyInterval->Value, 0.6);
  EXPECT_DOUBLE_EQ(l.MaxChannels->Value, 2);
  EXPECT_DOUBLE_EQ(l.MaxSampleRate->Value, 48000);
}

TEST(PresetLimits, AbsentLimitsCheckNothingAndTheTargetFallsBackToTheName) {
  TProfileSettings settings;
  settings.LoadPreset(WritePreset(PresetXml("Plain", "H.264", H264Extra())));
  EXPECT_TRUE(settings.Limits().Empty());
  // A later preset without limits does not keep the earlier one's.
  settings.LoadPreset(WritePreset(PresetWithLimits(kLimits)));
  settings.LoadPreset(WritePreset(PresetXml("Plain", "H.264", H264Extra())));
  EXPECT_TRUE(settings.Limits().Empty());

  // One limit element is enough to make the limits non-empty; the target, not given here, takes
  // the preset's name "Limited", and maxima that are not named stay unset rather than getting
  // defaults.
  settings.LoadPreset(WritePreset(PresetWithLimits("<limits><maxwidth>640</maxwidth></limits>")));
  EXPECT_EQ(settings.Limits().Target, "Limited");
  EXPECT_FALSE(settings.Limits().Empty());
  EXPECT_FALSE(settings.Limits().MaxHeight.has_value());
}

TEST(PresetLimits, APresetSavedFromTheSettingsKeepsItsTarget) {
  TProfileSettings settings;
  settings.LoadPreset(WritePreset(PresetWithLimits(kLimits)));
  settings.savefilename = TempDir() + "/saved.xml";
  settings.filena = "Mine";
  settings.filedes = "saved";
  // The saved preset gets the new name "Mine", yet the reread target below is still "iPad", so the
  // target is written out rather than falling back to the new name.
  settings.creatxml();
  TProfileSettings reread;
  reread.LoadPreset(settings.savefilename);
  EXPECT_EQ(reread.Limits().Target, "iPad");
  ASSERT_TRUE(reread.Limits().MaxLevel);
  EXPECT_EQ(reread.Limits().MaxLevel->Text, "3.1");
  EXPECT_EQ(reread.Limits().Profiles, settings.Limits().Profiles);
}

// Limits are preset data like any other: a value outside its form refuses the preset, naming it.
TEST(PresetLimits, HostileOrMalformedLimitsRefuseThePreset) {
  // Each case puts one bad value into an otherwise valid preset: shell-like or option-like text,
  // empty or doubled list entries, tabs or spaces inside lists, words where numbers belong, zero
  // or negative numbers, units after a number, out-of-range numbers and a 300-character target.
  struct Case {
    std::string element, value;
  } cases[] = {
      {"container", "mp4;rm -rf"},         {"container", "mp4,,mov"},    {"container", ""},
      {"videocodec", "h264 -vhook x.so"},  {"profiles", "Main\tHigh"},   {"profiles", "Main,"},
      {"maxlevel", "Auto"},                {"maxlevel", "-3"},           {"maxlevel", "0"},
      {"maxwidth", "0"},                   {"maxwidth", "1e9"},          {"maxheight", "720px"},
      {"maxframerate", "30 fps"},          {"maxvideobitrate", "Auto"},  {"maxvideobitrate", "0k"},
      {"maxkeyinterval", "2s"},            {"audiocodecs", "aac ac3"},   {"maxchannels", "99999"},
      {"maxsamplerate", "4000"},           {"target", std::string(300, 'x')},
  };
  for (const Case& c : cases) {
    const std::string path =
        WritePreset(PresetWithLimits("<limits><" + c.element + ">" + c.value + "</" + c.element + "></limits>"));
    // Opening the TPresetDocument alone must refuse the file, so no settings object is needed to
    // reach the grammar check.
    TPresetDocument doc;
    try {
      doc.Open(path);
      ADD_FAILURE() << c.element << "=" << c.value << " was taken";
    } catch (const TProfileError& e) {
      // Only the prefix "path: limits/element: \"value\" is not" is checked, so the message names
      // the file, the element and the exact rejected text while the wording after it stays free.
      EXPECT_NE(std::string(e.what()).find(path + ": limits/" + c.element + ": \"" + c.value + "\" is not"),
                std::string::npos)
          << e.what();
    }
  }
}

TEST(PresetLimits, BitRateTexts) {
  // A k or K suffix multiplies by 1000 and M by 10^6, and a bare number is taken as it stands; "k"
  // with no digits, a word and the empty string all give no value.
  EXPECT_EQ(ParseBitrateText("1200k"), 1.2e6);
  EXPECT_EQ(ParseBitrateText("9800K"), 9.8e6);
  EXPECT_EQ(ParseBitrateText("2.5M"), 2.5e6);
  EXPECT_EQ(ParseBitrateText("64000"), 64000);
  EXPECT_FALSE(ParseBitrateText("k").has_value());
  EXPECT_FALSE(ParseBitrateText("fast").has_value());
  EXPECT_FALSE(ParseBitrateText("").has_value());
}

}  // namespace
