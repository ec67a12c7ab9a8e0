#pragma once
// Preset files exported by HandBrake (JSON: a "PresetList" of presets and folders of presets)
// turned into Tellamo presets. Each HandBrake preset becomes one preset of ours with the settings
// that have a counterpart here: container, video encoder, quality or bit rate and two passes,
// speed, profile and level, size limit, frame rate, picture clean-up, the first audio encoder
// with its bit rate, mixdown, sample rate and gain, the audio and subtitle track choice. What has
// none is listed by preset, so that the user knows what the import left out. The file is
// untrusted: its values reach the preset only in the forms the preset grammar takes (the import
// checks the written preset against the grammar once more), and free-form encoder options
// ("VideoOptionExtra") are never taken.
#include <QByteArray>
#include <string>
#include <vector>

#include "profiles/UserPresets.h"

namespace tellamo {

struct THandBrakePreset {
  std::string Name;                   // HandBrake's PresetName
  std::string Xml;                    // the preset of ours
  std::vector<std::string> NotTaken;  // "VideoTune (film)", one entry a setting left out
};

// Whether `bytes` look like a HandBrake preset file (a JSON object) rather than a preset of ours.
bool LooksLikeHandBrakePresets(const QByteArray& bytes);

// The presets of a HandBrake preset file, folders flattened, in file order. Raises TProfileError
// naming `shownName` for text that is no JSON, has no "PresetList" or no preset in it.
std::vector<THandBrakePreset> ReadHandBrakePresets(const QByteArray& bytes, const std::string& shownName);

struct THandBrakeImport {
  std::vector<std::string> Written;  // the presets' files in the user's folder
  std::string Message;               // what was imported and what was left out, for the user
};

// Imports every preset of the HandBrake file `file` into "User Defined" of `userFolder`.
// Raises TProfileError when the file cannot be read or holds no preset; a preset that fails on
// its own is named in the message and the others are still imported.
THandBrakeImport ImportHandBrakePresetFile(const std::string& userFolder, const std::string& file,
                                           const TConfirmReplace& confirm);

}  // namespace tellamo
