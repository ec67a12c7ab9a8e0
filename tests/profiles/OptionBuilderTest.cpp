/*
 * Pins down how preset rows become the engine's option text. Codec names map to encoder words,
 * H.264 profile and level become their own pieces, and BuildOptionText joins the video, audio,
 * crop, sizing, track and loudness pieces for one queue entry. Most cases start from
 * WorkedExample, change a few rows through RowsBuilder, read them with ReadFormatSettings using a
 * lookup that always answers no, and compare the result through Options, which first checks for
 * the MP4 fast-start words and removes them. setformat is run on a TQueue: it rebuilds the output
 * records from the inputs, picks free file names and leaves records beyond the inputs alone. Later
 * cases pass probed TSourceFacts, which turn on track maps, target-size bit rates, disc padding,
 * sound copying, measured loudness and subtitle files beside the input.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "common/Fixtures.h"
#include "engine/FFmpegOptions.h"
#include "engine/OptionTrust.h"
#include "profiles/OptionBuilder.h"
#include "profiles/PresetLimits.h"
#include "profiles/OutputFormat.h"
#include "profiles/ProfileError.h"

using namespace tellamo;

namespace {

// ---- codec tables -------------------------------------------------------------------------

struct VideoNameCase {
  const char* name;
  const char* text;
};

// gtest prints a parameter through PrintTo, so a failing row is named by its codec instead of a
// byte dump of the struct.
void PrintTo(const VideoNameCase& c, std::ostream* os) { *os << '"' << c.name << '"'; }

class VideoCodecNames : public ::testing::TestWithParam<VideoNameCase> {};

// Each row runs VideoCodecText on the stored name. An empty expected text means the name gives no
// encoder word, as with "Real Video", "HEVC" and the empty name.
TEST_P(VideoCodecNames, MapToTheCodecText) { EXPECT_EQ(VideoCodecText(GetParam().name), GetParam().text); }

// The rows show the matching rule: case, spaces, dots and hyphens do not matter, so "MOTION-JPEG",
// "motion.jpeg" and "Motion JPEG" all give mjpeg. Any other character does matter, so "H.263+P"
// finds nothing while "H.263P" gives h263p.
INSTANTIATE_TEST_SUITE_P(
    Table, VideoCodecNames,
    ::testing::Values(VideoNameCase{"H.264", "libx264"}, VideoNameCase{"h264", "libx264"},
                      VideoNameCase{"MPEG4", "mpeg4"}, VideoNameCase{"MPEG-4", "mpeg4"},
                      VideoNameCase{"MPEG-2", "mpeg2video"}, VideoNameCase{"MPEG-1", "mpeg1video"},
                      VideoNameCase{"XVID", "libxvid"}, VideoNameCase{"H.263", "h263"},
                      VideoNameCase{"H.263+P", ""},  // "+" is not removed: no match
                      VideoNameCase{"H.263P", "h263p"}, VideoNameCase{"Motion JPEG", "mjpeg"},
                      VideoNameCase{"MOTION-JPEG", "mjpeg"}, VideoNameCase{"motion.jpeg", "mjpeg"},
                      VideoNameCase{"Real Video", ""}, VideoNameCase{"Microsoft MPEG4", "msmpeg4v1"},
                      VideoNameCase{"Microsoft MPEG-4 v2", "msmpeg4v2"}, VideoNameCase{"WMV7", "wmv1"},
                      VideoNameCase{"WMV 8", "wmv2"}, VideoNameCase{"DV Video", "dvvideo"},
                      VideoNameCase{"Divx", "divx"}, VideoNameCase{"DIVX", "divx"},
                      VideoNameCase{"Libtheora", "libtheora"}, VideoNameCase{"DVD", "dvd"},
                      VideoNameCase{"vcd", "vcd"}, VideoNameCase{"HEVC", ""}, VideoNameCase{"", ""}));

// Case is kept, and only spaces, the dot and the hyphen are removed, so the underscore of "H_264"
// stays. FindVideoCodec knows RealVideo even though "Real Video" has no encoder text above. For a
// name the table lacks, such as "Cinepak", it returns an empty optional.
TEST(VideoCodecNames, NormalisationRemovesSpacesDotsAndHyphensOnly) {
  EXPECT_EQ(NormaliseVideoCodecName(" H.2-6 4 "), "H264");
  EXPECT_EQ(NormaliseVideoCodecName("H_264"), "H_264");
  EXPECT_EQ(FindVideoCodec("Motion JPEG"), TVCodec::MotionJPEG);
  EXPECT_EQ(FindVideoCodec("RealVideo"), TVCodec::RealVideo);
  EXPECT_FALSE(FindVideoCodec("Cinepak").has_value());
}

// One row of the audio table: the stored name, whether the encoder lookup reports libfaac, and the
// expected encoder text.
struct AudioNameCase {
  const char* name;
  bool libfaacPresent;
  const char* text;
};

void PrintTo(const AudioNameCase& c, std::ostream* os) {
  *os << '"' << c.name << '"' << (c.libfaacPresent ? " with libfaac" : "");
}

class AudioCodecNames : public ::testing::TestWithParam<AudioNameCase> {};

TEST_P(AudioCodecNames, MapToTheCodecText) {
  const bool present = GetParam().libfaacPresent;
  // The lookup ignores the name it is asked about and answers with the row's flag, so the flag
  // only matters to names that consult the lookup. AAC is the case shown.
  EXPECT_EQ(AudioCodecText(GetParam().name, [present](const char*) { return present; }), GetParam().text);
}

// Upper and lower case both match ("MP3" and "mp3", "AAC" and "aac"), but a space breaks the
// match. AAC gives libfaac when the lookup reports it and the built-in aac otherwise.
INSTANTIATE_TEST_SUITE_P(
    Table, AudioCodecNames,
    ::testing::Values(AudioNameCase{"MP3", false, "libmp3lame"}, AudioNameCase{"mp3", false, "libmp3lame"},
                      AudioNameCase{"AAC", false, "aac"}, AudioNameCase{"AAC", true, "libfaac"},
                      AudioNameCase{"aac", true, "libfaac"}, AudioNameCase{"MP2", false, "mp2"},
                      AudioNameCase{"WMA8", false, "wmav2"}, AudioNameCase{"PCM_S16LE", false, "pcm_s16le"},
                      AudioNameCase{"Libvorbis", false, "libvorbis"},
                      // Audio names are matched as stored: no normalisation.
                      AudioNameCase{"MP 3", false, ""}, AudioNameCase{"WMA 8", false, ""},
                      AudioNameCase{"Speex", false, ""}, AudioNameCase{"", false, ""},
                      // The newer codecs.
                      AudioNameCase{"Opus", false, "libopus"}, AudioNameCase{"FLAC", false, "flac"},
                      AudioNameCase{"AC3", false, "ac3"}, AudioNameCase{"E-AC3", false, "eac3"},
                      AudioNameCase{"ALAC", false, "alac"}, AudioNameCase{"pcm_s24le", false, "pcm_s24le"}));

TEST(AudioCodecNames, AacAsksForLibfaacEveryTime) {
  std::vector<std::string> asked;
  // The lookup records each name it is asked for and answers no, so AAC falls back to aac while
  // the questions are counted.
  const TEncoderLookup lookup = [&asked](const char* name) {
    asked.emplace_back(name);
    return false;
  };
  AudioCodecText("AAC", lookup);
  AudioCodecText("AAC", lookup);
  AudioCodecText("MP3", lookup);
  // Two AAC calls mean two libfaac questions, so the answer is not kept between calls. MP3 asks
  // nothing at all.
  EXPECT_EQ(asked, (std::vector<std::string>{"libfaac", "libfaac"}));
}

TEST(AudioCodecNames, LinkedLibraryAnswersTheLookup) {
  EXPECT_TRUE(LibraryHasEncoder("aac"));
  EXPECT_FALSE(LibraryHasEncoder("no-such-encoder"));
  // LibraryHasEncoder answers from the linked encoder library, so the expected text depends on the
  // build. AudioCodecText called without a lookup must agree with that same answer.
  const std::string expected = LibraryHasEncoder("libfaac") ? "libfaac" : "aac";
  EXPECT_EQ(AudioCodecText("AAC"), expected);
}

// ---- H.264 text and level -----------------------------------------------------------------

TEST(H264Text, LevelIsTenTimesTheValue) {
  // A level is its decimal value times ten with no trailing ".0": "3" gives 30 and "0.5" gives 5.
  // "5.15" gives 51.5, so digits past the first decimal pass through and are not rounded.
  const std::pair<const char*, const char*> cases[] = {
      {"1", "-level 10"},   {"1.1", "-level 11"}, {"1.3", "-level 13"}, {"2.2", "-level 22"},
      {"3", "-level 30"},   {"3.1", "-level 31"}, {"3.2", "-level 32"}, {"4.1", "-level 41"},
      {"5.1", "-level 51"}, {"0.5", "-level 5"},  {"5.15", "-level 51.5"}};
  for (const auto& [level, text] : cases) EXPECT_EQ(BuildLevelText(level), text) << level;
}

TEST(H264Text, LevelThatIsNotANumberFails) {
  // Only a plain decimal number is a level. A word, trailing letters, an empty string, a leading
  // space and a comma as decimal mark all throw TProfileError instead of giving text.
  for (const char* bad : {"high", "3.1x", "", " 3", "3,1"}) EXPECT_THROW(BuildLevelText(bad), TProfileError) << bad;
}

TEST(H264Text, ProfileIndexTable) {
  // The tuning words that profile index 1 puts before its level and its baseline profile.
  const std::string tuning = "-subq 1 -refs 1 -me_range 16 -g 300 -keyint_min 25 -i_qfactor 0.71 -qdiff 4";
  // Index 0 adds no profile but keeps the level, with a leading space. With no level the text is
  // empty.
  EXPECT_EQ(BuildH264Text(0, ""), "");
  EXPECT_EQ(BuildH264Text(0, "-level 31"), " -level 31");
  EXPECT_EQ(BuildH264Text(1, ""), tuning + " -profile:v baseline");
  EXPECT_EQ(BuildH264Text(1, "-level 30"), tuning + " -level 30 -profile:v baseline");
  // Indexes 1 and 2 both give baseline, in opposite orders. Index 1 adds tuning, then the level,
  // then the profile. Index 2 puts the profile first and has no leading space.
  EXPECT_EQ(BuildH264Text(2, "-level 30"), "-profile:v baseline -level 30");
  // Indexes 3 and 4 give main and high. An empty level adds nothing, not even a space.
  EXPECT_EQ(BuildH264Text(3, ""), "-profile:v main");
  EXPECT_EQ(BuildH264Text(4, "-level 41"), "-profile:v high -level 41");
  // Any index outside 0 to 4, including -1 for no selection, drops the level along with the
  // profile.
  EXPECT_EQ(BuildH264Text(5, "-level 41"), "");
  EXPECT_EQ(BuildH264Text(-1, "-level 41"), "");
}

// ---- whole option texts -------------------------------------------------------------------

// Rows set up like a preset read from disk: every value is one of its row's items.
struct RowsBuilder {
  // The rows the builder methods fill. Cases may also change them directly through the rows' own
  // setters to reach states the builders cannot.
  TSettingsRows rows;

  // Sets a row's items and selects one by index, as a preset saved with a drop-down list would.
  // The index is kept as given, so rows read by position, such as Channels, see it.
  RowsBuilder& Choice(std::string_view component, std::vector<std::string> items, int index) {
    rows.SetItems(component, std::move(items));
    rows.SetItemIndex(component, index);
    return *this;
  }
  // Makes the value the row's single item and selects it, so the row's value and its selected item
  // agree.
  RowsBuilder& Set(std::string_view component, const std::string& value) {
    rows.SetItems(component, {value});
    rows.SetItemIndex(component, 0);
    return *this;
  }
  // Sets a check-box row and leaves its items as they were.
  RowsBuilder& Flag(std::string_view component, bool checked) {
    rows.SetChecked(component, checked);
    return *this;
  }
};

// The worked example: H.264, "Profile" index 3, level 3.1, MP3, second "Channels" item.
RowsBuilder WorkedExample() {
  // The Auto video rows and the empty audio bit rate, sample rate and volume add nothing. The base
  // text therefore holds only the codecs, profile, level and channels, and each case's change
  // shows up alone.
  RowsBuilder b;
  b.Set(rows::FileExtensions, ".mp4")
      .Set(rows::VideoCodec, "H.264")
      .Choice(rows::Profile, {"None", "Tuned baseline", "Baseline", "Main", "High"}, 3)
      .Choice(rows::Level, {"Auto", "3", "3.1"}, 2)
      .Set(rows::VideoBitrate, "Auto")
      .Set(rows::FrameRate, "Auto")
      .Set(rows::VideoSize, "Auto")
      .Set(rows::AspectRatio, "Auto")
      .Set(rows::AudioCodec, "MP3")
      .Choice(rows::Channels, {"Mono", "Stereo"}, 1)
      .Set(rows::AudioBitrate, "")
      .Set(rows::SampleRate, "")
      .Set(rows::Volume, "");
  return b;
}

// One constant serves both the stripping in Options and the whole-record checks of setformat, so
// both look for the same words.
const std::string kFastStart = " -movflags +faststart";

// The option text by the rules above. An MP4 output is fast-start besides: its container words
// come before the filter chain, are checked here and are left out of what the rules compare.
std::string Options(const TSettingsRows& rows, const FileEffects& effects = FileEffects()) {
  // The lookup answers no for every encoder, so AAC always reads as the built-in aac here and no
  // expected text depends on the linked library.
  std::string text = BuildOptionText(ReadFormatSettings(rows, [](const char*) { return false; }), effects);
  const std::size_t at = text.find(kFastStart);
  // The fast-start words must appear exactly when the extension row names an MP4-family container.
  // A missing or extra occurrence fails here, before the rest is compared.
  EXPECT_EQ(at != std::string::npos, IsMp4Family(rows.Value(rows::FileExtensions))) << text;
  // Only the first occurrence is removed. Because the constant starts with its own space, " -ac 2
  // -movflags +faststart -vf crop=..." becomes " -ac 2 -vf crop=..." with single spaces.
  if (at != std::string::npos) text.erase(at, kFastStart.size());
  return text;
}

TEST(OptionText, WorkedExample) {
  // Profile index 3 gives main, the selected item "3.1" gives level 31, and the second Channels
  // item gives -ac 2.
  EXPECT_EQ(Options(WorkedExample().rows), " -c:v libx264 -c:a libmp3lame -profile:v main -level 31 -ac 2");
}

// One change to the worked example and the exact text it must give. `what` names the case in gtest
// output through PrintTo below.
struct OptionCase {
  const char* what;
  std::function<void(RowsBuilder&)> change;
  const char* expected;
};

void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.what; }

class OptionTexts : public ::testing::TestWithParam<OptionCase> {};

TEST_P(OptionTexts, Exact) {
  // Each row gets a fresh copy of the worked example, so one case's changes never reach the next.
  RowsBuilder b = WorkedExample();
  GetParam().change(b);
  EXPECT_EQ(Options(b.rows), GetParam().expected) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(
    Rules, OptionTexts,
    ::testing::Values(
        // "25 fps" loses its last three characters, keeping the space: "-r 25 " then " -b:v".
        // "Exact" is the old stretch to the preset's size: -s and -aspect as they were.
        OptionCase{"every video piece in order",
                   [](RowsBuilder& b) {
                     // Exact keeps the plain -s and -aspect words. Under Within, the default, the
                     // size would become a scale filter and -aspect would be left out, as
                     // PictureSizeFilters shows.
                     b.Set(rows::Fit, "Exact").Set(rows::FrameRate, "25 fps").Set(rows::VideoBitrate, "1000k").Set(rows::VideoSize, "640x360");
                     b.Set(rows::AspectRatio, "16:9").Set(rows::AudioBitrate, "128k").Set(rows::SampleRate, "44100");
                     b.Set(rows::Volume, "256%");
                   },
                   " -c:v libx264 -c:a libmp3lame -r 25  -b:v 1000k -profile:v main -level 31 -s 640x360"
                   " -aspect 16:9 -b:a 128k -ar 44100 -ac 2 -vol 256"},
        OptionCase{"level Auto",
                   [](RowsBuilder& b) { b.Choice(rows::Level, {"Auto", "3.1"}, 0); },
                   " -c:v libx264 -c:a libmp3lame -profile:v main -ac 2"},
        OptionCase{"profile index 0 with a level starts the H.264 text with a space",
                   [](RowsBuilder& b) { b.Choice(rows::Profile, {"None", "Baseline"}, 0); },
                   " -c:v libx264 -c:a libmp3lame  -level 31 -ac 2"},
        OptionCase{"profile index 1: tuning, level, baseline",
                   [](RowsBuilder& b) { b.Choice(rows::Profile, {"a", "b"}, 1).Choice(rows::Level, {"3"}, 0); },
                   " -c:v libx264 -c:a libmp3lame -subq 1 -refs 1 -me_range 16 -g 300 -keyint_min 25"
                   " -i_qfactor 0.71 -qdiff 4 -level 30 -profile:v baseline -ac 2"},
        OptionCase{"no profile selected gives no H.264 text",
                   [](RowsBuilder& b) { b.rows.SetItemIndex(rows::Profile, -1); },
                   " -c:v libx264 -c:a libmp3lame -ac 2"},
        OptionCase{"H.264 with Same Quality and Disable Audio",
                   [](RowsBuilder& b) { b.Flag(rows::SameQuality, true).Flag(rows::DisableAudio, true); },
                   " -c:v libx264 -c:a libmp3lame -profile:v main -level 31 -sameq -an -ac 2"},
        OptionCase{"Same Quality with another codec doubles the space",
                   [](RowsBuilder& b) { b.Set(rows::VideoCodec, "MPEG4").Flag(rows::SameQuality, true); },
                   " -c:v mpeg4 -c:a libmp3lame  -sameq -ac 2"},
        OptionCase{"Disable Audio with another codec",
                   [](RowsBuilder& b) { b.Set(rows::VideoCodec, "WMV8").Flag(rows::DisableAudio, true); },
                   " -c:v wmv2 -c:a libmp3lame  -an -ac 2"},
        OptionCase{"both suffixes with another codec",
                   [](RowsBuilder& b) {
                     b.Set(rows::VideoCodec, "MPEG-2").Flag(rows::SameQuality, true).Flag(rows::DisableAudio, true);
                   },
                   " -c:v mpeg2video -c:a libmp3lame  -sameq -an -ac 2"},
        OptionCase{"Real Video leaves -c:v without a value",
                   [](RowsBuilder& b) { b.Set(rows::VideoCodec, "Real Video"); },
                   " -c:v  -c:a libmp3lame -ac 2"},
        OptionCase{"unknown audio codec leaves -c:a without a value",
                   [](RowsBuilder& b) { b.Set(rows::VideoCodec, "MPEG4").Set(rows::AudioCodec, "Speex"); },
                   " -c:v mpeg4 -c:a  -ac 2"},
        OptionCase{"Divx with frame rate Auto adds 15000/1001 before the audio codec",
                   [](RowsBuilder& b) { b.Set(rows::VideoCodec, "Divx"); },
                   " -c:v mpeg4 -tag:v DIVX -vstrict unofficial -r 15000/1001 -c:a libmp3lame -ac 2"},
        OptionCase{"Divx with a frame rate",
                   [](RowsBuilder& b) { b.Set(rows::VideoCodec, "Divx").Set(rows::FrameRate, "25 fps"); },
                   " -c:v mpeg4 -tag:v DIVX -vstrict unofficial -c:a libmp3lame -r 25  -ac 2"},
        OptionCase{"DVD with PAL: target only, audio pieces stay, no suffixes",
                   [](RowsBuilder& b) {
                     // A disc target replaces the codec, frame rate, bit rate, size and aspect
                     // words with one -target word, built from the TV system and the disc in lower
                     // case. It also drops -sameq and -an, while the audio bit rate, sample rate,
                     // channels and volume words stay.
                     b.Set(rows::Fit, "Exact");
                     b.Set(rows::VideoCodec, "DVD").Set(rows::TVSystem, "PAL").Set(rows::FrameRate, "25 fps");
                     b.Set(rows::VideoBitrate, "6000k").Set(rows::VideoSize, "720x576").Set(rows::AspectRatio, "16:9");
                     b.Flag(rows::SameQuality, true).Flag(rows::DisableAudio, true);
                     b.Set(rows::AudioBitrate, "192k").Set(rows::SampleRate, "48000").Set(rows::Volume, "256%");
                   },
                   " -target pal-dvd -b:a 192k -ar 48000 -ac 2 -vol 256"},
        OptionCase{"VCD with NTSC",
                   [](RowsBuilder& b) { b.Set(rows::Fit, "Exact").Set(rows::VideoCodec, "VCD").Set(rows::TVSystem, "NTSC"); },
                   " -target ntsc-vcd -ac 2"},
        OptionCase{"VCD in lower case is matched too",
                   [](RowsBuilder& b) { b.Set(rows::Fit, "Exact").Set(rows::VideoCodec, "vcd").Set(rows::TVSystem, "Film"); },
                   " -target film-vcd -ac 2"},
        OptionCase{"nothing selected in Channels gives -ac 0",
                   [](RowsBuilder& b) { b.rows.SetItemIndex(rows::Channels, -1); },
                   " -c:v libx264 -c:a libmp3lame -profile:v main -level 31 -ac 0"},
        OptionCase{"Channels are positional",
                   [](RowsBuilder& b) { b.Choice(rows::Channels, {"1", "2", "6"}, 2); },
                   " -c:v libx264 -c:a libmp3lame -profile:v main -level 31 -ac 3"},
        OptionCase{"short frame rates",
                   [](RowsBuilder& b) { b.Set(rows::FrameRate, "25"); },
                   " -c:v libx264 -c:a libmp3lame -r 25 -profile:v main -level 31 -ac 2"},
        OptionCase{"a three-character frame rate becomes empty",
                   [](RowsBuilder& b) { b.Set(rows::FrameRate, "fps"); },
                   " -c:v libx264 -c:a libmp3lame -profile:v main -level 31 -ac 2"},
        OptionCase{"fractional frame rate",
                   [](RowsBuilder& b) { b.Set(rows::FrameRate, "29.97 fps"); },
                   " -c:v libx264 -c:a libmp3lame -r 29.97  -profile:v main -level 31 -ac 2"},
        OptionCase{"a one-character volume becomes empty",
                   [](RowsBuilder& b) { b.Set(rows::Volume, "%"); },
                   " -c:v libx264 -c:a libmp3lame -profile:v main -level 31 -ac 2"},
        OptionCase{"audio bit rate has no Auto rule",
                   [](RowsBuilder& b) { b.Set(rows::AudioBitrate, "Auto"); },
                   " -c:v libx264 -c:a libmp3lame -profile:v main -level 31 -b:a Auto -ac 2"}));

TEST(OptionText, H264TextIsDecidedByTheRowValue) {
  // A typed value that differs from the selected item: codec text from the item, H.264 text from
  // the value.
  RowsBuilder b = WorkedExample();
  b.rows.SetItems(rows::VideoCodec, {"MPEG4", "H.264"});
  b.rows.SetItemIndex(rows::VideoCodec, 0);
  EXPECT_EQ(Options(b.rows), " -c:v mpeg4 -c:a libmp3lame -ac 2");
}

TEST(OptionText, BadLevelFailsOnlyForH264) {
  RowsBuilder b = WorkedExample();
  // A level that is not a number throws only while the codec is H.264, because only the H.264 text
  // reads the level. Once the codec is MPEG4 the same row is never parsed and the text is built.
  b.Choice(rows::Level, {"high"}, 0);
  EXPECT_THROW(Options(b.rows), TProfileError);
  b.Set(rows::VideoCodec, "MPEG4");
  EXPECT_EQ(Options(b.rows), " -c:v mpeg4 -c:a libmp3lame -ac 2");
}

// A DVD or VCD target leaves the audio codec, frame size, frame rate, bit rate and aspect rows out
// of the option text; what it gives the output instead, per codec and TV system.
TEST(DiscTarget, ValuesTheTargetGivesInPlaceOfTheRows) {
  // Each case lists its values joined with "|" in the order DiscTargetValues returns them. An
  // empty string means the codec is no disc target and nothing is given.
  const struct {
    const char* codec;
    const char* system;
    const char* values;  // audio codec, aspect, size, frame rate, bit rate as far as given
  } cases[] = {
      {"DVD", "PAL", "AC3|Auto|720x576|25 fps|6000k"},
      {"DVD", "NTSC", "AC3|Auto|720x480|29.97 fps|6000k"},
      {"DVD", "Film", "AC3|Auto|720x480|23.976 fps|6000k"},
      {"VCD", "PAL", "MP2|Auto|352x288|25 fps|1150k"},
      {"VCD", "NTSC", "MP2|Auto|352x240|29.97 fps|1150k"},
      {"DVD", "", "AC3|Auto"},  // the engine guesses the system from the source
      {"MPEG4", "PAL", ""},
      {"H.264", "", ""},
  };
  for (const auto& c : cases) {
    RowsBuilder b = WorkedExample();
    b.Set(rows::VideoCodec, c.codec).Set(rows::TVSystem, c.system);
    std::string values;
    std::vector<std::string_view> components;
    // The values are joined in order and their row names kept, so the first row name can be
    // checked to be the audio codec.
    for (const TTargetValue& v : DiscTargetValues(b.rows)) {
      values += (values.empty() ? "" : "|") + v.Value;
      components.push_back(v.Component);
    }
    EXPECT_EQ(values, c.values) << c.codec << " " << c.system;
    // The option text then has no audio codec of its own (the target's stands), and the aspect
    // is the disc frame's the picture is padded to (4:3 when the source is not known).
    const std::string options = Options(b.rows);
    // Only disc targets give values. For them the text must have no -c:a of its own and exactly
    // one -aspect, which is 4:3 because Options passes no probed source.
    if (!components.empty()) {
      EXPECT_EQ(components.front(), rows::AudioCodec);
      EXPECT_EQ(options.find("-c:a"), std::string::npos) << options;
      EXPECT_NE(options.find(" -aspect 4:3 "), std::string::npos) << options;
      // The first and last positions of "-aspect" being equal means the word occurs once.
      EXPECT_EQ(options.find("-aspect"), options.rfind("-aspect")) << options;
    }
  }
}

// A disc target with a probed source: the decoded size stands for the target's frame size, so
// that the engine leaves the picture to the chain (crop, then fit and pad), and a DVD is 16:9 or
// 4:3 by the shape of what is kept of the picture.
TEST(DiscTarget, ProbedSourceIsCroppedBeforeItIsPaddedIntoTheFrame) {
  // Each case gives the disc, the decoded size and rotation of the source, the crop kept (0 for
  // none) and the words the text must begin with.
  const struct {
    const char* codec;
    int width, height, rotation;
    int cropWidth, cropHeight;  // 0: no crop
    const char* words;
  } cases[] = {
      {"DVD", 1280, 720, 0, 0, 0, " -target pal-dvd -s 1280x720 -aspect 16:9 "},
      {"DVD", 1280, 720, 0, 480, 360, " -target pal-dvd -s 1280x720 -aspect 4:3 "},
      {"DVD", 1920, 1080, 90, 0, 0, " -target pal-dvd -s 1920x1080 -aspect 4:3 "},
      {"DVD", 640, 480, 0, 640, 360, " -target pal-dvd -s 640x480 -aspect 16:9 "},
      {"VCD", 1280, 720, 0, 0, 0, " -target pal-vcd -s 1280x720 -aspect 4:3 "},
  };
  // The aspect follows the shape of what is kept. Uncropped 1280x720 is 16:9, while its 480x360
  // crop is 4:3. A 1920x1080 source turned 90 degrees stands taller than wide and gets 4:3. A
  // 640x480 source cropped to 640x360 gets 16:9, and a VCD is 4:3 whatever the source.
  for (const auto& c : cases) {
    RowsBuilder b = WorkedExample();
    b.Set(rows::VideoCodec, c.codec).Set(rows::TVSystem, "PAL");
    TSourceFacts facts;
    facts.Probed = true;
    facts.VideoIndex = 0;
    facts.Width = c.width;
    facts.Height = c.height;
    facts.Rotation = c.rotation;
    FileEffects effects;
    effects.hasCrop = c.cropWidth > 0;
    effects.cropWidth = c.cropWidth;
    effects.cropHeight = c.cropHeight;
    // With facts, -s must carry the decoded size rather than the disc frame, so the filter chain,
    // not the target, shapes the picture.
    const std::string options =
        BuildOptionText(ReadFormatSettings(b.rows, [](const char*) { return false; }), effects, &facts);
    EXPECT_EQ(options.rfind(c.words, 0), 0u) << options;
    if (effects.hasCrop) {
      const std::string crop = "-vf crop=" + std::to_string(c.cropWidth) + ":" + std::to_string(c.cropHeight);
      EXPECT_NE(options.find(crop), std::string::npos) << options;
      // The crop must come before the pad in the chain, so the crop is taken from the picture and
      // not from the padded frame.
      EXPECT_LT(options.find(crop), options.find("pad=")) << options;
    }
  }
}

// A preset's speed reaches the encoder in its own words; a speed of another encoder's kind (left
// when the preset's encoder was switched) leaves the encoder's default instead of failing it.
TEST(SpeedWords, OnlyTheEncodersOwnKindOfSpeed) {
  const struct {
    const char* codec;
    const char* speed;
    const char* words;
  } cases[] = {
      {"libx264", "veryfast", " -preset veryfast"}, {"libx265", "medium", " -preset medium"},
      {"libsvtav1", "8", " -preset 8"},             {"libvpx-vp9", "4", " -deadline good -cpu-used 4"},
      {"libvpx-vp9", "-2", " -deadline good -cpu-used -2"},
      {"libsvtav1", "medium", ""},                  {"libvpx-vp9", "medium", ""},
      {"libx264", "8", ""},                         {"libx265", "12", ""},
      {"mpeg4", "fast", ""},                        {"libx264", "", ""},
  };
  // Speed words are the encoder's own. x264 and x265 take named presets, SVT-AV1 takes a number,
  // and VP9 takes -deadline good with a signed -cpu-used number. A name given to a numeric
  // encoder, a number given to a named one, an encoder without speed words (mpeg4) or an empty
  // speed gives nothing rather than an error.
  for (const auto& c : cases) {
    TFormatSettings s;
    s.VideoCodec = c.codec;
    s.Speed = c.speed;
    EXPECT_EQ(SpeedPieces(s), c.words) << c.codec << " " << c.speed;
  }
}

// A preset's key-frame interval: a key frame at each multiple of it, IDR for x264 and x265 so that
// players see a key frame; a value that is no positive number is refused.
TEST(KeyFrameWords, ForcedKeyFramesOfTheInterval) {
  const struct {
    const char* codec;
    const char* interval;
    const char* words;
  } cases[] = {
      {"libx264", "5", " -force_key_frames expr:gte(t,n_forced*5) -forced-idr 1"},
      {"libx265", "2.5", " -force_key_frames expr:gte(t,n_forced*2.5) -forced-idr 1"},
      {"libsvtav1", "10", " -force_key_frames expr:gte(t,n_forced*10)"},
      {"mpeg4", "", ""},
  };
  // The expression forces a key frame once the time reaches the next multiple of the interval,
  // because n_forced counts the frames already forced: with 5, at 0, 5, 10 s and on. x264 and x265
  // add -forced-idr 1, SVT-AV1 does not, and an empty interval adds nothing.
  for (const auto& c : cases) {
    TFormatSettings s;
    s.VideoCodec = c.codec;
    s.KeyInterval = c.interval;
    EXPECT_EQ(KeyFramePieces(s), c.words) << c.codec << " " << c.interval;
  }
  // Zero, a negative, a word and infinity are all refused with TProfileError rather than written
  // into the expression.
  for (const char* bad : {"0", "-1", "abc", "inf"}) {
    TFormatSettings s;
    s.VideoCodec = "libx264";
    s.KeyInterval = bad;
    EXPECT_THROW(KeyFramePieces(s), TProfileError) << bad;
  }
}

TEST(CropFilter, TextAndPiece) {
  FileEffects effects;
  effects.hasCrop = true;
  effects.cropWidth = 640;
  effects.cropHeight = 360;
  effects.cropTopLeft = {0, 60};
  // The filter is width:height:x:y with exact=1, and cropTopLeft supplies x=0, y=60.
  EXPECT_EQ(BuildCropFilter(effects), "crop=640:360:0:60:exact=1");
  const std::string options = Options(WorkedExample().rows, effects);
  // With no frame size set, the crop is the whole chain and comes last in the text, after the
  // channels word.
  EXPECT_TRUE(options.ends_with(" -ac 2 -vf crop=640:360:0:60:exact=1")) << options;

  // The crop is emitted only when hasCrop is set.
  effects.hasCrop = false;
  EXPECT_EQ(Options(WorkedExample().rows, effects).find("-vf"), std::string::npos);

  TQueue queue;
  queue.Add("/in/a.mp4");
  queue.Add("/in/b.mp4");
  // The effects copied here have hasCrop false, yet the next line still expects crop text, so the
  // queue form does not look at hasCrop.
  queue.effects[1] = effects;
  EXPECT_EQ(BuildCropFilter(queue, 1), "crop=640:360:0:60:exact=1");
  // Entry 0 keeps default effects and gives a crop of zeros. Only the option builder's hasCrop
  // check keeps such a crop out of the text.
  EXPECT_EQ(BuildCropFilter(queue, 0), "crop=0:0:0:0:exact=1");
  // An index past the queue's entries throws std::out_of_range.
  EXPECT_THROW(BuildCropFilter(queue, 2), std::out_of_range);
}

// With a frame size the cropped picture is scaled to it: the scale follows the crop in the chain
// and no -s is given (the engine's -s would scale before the crop). Without a crop, -s stays.
TEST(CropFilter, AFrameSizeScalesTheCroppedPicture) {
  RowsBuilder b = WorkedExample();
  b.Set(rows::VideoSize, "854x480").Set(rows::Fit, "Exact");
  FileEffects effects;
  effects.hasCrop = true;
  effects.cropWidth = 640;
  effects.cropHeight = 360;
  effects.cropTopLeft = {0, 60};
  // With Exact and a crop, the scale to 854x480 follows the crop inside the same -vf and no -s is
  // written. The crop therefore works on the source picture, and the result is brought to the
  // preset's size.
  const std::string cropped = Options(b.rows, effects);
  EXPECT_EQ(cropped, " -c:v libx264 -c:a libmp3lame -profile:v main -level 31 -ac 2"
                     " -vf crop=640:360:0:60:exact=1,scale=size=854x480");
  effects.hasCrop = false;
  // Without a crop, Exact falls back to the plain -s, placed after profile and level.
  EXPECT_EQ(Options(b.rows, effects), " -c:v libx264 -c:a libmp3lame -profile:v main -level 31 -s 854x480 -ac 2");

  // Within (the default): the bounding scale follows the crop, no -s.
  b.Set(rows::Fit, "Within");
  effects.hasCrop = true;
  const std::string within = Options(b.rows, effects);
  EXPECT_EQ(within.find(" -s "), std::string::npos) << within;
  // Within's bounding scale, built with upscaling off and no aspect, joins the crop with a comma
  // in the same -vf.
  EXPECT_NE(within.find(" -vf crop=640:360:0:60:exact=1," + PictureSizeFilter("Within", "854x480", false, "")),
            std::string::npos)
      << within;
}

// ---- setformat ----------------------------------------------------------------------------

TEST(Setformat, EmptyDestinationChangesNothing) {
  TQueue queue;
  queue.Add("/in/a.mp4");
  queue.outputs[0].FileName = "unchanged";
  queue.outputs[0].Options = " -x";
  // An empty destination makes setformat return false and leaves every output record as it was.
  EXPECT_FALSE(setformat(WorkedExample().rows, "", queue));
  EXPECT_EQ(queue.outputs[0].FileName, "unchanged");
  EXPECT_EQ(queue.outputs[0].Options, " -x");
}

TEST(Setformat, BadLevelChangesNoRecord) {
  RowsBuilder b = WorkedExample();
  b.Choice(rows::Level, {"x"}, 0);
  TQueue queue;
  queue.Add("/in/a.mp4");
  queue.outputs[0].FileName = "unchanged";
  // The level is read before any record is written, so the throw leaves the old file name in
  // place.
  EXPECT_THROW(setformat(b.rows, "/out", queue), TProfileError);
  EXPECT_EQ(queue.outputs[0].FileName, "unchanged");
}

TEST(Setformat, DestinationFolderGetsOneSeparator) {
  // DestinationFolder ends a folder with exactly one slash, leaves the root as "/" and returns an
  // empty path unchanged.
  EXPECT_EQ(DestinationFolder("/"), "/");
  EXPECT_EQ(DestinationFolder("/media/out"), "/media/out/");
  EXPECT_EQ(DestinationFolder("/media/out/"), "/media/out/");
  EXPECT_EQ(DestinationFolder(""), "");
  const std::string relative = DestinationFolder("Output");
  // A relative folder is made absolute against the current working directory before the slash is
  // added.
  EXPECT_EQ(relative, (std::filesystem::current_path() / "Output").string() + "/");
}

TEST(Setformat, OutputNameReplacesTheExtension) {
  // Only the part after the last dot of the name is replaced, and the input's folder gives way to
  // the destination. A name with no dot gets the extension appended.
  EXPECT_EQ(OutputFileName("/out/", "/in/clip.mp4", ".avi"), "/out/clip.avi");
  EXPECT_EQ(OutputFileName("/out/", "/in/my.holiday.mkv", ".mp4"), "/out/my.holiday.mp4");
  EXPECT_EQ(OutputFileName("/out/", "/in/noext", ".avi"), "/out/noext.avi");
  // A dot in a folder name is not an extension.
  EXPECT_EQ(OutputFileName("/out/", "/in/v1.0/clip", ".mpg"), "/out/clip.mpg");
  // A bare file name with no folder is joined to the destination the same way.
  EXPECT_EQ(OutputFileName("/", "clip.mov", ".wmv"), "/clip.wmv");
}

TEST(Setformat, RebuildsEveryRecord) {
  TQueue queue;
  queue.Add("/in/a.mp4");
  queue.Add("/in/b.mov");
  queue.Add("/in/c.mkv");
  // Three inputs but five output records: setformat writes records 0 to 2 and leaves 3 and 4
  // untouched. Record 1 has watermarks and record 2 a crop, so their hook flags and texts differ
  // from record 0's.
  queue.outputs.resize(5);  // longer than the queue: the tail is left alone
  queue.outputs[0].Presets = "old";
  queue.outputs[0].Join = true;
  queue.outputs[0].VideoHookBitsPixel = 32;
  queue.outputs[0].VideoInputHook = true;
  queue.outputs[4].Options = "tail";
  queue.effects[1].hasWatermarks = true;
  queue.effects[2].hasCrop = true;
  queue.effects[2].cropWidth = 320;
  queue.effects[2].cropHeight = 200;
  queue.effects[2].cropTopLeft = {8, 20};

  ASSERT_TRUE(setformat(WorkedExample().rows, "/out", queue));
  ASSERT_EQ(queue.outputs.size(), 5u);
  const std::string base = " -c:v libx264 -c:a libmp3lame -profile:v main -level 31 -ac 2";
  EXPECT_EQ(queue.outputs[0].FileName, "/out/a.mp4");
  EXPECT_EQ(queue.outputs[0].Options, base + kFastStart);
  EXPECT_EQ(queue.outputs[0].Presets, "");
  EXPECT_FALSE(queue.outputs[0].Join);
  // A rebuilt record loses its old presets and join flag, and its hook depth is set to 24 whatever
  // it was before.
  EXPECT_EQ(queue.outputs[0].VideoHookBitsPixel, 24);
  EXPECT_FALSE(queue.outputs[0].VideoInputHook);
  EXPECT_EQ(queue.outputs[1].FileName, "/out/b.mp4");
  // The video input hook follows the entry's watermark flag, while the output hook stays off.
  EXPECT_TRUE(queue.outputs[1].VideoInputHook);
  EXPECT_FALSE(queue.outputs[1].VideoOutputHook);
  // The entry's crop follows the fast-start words, because the crop comes from the entry's own
  // effects.
  EXPECT_EQ(queue.outputs[2].Options, base + kFastStart + " -vf crop=320:200:8:20:exact=1");
  EXPECT_FALSE(queue.outputs[2].VideoInputHook);
  EXPECT_EQ(queue.outputs[4].Options, "tail");
  // Input records are not touched.
  EXPECT_EQ(queue.inputs[1].FileName, "/in/b.mov");
  EXPECT_EQ(queue.inputs[1].Options, "");
}

TEST(Setformat, SameFileNameInTwoFoldersGetsAFreeName) {
  RowsBuilder b = WorkedExample();
  b.Set(rows::FileExtensions, ".avi");
  TQueue queue;
  queue.Add("/a/clip.mp4");
  queue.Add("/b/clip.mov");
  queue.Add("/c/clip.mkv");
  // Output names are given in queue order, each taking the first free name of "name", "name (2)",
  // "name (3)" and so on. This input's own name is "clip (2)", already given to the second entry,
  // so it becomes "clip (2) (2)".
  queue.Add("/d/clip (2).mp4");  // would take the name given to the second entry
  ASSERT_TRUE(setformat(b.rows, "/out", queue));
  EXPECT_EQ(queue.outputs[0].FileName, "/out/clip.avi");
  EXPECT_EQ(queue.outputs[1].FileName, "/out/clip (2).avi");
  EXPECT_EQ(queue.outputs[2].FileName, "/out/clip (3).avi");
  EXPECT_EQ(queue.outputs[3].FileName, "/out/clip (2) (2).avi");
}

TEST(Setformat, OutputNeverOverwritesAnInput) {
  const std::string dir = tellamo::testing::TempDir();
  const std::string input = dir + "/clip.mp4";
  tellamo::testing::WriteText(input, "source");
  const std::string other = dir + "/other.avi";
  tellamo::testing::WriteText(other, "another source");

  TQueue queue;
  // An output never takes the path of any queue input. The first entry, written as .mp4 into its
  // own folder, would replace itself and becomes "clip (2).mp4". The third, whose input is
  // other.avi, also wants other.mp4 after the second and gets "other (2)".
  queue.Add(input);                // same extension into its own folder
  queue.Add("/elsewhere/other.mp4");  // would overwrite the input of the next entry
  queue.Add(other);
  ASSERT_TRUE(setformat(WorkedExample().rows, dir, queue));
  EXPECT_EQ(queue.outputs[0].FileName, dir + "/clip (2).mp4");
  EXPECT_EQ(queue.outputs[1].FileName, dir + "/other.mp4");
  EXPECT_EQ(queue.outputs[2].FileName, dir + "/other (2).mp4");

  RowsBuilder avi = WorkedExample();
  avi.Set(rows::FileExtensions, ".avi");
  // With ".avi" the clash moves: clip.avi is free, but other.avi is the third input's own file, so
  // both entries named other take (2) and (3). The "/./" stays in the names but is still seen as
  // the inputs' folder.
  ASSERT_TRUE(setformat(avi.rows, dir + "/./", queue));
  EXPECT_EQ(queue.outputs[0].FileName, dir + "/./clip.avi");
  EXPECT_EQ(queue.outputs[1].FileName, dir + "/./other (2).avi");  // other.avi is the third input
  EXPECT_EQ(queue.outputs[2].FileName, dir + "/./other (3).avi");

  // A destination reached through a symbolic link is the same folder.
  const std::string link = tellamo::testing::TempDir() + "/link";
  // A folder reached through a symbolic link is also seen as the inputs' folder, so the first
  // entry again steers clear of its own input. The name keeps the link's path.
  std::filesystem::create_directory_symlink(dir, link);
  ASSERT_TRUE(setformat(WorkedExample().rows, link, queue));
  EXPECT_EQ(queue.outputs[0].FileName, link + "/clip (2).mp4");
}

TEST(Setformat, AacLookupHappensPerBuild) {
  RowsBuilder b = WorkedExample();
  b.Set(rows::AudioCodec, "AAC");
  TQueue queue;
  queue.Add("/in/a.mp4");
  int asked = 0;
  // The lookup answers yes only for libfaac and counts its calls. The first build uses libfaac,
  // and the second asks again instead of reusing the first answer.
  const TEncoderLookup lookup = [&asked](const char* name) {
    ++asked;
    return std::string(name) == "libfaac";
  };
  ASSERT_TRUE(setformat(b.rows, "/out", queue, lookup));
  EXPECT_EQ(queue.outputs[0].Options, " -c:v libx264 -c:a libfaac -profile:v main -level 31 -ac 2" + kFastStart);
  ASSERT_TRUE(setformat(b.rows, "/out", queue, lookup));
  EXPECT_EQ(asked, 2);
}

}  // namespace

// ---- the newer elements ------------------------------------------------------------------------

namespace {

// A probed 1920x1080 source with audio on streams 1 and 2 (English, French) and subtitles on
// streams 3 and 4. The French subtitle has its flag set, which the track cases treat as a bitmap
// subtitle.
TSourceFacts TwoLanguageFacts() {
  TSourceFacts f;
  f.FileName = "/in/film.mkv";
  f.Probed = true;
  f.VideoIndex = 0;
  f.Width = 1920;
  f.Height = 1080;
  // The duration is in microseconds: 60,000,000 is the 60 s the target-size case divides by.
  f.Duration = 60'000'000;
  f.Audio = {{1, "eng", false}, {2, "fra", false}};
  f.Subtitles = {{3, "eng", false}, {4, "fra", true}};
  return f;
}

// Builds the text from the worked example with one change and, when given, probed facts. The
// fast-start words are not stripped, so these cases look for pieces with find instead of comparing
// whole texts.
std::string NewerOptions(const std::function<void(RowsBuilder&)>& change, const TSourceFacts* facts = nullptr) {
  RowsBuilder b = WorkedExample();
  change(b);
  return BuildOptionText(ReadFormatSettings(b.rows, [](const char*) { return false; }), FileEffects(), facts);
}

// Each encoder's rate and speed words, in the encoder's own terms.
TEST(NewerOptionText, RateAndSpeedWordsPerEncoder) {
  const struct {
    const char* codec;
    const char* rate;
    const char* quality;
    const char* speed;
    const char* expected;     // must be in the text
    const char* notExpected;  // must not be
  } cases[] = {
      {"H.265", "Quality", "24", "fast", " -c:v libx265 -tag:v hvc1 -c:a libmp3lame -crf 24 -preset fast", " -b:v"},
      {"AV1", "Quality", "", "8", " -c:v libsvtav1 -c:a libmp3lame -crf 35 -preset 8", " -b:v"},
      {"VP9", "Quality", "70", "5", " -c:v libvpx-vp9 -row-mt 1 -c:a libmp3lame -crf 63 -b:v 0 -deadline good -cpu-used 5",
       "-tag:v"},
      {"MPEG4", "Quality", "0", "", " -q:v 1", "-crf"},
      {"Libtheora", "Quality", "", "", " -q:v 7", "-crf"},
      {"H.264", "Bitrate", "20", "veryfast", " -b:v 900k -preset veryfast -profile:v main", "-crf"},
      {"ProRes", "Quality", "10", "fast", " -c:v prores_ks -profile:v 3", "-preset"},
      {"DNxHR", "", "", "", " -c:v dnxhd -profile:v dnxhr_hq -pix_fmt yuv422p", "-crf"},
  };
  // Each row needs one piece and forbids another. A Quality rate uses -crf (or -q:v for MPEG4 and
  // Theora) and drops the preset's 900k, while Bitrate keeps -b:v 900k. ProRes and DNxHR use fixed
  // profiles and take no speed words. An empty AV1 quality gives 35, a VP9 quality of 70 gives 63
  // with -b:v 0, MPEG4's 0 gives 1 and an empty Theora quality gives 7.
  for (const auto& c : cases) {
    const std::string text = NewerOptions([&](RowsBuilder& b) {
      b.Set(rows::VideoCodec, c.codec).Set(rows::VideoBitrate, "900k").Set(rows::RateControl, c.rate);
      b.rows.SetValue(rows::Quality, c.quality);
      // An empty speed leaves the Speed row unset instead of setting it to an empty item.
      if (*c.speed) b.Set(rows::Speed, c.speed);
    });
    EXPECT_NE(text.find(c.expected), std::string::npos) << c.codec << ": " << text;
    EXPECT_EQ(text.find(c.notExpected), std::string::npos) << c.codec << ": " << text;
  }
}

// Size: the video bit rate that leaves room for the audio and the container in the probed length.
TEST(NewerOptionText, TargetSizeBitRateComesFromTheProbedLength) {
  // 25 MB over 60 s with 128 kb/s of audio: about 3.1 Mb/s for the video, less the margins.
  const int64_t video = TargetVideoBitrate(25, 60'000'000, 128'000, ".mp4");
  // The bounds bracket the result rather than pin it, so the container margins can change within
  // them.
  EXPECT_GT(video, 2'900'000);
  EXPECT_LT(video, 3'200'000);
  EXPECT_LT(TargetVideoBitrate(25, 60'000'000, 128'000, ".mpg"), video) << "MPEG's framing takes more";
  EXPECT_EQ(TargetVideoBitrate(25, -1, 128'000, ".mp4"), 0) << "unknown length";
  // 0.1 MB over 600 s is less than the audio's 128 kb/s, so the result is 0 rather than a negative
  // rate. An unknown length of -1 gives 0 as well.
  EXPECT_EQ(TargetVideoBitrate(0.1, 600'000'000, 128'000, ".mp4"), 0) << "nothing left for the video";
  EXPECT_EQ(BitrateValue("128k"), 128'000);
  // BitrateValue reads k and M as thousands and millions. Auto or any other suffix gives 0.
  EXPECT_EQ(BitrateValue("1.5M"), 1'500'000);
  EXPECT_EQ(BitrateValue("Auto"), 0);
  EXPECT_EQ(BitrateValue("12x"), 0);

  const TSourceFacts facts = TwoLanguageFacts();
  const std::string text = NewerOptions(
      [](RowsBuilder& b) {
        b.Set(rows::VideoBitrate, "900k").Set(rows::RateControl, "Size").Set(rows::TargetSize, "25");
        b.Set(rows::AudioBitrate, "128k");
      },
      &facts);
  // The text must carry the computed rate in whole kilobits, with the remainder of the division by
  // 1000 dropped, and the preset's 900k must be gone.
  const std::string expected = " -b:v " + std::to_string(video / 1000) + "k";
  EXPECT_NE(text.find(expected), std::string::npos) << text;
  EXPECT_EQ(text.find("900k"), std::string::npos) << text;
  // A source without sound leaves the audio's share to the picture.
  TSourceFacts silent = facts;
  // With no audio track probed, the audio's share is 0, so the video gets the rate computed with
  // no audio at all.
  silent.Audio.clear();
  const std::string silentText = NewerOptions(
      [](RowsBuilder& b) {
        b.Set(rows::VideoBitrate, "900k").Set(rows::RateControl, "Size").Set(rows::TargetSize, "25");
        b.Set(rows::AudioBitrate, "128k");
      },
      &silent);
  const std::string wholeSize = " -b:v " + std::to_string(TargetVideoBitrate(25, 60'000'000, 0, ".mp4") / 1000) + "k";
  EXPECT_NE(silentText.find(wholeSize), std::string::npos) << silentText;
  // Without a probe the preset's own bit rate stays.
  EXPECT_NE(NewerOptions([](RowsBuilder& b) {
              b.Set(rows::VideoBitrate, "900k").Set(rows::RateControl, "Size").Set(rows::TargetSize, "25");
            }).find(" -b:v 900k"),
            std::string::npos);
}

// A target size asks for two passes with H.264. A Quality rate never does, and a plain bit rate
// only when TwoPass is set.
TEST(NewerOptionText, TwoPassesOnlyWhereTheEncoderHasThem) {
  RowsBuilder b = WorkedExample();
  b.Set(rows::RateControl, "Size").Set(rows::TargetSize, "25");
  TFormatSettings s = ReadFormatSettings(b.rows);
  EXPECT_TRUE(UsesTwoPasses(s));
  // The pass log path is double-quoted because it can hold spaces.
  EXPECT_EQ(PassOptions(s, 1, "/out/.a b.mp4.tellamo-pass"), " -pass 1 -passlogfile \"/out/.a b.mp4.tellamo-pass\"");
  s.RateControl = "Quality";
  EXPECT_FALSE(UsesTwoPasses(s));
  s.RateControl = "";
  EXPECT_FALSE(UsesTwoPasses(s)) << "a bit rate without pass2";
  s.TwoPass = true;
  EXPECT_TRUE(UsesTwoPasses(s));
  s.VideoCodecName = "AV1";
  // AV1, named through VideoCodecName, gets no second pass even with TwoPass set.
  EXPECT_FALSE(UsesTwoPasses(s));
  s.VideoCodecName = "H.265";
  s.VideoCodec = "libx265";
  // x265 takes the pass number and stats file inside -x265-params instead of -pass and
  // -passlogfile. The path sits in single quotes within the double-quoted word.
  EXPECT_EQ(PassOptions(s, 2, "/o/.x.tellamo-pass"), " -x265-params \"pass=2:stats='/o/.x.tellamo-pass'\"");
  // The first pass keeps the video words, drops audio and subtitles and writes to the null muxer,
  // so only its log is kept.
  EXPECT_EQ(FirstPassText(" -c:v libx264"), " -c:v libx264 -an -sn -f null");
}

// Within keeps the display aspect and never upscales unless asked; Pad fills the frame with the
// sample aspect ratio of the screen; Exact leaves the old -s.
TEST(NewerOptionText, PictureSizeFilters) {
  // The factor is the smaller ratio of the bound to the display size (iw*sar by ih), capped at 1.
  // Each side rounds to an even number of at least 2, and setsar=1 squares the pixels because the
  // width already includes sar. For example, square-pixel 1920x1080 gets 2/3 and becomes 1280x720.
  EXPECT_EQ(PictureSizeFilter("Within", "1280x720", false, ""),
            "scale=w='max(2,2*trunc(iw*sar*min(1,min(1280/(iw*sar),720/ih))/2+0.5))':"
            "h='max(2,2*trunc(ih*min(1,min(1280/(iw*sar),720/ih))/2+0.5))',setsar=1");
  // With upscaling allowed, the cap of 1 goes and the factor is the plain minimum of the two
  // ratios.
  EXPECT_NE(PictureSizeFilter("Within", "1280x720", true, "").find("iw*sar*min(1280/(iw*sar),720/ih)"),
            std::string::npos);
  const std::string pad = PictureSizeFilter("Pad", "720x576", false, "4:3");
  // The picture is centred in the frame, and the sample aspect makes 720x576 display as 4:3:
  // (4/3)/(720/576) = 2304/2160.
  EXPECT_NE(pad.find("pad=720:576:(ow-iw)/2:(oh-ih)/2,setsar=2304/2160"), std::string::npos) << pad;
  EXPECT_EQ(PictureSizeFilter("Exact", "1280x720", false, ""), "");
  // Exact, or a size of Auto, gives no filter, leaving either -s or nothing to the option text.
  EXPECT_EQ(PictureSizeFilter("Within", "Auto", false, ""), "");

  // In the option text: no -s, no -aspect for Within; the old text for Exact; Pad keeps -aspect.
  const std::string within = NewerOptions([](RowsBuilder& b) { b.Set(rows::VideoSize, "640x360").Set(rows::AspectRatio, "16:9"); });
  EXPECT_EQ(within.find(" -s "), std::string::npos) << within;
  EXPECT_EQ(within.find("-aspect"), std::string::npos) << within;
  EXPECT_NE(within.find(" -vf " + PictureSizeFilter("Within", "640x360", false, "")), std::string::npos) << within;
  const std::string padded =
      NewerOptions([](RowsBuilder& b) { b.Set(rows::VideoSize, "640x360").Set(rows::AspectRatio, "16:9").Set(rows::Fit, "Pad"); });
  // Pad keeps the -aspect word next to its filter, unlike Within.
  EXPECT_NE(padded.find(" -aspect 16:9"), std::string::npos) << padded;
  EXPECT_NE(padded.find(PictureSizeFilter("Pad", "640x360", false, "16:9")), std::string::npos) << padded;
}

// A source stored on its side is stood up by the engine itself: the option text turns nothing
// (else the pictures would be turned twice) and its size bound is the same as for a source
// stored standing, as it applies to the standing picture.
TEST(NewerOptionText, RotationIsLeftToTheEngine) {
  TSourceFacts facts = TwoLanguageFacts();
  // The same facts are reused with only Rotation changed, so each rotated text can be compared
  // with the standing one word for word.
  const auto options = [&facts] { return NewerOptions([](RowsBuilder& b) { b.Set(rows::VideoSize, "1280x720"); }, &facts); };
  facts.Rotation = 0;
  const std::string standing = options();
  ASSERT_NE(standing.find(" -vf scale="), std::string::npos) << standing;
  for (const int rotation : {90, 180, 270}) {
    facts.Rotation = rotation;
    const std::string text = options();
    // Equal text shows that the bound is not swapped for a sideways source and that no turning
    // filter is added.
    EXPECT_EQ(text, standing) << rotation;
    for (const char* turn : {"transpose", "hflip", "vflip", "rotate"})
      EXPECT_EQ(text.find(turn), std::string::npos) << rotation << ": " << text;
  }
}

// Audio and subtitle tracks by the probe: maps, subtitle codec per container, default flags.
TEST(NewerOptionText, TrackChoices) {
  const TSourceFacts facts = TwoLanguageFacts();
  const struct {
    const char* what;
    const char* extension;
    const char* audio;
    const char* language;
    const char* subtitles;
    const char* expected;
  } cases[] = {
      {"all audio, text subtitles into MP4", ".mp4", "All", "", "Copy",
       " -map 0:0 -map 0:1 -map 0:2 -map 0:3 -c:s mov_text -disposition:a:0 default -disposition:s:0 default"},
      {"bitmap subtitles only into Matroska", ".mkv", "First", "", "Copy",
       " -map 0:0 -map 0:1 -map 0:3 -map 0:4 -c:s copy -disposition:s:0 default"},
      {"French audio", ".mp4", "Language", "fra", "", " -map 0:0 -map 0:2"},
      {"a language the file lacks takes the first track", ".mp4", "Language", "deu", "", " -map 0:0 -map 0:1"},
      {"no subtitles", ".mp4", "", "", "None", " -sn"},
      {"AVI takes no subtitles", ".avi", "", "", "Copy", " -sn"},
  };
  // Maps name the video stream, then the chosen audio and subtitle streams. "All" maps both audio
  // tracks, "First" maps stream 1, and "Language" maps that language's track or, failing a match,
  // the first. MP4 turns text subtitles into mov_text and leaves out the flagged one, Matroska
  // copies both, and "None" or AVI give -sn.
  for (const auto& c : cases) {
    const std::string text = NewerOptions(
        [&](RowsBuilder& b) {
          b.Set(rows::FileExtensions, c.extension);
          b.rows.SetValue(rows::AudioTracks, c.audio);
          b.rows.SetValue(rows::Language, c.language);
          b.rows.SetValue(rows::Subtitles, c.subtitles);
        },
        &facts);
    EXPECT_NE(text.find(c.expected), std::string::npos) << c.what << ": " << text;
  }
  // Without a probe nothing is mapped: the engine's own choice stays.
  EXPECT_EQ(NewerOptions([](RowsBuilder& b) { b.rows.SetValue(rows::AudioTracks, "All"); }).find("-map"),
            std::string::npos);
}

// Loudness normalisation: one pass of loudnorm, then back to the rate the output would have had
// (the preset's, a codec's own, the source's track, else 48 kHz); nothing without audio.
TEST(NewerOptionText, LoudnessFilterKeepsTheOutputRate) {
  TSourceFacts facts = TwoLanguageFacts();
  // Each track gets its own rate, so each case shows which track the resampling rate came from:
  // 32000 for the first track, 22050 for the French one.
  facts.Audio[0].SampleRate = 32000;
  facts.Audio[1].SampleRate = 22050;
  const std::string filter = " -af loudnorm=I=-23:LRA=7:TP=-2,aresample=";
  const struct {
    const char* what;
    std::function<void(RowsBuilder&)> change;
    const TSourceFacts* facts;
    std::string expected;  // "" = no loudnorm in the text
  } cases[] = {
      {"the preset's rate", [](RowsBuilder& b) { b.Set(rows::SampleRate, "44100"); }, &facts,
       " -ar 44100 -ac 2" + filter + "44100"},
      {"Opus's own rate", [](RowsBuilder& b) { b.Set(rows::AudioCodec, "Opus"); }, &facts,
       " -ar 48000" + filter + "48000"},
      {"the source's first track", [](RowsBuilder&) {}, &facts, filter + "32000"},
      {"the track of the language",
       [](RowsBuilder& b) {
         b.rows.SetValue(rows::AudioTracks, "Language");
         b.rows.SetValue(rows::Language, "fra");
       },
       &facts, filter + "22050"},
      {"nothing known", [](RowsBuilder&) {}, nullptr, filter + "48000"},
      {"no audio", [](RowsBuilder& b) { b.Flag(rows::DisableAudio, true); }, &facts, ""},
  };
  for (const auto& c : cases) {
    const std::string text = NewerOptions(
        [&](RowsBuilder& b) {
          // Loudness is turned on before each case's own change, so the "no audio" case shows that
          // Disable Audio wins over it.
          b.Flag(rows::Loudness, true);
          c.change(b);
        },
        c.facts);
    if (c.expected.empty())
      EXPECT_EQ(text.find("loudnorm"), std::string::npos) << c.what << ": " << text;
    else
      EXPECT_NE(text.find(c.expected), std::string::npos) << c.what << ": " << text;
  }
  // Off: no audio filter at all.
  EXPECT_EQ(NewerOptions([](RowsBuilder&) {}, &facts).find("-af"), std::string::npos);
}

// The file name of a burned subtitle is data: quoted for the filter's options, the graph and the
// engine's option text, so that no character of it starts another filter or option.
TEST(NewerOptionText, BurnFilterQuotesTheFileName) {
  EXPECT_EQ(BurnSubtitlesFilter("/in/a.mkv"), "subtitles=filename=/in/a.mkv:si=0");
  // Brackets, comma and semicolon get one backslash, the colon two and the quote three. Each
  // character then stays literal through both the filter option level and the filter graph level.
  EXPECT_EQ(BurnSubtitlesFilter("/in/it's:[x],y;z.mkv"),
            "subtitles=filename=/in/it\\\\\\'s\\\\:\\[x\\]\\,y\\;z.mkv:si=0");
  TSourceFacts facts = TwoLanguageFacts();
  facts.FileName = "/in/odd name \"quoted\".mkv";
  const std::string text = NewerOptions([](RowsBuilder& b) { b.rows.SetValue(rows::Subtitles, "Burn first"); }, &facts);
  const std::vector<std::string> words = TFFmpegOptions::SplitOptionText(text);
  const auto vf = std::find(words.begin(), words.end(), "-vf");
  ASSERT_NE(vf, words.end()) << text;
  // Split the way the engine splits option text, the whole filter must come back as the single
  // word after -vf, even with spaces and double quotes in the name.
  EXPECT_EQ(*(vf + 1), BurnSubtitlesFilter(facts.FileName)) << "one word, whatever the name";
  // An empty answer means every option is allowed. WithoutOwnBurnFilter removes only a burn filter
  // naming this entry's own input, so a filter naming another file is still reported.
  EXPECT_EQ(FirstUntrustedOption(WithoutOwnBurnFilter(words, facts.FileName)), "");
  EXPECT_EQ(FirstUntrustedOption(WithoutOwnBurnFilter(words, "/in/another.mkv")), "-vf subtitles")
      << "only the entry's own input is let through";
}

// Every MP4/QuickTime output of a preset is fast-start, old presets' too; no other container is.
TEST(ContainerWords, EveryMp4FamilyOutputIsFastStart) {
  for (const char* extension : {".mp4", ".m4v", ".mov", ".MOV", ".m4a", ".3gp", ".avi", ".mkv", ".mpg", ".webm"}) {
    RowsBuilder b = WorkedExample();
    b.Set(rows::FileExtensions, extension);
    const std::string text = BuildOptionText(ReadFormatSettings(b.rows, [](const char*) { return false; }), FileEffects());
    const std::string e = extension;
    // The MP4 family is matched by extension regardless of case, so .MOV counts. AVI, Matroska,
    // MPEG and WebM never get fast-start.
    const bool mp4 = e == ".mp4" || e == ".m4v" || e == ".mov" || e == ".MOV" || e == ".m4a" || e == ".3gp";
    EXPECT_EQ(text.find(" -movflags +faststart") != std::string::npos, mp4) << extension << ": " << text;
  }
}

// ---- sound passthrough, measured loudness, subtitle files beside the input ---------------------

// One sound track of the given codec, channels and rate as the probe finds it (stream 1).
TSourceFacts OneSoundTrack(const std::string& codec, int channels, int rate) {
  // Stream 0 is a 640x360 video and stream 1 the only sound track. No loudness field is set here,
  // so the loudness cases can set their own.
  TSourceFacts f;
  f.FileName = "/in/film.mkv";
  f.Probed = true;
  f.VideoIndex = 0;
  f.Width = 640;
  f.Height = 360;
  TSourceTrack track;
  track.Index = 1;
  track.Codec = codec;
  track.Channels = channels;
  track.SampleRate = rate;
  f.Audio = {track};
  return f;
}

// The option text of the worked example with `change`, the target's sound limits `limits` and the
// probe's `facts`.
std::string TargetOptions(const std::function<void(RowsBuilder&)>& change, const TPresetLimits& limits,
                          const TSourceFacts& facts) {
  RowsBuilder b = WorkedExample();
  b.Set(rows::AudioCodec, "AAC");
  // A 256% volume stays in the base, yet the copy cases expect no -vol. That value therefore
  // counts as no change to the sound, unlike the 512% case.
  b.Set(rows::Volume, "256%");
  change(b);
  TFormatSettings settings = ReadFormatSettings(b.rows, [](const char*) { return false; });
  // The target's sound limits are applied to the settings before the text is built, so a copy is
  // judged against the target as well as the container.
  SetTargetAudioLimits(settings, limits);
  return BuildOptionText(settings, FileEffects(), &facts);
}

// A copy needs a codec the container takes and the target lists, with channels and rate within the
// target's limits. Here MP4 takes AAC and AC-3 but not DTS or FLAC, and AVI does not take AAC. A
// volume change, loudness normalisation, a "Never" copy row or a disc target each force encoding.
TEST(SoundPassthrough, SoundThatFitsContainerAndTargetIsCopied) {
  TPresetLimits stereoAac;
  stereoAac.AudioCodecs = {"aac"};
  stereoAac.MaxChannels = TLimitNumber{2, "2"};
  stereoAac.MaxSampleRate = TLimitNumber{48000, "48000"};
  TPresetLimits tvSound;
  tvSound.AudioCodecs = {"ac3", "aac"};
  tvSound.MaxChannels = TLimitNumber{6, "6"};
  const TPresetLimits none;
  // Returns a change that only sets the extension row, for the cases that need nothing else.
  const auto extension = [](const char* e) { return [e](RowsBuilder& b) { b.Set(rows::FileExtensions, e); }; };
  const struct {
    const char* what;
    std::function<void(RowsBuilder&)> change;
    TPresetLimits limits;
    TSourceFacts facts;
    bool copied;
  } cases[] = {
      {"AC-3 5.1 into Matroska", extension(".mkv"), none, OneSoundTrack("ac3", 6, 48000), true},
      {"AC-3 5.1 into a TV that takes it", extension(".mkv"), tvSound, OneSoundTrack("ac3", 6, 48000), true},
      {"E-AC-3 into Matroska", extension(".mkv"), none, OneSoundTrack("eac3", 6, 48000), true},
      {"DTS into Matroska", extension(".mkv"), none, OneSoundTrack("dts", 6, 48000), true},
      {"DTS into a TV that takes AC-3 and AAC", extension(".mkv"), tvSound, OneSoundTrack("dts", 6, 48000), false},
      {"FLAC into Matroska", extension(".mkv"), none, OneSoundTrack("flac", 2, 96000), true},
      {"Opus into WebM", extension(".webm"), none, OneSoundTrack("opus", 2, 48000), true},
      {"AAC into MP4", extension(".mp4"), none, OneSoundTrack("aac", 2, 44100), true},
      {"AC-3 into MP4", extension(".mp4"), none, OneSoundTrack("ac3", 6, 48000), true},
      {"DTS into MP4", extension(".mp4"), none, OneSoundTrack("dts", 6, 48000), false},
      {"FLAC into MP4", extension(".mp4"), none, OneSoundTrack("flac", 2, 48000), false},
      {"AAC into AVI", extension(".avi"), none, OneSoundTrack("aac", 2, 48000), false},
      {"5.1 AAC for a stereo target", extension(".mp4"), stereoAac, OneSoundTrack("aac", 6, 48000), false},
      {"96 kHz AAC for a 48 kHz target", extension(".mp4"), stereoAac, OneSoundTrack("aac", 2, 96000), false},
      {"stereo AAC for a stereo AAC target", extension(".mp4"), stereoAac, OneSoundTrack("aac", 2, 48000), true},
      {"copying turned off",
       [](RowsBuilder& b) {
         b.Set(rows::FileExtensions, ".mp4");
         b.Set(rows::AudioCopy, "Never");
       },
       none, OneSoundTrack("aac", 2, 48000), false},
      {"a volume to apply",
       [](RowsBuilder& b) {
         b.Set(rows::FileExtensions, ".mp4");
         b.Set(rows::Volume, "512%");
       },
       none, OneSoundTrack("aac", 2, 48000), false},
      {"loudness to normalise",
       [](RowsBuilder& b) {
         b.Set(rows::FileExtensions, ".mp4");
         b.Flag(rows::Loudness, true);
       },
       none, OneSoundTrack("aac", 2, 48000), false},
      {"a DVD's own sound",
       [](RowsBuilder& b) {
         b.Set(rows::FileExtensions, ".mpg");
         b.Set(rows::VideoCodec, "DVD");
       },
       none, OneSoundTrack("ac3", 6, 48000), false},
  };
  for (const auto& c : cases) {
    const std::string text = TargetOptions(c.change, c.limits, c.facts);
    if (c.copied) {
      EXPECT_NE(text.find(" -c:a copy"), std::string::npos) << c.what << ": " << text;
      // Nothing that shapes encoded sound goes with it.
      for (const char* word : {" -ac ", " -ar ", " -b:a ", " -vol "})
        EXPECT_EQ(text.find(word), std::string::npos) << c.what << ": " << word << " in " << text;
    } else {
      // A refused copy must not mention copy anywhere in the text.
      EXPECT_EQ(text.find("copy"), std::string::npos) << c.what << ": " << text;
    }
  }
}

// Each track out is judged on its own; the engine's own pick (the most channels) is the one judged
// when no track is chosen.
TEST(SoundPassthrough, EachTrackOutIsJudgedOnItsOwn) {
  TSourceFacts facts = OneSoundTrack("ac3", 6, 48000);
  TSourceTrack dts = facts.Audio.front();
  dts.Index = 2;
  dts.Codec = "dts";
  facts.Audio.push_back(dts);
  const std::string all = TargetOptions(
      [](RowsBuilder& b) { b.rows.SetValue(rows::AudioTracks, "All"); }, TPresetLimits(), facts);
  // With All tracks the default codec is aac and only output track 0, the AC-3, is copied. The DTS
  // track, output 1, is encoded because MP4 takes no DTS.
  EXPECT_NE(all.find(" -c:a aac -c:a:0 copy"), std::string::npos) << all;
  EXPECT_EQ(all.find("-c:a:1"), std::string::npos) << all;

  TSourceFacts two = OneSoundTrack("aac", 2, 48000);
  TSourceTrack surround = two.Audio.front();
  surround.Index = 2;
  surround.Codec = "dts";
  surround.Channels = 6;
  two.Audio.push_back(surround);
  // With no track chosen, the judged track is the one with the most channels, the 5.1 DTS, so
  // nothing is copied even though the stereo AAC would fit.
  const std::string first = TargetOptions([](RowsBuilder&) {}, TPresetLimits(), two);
  EXPECT_EQ(first.find("copy"), std::string::npos) << "the 5.1 DTS goes out, and MP4 takes no DTS: " << first;
}

// With the outgoing track measured, the gain to the target, limited where the true peak would go
// above the ceiling (with the gain measured through the limiter when there is one).
TEST(MeasuredLoudness, GainToTheTargetAndALimiterOnlyWhereThePeaksNeedIt) {
  TSourceFacts facts = OneSoundTrack("flac", 2, 44100);
  facts.Audio[0].Loudness = -30;
  facts.Audio[0].TruePeak = -20;
  const auto loud = [](const char* target) {
    return [target](RowsBuilder& b) {
      b.Flag(rows::Loudness, true);
      if (*target) b.rows.SetValue(rows::LoudnessTarget, target);
    };
  };
  const std::string plain = TargetOptions(loud(""), TPresetLimits(), facts);
  // The default target is -23, so the gain is -23 - (-30) = 7 dB. The peak then reaches -13, well
  // below the ceiling, so no limiter is added.
  EXPECT_NE(plain.find(" -af volume=7.00dB"), std::string::npos) << plain;
  EXPECT_EQ(plain.find("alimiter"), std::string::npos) << plain;
  // To -14 the peaks would reach -4 dBTP: still below the ceiling.
  EXPECT_NE(TargetOptions(loud("-14"), TPresetLimits(), facts).find(" -af volume=16.00dB"), std::string::npos);
  facts.Audio[0].TruePeak = -3;
  const std::string limited = TargetOptions(loud("-16"), TPresetLimits(), facts);
  // At -16 the gain is 14 dB and the -3 peak would reach 11, above the ceiling, so a limiter
  // follows the gain. Its limit of 0.7943 is the linear amplitude of -2 dB, the ceiling that
  // loudnorm's TP=-2 also uses.
  EXPECT_NE(limited.find(" -af volume=14.00dB,aresample=192000,alimiter=limit=0.7943:level=0"), std::string::npos)
      << limited;
  EXPECT_NE(limited.find(",aresample=44100"), std::string::npos) << "back to the source's rate: " << limited;
  // A measured LimitedGain takes the place of the computed gain, because it was measured through
  // the limiter.
  facts.Audio[0].LimitedGain = 15.25;
  EXPECT_NE(TargetOptions(loud("-16"), TPresetLimits(), facts).find(" -af volume=15.25dB,aresample=192000,alimiter"),
            std::string::npos);
  // Unmeasured: one pass of loudnorm to the target.
  EXPECT_NE(TargetOptions(loud("-16"), TPresetLimits(), OneSoundTrack("flac", 2, 44100))
                .find(" -af loudnorm=I=-16:LRA=7:TP=-2,aresample=44100"),
            std::string::npos);
}

// Subtitle files beside the input follow it as inputs 1, 2, ...: mapped after the input's own
// tracks with their languages when the preset copies subtitles, the first burnt in when it burns
// them and the input has none, left out otherwise.
TEST(SideSubtitleOptions, MappedBurntOrLeftOutByThePresetsRule) {
  TSourceFacts facts = TwoLanguageFacts();
  // The unlabelled file and the one marked fre become inputs 1 and 2, in this order.
  facts.SideSubtitles = {{"/in/film.srt", "srt", ""}, {"/in/film.fr.srt", "srt", "fre"}};
  const auto rule = [](const char* extension, const char* subtitles) {
    return [extension, subtitles](RowsBuilder& b) {
      b.Set(rows::FileExtensions, extension);
      b.rows.SetValue(rows::Subtitles, subtitles);
    };
  };
  const std::string mkv = NewerOptions(rule(".mkv", "Copy"), &facts);
  // Matroska maps both own subtitles and both files. The language word names output subtitle 3,
  // because 0:3, 0:4 and 1:0 come before 2:0.
  EXPECT_NE(mkv.find(" -map 0:3 -map 0:4 -map 1:0 -map 2:0 -metadata:s:s:3 language=fre -c:s copy"),
            std::string::npos)
      << mkv;
  EXPECT_EQ(mkv.find(" -sn"), std::string::npos) << mkv;
  const std::string mp4 = NewerOptions(rule(".mp4", "Copy"), &facts);
  // MP4 leaves out the flagged own subtitle, so the same French file is output subtitle 2.
  EXPECT_NE(mp4.find(" -map 0:3 -map 1:0 -map 2:0 -metadata:s:s:2 language=fre -c:s mov_text"), std::string::npos)
      << mp4;
  for (const char* none : {"None", ""}) {
    const std::string text = NewerOptions(rule(".mkv", none), &facts);
    EXPECT_EQ(text.find("-map 1:0"), std::string::npos) << none << ": " << text;
  }
  // The worked example has no subtitle rule, so no side file becomes an input even with probed
  // facts.
  EXPECT_TRUE(SideSubtitleInputs(ReadFormatSettings(WorkedExample().rows, [](const char*) { return false; }), &facts)
                  .empty())
      << "an old preset without a subtitle rule";
  // Burnt: the input's own subtitles first; the file beside it when the input has none.
  const std::string own = NewerOptions(rule(".mp4", "Burn first"), &facts);
  EXPECT_NE(own.find(BurnSubtitlesFilter("/in/film.mkv")), std::string::npos) << own;
  // With the input's own subtitles cleared, the burn takes the first file beside the input, and
  // that file is not also mapped.
  facts.Subtitles.clear();
  const std::string beside = NewerOptions(rule(".mp4", "Burn first"), &facts);
  EXPECT_NE(beside.find(BurnSubtitlesFilter("/in/film.srt")), std::string::npos) << beside;
  EXPECT_EQ(beside.find("-map 1:0"), std::string::npos) << beside;
}

}  // namespace
