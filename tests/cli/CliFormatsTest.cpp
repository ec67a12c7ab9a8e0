// The newer outputs through tellamo-cli: encoders and containers, quality and target size, the
// picture-size rule, audio and subtitle tracks, and the command line's overrides of a profile.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include <gtest/gtest.h>

#include "cli/CliArgs.h"
#include "CliRun.h"
#include "common/Probe.h"

using namespace tellamo;
using namespace tellamo::testing;
namespace fs = std::filesystem;

namespace {

// What a preset of the test says; the old elements are always there, the newer ones only when given.
struct TPresetSpec {
  // The defaults describe an H.264 video with AAC audio in MP4 at 1280x720 with an automatic bit
  // rate and 48 kHz sound; a case changes only what it names.
  std::string Encoder = "H.264";
  std::string Extension = ".mp4";
  std::string Size = "1280x720";
  std::string AudioEncoder = "AAC";
  std::string Video;  // further videosettings elements
  std::string Audio;  // further audiosettings elements
  // General and Audio have no chaining setter, so a case assigns them directly, as the loudness
  // test does with Audio; like Video, their text is pasted into the preset verbatim.
  std::string General;
  std::string Bitrate = "Auto";
  std::string SampleRate = "48000";
  // Left empty, the tvsystem element is not written at all, so only the DVD case carries one.
  std::string TVSystem;
  // Each setter returns the spec itself so that a case can chain them, e.g.
  // TPresetSpec().Enc("AV1").Ext(".mkv").Aud("Opus") changes three elements and keeps the other
  // defaults.
  TPresetSpec& Enc(std::string v) { Encoder = std::move(v); return *this; }
  TPresetSpec& Ext(std::string v) { Extension = std::move(v); return *this; }
  TPresetSpec& Sz(std::string v) { Size = std::move(v); return *this; }
  TPresetSpec& Aud(std::string v) { AudioEncoder = std::move(v); return *this; }
  TPresetSpec& Vid(std::string v) { Video = std::move(v); return *this; }
  TPresetSpec& Rate(std::string v) { Bitrate = std::move(v); return *this; }
  TPresetSpec& Hz(std::string v) { SampleRate = std::move(v); return *this; }
  TPresetSpec& TV(std::string v) { TVSystem = std::move(v); return *this; }
};

// Writes the preset as <dir>/Test/<name>.xml; the profile is then "Test/<name>" with --profile-dir dir.
void WritePreset(const std::string& dir, const std::string& name, const TPresetSpec& p) {
  // create_directories also makes `dir` when it is missing and does nothing when both folders
  // exist.
  fs::create_directories(dir + "/Test");
  // The values go into the XML unescaped, so they must not hold markup characters; each chosen
  // element lists its own value as its only item, and frame rate, aspect ratio and encode mode
  // stay fixed at Auto, Auto and VBR.
  std::string xml = "<?xml version=\"1.0\"?>\n<preset><name>" + name + "</name><description>test</description>"
                    "<imgindex>1</imgindex><generalsettings><fileextensions items=\"" + p.Extension + "\">" +
                    p.Extension + "</fileextensions>" + p.General + "</generalsettings><videosettings>"
                    "<encoder items=\"" + p.Encoder + "\">" + p.Encoder + "</encoder>"
                    "<bitrate items=\"" + p.Bitrate + "\">" + p.Bitrate + "</bitrate>"
                    "<framerate items=\"Auto\">Auto</framerate><size items=\"" + p.Size + "\">" + p.Size + "</size>"
                    "<aspectratio items=\"Auto\">Auto</aspectratio><encodemode items=\"VBR\">VBR</encodemode>"
                    "<same>0</same>";
  // The items list PAL and NTSC, and the chosen value must be one of them for the preset to make
  // sense.
  if (!p.TVSystem.empty()) xml += "<tvsystem items=\"PAL,NTSC\">" + p.TVSystem + "</tvsystem>";
  // The extra video text goes after the fixed elements and the optional tvsystem; the audio block
  // fixes 128k, 2 channels, 256 % volume and enabled sound, then appends p.Audio last.
  xml += p.Video + "</videosettings><audiosettings><audioencoder items=\"" + p.AudioEncoder + "\">" + p.AudioEncoder +
         "</audioencoder><samplerate items=\"" + p.SampleRate + "\">" + p.SampleRate + "</samplerate>"
         "<audiobitrate items=\"128k\">128k</audiobitrate><channel items=\"1,2\">2</channel>"
         "<volume items=\"256%\">256%</volume><disable>0</disable>" + p.Audio + "</audiosettings></preset>\n";
  // The same `name` is both the file name and the preset's name element, which the --profile
  // argument "Test/<name>" has to match.
  WriteText(dir + "/Test/" + name + ".xml", xml);
}

// Converts `input` with the preset in a fresh folder; the output's path ("" after a failure, the
// program's output in `log`).
std::string Convert(const std::string& input, const TPresetSpec& preset, const std::string& args, std::string* log) {
  // A fresh folder per call keeps the outputs of two conversions in one test apart, so the out
  // folder holds only this run's file.
  const std::string dir = TempDir();
  WritePreset(dir + "/profiles", "P", preset);
  // The input keeps its own file name, so a name full of quotes, commas and brackets reaches the
  // program as it is; ShellQuote below keeps it one argument.
  const std::string name = fs::path(input).filename().string();
  fs::copy_file(input, dir + "/" + name);
  // `args` is spliced in unquoted so that a string such as "--target-size 2M --speed ultrafast"
  // splits into separate words; the relative "profiles" and "out" resolve against `dir`, where
  // RunCli runs.
  const int rc = RunCli(dir, "--profile-dir profiles --profile Test/P -o out " + args + " " + ShellQuote(name), log);
  // A failed run returns an empty path, while `log` still carries the program's output for the
  // caller's assertion message.
  if (rc != 0) return {};
  // Entries starting with '.' are skipped; the first other entry is taken, which only identifies
  // the output when the conversion leaves a single visible file there.
  for (const auto& entry : fs::directory_iterator(dir + "/out"))
    if (entry.path().filename().string()[0] != '.') return entry.path().string();
  // Reached when the out folder holds only dot files.
  return {};
}

// A 0.6 s 320x240 test picture at 25 fps with a 440 Hz stereo tone at 48 kHz in H.264 and AAC;
// -shortest ends the file with the shorter stream.
std::string ShortClip() {
  return MakeMedia("formats_clip.mp4",
                   "-f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 "
                   "-t 0.6 -ac 2 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -shortest");
}

// A flat white 360x640 portrait picture, 0.6 s long, with a tone at 48 kHz; white makes the
// picture easy to find against black bars.
std::string PortraitClip() {
  return MakeMedia("formats_portrait.mp4",
                   "-f lavfi -i color=white:size=360x640:rate=25 -f lavfi -i sine=sample_rate=48000 "
                   "-t 0.6 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -shortest");
}

// Two audio tracks (English, French), an SRT subtitle, two chapters and a title.
std::string TwoLanguageClip() {
  // A separate folder holds the side files the clip is built from; the subtitle's single cue runs
  // from 0 to 2 s, longer than the 1 s clip, so it shows on every frame.
  const std::string dir = TempDir();
  WriteText(dir + "/subs.srt", "1\n00:00:00,000 --> 00:00:02,000\nHELLO WORLD HELLO\n");
  // FFMETADATA text giving the file title and two chapters of 0–500 ms and 500–1000 ms in a 1/1000
  // time base.
  WriteText(dir + "/meta.txt",
            ";FFMETADATA1\ntitle=Two Languages\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=500\ntitle=One\n"
            "[CHAPTER]\nTIMEBASE=1/1000\nSTART=500\nEND=1000\ntitle=Two\n");
  // Inputs 0 to 3 give the video, the 440 Hz and 880 Hz tones and the subtitle; input 4 only lends
  // its metadata and chapters; the first audio track is tagged eng and the second, the 880 Hz one,
  // fra.
  return MakeMedia("formats_two_languages.mkv",
                   "-f lavfi -i testsrc2=size=320x240:rate=25:duration=1 -f lavfi -i sine=frequency=440:duration=1 "
                   "-f lavfi -i sine=frequency=880:duration=1 -i " + ShellQuote(dir + "/subs.srt") + " -i " +
                   ShellQuote(dir + "/meta.txt") + " -map 0 -map 1 -map 2 -map 3 -map_metadata 4 -map_chapters 4 "
                   "-c:v libx264 -preset ultrafast -c:a aac -c:s srt -metadata:s:a:0 language=eng "
                   "-metadata:s:a:1 language=fra");
}

// ffprobe prints one CSV line per chapter, so counting newlines counts chapters; the command's
// exit code is not looked at, and no output gives 0.
int CountChapters(const std::string& path) {
  std::string out;
  RunCommand("ffprobe -v error -show_chapters -of csv=p=0 " + ShellQuote(path), &out);
  return static_cast<int>(std::count(out.begin(), out.end(), '\n'));
}

// ---- encoders and containers -----------------------------------------------------------------

struct FormatCase {
  // `what` names the case in SCOPED_TRACE; an empty codec string turns its check into a check that
  // no such stream exists, and an empty tag skips the tag check.
  const char* what;
  TPresetSpec preset;
  const char* video;     // ffprobe codec name, "" for no video
  const char* audio;     // ffprobe codec name, "" for no audio
  const char* format;    // a token of ffprobe's format_name
  const char* videoTag;  // ffprobe codec_tag_string, "" when any
};

std::vector<FormatCase> FormatCases() {
  // Appended to the video settings of the encoders that take named speeds; AV1 and VP9 get numeric
  // speeds (12 and 8) instead.
  const std::string fast = "<speed>ultrafast</speed>";
  // The audio-only cases turn video off with <disable>1</disable> and expect no video stream; the
  // GIF case keeps the default AAC encoder yet expects no audio, since GIF has no sound; the avc1
  // and hvc1 tags are only checked for MP4.
  return {
      {"H.265 in MP4", TPresetSpec().Enc("H.265").Vid("<ratecontrol>Quality</ratecontrol><quality>35</quality>" + fast),
       "hevc", "aac", "mp4", "hvc1"},
      {"AV1 and Opus in Matroska",
       TPresetSpec().Enc("AV1").Ext(".mkv").Aud("Opus").Vid("<speed>12</speed>"),
       "av1", "opus", "matroska", ""},
      {"VP9 and Opus in WebM (quality mode)",
       TPresetSpec().Enc("VP9").Ext(".webm").Aud("Opus").Vid("<ratecontrol>Quality</ratecontrol><speed>8</speed>").Hz("44100"),
       "vp9", "opus", "webm", ""},
      {"ProRes and 24-bit PCM in MOV", TPresetSpec().Enc("ProRes").Ext(".mov").Aud("pcm_s24le"),
       "prores", "pcm_s24le", "mov", ""},
      {"DNxHR and ALAC in MOV", TPresetSpec().Enc("DNxHR").Ext(".mov").Aud("ALAC"), "dnxhd", "alac",
       "mov", ""},
      {"FFV1 and FLAC in Matroska", TPresetSpec().Enc("FFV1").Ext(".mkv").Aud("FLAC"), "ffv1", "flac",
       "matroska", ""},
      {"H.264 and AC3 in MP4", TPresetSpec().Aud("AC3").Vid(fast), "h264", "ac3", "mp4", "avc1"},
      {"H.264 and E-AC3 in Matroska", TPresetSpec().Ext(".mkv").Aud("E-AC3").Vid(fast), "h264", "eac3",
       "matroska", ""},
      {"animated GIF", TPresetSpec().Enc("GIF").Ext(".gif").Sz("160x120"), "gif", "", "gif", ""},
      {"AAC audio only in M4A", TPresetSpec().Ext(".m4a").Vid("<disable>1</disable>"), "", "aac", "mp4", ""},
      {"Opus audio only in Ogg", TPresetSpec().Ext(".ogg").Aud("Opus").Vid("<disable>1</disable>"), "",
       "opus", "ogg", ""},
      {"FLAC audio only", TPresetSpec().Ext(".flac").Aud("FLAC").Vid("<disable>1</disable>"), "", "flac",
       "flac", ""},
      {"24-bit WAV", TPresetSpec().Ext(".wav").Aud("pcm_s24le").Vid("<disable>1</disable>"), "",
       "pcm_s24le", "wav", ""},
  };
}

TEST(CliFormats, EachEncoderAndContainerConverts) {
  // All cases run in one test body, so an ASSERT that fails in one case returns from the test and
  // the later cases do not run.
  for (const FormatCase& c : FormatCases()) {
    // Every failure message below then names the case it came from.
    SCOPED_TRACE(c.what);
    std::string log;
    // The clip's AAC would be copied into the containers that take it: the encoders are the test.
    const std::string out = Convert(ShortClip(), c.preset, "--audio-copy never", &log);
    // Stops here when the conversion failed, printing the program's output.
    ASSERT_FALSE(out.empty()) << log;
    const ProbeResult probe = Probe(out);
    ASSERT_TRUE(probe.ok) << probe.error;
    // format_name is a comma-separated list, e.g. "mov,mp4,m4a,3gp,3g2,mj2", so the case's format
    // is looked for as a part of it.
    EXPECT_TRUE(Contains(probe.format.Str("format_name"), c.format)) << probe.format.Str("format_name");
    const ProbeStream* video = probe.First("video");
    // An empty string's first character is the terminating zero, so "" expects no video stream.
    if (*c.video) {
      ASSERT_NE(video, nullptr);
      EXPECT_EQ(video->Codec(), c.video);
      if (*c.videoTag) {
        EXPECT_EQ(video->Str("codec_tag_string"), c.videoTag);
      }
    } else {
      EXPECT_EQ(video, nullptr);
    }
    const ProbeStream* audio = probe.First("audio");
    if (*c.audio) {
      ASSERT_NE(audio, nullptr);
      EXPECT_EQ(audio->Codec(), c.audio);
    } else {
      EXPECT_EQ(audio, nullptr);
    }
    // Probing only reads the headers; decoding the whole file also checks that the packets
    // themselves are valid.
    EXPECT_TRUE(DecodesCleanly(out)) << out;
  }
}

// MP4 outputs of newer presets start with their index, so that players start before the end arrives.
TEST(CliFormats, Mp4OfANewerPresetHasItsIndexFirst) {
  std::string log;
  const std::string out =
      Convert(ShortClip(), TPresetSpec().Enc("H.265").Vid("<speed>ultrafast</speed>"), "", &log);
  ASSERT_FALSE(out.empty()) << log;
  // The whole file is read into memory, which is fine for a 0.6 s clip.
  const std::string bytes = ReadFile(out);
  // The first occurrence of each four-letter box type is taken as that box's place in the file.
  const size_t moov = bytes.find("moov"), mdat = bytes.find("mdat");
  ASSERT_NE(moov, std::string::npos);
  ASSERT_NE(mdat, std::string::npos);
  // The index (moov) before the media data (mdat) is the layout players can start from.
  EXPECT_LT(moov, mdat);
}

// ---- rate control ------------------------------------------------------------------------------

// A lower CRF gives a larger file: the quality reaches the encoder.
TEST(CliFormats, QualityOverridesTheProfilesBitRate) {
  // The preset's low 100k bit rate would make both files about the same size if --quality did not
  // replace it.
  const TPresetSpec preset = TPresetSpec().Rate("100k").Vid("<speed>ultrafast</speed>");
  std::string log;
  const std::string good = Convert(ShortClip(), preset, "--quality 18", &log);
  ASSERT_FALSE(good.empty()) << log;
  const std::string poor = Convert(ShortClip(), preset, "--quality 40", &log);
  ASSERT_FALSE(poor.empty()) << log;
  // CRF 18 against 40 must give more than twice the bytes; equal sizes would show the quality
  // never reached the encoder.
  EXPECT_GT(fs::file_size(good), 2 * fs::file_size(poor));
}

// Two passes aimed at 2 MB land between 85 % and 100 % of it; the statistics files are gone.
TEST(CliFormats, TargetSizeLandsJustBelowTheSize) {
  // A 30 s 720p clip at 10 fps, long enough that the muxing overhead is small next to a 2 MB
  // target.
  const std::string clip = MakeMedia(
      "formats_720p_30s.mp4",
      "-f lavfi -i testsrc2=size=1280x720:rate=10 -f lavfi -i sine=sample_rate=48000 -t 30 -c:v libx264 "
      "-preset ultrafast -crf 26 -pix_fmt yuv420p -c:a aac -shortest");
  std::string log;
  // The preset's 5000k for 30 s would be about 18.75 MB, so the size only lands under 2 MB if
  // --target-size replaces the preset's rate.
  const std::string out = Convert(clip, TPresetSpec().Rate("5000k"), "--target-size 2M --speed ultrafast", &log);
  ASSERT_FALSE(out.empty()) << log;
  const double size = static_cast<double>(fs::file_size(out));
  // 2M counts as 2,000,000 bytes, so the size must fall between 1,700,000 and 2,000,000.
  EXPECT_LE(size, 2e6);
  EXPECT_GE(size, 0.85 * 2e6);
  // Anything else in the output folder, such as a first pass's statistics, counts against the
  // test.
  int others = 0;
  for (const auto& entry : fs::directory_iterator(fs::path(out).parent_path()))
    if (entry.path() != out) ++others;
  EXPECT_EQ(others, 0) << "statistics or partial files left behind";
  // The duration checks that the two passes did not shorten the clip to reach the size.
  EXPECT_NEAR(Probe(out).Duration(), 30.0, 0.5);
}

// The other two-pass encoders: x265 keeps its statistics through its own parameters, libvpx
// hands them over at the end of the first pass. Both finish and leave nothing behind.
TEST(CliFormats, TwoPassesWithX265AndVp9) {
  // H.265 takes a named speed; VP9 goes to WebM with Opus and takes a numeric speed.
  const TPresetSpec presets[] = {TPresetSpec().Enc("H.265").Vid("<speed>ultrafast</speed>"),
                                 TPresetSpec().Enc("VP9").Ext(".webm").Aud("Opus").Vid("<speed>8</speed>")};
  for (const TPresetSpec& preset : presets) {
    SCOPED_TRACE(preset.Encoder);
    std::string log;
    // 150K is small enough for the 0.6 s clip to need the bit rate worked out from the size.
    const std::string out = Convert(ShortClip(), preset, "--target-size 150K", &log);
    ASSERT_FALSE(out.empty()) << log;
    // Only x265 is checked in the log; VP9's statistics are not passed through a named parameter.
    if (preset.Encoder == "H.265") {
      EXPECT_TRUE(Contains(log, "stats-read")) << "the second pass read the first one's statistics";
    }
    EXPECT_TRUE(DecodesCleanly(out));
    int others = 0;
    for (const auto& entry : fs::directory_iterator(fs::path(out).parent_path()))
      others += entry.path() != out;
    EXPECT_EQ(others, 0) << "statistics left behind";
  }
}

// ---- picture size ------------------------------------------------------------------------------

double DisplayAspect(const ProbeStream& v) {
  // sscanf writes nothing when the text does not parse, so a missing ratio keeps 1:1.
  int sn = 1, sd = 1;
  std::sscanf(v.Str("sample_aspect_ratio").c_str(), "%d:%d", &sn, &sd);
  // ffprobe reports an unknown ratio as 0:1, which is treated as square pixels as well.
  if (sn <= 0 || sd <= 0) sn = sd = 1;
  // Stored width times the sample aspect over the height, e.g. 720 × 16 / 15 / 576 = 768 / 576 =
  // 4:3.
  return static_cast<double>(v.Int("width")) * sn / sd / static_cast<double>(v.Int("height"));
}

// An old preset's 1280x720 is a bound: a portrait clip stays portrait and keeps its size; a
// large or anamorphic one is made smaller with its display aspect kept.
TEST(CliFormats, PresetSizeIsABoundThatKeepsTheDisplayAspect) {
  // maxW and maxH bound the output size; `aspect` is the display aspect it has to keep.
  const struct {
    const char* what;
    std::string source;
    int maxW, maxH;
    double aspect;
  } cases[] = {
      {"portrait phone clip", PortraitClip(), 360, 640, 360.0 / 640},
      {"tall 1080x1920 clip",
       MakeMedia("formats_tall.mp4", "-f lavfi -i testsrc2=size=1080x1920:rate=25 -t 0.2 -c:v libx264 -preset ultrafast "
                                     "-pix_fmt yuv420p"),
       1280, 720, 1080.0 / 1920},
      {"anamorphic 720x576 at 16:15",
       MakeMedia("formats_anamorphic.mp4", "-f lavfi -i testsrc2=size=720x576:rate=25 -t 0.2 -vf setsar=16/15 "
                                           "-c:v libx264 -preset ultrafast -pix_fmt yuv420p"),
       1280, 720, 720.0 * 16 / 15 / 576},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string log;
    // A fixed 1500k rate leaves the preset's 1280x720 bound as the only size rule in play.
    const std::string out = Convert(c.source, TPresetSpec().Rate("1500k"), "--speed ultrafast", &log);
    ASSERT_FALSE(out.empty()) << log;
    const ProbeResult probe = Probe(out);
    const ProbeStream* v = probe.First("video");
    ASSERT_NE(v, nullptr);
    EXPECT_LE(v->Int("width"), c.maxW);
    EXPECT_LE(v->Int("height"), c.maxH);
    // 4:2:0 pictures need even sizes, so the scaled size is rounded to even numbers.
    EXPECT_EQ(v->Int("width") % 2, 0);
    EXPECT_EQ(v->Int("height") % 2, 0);
    // A 1 % tolerance absorbs that rounding: the tall clip at 720 rows would be 405 wide, an even
    // 406 gives 406 / 720 ≈ 0.564 against 0.5625.
    EXPECT_NEAR(DisplayAspect(*v) / c.aspect, 1.0, 0.01) << v->Int("width") << "x" << v->Int("height");
  }
  // Never larger than the source, and portrait stays exactly as it was.
  std::string log;
  // Under the default preset, the 360x640 source already fits the 1280x720 bound, so neither side
  // may grow.
  const ProbeStream v = *Probe(Convert(PortraitClip(), TPresetSpec(), "--speed ultrafast", &log)).First("video");
  EXPECT_EQ(v.Int("width"), 360);
  EXPECT_EQ(v.Int("height"), 640);
}

// A clip stored on its side with a rotation comes out standing, without the rotation.
TEST(CliFormats, RotatedSourceComesOutUpright) {
  // A 640x360 landscape picture that the copy below marks as rotated.
  const std::string flat = MakeMedia("formats_flat.mp4", "-f lavfi -i testsrc2=size=640x360:rate=25 -t 0.2 "
                                                         "-c:v libx264 -preset ultrafast -pix_fmt yuv420p");
  const std::string rotated = TempDir() + "/rotated.mp4";
  // A stream copy with rotate=90 leaves the pixels as they are and only adds the rotation to the
  // stream.
  ASSERT_EQ(RunCommand("ffmpeg -nostdin -v error -y -i " + ShellQuote(flat) +
                       " -c copy -metadata:s:v:0 rotate=90 " + ShellQuote(rotated)),
            0);
  std::string log;
  const std::string out = Convert(rotated, TPresetSpec(), "--speed ultrafast", &log);
  ASSERT_FALSE(out.empty()) << log;
  std::string sideData;
  // The full stream listing of ffprobe, which shows any rotation as a "rotation=" line.
  RunCommand("ffprobe -v error -show_streams " + ShellQuote(out), &sideData);
  EXPECT_FALSE(Contains(sideData, "rotation=")) << sideData;
  const ProbeStream v = *Probe(out).First("video");
  // Width and height swap: 640x360 turned a quarter turn becomes 360x640.
  EXPECT_EQ(v.Int("width"), 360);
  EXPECT_EQ(v.Int("height"), 640);
  // Turned once, the way the player turns it ("rotate=90" is a quarter turn counter-clockwise on
  // screen), not twice or the other way.
  EXPECT_GT(PicturePsnr(out, rotated, "transpose=cclock"), 30.0);
  // The clockwise turn must clearly not match, so an output turned the wrong way fails although
  // its size is right.
  EXPECT_LT(PicturePsnr(out, rotated, "transpose=clock"), 20.0);
}

// A DVD is 720x576 whatever the source: a portrait clip is pillarboxed, its picture keeping its
// shape on the 4:3 screen.
TEST(CliFormats, DvdPadsAPortraitClipIntoTheFullFrame) {
  std::string log;
  const std::string out =
      Convert(PortraitClip(), TPresetSpec().Enc("DVD").Ext(".mpg").Sz("720x576").Aud("AC3").TV("PAL"),
              "", &log);
  ASSERT_FALSE(out.empty()) << log;
  const ProbeStream v = *Probe(out).First("video");
  EXPECT_EQ(v.Codec(), "mpeg2video");
  EXPECT_EQ(v.Int("width"), 720);
  EXPECT_EQ(v.Int("height"), 576);
  // A 4:3 display aspect at 720x576 means a sample aspect of 16:15.
  EXPECT_NEAR(DisplayAspect(v), 4.0 / 3, 0.01);
  // The white picture's width in the middle row, against black bars.
  int w = 0, h = 0;
  // The frame at 0.2 s is decoded as gray, one byte per pixel, with its size returned in w and h.
  const std::vector<uint8_t> gray = DecodeFrame(out, 0.2, "gray", &w, &h);
  ASSERT_EQ(gray.size(), static_cast<size_t>(w) * h);
  int bright = 0;
  // Counts the middle row's pixels brighter than mid-gray, i.e. the white picture's stored width.
  for (int x = 0; x < w; ++x) bright += gray[static_cast<size_t>(h / 2) * w + x] > 128;
  // On a 4:3 screen a 720-pixel row is 768 square pixels: 9:16 of the 576 rows is 324 of them.
  const double shownWidth = bright * 768.0 / 720.0;
  // The white area should be 324 of 768 square pixels, about 304 of the 720 stored ones, giving
  // 0.5625 within 0.02.
  EXPECT_NEAR(shownWidth / 576.0, 360.0 / 640.0, 0.02) << bright << " bright pixels";
  // Pixel 5 of the middle row lies in the left bar, which must be near black.
  EXPECT_LT(gray[static_cast<size_t>(h / 2) * w + 5], 40) << "left bar is black";
}

// ---- tracks ------------------------------------------------------------------------------------

TEST(CliFormats, AllAudioAndCopiedSubtitlesIntoMp4) {
  std::string log;
  // --audio all keeps both tracks and --subtitles copy keeps the SRT, which MP4 has to store in
  // its own text format.
  const std::string out = Convert(TwoLanguageClip(), TPresetSpec().Vid("<speed>ultrafast</speed>"),
                                  "--audio all --subtitles copy", &log);
  ASSERT_FALSE(out.empty()) << log;
  const ProbeResult probe = Probe(out);
  // Asserting two tracks first keeps the indexing of audio[0] and audio[1] below in range.
  ASSERT_EQ(probe.Count("audio"), 2);
  std::vector<const ProbeStream*> audio, subtitles;
  // Streams are collected in file order, which is the order the language checks rely on.
  for (const ProbeStream& s : probe.streams) {
    if (s.Type() == "audio") audio.push_back(&s);
    if (s.Type() == "subtitle") subtitles.push_back(&s);
  }
  // tags.at throws when a tag is missing; gtest reports that as a failure of the test.
  EXPECT_EQ(audio[0]->tags.at("language"), "eng");
  EXPECT_EQ(audio[1]->tags.at("language"), "fra");
  // Only the first audio track is marked default.
  EXPECT_EQ(audio[0]->Int("disposition.default"), 1);
  EXPECT_EQ(audio[1]->Int("disposition.default"), 0);
  ASSERT_EQ(subtitles.size(), 1u);
  EXPECT_EQ(subtitles[0]->Codec(), "mov_text");
  EXPECT_EQ(subtitles[0]->Int("disposition.default"), 1);
  std::string text;
  // Converting the mov_text track back to SRT on stdout shows that the cue's text survived.
  RunCommand("ffmpeg -nostdin -v error -i " + ShellQuote(out) + " -map 0:s:0 -f srt -", &text);
  EXPECT_TRUE(Contains(text, "HELLO WORLD HELLO")) << text;
  EXPECT_EQ(CountChapters(out), 2);
  // The count check avoids at() throwing on a missing title, comparing with "" instead.
  EXPECT_EQ(probe.formatTags.count("title") ? probe.formatTags.at("title") : "", "Two Languages");
}

TEST(CliFormats, SubtitlesStaySrtInMatroskaAndALanguagePicksItsTrack) {
  std::string log;
  // Matroska takes SRT as it is, so the subtitle stays subrip rather than being converted.
  const std::string mkv = Convert(TwoLanguageClip(), TPresetSpec().Ext(".mkv").Vid("<speed>ultrafast</speed>"),
                                  "--subtitles copy", &log);
  ASSERT_FALSE(mkv.empty()) << log;
  const ProbeResult inMkv = Probe(mkv);
  ASSERT_NE(inMkv.First("subtitle"), nullptr);
  EXPECT_EQ(inMkv.First("subtitle")->Codec(), "subrip");
  // Without --audio only one of the two audio tracks is kept.
  EXPECT_EQ(inMkv.Count("audio"), 1);

  const std::string french = Convert(TwoLanguageClip(), TPresetSpec().Vid("<speed>ultrafast</speed>"), "--audio fra", &log);
  ASSERT_FALSE(french.empty()) << log;
  const ProbeResult probe = Probe(french);
  ASSERT_EQ(probe.Count("audio"), 1);
  EXPECT_EQ(probe.First("audio")->tags.at("language"), "fra");
  // The French track is the 880 Hz one: more zero crossings than the English 440 Hz.
  const std::vector<int16_t> samples = DecodeAudio(french, 1, 48000);
  // 24000 samples are the first half second at 48 kHz.
  ASSERT_GT(samples.size(), 24000u);
  int crossings = 0;
  // Each sign change is one zero crossing: 880 Hz gives 2 × 880 × 0.5 = 880 in half a second, 440
  // Hz only about 440.
  for (size_t i = 1; i < 24000; ++i) crossings += (samples[i - 1] < 0) != (samples[i] < 0);
  EXPECT_NEAR(crossings, 880, 60);
}

// Burning the subtitle in changes the picture; a file name full of filter-graph characters is
// still read as one name.
TEST(CliFormats, BurnedSubtitlesChangeThePixels) {
  const std::string dir = TempDir();
  // The name holds a quote, a comma, brackets and a semicolon, all of which have meaning inside a
  // filter graph.
  const std::string odd = dir + "/it's, [odd];name.mkv";
  fs::copy_file(TwoLanguageClip(), odd);
  std::string log;
  const std::string burned = Convert(odd, TPresetSpec().Vid("<speed>ultrafast</speed>"), "--subtitles burn", &log);
  ASSERT_FALSE(burned.empty()) << log;
  const std::string plain = Convert(odd, TPresetSpec().Vid("<speed>ultrafast</speed>"), "--subtitles none", &log);
  ASSERT_FALSE(plain.empty()) << log;
  // --subtitles none leaves the subtitle stream out altogether.
  EXPECT_EQ(Probe(plain).Count("subtitle"), 0);
  // At 0.5 s the cue (0 to 2 s) is on screen in the burned output.
  const std::vector<uint8_t> a = DecodeFrame(burned, 0.5, "gray"), b = DecodeFrame(plain, 0.5, "gray");
  ASSERT_EQ(a.size(), b.size());
  ASSERT_FALSE(a.empty());
  size_t differing = 0;
  // The bytes are promoted to int before subtracting, so the difference can be negative and
  // std::abs gets a signed value.
  for (size_t i = 0; i < a.size(); ++i) differing += std::abs(a[i] - b[i]) > 40;
  // More than 200 pixels must differ by over 40 levels, far beyond the noise of two encodes of the
  // same picture.
  EXPECT_GT(differing, 200u) << "no text drawn";
}

// ---- the command line ------------------------------------------------------------------------

// Loudness normalisation: a quiet clip through a preset with <loudness>1</loudness> comes out near
// -23 LUFS at the preset's sample rate (not loudnorm's 192 kHz); --loudness overrides the preset
// both ways.
TEST(CliFormats, LoudnessNormalisationReachesTheTarget) {
  // A 440 Hz tone at 0.02 amplitude, stereo at 48 kHz for 10 s, far quieter than the -23 LUFS
  // target.
  const std::string quiet =
      MakeMedia("formats_quiet.m4a",
                "-f lavfi -i aevalsrc='0.02*sin(2*PI*440*t)|0.02*sin(2*PI*440*t)':s=48000:c=stereo:d=10 "
                "-c:a aac -b:a 128k");
  const double before = IntegratedLoudness(quiet);
  // Below -30 LUFS the clip is at least 7 LU from the target, so a normalised and an untouched
  // output cannot be confused.
  ASSERT_LT(before, -30) << "the clip is not quiet";
  // The audio-only M4A preset at 44100 Hz; `loud` differs from it only by the loudness element.
  TPresetSpec plain = TPresetSpec().Ext(".m4a").Vid("<disable>1</disable>").Hz("44100");
  TPresetSpec loud = plain;
  loud.Audio = "<loudness>1</loudness>";
  // The cases point at the two local presets rather than copying them.
  const struct {
    const char* what;
    const TPresetSpec* preset;
    const char* args;
    bool normalised;
  } cases[] = {
      {"the preset's loudness", &loud, "", true},
      {"--loudness off", &loud, "--loudness off", false},
      {"--loudness on", &plain, "--loudness on", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string log;
    const std::string out = Convert(quiet, *c.preset, c.args, &log);
    ASSERT_FALSE(out.empty()) << log;
    const double level = IntegratedLoudness(out);
    // A normalised output must reach -23 within 2 LU; the others must stay within 1 LU of the
    // source's level.
    if (c.normalised)
      EXPECT_NEAR(level, -23.0, 2.0);
    else
      EXPECT_NEAR(level, before, 1.0);
    const ProbeResult probe = Probe(out);
    ASSERT_NE(probe.First("audio"), nullptr);
    // (The clip's 48 kHz AAC is not the preset's rate: resampled, never copied.)
    EXPECT_EQ(probe.First("audio")->Int("sample_rate"), 44100);
    // Normalisation must neither shorten nor lengthen the 10 s clip by more than 0.05 s.
    EXPECT_NEAR(probe.Duration(), 10.0, 0.05);
  }
}

TEST(CliFormats, OverrideArgumentsAreCheckedWhenRead) {
  struct {
    const char* size;
    // Megabytes come back as text: a bare number is bytes, so "2000000" gives "2", "700K" gives
    // "0.7" and "1.5G" gives "1500".
    const char* megabytes;  // "" when refused
  } sizes[] = {{"25M", "25"}, {"700K", "0.7"}, {"1.5G", "1500"}, {"2000000", "2"}, {"50K", ""},
               {"25MB", ""},  {"-2M", ""},     {"M", ""},         {"", ""}};
  for (const auto& s : sizes) {
    std::string mb;
    // A non-empty expected text means the size has to be accepted.
    EXPECT_EQ(ParseTargetSize(s.size, mb), *s.megabytes != 0) << s.size;
    if (*s.megabytes) {
      EXPECT_EQ(mb, s.megabytes) << s.size;
    }
  }
  const struct {
    std::vector<const char*> argv;
    const char* error;  // "" when accepted
  } lines[] = {
      {{"x", "--quality", "23", "a.mp4"}, ""},
      {{"x", "--quality", "23;rm", "a.mp4"}, "--quality needs"},
      {{"x", "--speed", "very fast", "a.mp4"}, "--speed needs"},
      {{"x", "--audio", "FRA", "a.mp4"}, "--audio needs"},
      {{"x", "--audio", "fra", "a.mp4"}, ""},
      {{"x", "--subtitles", "all", "a.mp4"}, "--subtitles needs"},
      {{"x", "--loudness", "yes", "a.mp4"}, "--loudness needs"},
      {{"x", "--loudness", "off", "a.mp4"}, ""},
      {{"x", "--loudness", "-16", "a.mp4"}, ""},
      {{"x", "--loudness", "-14.5", "a.mp4"}, ""},
      {{"x", "--loudness", "-4", "a.mp4"}, "--loudness needs"},
      {{"x", "--loudness", "16", "a.mp4"}, "--loudness needs"},
      {{"x", "--audio-copy", "never", "a.mp4"}, ""},
      {{"x", "--audio-copy", "auto", "a.mp4"}, ""},
      {{"x", "--audio-copy", "always", "a.mp4"}, "--audio-copy needs"},
      {{"x", "--audio-copy", "never", "--options", "-c:a aac", "--output", "o.m4a", "a.mp4"}, "change a profile"},
      {{"x", "--loudness", "on", "--options", "-c:a aac", "--output", "o.m4a", "a.mp4"}, "change a profile"},
      {{"x", "--quality", "23", "--target-size", "25M", "a.mp4"}, "exclude each other"},
      {{"x", "--max-size", "10M", "--min-ssim", "0.95", "a.mp4"}, ""},
      {{"x", "--max-size", "10M", "--min-ssim", "0.95", "--options", "-c:v mpeg4", "--output", "o.avi", "a.mp4"}, ""},
      {{"x", "--max-size", "9K", "a.mp4"}, "--max-size needs"},
      {{"x", "--max-size", "10MB", "a.mp4"}, "--max-size needs"},
      {{"x", "--min-ssim", "1", "a.mp4"}, "--min-ssim needs"},
      {{"x", "--min-ssim", "0.9x", "a.mp4"}, "--min-ssim needs"},
      {{"x", "--quality-check", "maybe", "a.mp4"}, "--quality-check needs"},
      {{"x", "--quality-check", "off", "a.mp4"}, ""},
      {{"x", "--quality-check", "off", "--min-ssim", "0.9", "a.mp4"}, "needs the quality figure"},
      {{"x", "--quality", "23", "--options", "-c:v mpeg4", "--output", "o.avi", "a.mp4"}, "change a profile"},
  };
  for (const auto& l : lines) {
    TCliArgs args;
    std::string error;
    const bool ok = ParseCliArgs(static_cast<int>(l.argv.size()), l.argv.data(), args, error);
    // The failure message prints the first option and its value, which is enough to tell the lines
    // apart.
    EXPECT_EQ(ok, *l.error == 0) << l.argv[1] << " " << l.argv[2] << ": " << error;
    if (*l.error) {
      EXPECT_TRUE(Contains(error, l.error)) << error;
    }
  }
  const struct {
    const char* text;
    int64_t bytes;  // 0: refused
  } caps[] = {{"10M", 10'000'000}, {"700K", 700'000}, {"1.5G", 1'500'000'000}, {"20000", 20'000},
              {"9999", 0},         {"10MB", 0},         {"-1M", 0},             {"", 0}};
  for (const auto& c : caps) {
    int64_t bytes = 0;
    EXPECT_EQ(ParseSizeCap(c.text, bytes), c.bytes != 0) << c.text;
    if (c.bytes) {
      EXPECT_EQ(bytes, c.bytes) << c.text;
    }
  }
  double floor = 0;
  ASSERT_TRUE(ParseSsimFloor("0.95", floor));
  EXPECT_DOUBLE_EQ(floor, 0.95);
  TCliArgs args;
  std::string error;
  // --audio with a language turns into the "Language" track mode plus the language itself, and
  // --subtitles burn turns into "Burn first".
  const char* argv[] = {"x", "--audio", "fra", "--subtitles", "burn", "a.mp4"};
  ASSERT_TRUE(ParseCliArgs(6, argv, args, error)) << error;
  EXPECT_EQ(args.AudioTracks, "Language");
  EXPECT_EQ(args.Language, "fra");
  EXPECT_EQ(args.Subtitles, "Burn first");
}

// --speed names one of the profile's encoder's speeds; any other is refused before anything is
// converted, and the message lists the speeds the encoder takes.
TEST(CliFormats, SpeedTheEncoderDoesNotKnowIsRefused) {
  // Each refused case must fail before any output is written and name the speeds the encoder
  // takes; an encoder without speed presets says so instead.
  const struct {
    TPresetSpec preset;
    const char* speed;
    const char* error;  // "" when accepted
  } cases[] = {
      {TPresetSpec().Enc("AV1").Ext(".mkv"), "ultrafast", "takes the speeds 12, 10, 8, 6, 4, 2"},
      {TPresetSpec().Enc("AV1").Ext(".mkv"), "40", "takes the speeds 12, 10, 8, 6, 4, 2"},
      {TPresetSpec(), "4", "takes the speeds ultrafast, superfast"},
      {TPresetSpec(), "fastest", "takes the speeds ultrafast, superfast"},
      {TPresetSpec().Enc("MPEG-4").Ext(".avi").Aud("MP3"), "fast", "has no speed presets"},
      {TPresetSpec(), "ultrafast", ""},
      {TPresetSpec().Enc("AV1").Ext(".mkv"), "11", ""},
  };
  for (const auto& c : cases) {
    std::string log;
    // c.speed is a C string, so the concatenation starts from a std::string.
    const std::string out = Convert(ShortClip(), c.preset, std::string("--speed ") + c.speed, &log);
    if (*c.error) {
      EXPECT_TRUE(out.empty()) << c.speed << " converted";
      // The message starts with the rejected option and value, followed by the part naming the
      // encoder.
      EXPECT_TRUE(Contains(log, std::string("--speed ") + c.speed + ": the profile's encoder")) << log;
      // Contains checks a substring, so the message may list more speeds after the quoted ones.
      EXPECT_TRUE(Contains(log, c.error)) << log;
    } else {
      ASSERT_FALSE(out.empty()) << c.speed << ": " << log;
      // An accepted speed must still give a real conversion with a video stream.
      EXPECT_NE(Probe(out).First("video"), nullptr);
    }
  }
}

}  // namespace
