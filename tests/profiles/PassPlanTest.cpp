// Two runs for one output: which outputs get them, what each run writes, and the measured first
// run's correction of the bit rate.
#include <gtest/gtest.h>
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
#include "profiles/PrivateFolders.h"
#include "common/Fixtures.h"

using namespace tellamo;
namespace fs = std::filesystem;

namespace {

// Builds settings in size mode with TargetSize "10", which SizeOvershoot reads as 10,000,000
// bytes. Only the codec name and the encoder differ between the cases.
TFormatSettings SizeSettings(const std::string& name, const std::string& encoder) {
  TFormatSettings s;
  s.VideoCodecName = name;
  s.VideoCodec = encoder;
  s.RateControl = "Size";
  s.TargetSize = "10";
  s.Extension = ".mkv";
  return s;
}

// Ten seconds at a million units a second. The measured test divides the bits written by this
// length to get the reached rate.
const int64_t kTenSeconds = 10000000;

// Each case runs PlanPasses on one settings, options text, output and length, and checks the kind
// of plan. Only AV1 at a target size with a known length, a -b:v value and a file output gets a
// Measured first run. x264 and x265 at a size get Statistics, even when the length is -1.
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
    // The duration is passed in the same unit as kTenSeconds, and -1 stands for a length that is
    // not known.
    const TPassPlan plan = PlanPasses(c.settings, c.text, c.output, c.duration);
    EXPECT_EQ(plan.Kind, c.kind) << c.what;
    EXPECT_TRUE(plan.Error.empty()) << c.what << ": " << plan.Error;
    // A folder is made exactly when there are two runs, so an empty Folder goes with a One plan
    // and no other kind.
    EXPECT_EQ(plan.Folder.empty(), c.kind == TPassKind::One) << c.what;
    if (c.kind != TPassKind::One) {
      EXPECT_TRUE(fs::is_directory(plan.Folder)) << c.what;
      EXPECT_EQ(fs::path(plan.FirstOutput).parent_path(), fs::path(plan.Folder)) << "the first run writes in the folder";
    }
    // This is called for One plans too, with an empty Folder, so removal has to accept a plan that
    // made nothing.
    RemovePassFolder(plan);
    if (!plan.Folder.empty()) {
      EXPECT_FALSE(fs::exists(plan.Folder)) << c.what;
    }
  }
  // Quality rate control keeps a single run even where size mode with the same encoder and length
  // would plan two.
  TFormatSettings quality = SizeSettings("AV1", "libsvtav1");
  quality.RateControl = "Quality";
  EXPECT_EQ(PlanPasses(quality, " -c:v libsvtav1 -crf 30", "/o/a.mkv", kTenSeconds).Kind, TPassKind::One);
}

TEST(PassPlan, StatisticsRunsWriteNoFileAndTieBothRunsToOnePrefix) {
  const TPassPlan plan = PlanPasses(SizeSettings("H.264", "libx264"), " -c:v libx264 -b:v 900k", "/o/a.mkv", kTenSeconds);
  ASSERT_EQ(plan.Kind, TPassKind::Statistics);
  // The statistics run drops audio and subtitles and writes to the null format, so its only
  // product is the log under the folder.
  EXPECT_EQ(plan.FirstOptions, " -c:v libx264 -b:v 900k -an -sn -f null");
  const std::string prefix = plan.Folder + "/stats";
  // Both runs get the same -passlogfile prefix, Folder + "/stats", so the second run reads the log
  // the first one wrote.
  EXPECT_EQ(plan.FirstWords, " -pass 1 -passlogfile \"" + prefix + "\"");
  EXPECT_EQ(plan.SecondWords, " -pass 2 -passlogfile \"" + prefix + "\"");
  std::string error;
  // For Statistics plans the second run's options come back unchanged, with no error, because the
  // pass words travel separately in SecondWords.
  EXPECT_EQ(SecondPassOptions(plan, " -c:v libx264 -b:v 900k", error), " -c:v libx264 -b:v 900k");
  RemovePassFolder(plan);
}

TEST(PassPlan, MeasuredRunCorrectsTheBitRateByWhatItReached) {
  const std::string text = " -c:v libsvtav1 -b:v 1000k -preset 8 -c:a libopus -b:a 128k";
  const TPassPlan plan = PlanPasses(SizeSettings("AV1", "libsvtav1"), text, "/o/a.mkv", kTenSeconds);
  ASSERT_EQ(plan.Kind, TPassKind::Measured);
  // The measured first run keeps the full options, -b:v included, and only appends -an -sn. It
  // writes a real file whose extension comes from the settings.
  EXPECT_EQ(plan.FirstOptions, text + " -an -sn");
  // "1000k" is read as 1000 × 1000 bit/s.
  EXPECT_EQ(plan.AimedBitrate, 1000000);
  EXPECT_EQ(fs::path(plan.FirstOutput).extension(), ".mkv");
  std::string error;
  // With no first output on disk, SecondPassOptions returns "" and sets an error, so a caller must
  // not start the second run.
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
  // The ratio is clamped to between half and double before the 2 % margin is taken. So 100,000
  // reached gives 2,000,000 × 0.98 = 1,960,000, and 1,070,000 reached gives 934,579 × 0.98,
  // truncated to 915,887. A reached or aimed value of 0 returns the aim unchanged.
  for (const auto& c : cases) EXPECT_EQ(CorrectedBitrate(c.aimed, c.reached), c.second) << c.aimed << " " << c.reached;
  // Only the last -b:v value is replaced, and bit/s are truncated to whole kbit: 1,234,567 becomes
  // "1234k". Earlier -b:v words and other options are kept.
  EXPECT_EQ(WithVideoBitrate(" -b:v 10k -c:v x -b:v 900k -g 5", 1234567), " -b:v 10k -c:v x -b:v 1234k -g 5");
  EXPECT_EQ(WithVideoBitrate(" -c:v x -b:v 900k", 20000), " -c:v x -b:v 20k");
  // Text without -b:v comes back as it was.
  EXPECT_EQ(WithVideoBitrate(" -c:v x", 20000), " -c:v x");
}

TEST(PassPlan, AnOutputAboveTheSizeIsToldOnlyInSizeMode) {
  TFormatSettings s = SizeSettings("AV1", "libsvtav1");
  // The target is TargetSize × 1,000,000 bytes, so exactly 10,000,000 bytes is not above it and
  // gives an empty message.
  EXPECT_EQ(SizeOvershoot(s, 10000000), "");
  EXPECT_EQ(SizeOvershoot(s, 10000001), "10000001 bytes is above the target size of 10000000 bytes");
  s.TargetSize = "0.7";
  // A fractional size works the same way: "0.7" gives 700,000 bytes.
  EXPECT_EQ(SizeOvershoot(s, 700001), "700001 bytes is above the target size of 700000 bytes");
  // A size of -1 (no file) and Quality mode give no message, whatever the size.
  EXPECT_EQ(SizeOvershoot(s, -1), "") << "no file";
  s.RateControl = "Quality";
  EXPECT_EQ(SizeOvershoot(s, 900000000), "");
}


// A folder `name` in `base` with a marker of `marker` ("" for none) and the files `files`.
std::string MakeFolder(const std::string& base, const std::string& name, const std::string& marker,
                       const std::vector<std::string>& files) {
  // The folder is made directly in base. Every listed file gets the same short text, and the
  // marker is written only when one is given.
  const std::string folder = base + "/" + name;
  fs::create_directory(folder);
  if (!marker.empty()) tellamo::testing::WriteText(folder + "/" + kFolderOwnerMarker, marker);
  for (const std::string& file : files) tellamo::testing::WriteText(folder + "/" + file, "data");
  return folder;
}

// The private folders of two-run outputs and of preview clips side by side: each removal takes
// only the stale folders of its own kind, and leaves everything else as it was.
TEST(PassPlan, StaleFoldersOfDeadProcessesGoAndNothingElseIsTouched) {
  // base holds the folders under test. outside holds the user's files, which links point at and
  // which must survive every removal.
  const std::string base = tellamo::testing::TempDir();
  // A marker naming this pid and this process's namespace is what a stale folder carries.
  const pid_t deadPid = tellamo::testing::DeadProcessId();
  const std::string dead = FolderOwnerMarkerText(deadPid);
  const std::vector<std::string> passFiles = {"stats-0.log", "stats-0.log.mbtree", "first-run.mp4",
                                              ".measured.mkv.tellamo-part"};
  const std::vector<std::string> clipFiles = {"holiday.mp4", ".holiday.mp4.tellamo-part"};
  const std::string outside = tellamo::testing::TempDir();
  tellamo::testing::WriteText(outside + "/keep.txt", "the user's");
  // These outside folders carry stale markers and valid contents. They are reached only through
  // links made below, to show that links are not followed.
  MakeFolder(outside, "target", dead, {"stats"});
  MakeFolder(outside, "clips", dead, clipFiles);

  struct TCase {
    std::string name;
    bool goes;
  };
  // Both kinds need the prefix plus exactly six characters (dead0 and dead012 stay). They also
  // need a marker whose pid is dead and whose namespace line matches this process, and contents
  // that are only files of their own kind's pattern. An empty folder with just a marker goes too.
  std::vector<TCase> cases = {
      {MakeFolder(base, "tellamo-pass-dead01", dead, passFiles), true},
      {MakeFolder(base, "tellamo-pass-marker", dead, {}), true},
      {MakeFolder(base, "tellamo-pass-live01", FolderOwnerMarkerText(1), passFiles), false},
      {MakeFolder(base, "tellamo-pass-myself", FolderOwnerMarkerText(::getpid()), {"stats"}), false},
      // The same process id in another process namespace (a container sharing the folder).
      {MakeFolder(base, "tellamo-pass-contnr", "pid " + std::to_string(deadPid) + "\nns pid:[1]\n", {"stats"}), false},
      {MakeFolder(base, "tellamo-pass-oldmrk", "pid " + std::to_string(deadPid) + "\n", {"stats"}), false},
      {MakeFolder(base, "tellamo-pass-nomark", "", {"stats"}), false},
      {MakeFolder(base, "tellamo-pass-junk01", "pid twelve\n", {"stats"}), false},
      {MakeFolder(base, "tellamo-pass-alien1", dead, {"stats", "notes.txt"}), false},
      {MakeFolder(base, "tellamo-pass-clip01", dead, clipFiles), false},
      {MakeFolder(base, "tellamo-pass-dead0", dead, {"stats"}), false},
      {MakeFolder(base, "tellamo-pass-dead012", dead, {"stats"}), false},
      // Preview clips: named after the source, with a preset's extension (1 to 8 letters or digits).
      {MakeFolder(base, "tellamo-preview-dead01", dead, clipFiles), true},
      {MakeFolder(base, "tellamo-preview-dots01", dead, {"my.clip.abcdefgh", ".mkv", "..mkv.tellamo-part"}), true},
      {MakeFolder(base, "tellamo-preview-marker", dead, {}), true},
      {MakeFolder(base, "tellamo-preview-live01", FolderOwnerMarkerText(1), clipFiles), false},
      {MakeFolder(base, "tellamo-preview-myself", FolderOwnerMarkerText(::getpid()), clipFiles), false},
      {MakeFolder(base, "tellamo-preview-nomark", "", clipFiles), false},
      {MakeFolder(base, "tellamo-preview-alien1", dead, {"holiday.mp4", "notes"}), false},
      {MakeFolder(base, "tellamo-preview-longx1", dead, {"holiday.abcdefghi"}), false},
      {MakeFolder(base, "tellamo-preview-odd001", dead, {"holiday.mp4~"}), false},
      {MakeFolder(base, "tellamo-preview-stats1", dead, {"stats"}), false},
      {MakeFolder(base, "tellamo-prev-dead01", dead, clipFiles), false},
      {MakeFolder(base, "tellamo-preview-dead0", dead, clipFiles), false},
  };
  // Links named like private folders, to folders that look stale.
  fs::create_directory_symlink(outside + "/target", base + "/tellamo-pass-link01");
  cases.push_back({base + "/tellamo-pass-link01", false});
  fs::create_directory_symlink(outside + "/clips", base + "/tellamo-preview-link01");
  cases.push_back({base + "/tellamo-preview-link01", false});
  // Stale folders whose file is a link to a file of the user's.
  const std::string linked = MakeFolder(base, "tellamo-pass-lnkin1", dead, {});
  fs::create_symlink(outside + "/keep.txt", linked + "/stats");
  cases.push_back({linked, false});
  const std::string linkedClip = MakeFolder(base, "tellamo-preview-lnkin1", dead, {});
  fs::create_symlink(outside + "/keep.txt", linkedClip + "/holiday.mp4");
  cases.push_back({linkedClip, false});
  // A stale preview folder holding a folder named like a clip.
  const std::string nested = MakeFolder(base, "tellamo-preview-subdir", dead, {});
  fs::create_directory(nested + "/inner.mp4");
  cases.push_back({nested, false});
  // A file, not a folder.
  tellamo::testing::WriteText(base + "/tellamo-pass-file01", dead);
  cases.push_back({base + "/tellamo-pass-file01", false});
  tellamo::testing::WriteText(base + "/tellamo-preview-file01", dead);
  cases.push_back({base + "/tellamo-preview-file01", false});
  // Stale folders of another user.
  if (::geteuid() == 0) {
    const std::pair<const char*, const char*> foreigners[] = {{"tellamo-pass-other1", "stats"},
                                                              {"tellamo-preview-other1", "holiday.mp4"}};
    for (const auto& [name, file] : foreigners) {
      const std::string foreign = MakeFolder(base, name, dead, {file});
      // Any owner id other than this user's will do. Removal must leave such folders alone even
      // though everything else about them looks stale.
      ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
      cases.push_back({foreign, false});
    }
  }

  // Contents are listed before removal through symlink_status, so link folders are not followed
  // and their targets' files are not recorded as theirs.
  std::map<std::string, std::vector<std::string>> before;
  for (const TCase& c : cases)
    if (fs::is_directory(fs::symlink_status(c.name)))
      for (const auto& entry : fs::directory_iterator(c.name)) before[c.name].push_back(entry.path().string());
  // Counts the cases expected to go by name prefix, so each removal call can be checked against
  // its own kind alone.
  auto goingOf = [&](const std::string& prefix) {
    return static_cast<int>(std::count_if(cases.begin(), cases.end(), [&](const TCase& c) {
      return c.goes && fs::path(c.name).filename().string().starts_with(prefix);
    }));
  };
  const int passGoing = goingOf("tellamo-pass-"), previewGoing = goingOf("tellamo-preview-");
  // Makes sure every going case carries one of the two prefixes. Otherwise the per-kind counts
  // would miss it.
  ASSERT_EQ(passGoing + previewGoing, std::count_if(cases.begin(), cases.end(), [](const TCase& c) { return c.goes; }));

  // The preview folders' removal first: the stale pass folders are none of its business.
  EXPECT_EQ(RemoveStalePrivateFolders(PreviewFolderKind(), base), previewGoing);
  EXPECT_TRUE(fs::exists(base + "/tellamo-pass-dead01/stats-0.log"));
  EXPECT_TRUE(fs::exists(base + "/tellamo-pass-marker"));
  EXPECT_EQ(RemoveStalePassFolders(base), passGoing);
  for (const TCase& c : cases) {
    // symlink_status checks the link itself, so a kept link counts as present without its target
    // being looked at.
    EXPECT_EQ(fs::exists(fs::symlink_status(c.name)), !c.goes) << c.name;
    for (const std::string& file : before[c.name])
      EXPECT_EQ(fs::exists(fs::symlink_status(file)), !c.goes) << file;
  }
  EXPECT_TRUE(fs::is_symlink(base + "/tellamo-pass-link01"));
  EXPECT_TRUE(fs::exists(outside + "/target/stats")) << "nothing behind a link is touched";
  EXPECT_TRUE(fs::exists(outside + "/target/" + kFolderOwnerMarker));
  for (const std::string& file : clipFiles) EXPECT_TRUE(fs::exists(outside + "/clips/" + file)) << file;
  std::string kept;
  // The user's file behind the stats and clip links still holds its text, so removal did not write
  // through or delete a linked file.
  std::getline(std::ifstream(outside + "/keep.txt"), kept);
  EXPECT_EQ(kept, "the user's");
  // Running both removals again removes nothing, so a repeated start is harmless.
  EXPECT_EQ(RemoveStalePassFolders(base), 0) << "a second start finds nothing more to remove";
  EXPECT_EQ(RemoveStalePrivateFolders(PreviewFolderKind(), base), 0);
}

// PlanPasses writes a marker into its folder that names this process. Stale removal must then
// leave the folder in place until RemovePassFolder.
TEST(PassPlan, AFolderInUseNamesItsMakerAndIsNotStale) {
  const TPassPlan plan = PlanPasses(SizeSettings("H.264", "libx264"), " -c:v libx264 -b:v 900k", "/o/a.mkv", kTenSeconds);
  ASSERT_FALSE(plan.Folder.empty()) << plan.Error;
  std::ifstream marker(plan.Folder + "/" + kFolderOwnerMarker);
  const std::string text((std::istreambuf_iterator<char>(marker)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, FolderOwnerMarkerText(::getpid()));
  // The marker begins with the pid line, followed by the namespace line that the container case
  // depends on.
  EXPECT_TRUE(text.starts_with("pid " + std::to_string(::getpid()) + "\nns pid:[")) << text;
  // The folder's parent is scanned as a whole, and a folder whose marker names the running process
  // is kept.
  RemoveStalePassFolders(fs::path(plan.Folder).parent_path().string());
  EXPECT_TRUE(fs::is_directory(plan.Folder)) << "this process still uses it";
  RemovePassFolder(plan);
  EXPECT_FALSE(fs::exists(plan.Folder));
}

}  // namespace
