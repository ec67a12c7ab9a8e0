// Subtitle files beside an input: only the names derived from the input's, only regular files
// that hold text subtitles, with the language their names give.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/Fixtures.h"
#include "profiles/PresetGrammar.h"
#include "profiles/SideSubtitles.h"

using namespace tellamo;
using namespace tellamo::testing;
namespace fs = std::filesystem;

namespace {

// One cue in SubRip layout, enough for a file to count as holding subtitles.
const char* kSrt = "1\n00:00:00,000 --> 00:00:01,000\nWords\n\n";

std::vector<std::string> Names(const std::vector<TSideSubtitle>& found) {
  std::vector<std::string> names;
  // Joins file name, format and language into one "name|format|language" string so a single vector
  // comparison checks all three; a file with no language ends in a bare "|".
  for (const TSideSubtitle& s : found) names.push_back(fs::path(s.Path).filename().string() + "|" + s.Format + "|" + s.Language);
  return names;
}

}  // namespace

// Each file below tests one rule; the input itself, my.film.mkv, must never be reported as a
// subtitle.
TEST(SideSubtitles, OnlyTheInputsOwnNamesThatHoldSubtitles) {
  const std::string dir = TempDir();
  WriteText(dir + "/my.film.mkv", "not read");
  WriteText(dir + "/my.film.srt", kSrt);
  WriteText(dir + "/my.film.fr.srt", kSrt);
  WriteText(dir + "/my.film.deu.ass",
            "[Script Info]\nScriptType: v4.00+\n\n[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, "
            "MarginV, Effect, Text\nDialogue: 0,0:00:00.00,0:00:01.00,Default,,0,0,0,,Worte\n");
  WriteText(dir + "/my.film.VTT", "WEBVTT\n\n00:00:00.000 --> 00:00:01.000\nwords\n\n");
  // The name must end in a subtitle extension, so a trailing ".orig" rules it out.
  WriteText(dir + "/my.film.en.srt.orig", kSrt);     // another extension
  WriteText(dir + "/my.film.english.srt", kSrt);     // no language code
  WriteText(dir + "/my.film.x1.srt", kSrt);          // no language code
  WriteText(dir + "/my.films.srt", kSrt);            // another name
  WriteText(dir + "/my.srt", kSrt);                  // a shorter name
  WriteText(dir + "/my.film.es.srt", "");            // empty
  // Bytes that are not subtitle text, under a subtitle name: the content is read, not only the
  // name.
  WriteText(dir + "/my.film.it.srt", "\x1a\x45\xdf\xa3\x01\x02 binary");  // no subtitles in it
  fs::create_directory(dir + "/my.film.pt.srt");    // a folder
  const std::string outside = TempDir() + "/elsewhere.srt";
  WriteText(outside, kSrt);
  // The link's target holds valid subtitles, yet the name is absent from the expected list, so a
  // link that leads out of the folder is left out.
  fs::create_symlink(outside, dir + "/my.film.nl.srt");  // a link to another place
  // The whole vector is compared, so the order of the results is checked too. "VTT" in capitals is
  // still found and reported as "webvtt", "fr" comes back as "fre", and "deu" is kept as it is.
  EXPECT_EQ(Names(FindSideSubtitles(dir + "/my.film.mkv")),
            (std::vector<std::string>{"my.film.VTT|webvtt|", "my.film.srt|srt|", "my.film.deu.ass|ass|deu",
                                      "my.film.fr.srt|srt|fre"}));
  // A stem with no matching files gives an empty result, not an error.
  EXPECT_TRUE(FindSideSubtitles(dir + "/other.mkv").empty());
}

TEST(SideSubtitles, LanguageCodesOfFileNames) {
  const struct {
    const char* name;
    const char* code;
  } cases[] = {{"fr", "fre"}, {"de", "ger"}, {"en", "eng"}, {"zh", "chi"}, {"fra", "fra"}, {"ger", "ger"},
               {"xx", ""},    {"FR", ""},    {"f", ""},     {"fren", ""},  {"f1", ""},    {"", ""}};
  // Lowercase two-letter codes map to three-letter ones (fr to fre, de to ger). Known lowercase
  // three-letter codes pass through unchanged. Capitals, one or four letters, digits, unknown
  // codes and the empty string all give "".
  for (const auto& c : cases) EXPECT_EQ(SubtitleLanguageCode(c.name), c.code) << c.name;
}

// The preset elements of sound copying, the loudness target and the disc's video buffer.
TEST(SideSubtitles, NewPresetFormsHaveTheirForms) {
  const struct {
    TPresetForm form;
    const char* value;
    bool ok;
  } cases[] = {
      {TPresetForm::AudioCopy, "Auto", true},   {TPresetForm::AudioCopy, "Never", true},
      {TPresetForm::AudioCopy, "never", false}, {TPresetForm::AudioCopy, "Always", false},
      {TPresetForm::Lufs, "-23", true},         {TPresetForm::Lufs, "-16.5", true},
      {TPresetForm::Lufs, "-70", true},         {TPresetForm::Lufs, "-5", true},
      {TPresetForm::Lufs, "-4", false},         {TPresetForm::Lufs, "-71", false},
      {TPresetForm::Lufs, "23", false},         {TPresetForm::Lufs, "-23 -vhook x", false},
      {TPresetForm::Lufs, "-", false},          {TPresetForm::Limit, "327680", true},
  };
  // AudioCopy matches "Auto" and "Never" exactly, case included. Lufs takes negative numbers from
  // -70 to -5 inclusive, with decimals, and refuses positives, a bare "-" and any trailing text.
  for (const auto& c : cases) EXPECT_EQ(MatchesPresetForm(c.form, c.value), c.ok) << c.value;
}
