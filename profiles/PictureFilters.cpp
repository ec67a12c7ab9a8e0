/*
 * Turns a preset's picture rows into settings, and settings into filter texts for one source.
 * ReadPictureSettings fills TPictureSettings, and PlanFields combines it with the survey into the
 * field filters and the output rate. WithAutoCrop adds the survey's crop to the file's effects.
 * CleaningFilters and FinishingFilters build the pieces for the front and the end of the chain,
 * joined by JoinFilters. None of the functions keep state; each result depends only on its
 * arguments.
 */
#include "profiles/PictureFilters.h"

#include <cstdlib>
#include <numeric>

#include "profiles/SettingsRows.h"

namespace tellamo {

// A missing row reads as "" or false, which the settings treat as Off.
TPictureSettings ReadPictureSettings(const TSettingsRows& rows) {
  const auto value = [&rows](std::string_view component) {
    return rows.Has(component) ? rows.Value(component) : std::string();
  };
  const auto checked = [&rows](std::string_view component) { return rows.Has(component) && rows.Checked(component); };
  TPictureSettings p;
  p.Deinterlace = value(rows::Deinterlace);
  p.AutoCrop = checked(rows::AutoCrop);
  p.Denoise = value(rows::Denoise);
  p.Deblock = checked(rows::Deblock);
  p.Sharpen = value(rows::Sharpen);
  p.Grayscale = checked(rows::Grayscale);
  p.Flip = value(rows::Flip);
  return p;
}

namespace {

// num/den times factorNum/factorDen, reduced; "" when the rate is unknown.
std::string ScaledRate(int num, int den, int factorNum, int factorDen) {
  // For example, 30000/1001 times 4/5 is 120000/5005, which reduces by 5 to "24000/1001". 25/1
  // times 2/1 is "50". An unknown rate gives "", so FrameRate stays unset.
  if (num <= 0 || den <= 0) return {};
  int64_t n = static_cast<int64_t>(num) * factorNum, d = static_cast<int64_t>(den) * factorDen;
  const int64_t g = std::gcd(n, d);
  n /= g;
  d /= g;
  return d == 1 ? std::to_string(n) : std::to_string(n) + "/" + std::to_string(d);
}

}  // namespace

TFieldPlan PlanFields(const TPictureSettings& settings, const TPictureSurvey* survey, bool disc) {
  TFieldPlan plan;
  const std::string mode = settings.Deinterlace.empty() ? std::string("Off") : settings.Deinterlace;
  // Without a finished survey, the scan is Unknown, nothing counts as flagged, and the field order
  // defaults to top first.
  const bool known = survey && survey->Done;
  const bool flagged = known && survey->FlaggedInterlaced();
  const TScanKind scan = known ? survey->Scan : TScanKind::Unknown;
  plan.TopFieldFirst = known ? survey->TopFieldFirst : true;
  const std::string order = plan.TopFieldFirst ? "tff" : "bff";
  if (mode == "Off") {
    // Off touches no fields. Only a disc target marks an interlaced or telecined source to be kept
    // interlaced.
    plan.KeepInterlaced = disc && (flagged || scan == TScanKind::Interlaced || scan == TScanKind::Telecined);
    return plan;
  }
  if (mode == "Auto") {
    // A Telecined scan implies the survey is known, so survey is non-null here.
    if (scan == TScanKind::Telecined) {
      // The fields are matched back into film frames (a frame whose fields still comb is
      // deinterlaced), then the one duplicate in each five goes.
      plan.Filters = "fieldmatch=order=" + order + ":combmatch=full,bwdif=mode=send_frame:parity=" + order +
                     ":deint=interlaced,decimate";
      plan.FrameRate = ScaledRate(survey->RateNum, survey->RateDen, 4, 5);
      return plan;
    }
    // Auto adds nothing for a source it does not find interlaced. On and Bob go on to deinterlace
    // regardless.
    if (!flagged && scan != TScanKind::Interlaced) return plan;
  }
  // Flagged pictures carry their own order (which may change within a file); found ones get the
  // order the survey saw.
  const std::string parity = !known || flagged ? std::string("auto") : order;
  const bool bob = mode == "Bob";
  plan.Filters = std::string("bwdif=mode=") + (bob ? "send_field" : "send_frame") + ":parity=" + parity + ":deint=all";
  // Bob doubles the rate only when the survey gives one. Otherwise FrameRate stays "".
  if (bob && known) plan.FrameRate = ScaledRate(survey->RateNum, survey->RateDen, 2, 1);
  return plan;
}

FileEffects WithAutoCrop(const FileEffects& effects, const TPictureSettings& settings, const TPictureSurvey* survey) {
  // The effects come back unchanged when they already crop, auto crop is off, or there is no
  // survey or no border.
  if (effects.hasCrop || !settings.AutoCrop || !survey || !survey->HasBorders()) return effects;
  FileEffects cropped = effects;
  cropped.hasCrop = true;
  cropped.cropWidth = survey->Picture.Width;
  cropped.cropHeight = survey->Picture.Height;
  cropped.cropTopLeft = {survey->Picture.X, survey->Picture.Y};
  return cropped;
}

bool IsSlowSpeed(const std::string& speed) {
  if (speed == "slow" || speed == "slower" || speed == "veryslow" || speed == "placebo") return true;
  // Only digit strings of up to two characters are read as numbers. For example, "4" is slow,
  // while "5", "12" and "-1" are not.
  if (speed.empty() || speed.find_first_not_of("0123456789") != std::string::npos || speed.size() > 2) return false;
  return std::atoi(speed.c_str()) < 5;  // SVT-AV1: 0 is the slowest
}

// For example, "a" and "" give "a", and "a" and "b" give "a,b".
std::string JoinFilters(const std::string& first, const std::string& second) {
  if (first.empty()) return second;
  if (second.empty()) return first;
  return first + "," + second;
}

std::string CleaningFilters(const TPictureSettings& s, bool slowSpeed) {
  std::string chain;
  // On the source's own 8x8 block grid, before any crop moves it.
  if (s.Deblock) chain = "deblock=filter=strong:block=8";
  std::string denoise;
  // A Denoise value other than the three named ones adds no denoise filter.
  if (slowSpeed) {
    if (s.Denoise == "Light") denoise = "nlmeans=s=1.5:p=7:r=9";
    if (s.Denoise == "Medium") denoise = "nlmeans=s=3:p=7:r=9";
    if (s.Denoise == "Strong") denoise = "nlmeans=s=5:p=7:r=15";
  } else {
    if (s.Denoise == "Light") denoise = "hqdn3d=2:1.5:3:2.25";
    if (s.Denoise == "Medium") denoise = "hqdn3d=4:3:6:4.5";
    if (s.Denoise == "Strong") denoise = "hqdn3d=8:6:12:9";
  }
  return JoinFilters(chain, denoise);
}

std::string FinishingFilters(const TPictureSettings& s) {
  std::string chain;
  if (s.Sharpen == "Light") chain = "unsharp=5:5:0.4:5:5:0";
  if (s.Sharpen == "Medium") chain = "unsharp=5:5:0.8:5:5:0";
  if (s.Sharpen == "Strong") chain = "unsharp=5:5:1.2:5:5:0";
  // Grey and flip join after any sharpen, so the chain is built in the order sharpen, grey, flip.
  if (s.Grayscale) chain = JoinFilters(chain, "hue=s=0");
  if (s.Flip == "Horizontal") chain = JoinFilters(chain, "hflip");
  if (s.Flip == "Vertical") chain = JoinFilters(chain, "vflip");
  return chain;
}

}  // namespace tellamo
