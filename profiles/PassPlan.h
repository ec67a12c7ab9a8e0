#pragma once
// Outputs made in two runs, for tellamo-cli and the window alike: the encoder's own two passes
// (statistics written by the first run, read by the second), or for an encoder without them
// that is asked for a size, a first run whose size corrects the bit rate of the second. What the
// first run leaves lives in a private temporary folder that the caller removes when the output
// is done, stopped or failed. A program killed at once cannot remove it: the folder holds a
// marker with its maker's process id, so that a later start can remove what the dead left.
#include <cstdint>
#include <string>

#include "profiles/OptionBuilder.h"

namespace tellamo {

enum class TPassKind {
  One,         // one run
  Statistics,  // the encoder's two passes: the first writes statistics, the second reads them
  Measured,    // the first run encodes the video at the planned bit rate into a file of the
               // private folder; the second aims at that rate corrected by what the first reached
};

struct TPassPlan {
  TPassKind Kind = TPassKind::One;
  std::string Folder;        // the private folder (RemovePassFolder)
  std::string FirstOptions;  // option text of the first run, without the pass words
  std::string FirstWords;    // the pass words of the first run (Statistics), added after the
                             // option checks: they name a file, which only Tellamo may
  std::string FirstOutput;   // where the first run writes: inside Folder
  std::string SecondWords;   // the pass words of the second run (Statistics)
  int64_t AimedBitrate = 0;  // Measured: the video bit rate of the first run, bits per second
  int64_t Duration = -1;     // Measured: the media's length in microseconds
  std::string Error;         // why the plan could not be made (the private folder); Kind is One then
};

// The runs of one output whose final option text is `finalOptions` (the option builder's, with
// the settings `s`), written to `finalOutput`, of media `durationUs` long (-1: unknown):
// - Statistics when the settings ask for two passes and the encoder has them (UsesTwoPasses);
// - Measured for a target size with an encoder that takes a bit rate but has no two passes,
//   when the text carries the bit rate and the length is known;
// - One otherwise, and for an output that is no local file.
// The private folder is made for Statistics and Measured; when it cannot be, Error says why.
TPassPlan PlanPasses(const TFormatSettings& s, const std::string& finalOptions, const std::string& finalOutput,
                     int64_t durationUs);

// The option text of the second run, without its pass words: the final text, for Measured with
// its video bit rate corrected by the size of the first run's file. "" with the reason in
// `error` when that file cannot be read.
std::string SecondPassOptions(const TPassPlan& plan, const std::string& finalOptions, std::string& error);

// The bit rate the second run of a Measured plan aims at, when the first run aimed at `aimed`
// and reached `reached` (bits per second): the encoder's stray of the first run is taken out,
// with a small margin below, and never more than halved or doubled.
int64_t CorrectedBitrate(int64_t aimed, int64_t reached);

// The value after the last " -b:v " of a text the option builder made ("" when it has none);
// `valueStart` gets where the value starts.
std::string VideoBitrateText(const std::string& text, size_t* valueStart = nullptr);

// `text` with the value of its last " -b:v " replaced by `bitsPerSecond` (as "327k"); unchanged
// when it has none.
std::string WithVideoBitrate(const std::string& text, int64_t bitsPerSecond);

// "12345678 bytes is above the target size of 10000000 bytes" when the settings aim at a size
// (rate control Size) and an output of `bytes` is larger; "" otherwise. The rate control of an
// encoder can stray past the aim; this is said rather than left for the user to find.
std::string SizeOvershoot(const TFormatSettings& s, int64_t bytes);

// Removes the plan's private folder and all in it (nothing for a plan without one).
void RemovePassFolder(const TPassPlan& plan);

// Removes the private folders of two-run outputs ("tellamo-pass-" and six letters or digits)
// that processes which are gone left in `temporaryFolder` (the system's temporary folder when
// empty), by the rules of RemoveStalePrivateFolders (PrivateFolders.h). Returns how many went.
int RemoveStalePassFolders(const std::string& temporaryFolder = {});

}  // namespace tellamo
