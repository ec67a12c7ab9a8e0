// Stream specifiers, per-stream lookup and the catch-all that hands options to the libraries.
#include "OptionsTestSupport.h"

extern "C" {
#include <libavutil/opt.h>
}

using namespace tellamo;

using namespace tellamo::testing;

namespace {

// Streams: 0 video, 1 audio, 2 audio, 3 subtitle, 4 data, 5 attachment; program 7 lists 2, 0.
TContextPtr SixStreams() {
  TContextPtr ctx(MakeContext({AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO, AVMEDIA_TYPE_AUDIO,
                               AVMEDIA_TYPE_SUBTITLE, AVMEDIA_TYPE_DATA, AVMEDIA_TYPE_ATTACHMENT}));
  // Program 7 gets stream 2 first and stream 0 second, so inside the program index 0 is stream 2
  // and index 1 is stream 0. That order is why "p:7:0" matches stream 2 and "p:7:1" matches stream
  // 0.
  AVProgram* p = av_new_program(ctx.get(), 7);
  av_program_add_stream_index(ctx.get(), 7, 2);
  av_program_add_stream_index(ctx.get(), 7, 0);
  (void)p;
  return ctx;
}

// One row of the table: a specifier, an index into the SixStreams streams, and the expected
// return. A result of 1 means a match, 0 means no match, and a negative value means the specifier
// is invalid.
struct SpecCase {
  const char* spec;
  int stream;
  int result;
};
// Gives gtest a readable name for a failing case, such as "a:1" on 2, instead of a byte dump of
// the struct.
void PrintTo(const SpecCase& c, std::ostream* os) { *os << '"' << c.spec << "\" on " << c.stream; }

class StreamSpecifier : public ::testing::TestWithParam<SpecCase> {};

TEST_P(StreamSpecifier, Matches) {
  // The recorder must exist before the call, because the error line is logged during
  // check_stream_specifier itself.
  TLogRecorder log;
  TContextPtr ctx = SixStreams();
  const SpecCase& c = GetParam();
  EXPECT_EQ(TFFmpegOptions::check_stream_specifier(ctx.get(), ctx->streams[c.stream], c.spec), c.result);
  // Only invalid specifiers log, and the log line quotes the specifier exactly as given.
  if (c.result < 0) {
    EXPECT_TRUE(log.Has(llError, std::string("Invalid stream specifier: \"") + c.spec + "\""));
  }
}

// Audio streams are 1 and 2, so "a:1" is the second audio stream: it matches stream 2, not stream
// 1, and "a:5" matches nothing. An empty specifier matches any stream. "0x2" and "01" are read as
// index 2 and index 1. "09", a trailing colon, an unknown letter, an index too large to read, a
// negative index and an extra part after the index are all errors.
INSTANTIATE_TEST_SUITE_P(
    Cases, StreamSpecifier,
    ::testing::Values(
        SpecCase{"", 3, 1}, SpecCase{"0", 0, 1}, SpecCase{"1", 0, 0}, SpecCase{"0x2", 2, 1},
        SpecCase{"01", 1, 1}, SpecCase{"v", 0, 1}, SpecCase{"v", 1, 0}, SpecCase{"a", 2, 1},
        SpecCase{"a:1", 2, 1}, SpecCase{"a:1", 1, 0}, SpecCase{"a:0", 1, 1}, SpecCase{"a:5", 1, 0},
        SpecCase{"v:0", 1, 0}, SpecCase{"s", 3, 1}, SpecCase{"d", 4, 1}, SpecCase{"t", 5, 1},
        SpecCase{"t", 4, 0}, SpecCase{"p:7", 2, 1}, SpecCase{"p:7", 0, 1}, SpecCase{"p:7", 1, 0},
        SpecCase{"p:7:0", 2, 1}, SpecCase{"p:7:1", 0, 1}, SpecCase{"p:7:1", 2, 0},
        SpecCase{"p:7:9", 0, 0}, SpecCase{"p:8", 0, 0},
        // invalid ones
        SpecCase{"x", 0, -22}, SpecCase{"v:", 0, -22}, SpecCase{"v:x", 0, -22}, SpecCase{"vx", 0, -22},
        SpecCase{"a:-1", 1, -22}, SpecCase{"p", 0, -22}, SpecCase{"p:", 0, -22}, SpecCase{"p:x", 0, -22},
        SpecCase{"p:7:", 0, -22}, SpecCase{"1a", 1, -22}, SpecCase{"-1", 0, -22}, SpecCase{"09", 0, -22},
        SpecCase{"99999999999999999999", 0, -22}, SpecCase{":", 0, -22}, SpecCase{"a:1:2", 2, -22}));

// Without a format context the type letter can still be checked against the stream. The index
// within a type and the program lookup cannot be resolved, so they give 0 rather than an error.
TEST(StreamSpecifier, WithoutFormatContextTypeStillMatches) {
  TContextPtr ctx = SixStreams();
  EXPECT_EQ(TFFmpegOptions::check_stream_specifier(nullptr, ctx->streams[1], "a"), 1);
  EXPECT_EQ(TFFmpegOptions::check_stream_specifier(nullptr, ctx->streams[1], "a:0"), 0);
  EXPECT_EQ(TFFmpegOptions::check_stream_specifier(nullptr, ctx->streams[1], "p:7"), 0);
}

// Every matching entry is applied in order, so the last one wins. Stream 0 gets libx264, not
// mpeg4. For the sample rate, "-ar" with no specifier matches both audio streams. The later
// "-ar:a:1" then overrides it for stream 2 only.
TEST(PerStreamLookup, LastMatchingEntryWins) {
  TTestOptionsJob job;
  job.ParseOptions("-c:v mpeg4 -c:a copy -c:v libx264 -ar 22050 -ar:a:1 48000");
  TContextPtr ctx = SixStreams();
  // Each occurrence is kept as its own entry: the two "-c:v" entries are not merged, which gives
  // three entries.
  ASSERT_EQ(job.FOptionsContext.codec_names.size(), 3u);
  // The subtitle output is preset so the test can see that an output with no matching entry is not
  // written.
  std::string video, audio, subtitle = "none";
  job.MatchPerStreamOption(job.FOptionsContext.codec_names, ctx.get(), ctx->streams[0], video);
  job.MatchPerStreamOption(job.FOptionsContext.codec_names, ctx.get(), ctx->streams[1], audio);
  job.MatchPerStreamOption(job.FOptionsContext.codec_names, ctx.get(), ctx->streams[3], subtitle);
  EXPECT_EQ(video, "libx264");
  EXPECT_EQ(audio, "copy");
  EXPECT_EQ(subtitle, "none");  // the caller's default stays
  int rate1 = 0, rate2 = 0;
  job.MatchPerStreamOption(job.FOptionsContext.audio_sample_rate, ctx.get(), ctx->streams[1], rate1);
  job.MatchPerStreamOption(job.FOptionsContext.audio_sample_rate, ctx.get(), ctx->streams[2], rate2);
  EXPECT_EQ(rate1, 22050);
  EXPECT_EQ(rate2, 48000);
}

TEST(PerStreamLookup, InvalidSpecifierIsFatal) {
  TLogRecorder log;
  TTestOptionsJob job;
  // Parsing stores the specifier "q" without checking it; the error appears only when the stored
  // entry is matched against a stream.
  job.ParseOptions("-frames:q 5");
  TContextPtr ctx = SixStreams();
  int64_t frames = -1;
  EXPECT_THROW(job.MatchPerStreamOption(job.FOptionsContext.max_frames, ctx.get(), ctx->streams[0], frames),
               FFmpegException);
  EXPECT_EQ(job.LastErrMsg(), "check_stream_specifier: Invalid argument");
  // The lookup throws before assigning, so the caller's value is unchanged.
  EXPECT_EQ(frames, -1);
}

// ---- catch-all ------------------------------------------------------------------------------

TEST(CatchAll, AmbiguousBitrateWarnsAndMeansVideo) {
  TLogRecorder log;
  TTestOptionsJob job;
  // A bare "-b" is stored under "b:v", so it acts as a video bitrate, and a warning is logged.
  job.ParseOptions("-b 500k");
  EXPECT_STREQ(job.FOptions.codec_opts.Get("b:v"), "500k");
  EXPECT_TRUE(log.Has(llWarning, "Please use -b:a or -b:v, -b is ambiguous"));
}

// With an explicit specifier the key is stored as written and no video key is added.
TEST(CatchAll, SpecifiedBitrateHasNoWarning) {
  TLogRecorder log;
  TTestOptionsJob job;
  job.ParseOptions("-b:a 128k");
  EXPECT_STREQ(job.FOptions.codec_opts.Get("b:a"), "128k");
  EXPECT_EQ(job.FOptions.codec_opts.Get("b:v"), nullptr);
  EXPECT_FALSE(log.HasText("ambiguous"));
}

// None of these are the job's own options, so each one is stored in codec_opts. The key is stored
// as given: the "v" prefix of "vstrict" and the ":v" of "profile" stay in the key at this stage.
TEST(CatchAll, FrontEndCodecTuningIsAccepted) {
  TTestOptionsJob job;
  EXPECT_NO_THROW(job.ParseOptions(
      "-c:v mpeg4 -tag:v DIVX -vstrict unofficial -profile:v baseline -level 30 -subq 1 -refs 1 "
      "-me_range 16 -g 300 -keyint_min 25 -i_qfactor 0.71 -qdiff 4"));
  const TDictionary& c = job.FOptions.codec_opts;
  EXPECT_STREQ(c.Get("vstrict"), "unofficial");
  EXPECT_STREQ(c.Get("profile:v"), "baseline");
  EXPECT_STREQ(c.Get("level"), "30");
  EXPECT_STREQ(c.Get("g"), "300");
  EXPECT_STREQ(c.Get("i_qfactor"), "0.71");
}

// For these flag options a repeated occurrence is appended to the stored value rather than
// replacing it. "+gray" followed by "+qpel" is stored as "+gray+qpel". movflags goes to
// format_opts, not codec_opts.
TEST(CatchAll, FlagsOptionsAppend) {
  TTestOptionsJob job;
  job.ParseOptions("-flags +gray -flags +qpel -movflags +faststart -movflags +frag_keyframe");
  EXPECT_STREQ(job.FOptions.codec_opts.Get("flags"), "+gray+qpel");
  EXPECT_STREQ(job.FOptions.format_opts.Get("movflags"), "+faststart+frag_keyframe");
}

// probesize is stored as text in format_opts. sws_flags is set at once on the scaler options
// object, so it is read back as flag bits.
TEST(CatchAll, FormatAndScalerOptions) {
  TTestOptionsJob job;
  job.ParseOptions("-probesize 5000 -sws_flags bilinear");
  EXPECT_STREQ(job.FOptions.format_opts.Get("probesize"), "5000");
  int64_t flags = 0;
  // av_opt_get_int returns a negative code on failure, so the test stops before reading flags.
  ASSERT_GE(av_opt_get_int(job.FOptions.sws_opts.get(), "sws_flags", 0, &flags), 0);
  EXPECT_EQ(flags, SWS_BILINEAR);
}

TEST(CatchAll, BadScalerValueFails) {
  TLogRecorder log;
  TTestOptionsJob job;
  // The scaler value is checked while parsing, so a flag name the scaler does not know fails the
  // whole parse.
  EXPECT_THROW(job.ParseOptions("-sws_flags nonsense_flag"), FFmpegException);
  EXPECT_NE(job.LastErrMsg().find("Error setting option \"sws_flags\""), std::string::npos);
}

// Only v, a and s act as type prefixes. "xstrict" is therefore an unknown option, and nothing
// reaches codec_opts.
TEST(CatchAll, PrefixLetterOnlyForVideoAudioSubtitle) {
  TTestOptionsJob job;
  EXPECT_THROW(job.ParseOptions("-xstrict 1"), FFmpegException);
  // The two error lines are joined with CRLF: first the unknown option, then the failed value.
  EXPECT_EQ(job.LastErrMsg(), "Unrecognized option \"xstrict\"\r\nFailed to set value \"1\" for option \"xstrict\"");
  EXPECT_TRUE(job.FOptions.codec_opts.Empty());
}

// ---- per-stream filtering of codec options --------------------------------------------------

TEST(FilterCodecOpts, PrefixAndSpecifierPickTheStreams) {
  TTestOptionsJob job;
  job.ParseOptions("-vstrict unofficial -profile:v main -b:a 128k -level 30 -threads 2");
  TContextPtr ctx = SixStreams();
  const AVCodec* mpeg4 = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
  const AVCodec* aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
  ASSERT_NE(mpeg4, nullptr);
  ASSERT_NE(aac, nullptr);

  // For the video stream, "vstrict" loses its prefix and becomes "strict", "profile:v" becomes
  // "profile", and "level" applies to every stream. "b:a" does not match a video stream and is
  // dropped.
  TDictionary video = job.FilterCodecOpts(AV_CODEC_ID_MPEG4, true, ctx.get(), ctx->streams[0], mpeg4);
  EXPECT_STREQ(video.Get("strict"), "unofficial");
  EXPECT_STREQ(video.Get("profile"), "main");
  EXPECT_STREQ(video.Get("level"), "30");
  EXPECT_EQ(video.Get("b"), nullptr);
  EXPECT_EQ(video.Get("vstrict"), nullptr);

  // For the audio stream the video-only entries drop out, and "b:a" is handed over as "b".
  TDictionary audio = job.FilterCodecOpts(AV_CODEC_ID_AAC, true, ctx.get(), ctx->streams[1], aac);
  EXPECT_EQ(audio.Get("strict"), nullptr);
  EXPECT_EQ(audio.Get("profile"), nullptr);
  EXPECT_STREQ(audio.Get("b"), "128k");

  // Decoding: "b" and "strict" are encoder/both options; strict applies to decoders too.
  const AVCodec* dec = avcodec_find_decoder(AV_CODEC_ID_MPEG4);
  // The same options filtered for a decoder of the video stream: "threads" passes through.
  TDictionary decoding = job.FilterCodecOpts(AV_CODEC_ID_MPEG4, false, ctx.get(), ctx->streams[0], dec);
  EXPECT_EQ(decoding.Get("b"), nullptr);
  EXPECT_STREQ(decoding.Get("threads"), "2");
}

TEST(FilterCodecOpts, InvalidSpecifierGivesNoOptions) {
  TLogRecorder log;
  TTestOptionsJob job;
  // "-b:zz" has an invalid specifier, while "-g 12" would be valid on its own.
  job.ParseOptions("-g 12 -b:zz 1k");
  TContextPtr ctx = SixStreams();
  // No codec is passed here; the empty result comes from the invalid specifier.
  TDictionary d = job.FilterCodecOpts(AV_CODEC_ID_MPEG4, true, ctx.get(), ctx->streams[0], nullptr);
  // One invalid specifier empties the whole result, including the valid "g".
  EXPECT_TRUE(d.Empty());
}

TEST(FilterCodecOpts, PrivateOptionsOfTheChosenCodec) {
  TTestOptionsJob job;
  // "mpeg_quant" is a private option of the MPEG-4 encoder, not of the generic codec options.
  job.ParseOptions("-mpeg_quant 1");
  TContextPtr ctx = SixStreams();
  const AVCodec* mpeg4 = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
  const AVCodec* aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
  // With the MPEG-4 encoder given, its private option passes through under the same key.
  EXPECT_STREQ(job.FilterCodecOpts(AV_CODEC_ID_MPEG4, true, ctx.get(), ctx->streams[0], mpeg4).Get("mpeg_quant"),
               "1");
  // The AAC encoder has no such option, so the key is dropped for the audio stream.
  EXPECT_EQ(job.FilterCodecOpts(AV_CODEC_ID_AAC, true, ctx.get(), ctx->streams[1], aac).Get("mpeg_quant"), nullptr);
}

}  // namespace
