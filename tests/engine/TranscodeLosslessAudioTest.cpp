// Lossless audio sources (large decoder frames, decoders that work on several packets at once)
// into lossy audio of other frame sizes, end to end, with the ffmpeg program as the oracle; and
// what the job says when the muxer refuses a packet that goes back in time.
#include <cstdio>
#include <cstring>
#include <sstream>

#include "JobTestSupport.h"
#include "OptionsTestSupport.h"

using namespace tellamo;

namespace tellamo::testing {
namespace {

struct TAudioPacket {
  double pts = 0;
  double duration = 0;
};

// The audio packets of the first audio stream as ffprobe reads them, in file order.
std::vector<TAudioPacket> AudioPackets(const std::string& path) {
  std::string out;
  std::vector<TAudioPacket> packets;
  const std::string cmd = "ffprobe -v error -select_streams a:0 -show_entries packet=pts_time,duration_time -of csv=p=0 " +
                          ShellQuote(path);
  if (RunCommand(cmd, &out) != 0) return packets;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    TAudioPacket p;
    if (std::sscanf(line.c_str(), "%lf,%lf", &p.pts, &p.duration) == 2) packets.push_back(p);
  }
  return packets;
}

// From the start of the first packet to the end of the last.
double AudioSpan(const std::vector<TAudioPacket>& packets) {
  return packets.empty() ? 0 : packets.back().pts + packets.back().duration - packets.front().pts;
}

struct TLosslessSource {
  const char* name;     // fixture name
  const char* codec;    // its audio encoder
  const char* extension;
};

struct TLossyOutput {
  const char* options;
  const char* extension;
  int frameSize;  // samples per frame of the output's audio encoder
};

const TLosslessSource kSources[] = {
    {"engine-lossless-flac.mkv", "flac", "mkv"},
    {"engine-lossless-alac.mov", "alac", "mov"},
    {"engine-lossless-wavpack.mkv", "wavpack", "mkv"},
    {"engine-lossless-tta.mkv", "tta", "mkv"},
};

const TLossyOutput kOutputs[] = {
    {"-c:v mpeg4 -c:a libmp3lame", "avi", 1152},
    {"-c:v mpeg4 -c:a libmp3lame", "mkv", 1152},
    {"-c:v mpeg4 -c:a aac", "mp4", 1024},
};

std::string LosslessSource(const TLosslessSource& s) {
  return MakeMedia(s.name, std::string("-f lavfi -i testsrc=size=64x48:rate=25 -f lavfi -i sine=frequency=440:"
                                       "sample_rate=48000 -ac 2 -t 1.5 -c:v libx264 -c:a ") +
                               s.codec);
}

class TranscodeLosslessAudioTest : public ::testing::TestWithParam<std::tuple<TLosslessSource, TLossyOutput>> {};

// Each decoder frame (4096 to 50000 samples) becomes several encoder frames, and the decoder
// hands a frame out only packets after the one it came from; the audio times still rise.
TEST_P(TranscodeLosslessAudioTest, ConvertsWithRisingAudioTimesAndTheOraclesDuration) {
  const auto& [source, output] = GetParam();
  const std::string in = LosslessSource(source);
  const std::string tag = std::string(source.codec) + "." + output.extension;
  const std::string out = TempDir() + "/ours-" + tag;
  const std::string ref = TempDir() + "/ffmpeg-" + tag;
  TTestJob job;
  // Several decoder threads on any machine: the decoder then holds packets back.
  ASSERT_EQ(job.AddInput(in, "-threads 3"), 0) << job.LastErrMsg();
  ASSERT_EQ(job.SetOutput(out, output.options), 0) << job.LastErrMsg();
  RunToEnd(job);
  ASSERT_TRUE(job.Finished()) << tag << ": " << job.FatalMessage();

  const std::vector<TAudioPacket> ours = AudioPackets(out);
  ASSERT_GT(ours.size(), 30u) << tag;
  for (size_t i = 1; i < ours.size(); ++i) ASSERT_GT(ours[i].pts, ours[i - 1].pts) << tag << " packet " << i;

  ASSERT_EQ(RunCommand("ffmpeg -nostdin -v error -y -i " + ShellQuote(in) + " " + output.options + " " + ShellQuote(ref)),
            0)
      << tag;
  const std::vector<TAudioPacket> theirs = AudioPackets(ref);
  ASSERT_FALSE(theirs.empty()) << tag;
  EXPECT_NEAR(AudioSpan(ours), AudioSpan(theirs), output.frameSize / 48000.0) << tag;
  EXPECT_NEAR(ours.front().pts, theirs.front().pts, output.frameSize / 48000.0) << tag;
  EXPECT_TRUE(DecodesCleanly(out)) << tag;
}

INSTANTIATE_TEST_SUITE_P(Sources, TranscodeLosslessAudioTest,
                         ::testing::Combine(::testing::ValuesIn(kSources), ::testing::ValuesIn(kOutputs)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).codec) + "_" +
                                  std::get<1>(info.param).extension;
                         });

}  // namespace
}  // namespace tellamo::testing

namespace tellamo::testing {
namespace {

class TMuxJob : public TTestJob {
 public:
  using TCustomFFmpeg::transcode_init;
};

struct TRefusedCase {
  int stream;           // output stream the packets go to
  int64_t secondDts;    // after a first packet at 5
  int64_t secondPts;
  const char* message;  // the job's message
};

// A packet the muxer refuses because its decoding time does not follow the stream's last one is
// named in words; other refusals keep the library's text.
TEST(TranscodeMuxErrorTest, ARefusedPacketSaysWhichStreamWentBackInTime) {
  const TRefusedCase cases[] = {
      {1, 5, 5, "audio time stamps went backwards in output stream #0:1"},
      {1, 4, 4, "audio time stamps went backwards in output stream #0:1"},
      {0, 5, 5, "video time stamps went backwards in output stream #0:0"},
      {1, 9, 7, "av_interleaved_write_frame(): Invalid argument"},  // presentation before decoding
  };
  for (const TRefusedCase& c : cases) {
    TMuxJob job;
    ASSERT_EQ(job.AddInput(VideoAudioMp4()), 0);
    ASSERT_EQ(job.SetOutput(TempDir() + "/refused.avi", "-c copy"), 0) << job.LastErrMsg();
    ASSERT_EQ(job.transcode_init(), 0) << job.LastErrMsg();
    TOutputStream& ost = *job.Foutput_streams[static_cast<size_t>(c.stream)];
    TPacketPtr pkt(av_packet_alloc());
    auto write = [&](int64_t dts, int64_t pts) {
      ASSERT_EQ(av_new_packet(pkt.get(), 16), 0);
      std::memset(pkt->data, 0, 16);
      pkt->stream_index = ost.index;
      pkt->flags = AV_PKT_FLAG_KEY;
      pkt->dts = dts;
      pkt->pts = pts;
      job.WritePacket(*job.Foutput_files[0], ost, pkt.get());
      av_packet_unref(pkt.get());
    };
    TLogRecorder log;
    write(5, 5);
    try {
      write(c.secondDts, c.secondPts);
      FAIL() << c.message << ": the muxer took the packet";
    } catch (const FFmpegException& e) {
      EXPECT_STREQ(e.what(), c.message);
      EXPECT_EQ(job.LastErrMsg(), c.message);
    }
    EXPECT_TRUE(log.Has(llError, "av_interleaved_write_frame(): Invalid argument") ||
                log.Has(llFatal, "av_interleaved_write_frame(): Invalid argument"))
        << c.message;
  }
}

}  // namespace
}  // namespace tellamo::testing
