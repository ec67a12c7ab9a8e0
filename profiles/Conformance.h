#pragma once
// Does an output fit its target? The file is probed with the FFmpeg libraries (container, video
// codec, profile, level, picture size, frame rate, average video bit rate, the longest stretch
// between key frames, the audio codecs, channels and sample rates) and compared with the limits
// of the preset it was made with. The check only reads: a file that does not fit is kept as it is.
#include <atomic>
#include <utility>
#include <string>
#include <vector>

#include "profiles/PresetLimits.h"

namespace tellamo {

struct TAudioFacts {
  std::string Codec;  // "aac"
  int Channels = 0;
  int SampleRate = 0;
};

// What the probe found out about a media file. Unknown numbers are below 0.
struct TMediaFacts {
  std::string Container;  // the demuxer's name list ("mov,mp4,m4a,3gp,3g2,mj2", "mpeg")
  bool HasVideo = false;  // the first video stream below (cover pictures do not count)
  std::string VideoCodec;  // "h264"
  std::string Profile;     // "Main", "" when the stream states none
  double Level = -1;       // on the codec's own scale: H.264 3.1, H.265 4.1; -1 when unknown
  std::string LevelText;   // "3.1", "1b"
  int Width = 0, Height = 0;
  double FrameRate = -1;       // frames per second
  double VideoBitrate = -1;    // average over the stream, bits per second
  // The video frames in decoding order: decoding time in seconds and size in bits.
  std::vector<std::pair<double, double>> VideoFrameBits;
  double MaxKeyInterval = -1;  // seconds: the longest stretch from a key frame to the next (or the end)
  std::vector<TAudioFacts> Audio;
};

// The lowest bit rate (bits per second) at which a buffer of `bufferBits` fed with `frames`
// (decoding time in seconds, size in bits, in decoding order) and emptied at that rate never
// overflows: the rate of a stream as MPEG's video buffering verifier defines it. Infinity when
// a frame alone is larger than the buffer, -1 without frames.
double BufferedBitrate(const std::vector<std::pair<double, double>>& frames, double bufferBits);

// Reads the facts of `file` (a local regular file). False with the reason in `error` when it
// cannot be read or `cancel` turned true. Only the file itself is opened (playlists are refused).
bool MeasureMedia(const std::string& file, TMediaFacts& facts, std::string& error,
                  const std::atomic<bool>* cancel = nullptr);

// One comparison with a limit.
struct TConformanceCheck {
  std::string Name;      // "level", "width", "audio codec", ...
  bool Pass = false;
  std::string Expected;  // the limit as the preset states it: "3.1", "mp4,mov"
  std::string Actual;    // what the file has: "4.0", "avi"
  std::string Broken;    // when it fails, why, in words: "level 4.0 is above 3.1"
};

struct TConformanceResult {
  bool Pass = false;
  std::string Target;
  // One per limit the preset sets, in the order of <limits>; a file that cannot be read has one
  // failed check "file" instead, with the reason as its actual value.
  std::vector<TConformanceCheck> Checks;
  std::string Error;  // the file could not be read (then Pass is false)
  // "fits iPad: H.264 Main@3.1, 1280x720, 30 fps ✓", or with the first limit broken
  // "does not fit iPad: level 4.0 is above 3.1", or "cannot check iPad: <error>".
  std::string Summary;
};

// Compares the facts with the limits.
TConformanceResult CheckConformance(const TMediaFacts& facts, const TPresetLimits& limits);
// Measures `file` and compares it with the limits.
TConformanceResult CheckFileConformance(const std::string& file, const TPresetLimits& limits,
                                        const std::atomic<bool>* cancel = nullptr);

// The result as the JSON object of the --report "conformance" member: {"pass":true,"target":"iPad",
// "checks":[{"name":"level","pass":true,"expected":"3.1","actual":"3.1"},…]}.
std::string ConformanceJson(const TConformanceResult& result);

}  // namespace tellamo
