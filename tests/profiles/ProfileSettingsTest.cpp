/*
 * Checks that TProfileSettings turns a preset XML file into TSettingsRows (items, selected value,
 * index and visibility per component), that PickItem and UpdateOptionalRows recompute which rows
 * are shown, and that creatxml writes the rows back as a preset. The fixture writes each preset
 * into a temporary folder and keeps a reference to the settings' rows, so every check reads the
 * live state after the last load, pick or edit. A failed load or write must throw TProfileError
 * and leave the rows as they were. Several checks load one preset after another into the same
 * settings to show what an earlier file may or may not leave behind.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "common/Fixtures.h"
#include "PresetFiles.h"
#include "profiles/OptionBuilder.h"
#include "profiles/ProfileError.h"
#include "profiles/ProfileSettings.h"

using namespace tellamo;

namespace {

using tellamo::testing::DiscExtra;
using tellamo::testing::H264Extra;
using tellamo::testing::PresetXml;
using tellamo::testing::ReadText;
using tellamo::testing::TempDir;
using tellamo::testing::WriteText;
using Items = std::vector<std::string>;

class ProfileSettingsTest : public ::testing::Test {
 protected:
  // Writing a name that was already used overwrites the earlier file in dir.
  std::string Write(const std::string& name, const std::string& xml) {
    const std::string path = dir + "/" + name;
    WriteText(path, xml);
    return path;
  }
  std::string dir = TempDir();
  TProfileSettings settings;
  // Members are built in declaration order, so settings exists before r binds to its rows; moving
  // r above settings would bind it to an object not yet constructed.
  TSettingsRows& r = settings.Rows();
};

TEST_F(ProfileSettingsTest, ReadsAnH264Preset) {
  settings.LoadPreset(Write("h264.xml", PresetXml("iPod", "H.264", H264Extra())));
  EXPECT_EQ(r.Items(rows::FileExtensions), (Items{".mp4", ".mov"}));
  EXPECT_EQ(r.Value(rows::FileExtensions), ".mp4");
  EXPECT_EQ(r.Value(rows::VideoCodec), "H.264");
  EXPECT_EQ(r.ItemIndex(rows::VideoCodec), 0);
  EXPECT_TRUE(r.Visible(rows::Level));
  EXPECT_TRUE(r.Visible(rows::Profile));
  EXPECT_FALSE(r.Visible(rows::TVSystem));
  EXPECT_EQ(r.Items(rows::Level), (Items{"Auto", "3", "3.1"}));
  EXPECT_EQ(r.Value(rows::Level), "3.1");
  // Index 3 is "Main" in the profile list None, Tuned baseline, Baseline, Main, High, counted from
  // zero.
  EXPECT_EQ(r.ItemIndex(rows::Profile), 3);
  EXPECT_TRUE(r.Items(rows::TVSystem).empty());
  EXPECT_EQ(r.Value(rows::VideoBitrate), "768k");
  EXPECT_EQ(r.Value(rows::FrameRate), "25 fps");
  EXPECT_EQ(r.Value(rows::VideoSize), "320x240");
  EXPECT_EQ(r.Value(rows::AspectRatio), "4:3");
  EXPECT_EQ(r.Value(rows::EncodeMode), "VBR");
  EXPECT_EQ(r.Value(rows::AudioCodec), "AAC");
  EXPECT_EQ(r.Value(rows::SampleRate), "44100");
  EXPECT_EQ(r.Value(rows::AudioBitrate), "128k");
  // Index 1 is "2" in the channel list "1,2".
  EXPECT_EQ(r.ItemIndex(rows::Channels), 1);
  EXPECT_EQ(r.Value(rows::Volume), "256%");
  EXPECT_EQ(r.Value(rows::SameQuality), "false");
  EXPECT_EQ(r.Value(rows::DisableAudio), "false");
  EXPECT_EQ(r.Value(rows::TwoPass), "false");  // no pass2 element: unticked
  EXPECT_TRUE(r.Items(rows::Zoom).empty());
}

// All four presets carry the same H.264 and disc elements, so the shown rows follow the codec
// alone: H.264 shows Level and Profile, DVD and VCD show TV System, and MPEG4 shows neither, with
// the items of a hidden row left empty.
TEST_F(ProfileSettingsTest, CodecDecidesTheVisibleRows) {
  struct Case {
    const char* codec;
    bool h264;
    bool disc;
  };
  for (const Case c : {Case{"H.264", true, false}, Case{"DVD", false, true}, Case{"VCD", false, true},
                       Case{"MPEG4", false, false}}) {
    // Every preset carries all three elements; only the codec decides.
    settings.LoadPreset(Write("p.xml", PresetXml("x", c.codec, std::string(H264Extra()) + DiscExtra())));
    EXPECT_EQ(r.Visible(rows::Level), c.h264) << c.codec;
    EXPECT_EQ(r.Visible(rows::Profile), c.h264) << c.codec;
    EXPECT_EQ(r.Visible(rows::TVSystem), c.disc) << c.codec;
    EXPECT_EQ(r.Items(rows::Level).empty(), !c.h264) << c.codec;
    EXPECT_EQ(r.Items(rows::TVSystem).empty(), !c.disc) << c.codec;
    if (c.disc) {
      EXPECT_EQ(r.Value(rows::TVSystem), "PAL");
    }
  }
}

// A complete preset whose <videosettings> element `from` reads `to` instead.
std::string PresetWith(const std::string& from, const std::string& to) {
  std::string xml = PresetXml("x", "H.264", "");
  const std::size_t at = xml.find(from);
  // A missing `from` is reported as a failure while the preset is returned unchanged, so the run
  // goes on instead of replace being called with npos.
  EXPECT_NE(at, std::string::npos) << from;
  return at == std::string::npos ? xml : xml.replace(at, from.size(), to);
}

TEST_F(ProfileSettingsTest, FillRule) {
  // The text equal to an item selects it; with two equal items the last one stays selected.
  settings.LoadPreset(Write("a.xml", PresetWith("<framerate items=\"Auto,25 fps,30 fps\">25 fps</framerate>",
                                                "<framerate items=\"25 fps,30 fps,25 fps\">25 fps</framerate>")));
  EXPECT_EQ(r.Items(rows::FrameRate), (Items{"25 fps", "30 fps", "25 fps"}));
  // The two "25 fps" items sit at indexes 0 and 2, and the selection is 2.
  EXPECT_EQ(r.ItemIndex(rows::FrameRate), 2);

  // No equal item: selection and value stay as they were; case matters.
  settings.LoadPreset(Write("b.xml", PresetWith("<bitrate items=\"Auto,768k,1500k\">768k</bitrate>",
                                                "<bitrate items=\"1M,2M\">3M</bitrate>")));
  EXPECT_EQ(r.Items(rows::VideoBitrate), (Items{"1M", "2M"}));
  // "768k" is the value left by a.xml, the preset loaded before, since "3M" matches neither "1M"
  // nor "2M"; the new items still replace the old ones.
  EXPECT_EQ(r.Value(rows::VideoBitrate), "768k");
  // A missing optional element gives no items and leaves the selection.
  settings.LoadPreset(Write("c.xml", PresetWith("<size items=\"Auto,320x240,640x480\">320x240</size>", "")));
  EXPECT_TRUE(r.Items(rows::VideoSize).empty());
  // "320x240" is kept from b.xml, the preset loaded before.
  EXPECT_EQ(r.Value(rows::VideoSize), "320x240");
}

TEST_F(ProfileSettingsTest, FlagRule) {
  // Only "1" ticks a flag; a missing flag element is unticked (it used to read as ticked and add
  // -sameq -an to the option text). Other texts break the preset grammar and are refused.
  const std::pair<const char*, const char*> cases[] = {
      {"<same>0</same>", "false"}, {"<same>1</same>", "true"}, {"<same> 1 </same>", "false"}, {"", "false"}};
  for (const auto& [element, value] : cases) {
    settings.LoadPreset(Write("f.xml", PresetWith("<same>0</same>", element)));
    EXPECT_EQ(r.Value(rows::SameQuality), value) << element;
    EXPECT_EQ(r.Value(rows::TwoPass), "false") << "missing pass2 element reads as unticked";
  }
  EXPECT_THROW(settings.LoadPreset(Write("g.xml", PresetWith("<same>0</same>", "<same>false</same>"))),
               TProfileError);
}

TEST_F(ProfileSettingsTest, TextsAreKeptExactly) {
  // Nothing is trimmed: the name, each comma-separated item and the selected value keep their
  // spaces.
  std::string xml = PresetWith("<name>x</name>", "<name>  Spaced  name </name>");
  xml.replace(xml.find("<fileextensions items=\".mp4,.mov\">.mp4</fileextensions>"),
              std::strlen("<fileextensions items=\".mp4,.mov\">.mp4</fileextensions>"),
              "<fileextensions items=\" .avi, .mp4 \"> .mp4 </fileextensions>");
  settings.LoadPreset(Write("w.xml", xml));
  EXPECT_EQ(settings.XMLDocument1().Text("name"), "  Spaced  name ");
  EXPECT_EQ(r.Items(rows::FileExtensions), (Items{" .avi", " .mp4 "}));
  // The value " .mp4 " selects the item " .mp4 " because the two are equal byte for byte, spaces
  // included.
  EXPECT_EQ(r.Value(rows::FileExtensions), " .mp4 ");
}

TEST_F(ProfileSettingsTest, DeclaredLatin1AndByteOrderMarkReadAsUtf8) {
  std::string latin1 = PresetWith("<name>x</name>", "<name>Caf\xe9</name>");
  // The first line, whatever it holds, is swapped for a declaration naming ISO-8859-1, so the
  // single Latin-1 byte for é must come back as the two UTF-8 bytes C3 A9.
  latin1.replace(0, latin1.find('\n'), "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>");
  settings.LoadPreset(Write("latin1.xml", latin1));
  EXPECT_EQ(settings.XMLDocument1().Text("name"), "Caf\xc3\xa9");
  // The UTF-8 byte order mark EF BB BF ahead of the declaration is skipped and the UTF-8 name
  // passes through unchanged.
  settings.LoadPreset(Write("bom.xml", "\xef\xbb\xbf" + PresetWith("<name>x</name>", "<name>Caf\xc3\xa9</name>")));
  EXPECT_EQ(settings.XMLDocument1().Text("name"), "Caf\xc3\xa9");
}

TEST_F(ProfileSettingsTest, MalformedPresetRaisesAndKeepsEverything) {
  const std::string good = Write("good.xml", PresetXml("Good", "H.264", H264Extra()));
  settings.LoadPreset(good);
  const std::vector<TSettingsRow> before = r.Rows();
  // The four bad inputs are an unclosed element, an empty file, text that is not XML and
  // mismatched tags; each rewrites bad.xml before it is loaded.
  for (const char* bad : {"<preset><name>x</preset>", "", "not xml at all", "<preset><a></b></preset>"}) {
    const std::string path = Write("bad.xml", bad);
    try {
      settings.LoadPreset(path);
      ADD_FAILURE() << "no error for " << bad;
    } catch (const TProfileError& e) {
      EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    }
    // After each refusal the document still names good.xml, and every row's items, value and
    // visibility match the snapshot taken before.
    EXPECT_EQ(settings.XMLDocument1().FileName(), good);
    ASSERT_EQ(r.Rows().size(), before.size());
    for (std::size_t i = 0; i < before.size(); ++i) {
      EXPECT_EQ(r.Rows()[i].Items, before[i].Items) << before[i].Caption;
      EXPECT_EQ(r.Rows()[i].Value, before[i].Value) << before[i].Caption;
      EXPECT_EQ(r.Rows()[i].Visible, before[i].Visible) << before[i].Caption;
    }
  }
  EXPECT_THROW(settings.LoadPreset(dir + "/missing.xml"), TProfileError);
}

TEST_F(ProfileSettingsTest, PickingH264TwiceDoesNotDoubleTheLists) {
  settings.LoadPreset(Write("p.xml", PresetXml("x", "MPEG4", std::string(H264Extra()) + DiscExtra())));
  EXPECT_FALSE(r.Visible(rows::Level));
  // The encoder items are H.264, MPEG4, DVD, VCD, so indexes 0 to 3 pick them in that order; a
  // second pick of H.264 must replace the Level and Profile lists, not append to them, which the
  // exact lists below check.
  ASSERT_TRUE(settings.PickItem(rows::VideoCodec, 0));  // H.264
  ASSERT_TRUE(settings.PickItem(rows::VideoCodec, 0));
  EXPECT_TRUE(r.Visible(rows::Level));
  EXPECT_TRUE(r.Visible(rows::Profile));
  EXPECT_EQ(r.Items(rows::Profile), (Items{"None", "Tuned baseline", "Baseline", "Main", "High"}));
  EXPECT_EQ(r.Items(rows::Level), (Items{"Auto", "3", "3.1"}));

  // DVD and then VCD: the second disc pick also leaves the TV System list at exactly two items.
  ASSERT_TRUE(settings.PickItem(rows::VideoCodec, 2));  // DVD
  ASSERT_TRUE(settings.PickItem(rows::VideoCodec, 3));  // VCD
  EXPECT_FALSE(r.Visible(rows::Level));
  EXPECT_FALSE(r.Visible(rows::Profile));
  EXPECT_TRUE(r.Visible(rows::TVSystem));
  EXPECT_EQ(r.Items(rows::TVSystem), (Items{"PAL", "NTSC"}));

  ASSERT_TRUE(settings.PickItem(rows::VideoCodec, 1));  // MPEG4
  EXPECT_FALSE(r.Visible(rows::TVSystem));
  EXPECT_FALSE(r.Visible(rows::Level));
}

TEST_F(ProfileSettingsTest, RefreshReadsTheFileNotTheRows) {
  settings.LoadPreset(Write("p.xml", PresetXml("x", "H.264", H264Extra())));
  // The Level row is overwritten by hand; picking H.264 below refills it from the loaded file,
  // bringing back "Auto,3,3.1" with "3.1" selected.
  r.SetItems(rows::Level, {"9"});
  r.SetItemIndex(rows::Level, 0);
  settings.PickItem(rows::VideoCodec, 0);
  EXPECT_EQ(r.Items(rows::Level), (Items{"Auto", "3", "3.1"}));
  EXPECT_EQ(r.Value(rows::Level), "3.1");
  // A preset without tvsystem leaves "TV System" empty after picking DVD.
  settings.PickItem(rows::VideoCodec, 2);
  EXPECT_TRUE(r.Visible(rows::TVSystem));
  EXPECT_TRUE(r.Items(rows::TVSystem).empty());
}

TEST_F(ProfileSettingsTest, CustomBitrateFollowsTheLastBitrateItem) {
  settings.LoadPreset(Write("p.xml", PresetXml("x", "H.264", H264Extra())));
  // Index 2 is "1500k", the last of Auto, 768k, 1500k, and only that pick shows the custom bitrate
  // row.
  ASSERT_TRUE(settings.PickItem(rows::VideoBitrate, 2));  // last item
  EXPECT_TRUE(r.Visible(rows::CustomBitrate));
  ASSERT_TRUE(settings.PickItem(rows::VideoBitrate, 1));
  EXPECT_FALSE(r.Visible(rows::CustomBitrate));
  // Index 3 is past the end: PickItem returns false and leaves the "768k" set by the pick of index
  // 1.
  EXPECT_FALSE(settings.PickItem(rows::VideoBitrate, 3));
  EXPECT_EQ(r.Value(rows::VideoBitrate), "768k");
}

TEST_F(ProfileSettingsTest, WritesElementsInOrderWithoutIndentation) {
  settings.LoadPreset(Write("p.xml", PresetXml("x", "H.264", H264Extra())));
  r.SetValue(rows::SameQuality, "true");
  settings.savefilename = dir + "/out.xml";
  settings.filena = "My & <Profile>";
  settings.filedes = "desc \"quoted\"";
  settings.creatxml();
  // The expected text has no whitespace between elements; & < > in the name are escaped while the
  // quotes in the description are not; the ticked SameQuality is written as <same>1</same>; H.264
  // writes level and profile but no tvsystem, and the unticked TwoPass writes no pass2 element.
  EXPECT_EQ(ReadText(settings.savefilename),
            "<?xml version=\"1.0\"?><preset><name>My &amp; &lt;Profile&gt;</name><description>desc \"quoted\"</description>"
            "<imgindex>1</imgindex><generalsettings><fileextensions items=\".mp4,.mov\">.mp4</fileextensions>"
            "</generalsettings><videosettings><encoder items=\"H.264,MPEG4,DVD,VCD\">H.264</encoder>"
            "<bitrate items=\"Auto,768k,1500k\">768k</bitrate><framerate items=\"Auto,25 fps,30 fps\">25 fps</framerate>"
            "<size items=\"Auto,320x240,640x480\">320x240</size><aspectratio items=\"Auto,4:3,16:9\">4:3</aspectratio>"
            "<encodemode items=\"VBR,CBR\">VBR</encodemode><level items=\"Auto,3,3.1\">3.1</level>"
            "<profile items=\"None,Tuned baseline,Baseline,Main,High\">Main</profile><same>1</same></videosettings>"
            "<audiosettings><audioencoder items=\"AAC,MP3\">AAC</audioencoder>"
            "<samplerate items=\"44100,48000\">44100</samplerate><audiobitrate items=\"96k,128k\">128k</audiobitrate>"
            "<channel items=\"1,2\">2</channel><volume items=\"128%,256%,512%\">256%</volume><disable>0</disable>"
            "</audiosettings></preset>");
}

TEST_F(ProfileSettingsTest, WriterSkipsCodecElementsAndUsesTypedSingleItems) {
  // With DVD as the codec, level and profile are left out even though the loaded rows hold them,
  // and tvsystem follows the same flag.
  settings.LoadPreset(Write("p.xml", PresetXml("x", "DVD", std::string(H264Extra()) + DiscExtra())));
  r.SetItems(rows::AudioBitrate, {"192k"});
  // A typed value that differs from the single item is written as the only item, giving
  // items="224k"; the sample rate row, with no items, is written with items="" and its value kept.
  r.SetValue(rows::AudioBitrate, "224k");  // typed over the single item
  r.SetItems(rows::SampleRate, {});
  settings.savefilename = dir + "/dvd.xml";
  settings.creatxml();
  const std::string text = ReadText(settings.savefilename);
  EXPECT_EQ(text.find("<level"), std::string::npos);
  EXPECT_EQ(text.find("<profile"), std::string::npos);
  EXPECT_EQ(text.find("pass2"), std::string::npos);
  EXPECT_NE(text.find("<same>0</same><tvsystem items=\"PAL,NTSC\">PAL</tvsystem></videosettings>"), std::string::npos);
  EXPECT_NE(text.find("<audiobitrate items=\"224k\">224k</audiobitrate>"), std::string::npos) << text;
  EXPECT_NE(text.find("<samplerate items=\"\">44100</samplerate>"), std::string::npos) << text;

  // Only the value changes, with no PickItem, yet the next write drops tvsystem as well, so the
  // writer goes by the current codec value.
  r.SetValue(rows::VideoCodec, "MPEG4");
  settings.creatxml();
  const std::string mpeg4 = ReadText(settings.savefilename);
  EXPECT_EQ(mpeg4.find("<tvsystem"), std::string::npos);
  EXPECT_EQ(mpeg4.find("<level"), std::string::npos);
}

TEST_F(ProfileSettingsTest, RoundTripKeepsTheRows) {
  settings.LoadPreset(Write("p.xml", PresetXml("x", "H.264", H264Extra())));
  // Four volume items with index 3 selected, "125%".
  r.SetItems(rows::Volume, {"50%", "100%", "75%", "125%"});
  r.SetItemIndex(rows::Volume, 3);
  // The typed value has spaces and matches no item.
  r.SetValue(rows::VideoBitrate, "  900k ");  // typed, not an item
  r.SetChecked(rows::DisableAudio, true);
  r.SetChecked(rows::TwoPass, false);
  settings.UpdateOptionalRows();  // as the inspector does when audio is switched off
  // The snapshot is taken after UpdateOptionalRows, so the visibility compared below is the one
  // that matches audio switched off.
  const std::vector<TSettingsRow> written = r.Rows();
  settings.savefilename = dir + "/rt.xml";
  settings.filena = "Round trip";
  settings.creatxml();

  TProfileSettings reread;
  reread.LoadPreset(settings.savefilename);
  EXPECT_EQ(reread.XMLDocument1().Text("name"), "Round trip");
  EXPECT_EQ(reread.XMLDocument1().Text("imgindex"), "1");
  for (const TSettingsRow& row : written) {
    const TSettingsRow& back = reread.Rows().Row(row.Component);
    if (row.Component == rows::TwoPass) {
      EXPECT_EQ(back.Value, "false");  // never written: reads as unticked
      continue;
    }
    // Rows without an Element are not written to the file, so there is nothing to compare them
    // with.
    if (row.Element.empty()) continue;
    EXPECT_EQ(back.Items, row.Items) << row.Caption;
    EXPECT_EQ(back.Visible, row.Visible) << row.Caption;
    if (row.Component == rows::VideoBitrate) {
      // The typed value is stored as the text, but it is no item: the re-read row selects nothing.
      EXPECT_EQ(back.ItemIndex, -1);
      EXPECT_EQ(back.Value, "");
      continue;
    }
    EXPECT_EQ(back.ItemIndex, row.ItemIndex) << row.Caption;
    EXPECT_EQ(back.Value, row.Value) << row.Caption;
  }
}

TEST_F(ProfileSettingsTest, WriteErrorRaisesAndChangesNoRow) {
  settings.LoadPreset(Write("p.xml", PresetXml("x", "H.264", H264Extra())));
  const std::vector<TSettingsRow> before = r.Rows();
  // The folder does not exist, so creatxml must throw and every row value stays as it was before
  // the call.
  settings.savefilename = dir + "/no/such/folder/x.xml";
  EXPECT_THROW(settings.creatxml(), TProfileError);
  for (std::size_t i = 0; i < before.size(); ++i) EXPECT_EQ(r.Rows()[i].Value, before[i].Value);
}

TEST_F(ProfileSettingsTest, SetchooseShowsAndHidesLevelAndProfile) {
  // setchoose works with no preset loaded and switches Level and Profile together.
  settings.setchoose(true);
  EXPECT_TRUE(r.Visible(rows::Level));
  EXPECT_TRUE(r.Visible(rows::Profile));
  settings.setchoose(false);
  EXPECT_FALSE(r.Visible(rows::Level));
  EXPECT_FALSE(r.Visible(rows::Profile));
}

}  // namespace

namespace {

// The newer elements: read into their rows, written back only when set; an old preset read
// after a newer one leaves none of them behind, and saving it writes none.
TEST_F(ProfileSettingsTest, NewerElementsRoundTripAndOldPresetsStayOld) {
  const std::string newer = PresetXml(
      "HEVC", "H.265",
      "    <ratecontrol items=\"Quality,Bitrate,Size\">Quality</ratecontrol>\n    <quality>26</quality>\n"
      "    <speed items=\"fast,medium\">fast</speed>\n    <fit items=\"Within,Exact,Pad\">Pad</fit>\n"
      "    <upscale>1</upscale>\n");
  std::string xml = newer;
  // 22 is the length of `<encoder items="H.264,`, so only the first encoder item becomes H.265 and
  // the preset's codec value "H.265" matches an item.
  xml.replace(xml.find("<encoder items=\"H.264,"), 22, "<encoder items=\"H.265,");
  settings.LoadPreset(Write("hevc.xml", xml));
  EXPECT_EQ(r.Value(rows::VideoCodec), "H.265");
  EXPECT_EQ(r.Value(rows::RateControl), "Quality");
  EXPECT_EQ(r.Value(rows::Quality), "26");
  EXPECT_EQ(r.Value(rows::Speed), "fast");
  EXPECT_EQ(r.Items(rows::Speed), (Items{"fast", "medium"}));
  EXPECT_EQ(r.Value(rows::Fit), "Pad");
  EXPECT_TRUE(r.Checked(rows::Upscale));
  // Rate control is Quality, so the quality row is shown and the target size row is not.
  EXPECT_TRUE(r.Visible(rows::Quality));
  EXPECT_FALSE(r.Visible(rows::TargetSize));  // shown with Size only
  settings.savefilename = dir + "/hevc-saved.xml";
  settings.creatxml();
  const std::string saved = ReadText(settings.savefilename);
  for (const char* element : {"<ratecontrol items=\"Quality,Bitrate,Size\">Quality</ratecontrol>", "<quality>26</quality>",
                              "<speed items=\"fast,medium\">fast</speed>", "<fit items=\"Within,Exact,Pad\">Pad</fit>",
                              "<upscale>1</upscale>"})
    EXPECT_NE(saved.find(element), std::string::npos) << element << "\n" << saved;
  // Neither targetsize nor audiotracks was in the preset, so neither is written.
  EXPECT_EQ(saved.find("<targetsize"), std::string::npos) << saved;
  EXPECT_EQ(saved.find("<audiotracks"), std::string::npos) << saved;

  // An old preset afterwards: nothing of the newer one stays, and it saves as it was.
  settings.LoadPreset(Write("old.xml", PresetXml("iPod", "H.264", H264Extra())));
  // Every newer row is reset to an empty value when the old preset loads, and the upscale flag is
  // unticked.
  for (auto component : {rows::RateControl, rows::Quality, rows::Speed, rows::Fit, rows::Subtitles})
    EXPECT_EQ(r.Value(component), "") << component;
  EXPECT_FALSE(r.Checked(rows::Upscale));
  // The codec's choices are offered all the same.
  EXPECT_EQ(r.Items(rows::Speed).front(), "ultrafast");
  // The rate control choices are offered by the codec even though the old preset has no
  // ratecontrol element.
  EXPECT_EQ(r.Items(rows::RateControl), (Items{"Quality", "Bitrate", "Size"}));
  settings.savefilename = dir + "/old-saved.xml";
  settings.creatxml();
  const std::string old = ReadText(settings.savefilename);
  // The old preset saves with none of the newer elements and no disable flag at the end of its
  // video settings.
  for (const char* element : {"<ratecontrol", "<quality", "<speed", "<targetsize", "<fit", "<upscale", "<subtitles",
                              "<audiotracks", "<language", "<loudness", "<disable>0</disable></video"})
    EXPECT_EQ(old.find(element), std::string::npos) << element;

  // Picking a codec without a quality scale or speeds hides those rows.
  // (Loudness normalisation is offered wherever the preset has audio.)
  EXPECT_TRUE(r.Visible(rows::Loudness));
  r.SetValue(rows::RateControl, "Quality");
  // ProRes is added as the second codec item; picking it hides Quality and Speed although rate
  // control is still Quality.
  r.SetItems(rows::VideoCodec, {"H.264", "ProRes"});
  settings.PickItem(rows::VideoCodec, 1);
  EXPECT_FALSE(r.Visible(rows::Quality));
  EXPECT_FALSE(r.Visible(rows::Speed));
}

// Sound copying is on unless the preset turns it off, and only "Never" is saved; the loudness
// target is offered (-23, -16, -14), read, saved and shown while loudness normalisation is on.
TEST_F(ProfileSettingsTest, PassthroughAndLoudnessTargetRows) {
  settings.LoadPreset(Write("plain.xml", PresetXml("Plain", "H.264", H264Extra())));
  // With no audiocopy element the row reads "Auto", and the loudness target is offered but hidden
  // while loudness normalisation is off.
  EXPECT_EQ(r.Value(rows::AudioCopy), "Auto");
  EXPECT_TRUE(r.Visible(rows::AudioCopy));
  EXPECT_EQ(r.Items(rows::LoudnessTarget), (std::vector<std::string>{"-23", "-16", "-14"}));
  EXPECT_FALSE(r.Visible(rows::LoudnessTarget));
  settings.savefilename = dir + "/plain-saved.xml";
  settings.creatxml();
  // "Auto" and an unset loudness target are not saved, so the saved plain preset contains neither
  // element.
  EXPECT_EQ(ReadText(settings.savefilename).find("audiocopy"), std::string::npos);
  EXPECT_EQ(ReadText(settings.savefilename).find("loudnesstarget"), std::string::npos);

  std::string xml = PresetXml("Web loud", "H.264", H264Extra());
  // The three elements are inserted just before the closing audiosettings tag, so they land inside
  // the audio section.
  xml.insert(xml.find("  </audiosettings>"),
             "    <loudness>1</loudness>\n    <loudnesstarget items=\"-23,-16\">-16</loudnesstarget>\n"
             "    <audiocopy items=\"Auto,Never\">Never</audiocopy>\n");
  settings.LoadPreset(Write("web.xml", xml));
  EXPECT_EQ(r.Value(rows::LoudnessTarget), "-16");
  EXPECT_TRUE(r.Visible(rows::LoudnessTarget));
  EXPECT_EQ(r.Value(rows::AudioCopy), "Never");
  // ReadFormatSettings takes its values from the rows, so the loaded target and the copy setting
  // reach it unchanged.
  EXPECT_EQ(ReadFormatSettings(r).LoudnessTarget, "-16");
  EXPECT_EQ(ReadFormatSettings(r).AudioCopy, "Never");
  settings.savefilename = dir + "/web-saved.xml";
  settings.creatxml();
  const std::string saved = ReadText(settings.savefilename);
  EXPECT_NE(saved.find(">-16</loudnesstarget>"), std::string::npos) << saved;
  EXPECT_NE(saved.find(">Never</audiocopy>"), std::string::npos) << saved;

  std::string bad = PresetXml("Bad", "H.264", H264Extra());
  // A loudness target with extra option text fails the grammar, so the load throws like any other
  // malformed field.
  bad.insert(bad.find("  </audiosettings>"), "    <loudnesstarget>-16 -vhook x.so</loudnesstarget>\n");
  EXPECT_THROW(settings.LoadPreset(Write("bad.xml", bad)), TProfileError);
}

// The loudness row is read, saved only when set, and shown only where the preset has audio.
TEST_F(ProfileSettingsTest, LoudnessRowFollowsTheAudio) {
  std::string xml = PresetXml("Loud", "H.264", H264Extra());
  xml.insert(xml.find("  </audiosettings>"), "    <loudness>1</loudness>\n");
  settings.LoadPreset(Write("loud.xml", xml));
  EXPECT_TRUE(r.Checked(rows::Loudness));
  EXPECT_TRUE(r.Visible(rows::Loudness));
  settings.savefilename = dir + "/loud-saved.xml";
  settings.creatxml();
  // The ticked loudness row is saved as <loudness>1</loudness>.
  EXPECT_NE(ReadText(settings.savefilename).find("<loudness>1</loudness>"), std::string::npos);

  std::string silent = PresetXml("Silent", "H.264", H264Extra());
  // 20 is the length of "<disable>0</disable>"; finding it together with the closing audiosettings
  // tag picks the audio flag, and the replacement turns audio off.
  silent.replace(silent.find("<disable>0</disable>\n  </audiosettings>"), 20, "<disable>1</disable>");
  settings.LoadPreset(Write("silent.xml", silent));
  EXPECT_TRUE(r.Checked(rows::DisableAudio));
  EXPECT_FALSE(r.Visible(rows::Loudness));
  // Audio switched back on: the row comes back.
  r.SetChecked(rows::DisableAudio, false);
  // Visibility is recomputed by UpdateOptionalRows after the flag is changed, as the round trip
  // above does before taking its snapshot.
  settings.UpdateOptionalRows();
  EXPECT_TRUE(r.Visible(rows::Loudness));
}

}  // namespace
