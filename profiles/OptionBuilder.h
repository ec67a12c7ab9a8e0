#pragma once
// The option builder: turns the settings rows and every queue entry's effects into the entry's
// output option record (output path, engine option text, hook flags) when a conversion starts.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/PictureSurvey.h"
#include "profiles/PictureFilters.h"
#include "profiles/QueueRecords.h"
#include "profiles/SettingsRows.h"
#include "profiles/SideSubtitles.h"

struct AVFormatContext;

namespace tellamo {

enum class TVCodec {
  H264, MPEG4, MPEG2, MPEG1, XVID, H263, H263P, MotionJPEG, RealVideo, MicrosoftMPEG4,
  MicrosoftMPEG4v2, WMV7, WMV8, DVVideo, Divx, Libtheora, DVD, VCD,
  H265, AV1, VP9, ProRes, DNxHR, FFV1, GIF,
};

enum class TACodec { MP3, AAC, MP2, WMA8, pcm_s16le, Libvorbis, Opus, FLAC, AC3, EAC3, ALAC, pcm_s24le };

// What an encoder offers for the rate and speed rows.
struct TEncoderTraits {
  bool HasQuality = false;     // a constant-quality scale
  double QualityLow = 0, QualityHigh = 0, QualityDefault = 0;
  bool LowerIsBetter = true;   // on the quality scale
  bool HasBitrate = true;      // an average bit rate (and so a target size)
  bool TwoPass = false;        // a first pass that the second one reads
  std::vector<std::string> Speeds;  // the encoder's speed presets, fastest first; empty: none
};
// The traits of a "Video Codec" text; an unknown name has none of them.
TEncoderTraits VideoEncoderTraits(std::string_view videoCodecName);

// Answers whether the media library offers an encoder of this name.
using TEncoderLookup = std::function<bool(const char* name)>;
// The linked libavcodec's answer (avcodec_find_encoder_by_name).
bool LibraryHasEncoder(const char* name);

// "H.264" -> "H264": every space, dot and hyphen removed.
std::string NormaliseVideoCodecName(std::string_view name);
// The TVCodec named by a "Video Codec" text (normalised, letter case ignored).
std::optional<TVCodec> FindVideoCodec(std::string_view name);
// The codec text for a "Video Codec" text: "libx264", "mpeg4", ..., "divx", "dvd", "vcd";
// empty for RealVideo and for unknown names.
std::string VideoCodecText(std::string_view name);
// The TACodec named by an "Audio Codec" text (as stored, letter case ignored).
std::optional<TACodec> FindAudioCodec(std::string_view name);
// The codec text for an "Audio Codec" text; AAC asks `lookup` for "libfaac" every time.
std::string AudioCodecText(std::string_view name, const TEncoderLookup& lookup = LibraryHasEncoder);

// "crop=w:h:left:top:exact=1" of an effects record: the kept area in source pixels, exactly.
std::string BuildCropFilter(const FileEffects& effects);
// The crop filter text of queue entry n.
std::string BuildCropFilter(const TQueue& queue, int n);

// What a probe found out about one input; the builder uses what it knows and falls back to
// filter expressions (which need no probe) for the picture and the first tracks otherwise.
struct TSourceTrack {
  int Index = 0;         // stream index in the input file
  std::string Language;  // "fra", or "" when untagged
  bool Bitmap = false;   // subtitles drawn as pictures (DVD, PGS), not text
  int SampleRate = 0;    // audio: Hz, 0 when unknown
  std::string Codec = "";  // the codec's name ("ac3", "aac", "subrip")
  int Channels = 0;      // audio: the channel count, 0 when unknown
  // Audio, measured when loudness normalisation asks for it: EBU R128 integrated loudness (LUFS)
  // and true peak (dBTP); NaN when not measured.
  double Loudness = std::numeric_limits<double>::quiet_NaN();
  double TruePeak = std::numeric_limits<double>::quiet_NaN();
  // The gain (dB) that brings the track to the target through the true-peak limiter, found by
  // measuring the limited sound; NaN where no limiter is needed or it was not measured.
  double LimitedGain = std::numeric_limits<double>::quiet_NaN();
};
struct TSourceFacts {
  std::string FileName;            // the input (for burning its subtitles in)
  bool Probed = false;             // the fields below are known
  int VideoIndex = -1;             // stream index of the first video stream, -1: none
  int Width = 0, Height = 0;       // stored picture size of the first video stream; 0: no video
  int SarNum = 1, SarDen = 1;      // sample aspect ratio
  int Rotation = 0;                // display rotation in degrees, clockwise: 0, 90, 180, 270
  int64_t Duration = -1;           // microseconds, -1 when unknown
  std::vector<TSourceTrack> Audio;
  std::vector<TSourceTrack> Subtitles;
  // Subtitle files beside the input (FindSideSubtitles), when they were looked for.
  std::vector<TSideSubtitle> SideSubtitles;
  TPictureSurvey Picture;          // the look at the pictures (fields, borders) when one was taken
};

// What the open input `ctx` holds: its first video stream's geometry, its audio and subtitle
// tracks, its length.
TSourceFacts SourceFactsOf(const AVFormatContext* ctx, const std::string& fileName);

// The settings as the builder reads them once for all entries; empty texts leave their option out.
struct TFormatSettings {
  std::string VideoCodec;  // codec text
  std::string AudioCodec;  // codec text
  std::string VideoBitrate;
  std::string FrameRate;
  std::string FrameSize;
  std::string Aspect;
  std::string H264;        // H.264 text with the " -sameq" and " -an" suffixes
  std::string AudioBitrate;
  std::string SampleRate;
  std::string Channels;    // a channel count; empty for "Source" (the source's layout is kept)
  std::string Volume;
  std::string TVSystem;    // the "TV System" value
  std::string Extension;   // the "File Extensions" value
  // Rows of the newer preset elements; an empty text is the element's absence.
  std::string VideoCodecName;  // the "Video Codec" text ("H.265")
  bool NoVideo = false;        // videosettings/disable
  std::string RateControl;     // "Quality", "Bitrate", "Size"; "" is Bitrate
  std::string Quality;         // a number on the encoder's scale
  std::string Speed;           // the encoder's preset name or number
  std::string KeyInterval;     // seconds from one key frame to the next at most; "" is the encoder's own
  std::string TargetSize;      // megabytes
  std::string Fit;             // "Within" (also ""), "Exact", "Pad"
  bool Upscale = false;
  bool TwoPass = false;        // videosettings/pass2: a bit rate in two passes
  std::string AudioTracks;     // "First" (also ""), "All", "Language"
  std::string Language;        // ISO 639 code for "Language"
  bool Loudness = false;       // EBU R128 normalisation
  std::string LoudnessTarget;  // its target in LUFS ("-16"); "" is -23, the broadcast target
  bool NoAudio = false;        // audiosettings/disable
  std::string Subtitles;       // "None" (also ""), "Copy", "Burn first"
  std::string PixelFormat; // a pixel format name; empty for "Auto" or no such element
  std::string Hdr;         // "Keep", "SDR", or empty (the engine decides by the target)
  std::string Archival;    // videosettings/archival: "1", "0", or empty (archival for FFV1)
  // Sound that already fits the container and the target is copied ("Auto", also "") or always
  // encoded ("Never"); the target's sound limits, when its preset names them, bound what fits.
  std::string AudioCopy;
  std::vector<std::string> TargetAudioCodecs;  // empty: any the container takes
  int TargetMaxChannels = 0;                   // 0: no limit
  int TargetMaxSampleRate = 0;                 // 0: no limit
  TPictureSettings Picture;  // fields, automatic crop and the clean-up filters
};

struct TPresetLimits;
// Copies the target's sound limits into the settings (for the copy of sound that fits them).
void SetTargetAudioLimits(TFormatSettings& settings, const TPresetLimits& limits);

// The video bit rate in bits per second that makes an output of `megabytes` (1 MB = 1,000,000
// bytes) for `durationUs` of media with audio at `audioBitsPerSecond`, less the container's
// overhead; 0 when the duration is unknown or nothing is left for the video.
int64_t TargetVideoBitrate(double megabytes, int64_t durationUs, int64_t audioBitsPerSecond,
                           const std::string& extension);
// "128k", "1.5M", "96000" -> bits per second; 0 for anything else.
int64_t BitrateValue(const std::string& text);

// The video filter that fits the picture into the preset's size: "Within" keeps the display
// aspect ratio and never upscales unless `upscale`; "Pad" fills exactly WxH with bars, the
// picture keeping its display aspect ratio on a screen of `displayAspect` ("4:3"; empty: square
// pixels); even sizes throughout. Empty for "Exact" and for no size.
std::string PictureSizeFilter(const std::string& fit, const std::string& size, bool upscale,
                              const std::string& displayAspect);

// The text of the subtitles filter that burns the first subtitle track of `fileName` in: the
// path is quoted for the filter graph, whatever characters it has.
std::string BurnSubtitlesFilter(const std::string& fileName);

// The option words with the builder's own burn filter for `inputFile` taken out of the -vf chain
// that starts with it, for the checks that refuse the subtitles filter in a preset's text.
std::vector<std::string> WithoutOwnBurnFilter(std::vector<std::string> words, const std::string& inputFile);
// The first option of a preset's option text (split as the engine splits it; throws on a quote
// left open) that a preset may not use, "" when there is none. The burn filters the builder writes
// for the job's own input and for the subtitle files beside it are the preset's own doing and let
// through.
std::string FirstUntrustedPresetOption(const std::string& optionText, const std::string& inputFile,
                                       const std::vector<std::string>& sideSubtitleFiles);

// Whether the settings ask for two passes (a bit rate with pass2, or a target size) with an
// encoder that can do them.
bool UsesTwoPasses(const TFormatSettings& settings);
// The engine words of pass 1 or 2 with statistics under `logPrefix`.
std::string PassOptions(const TFormatSettings& settings, int pass, const std::string& logPrefix);
// The option text of the first pass, made from the final pass's text: no audio, no subtitles,
// no file (the null muxer).
std::string FirstPassText(const std::string& finalText);

// Level text "-level N": the "Level" value times ten (3.1 gives "-level 31"). A value that is
// not a decimal number raises TProfileError.
std::string BuildLevelText(const std::string& level);
// The H.264 text for a "Profile" index and a level text (which may be empty).
std::string BuildH264Text(int profileIndex, const std::string& levelText);

// Reads the rows (step 2). Raises TProfileError for a "Level" value that is not a number.
TFormatSettings ReadFormatSettings(const TSettingsRows& rows, const TEncoderLookup& lookup = LibraryHasEncoder);

// The option text of one entry (every piece is a space and its text). `facts` (optional) are
// what a probe knows about the entry's input.
std::string BuildOptionText(const TFormatSettings& settings, const FileEffects& effects,
                            const TSourceFacts* facts = nullptr);

// One option of an option text as the engine reads it (engine/FFmpegOptions): an option takes
// the next word as its value when its table row says so, or when the engine hands it on to the
// libraries (an unknown name); a "no" prefix turns a flag off.
struct TOptionWord {
  std::size_t Index = 0;   // position of the option's word in the split text
  std::string Name;        // without "-" and without the stream specifier: "filter" of "-filter:v"
  std::string Specifier;   // "v" of "-filter:v"; "" without one
  bool TakesValue = false; // the next word is its value (Index + 1)
};
// The options of `words` (TFFmpegOptions::SplitOptionText, closing empty word included), in order.
std::vector<TOptionWord> OptionWords(const std::vector<std::string>& words);

// Joins words back into an option text that splits into the same words (quoted where needed).
std::string JoinOptionWords(const std::vector<std::string>& words);

// The user's own option text with an entry's effects, in the order BuildOptionText gives the
// window's: the crop comes first in the video filter chain, then the text's frame size (-s,
// which the engine would apply before the chain) as a scale, then the text's own video filters
// (-vf, -filter:v). The text's other words are kept as they are. Raises TProfileError when the
// crop cannot be put in front (a filter graph with labels or -filter_complex in the text) or
// the text has an open quote.
std::string ComposeUserOptions(const std::string& userText, const FileEffects& effects);

// A row whose value a DVD or VCD target decides instead of the row, and the value it gives.
struct TTargetValue {
  std::string_view Component;
  std::string Value;
};
// What a DVD or VCD "Video Codec" gives the output where the option text leaves the rows out: the
// audio codec (AC3 for a DVD, MP2 for a VCD), the source's aspect ratio ("Auto") and, for a PAL,
// NTSC or FILM "TV System", the target's frame size, frame rate and video bit rate. Empty for
// every other video codec.
std::vector<TTargetValue> DiscTargetValues(const TSettingsRows& rows);

// Destination folder as used for output paths: absolute, ending in "/"; empty for an empty text.
std::string DestinationFolder(const std::string& destination);
// The output path of an input file: the destination folder, the input's file name with its
// extension replaced by `extension` (appended when the name has no dot).
std::string OutputFileName(const std::string& destinationFolder, const std::string& inputFileName,
                           const std::string& extension);

// setformat: rebuilds the output record of every queue entry. Returns false, changing nothing,
// when the destination text is empty. Raises TProfileError (changing nothing) for an unusable
// "Level" value. Two entries never get the same output path (the later one gets a free name such
// as "clip (2).avi") and no output path equals the path of an input file of the queue.
// `facts`, when given, holds what the probe knows of each queue entry's input (by entry index).
// `limits`, when given, are the preset's target limits (the sound copied must fit them).
bool setformat(const TSettingsRows& rows, const std::string& destination, TQueue& queue,
               const TEncoderLookup& lookup = LibraryHasEncoder, const std::vector<TSourceFacts>* facts = nullptr,
               const TPresetLimits* limits = nullptr);

}  // namespace tellamo
