#pragma once
// Subtitle files beside an input: "film.srt", "film.fr.srt", "film.fra.ass", "film.vtt" next to
// "film.mkv" are the film's subtitles. Only these exact names, derived from the input's own name,
// are looked at, and only regular files (no links, folders or devices) of a plain size; each is
// opened with the subtitle format its extension names and must hold one text subtitle stream
// with at least one subtitle.
// They are media like the input: untrusted, never followed anywhere else.
#include <string>
#include <vector>

namespace tellamo {

struct TSideSubtitle {
  std::string Path;      // the file, in the input's folder
  std::string Format;    // the demuxer its extension names: "srt", "ass", "webvtt"
  std::string Language;  // ISO 639-2 from the name ("fre" of "film.fr.srt"), "" without one
};

// The subtitle files beside `inputPath`, untagged first, then by language code.
std::vector<TSideSubtitle> FindSideSubtitles(const std::string& inputPath);

// The ISO 639-2 code of a language code of a file name: a two-letter ISO 639-1 code becomes its
// three-letter bibliographic code ("fr" -> "fre", "de" -> "ger"); a three-letter code stays as it
// is; anything else gives "".
std::string SubtitleLanguageCode(const std::string& code);

}  // namespace tellamo
