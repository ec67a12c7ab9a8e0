// Native filters in whole jobs: rotate's output size through the encoders, a chain mixing library
// and native filters, a crop outside the picture and a native filter argument that cannot be read.
#include <cmath>
#include <filesystem>
#include <numeric>

#include "EncoderTestSupport.h"
#include "JobTestSupport.h"
#include "OptionsTestSupport.h"
#include "filters/FilterRegistry.h"
#include "runtime/FFLog.h"

using namespace tellamo;

namespace tellamo::testing {
namespace {

std::string Clip() {
  return MakeMedia("e2e-video-160x120.mp4",
                   "-f lavfi -i testsrc=size=160x120:rate=25 -t 1 -c:v libx264 -preset ultrafast -pix_fmt yuv420p");
}

// rotate's output size for a W x H picture turned by `degrees`, in the filter's single precision.
void RotatedSize(int w, int h, int degrees, int& outW, int& outH) {
  const float a = static_cast<float>(degrees * M_PI / 180);
  const float s = std::fabs(std::sin(a)), c = std::fabs(std::cos(a));
  outW = static_cast<int>(std::floor(w * c + h * s));
  outH = static_cast<int>(std::floor(h * c + w * s));
}

double Mean(const std::vector<uint8_t>& v) {
  return v.empty() ? 0 : std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
}

class TranscodeFilterTest : public ::testing::Test {
 protected:
  void SetUp() override { RegisterNativeFilters(); }

  // Converts the clip with `options` into `name`; the probe of the output.
  ProbeResult Convert(const std::string& name, const std::string& options) {
    const std::string out = TempDir() + "/" + name;
    TTestJob job;
    EXPECT_EQ(job.AddInput(Clip()), 0) << job.LastErrMsg();
    EXPECT_EQ(job.SetOutput(out, options), 0) << job.LastErrMsg();
    RunToEnd(job);
    EXPECT_TRUE(job.Finished()) << options << ": " << job.FatalMessage();
    std::string errors;
    EXPECT_TRUE(DecodesCleanly(out, &errors)) << options << ": " << errors;
    lastOutput = out;
    return Probe(out, true);
  }
  std::string lastOutput;
};

struct TRotateCase {
  const char* options;
  const char* extension;
  int degrees;
  bool wholeChroma;  // the encoder's format is subsampled: the size is rounded down to even
};

class TranscodeRotateTest : public TranscodeFilterTest, public ::testing::WithParamInterface<TRotateCase> {};

TEST_P(TranscodeRotateTest, OutputHasTheTurnedSize) {
  const TRotateCase& c = GetParam();
  const ProbeResult p = Convert(std::string("rotated.") + c.extension, c.options);
  ASSERT_TRUE(p.ok) << p.error;
  const ProbeStream* v = p.First("video");
  ASSERT_NE(v, nullptr);
  int w = 0, h = 0;
  RotatedSize(160, 120, c.degrees, w, h);
  if (c.wholeChroma) {
    w &= ~1;
    h &= ~1;
  }
  EXPECT_EQ(v->Int("width"), w) << c.options;
  EXPECT_EQ(v->Int("height"), h) << c.options;
  EXPECT_EQ(v->Int("nb_read_frames"), 25) << c.options;
  int fw = 0, fh = 0;
  const std::vector<uint8_t> luma = DecodeFrame(lastOutput, 0.5, "gray", &fw, &fh);
  ASSERT_EQ(luma.size(), static_cast<size_t>(fw) * fh);
  if (c.degrees % 90 != 0) {  // the corners lie outside the turned picture: black
    EXPECT_LT(luma[0], 40) << c.options;
    EXPECT_LT(luma[luma.size() - 1], 40) << c.options;
  }
  double centre = 0;  // the middle of the picture is the (bright, colourful) test pattern
  for (int y = fh / 4; y < fh * 3 / 4; ++y)
    for (int x = fw / 4; x < fw * 3 / 4; ++x) centre += luma[static_cast<size_t>(y) * fw + x];
  EXPECT_GT(centre / ((fh / 2) * (fw / 2)), 60) << c.options;
}

INSTANTIATE_TEST_SUITE_P(
    Encoders, TranscodeRotateTest,
    ::testing::Values(TRotateCase{"-vf nativeeq=20:10,rotate=30 -c:v mpeg4", "avi", 30, true},
                      TRotateCase{"-vf nativeeq=20:10,rotate=30 -c:v libx264 -preset ultrafast", "mp4", 30, true},
                      TRotateCase{"-vf rotate=-30 -c:v wmv2", "wmv", -30, true},
                      TRotateCase{"-vf rotate=45 -c:v mjpeg", "avi", 45, true},
                      TRotateCase{"-vf rotate=30 -c:v libx264 -preset ultrafast -pix_fmt yuv444p", "mkv", 30, false},
                      TRotateCase{"-vf rotate=90 -c:v libx264 -preset ultrafast", "mkv", 90, true}));

TEST_F(TranscodeFilterTest, ScaleNativeEqualizerAndCropInOneChain) {
  const ProbeResult plain = Convert("plain.avi", "-c:v mpeg4 -q:v 2 -vf scale=120:90,crop=100:70:10:10");
  const std::string plainFile = lastOutput;
  const ProbeResult bright = Convert("bright.avi", "-c:v mpeg4 -q:v 2 -vf scale=120:90,nativeeq=30:0,crop=100:70:10:10");
  ASSERT_TRUE(plain.ok && bright.ok);
  for (const ProbeResult* p : {&plain, &bright}) {
    ASSERT_NE(p->First("video"), nullptr);
    EXPECT_EQ(p->First("video")->Int("width"), 100);
    EXPECT_EQ(p->First("video")->Int("height"), 70);
    EXPECT_EQ(p->First("video")->Int("nb_read_frames"), 25);
  }
  const double before = Mean(DecodeFrame(plainFile, 0.5, "gray"));
  const double after = Mean(DecodeFrame(lastOutput, 0.5, "gray"));
  EXPECT_GT(after, before + 15);
  // With -s, the scaler comes first and the user's chain works on its output.
  const ProbeResult sized = Convert("sized.avi", "-c:v mpeg4 -s 80x60 -vf nativeeq=10:0,crop=41:31:3:3");
  ASSERT_TRUE(sized.ok);
  EXPECT_EQ(sized.First("video")->Int("width"), 40);  // crop itself keeps whole chroma samples
  EXPECT_EQ(sized.First("video")->Int("height"), 30);
}

TEST_F(TranscodeFilterTest, ACropOutsideThePictureFailsWithItsSizes) {
  const std::string out = TempDir() + "/crop.avi";
  TFFEncoder encoder;
  ASSERT_EQ(encoder.AddTask(VideoOnlyMp4()), 0) << encoder.LastErrMsg();  // 320x240
  ASSERT_EQ(encoder.SetOutput(0, out, "-c:v mpeg4 -vf crop=99999:99999:0:0"), 0) << encoder.LastErrMsg();
  TEventRecorder events(encoder);
  encoder.Start(1);
  ASSERT_TRUE(PumpUntil([&] { return events.RunEnded(); }));
  ASSERT_EQ(events.TerminateIndexes(), (std::vector<int>{0, -1}));
  const TTerminateInfo end = events.Terminates()[0].Info;
  EXPECT_FALSE(end.Finished);
  EXPECT_TRUE(end.Exception);
  EXPECT_EQ(end.ExceptionMsg, "crop 99999x99999+0+0 is larger than the picture 320x240");
  EXPECT_FALSE(std::filesystem::exists(out));
  EXPECT_FALSE(std::filesystem::exists(PartialOutputPath(out)));
}

TEST_F(TranscodeFilterTest, UnreadableNativeArgumentFailsTheStart) {
  for (const char* filter : {"nativeeq=abc", "rotate=x", "nativehue=1:2:3:4", "scale=80:60,nativeeq=20:zz"}) {
    SCOPED_TRACE(filter);
    TLogRecorder log;
    Logger::InstallAVLogCallback();  // as the library loader does: the filters log through it
    const std::string out = TempDir() + "/bad.avi";
    TTestJob job;
    ASSERT_EQ(job.AddInput(Clip()), 0);
    ASSERT_EQ(job.SetOutput(out, std::string("-c:v mpeg4 -vf ") + filter), 0) << job.LastErrMsg();
    RunToEnd(job);
    EXPECT_TRUE(job.FatalException());
    EXPECT_FALSE(job.Finished());
    EXPECT_EQ(job.FatalMessage().rfind("Error opening filters: ", 0), 0u) << job.FatalMessage();
    EXPECT_TRUE(log.HasText("failed to parsing parameters: ")) << "no parse failure logged";
    EXPECT_FALSE(std::filesystem::exists(out));  // the empty output is removed
  }
}

}  // namespace
}  // namespace tellamo::testing
