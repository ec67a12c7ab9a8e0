// The job's quality figure against the ffmpeg program's ssim and psnr filters on the same pair
// of pictures, the switch that turns it off, and the size cap that keeps a large file from
// taking the output's name.
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "JobTestSupport.h"

using namespace tellamo;
namespace fs = std::filesystem;

namespace tellamo::testing {
namespace {

// What the ffmpeg program's filters say of `output` against `source` passed through the filter
// chain `sourceChain` ("null" for none): SSIM "All" and PSNR "average".
struct TOracleFigures {
  double Ssim = -1, Psnr = -1;
};
TOracleFigures OracleFigures(const std::string& output, const std::string& source, const std::string& sourceChain) {
  const std::string graph = "[1:v]" + sourceChain + "[r];[0:v]split[a][b];[r]split[c][d];[a][c]ssim;[b][d]psnr";
  std::string text;
  TOracleFigures f;
  if (RunCommand("ffmpeg -hide_banner -nostdin -i " + ShellQuote(output) + " -i " + ShellQuote(source) +
                     " -lavfi " + ShellQuote(graph) + " -f null - 2>&1",
                 &text) != 0)
    return f;
  if (const size_t at = text.find(" All:"); at != std::string::npos) f.Ssim = std::atof(text.c_str() + at + 5);
  if (const size_t at = text.find(" average:"); at != std::string::npos) f.Psnr = std::atof(text.c_str() + at + 9);
  return f;
}

struct TQualityCase {
  const char* Name;
  const char* Source;  // lavfi source graph
  const char* Chain;   // the job's -vf, also applied to the source for the oracle; "" for none
};

const TQualityCase kCases[] = {
    {"static", "smptebars=size=320x240:rate=25", ""},
    {"motion", "testsrc2=size=320x240:rate=25", ""},
    {"noise", "color=c=gray:size=320x240:rate=25,noise=alls=40:allf=t+u", ""},
    {"crop_and_scale", "testsrc2=size=320x240:rate=25", "crop=240:180:30:20,scale=160:120"},
};

class TranscodeQualityTest : public ::testing::TestWithParam<TQualityCase> {};

TEST_P(TranscodeQualityTest, AgreesWithTheFfmpegProgramsFilters) {
  const TQualityCase& c = GetParam();
  // A lossless source: the decoded source is what the encoder gets (through the chain).
  const std::string source = MakeMedia(std::string("engine-quality-") + c.Name + ".mkv",
                                       std::string("-f lavfi -i ") + ShellQuote(c.Source) +
                                           " -t 2 -pix_fmt yuv420p -c:v ffv1");
  const std::string out = TempDir() + "/out.mp4";
  TTestJob job;
  ASSERT_EQ(job.AddInput(source), 0) << job.LastErrMsg();
  std::string options = "-c:v libx264 -preset veryfast -crf 34 -an";
  if (*c.Chain) options += std::string(" -vf ") + c.Chain;
  ASSERT_EQ(job.SetOutput(out, options), 0) << job.LastErrMsg();
  RunToEnd(job);
  ASSERT_TRUE(job.Finished()) << job.FatalMessage();
  const TQualityFigures& f = job.QualityFigures();
  ASSERT_TRUE(f.Measured);
  const TOracleFigures oracle = OracleFigures(out, source, *c.Chain ? c.Chain : "null");
  ASSERT_GT(oracle.Ssim, 0) << "the ffmpeg program gave no SSIM";
  EXPECT_NEAR(f.Ssim, oracle.Ssim, 0.005);
  EXPECT_NEAR(f.Psnr, oracle.Psnr, 0.5);
  // The figures are of a lossy encoding, not of a picture compared with itself.
  EXPECT_LT(f.Ssim, 0.999);
  EXPECT_TRUE(std::isfinite(f.Psnr));
  // No second of a two-second clip is better than the whole, none worse than its worst frame.
  EXPECT_LE(f.WorstSsim, f.Ssim + 1e-12);
  EXPECT_GT(f.WorstSsim, 0);
  EXPECT_GE(f.WorstAtSeconds, 0);
  EXPECT_LE(f.WorstAtSeconds, 1.0 + 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Clips, TranscodeQualityTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TQualityCase>& info) { return std::string(info.param.Name); });

TEST(TranscodeQualityFigureTest, LosslessOutputIsPerfectAndTheSwitchTurnsTheFigureOff) {
  for (const bool on : {true, false}) {
    const std::string out = TempDir() + "/out.mkv";
    TTestJob job;
    job.SetQualityCheck(on);
    ASSERT_EQ(job.AddInput(VideoOnlyMp4()), 0) << job.LastErrMsg();
    ASSERT_EQ(job.SetOutput(out, "-c:v ffv1"), 0) << job.LastErrMsg();
    RunToEnd(job);
    ASSERT_TRUE(job.Finished()) << job.FatalMessage();
    const TQualityFigures& f = job.QualityFigures();
    EXPECT_EQ(f.Measured, on);
    if (!on) continue;
    EXPECT_DOUBLE_EQ(f.Ssim, 1.0);
    EXPECT_DOUBLE_EQ(f.WorstSsim, 1.0);
    EXPECT_TRUE(std::isinf(f.Psnr));
  }
}

TEST(TranscodeSizeCapTest, AFileOverTheCapIsNotPublished) {
  const struct {
    int64_t Cap;
    bool Published;
  } cases[] = {{4000, false}, {50'000'000, true}};
  for (const auto& c : cases) {
    const std::string dir = TempDir();
    const std::string out = dir + "/capped.mp4";
    TTestJob job;
    job.SetSizeCap(c.Cap);
    ASSERT_EQ(job.AddInput(VideoOnlyMp4()), 0) << job.LastErrMsg();
    ASSERT_EQ(job.SetOutput(out, "-c:v libx264 -preset veryfast -crf 20"), 0) << job.LastErrMsg();
    RunToEnd(job);
    EXPECT_EQ(job.Finished(), c.Published) << c.Cap;
    EXPECT_GT(job.OutputSize(), 4000) << c.Cap;
    if (c.Published) {
      EXPECT_EQ(job.PublishedFile(), out);
      EXPECT_EQ(static_cast<int64_t>(fs::file_size(out)), job.OutputSize());
    } else {
      EXPECT_TRUE(job.FatalException());
      EXPECT_NE(job.FatalMessage().find("over the size cap of 4000 bytes"), std::string::npos) << job.FatalMessage();
      EXPECT_EQ(job.PublishedFile(), "");
      EXPECT_TRUE(fs::is_empty(dir)) << "the partial file stays";
    }
  }
}

}  // namespace
}  // namespace tellamo::testing
