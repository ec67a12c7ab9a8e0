/*
 * Plans the retries that push an encoded output toward a quality floor or under a size cap.
 * ReadQualityGoals takes both goals from the preset, and AimRowsAtSizeCap turns a cap into rate
 * control Size. After a try, HigherQualityOptions lowers -crf or -q:v or raises -b:v by the SSIM
 * gap, while BitrateTowardsCap rescales the video bit rate from the bytes written.
 * VideoBitrateForCap and SmallestSizeFor share the overhead constants, so each one inverts the
 * other to within rounding.
 */
#include "profiles/QualityGoals.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "profiles/OptionBuilder.h"
#include "profiles/PassPlan.h"
#include "profiles/PresetDocument.h"
#include "profiles/SettingsRows.h"

namespace tellamo {

namespace {

// The number of `text`, or 0 when it is no plain number.
double PlainNumber(const std::string& text) {
  // Whitespace is trimmed, then the number must use all the remaining text: "12 MB" or "abc" give
  // 0, and inf or nan give 0 through the isfinite test.
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return 0;
  const size_t last = text.find_last_not_of(" \t\r\n");
  const std::string trimmed = text.substr(first, last - first + 1);
  char* end = nullptr;
  const double value = std::strtod(trimmed.c_str(), &end);
  return end != trimmed.c_str() && *end == '\0' && std::isfinite(value) ? value : 0;
}

// Where the value after the last `key` (" -crf ") starts and its text; "" when there is none.
std::string ValueAfter(const std::string& text, const std::string& key, size_t& start) {
  // rfind takes the last occurrence, so a repeated option is edited where it last appears; the
  // value runs to the next space or to the end.
  const size_t at = text.rfind(key);
  if (at == std::string::npos) return {};
  start = at + key.size();
  const size_t end = text.find(' ', start);
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::string Replaced(std::string text, size_t start, size_t length, const std::string& value) {
  text.replace(start, length, value);
  return text;
}

// How far an SSIM is below the floor, in decibels of 1 - SSIM (0 when it is not).
double GapDecibels(double ssim, double floor) {
  // 1 - SSIM is floored at 1e-9 so an SSIM of 1 never takes the log of zero. SSIM 0.94 against a
  // floor of 0.96 gives 10*log10(0.06/0.04), about 1.76 dB.
  const double now = std::max(1 - ssim, 1e-9), wanted = std::max(1 - floor, 1e-9);
  return std::max(0.0, 10 * std::log10(now / wanted));
}

}  // namespace

TQualityGoals ReadQualityGoals(const TPresetDocument& doc) {
  TQualityGoals goals;
  const double floor = PlainNumber(doc.Text("videosettings/minssim"));
  // A floor outside (0, 1) is ignored, leaving MinSsim at 0, no floor.
  if (floor > 0 && floor < 1) goals.MinSsim = floor;
  const double megabytes = PlainNumber(doc.Text("generalsettings/maxsize"));
  // Rounded to whole bytes: 10 gives 10000000 and 1.5 gives 1500000.
  if (megabytes > 0) goals.MaxSize = static_cast<int64_t>(megabytes * 1e6 + 0.5);
  return goals;
}

void AimRowsAtSizeCap(TSettingsRows& rows, int64_t capBytes) {
  if (capBytes <= 0) return;
  const double cap = static_cast<double>(capBytes) / 1e6;
  const double aimed = PlainNumber(rows.Value(rows::TargetSize));
  // Rows already at Size with a positive target no larger than the cap stay as they are. Otherwise
  // the cap becomes the target, at least 0.1 MB: a cap of 2500000 bytes writes "2.5".
  if (rows.Value(rows::RateControl) == "Size" && aimed > 0 && aimed <= cap) return;
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", std::max(cap, 0.1));
  rows.SetValue(rows::RateControl, "Size");
  rows.SetValue(rows::TargetSize, text);
}

std::string HigherQualityOptions(const std::string& options, double ssim, double floor) {
  const double gap = GapDecibels(ssim, floor);
  size_t start = 0;
  // Constant quality: about 6 steps of CRF double the bit rate.
  if (const std::string crf = ValueAfter(options, " -crf ", start); !crf.empty()) {
    const double value = PlainNumber(crf);
    if (value <= 0) return {};
    // A gap of 1.76 dB gives ceil(5.28) = 6 steps, so -crf 23 becomes 17. The step stays between 2
    // and 12, and the result never drops below 0.
    const double step = std::clamp(std::ceil(gap * 3), 2.0, 12.0);
    return Replaced(options, start, crf.size(), std::to_string(static_cast<int>(std::max(0.0, std::floor(value - step)))));
  }
  // A quantiser scale where 1 is the best (MPEG-4, MJPEG, ...).
  if (const std::string q = ValueAfter(options, " -q:v ", start); !q.empty()) {
    const double value = PlainNumber(q);
    if (value <= 1) return {};
    // Each dB of gap multiplies q by 0.7, at least once. The result is at least one lower and
    // never below 1: q 10 with a gap of 2 gives floor(4.9) = 4.
    const double lower = std::max(1.0, std::floor(value * std::pow(0.7, std::max(1.0, gap))));
    return Replaced(options, start, q.size(), std::to_string(static_cast<int>(std::min(lower, value - 1))));
  }
  // With neither option present, the -b:v rate is doubled every 1.5 dB and kept between 1.25 and 4
  // times its old value; no bit rate gives "".
  const int64_t bitrate = BitrateValue(VideoBitrateText(options));
  if (bitrate <= 0) return {};
  const double factor = std::clamp(std::pow(2.0, gap / 1.5), 1.25, 4.0);
  return WithVideoBitrate(options, static_cast<int64_t>(static_cast<double>(bitrate) * factor));
}

int64_t BitrateTowardsCap(int64_t videoBitsPerSecond, int64_t writtenBytes, int64_t capBytes,
                          int64_t audioBitsPerSecond, int64_t durationUs) {
  if (videoBitsPerSecond <= 0 || writtenBytes <= 0 || capBytes <= 0 || durationUs <= 0) return 0;
  const double seconds = static_cast<double>(durationUs) / 1e6;
  const double audioBytes = static_cast<double>(audioBitsPerSecond) * seconds / 8;
  const double videoWritten = static_cast<double>(writtenBytes) - audioBytes;
  const double videoWanted = 0.93 * static_cast<double>(capBytes) - audioBytes;
  if (videoWanted <= 0) return 0;
  // When audio alone outweighs the whole file, the rate is halved instead. Example: video at 2
  // Mb/s wrote 15 MB against a 10 MB cap with no audio; the target is 9.3 MB, the scale 0.62, the
  // new rate 1.24 Mb/s.
  const double scale = videoWritten > 0 ? std::clamp(videoWanted / videoWritten, 0.1, 4.0) : 0.5;
  return static_cast<int64_t>(static_cast<double>(videoBitsPerSecond) * scale);
}

int64_t LowestUsefulVideoBitrate(int width, int height, double framesPerSecond) {
  // 1280 x 720 at 25 fps gives 0.002*921600*25 = 46080 b/s; tiny or zero sizes fall back to 16000.
  const double perPixel = 0.002 * std::max(width, 0) * std::max(height, 0) * std::max(framesPerSecond, 0.0);
  return std::max<int64_t>(16000, static_cast<int64_t>(perPixel));
}

namespace {

// Shared by VideoBitrateForCap and SmallestSizeFor; a change here moves both, which keeps them
// inverse.
constexpr double kCapAim = 0.94;       // of the cap
constexpr double kContainerShare = 0.015;
constexpr double kContainerBytes = 1000;
constexpr double kBytesPerPicture = 16;

}  // namespace

int64_t VideoBitrateForCap(int64_t capBytes, int64_t durationUs, int64_t audioBitsPerSecond,
                           double framesPerSecond) {
  if (capBytes <= 0 || durationUs <= 0) return 0;
  const double seconds = static_cast<double>(durationUs) / 1e6;
  // A 10 MB cap over 60 s at 25 fps with 128 kb/s audio: 9259000 bytes less 1000 and 24000 leaves
  // 9234000. Times 8 over 60 gives 1231200, and less the audio 1103200 b/s.
  const double usable = static_cast<double>(capBytes) * kCapAim * (1 - kContainerShare) - kContainerBytes -
                        kBytesPerPicture * std::max(framesPerSecond, 1.0) * seconds;
  const double video = usable * 8 / seconds - static_cast<double>(audioBitsPerSecond);
  // Below 1000 b/s counts as nothing left for the video.
  return video < 1000 ? 0 : static_cast<int64_t>(video);
}

int64_t SmallestSizeFor(int64_t durationUs, int64_t audioBitsPerSecond, int64_t videoBitsPerSecond,
                        double framesPerSecond) {
  if (durationUs <= 0) return 0;
  const double seconds = static_cast<double>(durationUs) / 1e6;
  const double bytes = static_cast<double>(audioBitsPerSecond + videoBitsPerSecond) * seconds / 8 + kContainerBytes +
                       kBytesPerPicture * std::max(framesPerSecond, 1.0) * seconds;
  // The needed bytes are divided by the aimed share and rounded up, plus one, so the cap this
  // returns is not a byte short.
  return static_cast<int64_t>(std::ceil(bytes / (kCapAim * (1 - kContainerShare)))) + 1;
}

std::string BelowFloorText(double ssim, double floor) {
  char text[96];
  std::snprintf(text, sizeof text, "finished, but below the quality floor (SSIM %.3f < %g)", ssim, floor);
  return text;
}

std::string ImpossibleCapText(const std::string& input, int64_t capBytes, int64_t smallestBytes) {
  return input + ": a size cap of " + std::to_string(capBytes) + " bytes cannot be met: the smallest size that could work is " +
         std::to_string(smallestBytes) + " bytes";
}

}  // namespace tellamo
