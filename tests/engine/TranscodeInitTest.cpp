// Transcode initialisation: copy checks, two-pass statistics files, subtitles, codec failures.
#include <filesystem>

#include "JobTestSupport.h"

using namespace tellamo;

namespace tellamo::testing {
namespace {

// Each case sets stream copy with one option or hook that needs decoded frames; an empty message
// means the job must finish, otherwise it must fail with exactly that message and leave no output
// file.
TEST(TranscodeInitTest, CopiedStreamsRefuseWhatNeedsDecodedFrames) {
  struct TCase {
    const char* options;
    std::function<void(TTestJob&)> setUp;
    const char* message;  // empty: accepted
  } cases[] = {
      {"-c copy -vol 256", nullptr, ""},
      {"-c copy -vol 300", nullptr, "-acodec copy and -vol are incompatible (frames are not decoded)"},
      {"-c copy",
       [](TTestJob& j) { j.OnAudioHook = [](TCustomFFmpeg*, int64_t, uint8_t*, int, int, int, AVSampleFormat) {}; },
       "-acodec copy and AudioHook are incompatible (frames are not decoded)"},
      {"-c copy",
       [](TTestJob& j) { j.OnInputVideoHook = [](TCustomFFmpeg*, TBitmap*, int, int64_t, bool&, bool&) {}; },
       "-vcodec copy and VideoHook are incompatible (frames are not decoded)"},
      {"-c copy",
       [](TTestJob& j) {
         // The hooks do nothing; only their being set is checked against copied streams.
         j.OnOutputFrameHook = [](TCustomFFmpeg*, TPicture*, AVPixelFormat, int, int, int, int64_t) {};
       },
       "-vcodec copy and FrameHook are incompatible (frames are not decoded)"},
      {"-c copy", [](TTestJob& j) { j.SetPostHooks(TPostHooks{phBitmap}); },
       "-vcodec copy and PostHooks are incompatible (frames are not decoded)"},
  };
  for (const TCase& c : cases) {
    const std::string out = TempDir() + "/check.mkv";
    TTestJob job;
    ASSERT_EQ(job.AddInput(VideoAudioMp4()), 0);
    ASSERT_EQ(job.SetOutput(out, c.options), 0) << job.LastErrMsg();
    // Hooks are set after SetOutput and before the run, so the refusal is reported at run time
    // through FatalMessage, not by SetOutput.
    if (c.setUp) c.setUp(job);
    RunToEnd(job);
    // Tests the first character: an empty message marks a case that must be accepted.
    if (*c.message) {
      EXPECT_TRUE(job.FatalException()) << c.message;
      EXPECT_EQ(job.FatalMessage(), c.message);
      EXPECT_FALSE(std::filesystem::exists(out)) << c.message;
    } else {
      EXPECT_TRUE(job.Finished()) << c.options << ": " << job.FatalMessage();
    }
  }
}

// Pass 1 writes its statistics under the -passlogfile prefix, pass 2 reads them back, and a pass 2
// pointed at a prefix with no file fails.
TEST(TranscodeInitTest, TwoPassStatisticsFiles) {
  const std::string dir = TempDir();
  const std::string prefix = dir + "/stats";
  {
    TTestJob job;
    ASSERT_EQ(job.AddInput(VideoOnlyMp4()), 0);
    ASSERT_EQ(job.SetOutput(dir + "/pass1.avi", "-c:v mpeg4 -b:v 100k -pass 1 -passlogfile " + prefix), 0)
        << job.LastErrMsg();
    RunToEnd(job);
    ASSERT_TRUE(job.Finished()) << job.FatalMessage();
  }
  // The statistics file is the prefix followed by "-0.log"; the failing case below expects the
  // same naming for its missing file.
  const std::string log = prefix + "-0.log";
  ASSERT_TRUE(std::filesystem::exists(log));
  EXPECT_GT(std::filesystem::file_size(log), 0u);
  {
    TTestJob job;
    ASSERT_EQ(job.AddInput(VideoOnlyMp4()), 0);
    ASSERT_EQ(job.SetOutput(dir + "/pass2.avi", "-c:v mpeg4 -b:v 100k -pass 2 -passlogfile " + prefix), 0);
    RunToEnd(job);
    ASSERT_TRUE(job.Finished()) << job.FatalMessage();
    EXPECT_EQ(Probe(dir + "/pass2.avi", true).First("video")->Int("nb_read_frames"), 50);
  }
  {
    // A second pass without its statistics file fails at the start.
    TTestJob job;
    ASSERT_EQ(job.AddInput(VideoOnlyMp4()), 0);
    ASSERT_EQ(job.SetOutput(dir + "/nolog.avi", "-c:v mpeg4 -pass 2 -passlogfile " + dir + "/missing"), 0);
    RunToEnd(job);
    // The message names the exact log path the second pass looked for.
    EXPECT_EQ(job.FatalMessage(), "Error reading log file \"" + dir + "/missing-0.log\" for pass-2 encoding");
  }
}

// ffmpeg first builds an MKV with the video and an SRT track; the job then copies the video and
// re-encodes the subtitles as ASS.
TEST(TranscodeInitTest, SubtitlesAreDecodedAndEncoded) {
  const std::string dir = TempDir();
  const std::string srt = dir + "/s.srt";
  {
    FILE* f = std::fopen(srt.c_str(), "w");
    ASSERT_NE(f, nullptr);
    // Two cues are written, which is why two subtitle packets are expected in the output.
    std::fputs("1\n00:00:00,200 --> 00:00:00,900\nHello\n\n2\n00:00:01,000 --> 00:00:01,500\nWorld\n\n", f);
    std::fclose(f);
  }
  const std::string withSubs = dir + "/subs.mkv";
  ASSERT_EQ(RunCommand("ffmpeg -v error -y -i " + ShellQuote(VideoOnlyMp4()) + " -i " + ShellQuote(srt) +
                       " -map 0 -map 1 -c:v copy -c:s srt " + ShellQuote(withSubs)),
            0);
  const std::string out = dir + "/ass.mkv";
  TTestJob job;
  ASSERT_EQ(job.AddInput(withSubs), 0) << job.LastErrMsg();
  ASSERT_EQ(job.SetOutput(out, "-c:v copy -c:s ass"), 0) << job.LastErrMsg();
  // Checked before the run: one video and one subtitle output stream come from the two -map-free
  // defaults.
  ASSERT_EQ(job.Fnb_output_streams(), 2);
  RunToEnd(job);
  ASSERT_TRUE(job.Finished()) << job.FatalMessage();
  const ProbeResult p = Probe(out, true);
  ASSERT_TRUE(p.ok) << p.error;
  ASSERT_NE(p.First("subtitle"), nullptr);
  EXPECT_EQ(p.First("subtitle")->Codec(), "ass");
  EXPECT_EQ(p.First("subtitle")->Int("nb_read_frames"), 2);
}

TEST(TranscodeInitTest, EncoderThatCannotOpenFailsTheRun) {
  const std::string out = TempDir() + "/badrate.mkv";
  TTestJob job;
  ASSERT_EQ(job.AddInput(AudioOnlyWav()), 0);
  // MP2 has no 7 kHz rate: the closest one is taken, with a warning, and the run goes on.
  ASSERT_EQ(job.SetOutput(out, "-c:a mp2 -ar 7000"), 0) << job.LastErrMsg();
  RunToEnd(job);
  ASSERT_TRUE(job.Finished()) << job.FatalMessage();
  // 16000 Hz is the MP2 rate nearest to the 7000 Hz asked for.
  EXPECT_EQ(Probe(out).First("audio")->Int("sample_rate"), 16000);

  // Encoders that refuse their parameters: the job's message is the step's own text, with the
  // reason in words where the settings show it.
  const struct {
    // The exact text expected right after the fixed "Error while opening encoder" prefix.
    const char* options;
    const char* reason;
  } refusals[] = {
      {"-c:v mpeg4 -r 70000",
       "MPEG-4 Part 2 takes at most 65535 time steps a second; this frame rate needs 70000. Choose another frame "
       "rate (-r)."},
      {"-c:v h261 -s 320x240 -an",
       "H.261 takes only the picture sizes 176x144 and 352x288; this picture is 320x240."},
      {"-c:v h263 -s 320x240 -an",
       "H.263 takes only the picture sizes 128x96, 176x144, 352x288, 704x576 and 1408x1152; this picture is "
       "320x240 (H.263+ takes other sizes)."},
      {"-c:v libx264 -s 321x241 -an", "H.264 in yuv420p takes a width and height divisible by 2; this picture is 321x241."},
      {"-c:v dnxhd -profile:v dnxhr_hq -pix_fmt yuv422p -s 160x120 -an",
       "DNxHR takes pictures of at least 256x120; this picture is 160x120 (choose a larger picture size)."},
      {"-c:v mpeg4 -c:a mp2 -ar 44100 -ac 9", "maybe incorrect parameters such as bit_rate, rate, width or height."},
  };
  for (const auto& refusal : refusals) {
    const char* options = refusal.options;
    SCOPED_TRACE(options);
    const std::string bad = TempDir() + "/bad.avi";
    TTestJob other;
    ASSERT_EQ(other.AddInput(VideoAudioMp4()), 0);
    ASSERT_EQ(other.SetOutput(bad, options), 0) << other.LastErrMsg();
    RunToEnd(other);
    EXPECT_TRUE(other.FatalException());
    EXPECT_FALSE(other.Finished());
    EXPECT_FALSE(std::filesystem::exists(bad));
    // Only the nine-channel case fails on the audio encoder, stream #0:1; every other case fails
    // on the video encoder, stream #0:0.
    const std::string kind = std::string(options).find("-ac 9") != std::string::npos ? "#0:1 (Audio)" : "#0:0 (Video)";
    // rfind with position 0 returning 0 is a starts-with test: the message must begin with the
    // prefix plus the reason.
    EXPECT_EQ(other.FatalMessage().rfind("Error while opening encoder for output stream " + kind + " - " + refusal.reason,
                                         0),
              0u)
        << other.FatalMessage();
    // The rest points at the log, not at the logger by its name.
    EXPECT_NE(other.FatalMessage().find("Please check the log for the encoder's message."), std::string::npos)
        << other.FatalMessage();
    // The message must not name the logger through a "reported by" clause.
    EXPECT_EQ(other.FatalMessage().find("reported by"), std::string::npos) << other.FatalMessage();
  }
}

// A -pix_fmt the chosen H.264 profile cannot carry fails with a message naming both; without
// -pix_fmt, a 10-bit input is converted to the 8-bit 4:2:0 the profile takes.
TEST(TranscodeInitTest, ExplicitPixelFormatBeyondTheH264ProfileIsNamed) {
  const std::string out = TempDir() + "/tenbit.mp4";
  TTestJob job;
  ASSERT_EQ(job.AddInput(VideoOnlyMp4()), 0);
  ASSERT_EQ(job.SetOutput(out, "-c:v libx264 -profile:v main -pix_fmt yuv422p10le"), 0) << job.LastErrMsg();
  RunToEnd(job);
  EXPECT_FALSE(job.Finished());
  // find returning 0 means the message starts with this sentence; more text may follow.
  EXPECT_EQ(job.FatalMessage().find("H.264 Main profile takes 8-bit 4:2:0 video; -pix_fmt yuv422p10le is 10-bit 4:2:2."),
            0u)
      << job.FatalMessage();
  EXPECT_FALSE(std::filesystem::exists(out));

  // Without -pix_fmt the picture is converted to what the profile takes.
  TTestJob fitted;
  // The input is 10-bit 4:2:0 HEVC, 0.5 s at 10 fps, so the job has to lower the bit depth for the
  // High profile.
  ASSERT_EQ(fitted.AddInput(MakeMedia("init_10bit.mp4", "-f lavfi -i testsrc=size=160x120:rate=10 -t 0.5 "
                                                        "-c:v libx265 -pix_fmt yuv420p10le -x265-params log-level=error")),
            0);
  ASSERT_EQ(fitted.SetOutput(out, "-c:v libx264 -profile:v high"), 0) << fitted.LastErrMsg();
  RunToEnd(fitted);
  ASSERT_TRUE(fitted.Finished()) << fitted.FatalMessage();
  const ProbeResult p = Probe(out);
  ASSERT_NE(p.First("video"), nullptr);
  // The 10-bit input comes out as 8-bit yuv420p, tagged as High profile.
  EXPECT_EQ(p.First("video")->Str("pix_fmt"), "yuv420p");
  EXPECT_EQ(p.First("video")->Str("profile"), "High");
}

}  // namespace
}  // namespace tellamo::testing
