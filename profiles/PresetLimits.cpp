/*
 * Reads a preset's limits section into TPresetLimits. Lists are split at commas and trimmed,
 * numbers must parse whole, and bit rates take a k, K or M multiplier. Each value keeps its stated
 * text beside it. Every reader goes through TPresetDocument::Text, so a missing element gives an
 * empty list or nullopt.
 */
#include "profiles/PresetLimits.h"

#include <cstdlib>

#include "profiles/PresetDocument.h"
#include "profiles/SplitString.h"

namespace tellamo {

namespace {

std::string Trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const std::size_t last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// Entries are trimmed and empties dropped: "mp4, mov," gives mp4 and mov.
std::vector<std::string> ListOf(const TPresetDocument& doc, const char* path) {
  std::vector<std::string> list;
  for (const std::string& item : SplitString(doc.Text(path), ",")) {
    const std::string name = Trimmed(item);
    if (!name.empty()) list.push_back(name);
  }
  return list;
}

std::optional<TLimitNumber> NumberOf(const TPresetDocument& doc, const char* path) {
  const std::string text = Trimmed(doc.Text(path));
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // The whole trimmed text must be consumed: "3.1" gives 3.1, "3.1x" gives nullopt.
  if (end == text.c_str() || *end != '\0') return std::nullopt;
  return TLimitNumber{value, text};
}

std::optional<TLimitNumber> BitrateOf(const TPresetDocument& doc, const char* path) {
  const std::string text = Trimmed(doc.Text(path));
  const std::optional<double> value = ParseBitrateText(text);
  if (!value) return std::nullopt;
  return TLimitNumber{*value, text};
}

}  // namespace

bool TPresetLimits::Empty() const {
  // Target and VideoBuffer are not tested, so a section holding only those reads as empty.
  return Containers.empty() && VideoCodecs.empty() && Profiles.empty() && !MaxLevel && !MaxWidth && !MaxHeight &&
         !MaxFrameRate && !MaxVideoBitrate && !MaxKeyInterval && AudioCodecs.empty() && !MaxChannels &&
         !MaxSampleRate;
}

std::optional<double> ParseBitrateText(const std::string& text) {
  if (text.empty()) return std::nullopt;
  double scale = 1;
  std::string number = text;
  // One suffix at most, and lower-case m is no multiplier: "1.5M" gives 1.5 times 1e6, that is
  // 1500000; "k" alone leaves nothing and gives nullopt, and negative numbers give nullopt.
  if (number.back() == 'k' || number.back() == 'K') scale = 1e3;
  if (number.back() == 'M') scale = 1e6;
  if (scale != 1) number.pop_back();
  if (number.empty()) return std::nullopt;
  char* end = nullptr;
  const double value = std::strtod(number.c_str(), &end);
  if (end == number.c_str() || *end != '\0' || value < 0) return std::nullopt;
  return value * scale;
}

TPresetLimits ReadPresetLimits(const TPresetDocument& doc) {
  TPresetLimits limits;
  // Without a limits child of the root everything stays unset, Target included, and Empty() is
  // true.
  if (!doc.Root().child("limits")) return limits;
  limits.Target = Trimmed(doc.Text("limits/target"));
  if (limits.Target.empty()) limits.Target = Trimmed(doc.Text("name"));
  limits.Containers = ListOf(doc, "limits/container");
  limits.VideoCodecs = ListOf(doc, "limits/videocodec");
  limits.Profiles = ListOf(doc, "limits/profiles");
  limits.MaxLevel = NumberOf(doc, "limits/maxlevel");
  limits.MaxWidth = NumberOf(doc, "limits/maxwidth");
  limits.MaxHeight = NumberOf(doc, "limits/maxheight");
  limits.MaxFrameRate = NumberOf(doc, "limits/maxframerate");
  limits.MaxVideoBitrate = BitrateOf(doc, "limits/maxvideobitrate");
  limits.VideoBuffer = BitrateOf(doc, "limits/videobuffer");
  limits.MaxKeyInterval = NumberOf(doc, "limits/maxkeyinterval");
  limits.AudioCodecs = ListOf(doc, "limits/audiocodecs");
  limits.MaxChannels = NumberOf(doc, "limits/maxchannels");
  limits.MaxSampleRate = NumberOf(doc, "limits/maxsamplerate");
  return limits;
}

}  // namespace tellamo
