#pragma once
// The settings inspector's data with the open preset: reading a preset into the rows (readxml),
// writing the rows as a new preset (creatxml) and the refresh after a change of the video codec.
#include <string>

#include "profiles/PresetDocument.h"
#include "profiles/PresetLimits.h"
#include "profiles/QualityGoals.h"
#include "profiles/SettingsRows.h"

namespace tellamo {

class TProfileSettings {
 public:
  TSettingsRows& Rows() { return FRows; }
  const TSettingsRows& Rows() const { return FRows; }

  // The open preset (XMLDocument1).
  TPresetDocument& XMLDocument1() { return FDoc; }
  const TPresetDocument& XMLDocument1() const { return FDoc; }

  // Opens `fileName` as the open preset and reads it into the rows. A preset that cannot be
  // opened raises TProfileError and leaves the rows and the open preset as they were.
  void LoadPreset(const std::string& fileName);
  // The same with a preset opened already (TPresetDocument::Open checked it); nothing is read
  // from disk. An inactive document raises TProfileError and changes nothing.
  void LoadPreset(TPresetDocument document);

  // Fills every row from the open preset and sets the codec-dependent rows' visibility.
  void readxml();

  // Writes the rows as a new preset to `savefilename` with the name `filena` and the description
  // `filedes`; an existing file is overwritten. A write error raises TProfileError.
  void creatxml();
  std::string savefilename;
  std::string filena;
  std::string filedes;

  // The open preset's target limits, read by readxml (Empty() when it has none). A preset saved
  // with creatxml keeps them.
  const TPresetLimits& Limits() const { return FLimits; }
  // The open preset's quality floor and size cap (<minssim>, <maxsize>), read by readxml.
  const TQualityGoals& Goals() const { return FGoals; }

  // After the user picked a codec: refreshes "Level", "Profile" and "TV System" from the open preset.
  void VideoCodecChosen();

  // Shows (true) or hides (false) the "Level" and "Profile" rows.
  void setchoose(bool choose);

  // The user picked item `index` of a choice row: selects it, shows "Custom Bitrate" exactly when
  // the last item of the video "Bitrate" row was picked, and refreshes after a codec pick.
  // Returns false when the index is outside the row's list.
  bool PickItem(std::string_view component, int index);

  // Offers the codec's choices in the rate, speed and track rows whose lists the preset left
  // out, and shows each of those rows only where it means something: quality where the codec has
  // a quality scale and the rate control is Quality, speed where it has speed presets, target
  // size where it has a bit rate and the rate control is Size, language with "Language" tracks.
  void UpdateOptionalRows();

 private:
  // Appends the items of the element at `path` to the row and selects the last equal item.
  void FillRow(std::string_view component, std::string_view path);
  // The flag rule: only the text "0" is unchecked.
  void ReadFlag(std::string_view component, std::string_view path);
  void FillH264Rows();
  void FillTVSystem();
  // A row of a newer, optional element: its items and its value as the preset has them, or
  // nothing (an empty value) when the preset has no such element.
  // True when the preset has the element.
  bool FillOptionalRow(std::string_view component, std::string_view path);
  void ReadOptionalRows();
  // The picture rows: the preset's items and value, or all offered and "Off" without the element.
  void ReadPictureRows();

  TSettingsRows FRows;
  TPresetDocument FDoc;
  bool FSpeedItemsFromPreset = false;
  TPresetLimits FLimits;
  TQualityGoals FGoals;
};

// The codec-dependent rows.
bool IsH264Codec(const std::string& codec);
bool IsDiscCodec(const std::string& codec);  // "DVD" or "VCD"

}  // namespace tellamo
