// Stream, channel and metadata maps and target presets, against open inputs.
#include "OptionsTestSupport.h"
#include "common/Fixtures.h"
#include "runtime/UnicodeProtocol.h"

using namespace tellamo;

using namespace tellamo::testing;

namespace {

// Input 0: video, audio, audio. Input 1: audio, video.
class MapsTest : public ::testing::Test {
 protected:
  // Builds the two inputs from the listed stream types, so the indexes in the maps below mean:
  // input 0 has video 0 and audio 1 and 2; input 1 has audio 0 and video 1.
  void SetUp() override {
    job.AddInput(MakeContext({AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO, AVMEDIA_TYPE_AUDIO}));
    job.AddInput(MakeContext({AVMEDIA_TYPE_AUDIO, AVMEDIA_TYPE_VIDEO}));
  }
  // Collects the (file, stream) pairs of entries that are not disabled, in entry order. Disabled
  // entries drop out here while still sitting in the vector.
  std::vector<std::pair<int, int>> Selected() const {
    std::vector<std::pair<int, int>> r;
    for (const TStreamMap& m : job.FOptionsContext.stream_maps)
      if (!m.disabled) r.emplace_back(m.file_index, m.stream_index);
    return r;
  }
  // Parses text and returns the message of the failure ("" when it parsed).
  std::string Fails(const std::string& text) {
    try {
      job.ParseOptions(text);
    } catch (const FFmpegException& e) {
      // On failure, the thrown text must equal the message the job keeps in LastErrMsg.
      EXPECT_EQ(job.LastErrMsg(), e.what());
      return e.what();
    }
    return std::string();
  }
  TLogRecorder log;
  TTestOptionsJob job;
};

using P = std::vector<std::pair<int, int>>;

TEST_F(MapsTest, TypeSpecifiersSelectInStreamOrder) {
  // Each -map adds one entry per matching stream, in stream order: 0:a gives streams 1 and 2, then
  // 0:v gives stream 0.
  job.ParseOptions("-map 0:a -map 0:v");
  EXPECT_EQ(Selected(), (P{{0, 1}, {0, 2}, {0, 0}}));
  for (const TStreamMap& m : job.FOptionsContext.stream_maps) {
    // Without a sync part, each entry syncs to its own stream.
    EXPECT_EQ(m.sync_file_index, m.file_index);
    EXPECT_EQ(m.sync_stream_index, m.stream_index);
  }
}

TEST_F(MapsTest, NegativeMapDisablesEarlierEntries) {
  // -map 0 adds three entries. The negative map then disables the two audio entries instead of
  // removing them, so the size stays 3 and only the video remains selected.
  job.ParseOptions("-map 0 -map -0:a");
  ASSERT_EQ(job.FOptionsContext.stream_maps.size(), 3u);
  EXPECT_EQ(Selected(), (P{{0, 0}}));
}

TEST_F(MapsTest, IndexAndNthOfType) {
  // 1:1 is the video of input 1, and 0:a:1 is the second audio of input 0 (stream 2). The file
  // index 0x1 is read as 1.
  job.ParseOptions("-map 1:1 -map 0:a:1 -map 0x1:0");
  EXPECT_EQ(Selected(), (P{{1, 1}, {0, 2}, {1, 0}}));
}

TEST_F(MapsTest, SyncStream) {
  // The part after the comma picks the sync stream; 1:a is input 1's only audio, stream 0.
  job.ParseOptions("-map 0:v,1:a");
  ASSERT_EQ(job.FOptionsContext.stream_maps.size(), 1u);
  const TStreamMap& m = job.FOptionsContext.stream_maps[0];
  EXPECT_EQ(m.sync_file_index, 1);
  EXPECT_EQ(m.sync_stream_index, 0);
  // This parse adds two entries after the first one, so index 1 is the first of them. Its sync is
  // 1:v, input 1's stream 1.
  job.ParseOptions("-map 0:a,1:v");
  EXPECT_EQ(job.FOptionsContext.stream_maps[1].sync_stream_index, 1);
}

struct MapFailure {
  const char* text;
  const char* message;
};
// Lets gtest show a case as its option text in test names and failure output.
void PrintTo(const MapFailure& c, std::ostream* os) { *os << "[" << c.text << "]"; }

class MapFailures : public MapsTest, public ::testing::WithParamInterface<MapFailure> {};

TEST_P(MapFailures, AreFatal) {
  // Each text must throw, and the exact message is compared, so any change of wording fails these
  // cases.
  EXPECT_EQ(Fails(GetParam().text), GetParam().message);
}

// Non-numeric, empty and overflowing file indexes are all reported as -1. A negative map that
// finds nothing enabled fails like a plain map that matches nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, MapFailures,
    ::testing::Values(
        MapFailure{"-map 5:0", "Invalid input file index: 5."},
        MapFailure{"-map 2", "Invalid input file index: 2."},
        MapFailure{"-map abc", "Invalid input file index: -1."},
        MapFailure{"-map -", "Invalid input file index: -1."},
        MapFailure{"-map", "Invalid input file index: -1."},
        MapFailure{"-map 99999999999999", "Invalid input file index: -1."},
        MapFailure{"-map 0:s", "Stream map \"0:s\" matches no streams."},
        MapFailure{"-map 0:x", "Stream map \"0:x\" matches no streams."},
        MapFailure{"-map 0:7", "Stream map \"0:7\" matches no streams."},
        MapFailure{"-map -0:a", "Stream map \"-0:a\" matches no streams."},
        MapFailure{"-map 0:v,3:a", "Invalid sync file index: 3."},
        MapFailure{"-map 0:v,x", "Invalid sync file index: -1."},
        MapFailure{"-map 0:v,1:s", "Sync stream specification in map 0:v,1:s does not match any streams."},
        MapFailure{"-map 0:v,1:zz", "Sync stream specification in map 0:v,1:zz does not match any streams."}));

// ---- channel maps ---------------------------------------------------------------------------

TEST_F(MapsTest, ChannelMaps) {
  // Covers the four forms: -1 alone, -1 with an output stream, file.stream.channel, and that form
  // with an output stream.
  job.ParseOptions("-map_channel -1 -map_channel -1:0.1 -map_channel 0.1.1 -map_channel 0.2.0:0.3");
  const auto& m = job.FOptionsContext.audio_channel_maps;
  ASSERT_EQ(m.size(), 4u);
  // Orders the fields as input file, stream, channel, output file, output stream; parts left out
  // stay -1.
  auto tuple = [](const TAudioChannelMap& c) {
    return std::vector<int>{c.file_idx, c.stream_idx, c.channel_idx, c.ofile_idx, c.ostream_idx};
  };
  EXPECT_EQ(tuple(m[0]), (std::vector<int>{-1, -1, -1, -1, -1}));
  EXPECT_EQ(tuple(m[1]), (std::vector<int>{-1, -1, -1, 0, 1}));
  EXPECT_EQ(tuple(m[2]), (std::vector<int>{0, 1, 1, -1, -1}));
  EXPECT_EQ(tuple(m[3]), (std::vector<int>{0, 2, 0, 0, 3}));
}

class ChannelMapFailures : public MapsTest, public ::testing::WithParamInterface<MapFailure> {};

TEST_P(ChannelMapFailures, AreFatal) {
  EXPECT_EQ(Fails(GetParam().text), GetParam().message);
  // A refused channel map must not leave a partial entry behind.
  EXPECT_TRUE(job.FOptionsContext.audio_channel_maps.empty());
}

constexpr const char* kMapChanSyntax = "Syntax error, mapchan usage: [file.stream.channel|-1][:syncfile:syncstream]";

// Stream 0.0 is video, so it cannot give a channel. A missing channel part, a sync part without
// its stream, junk after a number, and -1 followed by anything but a full sync part all end in the
// one syntax message.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChannelMapFailures,
    ::testing::Values(MapFailure{"-map_channel 0.0.0", "mapchan: stream #0.0 is not an audio stream."},
                      MapFailure{"-map_channel 0.1.2", "mapchan: invalid audio channel #0.1.2"},
                      MapFailure{"-map_channel 0.1.-1", "mapchan: invalid audio channel #0.1.-1"},
                      MapFailure{"-map_channel 3.0.0", "mapchan: invalid input file index: 3"},
                      MapFailure{"-map_channel -2.0.0", "mapchan: invalid input file index: -2"},
                      MapFailure{"-map_channel 0.9.0", "mapchan: invalid input file stream index #0.9"},
                      MapFailure{"-map_channel x", kMapChanSyntax}, MapFailure{"-map_channel 0.1", kMapChanSyntax},
                      MapFailure{"-map_channel 0.1.1:0", kMapChanSyntax},
                      MapFailure{"-map_channel 0.1.1junk", kMapChanSyntax},
                      MapFailure{"-map_channel -1:0", kMapChanSyntax}, MapFailure{"-map_channel -1x", kMapChanSyntax},
                      MapFailure{"-map_channel", kMapChanSyntax},
                      MapFailure{"-map_channel 0.1.1:0.1:2", kMapChanSyntax}));

// ---- metadata maps --------------------------------------------------------------------------

TEST_F(MapsTest, MetadataMaps) {
  // The output side is stream 0, and the input side is file 0's global metadata. Each side's type
  // sets its manual flag, s for streams and g for global, while chapters stay automatic.
  job.ParseOptions("-map_metadata:s:0 0:g");
  const TOptionsContext& o = job.FOptionsContext;
  ASSERT_EQ(o.meta_data_maps.size(), 1u);
  EXPECT_EQ(o.meta_data_maps[0].out.type_, 's');
  EXPECT_EQ(o.meta_data_maps[0].out.index, 0);
  EXPECT_EQ(o.meta_data_maps[0].in.file_idx, 0);
  EXPECT_EQ(o.meta_data_maps[0].in.type_, 'g');
  EXPECT_EQ(o.metadata_streams_manual, 1);
  EXPECT_EQ(o.metadata_global_manual, 1);
  EXPECT_EQ(o.metadata_chapters_manual, 0);

  // The old spelling is still parsed: it appends a second entry and logs a warning. Its output
  // type c sets the chapters flag.
  job.ParseOptions("-map_meta_data:c 1:p:3");
  ASSERT_EQ(o.meta_data_maps.size(), 2u);
  EXPECT_EQ(o.meta_data_maps[1].out.type_, 'c');
  EXPECT_EQ(o.meta_data_maps[1].in.file_idx, 1);
  EXPECT_EQ(o.meta_data_maps[1].in.type_, 'p');
  EXPECT_EQ(o.meta_data_maps[1].in.index, 3);
  EXPECT_EQ(o.metadata_chapters_manual, 1);
  EXPECT_TRUE(log.Has(llWarning, "-map_meta_data is deprecated and will be removed soon. Use -map_metadata instead."));
}

class MetadataMapFailures : public MapsTest, public ::testing::WithParamInterface<MapFailure> {};

TEST_P(MetadataMapFailures, FailTheOption) {
  EXPECT_EQ(Fails(GetParam().text), GetParam().message);
  EXPECT_TRUE(job.FOptionsContext.meta_data_maps.empty());
}

// Each failure gives the parser's reason, then a second line naming the value and the option as
// written, specifier included.
INSTANTIATE_TEST_SUITE_P(
    Cases, MetadataMapFailures,
    ::testing::Values(
        MapFailure{"-map_metadata 0:x", "Invalid metadata type x.\r\nFailed to set value \"0:x\" for option \"map_metadata\""},
        MapFailure{"-map_metadata:q 0", "Invalid metadata type q.\r\nFailed to set value \"0\" for option \"map_metadata:q\""},
        MapFailure{"-map_metadata 0:s:x",
                   "Invalid metadata index in s:x.\r\nFailed to set value \"0:s:x\" for option \"map_metadata\""},
        MapFailure{"-map_metadata 0z", "Invalid metadata type z.\r\nFailed to set value \"0z\" for option \"map_metadata\""},
        MapFailure{"-map_metadata x",
                   "Invalid input file index in metadata map \"x\".\r\nFailed to set value \"x\" for option \"map_metadata\""}));

TEST_F(MapsTest, MetadataTypeErrorIsLoggedAsFatal) {
  // With halting off, the bad type throws nothing but is still logged at fatal level.
  job.HaltOnInvalidOption = false;
  job.ParseOptions("-map_metadata 0:x");
  EXPECT_TRUE(log.Has(llFatal, "Invalid metadata type x."));
}

// ---- targets --------------------------------------------------------------------------------

std::string LastStr(const TSpecArray& a) { return a.empty() ? std::string("<none>") : a.back().u.str; }

TEST(Target, DvdGuessesPalFromA25FpsInput) {
  TLogRecorder log;
  TTestOptionsJob job;
  AVFormatContext* ctx = nullptr;
  // A real file is opened and probed, so the norm guess works from the stream's measured frame
  // rate.
  ASSERT_EQ(OpenInputFile(&ctx, VideoAudioMp4(), nullptr, nullptr), 0);
  ASSERT_GE(avformat_find_stream_info(ctx, nullptr), 0);
  job.AddInput(ctx);
  job.ParseOptions("-target dvd");
  const TOptionsContext& o = job.FOptionsContext;
  // -target dvd without a pal-, ntsc- or film- prefix guesses the norm from the inputs. The 25 fps
  // input gives PAL, with its 720x576 size at 25.
  EXPECT_TRUE(log.Has(llInfo, "Assuming PAL for target."));
  EXPECT_EQ(o.format, "dvd");
  EXPECT_EQ(LastStr(o.frame_sizes), "720x576");
  EXPECT_EQ(LastStr(o.frame_rates), "25");
  EXPECT_EQ(LastStr(o.frame_pix_fmts), "yuv420p");
  // The target sets the video and audio codec names and adds one codec_names entry per type, v
  // then a.
  EXPECT_EQ(job.Fvideo_codec_name, "mpeg2video");
  EXPECT_EQ(job.Faudio_codec_name, "ac3");
  ASSERT_EQ(o.codec_names.size(), 2u);
  EXPECT_EQ(o.codec_names[0].specifier, "v");
  EXPECT_EQ(o.codec_names[1].specifier, "a");
  // Group size, rates and buffer size go into the codec options as strings; packet size and mux
  // rate go into the format options.
  const TDictionary& c = job.FOptions.codec_opts;
  EXPECT_STREQ(c.Get("g"), "15");
  EXPECT_STREQ(c.Get("b:v"), "6000000");
  EXPECT_STREQ(c.Get("maxrate"), "9000000");
  EXPECT_STREQ(c.Get("minrate"), "0");
  EXPECT_STREQ(c.Get("bufsize"), "1835008");
  EXPECT_STREQ(c.Get("b:a"), "448000");
  EXPECT_STREQ(job.FOptions.format_opts.Get("packetsize"), "2048");
  EXPECT_STREQ(job.FOptions.format_opts.Get("muxrate"), "10080000");
  ASSERT_EQ(o.audio_sample_rate.size(), 1u);
  EXPECT_EQ(o.audio_sample_rate[0].u.i, 48000);
  // DVD sets the sample rate but leaves the channel count to the input.
  EXPECT_TRUE(o.audio_channels.empty());
}

TEST(Target, GuessSkipsVideoWithOtherRatesAndNeedsOne) {
  {
    TLogRecorder log;
    TTestOptionsJob job;
    // The first input's 10 fps video fits no norm and is passed over; the second input's
    // 30000/1001 decides NTSC.
    job.AddInput(MakeContext({AVMEDIA_TYPE_AUDIO, AVMEDIA_TYPE_VIDEO}, {10, 1}));
    job.AddInput(MakeContext({AVMEDIA_TYPE_VIDEO}, {30000, 1001}));
    job.ParseOptions("-target vcd");
    EXPECT_TRUE(log.Has(llInfo, "Assuming NTSC for target."));
    EXPECT_EQ(LastStr(job.FOptionsContext.frame_sizes), "352x240");
  }
  {
    TTestOptionsJob job;
    // A 24000/1001 input with plain dvd ends with a 30000/1001 frame rate.
    job.AddInput(MakeContext({AVMEDIA_TYPE_VIDEO}, {24000, 1001}));
    job.ParseOptions("-target dvd");
    EXPECT_EQ(LastStr(job.FOptionsContext.frame_rates), "30000/1001");
  }
  {
    TTestOptionsJob job;
    job.AddInput(MakeContext({AVMEDIA_TYPE_VIDEO}, {10, 1}));
    // With only a 10 fps video, no norm can be guessed, and the option throws with a message on
    // how to choose one.
    EXPECT_THROW(job.ParseOptions("-target dvd"), FFmpegException);
    EXPECT_EQ(job.LastErrMsg(),
              "Could not determine norm (PAL/NTSC/NTSC-Film) for target.\r\n"
              "Please prefix target with \"pal-\", \"ntsc-\" or \"film-\",\r\n"
              "or set a framerate with \"-r xxx\".");
  }
}

struct TargetCase {
  const char* text;
  const char* format;
  const char* size;
  const char* rate;
  const char* pixFmt;  // "<none>" when not set
  int sampleRate;
  int channels;  // 0 when not set
  const char* videoCodec;
  const char* gop;  // nullptr when not set
  const char* videoRate;
};
void PrintTo(const TargetCase& c, std::ostream* os) { *os << "[" << c.text << "]"; }

class Targets : public ::testing::TestWithParam<TargetCase> {};

// Every case names its norm and no input is added, so nothing is guessed here.
TEST_P(Targets, Settings) {
  const TargetCase& c = GetParam();
  TTestOptionsJob job;
  job.ParseOptions(c.text);
  const TOptionsContext& o = job.FOptionsContext;
  EXPECT_EQ(o.format, c.format);
  EXPECT_EQ(LastStr(o.frame_sizes), c.size);
  EXPECT_EQ(LastStr(o.frame_rates), c.rate);
  EXPECT_EQ(LastStr(o.frame_pix_fmts), c.pixFmt);
  ASSERT_EQ(o.audio_sample_rate.size(), 1u);
  EXPECT_EQ(o.audio_sample_rate[0].u.i, c.sampleRate);
  if (c.channels) {
    ASSERT_EQ(o.audio_channels.size(), 1u);
    EXPECT_EQ(o.audio_channels[0].u.i, c.channels);
  } else {
    EXPECT_TRUE(o.audio_channels.empty());
  }
  EXPECT_EQ(job.Fvideo_codec_name, c.videoCodec);
  const char* g = job.FOptions.codec_opts.Get("g");
  EXPECT_EQ(g ? std::string(g) : "<none>", c.gop ? c.gop : "<none>");
  const char* b = job.FOptions.codec_opts.Get("b:v");
  EXPECT_EQ(b ? std::string(b) : "<none>", c.videoRate ? c.videoRate : "<none>");
}

// A -s before -target is overwritten by the target's size, while one after it wins. The DV targets
// set no video codec, group size or bitrate.
INSTANTIATE_TEST_SUITE_P(
    Cases, Targets,
    ::testing::Values(
        TargetCase{"-target pal-vcd", "vcd", "352x288", "25", "<none>", 44100, 2, "mpeg1video", "15", "1150000"},
        TargetCase{"-target film-vcd", "vcd", "352x240", "24000/1001", "<none>", 44100, 2, "mpeg1video", "18", "1150000"},
        TargetCase{"-target ntsc-svcd", "svcd", "480x480", "30000/1001", "yuv420p", 44100, 0, "mpeg2video", "18", "2040000"},
        TargetCase{"-target pal-dvd", "dvd", "720x576", "25", "yuv420p", 48000, 0, "mpeg2video", "15", "6000000"},
        TargetCase{"-target pal-dv50", "dv", "720x576", "25", "yuv422p", 48000, 2, "", nullptr, nullptr},
        TargetCase{"-target ntsc-dv", "dv", "720x480", "30000/1001", "yuv411p", 48000, 2, "", nullptr, nullptr},
        TargetCase{"-target pal-dv", "dv", "720x576", "25", "yuv420p", 48000, 2, "", nullptr, nullptr},
        TargetCase{"-s 1x1 -target pal-dvd", "dvd", "720x576", "25", "yuv420p", 48000, 0, "mpeg2video", "15", "6000000"},
        TargetCase{"-target pal-dvd -s 640x480", "dvd", "640x480", "25", "yuv420p", 48000, 0, "mpeg2video", "15", "6000000"}));

TEST(Target, VcdAndSvcdExtras) {
  TTestOptionsJob vcd;
  vcd.ParseOptions("-target pal-vcd");
  // VCD adds a mux preload and a minimum rate besides its packet size and mux rate. SVCD below
  // sets no mux rate and keeps the preload at 0.
  EXPECT_FLOAT_EQ(vcd.FOptionsContext.mux_preload, 0.44f);
  EXPECT_STREQ(vcd.FOptions.format_opts.Get("packetsize"), "2324");
  EXPECT_STREQ(vcd.FOptions.format_opts.Get("muxrate"), "1411200");
  EXPECT_STREQ(vcd.FOptions.codec_opts.Get("minrate"), "1150000");
  EXPECT_STREQ(vcd.FOptions.codec_opts.Get("bufsize"), "327680");

  TTestOptionsJob svcd;
  svcd.ParseOptions("-target pal-svcd");
  const TDictionary& c = svcd.FOptions.codec_opts;
  // The scan offset goes to the encoder in whichever form today's libraries know it.
  EXPECT_TRUE((c.Get("flags") && std::string(c.Get("flags")) == "+scan_offset") ||
              (c.Get("scan_offset") && std::string(c.Get("scan_offset")) == "1"));
  EXPECT_STREQ(c.Get("maxrate"), "2516000");
  EXPECT_EQ(svcd.FOptions.format_opts.Get("muxrate"), nullptr);
  EXPECT_FLOAT_EQ(svcd.FOptionsContext.mux_preload, 0.0f);
}

TEST(Target, UnknownTarget) {
  TLogRecorder log;
  TTestOptionsJob job;
  EXPECT_THROW(job.ParseOptions("-target pal-foo"), FFmpegException);
  // An unknown name after the norm prefix is reported by that part alone, here foo, and logged as
  // an error before the throw.
  EXPECT_EQ(job.LastErrMsg(), "Unknown target: foo\r\nFailed to set value \"pal-foo\" for option \"target\"");
  EXPECT_TRUE(log.Has(llError, "Unknown target: foo"));
}

}  // namespace
