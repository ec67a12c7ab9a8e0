// An input started with "-ss": the output begins with the picture at the start, not with the
// pictures between the key frame the seek lands on and the start.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "JobTestSupport.h"
#include "common/Probe.h"

using namespace tellamo;

namespace tellamo::testing {
namespace {

TEST(TranscodeSeekTest, TheOutputStartsWithThePictureAtTheSeekPoint) {
  // 10 pictures a second, a key frame every 3 s: every start below lands between key frames.
  const std::string input = MakeMedia("engine-seek-10fps.mp4",
                                      "-f lavfi -i testsrc=size=64x48:rate=10 -t 10 -c:v libx264 -preset ultrafast -g 30");
  const struct {
    const char* inputOptions;
    double start;    // the first picture of the output, in the input
    int frames;
  } cases[] = {
      {"-ss 2.5 -t 5", 2.5, 50},
      {"-ss 2.45 -t 5", 2.5, 50},  // between pictures: the next one
      {"-ss 4", 4.0, 60},
      {"-t 3", 0.0, 30},
  };
  for (const auto& c : cases) {
    const std::string out = TempDir() + "/seek.mkv";
    TTestJob job;
    ASSERT_EQ(job.AddInput(input, c.inputOptions), 0) << job.LastErrMsg();
    ASSERT_EQ(job.SetOutput(out, "-c:v ffv1 -an"), 0) << job.LastErrMsg();
    RunToEnd(job);
    ASSERT_TRUE(job.Finished()) << c.inputOptions << ": " << job.FatalMessage();
    const ProbeResult p = Probe(out, true);
    ASSERT_TRUE(p.ok && p.First("video")) << c.inputOptions << ": " << p.error;
    EXPECT_EQ(p.First("video")->Int("nb_read_frames"), c.frames) << c.inputOptions;
    const std::vector<uint8_t> first = DecodeFrame(out, 0.0, "gray");
    const std::vector<uint8_t> expected = DecodeFrame(input, c.start, "gray");
    ASSERT_FALSE(expected.empty());
    EXPECT_TRUE(first == expected) << c.inputOptions << ": the first picture is not the one at " << c.start << " s";
  }
}

}  // namespace
}  // namespace tellamo::testing

namespace tellamo::testing {
namespace {

// ---- the span after a start: times, pictures and sound --------------------------------------

// 10 s at 25 fps, a key frame every 2 s (and nowhere else). Each picture carries its own number:
// the left half's grey is 16 + 14 × (n mod 16), the right half's 16 + 14 × (n / 16 mod 16), so a
// decoded picture tells which source picture it is even after lossy coding. The sound is a
// 1 kHz beep from k + 0.5 s to k + 0.6 s of every second k, silence otherwise.
std::string NumberedPicturesWithBeeps() {
  return MakeMedia(
      "engine-seek-numbered.mp4",
      "-f lavfi -i \"color=black:size=64x48:rate=25,format=yuv420p,"
      "geq=lum='if(lt(X,W/2),16+mod(N,16)*14,16+mod(floor(N/16),16)*14)':cb=128:cr=128\" "
      "-f lavfi -i \"aevalsrc=exprs='if(between(mod(t,1),0.5,0.6),0.8*sin(2*PI*1000*t),0)':s=44100\" "
      "-t 10 -c:v libx264 -preset ultrafast -g 50 -sc_threshold 0 -c:a aac -shortest");
}

// Presentation times (seconds) of the video frames of `path`, as ffprobe decodes them.
std::vector<double> VideoFrameTimes(const std::string& path) {
  std::string out;
  if (RunCommand("ffprobe -v error -select_streams v:0 -show_entries frame=best_effort_timestamp_time -of csv=p=0 " +
                     ShellQuote(path),
                 &out) != 0)
    return {};
  return NumberPerLine(out);
}

// The source picture number each video frame of `path` shows, in decoding order (-1 where the
// two halves are not flat greys of the pattern).
std::vector<int> PictureNumbers(const std::string& path) {
  const std::string raw = TempDir() + "/pictures.gray";
  std::vector<int> numbers;
  if (RunCommand("ffmpeg -nostdin -v error -y -i " + ShellQuote(path) +
                 " -map 0:v:0 -fps_mode passthrough -f rawvideo -pix_fmt gray " + ShellQuote(raw)) != 0)
    return numbers;
  std::ifstream f(raw, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  constexpr int kW = 64, kH = 48;
  const auto digit = [&bytes](size_t picture, int x0) {
    double sum = 0;
    for (int y = 16; y < 32; ++y)
      for (int x = x0; x < x0 + 16; ++x) sum += static_cast<uint8_t>(bytes[picture * kW * kH + y * kW + x]);
    // Grey output is full range: a luma step of 14 becomes 14 × 255 / 219.
    const double d = sum / 256 / (14.0 * 255 / 219);
    return std::fabs(d - std::round(d)) < 0.3 ? static_cast<int>(std::lround(d)) : -100;
  };
  for (size_t p = 0; (p + 1) * kW * kH <= bytes.size(); ++p) {
    const int low = digit(p, 8), high = digit(p, 40);
    numbers.push_back(low < 0 || high < 0 ? -1 : high * 16 + low);
  }
  return numbers;
}

// Output time (seconds) of the first beep of the output's sound: where the decoded samples
// first rise above half the beep's level, from the audio stream's start.
double FirstBeepTime(const std::string& path, double audioStart) {
  const std::vector<int16_t> samples = DecodeAudio(path, 1, 44100);
  for (size_t i = 0; i < samples.size(); ++i)
    if (std::abs(static_cast<int>(samples[i])) > 13000) return audioStart + static_cast<double>(i) / 44100;
  return NAN;
}

// The sound of a span is the source's from the sample at the start on: a steady tone fills the
// output from its first sample (MP4 leaves the encoder's priming out), whether the start lies on
// a sound frame's first sample or inside a frame, given to the input or to the output.
TEST(TranscodeSeekTest, TheSoundStartsWithTheSampleAtTheStart) {
  const std::string input = MakeMedia("engine-seek-tone.mp4",
                                      "-f lavfi -i sine=f=440:sample_rate=44100 -f lavfi -i testsrc=size=64x48:rate=25 "
                                      "-t 8 -c:a aac -c:v libx264 -preset ultrafast");
  for (const bool onOutput : {false, true}) {
    for (const char* start : {"3.305", "4.123", "2.0"}) {
      const std::string what = std::string(onOutput ? "output" : "input") + " -ss " + start;
      const std::string out = TempDir() + "/tone.mp4";
      std::remove(out.c_str());
      const std::string span = std::string("-ss ") + start + " -t 2 ";
      TTestJob job;
      ASSERT_EQ(job.AddInput(input, onOutput ? "" : span), 0) << what << ": " << job.LastErrMsg();
      ASSERT_EQ(job.SetOutput(out, (onOutput ? span : std::string()) + "-vn -c:a aac"), 0) << what;
      RunToEnd(job);
      ASSERT_TRUE(job.Finished()) << what << ": " << job.FatalMessage();
      const std::vector<int16_t> samples = DecodeAudio(out, 1, 44100);
      ASSERT_GE(samples.size(), 88200u - 44) << what;
      EXPECT_LE(samples.size(), 88200u + 1024) << what;
      // The tone's peaks are about 4000: each stretch of 100 samples (a third of its period) reaches
      // well over a quarter of that, silence or the encoder's priming does not.
      for (size_t i = 0; i + 100 <= 2000; i += 100) {
        int peak = 0;
        for (size_t k = i; k < i + 100; ++k) peak = std::max(peak, std::abs(static_cast<int>(samples[k])));
        EXPECT_GT(peak, 1000) << what << ": samples " << i << " to " << i + 100;
      }
    }
  }
}

TEST(TranscodeSeekTest, TheSpanFromAStartIsInStepWithTheSource) {
  const std::string input = NumberedPicturesWithBeeps();
  constexpr double kFrame = 0.04, kSpan = 2.0;
  const struct {
    double start;
    int firstPicture;  // the source picture at the start, or the first after it
  } starts[] = {
      {2.0, 50},    // on a key frame
      {3.3, 83},    // between two pictures (3.28 and 3.32), a key frame 1.3 s before
      {3.305, 83},  // the same, a quarter of a picture before the next one
      {5.99, 150},  // just before a key frame: the picture at 6.00 is the first
  };
  const struct {
    const char* extension;
    const char* audio;  // encoder, or nullptr for no sound
  } targets[] = {
      {"mkv", nullptr}, {"mkv", "libmp3lame"}, {"avi", nullptr},
      {"avi", "libmp3lame"}, {"mp4", nullptr}, {"mp4", "aac"},
  };
  // The start as an input option (a seek, then what lies before the start is decoded only) and
  // as an output option (everything decoded from the file's start, the output takes the span).
  for (const bool onOutput : {false, true})
  for (const auto& s : starts) {
    for (const auto& t : targets) {
      const std::string what = std::string(t.extension) + (t.audio ? std::string(" + ") + t.audio : " video only") +
                               (onOutput ? ", output" : ", input") + " -ss " + std::to_string(s.start);
      const std::string out = TempDir() + "/span." + t.extension;
      std::remove(out.c_str());
      TTestJob job;
      char span[64];
      std::snprintf(span, sizeof span, "-ss %.3f -t %.1f ", s.start, kSpan);
      ASSERT_EQ(job.AddInput(input, onOutput ? "" : span), 0) << what << ": " << job.LastErrMsg();
      const std::string options = std::string(onOutput ? span : "") + "-c:v mpeg4 -q:v 3 " +
                                  (t.audio ? std::string("-c:a ") + t.audio : "-an");
      ASSERT_EQ(job.SetOutput(out, options), 0) << what << ": " << job.LastErrMsg();
      RunToEnd(job);
      ASSERT_TRUE(job.Finished()) << what << ": " << job.FatalMessage();

      // Pictures: the span's own, each once, in order, on an even grid that starts at (about) 0.
      const std::vector<double> times = VideoFrameTimes(out);
      const std::vector<int> numbers = PictureNumbers(out);
      EXPECT_EQ(times.size(), 50u) << what;
      if (times.empty() || numbers.size() != times.size()) {
        ADD_FAILURE() << what << ": " << times.size() << " frame times, " << numbers.size() << " pictures read";
        continue;
      }
      EXPECT_NEAR(times[0], 0, kFrame) << what;
      for (size_t k = 0; k < times.size(); ++k) {
        EXPECT_EQ(numbers[k], s.firstPicture + static_cast<int>(k)) << what << ": picture " << k;
        EXPECT_NEAR(times[k] - times[0], static_cast<double>(k) * kFrame, 0.002) << what << ": picture " << k;
      }
      if (!t.audio) continue;

      // Sound: starts at (about) 0, is the source's from the start on, and is as long as the span.
      const ProbeResult p = Probe(out);
      ASSERT_TRUE(p.ok && p.First("audio")) << what << ": " << p.error;
      const double audioStart = p.First("audio")->Num("start_time", 0);
      EXPECT_NEAR(audioStart, 0, kFrame) << what;
      // The picture of source time T shows at T - start; the first beep of the span (source
      // k + 0.5 s) sounds at k + 0.5 - start too, and the two agree within a picture.
      const double beepSource = std::floor(s.start - 0.5) + 1.5;
      const double beep = FirstBeepTime(out, audioStart);
      const double pictureLag = times[0] - (s.firstPicture * kFrame - s.start);
      EXPECT_NEAR(beep, beepSource - s.start, kFrame) << what;
      // AVI cannot say that an MP3 stream begins with the encoder's priming (1105 samples): its
      // sound comes that much late on top.
      const double unsaidPriming = std::string(t.extension) == "avi" ? 1105.0 / 44100 : 0;
      EXPECT_NEAR(beep - (beepSource - s.start), pictureLag, kFrame + unsaidPriming)
          << what << ": sound and pictures apart";
      const std::vector<int16_t> samples = DecodeAudio(out, 1, 44100);
      // An encoder's priming and its last frame's padding may add up to one frame each.
      EXPECT_GE(static_cast<double>(samples.size()) / 44100, kSpan - 0.001) << what;
      EXPECT_LE(static_cast<double>(samples.size()) / 44100, kSpan + 2 * 1152.0 / 44100) << what;
      if (std::string(t.extension) == "mp4") {
        // MP4 keeps the encoder's priming and padding out of the stream's length: exact to the sample.
        EXPECT_NEAR(p.First("audio")->Num("duration"), kSpan, 0.001) << what;
      }
    }
  }
}

}  // namespace
}  // namespace tellamo::testing
