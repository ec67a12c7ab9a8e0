// Stream copy from input to output, end to end, checked with ffprobe.
#include <cstring>

#include "JobTestSupport.h"

using namespace tellamo;

namespace tellamo::testing {
namespace {

TEST(TranscodeCopyTest, CopiesVideoAndAudioIntoMatroska) {
  const std::string out = TempDir() + "/copy.mkv";
  TTestJob job;
  ASSERT_EQ(job.AddInput(VideoAudioMp4()), 0) << job.LastErrMsg();
  ASSERT_EQ(job.SetOutput(out, "-c copy"), 0) << job.LastErrMsg();
  RunToEnd(job);
  EXPECT_FALSE(job.FatalException()) << job.FatalMessage();
  EXPECT_TRUE(job.Finished());
  // The whole run reports its end exactly once; a second termination report for the same job fails
  // this check.
  EXPECT_EQ(job.TerminateCount(), 1);
  // The probe's format, codec, frame-count and duration fields are compared directly with what the
  // copied input carries, so a re-encode or lost packets would show here.
  const ProbeResult p = Probe(out, true);
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(p.format.Str("format_name"), "matroska,webm");
  ASSERT_NE(p.First("video"), nullptr);
  ASSERT_NE(p.First("audio"), nullptr);
  EXPECT_EQ(p.First("video")->Codec(), "h264");
  EXPECT_EQ(p.First("audio")->Codec(), "aac");
  EXPECT_EQ(p.First("video")->Int("nb_read_frames"), 50);
  EXPECT_NEAR(p.Duration(), 2.0, 0.1);
}

}  // namespace
}  // namespace tellamo::testing

namespace tellamo::testing {
namespace {

TEST(TranscodeCopyTest, WideFileNamesThroughTheUnicodeProtocol) {
  const std::string dir = TempDir();
  const std::string in = dir + "/входной файл é.mp4";
  // The target name holds spaces, Cyrillic and accented letters, so both paths go through
  // ShellQuote to keep cp from splitting them into several arguments.
  ASSERT_EQ(RunCommand("cp " + ShellQuote(VideoAudioMp4()) + " " + ShellQuote(in)), 0);
  const std::string out = dir + "/выход ü.mkv";
  TTestJob job;
  // The "unicode:" prefix is put in front of both the input and the output path, with 1 for the
  // input and 2 for the output, so that both the read and the write take the wide-name route.
  ASSERT_EQ(job.AddInput("unicode:1:" + in), 0) << job.LastErrMsg();
  ASSERT_EQ(job.SetOutput("unicode:2:" + out, "-c copy"), 0) << job.LastErrMsg();
  RunToEnd(job);
  ASSERT_TRUE(job.Finished()) << job.FatalMessage();
  const ProbeResult p = Probe(out, true);
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(p.First("video")->Int("nb_read_frames"), 50);
}

}  // namespace
}  // namespace tellamo::testing

namespace tellamo::testing {
namespace {

// The using declarations make the protected CopyPacket and transcode_init callable from the test,
// so single packets can be fed without running the job.
class TCopyJob : public TTestJob {
 public:
  using TCustomFFmpeg::CopyPacket;
  using TCustomFFmpeg::transcode_init;
};

TEST(TranscodeCopyTest, CopiedDecodingTimesOnlyGrow) {
  TCopyJob job;
  ASSERT_EQ(job.AddInput(VideoOnlyMp4()), 0);
  ASSERT_EQ(job.SetOutput(TempDir() + "/dts.mkv", "-c copy"), 0);
  // transcode_init must run first: it fills Finput_streams and Foutput_streams and their time
  // bases, which are read just below.
  ASSERT_EQ(job.transcode_init(), 0) << job.LastErrMsg();
  TInputStream& ist = *job.Finput_streams[0];
  TOutputStream& ost = *job.Foutput_streams[0];
  const AVRational itb = ist.st->time_base;
  const AVRational otb = ost.st->time_base;
  TPacketPtr pkt(av_packet_alloc());
  // The 8-byte payload is zeroed so its contents are defined; only the flags and time fields
  // matter to CopyPacket.
  ASSERT_EQ(av_new_packet(pkt.get(), 8), 0);
  std::memset(pkt->data, 0, 8);
  pkt->stream_index = 0;

  // A first packet that is no key frame is not copied.
  pkt->flags = 0;
  pkt->dts = pkt->pts = 0;
  job.CopyPacket(ist, ost, pkt.get());
  EXPECT_EQ(ost.frame_number, 0);
  // Nothing was written, so last_dts keeps its unset value rather than 0.
  EXPECT_EQ(ost.last_dts, AV_NOPTS_VALUE);

  // Repeated decoding times become increasing ones; a missing presentation time takes them.
  pkt->flags = AV_PKT_FLAG_KEY;
  // For an input time base of 1/12800, t is 1280; expected is the same instant in the output's
  // time base.
  const int64_t t = av_rescale_q(1, AVRational{1, 10}, itb);  // 0.1 s
  const int64_t expected = av_rescale_q(t, itb, otb);
  for (int i = 0; i < 3; ++i) {
    pkt->dts = t;
    pkt->pts = AV_NOPTS_VALUE;
    job.CopyPacket(ist, ost, pkt.get());
    // The same dts fed three times comes out as expected, expected+1 and expected+2: each copy is
    // pushed one tick past the last.
    EXPECT_EQ(ost.last_dts, expected + i) << i;
  }
  EXPECT_EQ(ost.frame_number, 3);
  // A packet without a decoding time takes the stream clock.
  ist.pts = 2000000;
  pkt->dts = AV_NOPTS_VALUE;
  job.CopyPacket(ist, ost, pkt.get());
  EXPECT_EQ(ost.last_dts, av_rescale_q(2000000, AV_TIME_BASE_Q, otb));
}

}  // namespace
}  // namespace tellamo::testing
