#pragma once
// The loudness of one sound track as EBU R128 measures it (the libraries' ebur128 filter): the
// integrated loudness over the whole track and its true peak. Loudness normalisation measures
// first, then sets the gain that brings the track to its target.
#include <atomic>
#include <limits>
#include <string>

namespace tellamo {

struct TLoudnessMeasure {
  double Integrated = std::numeric_limits<double>::quiet_NaN();  // LUFS
  double TruePeak = std::numeric_limits<double>::quiet_NaN();    // dBTP
};

// Decodes stream `streamIndex` of the local file `file` (a sound stream) to its end and measures
// it, after the audio filters `filtersBefore` when given (what a conversion would do to it).
// False with the reason in `error` when the file cannot be read, the stream is no sound, the
// sound has no level that can be measured (silence) or `cancel` turned true.
bool MeasureLoudness(const std::string& file, int streamIndex, TLoudnessMeasure& result, std::string& error,
                     const std::atomic<bool>* cancel = nullptr, const std::string& filtersBefore = "");

}  // namespace tellamo
