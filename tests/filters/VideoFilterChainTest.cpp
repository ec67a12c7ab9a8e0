/*
 * Tests how TVideoFilterChain turns a description into stages: runs of library filters become one
 * graph stage, while each native filter (nativeeq, nativehue, rotate) is a stage of its own.
 * Further tests cover format conversion before native stages, output props carried through later
 * stages, encoder formats, rounding to whole chroma samples, error texts, frame order and a
 * rebuild on a new input size. Chains are used as Configure, then Push, optionally Flush, then
 * Pull; RunChain from the test utilities wraps that sequence.
 */
#include <gtest/gtest.h>

#include "FilterTestUtils.h"
#include "filters/FilterRegistry.h"
#include "filters/VideoFilterChain.h"

using namespace tellamo;

using namespace filtertest;

namespace {

class VideoFilterChainTest : public ::testing::Test {
 protected:
  // Every test relies on the native filter names being registered before a chain is configured.
  void SetUp() override { RegisterNativeFilters(); }
};

// Samples vary with x and y, so any scaling, cropping or turn changes the bytes. Luma stays within
// 16..235 and chroma within 64..191.
uint8_t Gradient(int plane, int x, int y) {
  return static_cast<uint8_t>(plane == 0 ? 16 + (x * 3 + y * 2) % 220 : 64 + (x + y * 3) % 128);
}

// The eq luma mapping for any input p. For p = 100, brightness 20, contrast 10: c = 7208960/100 =
// 72089, c>>9 = 140, and b = 306 - 128 - 140 = 38. (100*72089)>>16 is 109, giving 147.
uint8_t EqLuma(int p, int brightness, int contrast) {
  int c = (contrast + 100) * 65536 / 100;
  int b = (brightness + 100) * 511 / 200 - 128 - (c >> 9);
  return static_cast<uint8_t>(std::clamp(((p * c) >> 16) + b, 0, 255));
}

TEST_F(VideoFilterChainTest, TextWithoutNativeNamesIsOneLibraryGraph) {
  TFramePtr in = MakePicture(64, 48, AV_PIX_FMT_YUV420P, Gradient);
  // The three texts are a plain chain, a labelled chain and a graph of several chains. Each
  // becomes one stage whose name is the whole text.
  for (const char* text : {"scale=32:24,crop=16:12", "[in]scale=32:24[out]", "split[a][b];[a][b]hstack,scale=32:24"}) {
    TVideoFilterChain chain;
    TVideoFilterChainConfig config;
    config.Input = PropsOf(64, 48, AV_PIX_FMT_YUV420P);
    config.Description = text;
    ASSERT_EQ(chain.Configure(config), 0) << text << ": " << chain.LastError();
    EXPECT_EQ(chain.StageNames(), std::vector<std::string>{text});
  }
  auto out = RunChain("scale=32:24,crop=16:12", *in);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0]->width, 16);
  EXPECT_EQ(out[0]->height, 12);
  for (const char* empty : {"", "  "}) {  // an empty text passes pictures through
    auto same = RunChain(empty, *in);
    ASSERT_EQ(same.size(), 1u);
    EXPECT_EQ(PlaneBytes(*same[0], 0), PlaneBytes(*in, 0));
  }
}

TEST_F(VideoFilterChainTest, NativeNamesSplitTheChainIntoStages) {
  TVideoFilterChain chain;
  TVideoFilterChainConfig config;
  config.Input = PropsOf(64, 48, AV_PIX_FMT_YUV420P);
  // Spaces around hflip are dropped and adjacent library filters join into one stage. Native
  // stages are named by filter name only, without parameters.
  config.Description = "scale=32:24, hflip ,nativeeq=20:10,rotate=90,nativehue,crop=8:8";
  ASSERT_EQ(chain.Configure(config), 0) << chain.LastError();
  EXPECT_EQ(chain.StageNames(),
            (std::vector<std::string>{"scale=32:24,hflip", "nativeeq", "rotate", "nativehue", "crop=8:8"}));
}

// scale -> nativeeq -> crop against the library doing scale and crop alone, with the luma
// mapping applied afterwards (the two commute on luma).
TEST_F(VideoFilterChainTest, MixedChainMatchesLibraryStagesPlusTheLumaMapping) {
  TFramePtr in = MakePicture(96, 64, AV_PIX_FMT_YUV420P, Gradient);
  // The same chain without nativeeq serves as the reference. The mixed output must equal the
  // reference with EqLuma applied to each luma sample.
  auto mixed = RunChain("scale=80:60,nativeeq=20:10,crop=40:30:10:12", *in);
  auto plain = RunChain("scale=80:60,crop=40:30:10:12", *in);
  ASSERT_EQ(mixed.size(), 1u);
  ASSERT_EQ(plain.size(), 1u);
  ASSERT_EQ(mixed[0]->width, 40);
  ASSERT_EQ(mixed[0]->height, 30);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) ASSERT_EQ(At(*mixed[0], 0, x, y), EqLuma(At(*plain[0], 0, x, y), 20, 10));
  // nativeeq only maps luma, so both chroma planes must match byte for byte.
  EXPECT_EQ(PlaneBytes(*mixed[0], 1), PlaneBytes(*plain[0], 1));
  EXPECT_EQ(PlaneBytes(*mixed[0], 2), PlaneBytes(*plain[0], 2));
}

TEST_F(VideoFilterChainTest, OutputSizeOfNativeStagesFlowsOn) {
  TVideoFilterChain chain;
  TVideoFilterChainConfig config;
  // rotate=90 turns 640x480 into 480x640, and scale then halves it to 240x320. This shows the
  // library stage after the native one sees the turned size.
  config.Input = PropsOf(640, 480, AV_PIX_FMT_YUV420P, {4, 3});
  config.Description = "nativeeq=20:10,rotate=90,scale=iw/2:ih/2";
  ASSERT_EQ(chain.Configure(config), 0) << chain.LastError();
  EXPECT_EQ(chain.OutputProps().Width, 240);
  EXPECT_EQ(chain.OutputProps().Height, 320);
  EXPECT_EQ(chain.OutputProps().SampleAspect.num, 3);  // the turn inverts the sample aspect
  EXPECT_EQ(chain.OutputProps().SampleAspect.den, 4);
  TFramePtr in = MakePicture(640, 480, AV_PIX_FMT_YUV420P, Gradient);
  ASSERT_EQ(chain.Push(in.get()), 0);
  TFramePtr out = MakeFrame();
  ASSERT_EQ(chain.Pull(out.get()), 0);
  EXPECT_EQ(out->width, 240);
  EXPECT_EQ(out->height, 320);
}

TEST_F(VideoFilterChainTest, ForeignPixelFormatIsConvertedBeforeANativeStage) {
  // Packed RGB and 10-bit input: neither is in the filters' lists.
  for (AVPixelFormat format : {AV_PIX_FMT_RGB24, AV_PIX_FMT_YUV420P10LE, AV_PIX_FMT_NV12}) {
    TFramePtr in = MakePicture(32, 16, format, [](int, int, int) { return uint8_t(90); });
    TVideoFilterChain chain;
    TVideoFilterChainConfig config;
    config.Input = PropsOf(32, 16, format);
    // With contrast -100, c is 0, so every luma sample becomes b = 255 - 128 - 0 = 127 whatever
    // the input. The last check relies on this.
    config.Description = "nativeeq=0:-100";
    ASSERT_EQ(chain.Configure(config), 0) << chain.LastError();
    auto names = chain.StageNames();
    ASSERT_EQ(names.size(), 2u);
    // The first stage is a conversion whose format list begins with yuv420p, inserted ahead of
    // nativeeq.
    EXPECT_EQ(names[0].rfind("format=pix_fmts=yuv420p|", 0), 0u) << names[0];
    EXPECT_EQ(names[1], "nativeeq");
    auto out = RunChain("nativeeq=0:-100", *in);
    ASSERT_EQ(out.size(), 1u);
    auto eq = FindNativeFilter("nativeeq")->Create();
    EXPECT_TRUE(eq->Accepts(static_cast<AVPixelFormat>(out[0]->format))) << av_get_pix_fmt_name(format);
    for (uint8_t v : PlaneBytes(*out[0], 0)) ASSERT_EQ(v, 127);
  }
}

TEST_F(VideoFilterChainTest, RunBeforeANativeStageDeliversAFormatItAccepts) {
  TVideoFilterChain chain;
  TVideoFilterChainConfig config;
  config.Input = PropsOf(32, 16, AV_PIX_FMT_RGB24);
  // RGB24 input is followed by a native rotate. Only two stages are listed, so any conversion
  // happens inside the scale=16:8 run.
  config.Description = "scale=16:8,rotate=90";
  ASSERT_EQ(chain.Configure(config), 0) << chain.LastError();
  EXPECT_EQ(chain.StageNames(), (std::vector<std::string>{"scale=16:8", "rotate"}));
  EXPECT_TRUE(FindNativeFilter("rotate")->Create()->Accepts(chain.OutputProps().PixFmt));
}

TEST_F(VideoFilterChainTest, EncoderFormatsAreHonouredAfterANativeStage) {
  TFramePtr in = MakePicture(32, 16, AV_PIX_FMT_YUV420P, Gradient);
  // The fourth argument lists the encoder's formats, and the output must end in one of them even
  // though nativeeq comes last.
  auto out = RunChain("nativeeq=10:0", *in, 1, {AV_PIX_FMT_NV12});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0]->format, AV_PIX_FMT_NV12);
  out = RunChain("nativeeq=10:0", *in, 1, {AV_PIX_FMT_YUV444P, AV_PIX_FMT_YUV420P});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0]->format, AV_PIX_FMT_YUV420P);  // no conversion needed
}

// rotate=30 turns 160x120 into 198x183: odd for 4:2:0, which H.264 and WMV encoders refuse.
TEST_F(VideoFilterChainTest, WholeChromaSamplesRoundsTheOutputSizeDown) {
  // With WholeChromaSamples, each dimension is rounded down to a multiple of the chroma
  // subsampling. With 4:2:0, 183 becomes 182. With 4:1:1 only the width is subsampled, by 4, so
  // 198 becomes 196. With 4:2:2, 97 rows stay because only the width is halved.
  struct TCase {
    const char* text;
    AVPixelFormat format;
    bool whole;
    int width, height;
  } cases[] = {
      {"rotate=30", AV_PIX_FMT_YUV420P, false, 198, 183},
      {"rotate=30", AV_PIX_FMT_YUV420P, true, 198, 182},
      {"rotate=30", AV_PIX_FMT_YUV444P, true, 198, 183},  // no subsampling: nothing to round
      {"rotate=30", AV_PIX_FMT_YUV411P, true, 196, 183},
      {"nativeeq=10:0,scale=161:97", AV_PIX_FMT_YUV420P, true, 160, 96},
      {"[in]scale=161:97[out]", AV_PIX_FMT_YUV422P, true, 160, 97},  // a labelled library graph
      {"scale=120:90", AV_PIX_FMT_YUV420P, true, 120, 90},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.text);
    TVideoFilterChain chain;
    TVideoFilterChainConfig config;
    config.Input = PropsOf(160, 120, c.format);
    config.Description = c.text;
    config.OutFormats = {c.format};
    config.WholeChromaSamples = c.whole;
    ASSERT_EQ(chain.Configure(config), 0) << chain.LastError();
    EXPECT_EQ(chain.OutputProps().Width, c.width);
    EXPECT_EQ(chain.OutputProps().Height, c.height);
    TFramePtr in = MakePicture(160, 120, c.format, Gradient);
    ASSERT_EQ(chain.Push(in.get()), 0);
    // Flush is called before Pull so that the chain delivers the picture it holds.
    ASSERT_EQ(chain.Flush(), 0);
    TFramePtr out = MakeFrame();
    ASSERT_EQ(chain.Pull(out.get()), 0);
    EXPECT_EQ(out->width, c.width);
    EXPECT_EQ(out->height, c.height);
    EXPECT_EQ(out->format, c.format);
  }
  // A picture too small to keep one chroma sample fails clearly.
  TVideoFilterChain tiny;
  TVideoFilterChainConfig config;
  config.Input = PropsOf(16, 16, AV_PIX_FMT_YUV420P);
  // Rounding a 1x1 picture down to whole 4:2:0 chroma samples leaves nothing, so configuring must
  // fail.
  config.Description = "scale=1:1";
  config.OutFormats = {AV_PIX_FMT_YUV420P};
  config.WholeChromaSamples = true;
  EXPECT_LT(tiny.Configure(config), 0);
  EXPECT_EQ(tiny.LastError().rfind("Error opening filters: ", 0), 0u) << tiny.LastError();
}

TEST_F(VideoFilterChainTest, NativeNameWithLabelsOrSeveralChainsFailsClearly) {
  // A native name inside a labelled graph or a graph of several chains cannot be split into stages
  // and is refused with EINVAL.
  for (const char* text : {"[in]nativeeq=1:1[out]", "split[a][b];[a][b]hstack,rotate=90", "nativehue;scale=8:8"}) {
    TVideoFilterChain chain;
    TVideoFilterChainConfig config;
    config.Input = PropsOf(32, 16, AV_PIX_FMT_YUV420P);
    config.Description = text;
    EXPECT_EQ(chain.Configure(config), AVERROR(EINVAL)) << text;
    EXPECT_EQ(chain.LastError().rfind("Error opening filters: the filter \"", 0), 0u) << chain.LastError();
    EXPECT_NE(chain.LastError().find("labels or several chains"), std::string::npos) << chain.LastError();
  }
}

// A decoder keeps references to the pictures it hands out (reference frames): the in-place filters
// must copy a shared picture before changing it.
TEST_F(VideoFilterChainTest, SharedPicturesAreNeverWrittenInPlace) {
  TFramePtr in = MakePicture(48, 32, AV_PIX_FMT_YUV420P, Gradient);
  const std::vector<uint8_t> before[3] = {PlaneBytes(*in, 0), PlaneBytes(*in, 1), PlaneBytes(*in, 2)};
  auto out = RunChain("nativeeq=30:40,nativehue=20:20", *in);  // RunChain pushes new references
  ASSERT_EQ(out.size(), 1u);
  EXPECT_NE(PlaneBytes(*out[0], 0), before[0]);
  EXPECT_NE(PlaneBytes(*out[0], 1), before[1]);
  // The input picture's planes are unchanged after filtering, although the output's planes differ.
  for (int p = 0; p < 3; ++p) EXPECT_EQ(PlaneBytes(*in, p), before[p]) << p;
}

TEST_F(VideoFilterChainTest, LibraryErrorsSayErrorOpeningFilters) {
  TVideoFilterChain chain;
  TVideoFilterChainConfig config;
  config.Input = PropsOf(32, 16, AV_PIX_FMT_YUV420P);
  // The error names only the library part that failed, not the native filter after it.
  config.Description = "nosuchfilter=1,nativeeq";
  TLogCapture log;
  EXPECT_LT(chain.Configure(config), 0);
  EXPECT_EQ(chain.LastError(), "Error opening filters: nosuchfilter=1");
}

TEST_F(VideoFilterChainTest, ACropLargerThanThePictureSaysSo) {
  struct TCase {
    const char* text;
    const char* error;  // nullptr: the chain is built
  } cases[] = {
      {"crop=99999:99999:0:0", "crop 99999x99999+0+0 is larger than the picture 320x240"},
      {"crop=400:100", "crop 400x100 is larger than the picture 320x240"},
      {"crop=w=100:h=300:x=0:y=0", "crop 100x300+0+0 is larger than the picture 320x240"},
      {"crop=out_h=250", "crop 320x250 is larger than the picture 320x240"},
      {"crop=320:240:0:0,nativeeq", nullptr},
      {"crop=100:100:220:140", nullptr},
  };
  for (const TCase& c : cases) {
    TVideoFilterChain chain;
    TVideoFilterChainConfig config;
    config.Input = PropsOf(320, 240, AV_PIX_FMT_YUV420P);
    config.Description = c.text;
    TLogCapture log;
    if (!c.error) {
      EXPECT_EQ(chain.Configure(config), 0) << c.text << ": " << chain.LastError();
      continue;
    }
    EXPECT_LT(chain.Configure(config), 0) << c.text;
    EXPECT_EQ(chain.LastError(), c.error) << c.text;
  }
  // A size given as an expression, or a crop after another filter, keeps the library's answer.
  for (const char* text : {"crop=iw*2:ih", "scale=640:480,crop=99999:99999:0:0"}) {
    TVideoFilterChain chain;
    TVideoFilterChainConfig config;
    config.Input = PropsOf(320, 240, AV_PIX_FMT_YUV420P);
    config.Description = text;
    TLogCapture log;
    EXPECT_LT(chain.Configure(config), 0) << text;
    EXPECT_EQ(chain.LastError().rfind("Error opening filters: ", 0), 0u) << text << ": " << chain.LastError();
  }
}

TEST_F(VideoFilterChainTest, FramesComeOutInOrderWithTheirTimes) {
  TFramePtr in = MakePicture(32, 16, AV_PIX_FMT_YUV420P, Gradient);
  // Five pictures with pts 0..4 come out in order. Turning by 180 keeps the 16x8 size from scale.
  auto out = RunChain("scale=16:8,nativeeq=5:5,rotate=180,hflip", *in, 5);
  ASSERT_EQ(out.size(), 5u);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(out[i]->pts, i);
    EXPECT_EQ(out[i]->width, 16);
  }
}

TEST_F(VideoFilterChainTest, NewInputSizeRebuildsTheChain) {
  TVideoFilterChain chain;
  TVideoFilterChainConfig config;
  config.Input = PropsOf(64, 48, AV_PIX_FMT_YUV420P);
  config.Description = "rotate=90,nativeeq=1:1";
  ASSERT_EQ(chain.Configure(config), 0);
  TFramePtr a = MakePicture(64, 48, AV_PIX_FMT_YUV420P, Gradient);
  // The second picture differs in both size and format from the configured input, so the chain is
  // rebuilt for it.
  TFramePtr b = MakePicture(20, 10, AV_PIX_FMT_YUV422P, Gradient);
  ASSERT_EQ(chain.Push(a.get()), 0);
  ASSERT_EQ(chain.Push(b.get()), 0);
  ASSERT_EQ(chain.Flush(), 0);
  TFramePtr out = MakeFrame();
  ASSERT_EQ(chain.Pull(out.get()), 0);
  EXPECT_EQ(out->width, 48);
  av_frame_unref(out.get());
  ASSERT_EQ(chain.Pull(out.get()), 0);
  // The rebuilt chain turns 20x10 into 10x20 and keeps YUV422P, and OutputProps follows the new
  // size.
  EXPECT_EQ(out->width, 10);
  EXPECT_EQ(out->height, 20);
  EXPECT_EQ(out->format, AV_PIX_FMT_YUV422P);
  EXPECT_EQ(chain.OutputProps().Width, 10);
  av_frame_unref(out.get());
  // After Flush the chain is finished: the next Pull reports end of stream, and a further Push is
  // refused with the same code.
  EXPECT_EQ(chain.Pull(out.get()), AVERROR_EOF);
  EXPECT_EQ(chain.Push(a.get()), AVERROR_EOF);
}

}  // namespace
