#pragma once
// The settings inspector's rows as a model: choice rows (item list, selected index, value), flag
// rows ("true"/"false") and text rows, each with a visible state, in display order and grouped.
// The window binds one widget row to each model row by its component name and listens to
// OnRowChanged; the preset reader and writer and the option builder work on this model only.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tellamo {

// Component names of the rows (the window names its inspector rows after them).
namespace rows {
inline constexpr std::string_view FileExtensions = "fileExtensions";
inline constexpr std::string_view VideoCodec = "videoCodec";
inline constexpr std::string_view TVSystem = "tVSystem";
inline constexpr std::string_view VideoSize = "videoSize";
inline constexpr std::string_view CustomVideoSize = "customVideoSize";
inline constexpr std::string_view VideoBitrate = "videoBitrate";
inline constexpr std::string_view CustomBitrate = "customBitrate";
inline constexpr std::string_view FrameRate = "frameRate";
inline constexpr std::string_view AspectRatio = "aspectRatio";
inline constexpr std::string_view Zoom = "zoom";
inline constexpr std::string_view Level = "level";
inline constexpr std::string_view SameQuality = "sameQuality";
inline constexpr std::string_view TwoPass = "twoPass";
inline constexpr std::string_view EncodeMode = "encodeMode";
inline constexpr std::string_view Profile = "profile";
inline constexpr std::string_view AudioCodec = "audioCodec";
inline constexpr std::string_view SampleRate = "sampleRate";
inline constexpr std::string_view AudioBitrate = "audioBitrate";
inline constexpr std::string_view Channels = "channels";
inline constexpr std::string_view Volume = "volume";
inline constexpr std::string_view DisableAudio = "disableAudio";
// Rows of the newer, optional preset elements.
inline constexpr std::string_view Subtitles = "subtitles";
inline constexpr std::string_view DisableVideo = "disableVideo";
inline constexpr std::string_view RateControl = "rateControl";
inline constexpr std::string_view Quality = "quality";
inline constexpr std::string_view Speed = "speed";
inline constexpr std::string_view TargetSize = "targetSize";
inline constexpr std::string_view Fit = "fit";
inline constexpr std::string_view Upscale = "upscale";
inline constexpr std::string_view AudioTracks = "audioTracks";
inline constexpr std::string_view Language = "language";
inline constexpr std::string_view Loudness = "loudness";
inline constexpr std::string_view AudioCopy = "audioCopy";
inline constexpr std::string_view LoudnessTarget = "loudnessTarget";
// Shown only for presets that have the element.
inline constexpr std::string_view PixelFormat = "pixelFormat";
inline constexpr std::string_view Hdr = "hdr";
inline constexpr std::string_view KeyInterval = "keyInterval";
inline constexpr std::string_view Archival = "archival";
// The picture rows (fields, crop and clean-up filters).
inline constexpr std::string_view Deinterlace = "deinterlace";
inline constexpr std::string_view AutoCrop = "autoCrop";
inline constexpr std::string_view Denoise = "denoise";
inline constexpr std::string_view Deblock = "deblock";
inline constexpr std::string_view Sharpen = "sharpen";
inline constexpr std::string_view Grayscale = "grayscale";
inline constexpr std::string_view Flip = "flip";
}  // namespace rows

enum class TRowKind { Choice, Flag, Text };

struct TSettingsRow {
  std::string Component;      // e.g. "videoCodec"
  std::string Caption;        // e.g. "Video Codec"
  std::string Group;          // "General Settings", "Video Settings" or "Audio Settings"
  TRowKind Kind = TRowKind::Choice;
  bool PickFromList = false;  // choice rows: only list items are accepted as the value
  std::string Element;        // preset element as "parent/child"; empty when the row has none
  std::vector<std::string> Items;
  int ItemIndex = -1;         // -1: nothing selected
  std::string Value;          // choice/text rows: the text; flag rows: "true" or "false"
  bool Visible = true;

  bool Checked() const { return Value == "true"; }
  // The item at the selected index, or empty when nothing (valid) is selected.
  std::string SelectedItem() const;
};

class TSettingsRows {
 public:
  // Called after every change of a row (items, selection, value or visibility).
  using TRowChanged = std::function<void(const TSettingsRow&)>;

  TSettingsRows();

  static const std::vector<std::string>& Groups();

  // All rows in display order.
  const std::vector<TSettingsRow>& Rows() const { return FRows; }
  // The row with this component name; throws std::out_of_range for an unknown name.
  const TSettingsRow& Row(std::string_view component) const;
  bool Has(std::string_view component) const;

  // Shorthands for the row's fields.
  const std::string& Value(std::string_view component) const { return Row(component).Value; }
  int ItemIndex(std::string_view component) const { return Row(component).ItemIndex; }
  const std::vector<std::string>& Items(std::string_view component) const { return Row(component).Items; }
  bool Visible(std::string_view component) const { return Row(component).Visible; }
  bool Checked(std::string_view component) const { return Row(component).Checked(); }

  // Item list edits (choice rows). Selection and value are left as they are.
  void ClearItems(std::string_view component);
  void AddItem(std::string_view component, std::string text);
  void SetItems(std::string_view component, std::vector<std::string> items);

  // Selects item `index` and sets the value to it; -1 clears the selection and keeps the value.
  // Returns false (and changes nothing) for an index outside the list.
  bool SetItemIndex(std::string_view component, int index);

  // Sets the value as typed by the user. Choice rows: the last item equal to the text becomes the
  // selected one, or nothing is selected when none is equal; a pick-from-list row refuses a text
  // that is not one of its items. Flag rows accept only "true" and "false". Returns false when
  // the text was refused.
  bool SetValue(std::string_view component, std::string text);

  void SetChecked(std::string_view component, bool checked);
  void SetVisible(std::string_view component, bool visible);

  TRowChanged OnRowChanged;

 private:
  TSettingsRow& Mutable(std::string_view component);
  void Changed(const TSettingsRow& row);

  std::vector<TSettingsRow> FRows;
};

}  // namespace tellamo
