// Preset texts and preset files.
#include <filesystem>
#include <fstream>
#include <string>

#include "OptionsTestSupport.h"
#include "common/Fixtures.h"

using namespace tellamo;

using namespace tellamo::testing;

namespace {

// The content is written in binary mode, so "\r\n" and "\r" reach the file unchanged.
std::string WriteFile(const std::string& name, const std::string& content) {
  const std::string path = TempDir() + "/" + name;
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

// The literal marker "<CRLF>" ends a line just as "\r\n", "\r" and "\n" do. Lines whose first
// non-blank character is "#" are comments. Codec keys match whatever their case, and they go to
// the codec names instead of codec_opts; the first of the two names gets the specifier "v". The
// info log quotes the text as given, with its leading spaces and markers.
TEST(PresetText, CRLFMarkersCommentsAndCodecKeys) {
  TLogRecorder log;
  TTestOptionsJob job;
  job.ParsePresets("  b=800k<CRLF>#comment<CRLF>g=250\r\n\r\nVCodec = mpeg4\rACODEC=mp2\n  # indented comment\n");
  EXPECT_STREQ(job.FOptions.codec_opts.Get("b"), "800k");
  EXPECT_STREQ(job.FOptions.codec_opts.Get("g"), "250");
  EXPECT_EQ(job.Fvideo_codec_name, "mpeg4");
  EXPECT_EQ(job.Faudio_codec_name, "mp2");
  ASSERT_EQ(job.FOptionsContext.codec_names.size(), 2u);
  EXPECT_EQ(job.FOptionsContext.codec_names[0].specifier, "v");
  EXPECT_TRUE(log.Has(llInfo, "ParsePresets:   b=800k<CRLF>"));
}

// An empty text logs nothing. Blank and comment-only lines set no option and leave no error
// message.
TEST(PresetText, EmptyAndCommentOnlyTextsDoNothing) {
  TLogRecorder log;
  TTestOptionsJob job;
  job.ParsePresets("");
  EXPECT_TRUE(log.lines.empty());
  job.ParsePresets(" \r\n # nothing <CRLF><CRLF>#x=1\n");
  EXPECT_TRUE(job.FOptions.codec_opts.Empty());
  EXPECT_EQ(job.LastErrMsg(), "");
}

struct PresetFailure {
  const char* text;
  const char* message;
};
// Names each parameterised case by its preset text in the test output.
void PrintTo(const PresetFailure& c, std::ostream* os) { *os << "[" << c.text << "]"; }

class PresetTextFailures : public ::testing::TestWithParam<PresetFailure> {};

// With halting on, which is the default, the first bad line throws and LastErrMsg keeps its
// message. A line of " = " is quoted trimmed, as "=". An unknown option gives two messages joined
// by "\r\n".
TEST_P(PresetTextFailures, HaltRaisesTheWholeText) {
  TLogRecorder log;
  TTestOptionsJob job;
  EXPECT_THROW(job.ParsePresets(GetParam().text), FFmpegException);
  EXPECT_EQ(job.LastErrMsg(), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PresetTextFailures,
    ::testing::Values(
        PresetFailure{"b800k", "Invalid syntax: \"b800k\""}, PresetFailure{"=x", "Invalid syntax: \"=x\""},
        PresetFailure{"b=", "Invalid syntax: \"b=\""}, PresetFailure{"g=1<CRLF> = <CRLF>", "Invalid syntax: \"=\""},
        PresetFailure{"zzz=1",
                      "Unrecognized option \"zzz\"\r\nInvalid option or argument: \"zzz=1\", parsed as \"zzz\" = \"1\""},
        PresetFailure{"sws_flags=bogus",
                      "Error setting option \"sws_flags\"\r\n"
                      "Invalid option or argument: \"sws_flags=bogus\", parsed as \"sws_flags\" = \"bogus\""}));

TEST(PresetText, WithoutHaltingBadLinesAreSkipped) {
  TLogRecorder log;
  TTestOptionsJob job;
  // With halting off, each bad line is logged as an error and skipped, and the good line "g=250"
  // after them still applies.
  job.HaltOnInvalidOption = false;
  EXPECT_NO_THROW(job.ParsePresets("b800k<CRLF>zzz=1<CRLF>g=250"));
  EXPECT_STREQ(job.FOptions.codec_opts.Get("g"), "250");
  EXPECT_TRUE(log.Has(llError, "Invalid syntax: \"b800k\""));
  EXPECT_TRUE(log.Has(llError, "Invalid option or argument: \"zzz=1\", parsed as \"zzz\" = \"1\""));
  EXPECT_EQ(job.LastErrMsg(), "");  // cleared before the last (good) line
}

// ---- preset files ---------------------------------------------------------------------------

TEST(PresetFile, AppliesEveryLine) {
  // A preset file uses the same key=value lines as a preset text: the spaces in "  g = 12 " are
  // trimmed, and "vcodec" sets the video codec name.
  const std::string path = WriteFile("good.ffpreset", "# x264-ish\r\nb=1M\n\n  g = 12 \nvcodec=mpeg4\n");
  TTestOptionsJob job;
  job.ParseOptions("-vpre " + path);
  EXPECT_STREQ(job.FOptions.codec_opts.Get("b"), "1M");
  EXPECT_STREQ(job.FOptions.codec_opts.Get("g"), "12");
  EXPECT_EQ(job.Fvideo_codec_name, "mpeg4");
}

TEST(PresetFile, MissingFolderOrEmptyName) {
  TLogRecorder log;
  // A missing path, a folder and /dev/null are all reported as not found. The message joins the
  // preset error and the option failure with "\r\n".
  for (const std::string& arg : {std::string("/nonexistent/x.ffpreset"), TempDir(), std::string("/dev/null")}) {
    TTestOptionsJob job;
    EXPECT_THROW(job.ParseOptions("-fpre " + arg), FFmpegException);
    EXPECT_EQ(job.LastErrMsg(), "Preset file \"" + arg + "\" not found\r\nFailed to set value \"" + arg +
                                    "\" for option \"fpre\"");
  }
  TTestOptionsJob job;
  // "-apre" with no argument is looked up as an empty file name.
  EXPECT_THROW(job.ParseOptions("-apre"), FFmpegException);
  EXPECT_EQ(job.LastErrMsg(), "Preset file \"\" not found\r\nFailed to set value \"\" for option \"apre\"");
}

// Preset files up to 16 MiB are read; one byte more is refused unread. The files are sparse
// (all zero bytes, which read as blank lines).
TEST(PresetFile, SizeLimit) {
  // 16 << 20 is 16777216 bytes. A file of exactly that size parses without error, and one of
  // 16777217 bytes throws. Both files are removed at the end.
  constexpr std::uintmax_t kLimit = 16u << 20;
  const std::string atLimit = WriteFile("limit.ffpreset", "");
  std::filesystem::resize_file(atLimit, kLimit);
  const std::string overLimit = WriteFile("over.ffpreset", "");
  std::filesystem::resize_file(overLimit, kLimit + 1);
  {
    TTestOptionsJob job;
    EXPECT_NO_THROW(job.ParseOptions("-vpre " + atLimit));
  }
  TLogRecorder log;
  TTestOptionsJob job;
  EXPECT_THROW(job.ParseOptions("-vpre " + overLimit), FFmpegException);
  EXPECT_EQ(job.LastErrMsg(), "Preset file \"" + overLimit + "\" could not be read\r\nFailed to set value \"" +
                                  overLimit + "\" for option \"vpre\"");
  EXPECT_TRUE(log.Has(llError, "Preset file \"" + overLimit + "\" could not be read"));
  std::filesystem::remove(atLimit);
  std::filesystem::remove(overLimit);
}

TEST(PresetFile, BadSyntaxStopsAtOnceEvenWithoutHalting) {
  TLogRecorder log;
  const std::string path = WriteFile("bad.ffpreset", "g=1\nnonsense\nb=2\n");
  TTestOptionsJob job;
  // Halting is turned off, yet a syntax error in a file still ends the reading. "g=1" before the
  // bad line applies, "b=2" after it does not, and the logged message is prefixed with the file
  // path.
  job.HaltOnInvalidOption = false;
  job.ParseOptions("-spre " + path);
  EXPECT_STREQ(job.FOptions.codec_opts.Get("g"), "1");
  EXPECT_EQ(job.FOptions.codec_opts.Get("b"), nullptr);
  EXPECT_TRUE(log.Has(llError, path + ": Invalid syntax: \"nonsense\""));
}

TEST(PresetFile, UnknownOptionHaltsOrGoesOn) {
  // The unknown option comes before "g=7", so whether g gets set shows whether parsing went on
  // past the bad line.
  const std::string path = WriteFile("unknown.ffpreset", "zzz=1\ng=7\n");
  const std::string fileMsg = path + ": Invalid option or argument: \"zzz=1\", parsed as \"zzz\" = \"1\"";
  {
    TLogRecorder log;
    TTestOptionsJob job;
    // With halting on, the throw stops the file before "g=7". The message has three parts: the
    // unknown option, the file line prefixed with its path, and the option failure.
    EXPECT_THROW(job.ParseOptions("-vpre " + path), FFmpegException);
    EXPECT_EQ(job.LastErrMsg(), "Unrecognized option \"zzz\"\r\n" + fileMsg + "\r\nFailed to set value \"" + path +
                                    "\" for option \"vpre\"");
    EXPECT_EQ(job.FOptions.codec_opts.Get("g"), nullptr);
  }
  {
    TLogRecorder log;
    TTestOptionsJob job;
    // With halting off, the bad line is only logged and "g=7" still applies.
    job.HaltOnInvalidOption = false;
    job.ParseOptions("-vpre " + path);
    EXPECT_STREQ(job.FOptions.codec_opts.Get("g"), "7");
    EXPECT_TRUE(log.Has(llError, fileMsg));
  }
}

}  // namespace
