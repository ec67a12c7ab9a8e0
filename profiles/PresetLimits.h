#pragma once
// A preset's playback target and its limits (the optional <limits> section): what a device or a
// disc takes, so that an output can be checked against it after the conversion.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tellamo {

class TPresetDocument;

// A limit as the preset states it ("3.1", "10000k") and its value (bit rates in bits per second).
struct TLimitNumber {
  double Value = 0;
  std::string Text;
};

struct TPresetLimits {
  std::string Target;                    // shown in "fits <Target>: ..."; the preset's name when unset
  std::vector<std::string> Containers;   // format name tokens ("mp4", "mov", "mpeg"); any may match
  std::vector<std::string> VideoCodecs;  // codec names ("h264", "mpeg2video")
  std::vector<std::string> Profiles;     // profile names ("Constrained Baseline", "Main")
  std::optional<TLimitNumber> MaxLevel;  // on the codec's own scale (H.264 "3.1")
  std::optional<TLimitNumber> MaxWidth, MaxHeight;
  std::optional<TLimitNumber> MaxFrameRate;     // frames per second
  std::optional<TLimitNumber> MaxVideoBitrate;  // average, bits per second
  // The decoder's buffer in bits (MPEG's VBV: 327680 on a Video CD): with it the bit-rate limit is
  // the rate at which a buffer of this size never overflows, as disc standards define it, not the
  // average.
  std::optional<TLimitNumber> VideoBuffer;
  std::optional<TLimitNumber> MaxKeyInterval;   // seconds from a key frame to the next one
  std::vector<std::string> AudioCodecs;
  std::optional<TLimitNumber> MaxChannels;
  std::optional<TLimitNumber> MaxSampleRate;

  // No limit is set: there is nothing to check.
  bool Empty() const;
};

// The limits of an open preset that passed the preset grammar; Empty() when it has none. The
// target falls back to the preset's name.
TPresetLimits ReadPresetLimits(const TPresetDocument& doc);

// "1200k", "1.5M", "800" in bits per second; nullopt when the text is no such number.
std::optional<double> ParseBitrateText(const std::string& text);

}  // namespace tellamo
