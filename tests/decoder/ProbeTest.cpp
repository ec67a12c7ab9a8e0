// The media probe checked against what ffprobe says about the same files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <thread>

#include "DecoderFixtures.h"
#include "LogCapture.h"
#include "common/Fixtures.h"
#include "common/Probe.h"
#include "decoder/FFDecode.h"
#include "runtime/InputGuard.h"
#include "runtime/Synchronize.h"

extern "C" {
#include <libavutil/pixdesc.h>
#include <libavutil/time.h>
}

using namespace tellamo;

using namespace tellamo::testing;
using namespace decoder_fixtures;

namespace {

// Converts ffprobe's decimal seconds to whole microseconds, rounding to nearest: 1.5 gives
// 1500000. The decoder's times are compared within 1 of this value to absorb that rounding.
int64_t Micro(double seconds) { return std::llround(seconds * 1000000.0); }

// Reads ffprobe's "num/den" text; with no slash the denominator stays 1, and if nothing parses the
// result is 0/1. For example "25/1" gives {25, 1}.
AVRational ParseRational(const std::string& text) {
  AVRational r{0, 1};
  std::sscanf(text.c_str(), "%d/%d", &r.num, &r.den);
  return r;
}

// Position of the first line equal to line, or -1; the tests use the -1 both as "absent" and,
// through comparisons, to check order.
int IndexOf(const std::vector<std::string>& lines, const std::string& line) {
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i] == line) return static_cast<int>(i);
  return -1;
}

// Like IndexOf but for lines beginning with prefix; rfind at position 0 only looks at the start of
// each line.
int IndexStartingWith(const std::vector<std::string>& lines, const std::string& prefix) {
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i].rfind(prefix, 0) == 0) return static_cast<int>(i);
  return -1;
}

}  // namespace

// Each file-level and first-stream fact is checked against ffprobe's output for the same MP4, then
// closing must bring the queries back to their not-loaded answers.
TEST(Probe, VideoAndAudioFileMatchesFfprobe) {
  const std::string path = VideoAudioMp4();
  const ProbeResult facts = Probe(path);
  ASSERT_TRUE(facts.ok) << facts.error;

  TCustomDecoder dec;
  ASSERT_TRUE(dec.LoadFile(path, "")) << dec.LastErrMsg();
  EXPECT_EQ(dec.FileName(), path);
  EXPECT_EQ(dec.FormatName(), facts.format.Str("format_name"));
  EXPECT_EQ(dec.FormatLongName(), facts.format.Str("format_long_name"));
  EXPECT_EQ(dec.FileSize(), facts.format.Int("size"));
  EXPECT_EQ(dec.StreamCount(), static_cast<int>(facts.streams.size()));
  // The MP4 carries no programs or subtitles, so these are fixed values rather than read from
  // ffprobe.
  EXPECT_EQ(dec.ProgramCount(), 0);
  EXPECT_EQ(dec.VideoStreamCount(), facts.Count("video"));
  EXPECT_EQ(dec.AudioStreamCount(), facts.Count("audio"));
  EXPECT_EQ(dec.SubtitleStreamCount(), 0);
  EXPECT_EQ(dec.FirstVideoStreamIndex(), facts.First("video")->Int("index"));
  EXPECT_EQ(dec.FirstAudioStreamIndex(), facts.First("audio")->Int("index"));
  EXPECT_EQ(dec.FirstSubtitleStreamIndex(), -1);

  const TFileStreamInfo fi = dec.FileStreamInfo();
  // Decoder times are in microseconds and ffprobe's are seconds, hence Micro.
  EXPECT_NEAR(fi.Duration, Micro(facts.Duration()), 1);
  EXPECT_NEAR(fi.StartTime, Micro(facts.format.Num("start_time")), 1);
  EXPECT_EQ(fi.BitRate, facts.format.Int("bit_rate"));

  const ProbeStream& vs = *facts.First("video");
  const TVideoStreamInfo vi = dec.FirstVideoStreamInfo();
  EXPECT_EQ(vi.Width, vs.Int("width"));
  EXPECT_EQ(vi.Height, vs.Int("height"));
  EXPECT_EQ(vi.PixFmt, av_get_pix_fmt(vs.Str("pix_fmt").c_str()));
  EXPECT_EQ(av_cmp_q(vi.FrameRate, ParseRational(vs.Str("avg_frame_rate"))), 0);
  // CodecName has the form "short(long)": it must start with "h264(" and end with ")".
  EXPECT_EQ(vi.CodecName.rfind("h264(", 0), 0u) << vi.CodecName;
  EXPECT_EQ(vi.CodecName.back(), ')');
  EXPECT_NEAR(vi.DurationScaled, Micro(vs.Num("duration")), 1);
  EXPECT_NEAR(vi.StartTimeScaled, Micro(vs.Num("start_time")), 1);
  EXPECT_EQ(vi.Language, vs.tags.count("language") ? vs.tags.at("language") : "");
  // ffprobe writes the sample aspect ratio as "num:den", so the colon is turned into a slash
  // before parsing.
  const AVRational sar = ParseRational(vs.Str("sample_aspect_ratio").replace(vs.Str("sample_aspect_ratio").find(':'), 1, "/"));
  // Display aspect is width * sar / height, e.g. 320x240 with 1/1 gives 1.3333; a zero numerator
  // means an unknown ratio and expects 0.
  const double expectedAspect = sar.num ? 1.0 * vi.Width * sar.num / sar.den / vi.Height : 0.0;
  EXPECT_FLOAT_EQ(vi.AspectRatio, static_cast<float>(expectedAspect));

  const ProbeStream& as = *facts.First("audio");
  const TAudioStreamInfo ai = dec.FirstAudioStreamInfo();
  EXPECT_EQ(ai.SampleRate, as.Int("sample_rate"));
  EXPECT_EQ(ai.Channels, as.Int("channels"));
  EXPECT_EQ(ai.SampleFormat, av_get_sample_fmt(as.Str("sample_fmt").c_str()));
  EXPECT_EQ(ai.CodecName.rfind("aac(", 0), 0u) << ai.CodecName;
  EXPECT_NEAR(ai.DurationScaled, Micro(as.Num("duration")), 1);
  EXPECT_EQ(ai.BitRate, as.Int("bit_rate"));

  EXPECT_TRUE(dec.IsVideoStream(dec.FirstVideoStreamIndex()));
  EXPECT_TRUE(dec.IsAudioStream(dec.FirstAudioStreamIndex()));
  EXPECT_FALSE(dec.IsSubtitleStream(0));

  // After CloseFile the handle is null and the counts, size and indexes fall back to -1, the same
  // as before any load.
  dec.CloseFile();
  EXPECT_EQ(dec.FileHandle(), nullptr);
  EXPECT_EQ(dec.StreamCount(), -1);
  EXPECT_EQ(dec.FileSize(), -1);
  EXPECT_EQ(dec.FirstVideoStreamIndex(), -1);
}

// FileInfoText is a line-by-line dump; each line is rebuilt here from ffprobe's facts and the
// formatting helpers.
TEST(Probe, InformationTextFollowsTheFileAndItsStreams) {
  const std::string path = VideoAudioMp4();
  const ProbeResult facts = Probe(path);
  ASSERT_TRUE(facts.ok) << facts.error;
  TCustomDecoder dec;
  ASSERT_TRUE(dec.LoadFile(path));
  const std::string text = dec.FileInfoText();
  ASSERT_GE(text.size(), 2u);
  EXPECT_EQ(text.substr(text.size() - 2), "\r\n") << "every line ends with CR LF, the last one too";
  const auto lines = SplitCrLf(text);
  // Five fixed header lines plus at least one more are needed before lines[0] to lines[4] can be
  // indexed.
  ASSERT_GE(lines.size(), 6u);
  EXPECT_EQ(lines[0], "File Name: " + path);
  EXPECT_EQ(lines[1], "Format Name: " + facts.format.Str("format_name"));
  EXPECT_EQ(lines[2], "Format Long Name: " + facts.format.Str("format_long_name"));
  EXPECT_EQ(lines[3], "File Size: " + ffinfo::SizeText(facts.format.Int("size")));
  EXPECT_EQ(lines[4], "Metadata:");
  for (const auto& [key, value] : facts.formatTags) {
    char expected[512];
    // Each format tag is an indented line with its key left-aligned in 16 columns, then ": " and
    // the value.
    std::snprintf(expected, sizeof expected, "  %-16s: %s", key.c_str(), value.c_str());
    // Index 5 or later puts the tag below the "Metadata:" header at index 4.
    EXPECT_GE(IndexOf(lines, expected), 5) << expected;
  }
  // The bit rate is shown in kb/s by integer division, so 128999 b/s would read "128 kb/s".
  const std::string duration = "Duration: " + ffinfo::TimeText(Micro(facts.Duration())) +
                               ", start: " + ffinfo::TimestampText(Micro(facts.format.Num("start_time")), AV_TIME_BASE_Q) +
                               ", bitrate: " + std::to_string(facts.format.Int("bit_rate") / 1000) + " kb/s";
  EXPECT_GE(IndexOf(lines, duration), 5) << text;

  for (const ProbeStream& s : facts.streams) {
    const int index = static_cast<int>(s.Int("index"));
    std::string prefix = "  Stream #" + std::to_string(index);
    // Formats that show stream ids (MP4 does) give ffprobe an id too.
    if (s.Has("id") && s.Str("id") != "N/A") prefix += "[" + s.Str("id") + "]";
    if (s.tags.count("language")) prefix += "(" + s.tags.at("language") + ")";
    AVRational tb = ParseRational(s.Str("time_base"));
    // The time base appears reduced, e.g. a "2/50" would be printed "1/25"; the reduced
    // denominator is also the tbn figure checked below.
    const int g = std::gcd(tb.num, tb.den);
    prefix += ", " + std::to_string(tb.num / g) + "/" + std::to_string(tb.den / g) + ": ";
    // Each stream line is found by its full prefix, so index, id, language and time base must all
    // match together.
    const int at = IndexStartingWith(lines, prefix);
    ASSERT_GE(at, 0) << prefix << "\n" << text;
    const std::string& line = lines[at];
    if (s.Type() == "video") {
      EXPECT_NE(line.find("Video: h264"), std::string::npos) << line;
      // The fixture video runs at 25 fps.
      EXPECT_NE(line.find(", 25 fps, 25 tbr, " + std::to_string(tb.den / g) + " tbn"), std::string::npos) << line;
    } else {
      EXPECT_NE(line.find("Audio: aac"), std::string::npos) << line;
      EXPECT_NE(line.find("44100 Hz"), std::string::npos) << line;
    }
    // A stream's start is printed as seconds with six decimals, its duration as clock time.
    EXPECT_NE(line.find(", start: " + ffinfo::TimestampText(Micro(s.Num("start_time")), AV_TIME_BASE_Q)),
              std::string::npos)
        << line;
    EXPECT_NE(line.find(", duration: " + ffinfo::TimeText(Micro(s.Num("duration")))), std::string::npos) << line;
    // ffprobe reports disposition flags as "0" or "1".
    if (s.Str("disposition.default") == "1") {
      EXPECT_NE(line.find(" (default)"), std::string::npos) << line;
    }
  }
  // With no programs in the file the dump writes no "No Program" section.
  EXPECT_EQ(IndexOf(lines, "No Program"), -1);
}

// Matroska tags map onto TFileStreamInfo fields, and chapters appear in the dump between the
// Duration line and the streams.
TEST(Probe, ChaptersAndTagsOfAMatroskaFile) {
  const std::string path = ChaptersMkv();
  TCustomDecoder dec;
  ASSERT_TRUE(dec.LoadFile(path)) << dec.LastErrMsg();
  const TFileStreamInfo fi = dec.FileStreamInfo();
  EXPECT_EQ(fi.Title, "Tellamo Sample");
  EXPECT_EQ(fi.Comment, "first line");
  EXPECT_EQ(fi.Genre, "Test");
  // The YEAR tag text "2012" (see yearLine below) is turned into an integer.
  EXPECT_EQ(fi.Year, 2012);
  // An absent tag leaves 0 in a loaded file, unlike the -1 of a decoder with nothing open.
  EXPECT_EQ(fi.Track, 0) << "absent tag";
  EXPECT_EQ(fi.Author, "");
  EXPECT_EQ(fi.Album, "");

  const auto lines = SplitCrLf(dec.FileInfoText());
  // ffprobe's CSV rows give each chapter's start and end text exactly as the dump must print them.
  const auto chapters = ProbeCsv(path, "-show_chapters", "chapter=start_time,end_time");
  ASSERT_EQ(chapters.size(), 2u);
  const char* titles[] = {"Intro", "Main"};
  for (size_t c = 0; c < chapters.size(); ++c) {
    // Chapters are numbered from 0; each heading is followed by an indented Metadata block whose
    // entries sit four spaces deep.
    const std::string head = "Chapter #" + std::to_string(c) + ": start " + chapters[c][0] + ", end " + chapters[c][1];
    const int at = IndexOf(lines, head);
    ASSERT_GE(at, 0) << head;
    // Guards the reads of lines[at + 1] and lines[at + 2] below.
    ASSERT_LT(at + 2, static_cast<int>(lines.size()));
    EXPECT_EQ(lines[at + 1], "  Metadata:");
    char title[64];
    std::snprintf(title, sizeof title, "    %-16s: %s", "title", titles[c]);
    EXPECT_EQ(lines[at + 2], title);
  }
  const int meta = IndexOf(lines, "Metadata:");
  ASSERT_GE(meta, 0);
  char yearLine[64];
  std::snprintf(yearLine, sizeof yearLine, "  %-16s: %s", "YEAR", "2012");
  // Dump order: format metadata, then Duration, then chapters, then streams.
  EXPECT_GT(IndexOf(lines, yearLine), meta);
  EXPECT_LT(IndexOf(lines, yearLine), IndexStartingWith(lines, "Duration: "));
  EXPECT_LT(IndexStartingWith(lines, "Duration: "), IndexStartingWith(lines, "Chapter #0"));
  EXPECT_LT(IndexStartingWith(lines, "Chapter #1"), IndexStartingWith(lines, "  Stream #0"));
}

// In a transport stream with two programs each program heading is followed by its streams, and
// streams in no program come after a "No Program" line.
TEST(Probe, ProgramsListTheirStreamsThenNoProgram) {
  const std::string path = ProgramsTs();
  TCustomDecoder dec;
  ASSERT_TRUE(dec.LoadFile(path)) << dec.LastErrMsg();
  EXPECT_EQ(dec.ProgramCount(), 2);
  EXPECT_EQ(dec.StreamCount(), 3);
  const auto lines = SplitCrLf(dec.FileInfoText());
  // The transport stream shows stream ids; programs carry service tags, not a "name" tag.
  const int p1 = IndexOf(lines, "Program 1 ");
  const int s0 = IndexStartingWith(lines, "  Stream #0[0x100]");
  const int p2 = IndexOf(lines, "Program 2 ");
  const int s1 = IndexStartingWith(lines, "  Stream #1[0x101]");
  const int none = IndexOf(lines, "No Program");
  const int s2 = IndexStartingWith(lines, "  Stream #2[0x102]");
  ASSERT_GE(p1, 0);
  // The chain of comparisons forces the exact order Program 1, stream 0, Program 2, stream 1, No
  // Program, stream 2.
  EXPECT_LT(p1, s0);
  EXPECT_LT(s0, p2);
  EXPECT_LT(p2, s1);
  EXPECT_LT(s1, none);
  EXPECT_LT(none, s2);
  EXPECT_EQ(lines[p1 + 1], "  Metadata:");
  char service[64];
  std::snprintf(service, sizeof service, "    %-16s: %s", "service_name", "First");
  // The service name must sit inside Program 1's block, between its heading and its stream.
  EXPECT_GT(IndexOf(lines, service), p1);
  EXPECT_LT(IndexOf(lines, service), s0);
  // A stream that belongs to a program must not be listed again among the unassigned ones.
  for (const char* prefix : {"  Stream #0", "  Stream #1", "  Stream #2"}) {
    int count = 0;
    for (const auto& l : lines) count += l.rfind(prefix, 0) == 0;
    EXPECT_EQ(count, 1) << prefix << " is written once";
  }
}

// Asking for video info on a file without video fails with a message and one error log line, and
// returns -1 in every numeric field.
TEST(Probe, AudioOnlyFileHasNoVideo) {
  const std::string path = AudioOnlyWav();
  LogCapture log;
  TCustomDecoder dec;
  ASSERT_TRUE(dec.LoadFile(path));
  EXPECT_EQ(dec.VideoStreamCount(), 0);
  EXPECT_EQ(dec.AudioStreamCount(), 1);
  EXPECT_EQ(dec.FirstVideoStreamIndex(), -1);
  const TVideoStreamInfo vi = dec.FirstVideoStreamInfo();
  EXPECT_EQ(dec.LastErrMsg(), "no video stream.");
  // Exactly one error line: the failed query logs once.
  EXPECT_EQ(log.Count("no video stream.", llError), 1);
  EXPECT_EQ(vi.Width, -1);
  EXPECT_EQ(vi.Height, -1);
  EXPECT_FLOAT_EQ(vi.AspectRatio, -1.0f);
  EXPECT_EQ(vi.PixFmt, -1);
  EXPECT_EQ(vi.FrameRate.num, -1);
  EXPECT_EQ(vi.FrameRate.den, -1);
  EXPECT_EQ(vi.CodecName, "");
  const TAudioStreamInfo ai = dec.FirstAudioStreamInfo();
  EXPECT_EQ(ai.Channels, 1);
  EXPECT_EQ(ai.SampleRate, 44100);
  EXPECT_EQ(ai.SampleFormat, AV_SAMPLE_FMT_S16);
  EXPECT_EQ(ai.CodecName.rfind("pcm_s16le(", 0), 0u) << ai.CodecName;
  // The WAV has a single stream, #0, so no "#1" line exists.
  EXPECT_EQ(IndexStartingWith(SplitCrLf(dec.FileInfoText()), "  Stream #1"), -1);
}

// The audio-side counterpart: the failed audio query leaves the video info readable.
TEST(Probe, VideoOnlyFileHasNoAudio) {
  TCustomDecoder dec;
  ASSERT_TRUE(dec.LoadFile(VideoOnlyMp4()));
  EXPECT_EQ(dec.AudioStreamCount(), 0);
  EXPECT_EQ(dec.FirstAudioStreamIndex(), -1);
  const TAudioStreamInfo ai = dec.FirstAudioStreamInfo();
  EXPECT_EQ(dec.LastErrMsg(), "no audio stream.");
  EXPECT_EQ(ai.Channels, -1);
  EXPECT_EQ(ai.SampleRate, -1);
  EXPECT_EQ(ai.DurationScaled, -1);
  EXPECT_EQ(dec.FirstVideoStreamInfo().Width, 320);
}

// Each query returns a failing value and leaves a precise message; indexes 7 and 2 lie past the
// two streams of this file, which are 0 and 1.
TEST(Probe, StreamQueriesRejectBadIndexes) {
  TCustomDecoder dec;
  ASSERT_TRUE(dec.LoadFile(VideoAudioMp4()));
  const int v = dec.FirstVideoStreamIndex(), a = dec.FirstAudioStreamIndex();
  struct Case {
    std::function<bool()> query;
    std::string message;
  } cases[] = {
      {[&] { return dec.IsVideoStream(-1); }, "stream index #-1 is invalid."},
      {[&] { return dec.IsAudioStream(7); }, "stream index #7 is invalid."},
      {[&] { return dec.GetVideoStreamInfo(a).Width != -1; }, "stream #" + std::to_string(a) + " is not video stream."},
      {[&] { return dec.GetAudioStreamInfo(v).Channels != -1; }, "stream #" + std::to_string(v) + " is not audio stream."},
      {[&] { return !dec.GetSubtitleStreamInfo(0).CodecName.empty(); }, "stream #0 is not subtitle stream."},
      {[&] { return !dec.FirstSubtitleStreamInfo().CodecName.empty(); }, "no subtitle stream."},
      {[&] { return dec.GetVideoStreamInfo(2).Width != -1; }, "stream index #2 is invalid."},
  };
  // LastErrMsg is read right after its own query, before the next one can set another message;
  // SCOPED_TRACE names the failing case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_FALSE(c.query());
    EXPECT_EQ(dec.LastErrMsg(), c.message);
  }
  EXPECT_FALSE(dec.IsVideoStream(a)) << "a stream of another type is not an error";
}

// Queries without a loaded file return empty strings or -1, StartTime is AV_NOPTS_VALUE, and the
// message is "file not loaded.".
TEST(Probe, NothingOpenGivesEmptyAnswers) {
  LogCapture log;
  TCustomDecoder dec;
  EXPECT_EQ(dec.StreamCount(), -1);
  EXPECT_EQ(dec.FileSize(), -1);
  EXPECT_EQ(dec.FileInfoText(), "");
  EXPECT_EQ(dec.LastErrMsg(), "file not loaded.");
  EXPECT_EQ(dec.FileName(), "");
  EXPECT_EQ(dec.FormatName(), "");
  const TFileStreamInfo fi = dec.FileStreamInfo();
  EXPECT_EQ(fi.StartTime, AV_NOPTS_VALUE);
  EXPECT_EQ(fi.Duration, -1);
  EXPECT_EQ(fi.BitRate, -1);
  EXPECT_EQ(fi.Year, -1);
  EXPECT_EQ(dec.FirstVideoStreamInfo().Width, -1);
  // The queries above each log a warning; at least five must reach the log.
  EXPECT_GE(log.Count("file not loaded.", llWarning), 5);
}

// A load that fails closes whatever was open before, so no earlier file survives an error.
TEST(Probe, FailedLoadsLeaveNothingOpen) {
  TCustomDecoder dec;
  ASSERT_TRUE(dec.LoadFile(VideoAudioMp4()));
  EXPECT_FALSE(dec.LoadFile(VideoAudioMp4(), "nosuchformat"));
  EXPECT_EQ(dec.LastErrMsg(), "Unknown input format: nosuchformat");
  EXPECT_EQ(dec.FileHandle(), nullptr);
  EXPECT_EQ(dec.StreamCount(), -1);

  const std::string missing = TempDir() + "/missing.mp4";
  EXPECT_FALSE(dec.LoadFile(missing));
  // Open errors read "<path>: <system message>".
  EXPECT_EQ(dec.LastErrMsg(), missing + ": No such file or directory");
  EXPECT_EQ(dec.FileHandle(), nullptr);

  // A file that is not media at all.
  const std::string junk = TempDir() + "/junk.bin";
  {
    std::ofstream f(junk, std::ios::binary);
    // 4096 bytes from a fixed formula, written in binary mode so nothing is translated.
    for (int i = 0; i < 4096; ++i) f.put(static_cast<char>((i * 131) & 0xff));
  }
  EXPECT_FALSE(dec.LoadFile(junk));
  // Only the "path: " prefix is checked; the rest of the reason is not fixed here.
  EXPECT_EQ(dec.LastErrMsg().rfind(junk + ": ", 0), 0u) << dec.LastErrMsg();
  EXPECT_EQ(dec.FileHandle(), nullptr);

  // A forced format that fits opens the file and is remembered.
  ASSERT_TRUE(dec.LoadFile(AudioOnlyWav(), "wav"));
  // The forced format is kept while the file is open and cleared by CloseFile.
  EXPECT_EQ(dec.ForceFormat(), "wav");
  EXPECT_EQ(dec.FormatName(), "wav");
  dec.CloseFile();
  EXPECT_EQ(dec.ForceFormat(), "");
}

TEST(Probe, APlaylistNamedLikeAVideoOpensOnlyWhenItsFormatIsNamed) {
  // A playlist named like a video names a file beside it; opening the one must not read the other.
  const std::string dir = TempDir();
  std::filesystem::copy_file(MakeMedia("probe-guard-segment.ts", "-f lavfi -i testsrc=size=64x48:rate=10 -t 0.5 "
                                                                 "-c:v mpeg2video -f mpegts"),
                             dir + "/secret.ts");
  const std::string playlist = dir + "/innocent.avi";
  // A minimal HLS playlist whose single segment is the secret.ts copied above, named by absolute
  // path.
  std::ofstream(playlist) << "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:0.5,\n"
                          << dir << "/secret.ts\n#EXT-X-ENDLIST\n";
  TCustomDecoder dec;
  // Opened without a named format, the .avi file is refused, and the message names the format and
  // how to allow it.
  EXPECT_FALSE(dec.LoadFile(playlist));
  EXPECT_EQ(dec.LastErrMsg(),
            playlist + ": " + kPlaylistRefused + " (hls opens further files: -f hls in the input options)");
  EXPECT_EQ(dec.FileHandle(), nullptr);
  EXPECT_EQ(dec.StreamCount(), -1);
  // The caller names the format: the playlist is read.
  ASSERT_TRUE(dec.LoadFile(playlist, "hls")) << dec.LastErrMsg();
  EXPECT_EQ(dec.FormatName(), "hls");
  EXPECT_EQ(dec.VideoStreamCount(), 1);
  // Ordinary files open as before, and so does the file the playlist names.
  ASSERT_TRUE(dec.LoadFile(dir + "/secret.ts")) << dec.LastErrMsg();
  EXPECT_EQ(dec.FormatName(), "mpegts");
}

// A second LoadFile drops the first file: counts and indexes then describe only the WAV.
TEST(Probe, LoadingAnotherFileReplacesTheFirst) {
  TCustomDecoder dec;
  ASSERT_TRUE(dec.LoadFile(VideoAudioMp4()));
  EXPECT_EQ(dec.StreamCount(), 2);
  ASSERT_TRUE(dec.LoadFile(AudioOnlyWav()));
  EXPECT_EQ(dec.StreamCount(), 1);
  EXPECT_EQ(dec.FirstVideoStreamIndex(), -1);
  EXPECT_EQ(dec.FileName(), AudioOnlyWav());
}

// Options stored with opt_default feed the next LoadFile only; unknown names are rejected at once,
// known but unused ones are reported by the load.
TEST(Probe, StoredOptionsApplyToOneLoad) {
  LogCapture log;
  TCustomDecoder dec;
  EXPECT_FALSE(dec.opt_default("no_such_option_at_all", "1"));
  EXPECT_TRUE(dec.opt_default("threads", "1"));  // codec option
  EXPECT_TRUE(dec.opt_default("ab", "64000"));   // codec option with an audio prefix
  // A muxer's option: known to the format library, unused by the wav demuxer.
  EXPECT_TRUE(dec.opt_default("movflags", "faststart"));
  ASSERT_TRUE(dec.LoadFile(AudioOnlyWav())) << dec.LastErrMsg();
  // Logged once, by the load that received movflags.
  EXPECT_EQ(log.Count("Option movflags not found, ignored.", llError), 1);
  // Cleared so only the second load's lines are counted.
  log.Clear();
  ASSERT_TRUE(dec.LoadFile(AudioOnlyWav()));
  EXPECT_EQ(log.Count("not found, ignored.", llError), 0) << "the options were used by one load only";
}

TEST(Probe, ProbeSizeOptionReachesTheDemuxer) {
  // A demuxer option that it consumes is not reported as ignored.
  LogCapture log;
  TCustomDecoder dec;
  EXPECT_TRUE(dec.opt_default("probesize", "5000000"));
  ASSERT_TRUE(dec.LoadFile(VideoAudioMp4()));
  EXPECT_EQ(log.Count("not found, ignored.", llError), 0);
  // The stored value arrives in the opened context itself.
  EXPECT_EQ(dec.FileHandle()->probesize, 5000000);
}

// ReadInterrupt returns 1 to stop a blocking read and 0 to let it go on.
TEST(Probe, ReadInterruptAnswers) {
  LogCapture log;
  TCustomDecoder dec;
  const int64_t now = av_gettime();
  struct Case {
    int32_t timeout;
    // A microsecond reading of av_gettime's clock.
    int64_t lastRead;
    int answer;
    const char* logged;
  } cases[] = {
      {30000, now, 0, nullptr},
      {30000, now - 31 * 1000000LL, 1, "connecting/reading timeout"},
      {30000, 0, 1, "connecting/reading canceled"},
      {30000, INT64_MAX, 0, nullptr},
      {0, 0, 0, nullptr},
      {-5, now - 3600 * 1000000LL, 0, nullptr},
  };
  // A fresh read goes on; one 31 s old with timeout 30000 is timed out; lastRead 0 means canceled;
  // a future stamp never times out; a timeout of 0 or below disables the check even for an
  // hour-old read.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.timeout) + " " + std::to_string(c.lastRead));
    log.Clear();
    dec.SetReadTimeout(c.timeout);
    dec.SetLastRead(c.lastRead);
    EXPECT_EQ(dec.ReadInterrupt(), c.answer);
    if (c.logged) {
      // Each answer of 1 logs its reason once at info level.
      EXPECT_EQ(log.Count(c.logged, llInfo), 1);
    }
  }
  // Both timeouts default to 30000.
  EXPECT_EQ(TCustomDecoder().ReadTimeout(), 30000);
  EXPECT_EQ(TCustomDecoder().WriteTimeout(), 30000);
}

// With main-thread delivery off, the event runs during LoadFile on the calling thread, once, with
// the same context LoadFile then keeps.
TEST(Probe, BeforeFindStreamInfoEventSeesTheOpenContext) {
  TCustomDecoder dec;
  dec.SetTriggerEventInMainThread(false);
  int calls = 0;
  AVFormatContext* seen = nullptr;
  dec.SetOnBeforeFindStreamInfo([&](TCustomDecoder* sender, AVFormatContext* ctx) {
    ++calls;
    seen = ctx;
    EXPECT_EQ(sender, &dec);
  });
  ASSERT_TRUE(dec.LoadFile(VideoAudioMp4()));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(seen, dec.FileHandle());
}

TEST(Probe, TextsOfTheDump) {
  using namespace ffinfo;
  struct {
    int64_t us;
    const char* text;
  } times[] = {{AV_NOPTS_VALUE, "N/A"}, {0, "00:00:00.000"}, {999999, "00:00:00.999"},
               {3723004000LL, "01:02:03.004"}, {2023000, "00:00:02.023"}};
  // TimeText truncates to milliseconds: 999999 µs is 00:00:00.999, not rounded up; 3723004000 µs
  // is 1 h 2 min 3.004 s.
  for (const auto& c : times) EXPECT_EQ(TimeText(c.us), c.text) << c.us;
  // With a time base: 180000 ticks of 1/90000 are 2 s.
  EXPECT_EQ(TimeText(180000, AVRational{1, 90000}), "00:00:02.000");

  struct {
    int64_t value;
    AVRational tb;
    const char* text;
  } stamps[] = {{1500000, {1, 1000000}, "1.500000"}, {90000, {1, 90000}, "1.000000"},
                {-21333, {1, 1000000}, "-0.021333"}, {-1500000, {1, 1000000}, "-1.500000"},
                {0, {1, 1000}, "0.000000"}};
  // TimestampText prints signed seconds with six decimals: -21333 µs gives -0.021333, 90000 ticks
  // of 1/90000 give 1.000000.
  for (const auto& c : stamps) EXPECT_EQ(TimestampText(c.value, c.tb), c.text) << c.value;

  struct {
    int64_t size;
    const char* text;
  } sizes[] = {{-5, "-5 Byte"}, {0, "0 Byte"}, {1024, "1024 Byte"}, {1025, "1.00 KB"}, {1048576, "1024.00 KB"},
               {1048577, "1.00 MB"}, {1073741824, "1024.00 MB"}, {1073741825, "1.00 GB"}, {3221225472LL, "3.00 GB"}};
  // Units change only above 1024 of the smaller unit: 1024 stays "1024 Byte", 1025 becomes "1.00
  // KB", and 1048576 is still "1024.00 KB".
  for (const auto& c : sizes) EXPECT_EQ(SizeText(c.size), c.text) << c.size;

  struct {
    double rate;
    const char* suffix;
    const char* text;
  } rates[] = {{25, "fps", ", 25 fps"},          {29.97002997, "fps", ", 29.97 fps"}, {23.976, "fps", ", 23.98 fps"},
               {90000, "tbn", ", 90k tbn"},      {12800, "tbn", ", 12800 tbn"},     {1000, "tbn", ", 1k tbn"},
               {50, "tbc", ", 50 tbc"}};
  // Whole rates print without decimals and others with two (29.97002997 gives 29.97); for tbn,
  // multiples of 1000 shorten to k (90000 gives 90k) while 12800 prints in full.
  for (const auto& c : rates) EXPECT_EQ(RateText(c.rate, c.suffix), c.text) << c.rate;
}

// A bare stream with no file behind it lets codec id and tag be set directly.
TEST(Probe, CodecNameFallsBackToTheTag) {
  std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> ctx(avformat_alloc_context(),
                                                                   [](AVFormatContext* c) { avformat_free_context(c); });
  AVStream* st = avformat_new_stream(ctx.get(), nullptr);
  ASSERT_NE(st, nullptr);
  struct {
    AVCodecID id;
    uint32_t tag;
    std::string text;
  } cases[] = {
      {AV_CODEC_ID_MPEG2TS, 0, "mpeg2ts"},
      {AV_CODEC_ID_NONE, MKTAG('a', 'b', 'c', 'd'), "abcd / 0x64636261"},
      {AV_CODEC_ID_NONE, 0x0001, "0x0001"},
  };
  // A known id gives its name; with no id a tag is shown as its four characters and hex value
  // (MKTAG puts 'a' in the low byte, hence 0x64636261), while a tag like 0x0001 shows only the
  // hex.
  for (const auto& c : cases) {
    st->codecpar->codec_id = c.id;
    st->codecpar->codec_tag = c.tag;
    EXPECT_EQ(TCustomDecoder::CodecName(st), c.text);
  }
  st->codecpar->codec_id = AV_CODEC_ID_PCM_S16LE;
  // Where a long name exists the text is "short(long)".
  EXPECT_EQ(TCustomDecoder::CodecName(st).rfind("pcm_s16le(PCM signed 16-bit little-endian)", 0), 0u);
}

// Unloading the libraries makes LoadFile throw and opt_default fail softly; they must be reloaded
// at the end, since the global environment loads them only once for all tests.
TEST(Probe, MissingLibrariesRaiseOnLoad) {
  TCustomDecoder dec;
  ASSERT_TRUE(TCustomDecoder::AVLibLoaded());
  TCustomDecoder::UnloadAVLib();
  EXPECT_FALSE(TCustomDecoder::AVLibLoaded());
  std::string thrown;
  try {
    dec.LoadFile(AudioOnlyWav());
  } catch (const std::runtime_error& e) {
    thrown = e.what();
  }
  EXPECT_EQ(thrown.rfind("Library ", 0), 0u) << thrown;
  EXPECT_NE(thrown.find(" not loaded."), std::string::npos) << thrown;
  // opt_default does not throw: it returns false and sets the message.
  EXPECT_FALSE(dec.opt_default("threads", "1"));
  EXPECT_EQ(dec.LastErrMsg(), "libav not loaded.");
  // Reloading restores the state the tests that follow rely on.
  ASSERT_TRUE(dec.LoadAVLib(""));
  EXPECT_TRUE(dec.LoadFile(AudioOnlyWav()));
}

// The "unicode:1:" prefix form opens a path with non-ASCII characters; the dump shows the path
// without the prefix.
TEST(Probe, WideFileNamesThroughTheUnicodeForm) {
  const std::string dir = TempDir();
  const std::string path = dir + "/Überprüfung ✓ データ.wav";
  std::filesystem::copy_file(AudioOnlyWav(), path);
  TCustomDecoder dec;
  ASSERT_TRUE(dec.LoadFile("unicode:1:" + path)) << dec.LastErrMsg();
  EXPECT_EQ(dec.FileSize(), static_cast<int64_t>(std::filesystem::file_size(path)));
  EXPECT_EQ(dec.AudioStreamCount(), 1);
  EXPECT_EQ(SplitCrLf(dec.FileInfoText())[0], "File Name: " + path);
  dec.CloseFile();
  // The plain form works as well.
  ASSERT_TRUE(dec.LoadFile(path));
  EXPECT_EQ(dec.FileName(), path);
}

// With main-thread delivery on, an event raised by a load on a worker runs on the thread marked by
// SetMainThread.
TEST(Probe, BeforeFindStreamInfoRunsOnTheMainThreadForAWorker) {
  SetMainThread();
  ASSERT_TRUE(IsMainThread());
  TCustomDecoder dec;  // TriggerEventInMainThread is on by default
  ASSERT_TRUE(dec.TriggerEventInMainThread());
  std::thread::id ranOn;
  dec.SetOnBeforeFindStreamInfo([&](TCustomDecoder*, AVFormatContext*) { ranOn = std::this_thread::get_id(); });
  std::atomic<bool> done{false};
  bool loaded = false;
  std::thread worker([&] {
    loaded = dec.LoadFile(AudioOnlyWav());
    done = true;
  });
  while (!done) CheckSynchronize(50);
  worker.join();
  EXPECT_TRUE(loaded);
  EXPECT_EQ(ranOn, std::this_thread::get_id());
}

// Writes a two-cue SRT next to the fixtures and muxes it after a video track, tagged "ger".
TEST(Probe, SubtitleStreamAndLanguages) {
  const std::filesystem::path dir = TELLAMO_FIXTURE_DIR;
  std::filesystem::create_directories(dir);
  const std::string srt = (dir / "dec-subs.srt").string();
  {
    std::ofstream f(srt);
    f << "1\n00:00:00,000 --> 00:00:01,000\nHello\n\n2\n00:00:01,000 --> 00:00:02,000\nWorld\n";
  }
  const std::string path = MakeMedia(
      "dec-subs.mkv", "-f lavfi -i testsrc=size=160x120:rate=25 -i " + ShellQuote(srt) +
                          " -map 0:v -map 1:s -t 2 -c:v libx264 -preset ultrafast -c:s srt "
                          "-metadata:s:s:0 language=ger");
  TCustomDecoder dec;
  ASSERT_TRUE(dec.LoadFile(path)) << dec.LastErrMsg();
  EXPECT_EQ(dec.SubtitleStreamCount(), 1);
  // Video is mapped first, so the subtitle is stream 1.
  EXPECT_EQ(dec.FirstSubtitleStreamIndex(), 1);
  EXPECT_TRUE(dec.IsSubtitleStream(1));
  const TSubtitleStreamInfo si = dec.FirstSubtitleStreamInfo();
  EXPECT_EQ(si.Language, "ger");
  EXPECT_EQ(si.CodecName.rfind("srt(", 0) == 0 || si.CodecName.rfind("subrip(", 0) == 0, true) << si.CodecName;
  const auto lines = SplitCrLf(dec.FileInfoText());
  // The expected line has no id part, only index, language and a 1/1000 time base.
  const int at = IndexStartingWith(lines, "  Stream #1(ger), 1/1000: Subtitle: ");
  EXPECT_GE(at, 0) << dec.FileInfoText();
}

// A stream whose only tag is its language shows it in the stream line and gets no Metadata block.
TEST(Probe, LanguageAloneMakesNoMetadataBlock) {
  const std::string path =
      MakeMedia("dec-lang.ts", "-f lavfi -i sine=frequency=440 -t 1 -c:a mp2 -metadata:s:a:0 language=eng");
  const ProbeResult facts = Probe(path);
  ASSERT_TRUE(facts.ok);
  ASSERT_EQ(facts.streams.size(), 1u);
  // Checks the fixture, not the decoder: with a second tag the stream would rightly have a
  // Metadata block.
  ASSERT_EQ(facts.streams[0].tags.size(), 1u) << "the fixture's stream should carry only its language";
  TCustomDecoder dec;
  ASSERT_TRUE(dec.LoadFile(path));
  EXPECT_EQ(dec.FirstAudioStreamInfo().Language, "eng");
  const auto lines = SplitCrLf(dec.FileInfoText());
  const int at = IndexStartingWith(lines, "  Stream #0[0x100](eng), 1/90000: Audio: mp2");
  ASSERT_GE(at, 0) << dec.FileInfoText();
  // The stream line must be the dump's last line.
  EXPECT_EQ(at + 1, static_cast<int>(lines.size())) << "nothing follows the last stream line";
}
