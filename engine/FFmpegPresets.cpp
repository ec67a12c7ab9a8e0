// Preset texts (key=value lines) and the preset files of -apre, -vpre, -spre and -fpre.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "engine/FFmpegOptions.h"
#include "engine/OptionText.h"

namespace tellamo {

using tellamo::opttext::Format;
using tellamo::opttext::Trim;

namespace {

// Preset files are small text files; anything bigger is refused rather than read.
constexpr std::uintmax_t kMaxPresetFileSize = 16u << 20;

// Lowers each byte through std::tolower. The cast to unsigned char keeps bytes above 127 from
// reaching tolower as negative values, which is undefined.
std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Resumes the search after the inserted text, so a replacement that contains `from` is not scanned
// again. For example, "a\r\n\r\nb" with "\r\n" becomes "a\n\nb".
void ReplaceAll(std::string& s, const std::string& from, const std::string& to) {
  for (size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size()) s.replace(pos, from.size(), to);
}

// Always returns at least one line. Empty text gives {""}, and a trailing break adds an empty last
// line: "a\nb\n" gives {"a", "b", ""}. Callers skip the empty entries after trimming.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (;;) {
    const size_t nl = text.find('\n', start);
    lines.push_back(text.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return lines;
}

// Splits a trimmed line at its first "="; key and value are trimmed. False when either is empty.
bool SplitPair(const std::string& line, std::string& key, std::string& value) {
  // Only the first "=" splits the line, so a value may itself contain "=". For example, "b=c=d"
  // gives key "b" and value "c=d".
  const size_t eq = line.find('=');
  if (eq == std::string::npos) return false;
  key = Trim(line.substr(0, eq));
  value = Trim(line.substr(eq + 1));
  return !key.empty() && !value.empty();
}

}  // namespace

// Only the four codec keys are matched without regard to case; they go to their own handlers with
// the lowered key. Every other key reaches OptDefault with its case unchanged. A negative result
// means the pair was refused.
int TFFmpegOptions::ApplyPresetPair(TOptionsContext& o, const std::string& key, const std::string& value) {
  const std::string k = Lower(key);
  if (k == "acodec") return opt_audio_codec(o, k, value);
  if (k == "vcodec") return opt_video_codec(o, k, value);
  if (k == "scodec") return opt_subtitle_codec(o, k, value);
  if (k == "dcodec") return opt_data_codec(o, k, value);
  return OptDefault(key, value);
}

// Accepts several presets in one text. CRLF, a lone CR and the literal marker "<CRLF>" all become
// line breaks before the text is split.
void TFFmpegOptions::ParsePresets(const std::string& text) {
  if (text.empty()) return;
  Log(llInfo, "ParsePresets: " + text);
  std::string s = Trim(text);
  ReplaceAll(s, "\r\n", "\n");
  std::replace(s.begin(), s.end(), '\r', '\n');
  ReplaceAll(s, "<CRLF>", "\n");

  for (const std::string& raw : SplitLines(s)) {
    const std::string line = Trim(raw);
    if (line.empty() || line[0] == '#') continue;
    // Cleared for each line, so the join below only combines what the option handler itself left
    // for this line with the line's own message.
    FLastErrMsg.clear();
    std::string key, value;
    if (!SplitPair(line, key, value)) {
      FLastErrMsg = "Invalid syntax: \"" + line + "\"";
      // With HaltOnInvalidOption unset, a line without a usable key=value pair is logged and
      // skipped, and the following lines still apply.
      if (HaltOnInvalidOption) FatalError(FLastErrMsg);
      Log(llError, FLastErrMsg);
      continue;
    }
    // A refused pair is logged and added to FLastErrMsg. Pairs already applied stay applied.
    if (ApplyPresetPair(FOptionsContext, key, value) < 0) {
      const std::string msg =
          "Invalid option or argument: \"" + line + "\", parsed as \"" + key + "\" = \"" + value + "\"";
      Log(llError, msg);
      FLastErrMsg = FLastErrMsg.empty() ? msg : FLastErrMsg + "\r\n" + msg;
      if (HaltOnInvalidOption) FatalError(FLastErrMsg);
    }
  }
}

namespace {

// NotFound and Unreadable are kept apart so that opt_preset can give the two different messages.
enum class TPresetRead { Ok, NotFound, Unreadable };

// Reads a preset file whole, with every CR turned into a line break.
TPresetRead ReadPresetFile(const std::string& path, std::string& content) {
  namespace fs = std::filesystem;
  // The error_code overloads report filesystem failures through ec instead of throwing.
  std::error_code ec;
  // Only regular files: a folder, a device or a pipe could not be read or would block.
  if (path.empty() || !fs::is_regular_file(fs::path(path), ec)) return TPresetRead::NotFound;
  const std::uintmax_t size = fs::file_size(fs::path(path), ec);
  // A size that cannot be read counts as unreadable, as does anything over 16 MiB.
  if (ec || size > kMaxPresetFileSize) return TPresetRead::Unreadable;
  // Binary mode hands every CR through unchanged to the replace below. A CRLF then becomes two
  // breaks, and the empty line between them is skipped by the callers.
  std::ifstream in(path, std::ios::binary);
  if (!in) return TPresetRead::Unreadable;
  std::stringstream buf;
  buf << in.rdbuf();
  content = buf.str();
  std::replace(content.begin(), content.end(), '\r', '\n');
  return TPresetRead::Ok;
}

}  // namespace

// arg is the file's path. Unlike ParsePresets, a syntax error ends the file at once with EINVAL. A
// refused option ends it only when HaltOnInvalidOption is set; otherwise the later lines still
// apply and the result is 0. Pairs applied before a failing line stay applied.
int TFFmpegOptions::opt_preset(TOptionsContext& o, const std::string&, const std::string& arg) {
  std::string content;
  switch (ReadPresetFile(arg, content)) {
    case TPresetRead::NotFound:
      return OptErrorF(AVERROR(EINVAL), llError, "Preset file \"%s\" not found", arg.c_str());
    case TPresetRead::Unreadable:
      return OptErrorF(AVERROR(EINVAL), llError, "Preset file \"%s\" could not be read", arg.c_str());
    case TPresetRead::Ok:
      break;
  }

  for (const std::string& raw : SplitLines(content)) {
    const std::string line = Trim(raw);
    if (line.empty() || line[0] == '#') continue;
    std::string key, value;
    if (!SplitPair(line, key, value))
      return OptErrorF(AVERROR(EINVAL), llError, "%s: Invalid syntax: \"%s\"", arg.c_str(), line.c_str());
    const int ret = ApplyPresetPair(o, key, value);
    if (ret < 0) {
      const std::string msg = Format("%s: Invalid option or argument: \"%s\", parsed as \"%s\" = \"%s\"",
                                     arg.c_str(), line.c_str(), key.c_str(), value.c_str());
      Log(llError, msg);
      FLastErrMsg = FLastErrMsg.empty() ? msg : FLastErrMsg + "\r\n" + msg;
      // Returns the handler's own error code, not EINVAL.
      if (HaltOnInvalidOption) return ret;
    }
  }
  return 0;
}

}  // namespace tellamo
