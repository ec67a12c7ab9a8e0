// Two runs for one output: which outputs get them, what each run writes, and the measured first
// run's correction of the bit rate.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "profiles/OptionBuilder.h"
#include "profiles/PassPlan.h"
#include "common/Fixtures.h"

using namespace tellamo;
namespace fs = std::filesystem;

namespace {

TFormatSettings SizeSettings(const std::string& name, const std::string& encoder) {
  TFormatSettings s;
  s.VideoCodecName = name;
  s.VideoCodec = encoder;
  s.RateControl = "Size";
  s.TargetSize = "10";
  s.Extension = ".mkv";
  return s;
}

const int64_t kTenSeconds = 10000000;

TEST(PassPlan, KindFollowsTheEncoderTheRateAndWhatIsKnown) {
  const struct {
    const char* what;
    TFormatSettings settings;
    std::string text;
    std::string output;
    int64_t duration;
    TPassKind kind;
  } cases[] = {
      {"x264 size", SizeSettings("H.264", "libx264"), " -c:v libx264 -b:v 900k", "/o/a.mkv", kTenSeconds, TPassKind::Statistics},
      {"x265 size, length unknown", SizeSettings("H.265", "libx265"), " -c:v libx265", "/o/a.mkv", -1, TPassKind::Statistics},
      {"AV1 size", SizeSettings("AV1", "libsvtav1"), " -c:v libsvtav1 -b:v 900k -preset 8", "/o/a.mkv", kTenSeconds,
       TPassKind::Measured},
      {"AV1 size, length unknown", SizeSettings("AV1", "libsvtav1"), " -c:v libsvtav1 -b:v 900k", "/o/a.mkv", -1,
       TPassKind::One},
      {"AV1 size, no bit rate", SizeSettings("AV1", "libsvtav1"), " -c:v libsvtav1", "/o/a.mkv", kTenSeconds, TPassKind::One},
      {"AV1 to a URL", SizeSettings("AV1", "libsvtav1"), " -c:v libsvtav1 -b:v 900k", "rtp://host:1234", kTenSeconds,
       TPassKind::One},
  };
  for (const auto& c : cases) {
    const TPassPlan plan = PlanPasses(c.settings, c.text, c.output, c.duration);
    EXPECT_EQ(plan.Kind, c.kind) << c.what;
    EXPECT_TRUE(plan.Error.empty()) << c.what << ": " << plan.Error;
    EXPECT_EQ(plan.Folder.empty(), c.kind == TPassKind::One) << c.what;
    if (c.kind != TPassKind::One) {
      EXPECT_TRUE(fs::is_directory(plan.Folder)) << c.what;
      EXPECT_EQ(fs::path(plan.FirstOutput).parent_path(), fs::path(plan.Folder)) << "the first run writes in the folder";
    }
    RemovePassFolder(plan);
    if (!plan.Folder.empty()) {
      EXPECT_FALSE(fs::exists(plan.Folder)) << c.what;
    }
  }
  TFormatSettings quality = SizeSettings("AV1", "libsvtav1");
  quality.RateControl = "Quality";
  EXPECT_EQ(PlanPasses(quality, " -c:v libsvtav1 -crf 30", "/o/a.mkv", kTenSeconds).Kind, TPassKind::One);
}

TEST(PassPlan, StatisticsRunsWriteNoFileAndTieBothRunsToOnePrefix) {
  const TPassPlan plan = PlanPasses(SizeSettings("H.264", "libx264"), " -c:v libx264 -b:v 900k", "/o/a.mkv", kTenSeconds);
  ASSERT_EQ(plan.Kind, TPassKind::Statistics);
  EXPECT_EQ(plan.FirstOptions, " -c:v libx264 -b:v 900k -an -sn -f null");
  const std::string prefix = plan.Folder + "/stats";
  EXPECT_EQ(plan.FirstWords, " -pass 1 -passlogfile \"" + prefix + "\"");
  EXPECT_EQ(plan.SecondWords, " -pass 2 -passlogfile \"" + prefix + "\"");
  std::string error;
  EXPECT_EQ(SecondPassOptions(plan, " -c:v libx264 -b:v 900k", error), " -c:v libx264 -b:v 900k");
  RemovePassFolder(plan);
}

TEST(PassPlan, MeasuredRunCorrectsTheBitRateByWhatItReached) {
  const std::string text = " -c:v libsvtav1 -b:v 1000k -preset 8 -c:a libopus -b:a 128k";
  const TPassPlan plan = PlanPasses(SizeSettings("AV1", "libsvtav1"), text, "/o/a.mkv", kTenSeconds);
  ASSERT_EQ(plan.Kind, TPassKind::Measured);
  EXPECT_EQ(plan.FirstOptions, text + " -an -sn");
  EXPECT_EQ(plan.AimedBitrate, 1000000);
  EXPECT_EQ(fs::path(plan.FirstOutput).extension(), ".mkv");
  std::string error;
  EXPECT_EQ(SecondPassOptions(plan, text, error), "") << "no first run yet";
  EXPECT_NE(error.find("no video to measure"), std::string::npos) << error;
  // The first run reached 1,250 kbit/s over the ten seconds: the second aims 1000/1.25 less 2 %.
  std::ofstream(plan.FirstOutput, std::ios::binary) << std::string(1250000 * 10 / 8, 'x');
  error.clear();
  EXPECT_EQ(SecondPassOptions(plan, text, error), " -c:v libsvtav1 -b:v 784k -preset 8 -c:a libopus -b:a 128k") << error;
  RemovePassFolder(plan);
  EXPECT_FALSE(fs::exists(plan.FirstOutput));
}

TEST(PassPlan, CorrectionTakesTheStrayOutWithinBounds) {
  const struct {
    int64_t aimed, reached, second;
  } cases[] = {
      {1000000, 1000000, 980000},  // on the aim: only the margin
      {1000000, 850000, 1152941},  // 15 % short: more
      {1000000, 1070000, 915887},  // 7 % over: less
      {1000000, 100000, 1960000},  // never more than doubled
      {1000000, 9000000, 490000},  // never less than halved
      {1000000, 0, 1000000},       // nothing measured: the aim
      {0, 500000, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(CorrectedBitrate(c.aimed, c.reached), c.second) << c.aimed << " " << c.reached;
  EXPECT_EQ(WithVideoBitrate(" -b:v 10k -c:v x -b:v 900k -g 5", 1234567), " -b:v 10k -c:v x -b:v 1234k -g 5");
  EXPECT_EQ(WithVideoBitrate(" -c:v x -b:v 900k", 20000), " -c:v x -b:v 20k");
  EXPECT_EQ(WithVideoBitrate(" -c:v x", 20000), " -c:v x");
}

TEST(PassPlan, AnOutputAboveTheSizeIsToldOnlyInSizeMode) {
  TFormatSettings s = SizeSettings("AV1", "libsvtav1");
  EXPECT_EQ(SizeOvershoot(s, 10000000), "");
  EXPECT_EQ(SizeOvershoot(s, 10000001), "10000001 bytes is above the target size of 10000000 bytes");
  s.TargetSize = "0.7";
  EXPECT_EQ(SizeOvershoot(s, 700001), "700001 bytes is above the target size of 700000 bytes");
  EXPECT_EQ(SizeOvershoot(s, -1), "") << "no file";
  s.RateControl = "Quality";
  EXPECT_EQ(SizeOvershoot(s, 900000000), "");
}

// The id of a process that has just ended.
pid_t DeadProcessId() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

// A folder `name` in `base` with a marker of `marker` ("" for none) and the files `files`.
std::string MakeFolder(const std::string& base, const std::string& name, const std::string& marker,
                       const std::vector<std::string>& files) {
  const std::string folder = base + "/" + name;
  fs::create_directory(folder);
  if (!marker.empty()) std::ofstream(folder + "/" + kPassFolderMarker) << marker;
  for (const std::string& file : files) std::ofstream(folder + "/" + file) << "data";
  return folder;
}

TEST(PassPlan, StaleFoldersOfDeadProcessesGoAndNothingElseIsTouched) {
  const std::string base = tellamo::testing::TempDir();
  const pid_t deadPid = DeadProcessId();
  const std::string dead = PassFolderMarkerText(deadPid);
  const std::vector<std::string> passFiles = {"stats-0.log", "stats-0.log.mbtree", "first-run.mp4",
                                              ".measured.mkv.tellamo-part"};
  const std::string outside = tellamo::testing::TempDir();
  std::ofstream(outside + "/keep.txt") << "the user's";
  MakeFolder(outside, "target", dead, {"stats"});

  struct TCase {
    std::string name;
    bool goes;
  };
  std::vector<TCase> cases = {
      {MakeFolder(base, "tellamo-pass-dead01", dead, passFiles), true},
      {MakeFolder(base, "tellamo-pass-marker", dead, {}), true},
      {MakeFolder(base, "tellamo-pass-live01", PassFolderMarkerText(1), passFiles), false},
      {MakeFolder(base, "tellamo-pass-myself", PassFolderMarkerText(::getpid()), {"stats"}), false},
      // The same process id in another process namespace (a container sharing the folder).
      {MakeFolder(base, "tellamo-pass-contnr", "pid " + std::to_string(deadPid) + "\nns pid:[1]\n", {"stats"}), false},
      {MakeFolder(base, "tellamo-pass-oldmrk", "pid " + std::to_string(deadPid) + "\n", {"stats"}), false},
      {MakeFolder(base, "tellamo-pass-nomark", "", {"stats"}), false},
      {MakeFolder(base, "tellamo-pass-junk01", "pid twelve\n", {"stats"}), false},
      {MakeFolder(base, "tellamo-pass-alien1", dead, {"stats", "notes.txt"}), false},
      {MakeFolder(base, "tellamo-preview-dead01", dead, {"stats"}), false},
      {MakeFolder(base, "tellamo-pass-dead0", dead, {"stats"}), false},
      {MakeFolder(base, "tellamo-pass-dead012", dead, {"stats"}), false},
  };
  // A link named like a private folder, to a folder that looks stale.
  fs::create_directory_symlink(outside + "/target", base + "/tellamo-pass-link01");
  cases.push_back({base + "/tellamo-pass-link01", false});
  // A stale folder whose statistics file is a link to a file of the user's.
  const std::string linked = MakeFolder(base, "tellamo-pass-lnkin1", dead, {});
  fs::create_symlink(outside + "/keep.txt", linked + "/stats");
  cases.push_back({linked, false});
  // A file, not a folder.
  std::ofstream(base + "/tellamo-pass-file01") << dead;
  cases.push_back({base + "/tellamo-pass-file01", false});
  // A stale folder of another user.
  if (::geteuid() == 0) {
    const std::string foreign = MakeFolder(base, "tellamo-pass-other1", dead, {"stats"});
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    cases.push_back({foreign, false});
  }

  std::map<std::string, std::vector<std::string>> before;
  for (const TCase& c : cases)
    if (fs::is_directory(fs::symlink_status(c.name)))
      for (const auto& entry : fs::directory_iterator(c.name)) before[c.name].push_back(entry.path().string());

  const int goes = static_cast<int>(std::count_if(cases.begin(), cases.end(), [](const TCase& c) { return c.goes; }));
  EXPECT_EQ(RemoveStalePassFolders(base), goes);
  for (const TCase& c : cases) {
    EXPECT_EQ(fs::exists(fs::symlink_status(c.name)), !c.goes) << c.name;
    for (const std::string& file : before[c.name])
      EXPECT_EQ(fs::exists(fs::symlink_status(file)), !c.goes) << file;
  }
  EXPECT_TRUE(fs::is_symlink(base + "/tellamo-pass-link01"));
  EXPECT_TRUE(fs::exists(outside + "/target/stats")) << "nothing behind a link is touched";
  EXPECT_TRUE(fs::exists(outside + "/target/" + kPassFolderMarker));
  std::string kept;
  std::getline(std::ifstream(outside + "/keep.txt"), kept);
  EXPECT_EQ(kept, "the user's");
  EXPECT_EQ(RemoveStalePassFolders(base), 0) << "a second start finds nothing more to remove";
}

TEST(PassPlan, AFolderInUseNamesItsMakerAndIsNotStale) {
  const TPassPlan plan = PlanPasses(SizeSettings("H.264", "libx264"), " -c:v libx264 -b:v 900k", "/o/a.mkv", kTenSeconds);
  ASSERT_FALSE(plan.Folder.empty()) << plan.Error;
  std::ifstream marker(plan.Folder + "/" + kPassFolderMarker);
  const std::string text((std::istreambuf_iterator<char>(marker)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, PassFolderMarkerText(::getpid()));
  EXPECT_TRUE(text.starts_with("pid " + std::to_string(::getpid()) + "\nns pid:[")) << text;
  RemoveStalePassFolders(fs::path(plan.Folder).parent_path().string());
  EXPECT_TRUE(fs::is_directory(plan.Folder)) << "this process still uses it";
  RemovePassFolder(plan);
  EXPECT_FALSE(fs::exists(plan.Folder));
}

}  // namespace
