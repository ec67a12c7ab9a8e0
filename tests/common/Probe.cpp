/*
 * Checks media files by running the ffprobe and ffmpeg programs through RunCommand and reading
 * their text output. Probe parses ffprobe's flat output into a ProbeResult of format fields,
 * stream fields and tags. DecodeFrame calls Probe for the picture size, then writes raw pixels
 * into a fresh TempDir, as DecodeAudio does for samples. The loudness, peak and SSIM helpers read
 * the summary lines the ffmpeg filters print. TopLevelBoxes, HiddenFiles and CountFinishedChunks
 * inspect bytes and folders directly.
 */
#include "common/Probe.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/Fixtures.h"

using namespace tellamo;

namespace tellamo::testing {

std::string ProbeFields::Str(const std::string& key) const {
  auto it = values.find(key);
  return it == values.end() ? std::string() : it->second;
}

int64_t ProbeFields::Int(const std::string& key, int64_t fallback) const {
  auto it = values.find(key);
  // Absent, empty or "N/A" values give the fallback. strtoll reads only a leading number, so
  // "25/1" gives 25, and text that starts with no digit gives the fallback.
  if (it == values.end() || it->second.empty() || it->second == "N/A") return fallback;
  char* end = nullptr;
  long long v = std::strtoll(it->second.c_str(), &end, 10);
  return end == it->second.c_str() ? fallback : v;
}

double ProbeFields::Num(const std::string& key, double fallback) const {
  auto it = values.find(key);
  if (it == values.end() || it->second.empty() || it->second == "N/A") return fallback;
  char* end = nullptr;
  // Same rules as Int, e.g. "2.000000" gives 2.0.
  double v = std::strtod(it->second.c_str(), &end);
  return end == it->second.c_str() ? fallback : v;
}

int ProbeResult::Count(const std::string& type) const {
  int n = 0;
  // The comparison adds one per stream of the asked type.
  for (const auto& s : streams) n += s.Type() == type;
  return n;
}

const ProbeStream* ProbeResult::First(const std::string& type) const {
  for (const auto& s : streams)
    if (s.Type() == type) return &s;
  return nullptr;
}

namespace {
// ffprobe's "flat" writer: section.sub.N.key="value" per line.
std::string Unquote(const std::string& v) {
  // Strips the enclosing quotes; a backslash is dropped and the next character kept, so "a\"b"
  // gives a"b. A backslash just before the closing quote is kept.
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') {
    std::string out;
    for (size_t i = 1; i + 1 < v.size(); ++i) {
      if (v[i] == '\\' && i + 2 < v.size()) ++i;
      out += v[i];
    }
    return out;
  }
  return v;
}
}  // namespace

ProbeResult Probe(const std::string& path, bool countFrames) {
  ProbeResult r;
  // With flat=s=. every key is dot-separated, e.g. streams.stream.0.codec_type="video", which the
  // prefixes below rely on.
  std::string cmd = "ffprobe -v error -show_format -show_streams -of flat=s=. ";
  if (countFrames) cmd += "-count_frames ";
  cmd += ShellQuote(path);
  std::string out;
  int rc = RunCommand(cmd, &out);
  // On a non-zero exit, error holds what ffprobe printed and ok stays false.
  if (rc != 0) {
    r.error = out;
    return r;
  }
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq);
    std::string value = Unquote(line.substr(eq + 1));
    // "format." is 7 characters; format.tags.title goes to formatTags["title"], other keys to
    // format.values.
    if (key.rfind("format.", 0) == 0) {
      std::string k = key.substr(7);
      if (k.rfind("tags.", 0) == 0) r.formatTags[k.substr(5)] = value;
      else r.format.values[k] = value;
    } else if (key.rfind("streams.stream.", 0) == 0) {
      // "streams.stream." is 15 characters, so "0.codec_type" remains: index 0, key codec_type.
      // The vector grows to the largest index seen.
      std::string rest = key.substr(15);
      auto dot = rest.find('.');
      if (dot == std::string::npos) continue;
      size_t idx = std::stoul(rest.substr(0, dot));
      std::string k = rest.substr(dot + 1);
      if (r.streams.size() <= idx) r.streams.resize(idx + 1);
      if (k.rfind("tags.", 0) == 0) r.streams[idx].tags[k.substr(5)] = value;
      else r.streams[idx].values[k] = value;
    } else {
      // Lines that are not ffprobe's own (warnings) are ignored.
    }
  }
  r.ok = true;
  return r;
}

std::vector<uint8_t> DecodeFrame(const std::string& path, double seconds, const std::string& pixFmt, int* width,
                                 int* height) {
  ProbeResult p = Probe(path);
  const ProbeStream* v = p.First("video");
  if (!v) return {};
  if (width) *width = static_cast<int>(v->Int("width"));
  if (height) *height = static_cast<int>(v->Int("height"));
  // A new TempDir for each call, so repeated decodes never read each other's raw file.
  std::string raw = TempDir() + "/frame.raw";
  char ss[64];
  std::snprintf(ss, sizeof ss, "%.3f", seconds);
  // With -ss after -i, ffmpeg decodes from the start and drops frames until the time, e.g. 1.5 s
  // formatted as 1.500.
  std::string cmd = std::string("ffmpeg -nostdin -v error -y -i ") + ShellQuote(path) + " -ss " + ss +
                    " -frames:v 1 -f rawvideo -pix_fmt " + pixFmt + " " + ShellQuote(raw);
  if (RunCommand(cmd) != 0) return {};
  std::ifstream f(raw, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

std::vector<int16_t> DecodeAudio(const std::string& path, int channels, int sampleRate) {
  const std::string raw = TempDir() + "/audio.raw";
  std::string cmd = "ffmpeg -nostdin -v error -y -i " + ShellQuote(path) + " -map 0:a:0";
  // Zero or negative values keep the source's channel count and rate.
  if (channels > 0) cmd += " -ac " + std::to_string(channels);
  if (sampleRate > 0) cmd += " -ar " + std::to_string(sampleRate);
  cmd += " -f s16le -c:a pcm_s16le " + ShellQuote(raw);
  if (RunCommand(cmd) != 0) return {};
  std::ifstream f(raw, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::vector<int16_t> samples(bytes.size() / 2);
  for (size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) | (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
  return samples;
}

double IntegratedLoudness(const std::string& path) {
  std::string out;
  const std::string cmd = "ffmpeg -nostdin -nostats -hide_banner -i " + ShellQuote(path) +
                          " -map 0:a:0 -af ebur128 -f null - 2>&1";
  if (RunCommand(cmd, &out) != 0) return std::nan("");
  // The summary at the end repeats "I:" last: "    I:         -23.0 LUFS".
  const std::size_t summary = out.rfind("Summary:");
  const std::size_t at = out.find("I:", summary == std::string::npos ? 0 : summary);
  if (summary == std::string::npos || at == std::string::npos) return std::nan("");
  char* end = nullptr;
  const double value = std::strtod(out.c_str() + at + 2, &end);
  return end == out.c_str() + at + 2 ? std::nan("") : value;
}

double TruePeak(const std::string& path) {
  std::string out;
  const std::string cmd = "ffmpeg -nostdin -nostats -hide_banner -i " + ShellQuote(path) +
                          " -map 0:a:0 -af ebur128=peak=true -f null - 2>&1";
  if (RunCommand(cmd, &out) != 0) return std::nan("");
  // The summary ends with "  True peak:\n    Peak:       -1.5 dBFS".
  const std::size_t summary = out.rfind("True peak:");
  // The search starts after the 10 characters of "True peak:", and the value is read 5 characters
  // past "Peak:".
  const std::size_t at = out.find("Peak:", summary == std::string::npos ? 0 : summary + 10);
  if (summary == std::string::npos || at == std::string::npos) return std::nan("");
  char* end = nullptr;
  const double value = std::strtod(out.c_str() + at + 5, &end);
  return end == out.c_str() + at + 5 ? std::nan("") : value;
}

std::vector<double> NumberPerLine(const std::string& text) {
  std::vector<double> numbers;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    char* end = nullptr;
    const double value = std::strtod(line.c_str(), &end);
    // When strtod reads nothing, end stays at the line start and the line is skipped.
    if (end != line.c_str()) numbers.push_back(value);
  }
  return numbers;
}

std::vector<double> PacketTimes(const std::string& path, const std::string& selector) {
  std::string out;
  const std::string cmd = "ffprobe -v error -select_streams " + selector +
                          " -show_entries packet=dts_time -of csv=p=0 " + ShellQuote(path);
  if (RunCommand(cmd, &out) != 0) return {};
  return NumberPerLine(out);
}

bool DecodesCleanly(const std::string& path, std::string* errors) {
  std::string out;
  const int rc = RunCommand("ffmpeg -nostdin -v error -i " + ShellQuote(path) + " -f null -", &out);
  if (errors) *errors = out;
  // ffmpeg can report decode errors yet exit with 0, so any printed text beyond whitespace also
  // counts as failure.
  return rc == 0 && out.find_first_not_of(" \r\n") == std::string::npos;
}

TPixelBox BrightBox(const std::vector<uint8_t>& gray, int w, int h, int threshold) {
  // The starting bounds lie outside the picture, so the first bright pixel sets all four. Bright
  // pixels only at (3,2) and (5,4) give {3,2,3,3}.
  int left = w, right = -1, top = h, bottom = -1;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (gray[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)] > threshold) {
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
  return right < 0 ? TPixelBox{} : TPixelBox{left, top, right - left + 1, bottom - top + 1};
}

std::vector<std::string> TopLevelBoxes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> boxes;
  in.seekg(0, std::ios::end);
  // tellg gives -1 when the file cannot be opened; it is clamped to 0, so the loop never runs and
  // the list is empty.
  const uint64_t fileSize = static_cast<uint64_t>(std::max<std::streamoff>(0, in.tellg()));
  uint64_t at = 0;
  while (in && at + 8 <= fileSize) {
    in.seekg(static_cast<std::streamoff>(at));
    unsigned char head[16] = {};
    if (!in.read(reinterpret_cast<char*>(head), 8)) break;
    // Each header is a 4-byte big-endian size followed by the 4-byte type; a size of 24 puts the
    // next box 24 bytes on.
    uint64_t size = (uint64_t{head[0]} << 24) | (uint64_t{head[1]} << 16) | (uint64_t{head[2]} << 8) | head[3];
    if (size == 1) {  // a 64-bit size follows the type
      if (!in.read(reinterpret_cast<char*>(head + 8), 8)) break;
      size = 0;
      for (int i = 8; i < 16; ++i) size = (size << 8) | head[i];
    } else if (size == 0) {  // the box runs to the end of the file
      size = fileSize - at;
    }
    boxes.emplace_back(reinterpret_cast<const char*>(head + 4), 4);
    // A size below 8 cannot cover its own header and would not advance, so reading stops.
    if (size < 8) break;
    at += size;
  }
  return boxes;
}

double OracleSsim(const std::string& output, const std::string& source) {
  std::string log;
  if (RunCommand("ffmpeg -nostdin -hide_banner -i " + ShellQuote(output) + " -i " + ShellQuote(source) +
                     " -lavfi '[0:v][1:v]ssim' -f null - 2>&1",
                 &log) != 0)
    return -1;
  // The last " All:" belongs to the ssim filter's closing summary; atof reads the number after it.
  const size_t at = log.rfind(" All:");
  return at == std::string::npos ? -1 : std::atof(log.c_str() + at + 5);
}

std::vector<std::string> HiddenFiles(const std::string& dir) {
  std::vector<std::string> hidden;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    if (entry.path().filename().string().front() == '.') hidden.push_back(entry.path().filename().string());
  return hidden;
}

int CountFinishedChunks(const std::string& folder) {
  int count = 0;
  std::error_code ec;
  // The error_code form makes a missing folder count 0 instead of throwing.
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
    if (entry.path().filename().string().rfind("chunk-", 0) == 0 && entry.path().extension() == ".done") ++count;
  return count;
}

}  // namespace tellamo::testing
