// The conformance check: what it measures agrees with ffprobe, every limit can refuse a file and a
// file within all of them fits.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/Fixtures.h"
#include "common/Probe.h"
#include "common/ShippedPresets.h"
#include "profiles/Conformance.h"
#include "profiles/PresetDocument.h"
#include "PresetFiles.h"

using namespace tellamo;
using namespace tellamo::testing;
namespace fs = std::filesystem;

namespace {

// 2 s of H.264 Main@3.1 with a key frame every second, and 48 kHz stereo AAC, in MP4.
std::string Mp4() {
  return MakeMedia("conformance_main31.mp4",
                   "-f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 -t 2 "
                   "-ac 2 -c:v libx264 -preset veryfast -profile:v main -level 3.1 -g 25 -keyint_min 25 "
                   "-sc_threshold 0 -pix_fmt yuv420p -b:v 300k -c:a aac -shortest");
}

// An MPEG program stream: no index, every packet is read; key frames every 12 pictures.
std::string Mpeg() {
  return MakeMedia("conformance_gop12.mpg",
                   "-f lavfi -i testsrc=size=352x288:rate=25 -f lavfi -i sine=sample_rate=44100 -t 2 -ac 2 "
                   "-c:v mpeg2video -g 12 -b:v 1000k -c:a mp2 -f mpeg");
}

// Matroska with 5.1 Opus, key frames every 10 pictures.
std::string Mkv() {
  return MakeMedia("conformance_gop10.mkv",
                   "-f lavfi -i testsrc=size=240x320:rate=30 -f lavfi -i sine=sample_rate=48000 -t 2 "
                   "-c:v libx264 -preset veryfast -profile:v high -g 10 -keyint_min 10 -sc_threshold 0 "
                   "-pix_fmt yuv420p -c:a libopus -ac 6 -shortest");
}

// What ffprobe reads of the first video stream's packets: bytes, span and the longest stretch
// from a key frame to the next one (or the end).
struct TProbedPackets {
  double Bytes = 0, First = 1e30, End = -1e30, MaxKeyInterval = 0;
};

TProbedPackets ProbePackets(const std::string& file) {
  std::string out;
  EXPECT_EQ(RunCommand("ffprobe -v error -select_streams v:0 -show_entries packet=pts_time,duration_time,size,flags "
                       "-of csv=p=0 " + ShellQuote(file),
                       &out),
            0);
  TProbedPackets p;
  std::vector<double> keys;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    double pts = 0, duration = 0, size = 0;
    char flags[16] = {};
    if (std::sscanf(line.c_str(), "%lf,%lf,%lf,%15s", &pts, &duration, &size, flags) != 4) continue;
    p.Bytes += size;
    p.First = std::min(p.First, pts);
    p.End = std::max(p.End, pts + duration);
    if (flags[0] == 'K') keys.push_back(pts);
  }
  std::sort(keys.begin(), keys.end());
  for (size_t i = 0; i < keys.size(); ++i)
    p.MaxKeyInterval = std::max(p.MaxKeyInterval, (i + 1 < keys.size() ? keys[i + 1] : p.End) - keys[i]);
  return p;
}

class ConformanceMeasure : public ::testing::TestWithParam<std::string (*)()> {};

// The probe's facts agree with ffprobe's, whether they come from the MP4 index or from the packets.
TEST_P(ConformanceMeasure, AgreesWithFfprobe) {
  const std::string file = GetParam()();
  TMediaFacts facts;
  std::string error;
  ASSERT_TRUE(MeasureMedia(file, facts, error)) << error;
  const ProbeResult probe = Probe(file);
  ASSERT_TRUE(probe.ok) << probe.error;
  const ProbeStream* video = probe.First("video");
  ASSERT_NE(video, nullptr);
  EXPECT_EQ(facts.Container, probe.format.Str("format_name"));
  ASSERT_TRUE(facts.HasVideo);
  EXPECT_EQ(facts.VideoCodec, video->Codec());
  EXPECT_EQ(facts.Profile, video->Str("profile"));
  EXPECT_EQ(facts.Width, video->Int("width"));
  EXPECT_EQ(facts.Height, video->Int("height"));
  if (video->Codec() == "h264") {
    EXPECT_DOUBLE_EQ(facts.Level, video->Int("level") / 10.0);
  }
  const std::string rate = video->Str("avg_frame_rate");
  const double num = std::stod(rate.substr(0, rate.find('/'))), den = std::stod(rate.substr(rate.find('/') + 1));
  EXPECT_NEAR(facts.FrameRate, num / den, 1e-6);

  const TProbedPackets packets = ProbePackets(file);
  EXPECT_NEAR(facts.VideoBitrate, packets.Bytes * 8 / (packets.End - packets.First), facts.VideoBitrate * 0.01);
  EXPECT_NEAR(facts.MaxKeyInterval, packets.MaxKeyInterval, 0.002);

  ASSERT_EQ(facts.Audio.size(), static_cast<size_t>(probe.Count("audio")));
  EXPECT_EQ(facts.Audio[0].Codec, probe.First("audio")->Codec());
  EXPECT_EQ(facts.Audio[0].Channels, probe.First("audio")->Int("channels"));
  EXPECT_EQ(facts.Audio[0].SampleRate, probe.First("audio")->Int("sample_rate"));
}

INSTANTIATE_TEST_SUITE_P(Files, ConformanceMeasure, ::testing::Values(&Mp4, &Mpeg, &Mkv),
                         [](const auto& info) { return std::string(info.index == 0 ? "Mp4Index" : info.index == 1 ? "MpegPackets" : "MatroskaPackets"); });

TEST(ConformanceMeasure, KnownFactsOfTheFixtures) {
  TMediaFacts facts;
  std::string error;
  ASSERT_TRUE(MeasureMedia(Mp4(), facts, error)) << error;
  EXPECT_EQ(facts.Profile, "Main");
  EXPECT_EQ(facts.LevelText, "3.1");
  EXPECT_NEAR(facts.MaxKeyInterval, 1.0, 0.001);
  ASSERT_TRUE(MeasureMedia(Mpeg(), facts, error)) << error;
  EXPECT_NEAR(facts.MaxKeyInterval, 0.48, 0.001);
  ASSERT_TRUE(MeasureMedia(Mkv(), facts, error)) << error;
  EXPECT_NEAR(facts.MaxKeyInterval, 10 / 30.0, 0.002);
  EXPECT_EQ(facts.Audio.at(0).Channels, 6);
}

TPresetLimits FittingLimits() {
  TPresetLimits l;
  l.Target = "Test player";
  l.Containers = {"mp4", "mov"};
  l.VideoCodecs = {"h264"};
  l.Profiles = {"Constrained Baseline", "Main"};
  l.MaxLevel = TLimitNumber{3.1, "3.1"};
  l.MaxWidth = TLimitNumber{320, "320"};
  l.MaxHeight = TLimitNumber{240, "240"};
  l.MaxFrameRate = TLimitNumber{25, "25"};
  l.MaxVideoBitrate = TLimitNumber{2e6, "2000k"};
  l.MaxKeyInterval = TLimitNumber{1, "1"};
  l.AudioCodecs = {"aac"};
  l.MaxChannels = TLimitNumber{2, "2"};
  l.MaxSampleRate = TLimitNumber{48000, "48000"};
  return l;
}

TEST(Conformance, AFileWithinEveryLimitFits) {
  const TConformanceResult r = CheckFileConformance(Mp4(), FittingLimits());
  EXPECT_TRUE(r.Pass) << r.Summary;
  EXPECT_EQ(r.Error, "");
  EXPECT_EQ(r.Summary, "fits Test player: H.264 Main@3.1, 320x240, 25 fps \u2713");
  ASSERT_EQ(r.Checks.size(), 12u);
  for (const TConformanceCheck& c : r.Checks) EXPECT_TRUE(c.Pass) << c.Name << ": " << c.Actual;
  EXPECT_EQ(r.Checks[0].Name, "container");
  EXPECT_EQ(r.Checks[3].Name, "level");
  EXPECT_EQ(r.Checks[3].Expected, "3.1");
  EXPECT_EQ(r.Checks[3].Actual, "3.1");
}

// Each limit, set just below what the file has, refuses it with the reason first.
TEST(Conformance, EachLimitBrokenAloneRefusesTheFileAndSaysWhy) {
  struct Case {
    const char* check;
    void (*tighten)(TPresetLimits&);
    const char* summary;
  } cases[] = {
      {"container", [](TPresetLimits& l) { l.Containers = {"avi"}; },
       "does not fit Test player: container mov,mp4,m4a,3gp,3g2,mj2 is not avi"},
      {"video codec", [](TPresetLimits& l) { l.VideoCodecs = {"mpeg4", "h263"}; },
       "does not fit Test player: video codec h264 is not mpeg4 or h263"},
      {"profile", [](TPresetLimits& l) { l.Profiles = {"Constrained Baseline"}; },
       "does not fit Test player: profile Main is not Constrained Baseline"},
      {"level", [](TPresetLimits& l) { l.MaxLevel = TLimitNumber{3.0, "3.0"}; },
       "does not fit Test player: level 3.1 is above 3.0"},
      {"width", [](TPresetLimits& l) { l.MaxWidth = TLimitNumber{319, "319"}; },
       "does not fit Test player: width 320 is above 319"},
      {"height", [](TPresetLimits& l) { l.MaxHeight = TLimitNumber{239, "239"}; },
       "does not fit Test player: height 240 is above 239"},
      {"frame rate", [](TPresetLimits& l) { l.MaxFrameRate = TLimitNumber{24, "24"}; },
       "does not fit Test player: frame rate 25 fps is above 24"},
      {"video bit rate", [](TPresetLimits& l) { l.MaxVideoBitrate = TLimitNumber{50e3, "50k"}; }, nullptr},
      {"key-frame interval", [](TPresetLimits& l) { l.MaxKeyInterval = TLimitNumber{0.5, "0.5"}; },
       "does not fit Test player: key-frame interval 1 s is above 0.5"},
      {"audio codec", [](TPresetLimits& l) { l.AudioCodecs = {"mp3"}; },
       "does not fit Test player: audio codec aac is not mp3"},
      {"audio channels", [](TPresetLimits& l) { l.MaxChannels = TLimitNumber{1, "1"}; },
       "does not fit Test player: audio channels 2 is above 1"},
      {"sample rate", [](TPresetLimits& l) { l.MaxSampleRate = TLimitNumber{44100, "44100"}; },
       "does not fit Test player: sample rate 48000 is above 44100"},
  };
  TMediaFacts facts;
  std::string error;
  ASSERT_TRUE(MeasureMedia(Mp4(), facts, error)) << error;
  for (const Case& c : cases) {
    TPresetLimits limits = FittingLimits();
    c.tighten(limits);
    const TConformanceResult r = CheckConformance(facts, limits);
    EXPECT_FALSE(r.Pass) << c.check;
    int failed = 0;
    for (const TConformanceCheck& check : r.Checks)
      if (!check.Pass) {
        ++failed;
        EXPECT_EQ(check.Name, c.check);
      }
    EXPECT_EQ(failed, 1) << c.check;
    if (c.summary) {
      EXPECT_EQ(r.Summary, c.summary);
    }
  }
  // The bit rate's text depends on the encoder; its form does not.
  TPresetLimits limits = FittingLimits();
  limits.MaxVideoBitrate = TLimitNumber{50e3, "50k"};
  const std::string summary = CheckConformance(facts, limits).Summary;
  EXPECT_EQ(summary.rfind("does not fit Test player: video bit rate ", 0), 0u) << summary;
  EXPECT_NE(summary.find("k is above 50k"), std::string::npos) << summary;
}

// 30000/1001 pictures per second is what "29.97" means; 30 is above it.
TEST(Conformance, NtscRatesMeetTheirRoundedLimit) {
  TMediaFacts facts;
  facts.HasVideo = true;
  facts.VideoCodec = "mpeg2video";
  facts.Width = 720;
  facts.Height = 480;
  TPresetLimits limits;
  limits.Target = "DVD";
  limits.MaxFrameRate = TLimitNumber{29.97, "29.97"};
  facts.FrameRate = 30000.0 / 1001;
  EXPECT_TRUE(CheckConformance(facts, limits).Pass);
  facts.FrameRate = 30;
  EXPECT_EQ(CheckConformance(facts, limits).Summary, "does not fit DVD: frame rate 30 fps is above 29.97");
}

// Audio-only files have no picture for the video limits to refuse; what is unknown never fits.
TEST(Conformance, MissingStreamsAndUnknownFacts) {
  const TConformanceResult audioOnly = CheckFileConformance(AudioOnlyM4a(), FittingLimits());
  EXPECT_TRUE(audioOnly.Pass) << audioOnly.Summary;
  EXPECT_EQ(audioOnly.Summary, "fits Test player: AAC, 2 channels, 48000 Hz \u2713");
  for (const TConformanceCheck& c : audioOnly.Checks)
    if (c.Name == "width" || c.Name == "video codec") {
      EXPECT_EQ(c.Actual, "no video");
    }

  TMediaFacts facts;
  facts.Container = "mpeg";
  facts.HasVideo = true;
  facts.VideoCodec = "mpeg2video";  // a level scale the check does not compare
  TPresetLimits limits;
  limits.Target = "X";
  limits.MaxLevel = TLimitNumber{4, "4"};
  limits.Profiles = {"Main"};
  const TConformanceResult r = CheckConformance(facts, limits);
  EXPECT_FALSE(r.Pass);
  EXPECT_EQ(r.Summary, "does not fit X: profile unknown is not Main");
  EXPECT_EQ(r.Checks.at(1).Actual, "unknown");
}

TEST(Conformance, AFileThatCannotBeReadIsNoPass) {
  const std::string dir = TempDir();
  WriteText(dir + "/junk.mp4", "this is no media file");
  struct Case {
    std::string file;
  } cases[] = {{dir + "/junk.mp4"}, {dir + "/missing.mp4"}, {dir}};
  for (const Case& c : cases) {
    const TConformanceResult r = CheckFileConformance(c.file, FittingLimits());
    EXPECT_FALSE(r.Pass) << c.file;
    EXPECT_NE(r.Error, "") << c.file;
    EXPECT_EQ(r.Summary, "cannot check Test player: " + r.Error);
    ASSERT_EQ(r.Checks.size(), 1u);
    EXPECT_EQ(r.Checks[0].Name, "file");
    EXPECT_FALSE(r.Checks[0].Pass);
    EXPECT_EQ(r.Checks[0].Actual, r.Error);
  }
  EXPECT_EQ(CheckFileConformance(dir, FittingLimits()).Error, "not a regular file");
}

// An MP4 with its index at the front, cut in half: the index still lists every frame, but the
// frames are not all there.
TEST(Conformance, AnMp4CutShortIsNoPass) {
  const std::string whole = MakeMedia("conformance_faststart.mp4",
                                      "-f lavfi -i testsrc=size=320x240:rate=25 -t 4 -c:v libx264 -preset veryfast "
                                      "-g 25 -movflags +faststart");
  const std::string dir = TempDir();
  fs::copy_file(whole, dir + "/cut.mp4");
  fs::resize_file(dir + "/cut.mp4", fs::file_size(whole) / 2);
  TPresetLimits limits;
  limits.Target = "T";
  limits.VideoCodecs = {"h264"};
  EXPECT_TRUE(CheckFileConformance(whole, limits).Pass);
  const TConformanceResult r = CheckFileConformance(dir + "/cut.mp4", limits);
  EXPECT_FALSE(r.Pass);
  EXPECT_EQ(r.Error, "the file ends before its last video frame");
}

// A playlist names other files; the check reads only the file it was given.
TEST(Conformance, APlaylistIsNotFollowed) {
  const std::string dir = TempDir();
  fs::copy_file(Mp4(), dir + "/inner.mp4");
  WriteText(dir + "/list.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\ninner.mp4\n#EXT-X-ENDLIST\n");
  const TConformanceResult r = CheckFileConformance(dir + "/list.m3u8", FittingLimits());
  EXPECT_FALSE(r.Pass);
  EXPECT_NE(r.Error.find("playlist formats are not opened automatically"), std::string::npos) << r.Error;
}

TEST(Conformance, AStopRequestEndsTheCheck) {
  const std::atomic<bool> stop{true};
  const TConformanceResult r = CheckFileConformance(Mpeg(), FittingLimits(), &stop);
  EXPECT_FALSE(r.Pass);
  EXPECT_NE(r.Error, "");
}

TEST(Conformance, JsonCarriesPassTargetAndEveryCheck) {
  TConformanceResult r;
  r.Pass = false;
  r.Target = "iPad \"mini\"";
  r.Summary = "does not fit iPad: level 4.0 is above 3.1";
  r.Checks = {{"video codec", true, "h264", "h264", ""}, {"level", false, "3.1", "4.0", "level 4.0 is above 3.1"}};
  EXPECT_EQ(ConformanceJson(r),
            "{\"pass\":false,\"target\":\"iPad \\\"mini\\\"\","
            "\"checks\":[{\"name\":\"video codec\",\"pass\":true,\"expected\":\"h264\",\"actual\":\"h264\"},"
            "{\"name\":\"level\",\"pass\":false,\"expected\":\"3.1\",\"actual\":\"4.0\"}]}");
  // An unreadable file: its reason travels as the "file" check; control characters are escaped.
  TPresetLimits limits;
  limits.Target = "X\\Y\tZ";
  const std::string dir = TempDir();
  WriteText(dir + "/junk.mp4", "junk");
  const std::string json = ConformanceJson(CheckFileConformance(dir + "/junk.mp4", limits));
  EXPECT_EQ(json.rfind("{\"pass\":false,\"target\":\"X\\\\Y\\tZ\",\"checks\":[{\"name\":\"file\",\"pass\":false,"
                       "\"expected\":\"a readable media file\",\"actual\":\"Invalid data found when processing input\"}]}",
                       0),
            0u)
      << json;
}

}  // namespace

namespace {

// Frames of `bits` every `period` seconds, from 0.
std::vector<std::pair<double, double>> SteadyFrames(int count, double period, double bits) {
  std::vector<std::pair<double, double>> frames;
  for (int i = 0; i < count; ++i) frames.emplace_back(i * period, bits);
  return frames;
}

TPresetLimits ShippedLimits(const std::string& preset) {
  TPresetDocument doc;
  doc.Open(ProfileFolder() + "/" + preset + ".xml");
  return ReadPresetLimits(doc);
}

}  // namespace

// The buffered rate: a long steady stream's own rate (less the buffer's worth, spread over its
// length); a large picture that the buffer holds costs next to nothing beyond it; pictures in a row
// beyond the buffer raise it; one picture larger than the buffer can never pass.
TEST(Conformance, BufferedBitrateIsTheRateABufferOfTheSizeTakesIn) {
  const auto steady = SteadyFrames(2000, 0.04, 40000);  // 1 Mbit/s for 80 s
  // Over the whole stream the buffer holds its size: (all bits - buffer) / span.
  EXPECT_NEAR(BufferedBitrate(steady, 80000), (2000 * 40000.0 - 80000) / (1999 * 0.04), 2);
  auto burst = steady;
  burst[10].second = 200000;  // one picture of five times the size
  EXPECT_LT(BufferedBitrate(burst, 400000), 1e6);
  double total = 0;
  for (const auto& f : burst) total += f.second;
  EXPECT_GT(total / 80.0, BufferedBitrate(burst, 400000));
  // Three large pictures in a row: 100 kbit beyond the buffer within 0.08 s.
  auto row = steady;
  for (int i = 100; i < 103; ++i) row[static_cast<size_t>(i)].second = 100000;
  EXPECT_GT(BufferedBitrate(row, 200000), 1.2e6);
  EXPECT_TRUE(std::isinf(BufferedBitrate(burst, 150000)));
  EXPECT_EQ(BufferedBitrate({}, 100000), -1);
}

// A Video CD's 1150 kbit/s are those of its 40 KiB buffer: the ffmpeg program's own Video CD
// stream fits though its average is above them; a stream at a higher rate does not.
TEST(Conformance, AVideoCdStreamIsMeasuredWithTheDiscsBuffer) {
  const TPresetLimits limits = ShippedLimits("DVD/VCD PAL");
  ASSERT_TRUE(limits.VideoBuffer && limits.MaxVideoBitrate);
  const std::string vcd = MakeMedia("conformance_pal_vcd.mpg",
                                    "-f lavfi -i testsrc2=size=352x288:rate=25 -f lavfi -i sine=sample_rate=44100 "
                                    "-t 4 -target pal-vcd");
  TMediaFacts facts;
  std::string error;
  ASSERT_TRUE(MeasureMedia(vcd, facts, error)) << error;
  EXPECT_GT(facts.VideoBitrate, 1150e3);  // the plain average would refuse it
  const TConformanceResult fits = CheckFileConformance(vcd, limits);
  EXPECT_TRUE(fits.Pass) << fits.Summary;

  const std::string fast = MakeMedia("conformance_pal_vcd_fast.mpg",
                                     "-f lavfi -i testsrc2=size=352x288:rate=25 -f lavfi -i sine=sample_rate=44100 "
                                     "-t 4 -target pal-vcd -b:v 1600k -maxrate:v 1600k -minrate:v 1600k");
  const TConformanceResult over = CheckFileConformance(fast, limits);
  EXPECT_FALSE(over.Pass);
  EXPECT_NE(over.Summary.find("video bit rate"), std::string::npos) << over.Summary;
}
