// The loudness meter agrees with the ffmpeg program's ebur128 on the whole track, sees what the
// filters before it do, and says why where there is nothing to measure.
#include <gtest/gtest.h>

#include <string>

#include "common/Fixtures.h"
#include "common/Probe.h"
#include "engine/LoudnessMeter.h"

using namespace tellamo;
using namespace tellamo::testing;

namespace {

// Pictures (stream 0) and pink noise with a tone (stream 1), four seconds.
std::string NoisyClip() {
  return MakeMedia("loudness_meter_noise.mkv",
                   "-f lavfi -i testsrc=size=96x54:rate=10 -f lavfi -i "
                   "anoisesrc=color=pink:amplitude=0.1:sample_rate=44100:seed=5 -t 4 -c:v libx264 -preset "
                   "ultrafast -c:a flac");
}

}  // namespace

TEST(LoudnessMeter, AgreesWithTheProgramsMeasure) {
  TLoudnessMeasure measure;
  std::string error;
  ASSERT_TRUE(MeasureLoudness(NoisyClip(), 1, measure, error)) << error;
  EXPECT_NEAR(measure.Integrated, IntegratedLoudness(NoisyClip()), 0.2);
  EXPECT_NEAR(measure.TruePeak, TruePeak(NoisyClip()), 0.3);
  // 6 dB of gain before the meter: 6 LU louder, the peak 6 dB higher.
  TLoudnessMeasure louder;
  ASSERT_TRUE(MeasureLoudness(NoisyClip(), 1, louder, error, nullptr, "volume=6dB")) << error;
  EXPECT_NEAR(louder.Integrated - measure.Integrated, 6.0, 0.1);
  EXPECT_NEAR(louder.TruePeak - measure.TruePeak, 6.0, 0.3);
}

TEST(LoudnessMeter, SaysWhyThereIsNothingToMeasure) {
  const std::string silence = MakeMedia("loudness_meter_silence.wav", "-f lavfi -i anullsrc=r=48000:cl=stereo -t 2");
  const struct {
    std::string file;
    int stream;
    const char* error;
  } cases[] = {
      {NoisyClip(), 0, "stream 0 is no sound stream"},
      {NoisyClip(), 7, "stream 7 is no sound stream"},
      {silence, 0, "the sound is too quiet to measure its loudness"},
      {TempDir() + "/missing.wav", 0, "No such file or directory"},
  };
  for (const auto& c : cases) {
    TLoudnessMeasure measure;
    std::string error;
    EXPECT_FALSE(MeasureLoudness(c.file, c.stream, measure, error)) << c.file;
    EXPECT_EQ(error, c.error) << c.file;
  }
}
