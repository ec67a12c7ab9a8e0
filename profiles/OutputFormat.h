#pragma once
// Pieces of the option text for the newer preset elements (used by the option builder).
#include <atomic>
#include <optional>
#include <string>

#include "profiles/OptionBuilder.h"

namespace tellamo {

bool IsMp4Family(const std::string& extension);  // .mp4 .m4v .mov .m4a .3gp
bool IsMatroska(const std::string& extension);   // .mkv .mka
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
// The audio filter of loudness normalisation to the preset's target (-23 LUFS unless it names
// another): with the outgoing track's measured loudness and true peak, the gain to the target
// and, where the gain would lift the true peak above -2 dBTP, a limiter at 192 kHz before the
// rate the output keeps; unmeasured, one pass of loudnorm. "" when the preset does not ask for
// it or has no audio.
std::string LoudnessPieces(const TFormatSettings& settings, const TSourceFacts* facts);
// Whether a source's sound track goes out as it is: copying is not turned off, nothing asks to
// change the sound (volume, loudness, a disc's own sound), the container takes its codec as it
// is (AC-3, E-AC-3, DTS, Opus, FLAC into Matroska; AAC and AC-3 into MP4/MOV; Opus into WebM)
// and it fits the target's sound limits where the preset names them.
bool CopiesAudioTrack(const TFormatSettings& settings, const TSourceTrack& track);
// The source's sound tracks that go out, in output order (none without a probe).
std::vector<const TSourceTrack*> OutgoingAudioTracks(const TFormatSettings& settings, const TSourceFacts* facts);
// " -c:a copy" when every sound track out is copied, else " -c:a <encoder>" with " -c:a:N copy"
// for the tracks that fit.
std::string AudioCodecPieces(const TFormatSettings& settings, const TSourceFacts* facts);
// Measures the loudness of the first sound track that goes out of `facts`' file, for the gain of
// loudness normalisation; a track that cannot be measured stays unmeasured (NaN). Nothing is
// measured when the settings do not ask for loudness normalisation.
void MeasureOutgoingLoudness(const TFormatSettings& settings, TSourceFacts& facts,
                             const std::atomic<bool>* cancel = nullptr);
// The subtitle files beside the input that go out as tracks of their own (the preset copies
// subtitles into Matroska or MP4), in the order they follow the input as further inputs (the
// first is input 1).
std::vector<TSideSubtitle> SideSubtitleInputs(const TFormatSettings& settings, const TSourceFacts* facts);
// The -map, -c:s, -sn and -disposition words of the audio and subtitle choices.
std::string TrackPieces(const TFormatSettings& settings, const TSourceFacts* facts);
// The container's words: " -movflags +faststart" for every MP4/MOV output.
std::string ContainerPieces(const TFormatSettings& settings);
// " -movflags +faststart" for an output of this extension in the MP4 family, "" for the others.
std::string FastStartPieces(const std::string& extension);
// A word of the engine's option text holding any characters.
std::string QuoteOptionText(const std::string& word);

}  // namespace tellamo
