/*
 * Reads an open preset XML document into the settings rows, and writes the rows back out as a new
 * preset file. readxml empties the choice rows, appends each element's items and selects the one
 * equal to its text. It also shows and fills Level and Profile only for H.264 and TV System only
 * for DVD or VCD. ReadOptionalRows then reads the newer elements, and UpdateOptionalRows offers
 * default lists and sets visibility from the codec's traits. PickItem and VideoCodecChosen redo
 * that gating after the user changes a row, and creatxml builds a fresh document from the rows and
 * saves it over savefilename.
 */
#include "profiles/ProfileSettings.h"

#include <algorithm>
#include <fstream>
#include <utility>
#include <sstream>

#include <pugixml.hpp>

#include "profiles/OptionBuilder.h"
#include "profiles/ProfileError.h"
#include "profiles/SplitString.h"

namespace tellamo {

namespace {

// The choice rows whose item lists readxml empties first.
constexpr std::string_view kChoiceRows[] = {
    rows::VideoCodec, rows::VideoSize,  rows::VideoBitrate, rows::FrameRate,    rows::AspectRatio, rows::Zoom,
    rows::Level,      rows::EncodeMode, rows::Profile,      rows::AudioCodec,   rows::SampleRate,  rows::AudioBitrate,
    rows::Channels,   rows::Volume,     rows::TVSystem,     rows::FileExtensions,
    rows::PixelFormat, rows::Hdr,
};

// Joins with bare commas, the separator FillRow splits on when reading: {"a","b"} gives "a,b" and
// an empty list gives "".
std::string JoinItems(const std::vector<std::string>& items) {
  std::string joined;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) joined += ',';
    joined += items[i];
  }
  return joined;
}

void WriteChoice(pugi::xml_node parent, const char* name, const TSettingsRow& row) {
  // A row of an element the preset did not have (no items, no value) stays out: an empty
  // element is no value of its form, and the saved preset would not load again.
  if (row.Items.empty() && row.Value.empty()) return;
  pugi::xml_node element = parent.append_child(name);
  // A one-item list is saved as the value alone, not as that item, so Items {"25"} with Value "30"
  // writes items="30" and the value stays selectable when the preset is loaded again.
  const std::string items = row.Items.size() == 1 ? row.Value : JoinItems(row.Items);
  element.append_attribute("items").set_value(items.c_str());
  // The text is the selected value, which FillRow matches against the items on reading to restore
  // the selection.
  element.text().set(row.Value.c_str());
}

void WriteFlag(pugi::xml_node parent, const char* name, const TSettingsRow& row) {
  // Always written, as "1" or "0"; ReadFlag ticks the row only for the exact text "1".
  parent.append_child(name).text().set(row.Checked() ? "1" : "0");
}

void WriteTextElement(pugi::xml_node parent, const char* name, const std::string& text) {
  parent.append_child(name).text().set(text.c_str());
}

// The newer elements are written only when they are set, so that a preset saved from an old one
// stays an old one.
void WriteChoiceIfSet(pugi::xml_node parent, const char* name, const TSettingsRow& row) {
  if (!row.Value.empty()) WriteChoice(parent, name, row);
}

void WriteTextIfSet(pugi::xml_node parent, const char* name, const TSettingsRow& row) {
  if (!row.Value.empty()) WriteTextElement(parent, name, row.Value);
}

// An unticked flag writes nothing, which loads back the same way because a missing flag reads as
// unticked.
void WriteFlagIfSet(pugi::xml_node parent, const char* name, const TSettingsRow& row) {
  if (row.Checked()) WriteFlag(parent, name, row);
}

// The picture rows that do something; a preset whose rows are all off gets none of them.
void WritePictureSettings(pugi::xml_node video, const TSettingsRows& r) {
  // Each picture choice is written only with a value other than "Off", so a row left at the "Off"
  // that ReadPictureRows fills in adds no element.
  for (const auto& [component, name] : {std::pair{rows::Deinterlace, "deinterlace"}, std::pair{rows::Denoise, "denoise"},
                                        std::pair{rows::Sharpen, "sharpen"}, std::pair{rows::Flip, "flip"}})
    if (const TSettingsRow& row = r.Row(component); !row.Value.empty() && row.Value != "Off") WriteChoice(video, name, row);
  WriteFlagIfSet(video, "autocrop", r.Row(rows::AutoCrop));
  WriteFlagIfSet(video, "deblock", r.Row(rows::Deblock));
  WriteFlagIfSet(video, "grayscale", r.Row(rows::Grayscale));
}

// Level and profile only for H.264, the TV system only for the disc codecs.
void WriteVideoSettings(pugi::xml_node video, const TSettingsRows& r) {
  // These six are attempted unconditionally; WriteChoice still drops any row with neither items
  // nor a value.
  WriteChoice(video, "encoder", r.Row(rows::VideoCodec));
  WriteChoice(video, "bitrate", r.Row(rows::VideoBitrate));
  WriteChoice(video, "framerate", r.Row(rows::FrameRate));
  WriteChoice(video, "size", r.Row(rows::VideoSize));
  WriteChoice(video, "aspectratio", r.Row(rows::AspectRatio));
  WriteChoice(video, "encodemode", r.Row(rows::EncodeMode));
  // The codec's value decides which dependent rows are written, the same gating readxml applies
  // when it fills them.
  const std::string& codec = r.Value(rows::VideoCodec);
  if (IsH264Codec(codec)) {
    WriteChoice(video, "level", r.Row(rows::Level));
    WriteChoice(video, "profile", r.Row(rows::Profile));
  }
  // "same" is written every time, ticked or not, unlike the newer flags below.
  WriteFlag(video, "same", r.Row(rows::SameQuality));
  if (IsDiscCodec(codec)) WriteChoice(video, "tvsystem", r.Row(rows::TVSystem));
  WriteFlagIfSet(video, "disable", r.Row(rows::DisableVideo));
  WriteChoiceIfSet(video, "ratecontrol", r.Row(rows::RateControl));
  WriteTextIfSet(video, "quality", r.Row(rows::Quality));
  WriteChoiceIfSet(video, "speed", r.Row(rows::Speed));
  WriteChoiceIfSet(video, "targetsize", r.Row(rows::TargetSize));
  WriteChoiceIfSet(video, "fit", r.Row(rows::Fit));
  WriteFlagIfSet(video, "upscale", r.Row(rows::Upscale));
  // The picture rows only where the preset has them.
  if (r.Visible(rows::PixelFormat)) WriteChoice(video, "pixelformat", r.Row(rows::PixelFormat));
  if (r.Visible(rows::Hdr)) WriteChoice(video, "hdr", r.Row(rows::Hdr));
  WriteTextIfSet(video, "keyinterval", r.Row(rows::KeyInterval));
  // Archival is written whenever its row is visible, "0" included, because ReadOptionalRows shows
  // the row only when the element exists; leaving out an unticked one would hide the row on the
  // next load.
  if (r.Visible(rows::Archival)) WriteFlag(video, "archival", r.Row(rows::Archival));
  WritePictureSettings(video, r);
}

void WriteAudioSettings(pugi::xml_node audio, const TSettingsRows& r) {
  WriteChoice(audio, "audioencoder", r.Row(rows::AudioCodec));
  WriteChoice(audio, "samplerate", r.Row(rows::SampleRate));
  WriteChoice(audio, "audiobitrate", r.Row(rows::AudioBitrate));
  WriteChoice(audio, "channel", r.Row(rows::Channels));
  WriteChoice(audio, "volume", r.Row(rows::Volume));
  WriteFlag(audio, "disable", r.Row(rows::DisableAudio));
  WriteChoiceIfSet(audio, "audiotracks", r.Row(rows::AudioTracks));
  WriteChoiceIfSet(audio, "language", r.Row(rows::Language));
  WriteFlagIfSet(audio, "loudness", r.Row(rows::Loudness));
  // Copying sound that fits is the default: only a preset that turns it off needs the element.
  if (r.Value(rows::AudioCopy) == "Never") WriteChoice(audio, "audiocopy", r.Row(rows::AudioCopy));
  WriteChoiceIfSet(audio, "loudnesstarget", r.Row(rows::LoudnessTarget));
}

// The document, unindented UTF-8, in place of the file's old text.
void SaveDocument(const pugi::xml_document& doc, const std::string& fileName) {
  std::ostringstream text;
  // Serialised to memory first, so the file is opened and truncated only once the whole text
  // exists.
  doc.save(text, "", pugi::format_raw, pugi::encoding_utf8);
  // Binary mode writes the UTF-8 bytes unchanged; trunc replaces any existing file of that name.
  std::ofstream out(fileName, std::ios::binary | std::ios::trunc);
  if (!out) throw TProfileError("Cannot create preset file \"" + fileName + "\"");
  const std::string bytes = text.str();
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing before the last check makes a failed flush show in the stream state and raise the
  // write error.
  out.close();
  if (!out) throw TProfileError("Cannot write preset file \"" + fileName + "\"");
}

}  // namespace

// Exact, case-sensitive matches: "h.264" or "H264" count as neither codec.
bool IsH264Codec(const std::string& codec) { return codec == "H.264"; }
bool IsDiscCodec(const std::string& codec) { return codec == "DVD" || codec == "VCD"; }

// If Open throws, readxml never runs, so the rows keep their previous contents.
void TProfileSettings::LoadPreset(const std::string& fileName) {
  FDoc.Open(fileName);
  readxml();
}

void TProfileSettings::LoadPreset(TPresetDocument document) {
  // Checked before the move, so a rejected document leaves FDoc and the rows untouched.
  if (!document.Active()) throw TProfileError("No preset is open");
  FDoc = std::move(document);
  readxml();
}

// FillRow appends rather than replaces, so callers clear the row first: readxml through
// kChoiceRows, VideoCodecChosen with ClearItems.
void TProfileSettings::FillRow(std::string_view component, std::string_view path) {
  const std::vector<std::string> items = SplitString(FDoc.Attribute(path, "items"), ",");
  const std::string text = FDoc.Text(path);
  std::vector<std::string> list = FRows.Items(component);
  list.insert(list.end(), items.begin(), items.end());
  FRows.SetItems(component, std::move(list));
  // Every equal entry is selected in turn, so the last equal one stays selected; with none
  // equal, the selection and value stay as they were.
  const int base = static_cast<int>(FRows.Items(component).size() - items.size());
  int selected = -1;
  for (std::size_t i = 0; i < items.size(); ++i)
    if (items[i] == text) selected = base + static_cast<int>(i);
  if (selected >= 0) FRows.SetItemIndex(component, selected);
}

// Only the exact text "1" ticks the row; any other text, "true" or " 1" included, unticks it.
void TProfileSettings::ReadFlag(std::string_view component, std::string_view path) {
  FRows.SetChecked(component, FDoc.Text(path) == "1");  // a missing flag is unticked
}

void TProfileSettings::setchoose(bool choose) {
  FRows.SetVisible(rows::Level, choose);
  FRows.SetVisible(rows::Profile, choose);
}

void TProfileSettings::FillH264Rows() {
  FillRow(rows::Profile, "videosettings/profile");
  FillRow(rows::Level, "videosettings/level");
}

void TProfileSettings::FillTVSystem() { FillRow(rows::TVSystem, "videosettings/tvsystem"); }

// Order matters: the codec row is filled before its selected item decides Level, Profile and TV
// System. ReadOptionalRows runs last because UpdateOptionalRows reads the codec and the disable
// flags set before it.
void TProfileSettings::readxml() {
  // Without this emptying a second load would stack the new preset's items under the old one's,
  // since FillRow only appends.
  for (std::string_view component : kChoiceRows) FRows.ClearItems(component);

  FillRow(rows::FileExtensions, "generalsettings/fileextensions");
  FillRow(rows::VideoCodec, "videosettings/encoder");

  const bool h264 = IsH264Codec(FRows.Row(rows::VideoCodec).SelectedItem());
  setchoose(h264);
  // For other codecs Level and Profile are hidden and not read from the preset at all.
  if (h264) FillH264Rows();

  FillRow(rows::VideoBitrate, "videosettings/bitrate");
  FillRow(rows::FrameRate, "videosettings/framerate");
  FillRow(rows::VideoSize, "videosettings/size");
  FillRow(rows::AspectRatio, "videosettings/aspectratio");
  FillRow(rows::EncodeMode, "videosettings/encodemode");
  ReadFlag(rows::SameQuality, "videosettings/same");
  ReadFlag(rows::TwoPass, "videosettings/pass2");

  FillRow(rows::AudioCodec, "audiosettings/audioencoder");
  FillRow(rows::SampleRate, "audiosettings/samplerate");
  FillRow(rows::AudioBitrate, "audiosettings/audiobitrate");
  FillRow(rows::Channels, "audiosettings/channel");
  FillRow(rows::Volume, "audiosettings/volume");
  ReadFlag(rows::DisableAudio, "audiosettings/disable");

  // Recomputed from the same selected codec; TV System is shown and filled only for DVD or VCD.
  const bool disc = IsDiscCodec(FRows.Row(rows::VideoCodec).SelectedItem());
  FRows.SetVisible(rows::TVSystem, disc);
  if (disc) FillTVSystem();
  ReadOptionalRows();
  // Limits and goals are read straight from the document, independently of the rows.
  FLimits = ReadPresetLimits(FDoc);
  FGoals = ReadQualityGoals(FDoc);
}

bool TProfileSettings::FillOptionalRow(std::string_view component, std::string_view path) {
  // The row is reset before the element is looked up, so a row this preset lacks keeps nothing
  // from the previous preset.
  FRows.ClearItems(component);
  FRows.SetValue(component, "");
  if (!FDoc.Root().first_element_by_path(std::string(path).c_str())) return false;
  // Only choice rows take an items list; text rows get just the element's text as their value.
  if (FRows.Row(component).Kind == TRowKind::Choice)
    FRows.SetItems(component, SplitString(FDoc.Attribute(path, "items"), ","));
  // Unlike FillRow, the value is the element's text even when it matches none of the items.
  FRows.SetValue(component, FDoc.Text(path));
  return true;
}

void TProfileSettings::ReadOptionalRows() {
  FillOptionalRow(rows::Subtitles, "generalsettings/subtitles");
  FillOptionalRow(rows::RateControl, "videosettings/ratecontrol");
  FillOptionalRow(rows::Quality, "videosettings/quality");
  FillOptionalRow(rows::Speed, "videosettings/speed");
  // Recorded right after Speed is read, because UpdateOptionalRows replaces the speed list with
  // the codec's speeds on every call unless the preset supplied its own.
  FSpeedItemsFromPreset = !FRows.Items(rows::Speed).empty();
  FillOptionalRow(rows::TargetSize, "videosettings/targetsize");
  FillOptionalRow(rows::Fit, "videosettings/fit");
  FillOptionalRow(rows::AudioTracks, "audiosettings/audiotracks");
  FillOptionalRow(rows::Language, "audiosettings/language");
  FillOptionalRow(rows::AudioCopy, "audiosettings/audiocopy");
  FillOptionalRow(rows::LoudnessTarget, "audiosettings/loudnesstarget");
  // The picture rows only where the preset has them (their lists are the preset's alone).
  FRows.SetVisible(rows::PixelFormat, FillOptionalRow(rows::PixelFormat, "videosettings/pixelformat"));
  FRows.SetVisible(rows::Hdr, FillOptionalRow(rows::Hdr, "videosettings/hdr"));
  FRows.SetVisible(rows::KeyInterval, FillOptionalRow(rows::KeyInterval, "videosettings/keyinterval"));
  // Archival is a flag row, so its visibility comes from the element's presence directly rather
  // than from FillOptionalRow.
  FRows.SetVisible(rows::Archival, FDoc.Root().first_element_by_path("videosettings/archival") != nullptr);
  ReadFlag(rows::Archival, "videosettings/archival");
  ReadFlag(rows::DisableVideo, "videosettings/disable");
  ReadFlag(rows::Upscale, "videosettings/upscale");
  ReadFlag(rows::Loudness, "audiosettings/loudness");
  // These run after every flag is read, because the visibility set in UpdateOptionalRows depends
  // on DisableVideo, DisableAudio and Loudness.
  ReadPictureRows();
  UpdateOptionalRows();
}

void TProfileSettings::ReadPictureRows() {
  const std::vector<std::string> levels{"Off", "Light", "Medium", "Strong"};
  const std::pair<std::string_view, std::vector<std::string>> choices[] = {
      {rows::Deinterlace, {"Off", "Auto", "On", "Bob"}},
      {rows::Denoise, levels},
      {rows::Sharpen, levels},
      {rows::Flip, {"Off", "Horizontal", "Vertical"}},
  };
  for (const auto& [component, offered] : choices) {
    // The element path comes from the row's own Element field, not from a literal here.
    const std::string path = FRows.Row(component).Element;
    const bool present = FDoc.Root().first_element_by_path(path.c_str());
    std::vector<std::string> items = present ? SplitString(FDoc.Attribute(path, "items"), ",") : offered;
    // Without the element, the offered list and "Off" are used, which WritePictureSettings then
    // leaves out when saving.
    const std::string value = present ? FDoc.Text(path) : "Off";
    // A preset value missing from its own list is appended so that it stays selectable: items
    // "Off,Light" with text "Medium" give Off, Light, Medium.
    if (std::find(items.begin(), items.end(), value) == items.end()) items.push_back(value);
    FRows.SetItems(component, std::move(items));
    FRows.SetValue(component, value);
  }
  ReadFlag(rows::AutoCrop, "videosettings/autocrop");
  ReadFlag(rows::Deblock, "videosettings/deblock");
  ReadFlag(rows::Grayscale, "videosettings/grayscale");
}

void TProfileSettings::UpdateOptionalRows() {
  const TEncoderTraits traits = VideoEncoderTraits(FRows.Value(rows::VideoCodec));
  // offer fills only an empty list, so a list read from the preset wins over the default one.
  const auto offer = [this](std::string_view component, std::vector<std::string> items) {
    if (FRows.Items(component).empty()) FRows.SetItems(component, std::move(items));
  };
  std::vector<std::string> rates;
  if (traits.HasQuality) rates.push_back("Quality");
  // A codec with both a quality scale and a bit rate gets Quality, Bitrate, Size. With only a bit
  // rate it gets Bitrate and Size, and with neither the list is empty.
  if (traits.HasBitrate) rates.insert(rates.end(), {"Bitrate", "Size"});
  offer(rows::RateControl, rates);
  // Speed is the exception: the codec's list replaces the row's on every call, so a codec change
  // updates it, unless the preset brought its own list.
  if (!FSpeedItemsFromPreset) FRows.SetItems(rows::Speed, traits.Speeds);
  offer(rows::TargetSize, {"10", "25", "50", "100", "700"});
  offer(rows::Fit, {"Within", "Exact", "Pad"});
  offer(rows::AudioTracks, {"First", "All", "Language"});
  offer(rows::Subtitles, {"None", "Copy", "Burn first"});
  offer(rows::AudioCopy, {"Auto", "Never"});
  // Broadcast, web and streaming targets.
  offer(rows::LoudnessTarget, {"-23", "-16", "-14"});
  // Sound that fits the target is copied unless the preset says otherwise.
  if (FRows.Value(rows::AudioCopy).empty()) FRows.SetValue(rows::AudioCopy, "Auto");

  const std::string& rate = FRows.Value(rows::RateControl);
  const bool video = !FRows.Checked(rows::DisableVideo);
  FRows.SetVisible(rows::Subtitles, true);
  FRows.SetVisible(rows::DisableVideo, true);
  // Rate control is shown only when there is more than one method to choose from; a quality-only
  // codec has a single entry and hides it.
  FRows.SetVisible(rows::RateControl, video && rates.size() > 1);
  FRows.SetVisible(rows::Quality, video && traits.HasQuality && rate == "Quality");
  FRows.SetVisible(rows::Speed, video && !FRows.Items(rows::Speed).empty());
  FRows.SetVisible(rows::TargetSize, video && traits.HasBitrate && rate == "Size");
  FRows.SetVisible(rows::Fit, video);
  FRows.SetVisible(rows::Upscale, video);
  FRows.SetVisible(rows::AudioTracks, true);
  // Language depends only on the track choice and stays visible even with audio disabled.
  FRows.SetVisible(rows::Language, FRows.Value(rows::AudioTracks) == "Language");
  FRows.SetVisible(rows::Loudness, !FRows.Checked(rows::DisableAudio));
  FRows.SetVisible(rows::AudioCopy, !FRows.Checked(rows::DisableAudio));
  FRows.SetVisible(rows::LoudnessTarget, !FRows.Checked(rows::DisableAudio) && FRows.Checked(rows::Loudness));
  // Every picture row follows whether video is enabled.
  for (std::string_view component : {rows::Deinterlace, rows::AutoCrop, rows::Denoise, rows::Deblock, rows::Sharpen,
                                     rows::Grayscale, rows::Flip})
    FRows.SetVisible(component, video);
}

void TProfileSettings::VideoCodecChosen() {
  // Copied rather than referenced, since the rows change below.
  const std::string codec = FRows.Row(rows::VideoCodec).SelectedItem();
  if (IsH264Codec(codec)) {
    setchoose(true);
    // Cleared before FillH264Rows because FillRow appends; the lists are re-read from the open
    // preset.
    FRows.ClearItems(rows::Level);
    FRows.ClearItems(rows::Profile);
    FillH264Rows();
  } else {
    setchoose(false);
  }
  if (IsDiscCodec(codec)) {
    FRows.SetVisible(rows::TVSystem, true);
    FRows.ClearItems(rows::TVSystem);
    FillTVSystem();
  } else {
    FRows.SetVisible(rows::TVSystem, false);
  }
  // Run last so that rate control, speed and picture visibility reflect the newly picked codec.
  UpdateOptionalRows();
}

bool TProfileSettings::PickItem(std::string_view component, int index) {
  // A negative index is refused before SetItemIndex sees it; SetItemIndex's false return covers
  // indexes past the end.
  if (index < 0 || !FRows.SetItemIndex(component, index)) return false;
  if (component == rows::VideoBitrate)
    FRows.SetVisible(rows::CustomBitrate, index == static_cast<int>(FRows.Items(component).size()) - 1);
  if (component == rows::VideoCodec) VideoCodecChosen();
  // Only these two picks change what UpdateOptionalRows shows; a codec pick has already run it
  // inside VideoCodecChosen.
  if (component == rows::RateControl || component == rows::AudioTracks) UpdateOptionalRows();
  return true;
}

void TProfileSettings::creatxml() {
  // A new document each time, built from the rows and the three public strings; only the limits
  // element comes from FDoc.
  pugi::xml_document doc;
  pugi::xml_node declaration = doc.append_child(pugi::node_declaration);
  declaration.append_attribute("version").set_value("1.0");
  pugi::xml_node preset = doc.append_child("preset");

  WriteTextElement(preset, "name", filena);
  WriteTextElement(preset, "description", filedes);
  WriteTextElement(preset, "imgindex", "1");
  pugi::xml_node general = preset.append_child("generalsettings");
  WriteChoice(general, "fileextensions", FRows.Row(rows::FileExtensions));
  WriteChoiceIfSet(general, "subtitles", FRows.Row(rows::Subtitles));
  WriteVideoSettings(preset.append_child("videosettings"), FRows);
  WriteAudioSettings(preset.append_child("audiosettings"), FRows);
  // The target stays the same: a preset saved from a device preset is checked as it was.
  if (const pugi::xml_node limits = FDoc.Root().child("limits")) preset.append_copy(limits);
  // A TProfileError from saving reaches the caller; creatxml changes neither the rows nor FDoc
  // either way.
  SaveDocument(doc, savefilename);
}

}  // namespace tellamo
