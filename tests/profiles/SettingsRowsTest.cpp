/*
 * Checks the settings row model: the rows' fixed order, captions and groups, their starting values
 * and visibility, how item indexes and typed text pick a row's value under each row kind's rules,
 * and that OnRowChanged reports each accepted change but no refused one. Each test builds its own
 * TSettingsRows, so no state passes between them.
 */
#include <gtest/gtest.h>

#include "profiles/SettingsRows.h"

using namespace tellamo;

namespace {

TEST(SettingsRows, DisplayOrderGroupsAndStartState) {
  TSettingsRows model;
  // Component names and captions in display order; videoBitrate and audioBitrate share the caption
  // Bitrate, so only the component name tells those rows apart.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"fileExtensions", "File Extensions"}, {"videoCodec", "Video Codec"},
      {"tVSystem", "TV System"},       {"videoSize", "Video Size"},
      {"customVideoSize", "Custom Video Size"},    {"videoBitrate", "Bitrate"},
      {"customBitrate", "Custom Bitrate"},       {"frameRate", "Frame Rate"},
      {"aspectRatio", "Aspect Ratio"},     {"zoom", "Zoom"},
      {"level", "Level"},            {"sameQuality", "Same Quality"},
      {"twoPass", "2-Pass"},           {"encodeMode", "Encode Mode"},
      {"profile", "Profile"},         {"pixelFormat", "Pixel Format"},
      {"hdr", "HDR"},                 {"keyInterval", "Key Frame Every (s)"},
      {"archival", "Archival FFV1"},
      {"audioCodec", "Audio Codec"},
      {"sampleRate", "Sample Rate"},     {"audioBitrate", "Bitrate"},
      {"channels", "Channels"},        {"volume", "Volume"},
      {"disableAudio", "Disable Audio"},   {"subtitles", "Subtitles"},
      {"disableVideo", "Disable Video"},   {"rateControl", "Rate Control"},
      {"quality", "Quality"},              {"speed", "Speed"},
      {"targetSize", "Target Size (MB)"},  {"fit", "Fit"},
      {"upscale", "Upscale"},              {"audioTracks", "Audio Tracks"},
      {"language", "Language"},            {"loudness", "Loudness Normalisation"},
      {"audioCopy", "Audio Passthrough"},  {"loudnessTarget", "Loudness Target (LUFS)"},
      {"deinterlace", "Deinterlace"},      {"autoCrop", "Crop Black Borders"},
      {"denoise", "Denoise"},              {"deblock", "Deblock"},
      {"sharpen", "Sharpen"},              {"grayscale", "Grayscale"},
      {"flip", "Flip"}};
  // Asserting the count first keeps the loop below from indexing past the end of Rows().
  ASSERT_EQ(model.Rows().size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(model.Rows()[i].Component, expected[i].first);
    EXPECT_EQ(model.Rows()[i].Caption, expected[i].second);
  }
  EXPECT_EQ(model.Row(rows::FileExtensions).Group, "General Settings");
  EXPECT_EQ(model.Row(rows::Profile).Group, "Video Settings");
  EXPECT_EQ(model.Row(rows::DisableAudio).Group, "Audio Settings");
  // Groups() is static and lists the three groups in display order.
  EXPECT_EQ(TSettingsRows::Groups(), (std::vector<std::string>{"General Settings", "Video Settings", "Audio Settings"}));

  // Flags start "false"; the never-shown and codec-dependent rows start hidden.
  for (auto flag : {rows::SameQuality, rows::TwoPass, rows::DisableAudio}) EXPECT_EQ(model.Value(flag), "false");
  for (auto hidden : {rows::CustomVideoSize, rows::CustomBitrate, rows::Zoom, rows::TwoPass, rows::Level,
                      rows::Profile, rows::TVSystem, rows::PixelFormat, rows::Hdr, rows::KeyInterval, rows::Archival})
    EXPECT_FALSE(model.Visible(hidden)) << hidden;
  EXPECT_TRUE(model.Visible(rows::VideoCodec));
  EXPECT_TRUE(model.Row(rows::VideoCodec).PickFromList);
  EXPECT_TRUE(model.Row(rows::VideoSize).PickFromList);
  EXPECT_FALSE(model.Row(rows::VideoBitrate).PickFromList);
  EXPECT_EQ(model.Row(rows::Volume).Element, "audiosettings/volume");
  // Row throws std::out_of_range for a component name it does not have.
  EXPECT_THROW(model.Row("noSuchRow"), std::out_of_range);
}

TEST(SettingsRows, SelectionAndTypedValues) {
  TSettingsRows model;
  // The items hold 768k twice, at indexes 1 and 2, to show which one typed text selects.
  model.SetItems(rows::VideoBitrate, {"Auto", "768k", "768k", "1500k"});
  EXPECT_TRUE(model.SetItemIndex(rows::VideoBitrate, 3));
  EXPECT_EQ(model.Value(rows::VideoBitrate), "1500k");
  // Index 4 is one past the last of four items, so it is refused and the selection stays at 3.
  EXPECT_FALSE(model.SetItemIndex(rows::VideoBitrate, 4));
  EXPECT_EQ(model.ItemIndex(rows::VideoBitrate), 3);

  // A free row takes typed text; an equal item (the last one) becomes the selection.
  EXPECT_TRUE(model.SetValue(rows::VideoBitrate, "768k"));
  EXPECT_EQ(model.ItemIndex(rows::VideoBitrate), 2);
  EXPECT_TRUE(model.SetValue(rows::VideoBitrate, "900k"));
  EXPECT_EQ(model.Value(rows::VideoBitrate), "900k");
  // -1 means the value matches no item.
  EXPECT_EQ(model.ItemIndex(rows::VideoBitrate), -1);

  // A pick-from-list row refuses text that is not an item.
  model.SetItems(rows::VideoCodec, {"H.264", "MPEG4"});
  EXPECT_TRUE(model.SetValue(rows::VideoCodec, "MPEG4"));
  // The refused text leaves the earlier value and its index 1 in place.
  EXPECT_FALSE(model.SetValue(rows::VideoCodec, "Cinepak"));
  EXPECT_EQ(model.Value(rows::VideoCodec), "MPEG4");
  EXPECT_EQ(model.ItemIndex(rows::VideoCodec), 1);

  // Flags take only "true" and "false".
  EXPECT_FALSE(model.SetValue(rows::SameQuality, "1"));
  EXPECT_TRUE(model.SetValue(rows::SameQuality, "true"));
  EXPECT_TRUE(model.Checked(rows::SameQuality));
}

TEST(SettingsRows, NotifiesEveryChange) {
  TSettingsRows model;
  std::vector<std::string> changed;
  // Each notification records component=value as it stands at the time of the change.
  model.OnRowChanged = [&changed](const TSettingsRow& row) { changed.push_back(row.Component + "=" + row.Value); };
  model.SetItems(rows::Volume, {"128%", "256%"});
  model.SetItemIndex(rows::Volume, 1);
  model.SetChecked(rows::DisableAudio, true);
  model.SetVisible(rows::Level, true);
  EXPECT_FALSE(model.SetItemIndex(rows::Volume, 7));  // refused: no notification
  // Four entries for four accepted calls: SetItems reports volume with its value still empty, and
  // SetVisible reports level even though only visibility changed.
  EXPECT_EQ(changed, (std::vector<std::string>{"volume=", "volume=256%", "disableAudio=true",
                                               "level="}));
}

}  // namespace
