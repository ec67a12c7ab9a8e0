#pragma once
// Facts about a media file as the ffprobe program sees them: an independent check of our outputs.
#include <cstdint>
#include <map>
#include <string>
#include <vector>


namespace tellamo::testing {

struct ProbeFields {
  std::map<std::string, std::string> values;
  bool Has(const std::string& key) const { return values.count(key) != 0; }
  std::string Str(const std::string& key) const;          // "" when absent
  int64_t Int(const std::string& key, int64_t fallback = -1) const;
  double Num(const std::string& key, double fallback = -1) const;
};

struct ProbeStream : ProbeFields {
  std::string Type() const { return Str("codec_type"); }   // "video", "audio", ...
  std::string Codec() const { return Str("codec_name"); }
  std::map<std::string, std::string> tags;                 // TAG:* entries
};

struct ProbeResult {
  bool ok = false;               // ffprobe opened the file
  std::string error;             // what ffprobe said when it did not
  ProbeFields format;            // format_name, duration, size, bit_rate, ...
  std::map<std::string, std::string> formatTags;
  std::vector<ProbeStream> streams;
  int Count(const std::string& type) const;
  const ProbeStream* First(const std::string& type) const;  // nullptr when none
  double Duration() const { return format.Num("duration"); }
};

// Runs ffprobe on `path`. With `countFrames`, each stream also has "nb_read_frames".
ProbeResult Probe(const std::string& path, bool countFrames = false);

// Decodes the frame at `seconds` of the first video stream to raw pixels in `pixFmt`
// (e.g. "rgb24", "gray", "yuv420p") with the ffmpeg program; empty on failure.
std::vector<uint8_t> DecodeFrame(const std::string& path, double seconds, const std::string& pixFmt,
                                 int* width = nullptr, int* height = nullptr);

// The smallest rectangle of a gray picture (`w` x `h`, one byte a pixel) that holds every pixel
// brighter than `threshold`; all zero when there is none.
struct TPixelBox {
  int Left = 0, Top = 0, Width = 0, Height = 0;
};
TPixelBox BrightBox(const std::vector<uint8_t>& gray, int w, int h, int threshold = 64);

// Decodes the first audio stream to interleaved signed 16-bit samples with the ffmpeg program
// (keeping its rate and channel count unless given); empty on failure.
std::vector<int16_t> DecodeAudio(const std::string& path, int channels = 0, int sampleRate = 0);

// The number each line of `text` starts with (ffprobe's csv=p=0 lists), lines without one left out.
std::vector<double> NumberPerLine(const std::string& text);
// Decoding times (seconds) of the packets of the stream chosen by `selector` ("v:0", "a:0", ...),
// in file order, as ffprobe reads them; packets without one are left out.
std::vector<double> PacketTimes(const std::string& path, const std::string& selector);

// Integrated loudness (LUFS) of the first audio stream, as the ffmpeg program's ebur128 filter
// measures it over the whole file; NaN when it cannot be measured.
double IntegratedLoudness(const std::string& path);

// True peak (dBTP) of the first audio stream, as the ebur128 filter measures it with peak=true;
// NaN when it cannot be measured.
double TruePeak(const std::string& path);

// Whether the ffmpeg program decodes the whole file without an error message; what it said
// goes to `errors`.
bool DecodesCleanly(const std::string& path, std::string* errors = nullptr);

// The types of the top-level boxes of an MP4/QuickTime file in file order ("ftyp", "moov",
// "mdat", ...), read from the file's bytes; empty when the file cannot be read.
std::vector<std::string> TopLevelBoxes(const std::string& path);

// The ffmpeg program's SSIM "All" of `output` against `source`; -1 when it did not run.
double OracleSsim(const std::string& output, const std::string& source);

// Files in `dir` whose names start with a dot (a try or a partial file left behind).
std::vector<std::string> HiddenFiles(const std::string& dir);

// The chunks of a chunk work folder that have their ".done" record.
int CountFinishedChunks(const std::string& folder);

}  // namespace tellamo::testing
