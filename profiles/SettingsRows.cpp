/*
 * Keeps the settings grid's rows as plain records: a fixed set built by DefaultRows, each found by
 * its component name. Every setter looks its row up through Mutable, which throws
 * std::out_of_range for an unknown name. It then changes the row and calls Changed, which passes
 * the row to OnRowChanged when one is set. SetValue and SetItemIndex first check the new value
 * against the row's kind and items. When it does not fit, they return false without changing or
 * announcing anything.
 */
#include "profiles/SettingsRows.h"

#include <stdexcept>

namespace tellamo {

namespace {

// The three group captions, used both as each row's Group and, in this order, by Groups().
constexpr const char* kGeneral = "General Settings";
constexpr const char* kVideo = "Video Settings";
constexpr const char* kAudio = "Audio Settings";

// Flag rows start with the value "false", the same text SetChecked writes; other kinds keep the
// record's default value.
TSettingsRow MakeRow(std::string_view component, const char* caption, const char* group, TRowKind kind,
                     bool pickFromList, const char* element, bool visible) {
  TSettingsRow row;
  row.Component = std::string(component);
  row.Caption = caption;
  row.Group = group;
  row.Kind = kind;
  row.PickFromList = pickFromList;
  row.Element = element;
  row.Visible = visible;
  if (kind == TRowKind::Flag) row.Value = "false";
  return row;
}

// The fifth argument makes SetValue accept only a value found among the row's items; the last sets
// whether the row starts visible.
std::vector<TSettingsRow> DefaultRows() {
  using K = TRowKind;
  return {
      MakeRow(rows::FileExtensions, "File Extensions", kGeneral, K::Choice, false,
              "generalsettings/fileextensions", true),
      MakeRow(rows::VideoCodec, "Video Codec", kVideo, K::Choice, true, "videosettings/encoder", true),
      MakeRow(rows::TVSystem, "TV System", kVideo, K::Choice, false, "videosettings/tvsystem", false),
      MakeRow(rows::VideoSize, "Video Size", kVideo, K::Choice, true, "videosettings/size", true),
      MakeRow(rows::CustomVideoSize, "Custom Video Size", kVideo, K::Text, false, "", false),
      MakeRow(rows::VideoBitrate, "Bitrate", kVideo, K::Choice, false, "videosettings/bitrate", true),
      MakeRow(rows::CustomBitrate, "Custom Bitrate", kVideo, K::Text, false, "", false),
      MakeRow(rows::FrameRate, "Frame Rate", kVideo, K::Choice, false, "videosettings/framerate", true),
      MakeRow(rows::AspectRatio, "Aspect Ratio", kVideo, K::Choice, false, "videosettings/aspectratio", true),
      MakeRow(rows::Zoom, "Zoom", kVideo, K::Choice, false, "", false),
      MakeRow(rows::Level, "Level", kVideo, K::Choice, false, "videosettings/level", false),
      MakeRow(rows::SameQuality, "Same Quality", kVideo, K::Flag, false, "videosettings/same", true),
      MakeRow(rows::TwoPass, "2-Pass", kVideo, K::Flag, false, "videosettings/pass2", false),
      MakeRow(rows::EncodeMode, "Encode Mode", kVideo, K::Choice, false, "videosettings/encodemode", true),
      MakeRow(rows::Profile, "Profile", kVideo, K::Choice, false, "videosettings/profile", false),
      MakeRow(rows::PixelFormat, "Pixel Format", kVideo, K::Choice, true, "videosettings/pixelformat", false),
      MakeRow(rows::Hdr, "HDR", kVideo, K::Choice, true, "videosettings/hdr", false),
      MakeRow(rows::KeyInterval, "Key Frame Every (s)", kVideo, K::Text, false, "videosettings/keyinterval", false),
      MakeRow(rows::Archival, "Archival FFV1", kVideo, K::Flag, false, "videosettings/archival", false),
      MakeRow(rows::AudioCodec, "Audio Codec", kAudio, K::Choice, false, "audiosettings/audioencoder", true),
      MakeRow(rows::SampleRate, "Sample Rate", kAudio, K::Choice, false, "audiosettings/samplerate", true),
      MakeRow(rows::AudioBitrate, "Bitrate", kAudio, K::Choice, false, "audiosettings/audiobitrate", true),
      MakeRow(rows::Channels, "Channels", kAudio, K::Choice, false, "audiosettings/channel", true),
      MakeRow(rows::Volume, "Volume", kAudio, K::Choice, false, "audiosettings/volume", true),
      MakeRow(rows::DisableAudio, "Disable Audio", kAudio, K::Flag, false, "audiosettings/disable", true),
      // The newer elements: hidden until a preset has them (or the codec offers them).
      MakeRow(rows::Subtitles, "Subtitles", kGeneral, K::Choice, false, "generalsettings/subtitles", false),
      MakeRow(rows::DisableVideo, "Disable Video", kVideo, K::Flag, false, "videosettings/disable", false),
      MakeRow(rows::RateControl, "Rate Control", kVideo, K::Choice, false, "videosettings/ratecontrol", false),
      MakeRow(rows::Quality, "Quality", kVideo, K::Text, false, "videosettings/quality", false),
      MakeRow(rows::Speed, "Speed", kVideo, K::Choice, false, "videosettings/speed", false),
      MakeRow(rows::TargetSize, "Target Size (MB)", kVideo, K::Choice, false, "videosettings/targetsize", false),
      MakeRow(rows::Fit, "Fit", kVideo, K::Choice, false, "videosettings/fit", false),
      MakeRow(rows::Upscale, "Upscale", kVideo, K::Flag, false, "videosettings/upscale", false),
      MakeRow(rows::AudioTracks, "Audio Tracks", kAudio, K::Choice, false, "audiosettings/audiotracks", false),
      MakeRow(rows::Language, "Language", kAudio, K::Choice, false, "audiosettings/language", false),
      MakeRow(rows::Loudness, "Loudness Normalisation", kAudio, K::Flag, false, "audiosettings/loudness", false),
      MakeRow(rows::AudioCopy, "Audio Passthrough", kAudio, K::Choice, true, "audiosettings/audiocopy", false),
      MakeRow(rows::LoudnessTarget, "Loudness Target (LUFS)", kAudio, K::Choice, false,
              "audiosettings/loudnesstarget", false),
      // The picture rows: shown with video.
      MakeRow(rows::Deinterlace, "Deinterlace", kVideo, K::Choice, true, "videosettings/deinterlace", false),
      MakeRow(rows::AutoCrop, "Crop Black Borders", kVideo, K::Flag, false, "videosettings/autocrop", false),
      MakeRow(rows::Denoise, "Denoise", kVideo, K::Choice, true, "videosettings/denoise", false),
      MakeRow(rows::Deblock, "Deblock", kVideo, K::Flag, false, "videosettings/deblock", false),
      MakeRow(rows::Sharpen, "Sharpen", kVideo, K::Choice, true, "videosettings/sharpen", false),
      MakeRow(rows::Grayscale, "Grayscale", kVideo, K::Flag, false, "videosettings/grayscale", false),
      MakeRow(rows::Flip, "Flip", kVideo, K::Choice, true, "videosettings/flip", false),
  };
}

// Returns the last match: with items {"a","b","a"} and text "a" the result is 2. No match gives
// -1.
int LastEqualItem(const std::vector<std::string>& items, const std::string& text) {
  int found = -1;
  for (std::size_t i = 0; i < items.size(); ++i)
    if (items[i] == text) found = static_cast<int>(i);
  return found;
}

}  // namespace

std::string TSettingsRow::SelectedItem() const {
  // -1 means nothing is selected. It and any index past the items, as after ClearItems, give an
  // empty string.
  if (ItemIndex < 0 || ItemIndex >= static_cast<int>(Items.size())) return {};
  return Items[static_cast<std::size_t>(ItemIndex)];
}

TSettingsRows::TSettingsRows() : FRows(DefaultRows()) {}

const std::vector<std::string>& TSettingsRows::Groups() {
  // Built on the first call and shared afterwards.
  static const std::vector<std::string> groups = {kGeneral, kVideo, kAudio};
  return groups;
}

const TSettingsRow& TSettingsRows::Row(std::string_view component) const {
  for (const TSettingsRow& row : FRows)
    if (row.Component == component) return row;
  // An unknown name is a caller error and is reported by throwing; Has is the test that does not
  // throw.
  throw std::out_of_range("No settings row named " + std::string(component));
}

// The same linear search as Row, by exact component name.
bool TSettingsRows::Has(std::string_view component) const {
  for (const TSettingsRow& row : FRows)
    if (row.Component == component) return true;
  return false;
}

TSettingsRow& TSettingsRows::Mutable(std::string_view component) {
  // The cast only removes the const that Row adds; the row lives in FRows, which this non-const
  // method may change.
  return const_cast<TSettingsRow&>(Row(component));
}

void TSettingsRows::Changed(const TSettingsRow& row) {
  // Without a callback, the change is made silently.
  if (OnRowChanged) OnRowChanged(row);
}

void TSettingsRows::ClearItems(std::string_view component) {
  TSettingsRow& row = Mutable(component);
  // ItemIndex and Value are left as they were; SelectedItem's range check covers an index that now
  // points past the items.
  row.Items.clear();
  Changed(row);
}

void TSettingsRows::AddItem(std::string_view component, std::string text) {
  TSettingsRow& row = Mutable(component);
  // Appending never moves ItemIndex, so the selection stays on the same item.
  row.Items.push_back(std::move(text));
  Changed(row);
}

void TSettingsRows::SetItems(std::string_view component, std::vector<std::string> items) {
  TSettingsRow& row = Mutable(component);
  // ItemIndex is not adjusted to the new list.
  row.Items = std::move(items);
  Changed(row);
}

bool TSettingsRows::SetItemIndex(std::string_view component, int index) {
  TSettingsRow& row = Mutable(component);
  // -1 is allowed and clears the selection but keeps Value. With three items, 3 or -2 is refused
  // and the row is untouched.
  if (index < -1 || index >= static_cast<int>(row.Items.size())) return false;
  row.ItemIndex = index;
  // A selected item's text becomes the value too.
  if (index >= 0) row.Value = row.Items[static_cast<std::size_t>(index)];
  Changed(row);
  return true;
}

bool TSettingsRows::SetValue(std::string_view component, std::string text) {
  TSettingsRow& row = Mutable(component);
  switch (row.Kind) {
    case TRowKind::Flag:
      // Accepts only the exact texts that SetChecked writes.
      if (text != "true" && text != "false") return false;
      break;
    case TRowKind::Choice: {
      const int index = LastEqualItem(row.Items, text);
      // A list-only row refuses text that is not an item; other choice rows take it with ItemIndex
      // -1.
      if (row.PickFromList && index < 0) return false;
      row.ItemIndex = index;
      break;
    }
    case TRowKind::Text:
      // Text rows accept any value.
      break;
  }
  // Reached only after the kind's check has passed.
  row.Value = std::move(text);
  Changed(row);
  return true;
}

void TSettingsRows::SetChecked(std::string_view component, bool checked) {
  TSettingsRow& row = Mutable(component);
  // Writes the flag text whatever the row's kind; no check is made.
  row.Value = checked ? "true" : "false";
  Changed(row);
}

void TSettingsRows::SetVisible(std::string_view component, bool visible) {
  TSettingsRow& row = Mutable(component);
  // Changed fires even when visibility does not change.
  row.Visible = visible;
  Changed(row);
}

}  // namespace tellamo
