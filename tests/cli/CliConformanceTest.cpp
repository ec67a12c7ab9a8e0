// After each conversion tellamo-cli checks the output against its preset's target: every device
// preset fits on a landscape and a portrait clip, a preset whose limits the output breaks says so
// in the summary (keeping the output), and --check judges existing files with exit statuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>

#include "cli/CliArgs.h"
#include "cli/CliRun.h"
#include "cli/ProgressDisplay.h"
#include "common/Fixtures.h"
#include "common/Probe.h"
#include "common/ShippedPresets.h"
#include "profiles/ProfileSettings.h"

using namespace tellamo;
using namespace tellamo::testing;

namespace fs = std::filesystem;

namespace {

// One second at a low picture rate, in both orientations.
std::string Landscape() {
  // Builds the cached one-second landscape source: 320x240 test picture at 5 fps (so five
  // pictures) with a stereo 44.1 kHz sine tone, both encoded to H.264 and AAC; -shortest ends the
  // file with the shorter input.
  return MakeMedia("cli_conformance_land.mp4",
                   "-f lavfi -i testsrc=size=320x240:rate=5 -f lavfi -i sine=frequency=440:sample_rate=44100 -t 1 "
                   "-ac 2 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -shortest");
}

std::string Portrait() {
  // The same source turned on its side (240x320), so presets with a width or height cap also meet
  // a picture taller than it is wide.
  return MakeMedia("cli_conformance_port.mp4",
                   "-f lavfi -i testsrc=size=240x320:rate=5 -f lavfi -i sine=frequency=440:sample_rate=44100 -t 1 "
                   "-ac 2 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -shortest");
}

// "Category/Name" of every shipped preset that names a target.
std::vector<std::string> DevicePresets() {
  // A plain text search of each preset file for "<limits>" decides which presets count as device
  // presets, so these are the presets the conformance checks run over.
  return ShippedPresetNames([](const std::string& file) { return Contains(ReadFile(file), "<limits>"); });
}

bool Listed(const std::vector<std::string>& list, const std::string& name) {
  // Exact string match, so codec and profile names must be spelled as ffprobe reports them.
  return std::find(list.begin(), list.end(), name) != list.end();
}

// One run of the parameterised test: a preset name in "Category/Name" form and whether the
// portrait source is used.
struct TDeviceCase {
  std::string preset;
  bool portrait;
};

class CliDeviceConformance : public ::testing::TestWithParam<TDeviceCase> {};

// The program says the output fits, and ffprobe agrees on the limits it can read directly.
TEST_P(CliDeviceConformance, OutputFitsTheTarget) {
  // The preset is loaded here directly so the test can compare ffprobe's readings with the same
  // limits the program checks against.
  const TDeviceCase& c = GetParam();
  TProfileSettings settings;
  settings.LoadPreset(ProfileFolder() + "/" + c.preset + ".xml");
  const TPresetLimits& limits = settings.Limits();
  // The preset was chosen only by the text "<limits>", so this catches a limits block that loads
  // as empty.
  ASSERT_FALSE(limits.Empty());

  const std::string dir = TempDir();
  // Each case gets its own folder and its own copy of the cached source, so outputs of different
  // presets never meet under "out".
  fs::copy_file(c.portrait ? Portrait() : Landscape(), dir + "/clip.mp4");
  std::string log;
  ASSERT_EQ(RunCli(dir, "--profile " + ShellQuote(c.preset) + " -o out clip.mp4", &log), 0) << log;
  EXPECT_TRUE(HasRow(log, "clip.mp4", "finished")) << log;
  // The summary line for a fitting output is "<name>: fits <target>: <details>" and ends with a
  // check mark, which the next line looks for.
  EXPECT_TRUE(Contains(log, "clip.mp4: fits " + limits.Target + ": ")) << log;
  EXPECT_TRUE(Contains(log, "\u2713\n")) << log;

  std::string file;
  // Only one input was converted, so the loop ends holding the single file in "out", whatever
  // extension the preset gives it.
  for (const auto& entry : fs::directory_iterator(dir + "/out")) file = entry.path().string();
  const ProbeResult p = Probe(file);
  ASSERT_TRUE(p.ok) << p.error;
  const ProbeStream* video = p.First("video");
  ASSERT_NE(video, nullptr);
  // An empty list or an unset maximum means the preset sets no limit there, so each reading is
  // compared only when its limit exists.
  if (!limits.VideoCodecs.empty()) {
    EXPECT_TRUE(Listed(limits.VideoCodecs, video->Codec())) << video->Codec();
  }
  if (!limits.Profiles.empty()) {
    EXPECT_TRUE(Listed(limits.Profiles, video->Str("profile"))) << video->Str("profile");
  }
  if (limits.MaxLevel && video->Codec() == "h264") {
    // ffprobe gives the H.264 level as ten times its number (31 for 3.1), so 31 / 10.0 = 3.1 is
    // compared with the cap; the 1e-9 absorbs floating-point rounding when the two are equal.
    EXPECT_LE(video->Int("level") / 10.0, limits.MaxLevel->Value + 1e-9);
  }
  if (limits.MaxWidth) {
    EXPECT_LE(video->Int("width"), limits.MaxWidth->Value);
  }
  if (limits.MaxHeight) {
    EXPECT_LE(video->Int("height"), limits.MaxHeight->Value);
  }
  const ProbeStream* audio = p.First("audio");
  ASSERT_NE(audio, nullptr);
  if (!limits.AudioCodecs.empty()) {
    EXPECT_TRUE(Listed(limits.AudioCodecs, audio->Codec())) << audio->Codec();
  }
  if (limits.MaxSampleRate) {
    EXPECT_LE(audio->Int("sample_rate"), limits.MaxSampleRate->Value);
  }
}

// Two cases per device preset, landscape first; the list is built once, when the suite is
// instantiated.
std::vector<TDeviceCase> DeviceCases() {
  std::vector<TDeviceCase> cases;
  for (const std::string& preset : DevicePresets())
    for (bool portrait : {false, true}) cases.push_back({preset, portrait});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Shipped, CliDeviceConformance, ::testing::ValuesIn(DeviceCases()), [](const auto& info) {
  std::string name;
  // Test names may hold only letters, digits and underscores, so every other character becomes
  // "_": "iPad/iPad 720p" portrait becomes "iPad_iPad_720p_portrait".
  for (char c : info.param.preset) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name + (info.param.portrait ? "_portrait" : "_landscape");
});

// Film-rate pictures put the encoders' own key frames (every 250 pictures) 10.4 s apart: the
// presets of targets with a limit on that say how often a key frame comes.
TEST(CliDeviceConformance, KeyFramesComeOftenEnoughOnALongFilmClip) {
  // 22 seconds at 24000/1001 fps encoded with -g 1000, so the source has no key frame after its
  // first; any later key frames come from the preset's own settings, and 22 seconds span more than
  // two 10.4-second encoder gaps.
  const std::string film = MakeMedia("cli_conformance_film.mp4",
                                     "-f lavfi -i testsrc2=size=96x54:rate=24000/1001 -f lavfi -i "
                                     "sine=frequency=440:sample_rate=48000 -t 22 -c:v libx264 -preset ultrafast "
                                     "-g 1000 -c:a aac -shortest");
  int checked = 0;
  for (const std::string& preset : DevicePresets()) {
    TProfileSettings settings;
    settings.LoadPreset(ProfileFolder() + "/" + preset + ".xml");
    const TPresetLimits& limits = settings.Limits();
    if (!limits.MaxKeyInterval || limits.MaxKeyInterval->Value < 5) continue;  // the disc's GOP rules are elsewhere
    const std::string dir = TempDir();
    fs::copy_file(film, dir + "/film.mp4");
    std::string log;
    EXPECT_EQ(RunCli(dir, "--profile " + ShellQuote(preset) + " -o out film.mp4", &log), 0) << preset << "\n" << log;
    EXPECT_TRUE(Contains(log, "film.mp4: fits " + limits.Target + ": ")) << preset << "\n" << log;
    ++checked;
  }
  // At least three presets must pass the filter above, so the test cannot pass by checking
  // nothing.
  EXPECT_GE(checked, 3);
}

// The longest stretch in seconds from a key frame of the first video stream to the next one (or to
// the last packet), as ffprobe reads the packets; -1 when it cannot tell.
double LongestKeyFrameGap(const std::string& path) {
  std::string out;
  // Each output line is "pts_time,flags" for one video packet, and a key packet carries K in its
  // flags.
  if (RunCommand("ffprobe -v error -select_streams v:0 -show_entries packet=pts_time,flags -of csv=p=0 " +
                     ShellQuote(path),
                 &out) != 0)
    return -1;
  std::vector<double> keys;
  double last = -1;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    const size_t comma = line.find(',');
    // Lines without a comma (blank or unexpected) are skipped rather than read as a time.
    if (comma == std::string::npos) continue;
    const double time = std::atof(line.substr(0, comma).c_str());
    last = std::max(last, time);
    if (line.find('K', comma) != std::string::npos) keys.push_back(time);
  }
  // No key frame at all means the gap cannot be measured.
  if (keys.empty()) return -1;
  std::sort(keys.begin(), keys.end());
  // The last packet's time closes the final stretch: keys at 0, 2.0 and 4.0 with a last packet at
  // 5.5 give gaps 2.0, 2.0 and 1.5, so 2.0.
  keys.push_back(last);
  double gap = 0;
  for (size_t i = 1; i < keys.size(); ++i) gap = std::max(gap, keys[i] - keys[i - 1]);
  return gap;
}

// The streaming presets give a player a key frame to start from every 2 seconds at most.
TEST(CliDeviceConformance, StreamingPresetsPutAKeyFrameEveryTwoSeconds) {
  // Nine seconds encoded with -g 1000, so every key frame after the first has to come from the
  // preset.
  const std::string film = MakeMedia("cli_streaming_film.mp4",
                                     "-f lavfi -i testsrc2=size=96x54:rate=24000/1001 -f lavfi -i "
                                     "sine=frequency=440:sample_rate=48000 -t 9 -c:v libx264 -preset ultrafast "
                                     "-g 1000 -c:a aac -shortest");
  for (const char* preset : {"Web/YouTube 1080p", "Web/WebM VP9 720p", "Devices/Chromecast 1080p"}) {
    SCOPED_TRACE(preset);
    TProfileSettings settings;
    settings.LoadPreset(ProfileFolder() + "/" + preset + ".xml");
    // The preset's extension row is joined straight onto "film", so the output path follows the
    // preset's container.
    const std::string extension = settings.Rows().Value(rows::FileExtensions);
    const std::string dir = TempDir();
    fs::copy_file(film, dir + "/film.mp4");
    std::string log;
    ASSERT_EQ(RunCli(dir, "--profile " + ShellQuote(preset) + " -o out film.mp4", &log), 0) << log;
    const double gap = LongestKeyFrameGap(dir + "/out/film" + extension);
    // A result above zero rules out the -1 of an unreadable file and a single key frame at the
    // last packet.
    EXPECT_GT(gap, 0);
    // Two seconds plus one millisecond, to allow for rounding in the packet times ffprobe prints.
    EXPECT_LE(gap, 2.0 + 1e-3);
  }
}

TEST(CliDeviceConformance, EveryDeviceCategoryNamesItsTarget) {
  const std::vector<std::string> presets = DevicePresets();
  for (const std::string category :
       {"Apple TV", "BlackBerry", "DVD", "Devices", "iPad", "iPhone", "iPod", "Windows Mobile"}) {
    int withLimits = 0;
    // Only the category folder itself is listed, not its subfolders; each .xml found there must be
    // among the presets DevicePresets returned.
    for (const auto& entry : fs::directory_iterator(ProfileFolder() + "/" + category))
      if (entry.path().extension() == ".xml") {
        const fs::path relative = fs::relative(entry.path(), ProfileFolder());
        // The path relative to the profile folder without its extension gives the "Category/Name"
        // form, e.g. "iPad/iPad 720p.xml" becomes "iPad/iPad 720p".
        EXPECT_TRUE(Listed(presets, (relative.parent_path() / relative.stem()).string())) << entry.path();
        ++withLimits;
      }
    // An empty or renamed category folder would pass the loop without a check, so each needs at
    // least one preset.
    EXPECT_GT(withLimits, 0) << category;
  }
  // The web targets with published rules; a mail attachment has only a size.
  for (const std::string preset : {"Web/Discord 10 MB", "Web/WebM VP9 720p", "Web/WebM VP9 1080p", "Web/YouTube 1080p",
                                   "Web/YouTube 2160p"})
    EXPECT_TRUE(Listed(presets, preset)) << preset;
}

// A preset whose level cap is below the level its own settings ask for: H.264 Main at 3.1.
std::string CappedPresetXml() {
  // The width cap equals the 320-pixel landscape source, so the level is the only limit the output
  // breaks.
  return "<?xml version=\"1.0\"?>\n<preset>\n"
         "  <name>Capped</name>\n"
         "  <generalsettings><fileextensions items=\".mp4\">.mp4</fileextensions></generalsettings>\n"
         "  <videosettings>\n"
         "    <encoder items=\"H.264\">H.264</encoder>\n"
         "    <bitrate items=\"300k\">300k</bitrate>\n"
         "    <size items=\"Auto\">Auto</size>\n"
         "    <level items=\"3,3.1\">3.1</level>\n"
         "    <profile items=\"Auto,Baseline (fast),Baseline,Main,High\">Main</profile>\n"
         "  </videosettings>\n"
         "  <audiosettings>\n"
         "    <audioencoder items=\"AAC\">AAC</audioencoder>\n"
         "    <samplerate items=\"44100\">44100</samplerate>\n"
         "    <audiobitrate items=\"96k\">96k</audiobitrate>\n"
         "    <channel items=\"Mono,Stereo\">Stereo</channel>\n"
         "  </audiosettings>\n"
         "  <limits>\n"
         "    <target>Old Player</target>\n"
         "    <videocodec>h264</videocodec>\n"
         "    <maxlevel>3</maxlevel>\n"
         "    <maxwidth>320</maxwidth>\n"
         "  </limits>\n"
         "</preset>\n";
}

TEST(CliConformance, AnOutputBeyondThePresetsLimitsIsFinishedKeptAndNamedInTheSummary) {
  const std::string dir = TempDir();
  fs::copy_file(Landscape(), dir + "/clip.mp4");
  WriteText(dir + "/capped.xml", CappedPresetXml());
  std::string log;
  // Exit status 1 marks an output that was finished but does not fit, as distinct from a failed
  // conversion.
  EXPECT_EQ(RunCli(dir, "--profile capped.xml -o out clip.mp4", &log), 1) << log;
  EXPECT_TRUE(HasRow(log, "clip.mp4", "finished")) << log;
  EXPECT_TRUE(Contains(log, "clip.mp4: finished, but does not fit Old Player: level 3.1 is above 3 (the output is kept)\n"))
      << log;
  EXPECT_FALSE(Contains(log, "failed")) << log;
  const ProbeResult p = Probe(dir + "/out/clip.mp4");
  ASSERT_TRUE(p.ok) << p.error;
  // ffprobe reading 31 shows the encoder really used level 3.1, the level the summary names.
  EXPECT_EQ(p.First("video")->Int("level"), 31);

  // The same preset without the cap: the output fits and the run succeeds.
  std::string uncapped = CappedPresetXml();
  // 22 is the length of "<maxlevel>3</maxlevel>"; the cap becomes 3.1, equal to the level the
  // preset asks for, so the same output now fits.
  uncapped.replace(uncapped.find("<maxlevel>3</maxlevel>"), 22, "<maxlevel>3.1</maxlevel>");
  WriteText(dir + "/uncapped.xml", uncapped);
  EXPECT_EQ(RunCli(dir, "--profile uncapped.xml -o out2 clip.mp4", &log), 0) << log;
  EXPECT_TRUE(Contains(log, "clip.mp4: fits Old Player: H.264 Main@3.1, 320x240, 5 fps \u2713\n")) << log;
}

TEST(CliConformance, CheckJudgesExistingFilesWithExitStatuses) {
  const std::string dir = TempDir();
  fs::copy_file(Landscape(), dir + "/clip.mp4");
  WriteText(dir + "/capped.xml", CappedPresetXml());
  WriteText(dir + "/junk.mp4", "no media here");
  std::string log;
  // Makes an existing output first; the conversion exits 1 because the capped preset's level is
  // broken.
  ASSERT_EQ(RunCli(dir, "--profile capped.xml -o out clip.mp4", &log), 1) << log;
  const std::string output = "out/clip.mp4";
  // The output's modification time is kept so the end of the test can show that checking never
  // rewrote it.
  const auto before = fs::last_write_time(dir + "/" + output);

  struct Case {
    std::string args;
    int status;
    std::string says;
  } cases[] = {
      {"--check --profile 'DVD/DVD PAL' clip.mp4", 1,
       "clip.mp4: does not fit DVD-Video (PAL): container mov,mp4,m4a,3gp,3g2,mj2 is not mpeg\n"},
      {"--check --profile capped.xml " + output, 1, "  FAIL  level               3.1 (limit 3)\n"},
      {"--check --profile 'Apple TV/Apple TV Keep Size' " + output, 0,
       "out/clip.mp4: fits Apple TV HD: H.264 Main@3.1, 320x240, 5 fps \u2713\n"},
      {"--check --profile 'Apple TV/Apple TV Keep Size' " + output + " junk.mp4", 2, "junk.mp4: cannot check Apple TV HD: "},
      {"--check --profile 'Apple TV/Apple TV Keep Size' missing.mp4", 2, "missing.mp4: cannot check Apple TV HD: "},
      {"--check --profile 'AVI/MPEG-4 AVI' clip.mp4", 2, "names no target limits"},
      {"--check --profile 'Nowhere/Nothing' clip.mp4", 2, ""},
      {"--check clip.mp4", 2, "--check needs --profile"},
  };
  // The statuses are 0 when every file fits, 1 when one does not fit, and 2 when a file or preset
  // cannot be checked; a fitting file next to unreadable junk still gives 2.
  for (const Case& c : cases) {
    EXPECT_EQ(RunCli(dir, c.args, &log), c.status) << c.args << "\n" << log;
    EXPECT_TRUE(Contains(log, c.says)) << c.args << "\n" << log;
  }
  // Checking only reads.
  EXPECT_EQ(fs::last_write_time(dir + "/" + output), before);
  EXPECT_TRUE(fs::exists(dir + "/clip.mp4"));
}

TEST(CliConformance, ParsesCheckAsItsOwnForm) {
  const char* argv[] = {"tellamo-cli", "--check", "--profile", "iPad/iPad 720p", "a.m4v", "b.m4v"};
  TCliArgs args;
  std::string error;
  // The 6 is the count of entries in argv, program name included.
  ASSERT_TRUE(ParseCliArgs(6, argv, args, error)) << error;
  EXPECT_EQ(args.Mode, TCliArgs::TMode::Check);
  EXPECT_EQ(args.Profile, "iPad/iPad 720p");
  EXPECT_EQ(args.Files, (std::vector<std::string>{"a.m4v", "b.m4v"}));
  const char* none[] = {"tellamo-cli", "--check", "--profile", "P"};
  // A --check with a profile but no files is refused at parse time with its own message.
  EXPECT_FALSE(ParseCliArgs(4, none, args, error));
  EXPECT_EQ(error, "no input file given");
}

TEST(CliConformance, SummaryLinesOnlyForCheckedOutputs) {
  // Results are built by hand to test the summary printer alone; plain gets no Conformance value
  // and so no verdict line.
  TCliResult fits, broken, plain;
  fits.Name = "a.mp4";
  fits.State = broken.State = plain.State = TCliResult::TState::Finished;
  fits.Conformance = TConformanceResult{true, "iPad", {}, "", "fits iPad: H.264 Main@3.1, 1280x720, 30 fps \u2713"};
  broken.Name = "b.mp4";
  broken.Conformance = TConformanceResult{false, "iPad", {}, "", "does not fit iPad: level 4.0 is above 3.1"};
  plain.Name = "c.mp4";
  char* text = nullptr;
  size_t size = 0;
  // open_memstream is the POSIX stream that writes into a growing malloc buffer; text and size are
  // only final after fclose, and the buffer is the caller's to free.
  FILE* out = open_memstream(&text, &size);
  PrintSummary(out, {fits, broken, plain});
  std::fclose(out);
  const std::string summary(text, size);
  std::free(text);
  EXPECT_TRUE(Contains(summary, "a.mp4: fits iPad: H.264 Main@3.1, 1280x720, 30 fps \u2713\n")) << summary;
  EXPECT_TRUE(Contains(summary, "b.mp4: finished, but does not fit iPad: level 4.0 is above 3.1 (the output is kept)\n"))
      << summary;
  EXPECT_FALSE(Contains(summary, "c.mp4: ")) << summary;
}

// Matroska and WebM outputs are read by mkvtoolnix, which shares no code with FFmpeg, and remux
// without a warning.
TEST(CliMatroska, OutputsIdentifyAndRemuxWithMkvmerge) {
  // The test is skipped, not failed, when mkvtoolnix is missing.
  if (RunCommand("command -v mkvmerge >/dev/null") != 0) GTEST_SKIP() << "mkvmerge is not installed (mkvtoolnix)";
  struct Case {
    const char* output;
    const char* options;
    const char* docType;  // the EBML document type mkvinfo reads
    const char* video;
    const char* audio;
  } cases[] = {
      {"clip.mkv", "-c:v libx264 -preset ultrafast -c:a aac", "matroska", "AVC/H.264", "AAC"},
      {"clip.webm", "-c:v libvpx-vp9 -deadline realtime -cpu-used 8 -c:a libopus", "webm", "VP9", "Opus"},
  };
  for (const Case& c : cases) {
    const std::string dir = TempDir();
    fs::copy_file(Landscape(), dir + "/in.mp4");
    std::string log;
    // --output names a file here, and its extension decides whether the container is Matroska or
    // WebM.
    ASSERT_EQ(RunCli(dir, std::string("--options '") + c.options + "' --output " + c.output + " in.mp4", &log), 0)
        << log;
    std::string identify;
    ASSERT_EQ(RunCommand("mkvmerge --identify " + ShellQuote(dir + "/" + c.output), &identify), 0) << identify;
    // mkvmerge calls both containers Matroska, so the WebM document type is checked through
    // mkvinfo below.
    EXPECT_TRUE(Contains(identify, "container: Matroska\n")) << identify;
    EXPECT_TRUE(Contains(identify, std::string("video (") + c.video)) << identify;
    EXPECT_TRUE(Contains(identify, std::string("audio (") + c.audio + ")")) << identify;

    std::string info;
    ASSERT_EQ(RunCommand("mkvinfo " + ShellQuote(dir + "/" + c.output), &info), 0) << info;
    EXPECT_TRUE(Contains(info, std::string("Document type: ") + c.docType + "\n")) << info;

    std::string remux;
    // mkvmerge ends with 1 when it warned, 2 on an error.
    EXPECT_EQ(RunCommand("mkvmerge -o " + ShellQuote(dir + "/remux.mkv") + " " + ShellQuote(dir + "/" + c.output),
                         &remux),
              0)
        << remux;
    // A warning can also show up in the text, so the text is checked as well as the exit status.
    EXPECT_FALSE(Contains(remux, "Warning")) << remux;
    const ProbeResult p = Probe(dir + "/remux.mkv");
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.Count("video"), 1);
    EXPECT_EQ(p.Count("audio"), 1);
    // The one-second source should survive both the conversion and the remux with its length
    // within 0.2 seconds.
    EXPECT_NEAR(p.Duration(), 1.0, 0.2);
    EXPECT_TRUE(DecodesCleanly(dir + "/remux.mkv"));
  }
}

}  // namespace
