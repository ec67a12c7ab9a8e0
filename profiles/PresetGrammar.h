#pragma once
// A preset is data with a grammar: every field has its form, and a value (or an entry of its
// `items` list) outside that form makes the preset fail to load. Presets are downloaded and
// shared, so nothing in one may reach the engine's option text except values of these forms.
#include <span>
#include <string>
#include <string_view>

namespace tellamo {

class TPresetDocument;

// The form of one field.
enum class TPresetForm {
  Text,         // name, description: one line of printable text
  Index,        // imgindex: 0..999
  Extension,    // "." and 1-8 letters or digits
  VideoCodec,   // a video codec name the option builder knows (or DVD/VCD)
  AudioCodec,   // an audio codec name the option builder knows
  Bitrate,      // "Auto" or a number with optional k/M ("1200k", "1.5M")
  FrameRate,    // "Auto" or a number with optional " fps"
  Size,         // "Auto" or WxH
  Aspect,       // "Auto" or W:H
  EncodeMode,   // VBR or CBR
  Level,        // "Auto" or an H.264 level
  Profile,      // one line of text (only its position in the list is used)
  TVSystem,     // PAL or NTSC
  SampleRate,   // 8000..192000
  Channels,     // Mono, Stereo, Source (the source's layout) or 1..8
  Volume,       // a percentage, "256%"
  Flag,         // 0 or 1
  RateControl,  // Quality, Bitrate or Size
  Quality,      // a number from 0 to 100 on the encoder's own scale
  Speed,        // an encoder preset name or number: 1-16 letters or digits
  TargetSize,   // megabytes: a number from 0.1 to 100000
  SsimFloor,    // an SSIM above 0 and below 1 ("0.95")
  Fit,          // Within, Exact or Pad
  AudioTracks,  // First, All or Language
  Language,     // an ISO 639 code: 2 or 3 lower-case letters
  Subtitles,    // None, Copy or Burn first
  // The target's limits (<limits>):
  NameList,     // comma-separated names of formats or codecs ("mp4,mov", "h264")
  ProfileList,  // comma-separated profile names ("Constrained Baseline,Main")
  Number,       // a number above 0 ("3.1", "29.97", "0.6")
  Count,        // a whole number from 1 to 65535
  Limit,        // a bit rate limit: a number above 0 with optional k or M
  PixelFormat,  // "Auto" or a pixel format name of the media library ("yuv420p10le")
  Hdr,          // Keep or SDR
  AudioCopy,    // Auto or Never
  Lufs,         // a loudness target in LUFS from -70 to -5 ("-23", "-16.5")
  // The picture's clean-up:
  Deinterlace,  // Auto, On, Off or Bob
  FilterLevel,  // Off, Light, Medium or Strong
  Flip,         // Off, Horizontal or Vertical
};

struct TPresetField {
  const char* Path;  // below the document element
  TPresetForm Form;
  bool Required;
  bool HasItems;     // a choice row: its `items` entries must have the form too
};

// Every field a preset may have, in document order.
std::span<const TPresetField> PresetFields();

// True when `value` has the form.
bool MatchesPresetForm(TPresetForm form, std::string_view value);

// Checks an open preset; raises TProfileError naming the file, the field and the value:
//   "<file>: videosettings/bitrate: \"1200k -vhook x.so\" is not a bit rate (a number with
//    optional k or M)"
//   "<file>: generalsettings/fileextensions is missing"
void CheckPresetGrammar(const TPresetDocument& doc);

}  // namespace tellamo
