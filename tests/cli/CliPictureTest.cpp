// Real sources come out clean through the shipped presets: interlaced pictures deinterlaced,
// telecined film put back together, black borders cut, the picture filters applied; and a clean
// source is left as it was. Checked with the ffmpeg program's own analysers (idet, cropdetect,
// psnr) on the outputs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

#include "CliRun.h"
#include "cli/CliArgs.h"
#include "common/Fixtures.h"
#include "common/Probe.h"

using namespace tellamo;
using namespace tellamo::testing;

namespace {

const char* kPreset = "\"General/H.264 720p Fast\"";

// Drifting waves: motion between the fields all over the picture, which idet reads reliably
// (its verdict on a test pattern's sharp lines is not to be trusted).
std::string InterlacedTopFirst() {
  return MakeMedia("pic_tff_waves.mp4",
                   "-f lavfi -i \"" + MovingWavesSource("320x240", "50") + "\" -t 3 "
                   "-vf interlace=scan=tff,format=yuv420p -c:v libx264 -crf 14");
}
// An MPEG-2 transport stream that says it is interlaced, bottom field first (as DV and some
// broadcasts are).
std::string InterlacedMpeg2BottomFirst() {
  return MakeMedia("pic_bff_waves.ts",
                   "-f lavfi -i \"" + MovingWavesSource("352x288", "50") + "\" -t 3 "
                   "-vf interlace=scan=bff,format=yuv420p -c:v mpeg2video -q:v 2 -flags +ildct+ilme -top 0");
}

struct TIdet {
  int Tff = 0, Bff = 0, Progressive = 0, Undetermined = 0;
  int Interlaced() const { return Tff + Bff; }
};

// idet's multi-frame verdict over the whole file.
TIdet IdetOf(const std::string& file) {
  std::string log;
  RunCommand("ffmpeg -nostdin -hide_banner -i " + ShellQuote(file) + " -vf idet -an -f null - 2>&1", &log);
  TIdet r;
  std::smatch m;
  const std::regex line(
      "Multi frame detection: TFF: *([0-9]+) BFF: *([0-9]+) Progressive: *([0-9]+) Undetermined: *([0-9]+)");
  if (std::regex_search(log, m, line)) {
    r.Tff = std::atoi(m[1].str().c_str());
    r.Bff = std::atoi(m[2].str().c_str());
    r.Progressive = std::atoi(m[3].str().c_str());
    r.Undetermined = std::atoi(m[4].str().c_str());
  }
  return r;
}

// Converts `source` (copied in as in.EXT) with `args`; the output path, "" when the program failed.
std::string Convert(const std::string& source, const std::string& args, const std::string& extension = ".mp4",
                    std::string* log = nullptr) {
  const std::string input = "in" + std::filesystem::path(source).extension().string();
  const std::string dir = Workspace({{input, source}});
  std::string output;
  const int status = RunCli(dir, args + " -o out " + input, &output);
  if (log) *log = output;
  EXPECT_EQ(status, 0) << output;
  return status == 0 ? dir + "/out/in" + extension : std::string();
}

TEST(CliPicture, InterlacedSourcesComeOutProgressive) {
  for (const std::string& source : {InterlacedTopFirst(), InterlacedMpeg2BottomFirst()}) {
    SCOPED_TRACE(source);
    const TIdet before = IdetOf(source);
    ASSERT_GT(before.Interlaced(), before.Progressive * 4) << "the fixture is not interlaced";
    const std::string out = Convert(source, std::string("--profile ") + kPreset);
    ASSERT_FALSE(out.empty());
    const TIdet after = IdetOf(out);
    EXPECT_GT(after.Progressive, 4 * after.Interlaced())
        << "tff " << after.Tff << " bff " << after.Bff << " progressive " << after.Progressive;
    const ProbeResult probe = Probe(out, true);
    ASSERT_NE(probe.First("video"), nullptr);
    EXPECT_EQ(probe.First("video")->Str("r_frame_rate"), "25/1");  // one frame per frame
  }
}

TEST(CliPicture, BobMakesAFrameOfEachField) {
  const std::string out = Convert(InterlacedTopFirst(), std::string("--profile ") + kPreset + " --deinterlace bob");
  ASSERT_FALSE(out.empty());
  const ProbeResult probe = Probe(out, true);
  ASSERT_NE(probe.First("video"), nullptr);
  EXPECT_EQ(probe.First("video")->Str("r_frame_rate"), "50/1");
  EXPECT_NEAR(probe.First("video")->Int("nb_read_frames"), 150, 3);
  const TIdet after = IdetOf(out);
  EXPECT_GT(after.Progressive, 4 * after.Interlaced());
}

TEST(CliPicture, TelecinedFilmGetsItsFilmFramesBack) {
  // 4 s of 23.976 fps film, stored losslessly as the reference (in MP4, whose clock holds the
  // film's times exactly, so that psnr pairs the pictures by time), and telecined to 29.97 fps.
  const std::string film = MakeMedia(
      "pic_film.mp4", "-f lavfi -i testsrc2=size=320x240:rate=24000/1001 -t 4 -c:v libx264 -qp 0 -pix_fmt yuv420p");
  const std::string telecined = MakeMedia(
      "pic_telecined.mp4", "-i " + ShellQuote(film) + " -vf telecine=first_field=top:pattern=23 -c:v libx264 -crf 10");
  const ProbeResult source = Probe(telecined, true);
  ASSERT_EQ(source.First("video")->Str("r_frame_rate"), "30000/1001");
  const std::string out = Convert(telecined, std::string("--profile ") + kPreset);
  ASSERT_FALSE(out.empty());
  const ProbeResult probe = Probe(out, true);
  ASSERT_NE(probe.First("video"), nullptr);
  EXPECT_EQ(probe.First("video")->Str("r_frame_rate"), "24000/1001");
  EXPECT_NEAR(probe.First("video")->Int("nb_read_frames"), 96, 2);
  const double psnr = PicturePsnr(out, film);
  EXPECT_GE(psnr, 35.0);
}

TEST(CliPicture, BlackBordersAreCutBeforeScaling) {
  // A 2.35:1 picture in a 4:3 frame: 64 black lines above and 40 below.
  const std::string letterboxed = MakeMedia(
      "pic_letterbox.mp4",
      "-f lavfi -i testsrc=size=320x136:rate=25 -t 3 -vf pad=320:240:0:64:black,format=yuv420p -c:v libx264 -crf 16");
  std::string log;
  const std::string out = Convert(letterboxed, std::string("--profile ") + kPreset, ".mp4", &log);
  ASSERT_FALSE(out.empty());
  const ProbeResult probe = Probe(out);
  ASSERT_NE(probe.First("video"), nullptr);
  EXPECT_EQ(probe.First("video")->Int("width"), 320);
  EXPECT_EQ(probe.First("video")->Int("height"), 136);
  // cropdetect finds nothing left to cut.
  std::string detect;
  RunCommand(
      "ffmpeg -nostdin -hide_banner -i " + ShellQuote(out) + " -vf cropdetect=limit=24:round=2:reset=0 -f null - 2>&1",
      &detect);
  const size_t at = detect.rfind("crop=");
  ASSERT_NE(at, std::string::npos) << detect;
  EXPECT_EQ(detect.substr(at, detect.find_first_of("\r\n", at) - at), "crop=320:136:0:0");

  // The user's own option text: the borders are cut only when --crop auto asks.
  const std::string own =
      Convert(letterboxed, "--extension .mp4 --options \"-c:v libx264 -preset ultrafast -an\" --crop auto");
  ASSERT_FALSE(own.empty());
  EXPECT_EQ(Probe(own).First("video")->Int("height"), 136);
  const std::string ownWhole =
      Convert(letterboxed, "--extension .mp4 --options \"-c:v libx264 -preset ultrafast -an\"");
  ASSERT_FALSE(ownWhole.empty());
  EXPECT_EQ(Probe(ownWhole).First("video")->Int("height"), 240);

  // --crop none keeps the frame as it is.
  const std::string kept = Convert(letterboxed, std::string("--profile ") + kPreset + " --crop none");
  ASSERT_FALSE(kept.empty());
  EXPECT_EQ(Probe(kept).First("video")->Int("height"), 240);
}

TEST(CliPicture, CleanSourcesAreLeftAsTheyAre) {
  // Progressive, full frame: the automatic settings add nothing to the option text.
  const std::string clean = MakeMedia(
      "pic_clean.mp4", "-f lavfi -i testsrc2=size=320x240:rate=25 -t 2 -c:v libx264 -crf 16 -pix_fmt yuv420p");
  const std::string dir = Workspace({{"in.mp4", clean}});
  std::string automatic, off;
  ASSERT_EQ(RunCli(dir, std::string("--profile ") + kPreset + " --report auto.json -o a in.mp4", &automatic), 0)
      << automatic;
  ASSERT_EQ(
      RunCli(dir, std::string("--profile ") + kPreset + " --deinterlace off --crop none --report off.json -o b in.mp4",
             &off),
      0)
      << off;
  const std::regex options("\"options\": (\"[^\"]*\")");
  std::smatch a, b;
  const std::string autoReport = ReadFile(dir + "/auto.json"), offReport = ReadFile(dir + "/off.json");
  ASSERT_TRUE(std::regex_search(autoReport, a, options)) << autoReport;
  ASSERT_TRUE(std::regex_search(offReport, b, options)) << offReport;
  EXPECT_EQ(a[1].str(), b[1].str());
  EXPECT_EQ(a[1].str().find("bwdif"), std::string::npos);
  EXPECT_EQ(a[1].str().find("crop="), std::string::npos);
  EXPECT_GE(PicturePsnr(dir + "/a/in.mp4", clean), 38.0);
}

TEST(CliPicture, TheDvdKeepsAnInterlacedSourceInterlacedInItsOrder) {
  struct TCase {
    const char* Scan;
    const char* FieldOrder;  // as ffprobe names the output's
  } cases[] = {{"tff", "tt"}, {"bff", "bb"}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Scan);
    const std::string source =
        MakeMedia(std::string("pic_dvd_waves_") + c.Scan + ".mp4",
                  "-f lavfi -i \"" + MovingWavesSource("720x576", "50") + "\" -t 1 -vf interlace=scan=" + c.Scan +
                      ",format=yuv420p -c:v libx264 -crf 16");
    const std::string out = Convert(source, "--profile \"DVD/DVD PAL\"", ".mpg");
    ASSERT_FALSE(out.empty());
    const ProbeResult probe = Probe(out);
    ASSERT_NE(probe.First("video"), nullptr);
    EXPECT_EQ(probe.First("video")->Str("field_order"), c.FieldOrder);
    const TIdet after = IdetOf(out);
    EXPECT_GT(after.Interlaced(), 4 * after.Progressive);
  }
}

TEST(CliPicture, FlipAndGreyReachTheOutput) {
  const std::string clean = MakeMedia(
      "pic_colour.mp4", "-f lavfi -i testsrc2=size=320x240:rate=25 -t 1 -c:v libx264 -crf 12 -pix_fmt yuv420p");
  std::string log;
  const std::string flipped =
      Convert(clean, std::string("--profile ") + kPreset + " --flip h --report -", ".mp4", &log);
  ASSERT_FALSE(flipped.empty());
  EXPECT_GE(PicturePsnr(flipped, clean, "hflip"), 35.0);
  EXPECT_LT(PicturePsnr(flipped, clean), 20.0);

  const std::string grey =
      Convert(clean, std::string("--profile ") + kPreset + " --grayscale --sharpen light --denoise light");
  ASSERT_FALSE(grey.empty());
  int w = 0, h = 0;
  const std::vector<uint8_t> yuv = DecodeFrame(grey, 0.5, "yuv444p", &w, &h);
  ASSERT_EQ(yuv.size(), static_cast<size_t>(w) * h * 3);
  int farFromGrey = 0;
  for (size_t i = static_cast<size_t>(w) * h; i < yuv.size(); ++i) farFromGrey += std::abs(yuv[i] - 128) > 3;
  EXPECT_EQ(farFromGrey, 0);
}

TEST(CliPicture, CommandLineValues) {
  struct TCase {
    std::vector<const char*> Words;
    bool Good;
    std::string Deinterlace, CropBorders, Denoise, Flip;
  };
  const TCase cases[] = {
      {{"--deinterlace", "bob", "a.mp4"}, true, "Bob", "", "", ""},
      {{"--deinterlace", "yadif", "a.mp4"}, false, "", "", "", ""},
      {{"--crop", "auto", "a.mp4"}, true, "", "on", "", ""},
      {{"--crop", "none", "a.mp4"}, true, "", "off", "", ""},
      {{"--crop", "auto", "--crop", "10:10:0:0", "a.mp4"}, true, "", "", "", ""},  // the last one counts
      {{"--crop", "wide", "a.mp4"}, false, "", "", "", ""},
      {{"--denoise", "strong", "--flip", "v", "a.mp4"}, true, "", "", "Strong", "Vertical"},
      {{"--denoise", "max", "a.mp4"}, false, "", "", "", ""},
      {{"--flip", "x", "a.mp4"}, false, "", "", "", ""},
      // They change a profile: not for the single-job form.
      {{"--options", "-c:v mpeg4", "--output", "o.avi", "--deinterlace", "on", "a.mp4"}, false, "", "", "", ""},
      {{"--options", "-c:v mpeg4", "--output", "o.avi", "--grayscale", "a.mp4"}, false, "", "", "", ""},
  };
  for (const TCase& c : cases) {
    std::vector<const char*> argv{"tellamo-cli"};
    argv.insert(argv.end(), c.Words.begin(), c.Words.end());
    TCliArgs args;
    std::string error;
    const bool ok = ParseCliArgs(static_cast<int>(argv.size()), argv.data(), args, error);
    SCOPED_TRACE(c.Words.front() + std::string(" ") + c.Words[1]);
    EXPECT_EQ(ok, c.Good) << error;
    if (!ok) {
      EXPECT_FALSE(error.empty());
      continue;
    }
    EXPECT_EQ(args.Deinterlace, c.Deinterlace);
    EXPECT_EQ(args.CropBorders, c.CropBorders);
    EXPECT_EQ(args.Denoise, c.Denoise);
    EXPECT_EQ(args.Flip, c.Flip);
  }
}

}  // namespace
