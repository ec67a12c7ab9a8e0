/*
 * Holds the preset grammar as a table of field paths, each with a form, a required flag and
 * whether its items attribute is checked. It also tests texts against those forms.
 * CheckPresetGrammar walks the table in order and throws TProfileError at the first missing
 * required element or non-matching value. MatchesPresetForm trims surrounding blanks, then
 * dispatches on the form to small digit, number, range, pair, list and name tests, or to codec and
 * pixel-format lookups. FormDescription supplies the wording each error gives for the expected
 * form.
 */
#include "profiles/PresetGrammar.h"

#include <cctype>
#include <cstdlib>

#include "profiles/OptionBuilder.h"
#include "profiles/PresetDocument.h"
#include "profiles/ProfileError.h"
#include "profiles/SplitString.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace tellamo {

namespace {

using F = TPresetForm;

// CheckPresetGrammar checks the rows in this order, so when several fields are wrong the error
// names the earliest row. An absent element is skipped unless Required. A present one must match
// Form, and with HasItems every entry of its items attribute must match too. One form may serve
// several rows, as Bitrate does for video and audio rates.
constexpr TPresetField kFields[] = {
    {.Path = "name", .Form = F::Text, .Required = true, .HasItems = false},
    {.Path = "description", .Form = F::Text, .Required = false, .HasItems = false},
    {.Path = "imgindex", .Form = F::Index, .Required = false, .HasItems = false},
    {.Path = "generalsettings/fileextensions", .Form = F::Extension, .Required = true, .HasItems = true},
    {.Path = "generalsettings/subtitles", .Form = F::Subtitles, .Required = false, .HasItems = true},
    {.Path = "videosettings/encoder", .Form = F::VideoCodec, .Required = true, .HasItems = true},
    {.Path = "videosettings/bitrate", .Form = F::Bitrate, .Required = false, .HasItems = true},
    {.Path = "videosettings/framerate", .Form = F::FrameRate, .Required = false, .HasItems = true},
    {.Path = "videosettings/size", .Form = F::Size, .Required = false, .HasItems = true},
    {.Path = "videosettings/aspectratio", .Form = F::Aspect, .Required = false, .HasItems = true},
    {.Path = "videosettings/encodemode", .Form = F::EncodeMode, .Required = false, .HasItems = true},
    {.Path = "videosettings/level", .Form = F::Level, .Required = false, .HasItems = true},
    {.Path = "videosettings/profile", .Form = F::Profile, .Required = false, .HasItems = true},
    {.Path = "videosettings/tvsystem", .Form = F::TVSystem, .Required = false, .HasItems = true},
    {.Path = "videosettings/same", .Form = F::Flag, .Required = false, .HasItems = false},
    {.Path = "videosettings/pass2", .Form = F::Flag, .Required = false, .HasItems = false},
    {.Path = "videosettings/disable", .Form = F::Flag, .Required = false, .HasItems = false},
    {.Path = "videosettings/ratecontrol", .Form = F::RateControl, .Required = false, .HasItems = true},
    {.Path = "videosettings/quality", .Form = F::Quality, .Required = false, .HasItems = false},
    {.Path = "videosettings/speed", .Form = F::Speed, .Required = false, .HasItems = true},
    {.Path = "videosettings/targetsize", .Form = F::TargetSize, .Required = false, .HasItems = true},
    {.Path = "videosettings/fit", .Form = F::Fit, .Required = false, .HasItems = true},
    {.Path = "videosettings/upscale", .Form = F::Flag, .Required = false, .HasItems = false},
    {.Path = "videosettings/keyinterval", .Form = F::Number, .Required = false, .HasItems = false},
    {.Path = "audiosettings/audioencoder", .Form = F::AudioCodec, .Required = true, .HasItems = true},
    {.Path = "audiosettings/samplerate", .Form = F::SampleRate, .Required = false, .HasItems = true},
    {.Path = "audiosettings/audiobitrate", .Form = F::Bitrate, .Required = false, .HasItems = true},
    {.Path = "audiosettings/channel", .Form = F::Channels, .Required = false, .HasItems = true},
    {.Path = "audiosettings/volume", .Form = F::Volume, .Required = false, .HasItems = true},
    {.Path = "audiosettings/disable", .Form = F::Flag, .Required = false, .HasItems = false},
    {.Path = "audiosettings/audiotracks", .Form = F::AudioTracks, .Required = false, .HasItems = true},
    {.Path = "audiosettings/language", .Form = F::Language, .Required = false, .HasItems = true},
    {.Path = "audiosettings/loudness", .Form = F::Flag, .Required = false, .HasItems = false},
    {.Path = "audiosettings/audiocopy", .Form = F::AudioCopy, .Required = false, .HasItems = true},
    {.Path = "audiosettings/loudnesstarget", .Form = F::Lufs, .Required = false, .HasItems = true},
    // The playback target's limits, checked against each output.
    {.Path = "limits/target", .Form = F::Text, .Required = false, .HasItems = false},
    {.Path = "limits/container", .Form = F::NameList, .Required = false, .HasItems = false},
    {.Path = "limits/videocodec", .Form = F::NameList, .Required = false, .HasItems = false},
    {.Path = "limits/profiles", .Form = F::ProfileList, .Required = false, .HasItems = false},
    {.Path = "limits/maxlevel", .Form = F::Number, .Required = false, .HasItems = false},
    {.Path = "limits/maxwidth", .Form = F::Count, .Required = false, .HasItems = false},
    {.Path = "limits/maxheight", .Form = F::Count, .Required = false, .HasItems = false},
    {.Path = "limits/maxframerate", .Form = F::Number, .Required = false, .HasItems = false},
    {.Path = "limits/maxvideobitrate", .Form = F::Limit, .Required = false, .HasItems = false},
    {.Path = "limits/videobuffer", .Form = F::Limit, .Required = false, .HasItems = false},
    {.Path = "limits/maxkeyinterval", .Form = F::Number, .Required = false, .HasItems = false},
    {.Path = "limits/audiocodecs", .Form = F::NameList, .Required = false, .HasItems = false},
    {.Path = "limits/maxchannels", .Form = F::Count, .Required = false, .HasItems = false},
    {.Path = "limits/maxsamplerate", .Form = F::SampleRate, .Required = false, .HasItems = false},
    // The picture: pixel format and HDR.
    {.Path = "videosettings/pixelformat", .Form = F::PixelFormat, .Required = false, .HasItems = true},
    {.Path = "videosettings/hdr", .Form = F::Hdr, .Required = false, .HasItems = true},
    // FFV1 for archives (version 3, slice CRCs, intra-only); "0" gives the encoder's defaults.
    {.Path = "videosettings/archival", .Form = F::Flag, .Required = false, .HasItems = false},
    // The picture's fields, borders and clean-up.
    {.Path = "videosettings/deinterlace", .Form = F::Deinterlace, .Required = false, .HasItems = true},
    {.Path = "videosettings/autocrop", .Form = F::Flag, .Required = false, .HasItems = false},
    {.Path = "videosettings/denoise", .Form = F::FilterLevel, .Required = false, .HasItems = true},
    {.Path = "videosettings/deblock", .Form = F::Flag, .Required = false, .HasItems = false},
    {.Path = "videosettings/sharpen", .Form = F::FilterLevel, .Required = false, .HasItems = true},
    {.Path = "videosettings/grayscale", .Form = F::Flag, .Required = false, .HasItems = false},
    {.Path = "videosettings/flip", .Form = F::Flip, .Required = false, .HasItems = true},
    // What the output must reach: the lowest SSIM and the most bytes (megabytes).
    {.Path = "videosettings/minssim", .Form = F::SsimFloor, .Required = false, .HasItems = false},
    {.Path = "generalsettings/maxsize", .Form = F::TargetSize, .Required = false, .HasItems = false},
};

// Gives the phrase that follows "is not" in a grammar error, so each text must read as a noun
// phrase for its form; the final return is reached only by a value outside the enumerators.
const char* FormDescription(TPresetForm form) {
  switch (form) {
    case F::Text: return "one line of text";
    case F::Index: return "a number from 0 to 999";
    case F::Extension: return "a file extension (a dot and 1 to 8 letters or digits)";
    case F::VideoCodec: return "a known video codec";
    case F::AudioCodec: return "a known audio codec";
    case F::Bitrate: return "a bit rate (a number with optional k or M)";
    case F::FrameRate: return "a frame rate (a number with optional \" fps\")";
    case F::Size: return "a picture size (WxH)";
    case F::Aspect: return "an aspect ratio (W:H)";
    case F::EncodeMode: return "VBR or CBR";
    case F::Level: return "an H.264 level";
    case F::Profile: return "an H.264 profile";
    case F::TVSystem: return "PAL or NTSC";
    case F::SampleRate: return "a sample rate from 8000 to 192000";
    case F::Channels: return "Mono, Stereo, Source or a channel count from 1 to 8";
    case F::Volume: return "a volume in percent (\"256%\")";
    case F::Flag: return "0 or 1";
    case F::RateControl: return "Quality, Bitrate or Size";
    case F::Quality: return "a quality number from 0 to 100";
    case F::Speed: return "an encoder speed (1 to 16 letters or digits)";
    case F::TargetSize: return "a size in megabytes from 0.1 to 100000";
    case F::SsimFloor: return "an SSIM above 0 and below 1";
    case F::Fit: return "Within, Exact or Pad";
    case F::AudioTracks: return "First, All or Language";
    case F::Language: return "a language code (2 or 3 lower-case letters)";
    case F::Subtitles: return "None, Copy or Burn first";
    case F::NameList: return "a list of names (letters, digits, \"_\" or \"-\", separated by commas)";
    case F::ProfileList: return "a list of profile names separated by commas";
    case F::Number: return "a number above 0";
    case F::Count: return "a whole number from 1 to 65535";
    case F::Limit: return "a bit rate above 0 (a number with optional k or M)";
    case F::PixelFormat: return "Auto or a pixel format name (\"yuv420p10le\")";
    case F::Hdr: return "Keep or SDR";
    case F::AudioCopy: return "Auto or Never";
    case F::Lufs: return "a loudness in LUFS from -70 to -5";
    case F::Deinterlace: return "Auto, On, Off or Bob";
    case F::FilterLevel: return "Off, Light, Medium or Strong";
    case F::Flip: return "Off, Horizontal or Vertical";
  }
  return "a valid value";
}

// True only for a non-empty run of ASCII digits; the unsigned char cast keeps bytes above 0x7f
// from reaching isdigit as negative values.
bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// Digits with at most one decimal point, not empty, not starting with the point.
bool IsNumber(std::string_view s) {
  // A trailing point and anything over 12 characters also fail: "1.5" passes, "1." and ".5" fail,
  // and "1.2.3" gets past this line but fails the point count. No sign is accepted, so negative
  // numbers never pass.
  if (s.empty() || s.size() > 12 || s.front() == '.' || s.back() == '.') return false;
  int points = 0;
  for (char c : s) {
    if (c == '.') ++points;
    else if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return points <= 1;
}

// At most seven characters, so the value always fits a long; leading zeros count: "0099" reads 99,
// while "00000008000" fails before its value is read.
bool InRange(std::string_view s, long low, long high) {
  if (!AllDigits(s) || s.size() > 7) return false;
  const long v = std::strtol(std::string(s).c_str(), nullptr, 10);
  return v >= low && v <= high;
}

// "A<sep>B" with both sides positive whole numbers of at most 5 digits.
bool IsPair(std::string_view s, char sep) {
  // Splits at the first separator only: "1920x1080" checks 1920 and 1080, "1x2x3" fails on "2x3",
  // and a missing or leading separator fails on an empty side.
  const std::size_t at = s.find(sep);
  return at != std::string_view::npos && InRange(s.substr(0, at), 1, 65535) && InRange(s.substr(at + 1), 1, 65535);
}

bool OneOf(std::string_view s, std::initializer_list<std::string_view> names) {
  for (std::string_view n : names)
    if (s == n) return true;
  return false;
}

// Comma-separated entries, each accepted by `entry`: at most 16, none empty.
template <typename TEntry>
bool IsList(std::string_view s, TEntry entry) {
  // Entries are the text up to each comma and are not trimmed, so "mp4, mov" fails on " mov"; a
  // trailing or doubled comma gives an empty entry, which both entry tests used here reject.
  // Example: "mp4,mov" checks "mp4", drops four characters, then checks "mov" and returns true.
  if (s.empty() || s.size() > 256) return false;
  int count = 0;
  while (true) {
    const std::size_t comma = s.find(',');
    // The count rises before the entry is tested, so a 17th entry fails even when it is valid.
    if (++count > 16 || !entry(s.substr(0, comma))) return false;
    if (comma == std::string_view::npos) return true;
    s.remove_prefix(comma + 1);
  }
}

// A format or codec name: "mp4", "mpeg2video", "pcm_s16le", "amr_nb".
bool IsName(std::string_view s) {
  if (s.empty() || s.size() > 32) return false;
  for (char c : s)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') return false;
  return true;
}

// A profile name: "Constrained Baseline", "Main 10", "Simple Profile", "4:2:2".
bool IsProfileName(std::string_view s) {
  // Inner spaces are allowed but leading and trailing ones are not, which is why untrimmed list
  // entries such as " Main" fail; colons and dots allow "4:2:2".
  if (s.empty() || s.size() > 48 || s.front() == ' ' || s.back() == ' ') return false;
  for (char c : s)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != ' ' && c != '-' && c != '.' && c != ':') return false;
  return true;
}

bool IsPositiveNumber(std::string_view s) {
  // "0.6" passes because '6' is found; "0" and "0.00" fail because only zeros and points remain.
  return IsNumber(s) && s.find_first_not_of("0.") != std::string_view::npos;
}

bool IsText(std::string_view s) {
  // Empty text passes, so an empty name element meets its Required row. Inner tabs and line breaks
  // fail with the other control bytes, while bytes above 0x7f pass, letting UTF-8 through.
  if (s.size() > 256) return false;
  for (char c : s)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  return true;
}

// Lower-case letters, digits and underscores that name a pixel format the library knows.
bool IsPixelFormatName(std::string_view s) {
  // The character test runs first, so av_get_pix_fmt only receives short lower-case names.
  if (s.empty() || s.size() > 32) return false;
  for (char c : s)
    if (!std::islower(static_cast<unsigned char>(c)) && !std::isdigit(static_cast<unsigned char>(c)) && c != '_')
      return false;
  return av_get_pix_fmt(std::string(s).c_str()) != AV_PIX_FMT_NONE;
}

}  // namespace

// The span views the static table, so it stays valid for the program's whole run.
std::span<const TPresetField> PresetFields() { return kFields; }

bool MatchesPresetForm(TPresetForm form, std::string_view v) {
  // Blanks around a value are kept in the document but mean nothing.
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t' || v.front() == '\n' || v.front() == '\r')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\n' || v.back() == '\r')) v.remove_suffix(1);
  // Only the forms that test this flag take "Auto" on its own; AudioCopy and Deinterlace list it
  // themselves, and Text, Profile and Speed pass it by their own rules.
  const bool automatic = v == "Auto";
  switch (form) {
    case F::Text: return IsText(v);
    case F::Index: return InRange(v, 0, 999);
    case F::Extension: {
      // A dot plus 1 to 8 characters: ".mp4" passes, "." and "mp4" fail.
      if (v.size() < 2 || v.size() > 9 || v[0] != '.') return false;
      for (char c : v.substr(1))
        if (!std::isalnum(static_cast<unsigned char>(c))) return false;
      return true;
    }
    case F::VideoCodec: return FindVideoCodec(v).has_value();
    case F::AudioCodec: return FindAudioCodec(v).has_value();
    case F::Bitrate: {
      if (automatic) return true;
      std::string_view n = v;
      // At most one suffix, and only k, K or M: "1200k" leaves "1200", "k" leaves nothing and
      // fails, "1m" fails.
      if (!n.empty() && (n.back() == 'k' || n.back() == 'K' || n.back() == 'M')) n.remove_suffix(1);
      return IsNumber(n);
    }
    case F::FrameRate: {
      if (automatic) return true;
      std::string_view n = v;
      // Needs exactly " fps" after the number: "29.97 fps" leaves "29.97"; a bare "fps" is too
      // short to strip and fails as a number.
      if (n.size() > 4 && n.substr(n.size() - 4) == " fps") n.remove_suffix(4);
      return IsNumber(n);
    }
    case F::Size: return automatic || IsPair(v, 'x');
    case F::Aspect: return automatic || IsPair(v, ':');
    case F::EncodeMode: return OneOf(v, {"VBR", "CBR"});
    case F::Level:
      return automatic || OneOf(v, {"1", "1b", "1.1", "1.2", "1.3", "2", "2.1", "2.2", "3", "3.1", "3.2", "4",
                                    "4.1", "4.2", "5", "5.1", "5.2", "6", "6.1", "6.2"});
    case F::Profile: return IsText(v);  // the row's index picks the profile, never its text
    case F::TVSystem: return OneOf(v, {"PAL", "NTSC"});
    case F::SampleRate: return InRange(v, 8000, 192000);
    // A name or a count: "6" passes, "0" and "9" fail.
    case F::Channels: return OneOf(v, {"Mono", "Stereo", "Source"}) || InRange(v, 1, 8);
    // The sign is required and the number before it is whole: "256%" checks 256, "1.5%" fails.
    case F::Volume: return v.size() >= 2 && v.back() == '%' && InRange(v.substr(0, v.size() - 1), 0, 10000);
    case F::Flag: return v == "0" || v == "1";
    case F::RateControl: return OneOf(v, {"Quality", "Bitrate", "Size"});
    // IsNumber already ruled out signs, so only the upper bound is tested: 0 passes, "100.5"
    // fails.
    case F::Quality: return IsNumber(v) && std::strtod(std::string(v).c_str(), nullptr) <= 100.0;
    case F::Speed: {
      if (v.empty() || v.size() > 16) return false;
      for (char c : v)
        if (!std::isalnum(static_cast<unsigned char>(c))) return false;
      return true;
    }
    case F::TargetSize: {
      if (!IsNumber(v)) return false;
      const double mb = std::strtod(std::string(v).c_str(), nullptr);
      return mb >= 0.1 && mb <= 100000.0;
    }
    case F::SsimFloor: {
      if (!IsNumber(v)) return false;
      const double floor = std::strtod(std::string(v).c_str(), nullptr);
      // Both ends are open: "0.95" passes, "0" and "1" fail.
      return floor > 0 && floor < 1;
    }
    case F::Fit: return OneOf(v, {"Within", "Exact", "Pad"});
    case F::AudioTracks: return OneOf(v, {"First", "All", "Language"});
    case F::Language: {
      if (v.size() < 2 || v.size() > 3) return false;
      // Plain ASCII lower case with no locale: "en" and "deu" pass, "EN" fails.
      for (char c : v)
        if (c < 'a' || c > 'z') return false;
      return true;
    }
    case F::Subtitles: return OneOf(v, {"None", "Copy", "Burn first"});
    case F::NameList: return IsList(v, IsName);
    case F::ProfileList: return IsList(v, IsProfileName);
    case F::Number: return IsPositiveNumber(v);
    case F::Count: return InRange(v, 1, 65535);
    case F::Limit: {
      std::string_view n = v;
      if (!n.empty() && (n.back() == 'k' || n.back() == 'K' || n.back() == 'M')) n.remove_suffix(1);
      // Unlike Bitrate, "Auto" fails and the value must be above zero: "10000k" passes, "0k"
      // fails.
      return IsPositiveNumber(n);
    }
    case F::PixelFormat: return automatic || IsPixelFormatName(v);
    case F::Hdr: return OneOf(v, {"Keep", "SDR"});
    case F::AudioCopy: return OneOf(v, {"Auto", "Never"});
    case F::Lufs: {
      // The minus sign is stripped only for the digit check; strtod then reads the signed value:
      // "-23" passes, "-4" is above -5 and fails, "23" fails at the sign.
      if (v.size() < 2 || v.front() != '-' || !IsNumber(v.substr(1))) return false;
      const double lufs = std::strtod(std::string(v).c_str(), nullptr);
      return lufs >= -70.0 && lufs <= -5.0;
    }
    case F::Deinterlace: return OneOf(v, {"Auto", "On", "Off", "Bob"});
    case F::FilterLevel: return OneOf(v, {"Off", "Light", "Medium", "Strong"});
    case F::Flip: return OneOf(v, {"Off", "Horizontal", "Vertical"});
  }
  return false;
}

void CheckPresetGrammar(const TPresetDocument& doc) {
  const std::string& file = doc.FileName();
  // Throws at once; the quoted value is the stored text before trimming, so ignored blanks still
  // show.
  auto fail = [&](const TPresetField& field, const std::string& value, const char* what) {
    throw TProfileError(file + ": " + field.Path + ": \"" + value + "\" is not " +
                        FormDescription(field.Form) + what);
  };
  for (const TPresetField& field : kFields) {
    // Presence is tested on the element itself, so an empty element counts as present and its
    // empty text must match the form.
    if (!doc.Root().first_element_by_path(field.Path)) {
      if (field.Required) throw TProfileError(file + ": " + std::string(field.Path) + " is missing");
      continue;
    }
    const std::string value = doc.Text(field.Path);
    if (!MatchesPresetForm(field.Form, value)) fail(field, value, "");
    if (!field.HasItems) continue;
    // A missing or empty items attribute leaves only the element's own text checked.
    const std::string items = doc.Attribute(field.Path, "items");
    if (items.empty()) continue;
    // Each entry is trimmed inside MatchesPresetForm before matching, so blanks around commas are
    // ignored.
    for (const std::string& item : SplitString(items, ","))
      if (!MatchesPresetForm(field.Form, item)) fail(field, item, " (in its items list)");
  }
}

}  // namespace tellamo
