// Audio filters end to end (-af, -filter:a): the filtered level against the ffmpeg program doing
// the same, loudness normalisation, the form the filters give the encoder, no lost tail, and
// texts that cannot work failing the job with the filter's name.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "JobTestSupport.h"
#include "common/Probe.h"

using namespace tellamo;

namespace tellamo::testing {
namespace {

// Two seconds of stereo 440 Hz at 0.5 of full scale, 48 kHz.
std::string Tone() {
  return MakeMedia("af-tone.wav",
                   "-f lavfi -i aevalsrc='0.5*sin(2*PI*440*t)|0.5*sin(2*PI*440*t)':s=48000:c=stereo:d=2 -c:a pcm_s16le");
}

// Ten seconds of a quiet stereo tone (about -35 LUFS), 44.1 kHz AAC.
std::string QuietTone() {
  return MakeMedia("af-quiet.m4a",
                   "-f lavfi -i aevalsrc='0.02*sin(2*PI*440*t)|0.02*sin(2*PI*440*t)':s=44100:c=stereo:d=10 "
                   "-c:a aac -b:a 128k");
}

// Converts `input` with our engine; the job must finish.
std::string Convert(const std::string& input, const std::string& name, const std::string& options) {
  const std::string out = TempDir() + "/" + name;
  TTestJob job;
  EXPECT_EQ(job.AddInput(input), 0) << job.LastErrMsg();
  EXPECT_EQ(job.SetOutput(out, options), 0) << job.LastErrMsg();
  RunToEnd(job);
  EXPECT_TRUE(job.Finished()) << options << ": " << job.FatalMessage();
  return out;
}

// The same with the ffmpeg program.
std::string ConvertWithFfmpeg(const std::string& input, const std::string& name, const std::string& options) {
  const std::string out = TempDir() + "/" + name;
  EXPECT_EQ(RunCommand("ffmpeg -nostdin -v error -y -i " + ShellQuote(input) + " " + options + " " + ShellQuote(out)),
            0);
  return out;
}

int Peak(const std::vector<int16_t>& samples) {
  int peak = 0;
  for (int16_t s : samples) peak = std::max(peak, std::abs(static_cast<int>(s)));
  return peak;
}

TEST(TranscodeAudioFilterTest, VolumeFilterMatchesTheFfmpegProgram) {
  const std::string input = Tone();
  const int plain = Peak(DecodeAudio(Convert(input, "plain.wav", "-c:a pcm_s16le")));
  ASSERT_GT(plain, 15000);
  const int theirs = Peak(DecodeAudio(ConvertWithFfmpeg(input, "theirs-half.wav", "-c:a pcm_s16le -af volume=0.5")));
  // -af and -filter:a are the same option.
  for (const char* option : {"-af", "-filter:a"}) {
    SCOPED_TRACE(option);
    const std::string out = Convert(input, "half.wav", std::string("-c:a pcm_s16le ") + option + " volume=0.5");
    const int ours = Peak(DecodeAudio(out));
    EXPECT_NEAR(static_cast<double>(ours) / plain, 0.5, 0.01);
    EXPECT_NEAR(ours, theirs, 2);
  }
}

// The filters' output decides the encoder's rate, format and layout where the options do not,
// as the decoder's samples do without filters; -ar and -ac still win.
struct TFormCase {
  const char* name;
  const char* options;
  const char* extension;
  int rate;
  int channels;
};

class AudioFilterFormTest : public ::testing::TestWithParam<TFormCase> {};

TEST_P(AudioFilterFormTest, OutputHasTheExpectedForm) {
  const TFormCase& c = GetParam();
  const std::string out = Convert(Tone(), std::string("form-") + c.name + "." + c.extension, c.options);
  const ProbeResult probe = Probe(out);
  ASSERT_TRUE(probe.ok) << probe.error;
  const ProbeStream* audio = probe.First("audio");
  ASSERT_NE(audio, nullptr);
  EXPECT_EQ(audio->Int("sample_rate"), c.rate);
  EXPECT_EQ(audio->Int("channels"), c.channels);
  // Two seconds in, two seconds out (ffprobe counts an MP3's padding in: 2.04 s, also for the
  // ffmpeg program's output).
  EXPECT_NEAR(probe.Duration(), 2.0, 0.05);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, AudioFilterFormTest,
    ::testing::Values(TFormCase{"Resampled", "-c:a pcm_s16le -af aresample=22050", "wav", 22050, 2},
                      TFormCase{"RateAskedFor", "-c:a pcm_s16le -ar 32000 -af aresample=22050", "wav", 32000, 2},
                      TFormCase{"Mono", "-c:a aac -af pan=mono|c0=c0", "m4a", 48000, 1},
                      TFormCase{"MonoUpmixedByAc", "-c:a aac -ac 2 -af pan=mono|c0=c0", "m4a", 48000, 2},
                      // loudnorm works at 192 kHz; MP3 takes at most 48 kHz (the nearest it lists).
                      TFormCase{"LoudnormToMp3", "-c:a libmp3lame -af loudnorm", "mp3", 48000, 2},
                      TFormCase{"LoudnormBackToRate", "-c:a aac -af loudnorm,aresample=48000", "m4a", 48000, 2}),
    [](const ::testing::TestParamInfo<TFormCase>& info) { return std::string(info.param.name); });

// Every sample gets out, also what the filters and the encoder's FIFO hold at the end: the
// decoded output has the input's length within one encoder frame.
struct TTailCase {
  const char* name;
  const char* options;
  const char* extension;
  int frame;  // samples of one encoder frame
};

class AudioFilterTailTest : public ::testing::TestWithParam<TTailCase> {};

TEST_P(AudioFilterTailTest, NoSamplesAreLost) {
  const TTailCase& c = GetParam();
  const std::string input = Tone();
  const size_t in = DecodeAudio(input).size() / 2;
  ASSERT_NEAR(static_cast<double>(in), 96000, 1);
  const std::vector<int16_t> out = DecodeAudio(Convert(input, std::string("tail-") + c.name + "." + c.extension, c.options), 2, 48000);
  EXPECT_NEAR(static_cast<double>(out.size() / 2), static_cast<double>(in), c.frame);
  // The last tenth of a second still carries the tone, at the level of the whole.
  ASSERT_GT(out.size(), 9600u);
  const int whole = Peak(out);
  ASSERT_GT(whole, 1000);
  EXPECT_GT(Peak(std::vector<int16_t>(out.end() - 9600, out.end())), whole / 2);
}

INSTANTIATE_TEST_SUITE_P(
    Encoders, AudioFilterTailTest,
    ::testing::Values(TTailCase{"Pcm", "-c:a pcm_s16le -af volume=0.9", "wav", 1},
                      TTailCase{"Aac", "-c:a aac -af volume=0.9", "m4a", 1024},
                      TTailCase{"Mp3", "-c:a libmp3lame -af volume=0.9", "mp3", 1152},
                      TTailCase{"Mp2", "-c:a mp2 -af volume=0.9", "mkv", 1152},
                      // loudnorm holds three seconds back: all of them must come out at the end.
                      TTailCase{"Loudnorm", "-c:a aac -af loudnorm,aresample=48000", "m4a", 1024}),
    [](const ::testing::TestParamInfo<TTailCase>& info) { return std::string(info.param.name); });

TEST(TranscodeAudioFilterTest, LoudnormBringsAQuietInputToTheTarget) {
  const std::string input = QuietTone();
  const double before = IntegratedLoudness(input);
  ASSERT_LT(before, -30) << "the input is not quiet";
  const std::string out =
      Convert(input, "loud.m4a", "-c:a aac -b:a 128k -ar 44100 -af loudnorm=I=-23:LRA=7:TP=-2,aresample=44100");
  EXPECT_NEAR(IntegratedLoudness(out), -23.0, 2.0);
  const ProbeResult probe = Probe(out);
  ASSERT_NE(probe.First("audio"), nullptr);
  EXPECT_EQ(probe.First("audio")->Int("sample_rate"), 44100);
  EXPECT_NEAR(probe.Duration(), 10.0, 0.05);
  // Without the filter the level stays where it was.
  EXPECT_NEAR(IntegratedLoudness(Convert(input, "quiet.m4a", "-c:a aac -b:a 128k")), before, 1.0);
}

TEST(TranscodeAudioFilterTest, VideoAndFilteredAudioTogether) {
  const std::string out = Convert(VideoAudioMp4(), "av.mp4", "-c:v mpeg4 -c:a aac -af volume=0.5");
  const ProbeResult probe = Probe(out);
  ASSERT_TRUE(probe.ok) << probe.error;
  EXPECT_EQ(probe.Count("video"), 1);
  ASSERT_NE(probe.First("audio"), nullptr);
  EXPECT_EQ(probe.First("audio")->Int("sample_rate"), 44100);
  EXPECT_NEAR(probe.First("audio")->Num("duration"), 2.0, 0.05);
}

// Texts that cannot work fail the job, naming what is wrong; the output is not left behind.
struct TBadCase {
  const char* filters;
  const char* named;  // in the message
};

class AudioFilterErrorTest : public ::testing::TestWithParam<TBadCase> {};

TEST_P(AudioFilterErrorTest, FailsWithTheFilterNamed) {
  const TBadCase& c = GetParam();
  const std::string out = TempDir() + "/bad.m4a";
  TTestJob job;
  ASSERT_EQ(job.AddInput(Tone()), 0) << job.LastErrMsg();
  const int set = job.SetOutput(out, std::string("-c:a aac -af ") + c.filters);
  if (set == 0) RunToEnd(job);
  EXPECT_FALSE(job.Finished());
  const std::string message = set == 0 ? job.FatalMessage() : job.LastErrMsg();
  EXPECT_EQ(message.rfind("Error opening filters: ", 0), 0u) << message;
  EXPECT_NE(message.find(c.named), std::string::npos) << message;
  EXPECT_FALSE(std::filesystem::exists(out));
}

INSTANTIATE_TEST_SUITE_P(Texts, AudioFilterErrorTest,
                         ::testing::Values(TBadCase{"nosuchfilter", "nosuchfilter"},
                                           TBadCase{"volume=0.5,nosuchfilter=3", "nosuchfilter"},
                                           TBadCase{"scale=2:2", "scale"},
                                           TBadCase{"volume=abc", "volume=abc"}));

TEST(TranscodeAudioFilterTest, FilteringACopiedStreamFails) {
  const std::string out = TempDir() + "/copy.wav";
  TTestJob job;
  ASSERT_EQ(job.AddInput(Tone()), 0) << job.LastErrMsg();
  try {
    job.SetOutput(out, "-c:a copy -af volume=0.5");
    ADD_FAILURE() << "a filter on a copied stream was accepted";
  } catch (const FFmpegException& e) {
    EXPECT_NE(std::string(e.what()).find("stream copy"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(job.Finished());
}

}  // namespace
}  // namespace tellamo::testing
