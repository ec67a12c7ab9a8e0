#pragma once
// What an output must reach beyond its preset's settings, for tellamo-cli and the window alike:
// a quality floor (the lowest SSIM the output may have: below it the output is encoded again at
// a higher quality, the best try kept) and a size cap (the most bytes the output may have: a
// larger file is never published, the output is encoded again at a bit rate scaled by how far it
// went over). The engine measures (TQualityFigures) and refuses (TOutputOptions::MaxSize); the
// tries are planned here.
#include <cstdint>
#include <string>

namespace tellamo {

class TPresetDocument;
class TSettingsRows;

struct TQualityGoals {
  double MinSsim = 0;   // 0: no floor
  int64_t MaxSize = 0;  // bytes; 0: no cap
  bool Empty() const { return MinSsim <= 0 && MaxSize <= 0; }
};

// The preset's goals: <videosettings><minssim>0.95</minssim> and
// <generalsettings><maxsize>10</maxsize> (megabytes of 1,000,000 bytes, as <targetsize>).
TQualityGoals ReadQualityGoals(const TPresetDocument& doc);

// Makes the rows aim at a size under the cap of `capBytes`: rate control Size with the cap as
// the target size, unless they aim at a size no larger already.
void AimRowsAtSizeCap(TSettingsRows& rows, int64_t capBytes);

// Tries of one output at most, the first one included.
inline constexpr int kFloorTries = 3;
inline constexpr int kCapTries = 4;

// The option text of the next try of an output whose SSIM came out `ssim`, below `floor`:
// quality mode gets a lower -crf or -q:v (by a step that grows with the gap), bitrate mode a
// -b:v raised by the gap (in decibels of 1 - SSIM: about 1.5 dB more for each doubling). "" when
// the text has nothing left to raise.
std::string HigherQualityOptions(const std::string& options, double ssim, double floor);

// The video bit rate of the next try of an output of `durationUs` that came out `writtenBytes`
// with its video at `videoBitsPerSecond` and its audio at `audioBitsPerSecond`, over the cap of
// `capBytes` or well below it: the video's share scaled so that the file lands at about 93 % of
// the cap, never less than a tenth nor more than four times what it was. 0 when nothing is left
// for the video.
int64_t BitrateTowardsCap(int64_t videoBitsPerSecond, int64_t writtenBytes, int64_t capBytes,
                          int64_t audioBitsPerSecond, int64_t durationUs);
// Below this share of its cap an output is tried again at a higher bit rate (an encoder that
// cannot spend the bits it was given on a still picture falls short).
inline constexpr double kCapFillWanted = 0.8;

// The lowest video bit rate worth encoding pictures of `width` x `height` at `framesPerSecond`:
// 0.002 bits a pixel, at least 16 kb/s (the size cap is refused below it).
int64_t LowestUsefulVideoBitrate(int width, int height, double framesPerSecond);

// The video bit rate that puts an output of `durationUs` with audio at `audioBitsPerSecond` at
// about 94 % of `capBytes`: the container's share is counted as 1.5 % plus 1000 bytes and 16
// bytes a picture (at `framesPerSecond`). 0 when nothing is left for the video.
int64_t VideoBitrateForCap(int64_t capBytes, int64_t durationUs, int64_t audioBitsPerSecond,
                           double framesPerSecond);
// The smallest cap for which VideoBitrateForCap leaves `videoBitsPerSecond`.
int64_t SmallestSizeFor(int64_t durationUs, int64_t audioBitsPerSecond, int64_t videoBitsPerSecond,
                        double framesPerSecond);

// "finished, but below the quality floor (SSIM 0.951 < 0.96)"
std::string BelowFloorText(double ssim, double floor);

// "<input>: a size cap of 10000 bytes cannot be met: the smallest size that could work is
// 123456 bytes"
std::string ImpossibleCapText(const std::string& input, int64_t capBytes, int64_t smallestBytes);

}  // namespace tellamo
