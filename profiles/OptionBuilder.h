#pragma once
// The option builder: turns the settings rows and every queue entry's effects into the entry's
// output option record (output path, engine option text, hook flags) when a conversion starts.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "profiles/QueueRecords.h"
#include "profiles/SettingsRows.h"

namespace tellamo {

enum class TVCodec {
  H264, MPEG4, MPEG2, MPEG1, XVID, H263, H263P, MotionJPEG, RealVideo, MicrosoftMPEG4,
  MicrosoftMPEG4v2, WMV7, WMV8, DVVideo, Divx, Libtheora, DVD, VCD,
};

enum class TACodec { MP3, AAC, MP2, WMA8, pcm_s16le, Libvorbis };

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

// "crop=w:h:left:top" of an effects record.
std::string BuildCropFilter(const FileEffects& effects);
// The crop filter text of queue entry n.
std::string BuildCropFilter(const TQueue& queue, int n);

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
  std::string Channels;    // never empty
  std::string Volume;
  std::string TVSystem;    // the "TV System" value
  std::string Extension;   // the "File Extensions" value
  std::string PixelFormat; // a pixel format name; empty for "Auto" or no such element
  std::string Hdr;         // "Keep", "SDR", or empty (the engine decides by the target)
};

// Level text "-level N": the "Level" value times ten (3.1 gives "-level 31"). A value that is
// not a decimal number raises TProfileError.
std::string BuildLevelText(const std::string& level);
// The H.264 text for a "Profile" index and a level text (which may be empty).
std::string BuildH264Text(int profileIndex, const std::string& levelText);

// Reads the rows (step 2). Raises TProfileError for a "Level" value that is not a number.
TFormatSettings ReadFormatSettings(const TSettingsRows& rows, const TEncoderLookup& lookup = LibraryHasEncoder);

// The option text of one entry (every piece is a space and its text).
std::string BuildOptionText(const TFormatSettings& settings, const FileEffects& effects);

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
bool setformat(const TSettingsRows& rows, const std::string& destination, TQueue& queue,
               const TEncoderLookup& lookup = LibraryHasEncoder);

}  // namespace tellamo
