// Presets are untrusted data: every field must have its form.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "profiles/PresetDocument.h"
#include "profiles/PresetGrammar.h"
#include "profiles/ProfileError.h"
#include "PresetFiles.h"

using namespace tellamo;
namespace fs = std::filesystem;

namespace {

// The message CheckPresetGrammar gives for `xml`, or "" when the preset passes.
std::string GrammarError(const std::string& xml) {
  // One file per test process: ctest runs the tests of this program in parallel processes.
  const std::string path =
      (fs::temp_directory_path() / ("tellamo-grammar-test-" + std::to_string(::getpid()) + ".xml")).string();
  // The preset is written to a per-process file and removed again on both paths, so a failed check
  // leaves no file behind.
  tellamo::testing::WriteText(path, xml);
  TPresetDocument doc;
  try {
    doc.Open(path);  // opening checks the grammar
  } catch (const TProfileError& e) {
    fs::remove(path);
    // The message of the refusal is the result; any other exception is not caught here.
    return e.what();
  }
  fs::remove(path);
  return "";
}

// A complete H.264 preset with no extra elements; the first test requires it to pass.
const std::string kGood = tellamo::testing::PresetXml("Good", "H.264", "");

// `kGood` with the first occurrence of `from` replaced by `to`.
std::string With(const std::string& from, const std::string& to) {
  std::string xml = kGood;
  const std::size_t at = xml.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  // When `from` is missing, the failure is recorded and kGood comes back unchanged, so the case
  // then checks a preset that passes.
  return at == std::string::npos ? xml : xml.replace(at, from.size(), to);
}

// Walks the source tree's profile folder and checks every .xml there; an Open that throws also
// fails the test. At least 41 files must be found, so a wrong or empty folder cannot pass by
// checking nothing.
TEST(PresetGrammar, EveryShippedPresetHasTheGrammar) {
  int checked = 0;
  for (const auto& entry : fs::recursive_directory_iterator(TELLAMO_SOURCE_DIR "/profile")) {
    if (entry.path().extension() != ".xml") continue;
    TPresetDocument doc;
    doc.Open(entry.path().string());
    EXPECT_NO_THROW(CheckPresetGrammar(doc)) << entry.path();
    ++checked;
  }
  EXPECT_GT(checked, 40);
  EXPECT_EQ(GrammarError(kGood), "");
}

// Each case swaps one selection or one items attribute. A bad item is named on its own, so
// "Auto,768k -vstats_file x" reports 768k -vstats_file x and ".mp4,.m/v" reports .m/v.
TEST(PresetGrammar, AValueOutsideItsFormNamesFileFieldAndValue) {
  struct Case {
    std::string from, to, field, value;
  } cases[] = {
      {">768k<", ">1200k -vhook /tmp/evil.so<", "videosettings/bitrate", "1200k -vhook /tmp/evil.so"},
      {"\"Auto,768k,1500k\"", "\"Auto,768k -vstats_file x\"", "videosettings/bitrate", "768k -vstats_file x"},
      {">.mp4<", ">/../../in.avi<", "generalsettings/fileextensions", "/../../in.avi"},
      {"\".mp4,.mov\"", "\".mp4,.m/v\"", "generalsettings/fileextensions", ".m/v"},
      {">25 fps<", ">25 fps; rm<", "videosettings/framerate", "25 fps; rm"},
      {">320x240<", ">320x240 -attach /etc/passwd<", "videosettings/size", "320x240 -attach /etc/passwd"},
      {">4:3<", ">4:3:1<", "videosettings/aspectratio", "4:3:1"},
      {">AAC<", ">AAC -fpre /etc/shadow<", "audiosettings/audioencoder", "AAC -fpre /etc/shadow"},
      {">44100<", ">44100 -passlogfile x<", "audiosettings/samplerate", "44100 -passlogfile x"},
      {">128k<", ">128kk<", "audiosettings/audiobitrate", "128kk"},
      {"<same>0</same>", "<same>yes</same>", "videosettings/same", "yes"},
      {">H.264<", ">libx264 -vhook m<", "videosettings/encoder", "libx264 -vhook m"},
  };
  for (const Case& c : cases) {
    const std::string error = GrammarError(With(c.from, c.to));
    // The message must hold the file path and a colon, then the field, the quoted value and "is
    // not".
    EXPECT_NE(error.find("tellamo-grammar-test-" + std::to_string(::getpid()) + ".xml:"), std::string::npos) << error;
    EXPECT_NE(error.find(c.field + ": \"" + c.value + "\" is not"), std::string::npos) << error;
  }
}

TEST(PresetGrammar, RequiredElementsMissingAreNamedOptionalOnesMayBeAbsent) {
  // An empty preset element is refused on a missing name.
  EXPECT_EQ(GrammarError("<?xml version=\"1.0\"?><preset/>").find(": name is missing") != std::string::npos, true);
  // The greedy [\s\S]* spans newlines and removes the whole audio block, and the message must name
  // the missing audioencoder.
  const std::string noAudio = std::regex_replace(kGood, std::regex("<audiosettings>[\\s\\S]*</audiosettings>"), "");
  EXPECT_NE(GrammarError(noAudio).find("audiosettings/audioencoder is missing"), std::string::npos)
      << GrammarError(noAudio);
  // Removing <same> still passes, so that element is optional.
  EXPECT_EQ(GrammarError(With("<same>0</same>", "")), "");
}

// Samples of each form. Auto and decimal bitrates pass, but signs or empty text do not. A frame
// rate needs a number, and a size cannot be 0 wide. An extension needs its dot and a short name.
// Level 3.1 passes while 3.9 does not, and volume needs %. Text refuses a tab but takes non-ASCII
// text.
TEST(PresetGrammar, FormsAcceptWhatPresetsWriteAndNothingMore) {
  struct Case {
    TPresetForm form;
    const char* value;
    bool ok;
  } cases[] = {
      {TPresetForm::Bitrate, "1.5M", true},   {TPresetForm::Bitrate, "Auto", true},
      {TPresetForm::Bitrate, "-1k", false},   {TPresetForm::Bitrate, "", false},
      {TPresetForm::FrameRate, "29.97 fps", true}, {TPresetForm::FrameRate, "30", true},
      {TPresetForm::FrameRate, "fps", false}, {TPresetForm::Size, "1920x1080", true},
      {TPresetForm::Size, "0x10", false},     {TPresetForm::Extension, ".mpeg4vid", true},
      {TPresetForm::Extension, ".toolongext", false}, {TPresetForm::Extension, "mp4", false},
      {TPresetForm::Level, "3.1", true},      {TPresetForm::Level, "3.9", false},
      {TPresetForm::Volume, "256%", true},    {TPresetForm::Volume, "256", false},
      {TPresetForm::Channels, "Stereo", true}, {TPresetForm::Channels, "9", false},
      {TPresetForm::Text, "Tab\there", false}, {TPresetForm::Text, "iPad 720p — HD", true},
      {TPresetForm::VideoCodec, "Microsoft MPEG4 v2", true}, {TPresetForm::AudioCodec, "pcm_s16le", true},
  };
  for (const Case& c : cases) EXPECT_EQ(MatchesPresetForm(c.form, c.value), c.ok) << c.value;
}

TEST(PresetGrammar, APresetThatIsNoRegularFileIsRefusedWithoutWaiting) {
  const std::string fifo =
      (fs::temp_directory_path() / ("tellamo-preset-fifo-" + std::to_string(::getpid()) + ".xml")).string();
  // The FIFO is readable and writable by the owner only. Opening one for reading would block until
  // a writer appears, which the refusal must avoid.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  TPresetDocument doc;
  try {
    doc.Open(fifo);
    // Reached only if Open returned, which counts as a failure; an Open that waits would instead
    // hang the test.
    ADD_FAILURE() << "a FIFO was read as a preset";
  } catch (const TProfileError& e) {
    EXPECT_NE(std::string(e.what()).find("not a regular file"), std::string::npos) << e.what();
  }
  // Removed after either outcome.
  fs::remove(fifo);
}

}  // namespace

namespace {

// The newer elements: what presets write passes, anything that could carry option text does not.
TEST(PresetGrammar, NewerFormsAcceptTheirValuesOnly) {
  // Codec forms take the display names, not library encoder names. Quality takes 0, 22.5 and 23
  // but not 101 or -1. Speed takes names and plain numbers, but not spaces, signs, colons, empty
  // text or the 17-letter name. TargetSize needs a positive number without a unit and refuses
  // 1000000. For Language, fra and en pass, while FRA, fr;a and fren do not.
  struct Case {
    TPresetForm form;
    const char* value;
    bool ok;
  } cases[] = {
      {TPresetForm::VideoCodec, "H.265", true},     {TPresetForm::VideoCodec, "AV1", true},
      {TPresetForm::VideoCodec, "VP9", true},       {TPresetForm::VideoCodec, "ProRes", true},
      {TPresetForm::VideoCodec, "DNxHR", true},     {TPresetForm::VideoCodec, "FFV1", true},
      {TPresetForm::VideoCodec, "GIF", true},       {TPresetForm::VideoCodec, "libx265", false},
      {TPresetForm::AudioCodec, "Opus", true},      {TPresetForm::AudioCodec, "E-AC3", true},
      {TPresetForm::AudioCodec, "pcm_s24le", true}, {TPresetForm::AudioCodec, "libopus", false},
      {TPresetForm::RateControl, "Quality", true},  {TPresetForm::RateControl, "Size", true},
      {TPresetForm::RateControl, "quality", false}, {TPresetForm::RateControl, "CRF", false},
      {TPresetForm::Quality, "23", true},           {TPresetForm::Quality, "22.5", true},
      {TPresetForm::Quality, "0", true},            {TPresetForm::Quality, "101", false},
      {TPresetForm::Quality, "-1", false},          {TPresetForm::Quality, "23 -vf x", false},
      {TPresetForm::Speed, "veryfast", true},       {TPresetForm::Speed, "8", true},
      {TPresetForm::Speed, "very fast", false},     {TPresetForm::Speed, "-8", false},
      {TPresetForm::Speed, "fast:x=1", false},      {TPresetForm::Speed, "", false},
      {TPresetForm::Speed, "abcdefghijklmnopq", false},
      {TPresetForm::TargetSize, "25", true},        {TPresetForm::TargetSize, "0.5", true},
      {TPresetForm::TargetSize, "0", false},        {TPresetForm::TargetSize, "25M", false},
      {TPresetForm::TargetSize, "1000000", false},  {TPresetForm::Fit, "Pad", true},
      {TPresetForm::Fit, "Stretch", false},         {TPresetForm::AudioTracks, "All", true},
      {TPresetForm::AudioTracks, "0:a", false},     {TPresetForm::Language, "fra", true},
      {TPresetForm::Language, "en", true},          {TPresetForm::Language, "FRA", false},
      {TPresetForm::Language, "fr;a", false},       {TPresetForm::Language, "fren", false},
      {TPresetForm::Subtitles, "Burn first", true}, {TPresetForm::Subtitles, "Copy", true},
      {TPresetForm::Subtitles, "burn", false},
  };
  for (const Case& c : cases) EXPECT_EQ(MatchesPresetForm(c.form, c.value), c.ok) << c.value;
}

TEST(PresetGrammar, NewerElementsAreOptionalAndCheckedWithTheirItems) {
  // All the newer video elements go in right after <same>, with selections from their own items,
  // and the result must pass.
  const std::string full = With("    <same>0</same>\n",
                                "    <same>0</same>\n"
                                "    <ratecontrol items=\"Quality,Bitrate,Size\">Quality</ratecontrol>\n"
                                "    <quality>23</quality>\n"
                                "    <speed items=\"veryfast,medium\">medium</speed>\n"
                                "    <targetsize items=\"10,25\">25</targetsize>\n"
                                "    <fit items=\"Within,Exact,Pad\">Within</fit>\n"
                                "    <upscale>0</upscale>\n"
                                "    <disable>0</disable>\n");
  EXPECT_EQ(GrammarError(full), "");
  // A hostile value or item in a newer element names the field.
  const struct {
    const char* from;
    const char* to;
    const char* field;
  } hostile[] = {
      {"<quality>23</quality>", "<quality>23 -vhook x.so</quality>", "videosettings/quality"},
      {"<speed items=\"veryfast,medium\">", "<speed items=\"veryfast,a -i /etc/passwd\">", "videosettings/speed"},
      {"<fit items=\"Within,Exact,Pad\">Within", "<fit items=\"Within,Exact,Pad\">Stretch", "videosettings/fit"},
      {"<upscale>0</upscale>", "<upscale>yes</upscale>", "videosettings/upscale"},
      {"<targetsize items=\"10,25\">25", "<targetsize items=\"10,25\">25MB", "videosettings/targetsize"},
  };
  for (const auto& h : hostile) {
    // Each change starts from a fresh copy of full, so only one element is bad at a time.
    std::string xml = full;
    xml.replace(xml.find(h.from), std::string(h.from).size(), h.to);
    EXPECT_NE(GrammarError(xml).find(h.field), std::string::npos) << h.to << ": " << GrammarError(xml);
  }
  // The language fra' is refused even though the audio tracks selection Language is fine, and the
  // message names the language field.
  const std::string audio =
      With("</audiosettings>", "<audiotracks items=\"First,All,Language\">Language</audiotracks>"
                               "<language>fra'</language><loudness>1</loudness></audiosettings>");
  EXPECT_NE(GrammarError(audio).find("audiosettings/language"), std::string::npos) << GrammarError(audio);
  // The selection "Burn all" is not one of the Subtitles values, so the subtitles field is named.
  const std::string subtitles =
      With("</generalsettings>", "<subtitles items=\"None,Copy,Burn first\">Burn all</subtitles></generalsettings>");
  EXPECT_NE(GrammarError(subtitles).find("generalsettings/subtitles"), std::string::npos) << GrammarError(subtitles);
}

}  // namespace
