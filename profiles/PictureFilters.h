#pragma once
// The picture settings of a preset (fields, automatic crop, denoise, deblock, sharpen, grey,
// flip) and the filters they give one source, in the order the chain runs them:
//   fields (deinterlace or detelecine), deblock, denoise  -> in front of everything else
//   [subtitles, crop, size]                                -> the option builder's own steps
//   sharpen, grey, flip                                    -> on the picture the output gets
// Fields come first because every later step (crop at an odd line, scaling) would mix them.
#include <string>

#include "engine/PictureSurvey.h"
#include "profiles/QueueRecords.h"

namespace tellamo {

class TSettingsRows;
struct TSourceFacts;
struct TFormatSettings;

struct TPictureSettings {
  std::string Deinterlace;  // "Auto", "On", "Off", "Bob"; "" (no such element) is "Off"
  bool AutoCrop = false;    // black borders found by the survey are cut (unless the file has a crop)
  std::string Denoise;      // "Off", "Light", "Medium", "Strong"; "" is "Off"
  bool Deblock = false;
  std::string Sharpen;      // "Off", "Light", "Medium", "Strong"; "" is "Off"
  bool Grayscale = false;
  std::string Flip;         // "Off", "Horizontal", "Vertical"; "" is "Off"

  // Whether any setting needs the survey of the source's pictures; a DVD target (`disc`) needs
  // it to keep interlaced sources interlaced.
  bool NeedsSurvey(bool disc = false) const { return disc || AutoCrop || (!Deinterlace.empty() && Deinterlace != "Off"); }
};

// The rows' picture settings (rows of a model without them read as "Off").
TPictureSettings ReadPictureSettings(const TSettingsRows& rows);

// What happens to the fields of one source.
struct TFieldPlan {
  std::string Filters;          // "bwdif=...", "fieldmatch=...,bwdif=...,decimate" or ""
  std::string FrameRate;        // the output's rate when the filters change it ("24000/1001"), else ""
  bool KeepInterlaced = false;  // a disc target encodes the fields as they are
  bool TopFieldFirst = true;    // their order, then
};
// The plan for `settings` and what the survey of the source found: Auto deinterlaces interlaced
// sources (by their flags or by combing) and puts telecined film back together; On deinterlaces
// whatever the source; Bob makes one frame of each field (twice the rate); Off leaves the fields.
// `disc` (an MPEG-2 disc target) keeps an interlaced source interlaced unless the settings ask
// for deinterlacing.
TFieldPlan PlanFields(const TPictureSettings& settings, const TPictureSurvey* survey, bool disc);

// The effects with the survey's crop when the settings ask for it and the file has no crop of its
// own (a crop the user set always wins).
FileEffects WithAutoCrop(const FileEffects& effects, const TPictureSettings& settings, const TPictureSurvey* survey);

// deblock and denoise for the front of the chain ("" when off); `slowSpeed` picks nlmeans over
// hqdn3d for denoising.
std::string CleaningFilters(const TPictureSettings& settings, bool slowSpeed);
// sharpen, grey and flip for the end of the chain ("" when off).
std::string FinishingFilters(const TPictureSettings& settings);

// Whether an encoder speed is one of the slow ones ("slow" .. "placebo", SVT-AV1 presets below 5).
bool IsSlowSpeed(const std::string& speed);

// "a,b" of the non-empty texts.
std::string JoinFilters(const std::string& first, const std::string& second);

}  // namespace tellamo
