// Real sources through the batch form: sound that already fits the target is copied, surround
// sound folded into stereo keeps its centre, loudness is brought to its target, subtitles beside
// the input are carried, and a file without the stream an audio preset needs says so.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/CliRun.h"
#include "common/Fixtures.h"
#include "common/Probe.h"

using namespace tellamo;
using namespace tellamo::testing;

namespace fs = std::filesystem;

namespace {

// Two seconds of pictures and no sound, in QuickTime.
std::string SilentMov() {
  return MakeMedia("sources_silent.mov",
                   "-f lavfi -i testsrc=size=160x120:rate=10 -t 2 -c:v libx264 -preset ultrafast -pix_fmt yuv420p");
}

// One second of small pictures with sound of `audioArgs` ("-c:a ac3 -ac 6"), in `name`'s container.
std::string WithSound(const std::string& name, const std::string& audioArgs) {
  return MakeMedia(name, "-f lavfi -i testsrc=size=96x54:rate=10 -f lavfi -i sine=frequency=440:sample_rate=48000 "
                         "-t 1 -c:v libx264 -preset ultrafast -pix_fmt yuv420p " +
                             audioArgs + " -shortest");
}

// The MD5 of the first sound stream's packets, as the ffmpeg program reads them; "" on failure.
std::string SoundPacketsMd5(const std::string& path) {
  std::string out;
  if (RunCommand("ffmpeg -nostdin -v error -i " + ShellQuote(path) + " -map 0:a:0 -c copy -f md5 - 2>/dev/null",
                 &out) != 0)
    return {};
  const size_t at = out.find("MD5=");
  return at == std::string::npos ? std::string() : out.substr(at + 4, 32);
}

}  // namespace

// Sound whose codec the container and the target take is copied packet for packet; sound that
// does not fit is encoded with the preset's codec; --audio-copy never always encodes.
TEST(CliSources, SoundThatFitsTheTargetIsCopied) {
  const std::string ac3 = WithSound("sources_ac3_51.mkv", "-c:a ac3 -ac 6 -b:a 384k");
  const std::string eac3 = WithSound("sources_eac3_51.mkv", "-c:a eac3 -ac 6");
  const std::string dts = WithSound("sources_dts_51.mkv", "-c:a dca -strict -2 -ac 6");
  const std::string flac = WithSound("sources_flac.mkv", "-c:a flac -ac 2");
  const std::string opus = WithSound("sources_opus.mkv", "-c:a libopus -ac 2");
  const std::string aac = WithSound("sources_aac.mp4", "-c:a aac -ac 2");
  struct TCase {
    const char* Preset;
    std::string Source;
    const char* Extra;        // more command-line words
    bool Copied;
    const char* Codec;        // the output's sound codec
    int Channels;
  };
  const TCase cases[] = {
      {"Devices/Smart TV MKV", ac3, "", true, "ac3", 6},
      {"Matroska/MKV H.264 Opus", eac3, "", true, "eac3", 6},
      {"Matroska/MKV H.264 Opus", dts, "", true, "dts", 6},
      {"Matroska/MKV H.264 Opus", flac, "", true, "flac", 2},
      {"Web/WebM VP9 720p", opus, "", true, "opus", 2},
      {"General/H.264 720p Fast", aac, "", true, "aac", 2},
      {"General/H.264 720p Fast", ac3, "", true, "ac3", 6},
      // MP4 takes no DTS: the preset's AAC, folded to its stereo.
      {"General/H.264 720p Fast", dts, "", false, "aac", 2},
      // The smart TV's limits name AC-3 and AAC only.
      {"Devices/Smart TV MKV", dts, "", false, "ac3", 2},
      // Roku takes stereo AAC: the 5.1 AC-3 is encoded.
      {"Devices/Roku 1080p", ac3, "", false, "aac", 2},
      {"General/H.264 720p Fast", aac, "--audio-copy never", false, "aac", 2},
  };
  for (const TCase& c : cases) {
    const std::string input = "in" + std::filesystem::path(c.Source).extension().string();
    SCOPED_TRACE(std::string(c.Preset) + " " + c.Extra + " from " + c.Source);
    const std::string dir = Workspace({{input, c.Source}});
    std::string out;
    ASSERT_EQ(RunCli(dir, "--profile " + ShellQuote(c.Preset) + " " + c.Extra + " -o out " + input, &out), 0) << out;
    std::string output;
    for (const auto& entry : fs::directory_iterator(dir + "/out")) output = entry.path().string();
    const ProbeResult p = Probe(output);
    ASSERT_TRUE(p.ok) << p.error;
    ASSERT_EQ(p.Count("audio"), 1);
    EXPECT_EQ(p.First("audio")->Codec(), c.Codec);
    EXPECT_EQ(p.First("audio")->Int("channels"), c.Channels);
    const std::string before = SoundPacketsMd5(c.Source), after = SoundPacketsMd5(output);
    ASSERT_FALSE(before.empty());
    EXPECT_EQ(before == after, c.Copied) << before << " " << after;
  }
}

// An audio-only preset on a file without sound fails that file with the reason, and writes nothing.
TEST(CliSources, AudioPresetOnASilentFileSaysThereIsNoSound) {
  const std::string dir = Workspace({{"clip.mov", SilentMov()}});
  std::string out;
  EXPECT_EQ(RunCli(dir, "--profile 'Audio only/MP3' -o out clip.mov", &out), 1) << out;
  EXPECT_TRUE(HasRow(out, "clip.mov", "failed")) << out;
  EXPECT_TRUE(Contains(out, "clip.mov has no sound to convert")) << out;
  EXPECT_FALSE(Contains(out, "does not contain any stream")) << out;
  EXPECT_FALSE(fs::exists(dir + "/out/clip.mp3"));
}

namespace {

// Root mean square of each channel of interleaved 16-bit samples, as a share of full scale.
std::vector<double> ChannelLevels(const std::vector<int16_t>& samples, int channels) {
  std::vector<double> sums(static_cast<size_t>(channels), 0.0);
  const size_t frames = samples.size() / static_cast<size_t>(channels);
  for (size_t i = 0; i < frames * static_cast<size_t>(channels); ++i) {
    const double v = samples[i] / 32768.0;
    sums[i % static_cast<size_t>(channels)] += v * v;
  }
  for (double& s : sums) s = frames ? std::sqrt(s / static_cast<double>(frames)) : 0.0;
  return sums;
}

}  // namespace

// Surround sound folded into the stereo of a preset keeps the centre (speech) and the surrounds:
// each comes out of the speakers at about its own level less 3 dB, never dropped.
TEST(CliSources, SurroundFoldedIntoStereoKeepsCentreAndSurrounds) {
  struct TCase {
    const char* Name;
    const char* Layout;
    const char* Exprs;  // one expression per channel
    bool Left, Right;   // where the sound must be heard
  };
  const char* tone = "0.5*sin(2*PI*440*t)";
  const TCase cases[] = {
      {"centre of 5.1", "5.1", "0|0|T|0|0|0", true, true},
      {"left surround of 5.1", "5.1", "0|0|0|0|T|0", true, false},
      {"right side of 7.1", "7.1", "0|0|0|0|0|0|0|T", false, true},
      {"centre of 7.1", "7.1", "0|0|T|0|0|0|0|0", true, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string exprs = c.Exprs;
    exprs.replace(exprs.find('T'), 1, tone);
    const std::string name = std::string("sources_fold_") + c.Layout + "_" + std::to_string(exprs.find(tone)) + ".mkv";
    const std::string source =
        MakeMedia(name, "-f lavfi -i testsrc=size=96x54:rate=10 -f lavfi -i " +
                            ShellQuote("aevalsrc=exprs=" + exprs + ":c=" + c.Layout + ":s=48000") +
                            " -t 2 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a flac");
    const std::string dir = Workspace({{"in.mkv", source}});
    std::string out;
    // MP4 takes no FLAC: the preset's stereo AAC is made from the surround sound.
    ASSERT_EQ(RunCli(dir, "--profile 'General/H.264 720p Fast' -o out in.mkv", &out), 0) << out;
    const ProbeResult p = Probe(dir + "/out/in.mp4");
    ASSERT_TRUE(p.ok) << p.error;
    ASSERT_EQ(p.First("audio")->Int("channels"), 2);
    const std::vector<double> levels = ChannelLevels(DecodeAudio(dir + "/out/in.mp4"), 2);
    ASSERT_EQ(levels.size(), 2u);
    // The tone alone has 0.35 of full scale; at -3 dB, 0.25.
    EXPECT_EQ(levels[0] > 0.15, c.Left) << levels[0];
    EXPECT_EQ(levels[1] > 0.15, c.Right) << levels[1];
  }
}

// Loudness normalisation brings quiet and peaky sound to its target within 1 LU, with the true
// peak at -1 dBTP at most, as the ffmpeg program's ebur128 filter measures the output.
TEST(CliSources, LoudnessReachesItsTargetWithTheTruePeakBelowTheCeiling) {
  // Quiet noise; the same with short loud bursts that the gain would lift far above full scale.
  const std::string quiet =
      MakeMedia("sources_quiet.mkv", "-f lavfi -i testsrc=size=96x54:rate=10 -f lavfi -i "
                                     "anoisesrc=color=pink:amplitude=0.02:sample_rate=48000:seed=7 -t 6 -c:v libx264 "
                                     "-preset ultrafast -pix_fmt yuv420p -c:a flac");
  const std::string peaky = MakeMedia(
      "sources_peaky.mkv",
      "-f lavfi -i testsrc=size=96x54:rate=10 -f lavfi -i "
      "anoisesrc=color=pink:amplitude=0.2:sample_rate=48000:seed=3 -f lavfi -i "
      "'aevalsrc=exprs=if(lt(mod(t\\,0.5)\\,0.0005)\\,0.9*sin(2*PI*2000*t)\\,0):s=48000' -filter_complex "
      "'[1:a][2:a]amix=inputs=2:normalize=0[a]' -map 0:v -map '[a]' -t 6 -c:v libx264 -preset ultrafast "
      "-pix_fmt yuv420p -c:a flac");
  struct TCase {
    std::string Source;
    const char* Loudness;
    double Target;
  };
  const TCase cases[] = {
      {quiet, "-23", -23}, {quiet, "-16", -16}, {peaky, "-14", -14}, {peaky, "on", -23},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Source + " --loudness " + c.Loudness);
    const double before = IntegratedLoudness(c.Source);
    ASSERT_LT(before, c.Target - 3) << "the source is already near the target";
    const std::string dir = Workspace({{"in.mkv", c.Source}});
    std::string out;
    ASSERT_EQ(RunCli(dir, "--profile 'General/H.264 720p Fast' --loudness " + std::string(c.Loudness) +
                              " --report report.json -o out in.mkv",
                     &out),
              0)
        << out;
    const std::string output = dir + "/out/in.mp4";
    EXPECT_NEAR(IntegratedLoudness(output), c.Target, 1.0);
    EXPECT_LE(TruePeak(output), -1.0);
    // Measured first: a gain, not the one-pass approximation.
    EXPECT_TRUE(Contains(ReadFile(dir + "/report.json"), "volume=")) << ReadFile(dir + "/report.json");
  }
}

// Loudness normalisation is off unless asked for: the sound keeps its level.
TEST(CliSources, WithoutLoudnessTheLevelIsKept) {
  const std::string quiet =
      MakeMedia("sources_quiet.mkv", "-f lavfi -i testsrc=size=96x54:rate=10 -f lavfi -i "
                                     "anoisesrc=color=pink:amplitude=0.02:sample_rate=48000:seed=7 -t 6 -c:v libx264 "
                                     "-preset ultrafast -pix_fmt yuv420p -c:a flac");
  const std::string dir = Workspace({{"in.mkv", quiet}});
  std::string out;
  ASSERT_EQ(RunCli(dir, "--profile 'General/H.264 720p Fast' --loudness off -o out in.mkv", &out), 0) << out;
  EXPECT_NEAR(IntegratedLoudness(dir + "/out/in.mp4"), IntegratedLoudness(quiet), 0.5);
}

namespace {

// Two seconds of black pictures with sound: subtitles drawn into them show as bright pixels.
std::string BlackFilm() {
  return MakeMedia("sources_black.mkv", "-f lavfi -i color=black:size=320x240:rate=10 -f lavfi -i "
                                         "sine=frequency=440:sample_rate=48000 -t 2 -c:v libx264 -preset ultrafast "
                                         "-pix_fmt yuv420p -c:a aac -shortest");
}

std::string Srt(const std::string& text) { return "1\n00:00:00,000 --> 00:00:02,000\n" + text + "\n\n"; }

// The text of subtitle track `n` of `path`, as the ffmpeg program writes it out as SubRip.
std::string SubtitleText(const std::string& path, int n) {
  std::string out;
  RunCommand("ffmpeg -nostdin -v error -i " + ShellQuote(path) + " -map 0:s:" + std::to_string(n) + " -f srt - 2>&1",
             &out);
  return out;
}

}  // namespace

// Subtitle files named after the input become tracks with the language their names give; other
// names, links, unknown language codes and files that hold no subtitles are left alone.
TEST(CliSources, SubtitleFilesBesideTheInputBecomeTracksWithTheirLanguage) {
  struct TCase {
    const char* Preset;
    const char* Output;
  };
  for (const TCase& c : {TCase{"Devices/Smart TV MKV", "out/film.mkv"}, TCase{"General/H.264 720p Fast", "out/film.mp4"}}) {
    SCOPED_TRACE(c.Preset);
    const std::string dir = Workspace({{"film.mkv", BlackFilm()}});
    WriteText(dir + "/film.srt", Srt("Plain words"));
    WriteText(dir + "/film.fr.srt", Srt("Des mots"));
    WriteText(dir + "/film.de.vtt", "WEBVTT\n\n00:00:00.000 --> 00:00:02.000\nDeutsche Worte\n\n");
    WriteText(dir + "/film.xx.srt", Srt("unknown language"));       // no such language code
    WriteText(dir + "/films.srt", Srt("another film"));             // another name
    WriteText(dir + "/film.en.srt.bak", Srt("a backup"));           // another extension
    WriteText(dir + "/film.es.srt", "\x1a\x45\xdf\xa3 not subtitles at all");  // no subtitles inside
    const std::string elsewhere = TempDir() + "/secret.srt";
    WriteText(elsewhere, Srt("from elsewhere"));
    fs::create_symlink(elsewhere, dir + "/film.it.srt");             // a link out of the folder
    std::string out;
    ASSERT_EQ(RunCli(dir, "--profile " + ShellQuote(c.Preset) + " -o out film.mkv", &out), 0) << out;
    const ProbeResult p = Probe(dir + "/" + c.Output);
    ASSERT_TRUE(p.ok) << p.error;
    ASSERT_EQ(p.Count("subtitle"), 3) << out;
    std::vector<std::string> languages;
    for (const ProbeStream& s : p.streams)
      if (s.Type() == "subtitle") languages.push_back(s.tags.count("language") ? s.tags.at("language") : "");
    // Untagged first (a container may call that "und"), then by language code.
    EXPECT_TRUE(languages[0].empty() || languages[0] == "und") << languages[0];
    EXPECT_EQ(languages[1], "fre");
    EXPECT_EQ(languages[2], "ger");
    EXPECT_TRUE(Contains(SubtitleText(dir + "/" + c.Output, 0), "Plain words"));
    EXPECT_TRUE(Contains(SubtitleText(dir + "/" + c.Output, 1), "Des mots"));
    EXPECT_TRUE(Contains(SubtitleText(dir + "/" + c.Output, 2), "Deutsche Worte"));
    // The files beside the input are read, never changed.
    EXPECT_EQ(ReadFile(dir + "/film.fr.srt"), Srt("Des mots"));
  }
}

// The preset's subtitle rule decides: burnt into the pictures, or left out.
TEST(CliSources, SubtitleFileBesideTheInputIsBurntOrLeftOutAsThePresetSays) {
  const std::string dir = Workspace({{"film.mkv", BlackFilm()}});
  WriteText(dir + "/film.en.srt", Srt("WHITE LETTERS ON BLACK"));
  std::string out;
  ASSERT_EQ(RunCli(dir, "--profile 'General/H.264 720p Fast' --subtitles burn -o burnt film.mkv", &out), 0) << out;
  ASSERT_EQ(RunCli(dir, "--profile 'General/H.264 720p Fast' --subtitles none -o none film.mkv", &out), 0) << out;
  for (const char* file : {"burnt/film.mp4", "none/film.mp4"}) {
    const ProbeResult p = Probe(dir + "/" + file);
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.Count("subtitle"), 0) << file;
  }
  int w = 0, h = 0;
  const std::vector<uint8_t> burnt = DecodeFrame(dir + "/burnt/film.mp4", 1.0, "gray", &w, &h);
  ASSERT_FALSE(burnt.empty());
  EXPECT_GT(BrightBox(burnt, w, h).Width, 20);  // the text shows
  const std::vector<uint8_t> plain = DecodeFrame(dir + "/none/film.mp4", 1.0, "gray", &w, &h);
  ASSERT_FALSE(plain.empty());
  EXPECT_EQ(BrightBox(plain, w, h).Width, 0);  // black as it came
}
