// FFV1 for archives: version 3 with slice CRCs, every picture a key frame, slices by picture size,
// for every preset that picks FFV1 unless its <archival> says 0 (or its key-frame interval says
// otherwise); and the "Source" channel item that keeps the source's sound as it is.
#include <gtest/gtest.h>

#include <string>

#include "common/Fixtures.h"
#include "profiles/OptionBuilder.h"
#include "profiles/OutputFormat.h"
#include "profiles/PresetDocument.h"
#include "profiles/PresetGrammar.h"
#include "profiles/ProfileError.h"
#include "profiles/ProfileSettings.h"

using namespace tellamo;

namespace {

// True when piece occurs anywhere in text.
bool Has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

// Source facts as if the input had been probed at the given size.
TSourceFacts Probed(int width, int height) {
  TSourceFacts facts;
  facts.Probed = true;
  facts.Width = width;
  facts.Height = height;
  return facts;
}

TEST(ArchivalFfv1, WordsUnlessThePresetSaysOtherwise) {
  const struct {
    const char* codec;
    const char* archival;
    const char* keyInterval;
    const char* expected;  // the archival words, "" for none
  } cases[] = {
      {"ffv1", "", "", " -level 3 -slicecrc 1 -g 1 -slices 16"},   // no element: archival
      {"ffv1", "1", "", " -level 3 -slicecrc 1 -g 1 -slices 16"},
      {"ffv1", "0", "", ""},                                       // the preset turns it off
      {"ffv1", "", "2", " -level 3 -slicecrc 1 -slices 16"},       // its own key-frame interval
      {"libx264", "1", "", ""},                                    // FFV1 only
      {"prores_ks", "", "", ""},
  };
  // 1920x1080 gives the 16 slices expected in every archival case.
  const TSourceFacts facts = Probed(1920, 1080);
  for (const auto& c : cases) {
    TFormatSettings s;
    s.VideoCodec = c.codec;
    s.AudioCodec = "flac";
    s.Channels = "2";
    s.Archival = c.archival;
    s.KeyInterval = c.keyInterval;
    EXPECT_EQ(ArchivalPieces(s, FileEffects(), &facts), c.expected) << c.codec << " " << c.archival;
    const std::string options = BuildOptionText(s, FileEffects(), &facts);
    // *c.expected != 0 means the case expects archival words, so the full option text must contain
    // them exactly then.
    EXPECT_EQ(Has(options, " -level 3 -slicecrc 1"), *c.expected != 0) << options;
    EXPECT_EQ(Has(options, " -g 1 "), Has(c.expected, "-g 1")) << options;
  }
}

TEST(ArchivalFfv1, SlicesFollowThePictureTheEncoderGets) {
  // A 300x200 crop makes the encoder's picture small, so it gets the 4 slices of QVGA, not the 16
  // of the 1080p source.
  FileEffects crop;
  crop.hasCrop = true;
  crop.cropWidth = 300;
  crop.cropHeight = 200;
  const struct {
    const char* name;
    TSourceFacts facts;
    const FileEffects* effects;
    const char* size;
    const char* fit;
    int slices;
  } cases[] = {
      {"QVGA", Probed(320, 240), nullptr, "", "", 4},
      {"PAL", Probed(720, 576), nullptr, "", "", 9},
      {"1080p", Probed(1920, 1080), nullptr, "", "", 16},
      {"2160p", Probed(3840, 2160), nullptr, "", "", 24},
      {"not probed", TSourceFacts(), nullptr, "", "", 16},
      {"cropped 1080p", Probed(1920, 1080), &crop, "", "", 4},
      {"2160p within 1280x720", Probed(3840, 2160), nullptr, "1280x720", "Within", 16},
      {"QVGA within 1280x720", Probed(320, 240), nullptr, "1280x720", "", 4},
      {"QVGA exactly 1920x1080", Probed(320, 240), nullptr, "1920x1080", "Exact", 16},
  };
  for (const auto& c : cases) {
    TFormatSettings s;
    s.VideoCodec = "ffv1";
    s.FrameSize = c.size;
    s.Fit = c.fit;
    const std::string words = ArchivalPieces(s, c.effects ? *c.effects : FileEffects(), &c.facts);
    // Besides containing the words, the text after the last space must be exactly as long as the
    // count. This stops, for example, "-slices 16" from passing where 1 is expected.
    EXPECT_TRUE(Has(words, " -slices " + std::to_string(c.slices)) && words.size() - words.rfind(' ') - 1 ==
                                                                           std::to_string(c.slices).size())
        << c.name << ": " << words;
  }
  // Without a known size, the slice count falls back to the 1080p figure of 16.
  EXPECT_EQ(Ffv1SliceCount(0, 0), 16);
}

// An FFV1 and FLAC preset. The archival text is placed inside videosettings and channel is the
// selected item of a list that includes Source.
std::string ArchivePreset(const std::string& archival, const std::string& channel) {
  return "<?xml version=\"1.0\"?>\n<preset>\n  <name>Archive</name>\n  <description>Archive</description>\n"
         "  <imgindex>1</imgindex>\n"
         "  <generalsettings><fileextensions items=\".mkv\">.mkv</fileextensions></generalsettings>\n"
         "  <videosettings>\n    <encoder items=\"FFV1\">FFV1</encoder>\n"
         "    <framerate items=\"Auto\">Auto</framerate>\n    <size items=\"Auto\">Auto</size>\n" +
         archival +
         "  </videosettings>\n  <audiosettings>\n    <audioencoder items=\"FLAC\">FLAC</audioencoder>\n"
         "    <channel items=\"Mono,Stereo,Source\">" + channel + "</channel>\n"
         "    <volume items=\"256%\">256%</volume>\n    <disable>0</disable>\n  </audiosettings>\n</preset>\n";
}

// Writes the preset to a temporary file, loads it into settings and builds the option text. The
// lambda answers false to every question.
std::string OptionsOfPreset(const std::string& xml, TProfileSettings& settings) {
  const std::string path = tellamo::testing::TempDir() + "/archive.xml";
  tellamo::testing::WriteText(path, xml);
  settings.LoadPreset(path);
  return BuildOptionText(ReadFormatSettings(settings.Rows(), [](const char*) { return false; }), FileEffects());
}

TEST(ArchivalFfv1, PresetElementAndSourceChannels) {
  const struct {
    const char* archival;  // the element, "" for none
    const char* channel;
    bool archivalWords;
    const char* channelWords;  // "" for none
  } cases[] = {
      {"", "Source", true, ""},
      {"    <archival>1</archival>\n", "Stereo", true, " -ac 2 "},
      {"    <archival>0</archival>\n", "Mono", false, " -ac 1 "},
  };
  for (const auto& c : cases) {
    TProfileSettings settings;
    const std::string options = OptionsOfPreset(ArchivePreset(c.archival, c.channel), settings);
    // The archival row is shown only when the preset has the element.
    EXPECT_EQ(settings.Rows().Visible(rows::Archival), *c.archival != 0);
    EXPECT_EQ(Has(options, "-slicecrc 1"), c.archivalWords) << options;
    if (*c.channelWords)
      EXPECT_TRUE(Has(options + " ", c.channelWords)) << options;
    else
      EXPECT_FALSE(Has(options, "-ac")) << options;
  }
}

// A preset saved with archival 0 reloads with the row shown but unchecked, and keeps Source as its
// channel.
TEST(ArchivalFfv1, ASavedPresetKeepsItsArchivalChoice) {
  TProfileSettings settings;
  OptionsOfPreset(ArchivePreset("    <archival>0</archival>\n", "Source"), settings);
  settings.savefilename = tellamo::testing::TempDir() + "/saved.xml";
  settings.filena = "Saved";
  settings.creatxml();
  TProfileSettings again;
  again.LoadPreset(settings.savefilename);
  EXPECT_TRUE(again.Rows().Visible(rows::Archival));
  EXPECT_FALSE(again.Rows().Checked(rows::Archival));
  EXPECT_EQ(again.Rows().Row(rows::Channels).SelectedItem(), "Source");
}

TEST(ArchivalFfv1, GrammarOfTheNewValues) {
  EXPECT_TRUE(MatchesPresetForm(TPresetForm::Channels, "Source"));
  // Source must stand alone. Extra words after it do not match the channel form.
  EXPECT_FALSE(MatchesPresetForm(TPresetForm::Channels, "Source -vhook x.so"));
  const struct {
    const char* element;
    bool ok;
  } cases[] = {
      {"    <archival>1</archival>\n", true},
      {"    <archival>0</archival>\n", true},
      {"    <archival>yes</archival>\n", false},
      {"    <archival>1 -slices 1</archival>\n", false},
  };
  for (const auto& c : cases) {
    const std::string path = tellamo::testing::TempDir() + "/grammar.xml";
    tellamo::testing::WriteText(path, ArchivePreset(c.element, "Source"));
    TPresetDocument doc;  // opening checks the grammar
    // Only 0 and 1 are valid archival values; anything else makes Open throw TProfileError.
    if (c.ok)
      EXPECT_NO_THROW(doc.Open(path)) << c.element;
    else
      EXPECT_THROW(doc.Open(path), TProfileError) << c.element;
  }
}

}  // namespace
