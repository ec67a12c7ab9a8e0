/*
 * Checks option words for anything a preset or saved queue may not carry, and picks the name under
 * which the engine opens an input. FirstUntrustedOption walks the words once. A word that is not
 * an option is checked for being a protocol URL. An option's name, stripped of its stream
 * specifier, is looked up in the forbidden list; for filter options the next word is parsed for
 * filter names and skipped. EngineInputName wraps the path as a local-file URL unless the last -f
 * names a format that opens its name itself.
 */
#include "engine/OptionTrust.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include "engine/FFmpegOptions.h"
#include "runtime/UnicodeProtocol.h"

#include <algorithm>

namespace tellamo {

namespace {

bool Contains(const std::vector<std::string>& list, const std::string& name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// "-vpre:v" -> "vpre"; "" for a word that is not an option.
std::string OptionName(const std::string& word) {
  // A lone "-" or a word without a leading dash yields "", so the caller treats it as a value or
  // an output.
  if (word.size() < 2 || word[0] != '-') return {};
  std::string name = word.substr(1);
  const std::size_t colon = name.find(':');
  if (colon != std::string::npos) name.erase(colon);
  return name;
}

bool IsFilterOption(const std::string& name) {
  return name == "vf" || name == "af" || name == "filter" || name == "filter_complex" || name == "lavfi";
}

// The filter names of a filter graph text: the word at the start of each element, after its
// input labels.
std::vector<std::string> FilterNames(const std::string& graph) {
  std::vector<std::string> names;
  std::string current;
  bool inName = true;
  bool inLabel = false;
  char quote = 0;
  // Quoted text is skipped and ends the name, bracketed labels are skipped, ',' and ';' start a
  // new element, and '=' or '@' end the name. For example, "[in]scale=640:-1,movie='a.mp4'[m]"
  // gives "scale" and "movie".
  for (char c : graph) {
    if (quote) {
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '\'' || c == '"') {
      quote = c;
      inName = false;
      continue;
    }
    if (c == '[') {
      inLabel = true;
      continue;
    }
    if (inLabel) {
      if (c == ']') inLabel = false;
      continue;
    }
    if (c == ',' || c == ';') {
      if (!current.empty()) names.push_back(current);
      current.clear();
      inName = true;
      continue;
    }
    if (!inName) continue;
    if (c == '=' || c == '@') {
      inName = false;
      continue;
    }
    // Blanks are dropped, so " movie" still matches "movie".
    if (c != ' ' && c != '\t' && c != '\n') current += c;
  }
  if (!current.empty()) names.push_back(current);
  return names;
}

bool IsProtocolOutput(const std::string& word) {
  const std::size_t colon = word.find("://");
  return colon != std::string::npos && colon > 0;
}

}  // namespace

const std::vector<std::string>& OptionsNotAllowedFromPresets() {
  static const std::vector<std::string> names = {
      "vhook", "vstats", "vstats_file", "passlogfile", "attach", "dump_attachment", "pre", "fpre", "vpre",
      "apre", "spre", "i", "report", "filter_script", "filter_complex_script"};
  return names;
}

const std::vector<std::string>& FiltersNotAllowedFromPresets() {
  static const std::vector<std::string> names = {
      "movie", "amovie", "subtitles", "ass", "sendcmd", "asendcmd", "lut3d", "lut1d", "haldclutsrc",
      "drawtext", "frei0r", "frei0r_src", "ladspa", "lv2", "zmq", "azmq"};
  return names;
}

std::string FirstUntrustedOption(const std::vector<std::string>& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string name = OptionName(args[i]);
    if (name.empty()) {
      if (IsProtocolOutput(args[i])) return args[i];
      continue;
    }
    if (Contains(OptionsNotAllowedFromPresets(), name)) return "-" + name;
    // The filter text is the next word. It is checked and then skipped with ++i, so it is never
    // read as an option or an output. A filter option given as the last word has nothing to check.
    if (IsFilterOption(name) && i + 1 < args.size()) {
      for (const std::string& filter : FilterNames(args[i + 1]))
        if (Contains(FiltersNotAllowedFromPresets(), filter)) return "-" + name + " " + filter;
      ++i;
    }
  }
  return {};
}

std::string NamedInputFormat(const std::string& inputOptions) {
  const std::vector<std::string> words = TFFmpegOptions::SplitOptionText(inputOptions);
  std::string format;
  // A later -f overwrites an earlier one, so the last one wins; an -f with no word after it is
  // ignored.
  for (size_t i = 0; i + 1 < words.size(); ++i)
    if (words[i] == "-f" && !words[i + 1].empty()) format = words[i + 1];
  return format;
}

std::string EngineInputName(const std::string& path, const std::string& inputOptions) {
  const std::string format = NamedInputFormat(inputOptions);
  const AVInputFormat* named = format.empty() ? nullptr : av_find_input_format(format.c_str());
  // Formats flagged AVFMT_NOFILE open their name themselves, so they get the path unchanged. Every
  // other case, including a format name that is not found, gets the local-file URL.
  if (named && (named->flags & AVFMT_NOFILE)) return path;
  return LocalFileURL(path);
}

}  // namespace tellamo
