// Audio end to end, checked on the decoded samples of the output: the volume change of -vol on
// every sample format a decoder delivers, and -async filling a gap in the input's audio.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "JobTestSupport.h"

using namespace tellamo;

namespace tellamo::testing {
namespace {

// One second of stereo 440 Hz: the left channel at 0.6 of full scale, the right at 0.3.
std::string Tone(const std::string& codecArgs, const std::string& extension) {
  std::string name = "e2e-tone-" + codecArgs + "." + extension;
  std::replace(name.begin(), name.end(), ' ', '_');
  return MakeMedia(name,
                   "-f lavfi -i aevalsrc='0.6*sin(2*PI*440*t)|0.3*sin(2*PI*440*t)':s=48000:c=stereo:d=1 " + codecArgs);
}

struct TLevels {
  size_t frames = 0;  // samples per channel
  int leftMax = 0, leftMin = 0, rightPeak = 0;
};

TLevels Measure(const std::vector<int16_t>& s) {
  TLevels l;
  l.frames = s.size() / 2;
  for (size_t i = 0; i + 1 < s.size(); i += 2) {
    l.leftMax = std::max<int>(l.leftMax, s[i]);
    l.leftMin = std::min<int>(l.leftMin, s[i]);
    l.rightPeak = std::max(l.rightPeak, std::abs(static_cast<int>(s[i + 1])));
  }
  return l;
}

TLevels ConvertWithVolume(const std::string& input, int volume) {
  const std::string out = TempDir() + "/vol" + std::to_string(volume) + ".wav";
  TTestJob job;
  EXPECT_EQ(job.AddInput(input), 0) << job.LastErrMsg();
  EXPECT_EQ(job.SetOutput(out, "-c:a pcm_s16le -vol " + std::to_string(volume)), 0) << job.LastErrMsg();
  RunToEnd(job);
  EXPECT_TRUE(job.Finished()) << job.FatalMessage();
  const std::vector<int16_t> samples = DecodeAudio(out);
  EXPECT_FALSE(samples.empty()) << out;
  return Measure(samples);
}

struct TVolumeCase {
  const char* name;
  const char* codecArgs;  // how the input is stored, which decides the decoder's sample format
  const char* extension;
  double tolerance;       // of the level ratios
};

class TranscodeVolumeTest : public ::testing::TestWithParam<TVolumeCase> {};

TEST_P(TranscodeVolumeTest, VolumeScalesTheDecodedSamples) {
  const TVolumeCase& c = GetParam();
  const std::string input = Tone(c.codecArgs, c.extension);
  const TLevels same = ConvertWithVolume(input, 256);
  const TLevels half = ConvertWithVolume(input, 128);
  const TLevels twice = ConvertWithVolume(input, 512);

  // 256 leaves the samples as the decoder gives them (about 0.6 and 0.3 of full scale).
  const TLevels decoded = Measure(DecodeAudio(input));
  ASSERT_GT(decoded.leftMax, 16000);
  ASSERT_GT(decoded.rightPeak, 8000);
  EXPECT_NEAR(same.leftMax, decoded.leftMax, c.tolerance * decoded.leftMax);
  EXPECT_NEAR(same.rightPeak, decoded.rightPeak, c.tolerance * decoded.rightPeak);
  // 128 halves the amplitude.
  EXPECT_NEAR(static_cast<double>(half.leftMax) / same.leftMax, 0.5, c.tolerance);
  EXPECT_NEAR(static_cast<double>(half.rightPeak) / same.rightPeak, 0.5, c.tolerance);
  // 512 doubles it: the right channel fits, the left (1.2 of full scale) is clipped at both ends.
  EXPECT_NEAR(static_cast<double>(twice.rightPeak) / same.rightPeak, 2.0, 2 * c.tolerance);
  // (Unsigned 8-bit samples top out at 127 / 128 of full scale.)
  EXPECT_GE(twice.leftMax, 32512);
  EXPECT_EQ(twice.leftMin, -32768);
  // The volume never changes the length.
  EXPECT_EQ(half.frames, same.frames);
  EXPECT_EQ(twice.frames, same.frames);
  EXPECT_NEAR(static_cast<double>(same.frames), 48000, 2048);
}

std::string VolumeName(const ::testing::TestParamInfo<TVolumeCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(
    SampleFormats, TranscodeVolumeTest,
    ::testing::Values(TVolumeCase{"Unsigned8", "-c:a pcm_u8", "wav", 0.02},
                      TVolumeCase{"Signed16", "-c:a pcm_s16le", "wav", 0.001},
                      TVolumeCase{"Signed32", "-c:a pcm_s32le", "wav", 0.001},
                      TVolumeCase{"Float", "-c:a pcm_f32le", "wav", 0.001},
                      TVolumeCase{"Double", "-c:a pcm_f64le", "wav", 0.001},
                      TVolumeCase{"PlanarFloatAac", "-c:a aac -b:a 192k", "m4a", 0.02},
                      TVolumeCase{"PlanarSigned16Mp2", "-c:a mp2 -b:a 256k", "mkv", 0.02}),
    VolumeName);

// One second of tone whose second half is stamped 0.5 s late: a hole of 0.5 s in the middle.
std::string GapTs() {
  return MakeMedia("e2e-audio-gap.ts",
                   "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=1 "
                   "-af \"asetpts='if(gte(T,0.5),PTS+0.5/TB,PTS)'\" -c:a mp2 -f mpegts");
}

int Peak(const std::vector<int16_t>& s, double from, double to, int rate) {
  int peak = 0;
  const size_t a = static_cast<size_t>(from * rate), b = std::min(s.size(), static_cast<size_t>(to * rate));
  for (size_t i = a; i < b; ++i) peak = std::max(peak, std::abs(static_cast<int>(s[i])));
  return peak;
}

struct TGapCase {
  const char* options;
  const char* extension;
  double seconds;  // of decoded audio in the output
  bool filled;
};

class TranscodeAudioGapTest : public ::testing::TestWithParam<TGapCase> {};

TEST_P(TranscodeAudioGapTest, AsyncFillsTheGapWithSilence) {
  const TGapCase& c = GetParam();
  const std::string out = TempDir() + "/gap." + c.extension;
  TTestJob job;
  ASSERT_EQ(job.AddInput(GapTs()), 0) << job.LastErrMsg();
  ASSERT_EQ(job.SetOutput(out, c.options), 0) << job.LastErrMsg();
  RunToEnd(job);
  ASSERT_TRUE(job.Finished()) << job.FatalMessage();
  const std::vector<int16_t> s = DecodeAudio(out, 1, 48000);
  ASSERT_FALSE(s.empty());
  EXPECT_NEAR(s.size() / 48000.0, c.seconds, 0.06) << c.options;
  EXPECT_GT(Peak(s, 0.05, 0.45, 48000), 3000) << c.options;  // the tone before the gap
  if (c.filled) {
    EXPECT_LT(Peak(s, 0.58, 0.92, 48000), 50) << c.options;  // silence where the input has none
    EXPECT_GT(Peak(s, 1.08, 1.45, 48000), 3000) << c.options;  // the tone after it, in its place
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, TranscodeAudioGapTest,
                         ::testing::Values(TGapCase{"-c:a pcm_s16le", "wav", 1.0, false},
                                           TGapCase{"-c:a pcm_s16le -async 1", "wav", 1.5, true},
                                           TGapCase{"-c:a mp2 -async 1", "mkv", 1.5, true},
                                           TGapCase{"-c:a aac -async 1", "m4a", 1.5, true},
                                           TGapCase{"-c:a pcm_s16le -ar 22050 -async 100", "wav", 1.5, true}));

}  // namespace
}  // namespace tellamo::testing
