#pragma once
// Pieces of the option text for the newer preset elements (used by the option builder).
#include <optional>
#include <string>

#include "profiles/OptionBuilder.h"

namespace tellamo {

bool IsMp4Family(const std::string& extension);  // .mp4 .m4v .mov .m4a .3gp
bool IsMatroska(const std::string& extension);   // .mkv .mka
// The preset uses a newer codec or element (then MP4 outputs also get +faststart).
bool UsesNewerElements(const TFormatSettings& settings);
std::optional<TACodec> FindAudioCodecOfText(const std::string& codecText);

// " -tag:v hvc1", " -row-mt 1", the ProRes and DNxHR profiles, " -an" for GIF; "" for the rest.
std::string VideoCodecExtras(const TFormatSettings& settings);
// The constant-quality words of the encoder ("-crf 23", "-crf 31 -b:v 0", "-q:v 4").
std::string QualityPieces(const TFormatSettings& settings, const TEncoderTraits& traits);
// The speed words of the encoder ("-preset veryfast", "-deadline good -cpu-used 8").
std::string SpeedPieces(const TFormatSettings& settings);
// Audio words a codec needs (Opus: a sample rate it takes).
// "-force_key_frames …" for a preset's key-frame interval (nothing without one).
std::string KeyFramePieces(const TFormatSettings& settings);
// FFV1 slices for a picture of width x height: more for larger pictures, so that a damaged
// slice loses a small part of the picture and the encoder's threads have work; 16 when the size
// is not known (0).
int Ffv1SliceCount(int width, int height);
// The archival FFV1 words (" -level 3 -slicecrc 1 -g 1 -slices N") for FFV1 unless the preset
// turns them off (videosettings/archival 0); a preset's key-frame interval replaces "-g 1".
// The slices follow the picture the encoder gets: the crop, else the source, within the preset's
// size.
std::string ArchivalPieces(const TFormatSettings& settings, const FileEffects& effects, const TSourceFacts* facts);
std::string AudioExtras(const TFormatSettings& settings);
// The audio filter of loudness normalisation (one pass of EBU R128 to -23 LUFS), with the rate
// the output keeps after it: the preset's, else the source's first track's, else 48 kHz.
// "" when the preset does not ask for it or has no audio.
std::string LoudnessPieces(const TFormatSettings& settings, const TSourceFacts* facts);
// The -map, -c:s, -sn and -disposition words of the audio and subtitle choices.
std::string TrackPieces(const TFormatSettings& settings, const TSourceFacts* facts);
// " -movflags +faststart" for MP4/MOV outputs of newer presets.
std::string ContainerPieces(const TFormatSettings& settings);
// A word of the engine's option text holding any characters.
std::string QuoteOptionText(const std::string& word);

}  // namespace tellamo
