// Output set-up: automatic selection, maps, disabled types, per-stream option errors, metadata,
// chapters, attachments, and an output without streams.
#include <filesystem>

#include "JobTestSupport.h"

using namespace tellamo;

namespace tellamo::testing {
namespace {

// Input streams: 0 video 64x48, 1 video 96x72, 2 audio stereo, 3 audio 5.1.
std::string FourStreams() {
  // Each lavfi source becomes one stream and "-map 0 -map 1 -map 2 -map 3" keeps them in that
  // order, so input indices 0 to 3 match the list above. The differences between the streams drive
  // automatic selection: 96x72 is 6912 pixels against 3072 for 64x48, and 5.1 has 6 channels
  // against 2.
  return MakeMedia("engine-four-streams.mkv",
                   "-f lavfi -i testsrc=size=64x48:rate=10 -f lavfi -i testsrc=size=96x72:rate=10 "
                   "-f lavfi -i sine=r=8000 -f lavfi -i 'aevalsrc=0|0|0|0|0|0:s=8000:c=5.1' -t 0.5 "
                   "-map 0 -map 1 -map 2 -map 3 -c:v mpeg4 -c:a pcm_s16le");
}

// Returns the input index behind each output stream, in output order, so a whole selection can be
// compared in one expectation.
std::vector<int> Sources(const TTestJob& job) {
  std::vector<int> s;
  for (const auto& ost : job.Foutput_streams) s.push_back(ost->source_index);
  return s;
}

// With no options the job keeps one video and one audio stream. It picks input 1, the larger
// picture at 6912 pixels, and input 3, which has 6 channels. The inputs it does not choose get
// discard 1. The video output syncs to input 1, and the file's first output stream is at index 0.
TEST(OutputSetupTest, AutomaticSelectionTakesTheLargestVideoAndTheMostChannels) {
  TTestJob job;
  ASSERT_EQ(job.AddInput(FourStreams()), 0) << job.LastErrMsg();
  ASSERT_EQ(job.SetOutput(TempDir() + "/auto.mkv"), 0) << job.LastErrMsg();
  EXPECT_EQ(Sources(job), (std::vector<int>{1, 3}));
  EXPECT_EQ(job.Finput_streams[0]->discard, 1);
  EXPECT_EQ(job.Finput_streams[1]->discard, 0);
  EXPECT_EQ(job.Finput_streams[2]->discard, 1);
  EXPECT_EQ(job.Finput_streams[3]->discard, 0);
  EXPECT_EQ(job.Foutput_streams[0]->sync_ist, job.Finput_streams[1].get());
  EXPECT_EQ(job.Foutput_files[0]->ost_index, 0);
}

// A fresh job is built for each case so that no selection carries over. The output order follows
// the maps, so "-map 0:1 -map 0:0" gives {1, 0}. A map repeated twice gives two outputs. "-map 0
// -map -0:v" removes the mapped video, leaving {2, 3}. "-an" also drops audio that was mapped
// explicitly. "-vn" and "-an" alone leave automatic selection to pick only the other kind.
TEST(OutputSetupTest, SelectionByOptions) {
  struct TCase {
    const char* options;
    std::vector<int> sources;
  } cases[] = {
      {"-vn", {3}},
      {"-an", {1}},
      {"-map 0:1 -map 0:0", {1, 0}},
      {"-map 0:a", {2, 3}},
      {"-map 0 -map -0:v", {2, 3}},
      {"-map 0:0 -map 0:0", {0, 0}},
      {"-map 0 -an", {0, 1}},
  };
  for (const TCase& c : cases) {
    TTestJob job;
    ASSERT_EQ(job.AddInput(FourStreams()), 0);
    ASSERT_EQ(job.SetOutput(TempDir() + "/sel.mkv", c.options), 0) << c.options << ": " << job.LastErrMsg();
    EXPECT_EQ(Sources(job), c.sources) << c.options;
  }
}

// The maps give output 0 from input 1, output 1 from input 3 and output 2 from input 0. "-c:v:0"
// and "-c:v:1" count output video streams, so the first is encoded and the second copied. The
// plain video options reach the encoded stream. "-ac 2" turns the 5.1 source into 2 channels, and
// "-frames:v 7" becomes max_frames.
TEST(OutputSetupTest, StreamOptionsOfEncodedAndCopiedStreams) {
  TTestJob job;
  ASSERT_EQ(job.AddInput(FourStreams()), 0);
  ASSERT_EQ(job.SetOutput(TempDir() + "/opts.mkv",
                          "-map 0:1 -map 0:3 -map 0:0 -c:v:0 mpeg4 -s 32x24 -r 5 -aspect 16:9 -pix_fmt yuv420p "
                          "-c:v:1 copy -c:a mp2 -ar 16000 -ac 2 -frames:v 7"),
            0)
      << job.LastErrMsg();
  ASSERT_EQ(job.Fnb_output_streams(), 3);
  const TOutputStream& v = *job.Foutput_streams[0];
  EXPECT_FALSE(v.stream_copy);
  EXPECT_STREQ(v.enc->name, "mpeg4");
  EXPECT_EQ(v.enc_ctx->width, 32);
  EXPECT_EQ(v.enc_ctx->height, 24);
  EXPECT_EQ(av_cmp_q(v.frame_rate, AVRational{5, 1}), 0);
  EXPECT_NEAR(v.frame_aspect_ratio, 16.0 / 9, 1e-6);
  EXPECT_EQ(v.enc_ctx->pix_fmt, AV_PIX_FMT_YUV420P);
  EXPECT_EQ(v.max_frames, 7);
  const TOutputStream& a = *job.Foutput_streams[1];
  EXPECT_STREQ(a.enc->name, "mp2");
  EXPECT_EQ(a.enc_ctx->sample_rate, 16000);
  EXPECT_EQ(a.enc_ctx->ch_layout.nb_channels, 2);
  const TOutputStream& c = *job.Foutput_streams[2];
  EXPECT_TRUE(c.stream_copy);
  EXPECT_EQ(c.enc, nullptr);
  EXPECT_EQ(c.enc_ctx->width, 0);  // the copy reads no encoding options
}

// These values make SetOutput throw FFmpegException instead of returning. After each throw the job
// must hold no output file or stream, and no file may exist on disk. "-c:v mp2" names an audio
// encoder for video. The messages are compared as exact text.
TEST(OutputSetupTest, FatalOptionValues) {
  struct TCase {
    const char* options;
    const char* message;
  } cases[] = {
      {"-s 640x", "Invalid frame size: 640x."},
      {"-aspect 0:0", "Incorrect aspect ratio specification."},
      {"-r abc", "Invalid framerate value: abc"},
      {"-pix_fmt nosuchfmt", "Unknown pixel format requested: nosuchfmt."},
      {"-c:v nosuchencoder", "Unknown encoder 'nosuchencoder'"},
      {"-c:v mp2", "Invalid encoder type 'mp2'"},
      {"-sample_fmt nosuch", "Invalid sample format \"nosuch\""},
      {"-bsf:v nosuchbsf", "Unknown bitstream filter \"nosuchbsf\""},
      {"-intra_matrix 1,2,3", "Syntax error in matrix \"1,2,3\" at coeff 2"},
      {"-rc_override 1,2", "error parsing rc_override"},
  };
  for (const TCase& c : cases) {
    TTestJob job;
    ASSERT_EQ(job.AddInput(FourStreams()), 0);
    const std::string out = TempDir() + "/fatal.mkv";
    try {
      job.SetOutput(out, c.options);
      // Reached only if SetOutput did not throw; ADD_FAILURE records the case without ending the
      // loop, so the later cases still run.
      ADD_FAILURE() << c.options << " was accepted";
    } catch (const FFmpegException& e) {
      EXPECT_STREQ(e.what(), c.message) << c.options;
    }
    EXPECT_EQ(job.Fnb_output_files(), 0) << c.options;
    EXPECT_EQ(job.Fnb_output_streams(), 0) << c.options;  // none left pointing into a freed muxer
    EXPECT_FALSE(std::filesystem::exists(out)) << c.options;
  }
}

// Unlike the fatal values above, these errors come back as -1 with the text in LastErrMsg, and no
// output file is recorded. "-metadata:s:9" names a stream index well past the streams this job
// sets up.
TEST(OutputSetupTest, FailuresReturnMinusOneWithTheMessage) {
  struct TCase {
    const char* options;
    const char* message;
  } cases[] = {
      {"-metadata:s:9 language=eng", "Invalid stream index 9 in metadata specifier."},
      {"-metadata title", "No \"=\" character in metadata string title."},
      {"-metadata:p:0 a=b", "Invalid metadata specifier p:0."},
      {"-map_chapters 5", "Invalid input file index 5 in chapter mapping."},
      {"-attach /nonexistent/font.ttf", "Could not open attachment file /nonexistent/font.ttf."},
  };
  for (const TCase& c : cases) {
    TTestJob job;
    ASSERT_EQ(job.AddInput(FourStreams()), 0);
    const std::string out = TempDir() + "/fail.mkv";
    EXPECT_EQ(job.SetOutput(out, c.options), -1) << c.options;
    EXPECT_EQ(job.LastErrMsg(), c.message) << c.options;
    EXPECT_EQ(job.Fnb_output_files(), 0);
    EXPECT_FALSE(std::filesystem::exists(out)) << c.options;
    EXPECT_TRUE(job.FOptionsContext.metadata.empty());  // the record was reset
  }
}

// The first block checks that mapping a data stream without a codec throws. The second checks that
// the same stream is accepted with "-c:d copy", taking its input index 1. The third checks that
// "-dn" removes a data stream that "-map 0" had selected, leaving only the video.
TEST(OutputSetupTest, DataStreamsAreOnlyCopied) {
  // A QuickTime file with a time code track: stream 1 is a data stream.
  const std::string mov = MakeMedia("engine-timecode.mov",
                                    "-f lavfi -i testsrc=size=32x24:rate=5 -t 0.4 -c:v mpeg4 -timecode 00:00:01:00");
  {
    TTestJob job;
    ASSERT_EQ(job.AddInput(mov), 0) << job.LastErrMsg();
    ASSERT_EQ(job.Finput_streams[1]->st->codecpar->codec_type, AVMEDIA_TYPE_DATA);
    try {
      job.SetOutput(TempDir() + "/data.mov", "-map 0:d");
      ADD_FAILURE() << "a data stream was set up for encoding";
    } catch (const FFmpegException& e) {
      EXPECT_STREQ(e.what(), "Data stream encoding not supported yet (only streamcopy)");
    }
  }
  {
    TTestJob job;
    ASSERT_EQ(job.AddInput(mov), 0);
    ASSERT_EQ(job.SetOutput(TempDir() + "/data.mov", "-map 0:d -c:d copy"), 0) << job.LastErrMsg();
    ASSERT_EQ(job.Fnb_output_streams(), 1);
    EXPECT_TRUE(job.Foutput_streams[0]->stream_copy);
    EXPECT_EQ(job.Foutput_streams[0]->source_index, 1);
  }
  {
    TTestJob job;  // -dn leaves a mapped data stream out
    ASSERT_EQ(job.AddInput(mov), 0);
    ASSERT_EQ(job.SetOutput(TempDir() + "/data.mov", "-map 0 -dn -c copy"), 0) << job.LastErrMsg();
    EXPECT_EQ(Sources(job), (std::vector<int>{0}));
  }
}

// The file is created with 3 bytes beforehand. This lets the test show that the overwrite policy
// leaves it alone during set-up and replaces it only when the job finishes.
TEST(OutputSetupTest, MetadataDurationLimitAndOverwrite) {
  const std::string out = TempDir() + "/meta.mkv";
  {
    FILE* f = std::fopen(out.c_str(), "wb");  // an existing file is replaced, when the job ends
    ASSERT_NE(f, nullptr);
    std::fputs("old", f);
    std::fclose(f);
  }
  TTestJob job;
  job.SetExistingPolicy(TExistingPolicy::Overwrite);
  ASSERT_EQ(job.AddInput(VideoAudioMp4()), 0);
  ASSERT_EQ(job.SetOutput(out, "-c copy -t 1 -metadata title=Holiday -metadata:s:1 language=eng"), 0)
      << job.LastErrMsg();
  EXPECT_EQ(std::filesystem::file_size(out), 3u);  // untouched until then
  // "-t 1" is held in microseconds: 1 s gives 1000000.
  EXPECT_EQ(job.OutputDuration(), 1000000);
  AVFormatContext* oc = job.OutputContext(0);
  ASSERT_NE(oc, nullptr);
  EXPECT_STREQ(av_dict_get(oc->metadata, "title", nullptr, 0)->value, "Holiday");
  // "-metadata:s:1" targets output stream 1, the copied second stream of the input.
  EXPECT_STREQ(av_dict_get(oc->streams[1]->metadata, "language", nullptr, 0)->value, "eng");
  EXPECT_EQ(av_dict_get(oc->metadata, "duration", nullptr, 0), nullptr);
  RunToEnd(job);
  ASSERT_TRUE(job.Finished()) << job.FatalMessage();
  EXPECT_EQ(job.PublishedFile(), out);
  const ProbeResult p = Probe(out);
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(p.formatTags.at("title"), "Holiday");
  // After the run the probed file carries the title, and its length is 1 s within 0.15 s.
  EXPECT_NEAR(p.Duration(), 1.0, 0.15);
}

// "font bytes" is 10 bytes long, which is the extradata size expected below. An attachment has no
// input stream, so its source_index is -1, and it is always copied. Its filename tag is the base
// name of the attached path. The audio copy is output 0, so "-metadata:s:1" reaches the
// attachment.
TEST(OutputSetupTest, AttachmentBecomesAStreamWithItsFileName) {
  const std::string dir = TempDir();
  const std::string font = dir + "/myfont.ttf";
  {
    FILE* f = std::fopen(font.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("font bytes", f);
    std::fclose(f);
  }
  const std::string out = dir + "/att.mkv";
  TTestJob job;
  ASSERT_EQ(job.AddInput(AudioOnlyWav()), 0);
  ASSERT_EQ(job.SetOutput(out, "-c:a copy -attach " + font +
                                   " -metadata:s:1 mimetype=application/x-truetype-font"),
            0)
      << job.LastErrMsg();
  ASSERT_EQ(job.Fnb_output_streams(), 2);
  const TOutputStream& att = *job.Foutput_streams[1];
  EXPECT_EQ(att.source_index, -1);
  EXPECT_TRUE(att.stream_copy);
  EXPECT_EQ(att.st->codecpar->extradata_size, 10);
  EXPECT_STREQ(av_dict_get(att.st->metadata, "filename", nullptr, 0)->value, "myfont.ttf");
  RunToEnd(job);
  EXPECT_TRUE(job.Finished()) << job.FatalMessage();
  const ProbeResult p = Probe(out);
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(p.Count("attachment"), 1);
}

// Set-up accepts an output whose only stream was removed by "-an". The failure comes only when the
// job runs: a fatal exception with the file-level message, the job unfinished, and no file
// written.
TEST(OutputSetupTest, OutputWithoutStreamsFailsAtTheStart) {
  const std::string out = TempDir() + "/nostream.mkv";
  TTestJob job;
  ASSERT_EQ(job.AddInput(AudioOnlyWav()), 0);
  ASSERT_EQ(job.SetOutput(out, "-an"), 0) << job.LastErrMsg();
  EXPECT_EQ(job.Fnb_output_streams(), 0);
  RunToEnd(job);
  EXPECT_TRUE(job.FatalException());
  EXPECT_EQ(job.FatalMessage(), "Output file #0 does not contain any stream");
  EXPECT_FALSE(job.Finished());
  EXPECT_FALSE(std::filesystem::exists(out));
}

}  // namespace
}  // namespace tellamo::testing

namespace tellamo::testing {
namespace {

// The metadata text declares three chapters, at 0 to 500, 500 to 1500 and 1500 to 2000 in
// millisecond units. The external ffmpeg run muxes them into chapters.mkv. Copying without "-t"
// keeps all three.
TEST(OutputSetupTest, ChaptersAreCutToTheRecordingTime) {
  const std::string dir = TempDir();
  const std::string meta = dir + "/meta.txt";
  {
    FILE* f = std::fopen(meta.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(";FFMETADATA1\n"
               "[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=500\ntitle=One\n"
               "[CHAPTER]\nTIMEBASE=1/1000\nSTART=500\nEND=1500\ntitle=Two\n"
               "[CHAPTER]\nTIMEBASE=1/1000\nSTART=1500\nEND=2000\ntitle=Three\n",
               f);
    std::fclose(f);
  }
  const std::string withChapters = dir + "/chapters.mkv";
  ASSERT_EQ(RunCommand("ffmpeg -v error -y -i " + ShellQuote(VideoOnlyMp4()) + " -i " + ShellQuote(meta) +
                       " -map 0 -map_chapters 1 -c copy " + ShellQuote(withChapters)),
            0);
  {
    TTestJob job;
    ASSERT_EQ(job.AddInput(withChapters), 0);
    ASSERT_EQ(job.SetOutput(dir + "/all.mkv", "-c copy"), 0) << job.LastErrMsg();
    EXPECT_EQ(job.OutputContext(0)->nb_chapters, 3u);
  }
  TTestJob job;
  ASSERT_EQ(job.AddInput(withChapters), 0);
  // With "-t 1" (1000 ms), chapter Three starts at 1500, after the limit, and is dropped. Chapter
  // Two is kept but its end moves from 1500 to 1000.
  ASSERT_EQ(job.SetOutput(dir + "/cut.mkv", "-c copy -t 1"), 0) << job.LastErrMsg();
  const AVFormatContext* oc = job.OutputContext(0);
  ASSERT_EQ(oc->nb_chapters, 2u);
  const AVChapter* second = oc->chapters[1];
  EXPECT_EQ(av_rescale_q(second->start, second->time_base, AVRational{1, 1000}), 500);
  EXPECT_EQ(av_rescale_q(second->end, second->time_base, AVRational{1, 1000}), 1000);
  EXPECT_STREQ(av_dict_get(second->metadata, "title", nullptr, 0)->value, "Two");
  // Chapters from no input at all.
  TTestJob none;
  ASSERT_EQ(none.AddInput(withChapters), 0);
  // "-map_chapters -1" takes chapters from no input, so the output has none even though the input
  // has three.
  ASSERT_EQ(none.SetOutput(dir + "/none.mkv", "-c copy -map_chapters -1"), 0) << none.LastErrMsg();
  EXPECT_EQ(none.OutputContext(0)->nb_chapters, 0u);
}

// Only sound was asked for and the input has none: the message says so, naming the input.
TEST(OutputSetupTest, SoundOnlyOutputOfASilentInputSaysThereIsNoSound) {
  const std::string out = TempDir() + "/sound.m4a";
  TTestJob job;
  ASSERT_EQ(job.AddInput(VideoOnlyMp4()), 0);
  // Set-up succeeds although the input has no audio. The error appears only at run time, and it
  // names the input by its file name, not its full path.
  ASSERT_EQ(job.SetOutput(out, "-vn -c:a aac"), 0) << job.LastErrMsg();
  RunToEnd(job);
  EXPECT_TRUE(job.FatalException());
  EXPECT_EQ(job.FatalMessage(), std::filesystem::path(VideoOnlyMp4()).filename().string() + " has no sound to convert");
  EXPECT_FALSE(std::filesystem::exists(out));
}

}  // namespace
}  // namespace tellamo::testing
