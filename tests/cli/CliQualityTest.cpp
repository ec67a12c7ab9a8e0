// tellamo-cli's quality figure, quality floor and size cap, end to end: the summary line and the
// report's "quality" against the ffmpeg program's ssim filter, --quality-check off, a floor
// reached on a later try and one never reached, caps that hold on noisy, still and 1080p clips,
// and a cap that cannot be met.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/CliRun.h"
#include "common/Fixtures.h"
#include "common/Probe.h"

#include "cli/BatchPlan.h"
#include "cli/QualityTries.h"

// The first run of a two-run output writes a file of its own: it is neither measured nor held to
// the output's cap (a first pass a little over the cap would otherwise fail the output).
TEST(CliQualityGoals, TheFirstRunOfTwoIsNotHeldToTheOutputsGoals) {
  std::vector<tellamo::TCliJob> jobs(2);
  tellamo::SetQualityGoals(jobs, tellamo::TQualityGoals{0.95, 1'000'000}, true);
  for (const tellamo::TCliJob& job : jobs) {
    EXPECT_EQ(job.Output.MaxSize, 1'000'000);
    EXPECT_TRUE(job.Output.QualityCheck);
  }
  jobs[0].Passes.Kind = tellamo::TPassKind::Statistics;
  jobs[0].Passes.FirstOutput = "/tmp/x/first-run.mp4";
  const std::vector<tellamo::TCliJob> first = tellamo::FirstPassJobs(jobs);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].Output.MaxSize, 0);
  EXPECT_FALSE(first[0].Output.QualityCheck);
  EXPECT_TRUE(first[0].Goals.Empty());
  // The floor alone turns the figure on; without either it follows the switch.
  tellamo::SetQualityGoals(jobs, tellamo::TQualityGoals{0.9, 0}, false);
  EXPECT_TRUE(jobs[1].Output.QualityCheck);
  tellamo::SetQualityGoals(jobs, tellamo::TQualityGoals{}, false);
  EXPECT_FALSE(jobs[1].Output.QualityCheck);
}

#ifdef TELLAMO_TEST_QT_JSON
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

using namespace tellamo;
using namespace tellamo::testing;

namespace fs = std::filesystem;

namespace {

QJsonObject OnlyResult(const std::string& reportPath) {
  const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(ReadFile(reportPath)));
  EXPECT_TRUE(doc.isArray()) << ReadFile(reportPath);
  EXPECT_EQ(doc.array().size(), 1);
  return doc.array().isEmpty() ? QJsonObject() : doc.array().first().toObject();
}

// A lossless 2 s moving clip: what the encoder gets is the decoded source.
std::string MotionSource() {
  return MakeMedia("cli-quality-motion.mkv", "-f lavfi -i testsrc2=size=320x240:rate=25 -t 2 -pix_fmt yuv420p -c:v ffv1");
}

}  // namespace

TEST(CliQuality, TheFigureIsInTheSummaryAndTheReportUnlessTurnedOff) {
  for (const bool on : {true, false}) {
    SCOPED_TRACE(on ? "on" : "off");
    const std::string dir = Workspace({{"in.mkv", MotionSource()}});
    std::string out;
    const int status = RunCli(dir,
                              std::string("--quality-check ") + (on ? "on" : "off") +
                                  " --options '-c:v libx264 -preset veryfast -crf 36 -an' --report r.json "
                                  "--output out.mp4 in.mkv",
                              &out);
    ASSERT_EQ(status, 0) << out;
    const QJsonObject r = OnlyResult(dir + "/r.json");
    EXPECT_EQ(Contains(out, "out.mp4: quality: SSIM 0."), on) << out;
    EXPECT_EQ(r.contains("quality"), on);
    if (!on) continue;
    const QJsonObject q = r.value("quality").toObject();
    const double ssim = q.value("ssim").toDouble();
    EXPECT_NEAR(ssim, OracleSsim(dir + "/out.mp4", dir + "/in.mkv"), 0.005);
    EXPECT_LT(ssim, 0.999);
    EXPECT_GT(q.value("psnr").toDouble(), 15);
    EXPECT_LE(q.value("worst_ssim").toDouble(), ssim + 1e-5);
    EXPECT_GE(q.value("worst_at").toDouble(), 0);
    EXPECT_FALSE(r.contains("tries"));  // no floor, no cap
  }
}

TEST(CliQuality, AFloorIsReachedOnALaterTryOrTheBestTryIsKept) {
  // What one try at CRF 44 gives, to set the floors from.
  const std::string probeDir = Workspace({{"in.mkv", MotionSource()}});
  std::string out;
  const std::string options = "--options '-c:v libx264 -preset veryfast -crf 44 -an'";
  ASSERT_EQ(RunCli(probeDir, options + " --report r.json --output out.mp4 in.mkv", &out), 0) << out;
  const double first = OnlyResult(probeDir + "/r.json").value("quality").toObject().value("ssim").toDouble();
  ASSERT_GT(first, 0.3);
  ASSERT_LT(first, 0.97);

  char reachable[32];
  std::snprintf(reachable, sizeof reachable, "%.4f", first + (1 - first) * 0.25);
  const struct {
    std::string Floor;
    bool Reached;
  } cases[] = {{reachable, true}, {"0.9999", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Floor);
    const std::string dir = Workspace({{"in.mkv", MotionSource()}});
    const int status = RunCli(dir, options + " --min-ssim " + c.Floor + " --report r.json --output out.mp4 in.mkv", &out);
    EXPECT_EQ(status, c.Reached ? 0 : 1) << out;
    const QJsonObject r = OnlyResult(dir + "/r.json");
    const QJsonArray tries = r.value("tries").toArray();
    const double floor = std::atof(c.Floor.c_str());
    const double kept = r.value("quality").toObject().value("ssim").toDouble();
    EXPECT_EQ(r.value("result").toString().toStdString(), "finished");
    if (c.Reached) {
      EXPECT_GE(tries.size(), 2);
      EXPECT_GE(kept, floor);
    } else {
      EXPECT_EQ(tries.size(), 3);
      EXPECT_LT(kept, floor);
      char message[96];
      std::snprintf(message, sizeof message, "finished, but below the quality floor (SSIM %.3f < 0.9999)", kept);
      EXPECT_EQ(r.value("message").toString().toStdString(), message);
      EXPECT_TRUE(Contains(out, message)) << out;
    }
    // The kept try is the best one, and it is the file under the output's name.
    double best = 0;
    int keptCount = 0;
    for (const QJsonValue& t : tries) {
      const double ssim = t.toObject().value("quality").toObject().value("ssim").toDouble();
      best = std::max(best, ssim);
      if (t.toObject().value("kept").toBool()) {
        ++keptCount;
        EXPECT_DOUBLE_EQ(ssim, kept);
      }
    }
    EXPECT_EQ(keptCount, 1);
    EXPECT_DOUBLE_EQ(kept, best);
    EXPECT_GT(kept, first);
    EXPECT_NEAR(OracleSsim(dir + "/out.mp4", dir + "/in.mkv"), kept, 0.005);
    EXPECT_TRUE(HiddenFiles(dir).empty()) << HiddenFiles(dir).front();
  }
}

namespace {

struct TCapCase {
  const char* Name;
  const char* Media;  // ffmpeg arguments of the clip
  const char* Cap;    // --max-size
  int64_t Bytes;
};

// Clips of 3 s (2 s at 1080p); a still picture, noise with sound, motion in 1080p.
const TCapCase kCapCases[] = {
    {"still", "-f lavfi -i testsrc2=size=1280x720:rate=25 -vf trim=end_frame=1,loop=loop=74:size=1 -t 3 -c:v libx264 -crf 10",
     "120K", 120000},
    {"noise",
     "-f lavfi -i color=c=gray:size=320x240:rate=25,noise=alls=40:allf=t+u -f lavfi -i sine=frequency=440 -t 3 "
     "-c:v libx264 -crf 10 -c:a aac",
     "300K", 300000},
    {"1080p", "-f lavfi -i testsrc2=size=1920x1080:rate=25 -t 2 -c:v libx264 -preset ultrafast -crf 12", "400K", 400000},
};

class CliSizeCap : public ::testing::TestWithParam<TCapCase> {};

}  // namespace

TEST_P(CliSizeCap, TheOutputIsAtMostTheCapAndNotFarBelowIt) {
  const TCapCase& c = GetParam();
  const std::string clip = MakeMedia(std::string("cli-cap-") + c.Name + ".mp4", c.Media);
  const std::string dir = Workspace({{"clip.mp4", clip}});
  std::string out;
  const int status = RunCli(dir,
                            std::string("--profile 'Web/Discord 10 MB' --speed veryfast --max-size ") + c.Cap +
                                " -o out --report r.json clip.mp4",
                            &out);
  ASSERT_EQ(status, 0) << out;
  const std::string output = dir + "/out/clip.mp4";
  ASSERT_TRUE(fs::exists(output)) << out;
  const auto bytes = static_cast<int64_t>(fs::file_size(output));
  EXPECT_LE(bytes, c.Bytes) << out;
  EXPECT_GE(bytes, c.Bytes * 3 / 4) << out;
  const QJsonObject r = OnlyResult(dir + "/r.json");
  const QJsonArray tries = r.value("tries").toArray();
  ASSERT_GE(tries.size(), 1);
  // One try is kept, the file; one that was not was over the cap (and refused) or smaller.
  int keptCount = 0;
  for (const QJsonValue& t : tries) {
    const int64_t size = t.toObject().value("bytes").toInteger();
    if (t.toObject().value("kept").toBool()) {
      ++keptCount;
      EXPECT_EQ(size, bytes);
    } else {
      EXPECT_TRUE(size > c.Bytes || size < bytes) << size;
    }
  }
  EXPECT_EQ(keptCount, 1);
  EXPECT_TRUE(HiddenFiles(dir + "/out").empty());
}

INSTANTIATE_TEST_SUITE_P(Clips, CliSizeCap, ::testing::ValuesIn(kCapCases),
                         [](const ::testing::TestParamInfo<TCapCase>& info) { return std::string(info.param.Name); });

TEST(CliSizeCapRefusal, AnImpossibleCapFailsBeforeEncodingAndNamesTheSmallestSize) {
  const std::string clip = MakeMedia("cli-cap-noise.mp4", kCapCases[1].Media);
  const std::string dir = Workspace({{"clip.mp4", clip}});
  std::string out;
  const int status = RunCli(dir, "--profile 'Web/Discord 10 MB' --max-size 20K -o out --report r.json clip.mp4", &out);
  EXPECT_EQ(status, 1) << out;
  const QJsonObject r = OnlyResult(dir + "/r.json");
  const std::string message = r.value("message").toString().toStdString();
  const std::string prefix = "clip.mp4: a size cap of 20000 bytes cannot be met: the smallest size that could work is ";
  ASSERT_EQ(message.rfind(prefix, 0), 0u) << message;
  // The sound alone (128 kb/s for 3 s) is 48 kB.
  EXPECT_GT(std::atoll(message.c_str() + prefix.size()), 48000) << message;
  EXPECT_TRUE(Contains(out, prefix)) << out;
  EXPECT_TRUE(r.value("output").isNull());
  EXPECT_TRUE(!fs::exists(dir + "/out") || fs::is_empty(dir + "/out"));
  // Nothing was encoded: no progress, no time.
  EXPECT_TRUE(r.value("seconds").isNull() || r.value("seconds").toDouble() == 0);
}

#endif
