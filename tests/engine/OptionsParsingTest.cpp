// Option table, splitting of option texts and storing of option values.
#include <climits>
#include <cstring>
#include <iterator>
#include <limits>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "OptionsTestSupport.h"
#include "engine/FFmpeg.h"

using namespace tellamo;

using namespace tellamo::testing;

namespace {

// ---- table ----------------------------------------------------------------------------------

// Every option name, in table order.
constexpr const char* kOptionNames[] = {
    "L", "h", "?", "help", "-help", "version", "formats", "codecs", "bsfs", "protocols", "filters", "pix_fmts",
    "sample_fmts", "loglevel", "v", "debug", "report", "f", "i", "y", "n", "c", "codec", "pre", "map",
    "map_channel", "map_meta_data", "map_metadata", "map_chapters", "t", "t_microsecond", "fs", "ss",
    "ss_microsecond", "itsoffset", "itsoffset_microsecond", "itsscale", "timestamp", "metadata", "dframes",
    "benchmark", "timelimit", "dump", "hex", "autorotate", "re", "loop_input", "loop_output", "target", "vsync", "async",
    "adrift_threshold", "copyts", "copytb", "shortest", "dts_delta_threshold", "xerror", "copyinkf", "frames",
    "tag", "q", "qscale", "filter", "disposition", "hdr", "stats", "attach", "dump_attachment", "vframes", "r", "s", "aspect",
    "pix_fmt", "bits_per_raw_sample", "croptop", "cropbottom", "cropleft", "cropright", "padtop", "padbottom",
    "padleft", "padright", "padcolor", "intra", "vn", "vdt", "rc_override", "vcodec", "sameq", "same_quant",
    "pass", "passlogfile", "deinterlace", "psnr", "vstats", "vstats_file", "vf", "intra_matrix", "inter_matrix",
    "top", "dc", "vtag", "qphist", "force_fps", "streamid", "force_key_frames", "b", "aframes", "aq", "ar", "ac",
    "an", "acodec", "atag", "vol", "af", "sample_fmt", "rmvol", "sn", "scodec", "stag", "vc", "tvstd", "isync",
    "muxdelay", "muxpreload", "bsf", "absf", "vbsf", "apre", "vpre", "spre", "fpre", "dcodec", "dn", "vhook",
    "VideoHookBitsPixel", "AudioHook", "VideoInputHook", "VideoOutputHook", "FrameInputHook", "FrameOutputHook",
    "Join", "default"};

// The table ends with a row whose name is empty, and FindOption returns that row for any name it
// does not know. Comparing addresses therefore proves both that each name finds its own row and
// that no name appears twice.
TEST(OptionsTable, HasAllRowsInOrderAndAnEndRow) {
  const std::span<const TOptionDef> t = TFFmpegOptions::OptionTable();
  std::vector<std::string> names;
  for (const TOptionDef& po : t) names.emplace_back(po.name);
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.back(), "");
  names.pop_back();
  EXPECT_EQ(names, std::vector<std::string>(std::begin(kOptionNames), std::end(kOptionNames)));
  for (size_t i = 0; i + 1 < t.size(); ++i) {
    EXPECT_NE(t[i].name[0], '\0') << i;
    EXPECT_EQ(&TFFmpegOptions::FindOption(t[i].name), &t[i]) << t[i].name << " is not unique";
  }
  EXPECT_EQ(&TFFmpegOptions::FindOption("no-such-option"), &t.back());
}

// -disposition: "0" clears, flag names join with "+", anything else is refused.
TEST(OptionsTable, DispositionTexts) {
  // The test expects "0" to give no flags and joined flag names to give their union. It expects -1
  // for an empty text, an unknown name, a dangling or leading '+', and a space used instead of
  // '+'.
  EXPECT_EQ(OutputDisposition("0"), 0);
  EXPECT_EQ(OutputDisposition("default"), AV_DISPOSITION_DEFAULT);
  EXPECT_EQ(OutputDisposition("default+forced"), AV_DISPOSITION_DEFAULT | AV_DISPOSITION_FORCED);
  for (const char* bad : {"", "nonsense", "default+", "+default", "default forced"})
    EXPECT_EQ(OutputDisposition(bad), -1) << bad;
}

// A row either calls a handler or stores into a field, never both; the end row does neither.
TEST(OptionsTable, EveryRowHasAHandlerOrAFieldAndHelp) {
  const std::span<const TOptionDef> t = TFFmpegOptions::OptionTable();
  // first(size - 1) leaves out the end row, which is checked on its own below. Every other row
  // needs help text and a non-null argument name, even one that takes no argument.
  for (const TOptionDef& po : t.first(t.size() - 1)) {
    SCOPED_TRACE(po.name);
    const bool hasHandler = !std::holds_alternative<std::monostate>(po.handler);
    const bool hasField = !std::holds_alternative<std::monostate>(po.field);
    EXPECT_NE(hasHandler, hasField);
    EXPECT_STRNE(po.help, "");
    EXPECT_NE(po.argname, nullptr);
  }
  const TOptionDef& end = t.back();
  EXPECT_EQ(end.flags, 0);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(end.handler));
  EXPECT_TRUE(std::holds_alternative<std::monostate>(end.field));
}

// Every row's flags must agree with what it holds, or ParseOption would store into the wrong
// kind of field or call the handler the wrong way.
TEST(OptionsTable, FlagsAgreeWithTheStoredKind) {
  for (const TOptionDef& po : TFFmpegOptions::OptionTable()) {
    if (!po.name[0]) continue;
    SCOPED_TRACE(po.name);
    const int f = po.flags;
    // value is true for rows that store a converted value. Rows without one must call a handler
    // that takes the options context exactly when TakesContext is set.
    const bool value = f & (IsString | IsBool | IsInt | IsInt64 | IsTime | IsFloat | IsDouble);
    // Per-stream rows keep a list of specifier and value pairs in the options context, whatever
    // the value kind.
    if (f & PerStream) {
      EXPECT_TRUE(std::holds_alternative<TSpecArray TOptionsContext::*>(po.field));
    } else if (!value) {
      EXPECT_TRUE((f & TakesContext) ? std::holds_alternative<TOptFunc2Arg>(po.handler)
                                     : std::holds_alternative<TOptFuncArg>(po.handler));
    } else if (f & InContext) {
      // InContext rows store into a TOptionsContext member of the flag's kind; the others store
      // into a TFFmpegOptions member, where only int and float fields are allowed.
      bool ok = false;
      if (f & IsString) ok = std::holds_alternative<std::string TOptionsContext::*>(po.field);
      else if (f & (IsBool | IsInt)) ok = std::holds_alternative<int TOptionsContext::*>(po.field);
      else if (f & (IsInt64 | IsTime)) ok = std::holds_alternative<int64_t TOptionsContext::*>(po.field);
      else if (f & IsFloat) ok = std::holds_alternative<float TOptionsContext::*>(po.field);
      EXPECT_TRUE(ok);
    } else {
      bool ok = false;
      if (f & (IsBool | IsInt)) ok = std::holds_alternative<int TFFmpegOptions::*>(po.field);
      else if (f & IsFloat) ok = std::holds_alternative<float TFFmpegOptions::*>(po.field);
      EXPECT_TRUE(ok);
    }
    // A bool takes no argument, since its no- prefix form sets it false; every other value kind
    // needs one.
    if (f & IsBool) {
      EXPECT_FALSE(f & HasArg);
    }
    if (f & (IsString | IsInt | IsInt64 | IsTime | IsFloat | IsDouble)) {
      EXPECT_TRUE(f & HasArg);
    }
  }
}

TEST(OptionsTable, FindOptionCutsAtColonAndIsCaseSensitive) {
  // Only the part before the first ':' is looked up, and case counts. An empty name, or one
  // starting with ':', lands on the end row.
  EXPECT_STREQ(TFFmpegOptions::FindOption("c:v:0").name, "c");
  EXPECT_STREQ(TFFmpegOptions::FindOption("VideoHookBitsPixel").name, "VideoHookBitsPixel");
  EXPECT_STREQ(TFFmpegOptions::FindOption("videohookbitspixel").name, "");
  EXPECT_STREQ(TFFmpegOptions::FindOption("").name, "");
  EXPECT_STREQ(TFFmpegOptions::FindOption(":v").name, "");
}

// ---- splitting ------------------------------------------------------------------------------

struct SplitCase {
  const char* text;
  std::vector<std::string> tokens;
};
void PrintTo(const SplitCase& c, std::ostream* os) { *os << "[" << c.text << "]"; }

class SplitOptionText : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitOptionText, Tokens) {
  // Every split ends with one extra empty token, so "" and blank text give just that token, and
  // "-y" gives two.
  EXPECT_EQ(TFFmpegOptions::SplitOptionText(GetParam().text), GetParam().tokens);
}

// Quotes group text and glue onto what touches them: "a b"c is the one token a bc, a lone "" is an
// empty token, and x"" stays x. A backslash run matters only before a quote. An odd run gives a
// literal quote, and an even run gives half as many backslashes with the quote toggling. With no
// quote after it, the run is kept as written.
INSTANTIATE_TEST_SUITE_P(
    Cases, SplitOptionText,
    ::testing::Values(
        SplitCase{"", {""}},
        SplitCase{"   \t ", {""}},
        SplitCase{"-y", {"-y", ""}},
        SplitCase{"  -a\t b  ", {"-a", "b", ""}},
        SplitCase{"-metadata \"title=My Movie\"", {"-metadata", "title=My Movie", ""}},
        SplitCase{"\"a b\"c d", {"a bc", "d", ""}},
        SplitCase{"x\"\" y", {"x", "y", ""}},
        SplitCase{"\"\" -y", {"", "-y", ""}},
        SplitCase{"\"a\" \"b c\"", {"a", "b c", ""}},
        SplitCase{"a\\\"b", {"a\"b", ""}},               // odd run: literal quote
        SplitCase{"a\\\\\"b c\"", {"a\\b c", ""}},       // even run: half the backslashes, quote toggles
        SplitCase{"a\\\\\\\"b", {"a\\\"b", ""}},         // three: one backslash and a quote
        SplitCase{"C:\\dir\\\\file", {"C:\\dir\\\\file", ""}},  // no quote after: unchanged
        SplitCase{"end\\\\", {"end\\\\", ""}},
        SplitCase{"\"tab\there\"", {"tab\there", ""}},
        SplitCase{"-vcodec", {"-vcodec", ""}}));

// A quote left open: the message shows the text from the quote that opened, cut to 20 bytes
// (before a UTF-8 sequence that would be split).
struct OpenQuoteCase {
  std::string text;
  std::string near;
};
void PrintTo(const OpenQuoteCase& c, std::ostream* os) { *os << "[" << c.text << "]"; }

class UnbalancedQuote : public ::testing::TestWithParam<OpenQuoteCase> {};

TEST_P(UnbalancedQuote, SplittingRaises) {
  try {
    // Splitting alone must throw; reaching the next line means no exception came.
    TFFmpegOptions::SplitOptionText(GetParam().text);
    FAIL() << "no exception";
  } catch (const FFmpegException& e) {
    EXPECT_EQ(std::string(e.what()), "unbalanced quote in option text near " + GetParam().near);
  }
}

// The option text as a whole fails, also when bad options would only be skipped.
TEST_P(UnbalancedQuote, ParsingFailsWhateverTheOptionMode) {
  const std::string message = "unbalanced quote in option text near " + GetParam().near;
  // Splitting comes before applying, so both option modes throw the same message and log it as
  // fatal. Neither mode stores the leading -c:v in codec_names.
  for (const bool halt : {true, false}) {
    TLogRecorder log;
    TTestOptionsJob job;
    job.HaltOnInvalidOption = halt;
    EXPECT_THROW(job.ParseOptions(GetParam().text), FFmpegException);
    EXPECT_EQ(job.LastErrMsg(), message);
    EXPECT_TRUE(log.Has(llFatal, message));
    EXPECT_TRUE(job.FOptionsContext.codec_names.empty()) << "nothing of the text is applied";
  }
}

// The message shows the text from the quote that stayed open. In the long case, the quote plus
// title=a very long t is 20 bytes, and ... marks the cut. In the last case, the quote plus 18 x's
// is 19 bytes and é takes two more, so the cut comes before it.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnbalancedQuote,
    ::testing::Values(OpenQuoteCase{"-c:v \"mpeg4", "\"mpeg4"},
                      OpenQuoteCase{"-c:v mpeg4 -metadata \"title=a very long title", "\"title=a very long t..."},
                      OpenQuoteCase{"-c:v \"a\"b\"c -y", "\"c -y"},
                      OpenQuoteCase{"-c:v \"x\" -metadata \"t=\\\"", "\"t=\\\""},  // escaped quote inside
                      OpenQuoteCase{"-c:v a\\\\\"b", "\"b"},  // two backslashes: the quote opens
                      OpenQuoteCase{"-c:v \"", "\""},
                      OpenQuoteCase{"-c:v \"" + std::string(18, 'x') + "\xC3\xA9z", "\"" + std::string(18, 'x') + "..."}));

// ---- storing values -------------------------------------------------------------------------

TEST(OptionsParse, JobWideSettingsHaveTheirDefaults) {
  TTestOptionsJob job;
  // A fresh job must start from these non-zero values, such as INT64_MAX for the recording time
  // and size limit, with sws_opts already allocated.
  EXPECT_EQ(job.Fintra_dc_precision, 8);
  EXPECT_EQ(job.Floop_output, -1);
  EXPECT_EQ(job.Fvideo_sync_method, -1);
  EXPECT_EQ(job.Fcopy_tb, -1);
  EXPECT_EQ(job.Faudio_volume, 256);
  EXPECT_EQ(job.Fprint_stats, 1);
  EXPECT_FLOAT_EQ(job.Faudio_drift_threshold, 0.1f);
  EXPECT_FLOAT_EQ(job.Fdts_delta_threshold, 10.0f);
  EXPECT_FALSE(job.Fusing_vhook);
  EXPECT_TRUE(job.HaltOnInvalidOption);
  EXPECT_EQ(job.FOptionsContext.recording_time, INT64_MAX);
  EXPECT_EQ(job.FOptionsContext.limit_filesize, INT64_MAX);
  EXPECT_EQ(job.FOptionsContext.chapters_input_file, INT_MAX);
  EXPECT_FLOAT_EQ(job.FOptionsContext.mux_max_delay, 0.7f);
  EXPECT_NE(job.FOptions.sws_opts, nullptr);
}

TEST(OptionsParse, StoresEveryKindOfValue) {
  TLogRecorder log;
  TTestOptionsJob job;
  // The test expects -nosameq to clear what -sameq set, -vol 0x100 to read as 256 and -dc $A as
  // 10. -t 10 becomes 10,000,000 microseconds and -ss 1:00.5 becomes 60.5 s = 60,500,000, while
  // the _microsecond option is stored as written.
  job.ParseOptions(
      "-y -sameq -nosameq -vsync 2 -vol 0x100 -dc $A -adrift_threshold 0.5 -t 10 -ss 1:00.5 "
      "-itsoffset_microsecond 2500000 -fs 1000 -f mp4 -muxdelay 0.25 -an -re -map_chapters 3 "
      "-itsscale 2.5 -ar:a:1 44100 -frames:v 100 -rmvol 1.5 -copyinkf -nocopyinkf:v -c:v:0 mpeg4");
  const TOptionsContext& o = job.FOptionsContext;
  EXPECT_EQ(job.Ffile_overwrite, 1);
  EXPECT_EQ(job.Fsame_quant, 0);
  EXPECT_EQ(job.Fvideo_sync_method, 2);
  EXPECT_EQ(job.Faudio_volume, 256);
  EXPECT_EQ(job.Fintra_dc_precision, 10);
  EXPECT_FLOAT_EQ(job.Faudio_drift_threshold, 0.5f);
  EXPECT_EQ(o.recording_time, 10000000);
  EXPECT_EQ(o.start_time, 60500000);
  EXPECT_EQ(o.input_ts_offset, 2500000);
  EXPECT_EQ(o.limit_filesize, 1000);
  EXPECT_EQ(o.format, "mp4");
  EXPECT_FLOAT_EQ(o.mux_max_delay, 0.25f);
  EXPECT_EQ(o.audio_disable, 1);
  EXPECT_EQ(o.rate_emu, 1);
  EXPECT_EQ(o.chapters_input_file, 3);
  // Per-stream options append one entry each, keeping the specifier as written (a:1 for -ar:a:1).
  // So -copyinkf followed by -nocopyinkf:v gives two entries: 1, then 0 with v.
  ASSERT_EQ(o.ts_scale.size(), 1u);
  EXPECT_DOUBLE_EQ(o.ts_scale[0].u.dbl, 2.5);
  ASSERT_EQ(o.audio_sample_rate.size(), 1u);
  EXPECT_EQ(o.audio_sample_rate[0].specifier, "a:1");
  EXPECT_EQ(o.audio_sample_rate[0].u.i, 44100);
  ASSERT_EQ(o.max_frames.size(), 1u);
  EXPECT_EQ(o.max_frames[0].u.i64, 100);
  ASSERT_EQ(o.rematrix_volume.size(), 1u);
  EXPECT_FLOAT_EQ(o.rematrix_volume[0].u.f, 1.5f);
  ASSERT_EQ(o.copy_initial_nonkeyframes.size(), 2u);
  EXPECT_EQ(o.copy_initial_nonkeyframes[0].u.i, 1);
  EXPECT_EQ(o.copy_initial_nonkeyframes[1].u.i, 0);
  EXPECT_EQ(o.copy_initial_nonkeyframes[1].specifier, "v");
  ASSERT_EQ(o.codec_names.size(), 1u);
  EXPECT_EQ(o.codec_names[0].specifier, "v:0");
  EXPECT_EQ(o.codec_names[0].u.str, "mpeg4");
  // ParseOptions logs the text it parses at info level.
  EXPECT_TRUE(log.Has(llInfo, "ParseOptions: -y -sameq"));
}

// Texts as the option builder writes them for a profile, each parsed for one output.
TEST(OptionsParse, FrontEndTexts) {
  TLogRecorder log;
  TTestOptionsJob job;
  // -b:v and -vstrict end up in the codec options as the strings given. The doubled spaces only
  // separate tokens, and nothing is logged as an error.
  job.ParseOptions("-c:v mpeg4 -tag:v DIVX -vstrict unofficial -r 15000/1001 -b:v 1000k -aspect 16:9 "
                   "-ar 44100 -ac 2 -vol 256 -vf crop=100:80:10:20  -sameq  -an -profile:v baseline -level 30");
  const TOptionsContext& o = job.FOptionsContext;
  ASSERT_EQ(o.frame_rates.size(), 1u);
  EXPECT_EQ(o.frame_rates[0].u.str, "15000/1001");
  ASSERT_EQ(o.frame_aspect_ratios.size(), 1u);
  EXPECT_EQ(o.frame_aspect_ratios[0].u.str, "16:9");
  ASSERT_EQ(o.filters.size(), 1u);
  EXPECT_EQ(o.filters[0].u.str, "crop=100:80:10:20");
  ASSERT_EQ(o.audio_channels.size(), 1u);
  EXPECT_EQ(o.audio_channels[0].u.i, 2);
  EXPECT_EQ(job.Faudio_volume, 256);
  EXPECT_EQ(job.Fsame_quant, 1);
  EXPECT_EQ(o.audio_disable, 1);
  EXPECT_STREQ(job.FOptions.codec_opts.Get("b:v"), "1000k");
  EXPECT_STREQ(job.FOptions.codec_opts.Get("vstrict"), "unofficial");
  EXPECT_FALSE(log.Has(llError, ""));
}

TEST(OptionsParse, MicrosecondOptionsAndTimeLimit) {
  TTestOptionsJob job;
  job.ParseOptions("-t_microsecond 2500000 -ss_microsecond 7");
  EXPECT_EQ(job.FOptionsContext.recording_time, 2500000);
  EXPECT_EQ(job.FOptionsContext.start_time, 7);
}

TEST(OptionsParse, ForwardingHandlersFillTheRightArrays) {
  TTestOptionsJob job;
  // The one-type options forward to the per-stream arrays with their type as specifier: -vtag
  // gives v, -absf gives a, -dframes gives d, and -aq gives an a entry in qscale.
  job.ParseOptions(
      "-vtag DIVX -atag mp4a -stag text -absf aac_adtstoasc -vbsf h264_mp4toannexb -vframes 5 "
      "-aframes 6 -dframes 7 -vf scale=32:32 -aq 3 -dcodec copy -acodec aac -scodec mov_text");
  const TOptionsContext& o = job.FOptionsContext;
  ASSERT_EQ(o.codec_tags.size(), 3u);
  EXPECT_EQ(o.codec_tags[0].specifier, "v");
  EXPECT_EQ(o.codec_tags[0].u.str, "DIVX");
  EXPECT_EQ(o.codec_tags[1].specifier, "a");
  EXPECT_EQ(o.codec_tags[2].specifier, "s");
  ASSERT_EQ(o.bitstream_filters.size(), 2u);
  EXPECT_EQ(o.bitstream_filters[0].specifier, "a");
  EXPECT_EQ(o.bitstream_filters[1].specifier, "v");
  ASSERT_EQ(o.max_frames.size(), 3u);
  EXPECT_EQ(o.max_frames[0].specifier, "v");
  EXPECT_EQ(o.max_frames[0].u.i64, 5);
  EXPECT_EQ(o.max_frames[1].specifier, "a");
  EXPECT_EQ(o.max_frames[2].specifier, "d");
  ASSERT_EQ(o.filters.size(), 1u);
  EXPECT_EQ(o.filters[0].specifier, "v");
  EXPECT_EQ(o.filters[0].u.str, "scale=32:32");
  ASSERT_EQ(o.qscale.size(), 1u);
  EXPECT_EQ(o.qscale[0].specifier, "a");
  EXPECT_DOUBLE_EQ(o.qscale[0].u.dbl, 3.0);
  // -dcodec, -acodec and -scodec each add a codec_names entry. The job's audio and subtitle codec
  // names are set too, while the video name stays empty.
  ASSERT_EQ(o.codec_names.size(), 3u);
  EXPECT_EQ(o.codec_names[0].specifier, "d");
  EXPECT_EQ(job.Faudio_codec_name, "aac");
  EXPECT_EQ(job.Fsubtitle_codec_name, "mov_text");
  EXPECT_EQ(job.Fvideo_codec_name, "");
}

TEST(OptionsParse, LastTokenOptionGetsTheEmptyArgument) {
  TTestOptionsJob job;
  job.Fvideo_codec_name = "before";
  // The split ends with an empty token, so a trailing option that needs an argument takes "" and
  // clears the name set before.
  job.ParseOptions("-y -vcodec");
  EXPECT_EQ(job.Fvideo_codec_name, "");
  ASSERT_EQ(job.FOptionsContext.codec_names.size(), 1u);
  EXPECT_EQ(job.FOptionsContext.codec_names[0].specifier, "v");
  EXPECT_EQ(job.FOptionsContext.codec_names[0].u.str, "");
}

TEST(OptionsParse, MissingArgumentWhenNoneIsGiven) {
  TLogRecorder log;
  TTestOptionsJob job;
  // Called directly without an argument, an option that needs one fails with EINVAL and a message.
  // Otherwise the result counts the arguments used: 0 for -y, 1 for -vsync with "1".
  EXPECT_EQ(job.ParseOption(job.FOptionsContext, "vsync", nullptr), AVERROR(EINVAL));
  EXPECT_EQ(job.LastErrMsg(), "Missing argument for option \"vsync\"");
  EXPECT_EQ(job.ParseOption(job.FOptionsContext, "y", nullptr), 0);
  EXPECT_EQ(job.ParseOption(job.FOptionsContext, "vsync", std::string("1")), 1);
}

TEST(OptionsParse, EmptyTextDoesNothing) {
  TLogRecorder log;
  TTestOptionsJob job;
  // An empty text returns before even the info line that echoes the text.
  job.ParseOptions("");
  EXPECT_TRUE(log.lines.empty());
}

// ---- failures -------------------------------------------------------------------------------

struct FailCase {
  const char* text;
  const char* message;  // LastErrMsg after the failure (exact)
};
void PrintTo(const FailCase& c, std::ostream* os) { *os << "[" << c.text << "]"; }

class OptionFailuresHalting : public ::testing::TestWithParam<FailCase> {};

// In halting mode a failure throws with LastErrMsg as its text and logs that same text as fatal.
TEST_P(OptionFailuresHalting, RaiseWithTheKeptText) {
  TLogRecorder log;
  TTestOptionsJob job;
  try {
    job.ParseOptions(GetParam().text);
    FAIL() << "no exception";
  } catch (const FFmpegException& e) {
    EXPECT_EQ(std::string(e.what()), GetParam().message);
    EXPECT_EQ(job.LastErrMsg(), GetParam().message);
    EXPECT_TRUE(log.Has(llFatal, GetParam().message));
  }
}

// Failures inside an option's handling get a second line naming the value and the option. A no-
// form for an unknown or non-bool option, a token that is no option, and an empty token get only
// one line. Number conversions reject trailing text and values outside the type's range.
INSTANTIATE_TEST_SUITE_P(
    Cases, OptionFailuresHalting,
    ::testing::Values(
        FailCase{"-zzz 1", "Unrecognized option \"zzz\"\r\nFailed to set value \"1\" for option \"zzz\""},
        FailCase{"-nofoo", "Unrecognized option \"nofoo\""},
        FailCase{"-novsync 1", "Unrecognized option \"novsync\""},
        FailCase{"-no", "Unrecognized option \"no\""},
        FailCase{"stray -y", "Failed to parse options on stray"},
        FailCase{"-y \"\" -n", "Failed to parse options"},
        FailCase{"-i movie.avi", "options \"i\" not supported\r\nFailed to set value \"movie.avi\" for option \"i\""},
        FailCase{"-benchmark", "options \"benchmark\" not supported\r\nFailed to set value \"\" for option \"benchmark\""},
        FailCase{"-croptop 10",
                 "Option \"croptop\" has been removed, use the crop filter instead\r\n"
                 "Failed to set value \"10\" for option \"croptop\""},
        FailCase{"-padcolor red",
                 "Option \"padcolor\" has been removed, use the pad filter instead\r\n"
                 "Failed to set value \"red\" for option \"padcolor\""},
        FailCase{"-pass 4",
                 "The value for \"pass\" was \"4\" which is not within 1 - 3\r\n"
                 "Failed to set value \"4\" for option \"pass\""},
        FailCase{"-streamid 1024:5",
                 "The value for \"streamid\" was \"1024\" which is not within 0 - 1023\r\n"
                 "Failed to set value \"1024:5\" for option \"streamid\""},
        FailCase{"-streamid 1:-1",
                 "The value for \"streamid\" was \"-1\" which is not within 0 - 2147483647\r\n"
                 "Failed to set value \"1:-1\" for option \"streamid\""},
        FailCase{"-streamid 17",
                 "Invalid value \"17\" for option \"streamid\", required syntax is \"index:value\"\r\n"
                 "Failed to set value \"17\" for option \"streamid\""},
        FailCase{"-streamid a:b",
                 "Invalid value \"a:b\" for option \"streamid\", required syntax is \"index:value\"\r\n"
                 "Failed to set value \"a:b\" for option \"streamid\""},
        FailCase{"-vol abc", "Expected integer for vol but found abc"},
        FailCase{"-vol 99999999999", "Expected integer for vol but found 99999999999"},
        FailCase{"-vol 12abc", "Expected integer for vol but found 12abc"},
        FailCase{"-ar:a x", "Expected integer for ar:a but found x"},
        FailCase{"-fs 1.5", "Expected int64 for fs but found 1.5"},
        FailCase{"-adrift_threshold z", "Expected float for adrift_threshold but found z"},
        FailCase{"-itsscale 1e999", "Expected double for itsscale but found 1e999"},
        FailCase{"-t xx", "Invalid duration specification for t: xx"},
        FailCase{"-ss", "Invalid duration specification for ss: "},
        FailCase{"-timestamp garbage", "Invalid date specification for timestamp: garbage"}));

TEST(OptionsParse, ConversionErrorsRaiseEvenWithoutHalting) {
  TTestOptionsJob job;
  job.HaltOnInvalidOption = false;
  // Conversion failures throw even with halting off, where unknown options would only be skipped.
  EXPECT_THROW(job.ParseOptions("-vol abc"), FFmpegException);
  EXPECT_EQ(job.LastErrMsg(), "Expected integer for vol but found abc");
}

// Durations, start times, size limits and frame counts below zero would give an output without
// content that still counts as converted: refused, naming the option as written.
struct NegativeCase {
  const char* text;
  const char* message;
};
void PrintTo(const NegativeCase& c, std::ostream* os) { *os << "[" << c.text << "]"; }

class NegativeValues : public ::testing::TestWithParam<NegativeCase> {};

TEST_P(NegativeValues, AreRefusedWhateverTheOptionMode) {
  // In both modes the option throws, logs at fatal level, and leaves the limits at their defaults.
  // No stored frame count is ever below zero.
  for (const bool halt : {true, false}) {
    TLogRecorder log;
    TTestOptionsJob job;
    job.HaltOnInvalidOption = halt;
    EXPECT_THROW(job.ParseOptions(GetParam().text), FFmpegException);
    EXPECT_EQ(job.LastErrMsg(), GetParam().message);
    EXPECT_TRUE(log.Has(llFatal, GetParam().message));
    const TOptionsContext& o = job.FOptionsContext;
    EXPECT_EQ(o.recording_time, INT64_MAX);
    EXPECT_EQ(o.start_time, 0);
    EXPECT_EQ(o.limit_filesize, INT64_MAX);
    for (const TSpecifierOpt& e : o.max_frames) EXPECT_GE(e.u.i64, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NegativeValues,
    ::testing::Values(NegativeCase{"-t -1", "-t -1: the duration must not be negative"},
                      NegativeCase{"-t -0.5", "-t -0.5: the duration must not be negative"},
                      NegativeCase{"-t -00:00:01", "-t -00:00:01: the duration must not be negative"},
                      NegativeCase{"-vframes -1", "-vframes -1: the frame count must not be negative"},
                      NegativeCase{"-fs -1", "-fs -1: the size limit must not be negative"},
                      NegativeCase{"-ss -5", "-ss -5: the start time must not be negative"},
                      NegativeCase{"-t_microsecond -1", "-t_microsecond -1: the duration must not be negative"},
                      NegativeCase{"-ss_microsecond -1", "-ss_microsecond -1: the start time must not be negative"},
                      NegativeCase{"-aframes -0x10", "-aframes -0x10: the frame count must not be negative"},
                      NegativeCase{"-dframes -2", "-dframes -2: the frame count must not be negative"},
                      NegativeCase{"-frames:v:0 -3", "-frames:v:0 -3: the frame count must not be negative"}));

// Zero and positive values of the same options are kept; -itsoffset may be negative.
struct KeptValueCase {
  const char* text;
  int64_t TOptionsContext::*field;  // nullptr: the one -frames entry
  int64_t value;
};
void PrintTo(const KeptValueCase& c, std::ostream* os) { *os << "[" << c.text << "]"; }

class ZeroAndPositiveValues : public ::testing::TestWithParam<KeptValueCase> {};

TEST_P(ZeroAndPositiveValues, AreKept) {
  TTestOptionsJob job;
  ASSERT_NO_THROW(job.ParseOptions(GetParam().text)) << job.LastErrMsg();
  const TOptionsContext& o = job.FOptionsContext;
  // field names the context member to read; nullptr means the single -frames entry made by
  // -vframes.
  if (GetParam().field) {
    EXPECT_EQ(o.*GetParam().field, GetParam().value);
  } else {
    ASSERT_EQ(o.max_frames.size(), 1u);
    EXPECT_EQ(o.max_frames[0].u.i64, GetParam().value);
  }
}

// -ss -0 parses as zero and is kept. -itsoffset is the one option here that may be negative: -2 s
// is -2,000,000 microseconds.
INSTANTIATE_TEST_SUITE_P(
    Cases, ZeroAndPositiveValues,
    ::testing::Values(KeptValueCase{"-t 0", &TOptionsContext::recording_time, 0},
                      KeptValueCase{"-t 2.5", &TOptionsContext::recording_time, 2500000},
                      KeptValueCase{"-vframes 0", nullptr, 0},
                      KeptValueCase{"-vframes 10", nullptr, 10},
                      KeptValueCase{"-fs 0", &TOptionsContext::limit_filesize, 0},
                      KeptValueCase{"-fs 1000", &TOptionsContext::limit_filesize, 1000},
                      KeptValueCase{"-ss 0", &TOptionsContext::start_time, 0},
                      KeptValueCase{"-ss 5", &TOptionsContext::start_time, 5000000},
                      KeptValueCase{"-ss -0", &TOptionsContext::start_time, 0},
                      KeptValueCase{"-itsoffset -2", &TOptionsContext::input_ts_offset, -2000000},
                      KeptValueCase{"-itsoffset_microsecond -7", &TOptionsContext::input_ts_offset, -7}));

TEST(OptionsParse, WithoutHaltingBadOptionsAndStrayTokensAreSkipped) {
  TLogRecorder log;
  TTestOptionsJob job;
  job.HaltOnInvalidOption = false;
  // With halting off, unknown and removed options are logged as errors with a warning that they
  // are ignored, and the stray token is skipped. The -y and -n after them still apply. codec_opts
  // stays empty, so -zzz and its value are not passed on.
  EXPECT_NO_THROW(job.ParseOptions("-zzz 1 stray -croptop 10 -y -nofoo -n"));
  EXPECT_EQ(job.Ffile_overwrite, 1);
  EXPECT_EQ(job.Fno_file_overwrite, 1);
  EXPECT_TRUE(log.Has(llWarning, "Invalid option found while parsing options, ignore"));
  EXPECT_TRUE(log.Has(llError, "Unrecognized option \"zzz\""));
  EXPECT_TRUE(log.Has(llError, "Option \"croptop\" has been removed, use the crop filter instead"));
  EXPECT_TRUE(job.FOptions.codec_opts.Empty());
}

TEST(OptionsParse, InformationalAndInertOptionsSucceed) {
  TLogRecorder log;
  TTestOptionsJob job;
  // Help and version style options only warn that they are not supported, and --help arrives as
  // option -help. AudioHook, Join and VideoInputHook are accepted without an argument.
  EXPECT_NO_THROW(job.ParseOptions("-version -h -formats --help -y -AudioHook -Join -VideoInputHook"));
  EXPECT_EQ(job.Ffile_overwrite, 1);
  EXPECT_TRUE(log.Has(llWarning, "options \"version\" not supported, ignore"));
  EXPECT_TRUE(log.Has(llWarning, "options \"-help\" not supported, ignore"));
}

// ---- handlers -------------------------------------------------------------------------------

TEST(OptionsHandlers, LogLevelNamesAndNumbers) {
  TAVLogLevelGuard guard;
  TTestOptionsJob job;
  // The level is global to the libraries; names and plain numbers both set it, and debug maps to
  // 48.
  job.ParseOptions("-loglevel quiet");
  EXPECT_EQ(av_log_get_level(), AV_LOG_QUIET);
  job.ParseOptions("-v 16");
  EXPECT_EQ(av_log_get_level(), 16);
  job.ParseOptions("-loglevel debug");
  EXPECT_EQ(av_log_get_level(), 48);
}

TEST(OptionsHandlers, UnknownLogLevelListsTheNames) {
  TAVLogLevelGuard guard;
  TTestOptionsJob job;
  // An unknown name throws with every accepted name listed, one per line.
  EXPECT_THROW(job.ParseOptions("-loglevel loud"), FFmpegException);
  EXPECT_EQ(job.LastErrMsg(),
            "Invalid loglevel \"loud\". Possible levels are numbers or:\r\n\"quiet\"\r\n\"panic\"\r\n"
            "\"fatal\"\r\n\"error\"\r\n\"warning\"\r\n\"info\"\r\n\"verbose\"\r\n\"debug\"\r\n\r\n"
            "Failed to set value \"loud\" for option \"loglevel\"");
}

TEST(OptionsHandlers, LogLevelAppliesBeforeEverythingElse) {
  TAVLogLevelGuard guard;
  av_log_set_level(AV_LOG_INFO);
  TTestOptionsJob job;
  // The bad option stops the walk before it reaches -loglevel, yet the level is set.
  EXPECT_THROW(job.ParseOptions("-croptop 1 -loglevel error"), FFmpegException);
  EXPECT_EQ(av_log_get_level(), AV_LOG_ERROR);
}

TEST(OptionsHandlers, LogLevelScanSkipsArgumentsOfKnownOptions) {
  TAVLogLevelGuard guard;
  av_log_set_level(AV_LOG_INFO);
  TTestOptionsJob job;
  // "-f" takes "-loglevel" as its value; the real level option comes after.
  job.ParseOptions("-f -loglevel -loglevel quiet");
  EXPECT_EQ(job.FOptionsContext.format, "-loglevel");
  EXPECT_EQ(av_log_get_level(), AV_LOG_QUIET);
}

TEST(OptionsHandlers, PassAndPassLogFile) {
  TTestOptionsJob job;
  job.ParseOptions("-pass 2 -passlogfile /tmp/stats");
  EXPECT_EQ(job.Fdo_pass, 2);
  EXPECT_EQ(job.Fpass_logfilename_prefix, "/tmp/stats");
  // A non-number pass fails at conversion; the message has more than that line, hence the search.
  EXPECT_THROW(job.ParseOptions("-pass x"), FFmpegException);
  EXPECT_NE(job.LastErrMsg().find("Expected integer for pass but found x"), std::string::npos);
}

// The pass numbers run from 1 to 3 (3 = both passes' flags); one step outside either end is
// refused with the range in the message.
TEST(OptionsHandlers, PassAcceptsOneToThree) {
  for (int pass : {1, 2, 3}) {
    TTestOptionsJob job;
    EXPECT_NO_THROW(job.ParseOptions("-pass " + std::to_string(pass)));
    EXPECT_EQ(job.Fdo_pass, pass);
  }
  for (const char* pass : {"0", "4"}) {
    TLogRecorder log;
    TTestOptionsJob job;
    EXPECT_THROW(job.ParseOptions(std::string("-pass ") + pass), FFmpegException);
    const std::string range = std::string("The value for \"pass\" was \"") + pass + "\" which is not within 1 - 3";
    EXPECT_EQ(job.LastErrMsg(), range + "\r\nFailed to set value \"" + pass + "\" for option \"pass\"");
    EXPECT_TRUE(log.Has(llError, range));
    // A refused value leaves do_pass at its starting 0.
    EXPECT_EQ(job.Fdo_pass, 0);
  }
}

// Stream indexes 0 to 1023 take an id; 1024 and -1 are refused and leave the map alone.
TEST(OptionsHandlers, StreamIdIndexRange) {
  TTestOptionsJob job;
  job.ParseOptions("-streamid 1023:9");
  // The map grows to index + 1 entries, 1024 here, and the entries not set stay 0.
  ASSERT_EQ(job.FOptionsContext.streamid_map.size(), 1024u);
  EXPECT_EQ(job.FOptionsContext.streamid_map[1023], 9);
  EXPECT_EQ(job.FOptionsContext.streamid_map[0], 0);
  job.ParseOptions("-streamid 0:4");
  EXPECT_EQ(job.FOptionsContext.streamid_map[0], 4);

  for (const char* index : {"1024", "-1"}) {
    TLogRecorder log;
    TTestOptionsJob refused;
    const std::string arg = std::string(index) + ":5";
    EXPECT_THROW(refused.ParseOptions("-streamid " + arg), FFmpegException);
    const std::string range =
        std::string("The value for \"streamid\" was \"") + index + "\" which is not within 0 - 1023";
    EXPECT_EQ(refused.LastErrMsg(), range + "\r\nFailed to set value \"" + arg + "\" for option \"streamid\"");
    EXPECT_TRUE(log.Has(llError, range));
    // The range check comes before the map is grown, so a refused index leaves the map empty.
    EXPECT_TRUE(refused.FOptionsContext.streamid_map.empty());
  }
}

TEST(OptionsHandlers, StreamIdGrowsTheMap) {
  TTestOptionsJob job;
  job.ParseOptions("-streamid 2:7");
  EXPECT_EQ(job.FOptionsContext.streamid_map, (std::vector<int>{0, 0, 7}));
  // Ids are read like other integers, so 0x10 gives 16, and entries set earlier stay.
  job.ParseOptions("-streamid 0:0x10");
  EXPECT_EQ(job.FOptionsContext.streamid_map, (std::vector<int>{16, 0, 7}));
}

TEST(OptionsHandlers, VstatsNamesTheFileAfterTheLocalTime) {
  TTestOptionsJob job;
  struct tm tm{};
  // tm_year counts from 1900 and tm_mon from 0, and tm_isdst -1 lets mktime work out daylight
  // saving. Only the hour, minute and second reach the file name.
  tm.tm_year = 112;
  tm.tm_mon = 0;
  tm.tm_mday = 2;
  tm.tm_hour = 13;
  tm.tm_min = 4;
  tm.tm_sec = 5;
  tm.tm_isdst = -1;
  // FixedNow fixes the time the job reads, so 13:04:05 gives vstats_130405.log. -vstats_file then
  // names the file as given.
  job.FixedNow = mktime(&tm);
  job.ParseOptions("-vstats");
  EXPECT_EQ(job.Fvstats_filename, "vstats_130405.log");
  job.ParseOptions("-vstats_file my.log");
  EXPECT_EQ(job.Fvstats_filename, "my.log");
}

class TZGuard {
 public:
  // Copies the old TZ before setenv, which may invalidate getenv's pointer, and calls tzset so
  // local time conversions see the new zone. The destructor restores the old value, or unsets TZ
  // if there was none.
  explicit TZGuard(const char* tz) {
    const char* old = getenv("TZ");
    FHad = old != nullptr;
    if (old) FOld = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~TZGuard() {
    if (FHad) setenv("TZ", FOld.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

 private:
  bool FHad = false;
  std::string FOld;
};

TEST(OptionsHandlers, TimestampBecomesCreationTimeMetadata) {
  struct Case {
    const char* tz;
    const char* expected;
  } cases[] = {
      {"UTC0", "creation_time=2012-01-02 03:04:05 UTC"},
      {"EST5", "creation_time=2012-01-01 22:04:05 UTC+05:00"},  // local time behind UTC
      {"IST-5:30", "creation_time=2012-01-02 08:34:05 UTC-05:30"},
  };
  // 03:04:05 UTC is 22:04:05 the day before in EST5 and 08:34:05 in IST-5:30. The zone suffix
  // keeps the sign the TZ text has: UTC+05:00 for EST5, UTC-05:30 for IST-5:30.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tz);
    TZGuard tz(c.tz);
    TLogRecorder log;
    TTestOptionsJob job;
    job.ParseOptions("-timestamp 2012-01-02T03:04:05Z");
    ASSERT_EQ(job.FOptionsContext.metadata.size(), 1u);
    EXPECT_EQ(job.FOptionsContext.metadata[0].u.str, c.expected);
    // Each run also warns that -timestamp is deprecated.
    EXPECT_TRUE(log.Has(llWarning, "timestamp is deprecated, set the \"creation_time\" metadata tag instead."));
  }
}

TEST(OptionsHandlers, AttachAndHookBits) {
  TLogRecorder log;
  TTestOptionsJob job;
  // Each -attach appends a file. -VideoHookBitsPixel reaches its hook once and stores 32; 7 is
  // refused and leaves 32 in place, and a non-number fails conversion.
  job.ParseOptions("-attach a.ttf -attach b.ttf -VideoHookBitsPixel 32");
  EXPECT_EQ(job.FOptionsContext.attachments, (std::vector<std::string>{"a.ttf", "b.ttf"}));
  EXPECT_EQ(job.HookBitsCalls, 1);
  EXPECT_EQ(job.FHookBitsPixel, 32);
  EXPECT_THROW(job.ParseOptions("-VideoHookBitsPixel 7"), FFmpegException);
  EXPECT_EQ(job.FHookBitsPixel, 32);
  EXPECT_TRUE(log.Has(llError, "Invalid bits per pixel 7"));
  EXPECT_THROW(job.ParseOptions("-VideoHookBitsPixel x"), FFmpegException);
}

TEST(OptionsHandlers, DeprecatedChannelOptionsWarn) {
  TLogRecorder log;
  TTestOptionsJob job;
  // Halting is off, so the deprecated options only warn and parsing goes on.
  job.HaltOnInvalidOption = false;
  job.ParseOptions("-vc 1 -tvstd pal");
  EXPECT_TRUE(log.Has(llWarning, "This option is deprecated, use -channel."));
  EXPECT_TRUE(log.Has(llWarning, "This option is deprecated, use -standard."));
}

// ---- reset and errors -----------------------------------------------------------------------

TEST(OptionsReset, InputResetKeepsTheRecordingTime) {
  TTestOptionsJob job;
  // Mixes context fields with -g and -movflags, which land in the codec and format options.
  job.ParseOptions("-t 10 -ss 2 -f mp4 -c:v mpeg4 -streamid 1:2 -attach x -muxdelay 0.1 -g 250 -movflags +faststart");
  EXPECT_FALSE(job.FOptions.codec_opts.Empty());
  EXPECT_FALSE(job.FOptions.format_opts.Empty());
  // With true, ResetOptions restores the defaults except the recording time, and empties the codec
  // and format options while keeping sws_opts allocated. With false, the recording time resets
  // too.
  job.ResetOptions(job.FOptionsContext, true);
  const TOptionsContext& o = job.FOptionsContext;
  EXPECT_EQ(o.recording_time, 10000000);
  EXPECT_EQ(o.start_time, 0);
  EXPECT_EQ(o.format, "");
  EXPECT_TRUE(o.codec_names.empty());
  EXPECT_TRUE(o.streamid_map.empty());
  EXPECT_TRUE(o.attachments.empty());
  EXPECT_FLOAT_EQ(o.mux_max_delay, 0.7f);
  EXPECT_EQ(o.limit_filesize, INT64_MAX);
  EXPECT_EQ(o.chapters_input_file, INT_MAX);
  EXPECT_TRUE(job.FOptions.codec_opts.Empty());
  EXPECT_TRUE(job.FOptions.format_opts.Empty());
  EXPECT_NE(job.FOptions.sws_opts, nullptr);
  job.ResetOptions(job.FOptionsContext, false);
  EXPECT_EQ(job.FOptionsContext.recording_time, INT64_MAX);
}

TEST(OptionsErrors, ErrorDescription) {
  // Known codes get the library's text after the name; an unknown code gets the generic "Error
  // number N occurred".
  EXPECT_EQ(TFFmpegOptions::ErrorDescription("in.avi", AVERROR(ENOENT)), "in.avi: No such file or directory");
  EXPECT_EQ(TFFmpegOptions::ErrorDescription("x", AVERROR_EOF), "x: End of file");
  EXPECT_EQ(TFFmpegOptions::ErrorDescription("x", AVERROR_OPTION_NOT_FOUND), "x: Option not found");
  EXPECT_EQ(TFFmpegOptions::ErrorDescription("x", -123456), "x: Error number -123456 occurred");
}

TEST(OptionsErrors, FatalErrorStoresLogsAndRaises) {
  TLogRecorder log;
  TTestOptionsJob job;
  // FatalErrorFmt formats printf-style, keeps the text as LastErrMsg, logs it as fatal and throws.
  EXPECT_THROW(job.FatalErrorFmt("broken %d", 7), FFmpegException);
  EXPECT_EQ(job.LastErrMsg(), "broken 7");
  EXPECT_TRUE(log.Has(llFatal, "broken 7"));
}

}  // namespace
