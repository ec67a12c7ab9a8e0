// tellamo-cli --shard K/N: each of N machines converts its own slice of one file list; the slices
// are disjoint and cover the list, whatever order the list was given in.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "cli/CliArgs.h"
#include "cli/CliRun.h"
#include "common/Fixtures.h"

using namespace tellamo;
using namespace tellamo::testing;

namespace fs = std::filesystem;

namespace {

bool Parse(std::vector<std::string> words, TCliArgs& args, std::string& error) {
  std::vector<const char*> argv = {"tellamo-cli"};
  for (const auto& w : words) argv.push_back(w.c_str());
  return ParseCliArgs(static_cast<int>(argv.size()), argv.data(), args, error);
}

}  // namespace

TEST(CliShard, ShardsAreValidatedAndBelongToTheBatchForm) {
  TCliArgs a;
  std::string error;
  ASSERT_TRUE(Parse({"--shard", "2/3", "a.mp4"}, a, error)) << error;
  EXPECT_EQ(a.ShardIndex, 2);
  EXPECT_EQ(a.ShardCount, 3);
  ASSERT_TRUE(Parse({"--shard=1/1", "a.mp4"}, a, error)) << error;
  EXPECT_EQ(a.ShardIndex, 1);
  ASSERT_TRUE(Parse({"a.mp4"}, a, error));
  EXPECT_EQ(a.ShardCount, 0);
  for (const std::string bad : {"0/3", "4/3", "3", "1/0", "a/b", "1/3/4", "-1/3", "1/ 3", "+1/3", "/3", "1/",
                                "1/1000001", "99999999999/99999999999"}) {
    EXPECT_FALSE(Parse({"--shard", bad, "a.mp4"}, a, error)) << bad;
    EXPECT_EQ(error, "--shard needs K/N with 1 <= K <= N (2/3: the second of three slices)") << bad;
  }
  EXPECT_FALSE(Parse({"--shard", "1/2", "--join", "a.mp4"}, a, error));
  EXPECT_EQ(error, "--shard and --join do not go together (a joined output is one file)");
  EXPECT_FALSE(Parse({"--shard", "1/2", "--options", "x", "--output", "o.avi", "a.mp4"}, a, error));
}

TEST(CliShard, SlicesAreDisjointCompleteAndIndependentOfTheOrderGiven) {
  const std::vector<std::string> files = {"b.mp4", "A.mp4", "dir/c.mp4", "\xc3\xa9t\xc3\xa9.mp4", "a.mp4",
                                          "z.mp4", "B.mp4", "a.mp4"};  // a name twice: two files to convert
  std::vector<std::string> reversed(files.rbegin(), files.rend());
  for (int count : {1, 2, 3, 8, 11}) {
    SCOPED_TRACE(count);
    std::multiset<std::string> all;
    for (int k = 1; k <= count; ++k) {
      const std::vector<std::string> slice = ShardFiles(files, k, count);
      EXPECT_EQ(slice, ShardFiles(reversed, k, count));             // the order given does not matter
      EXPECT_LE(slice.size(), (files.size() + count - 1) / count);  // balanced
      all.insert(slice.begin(), slice.end());
    }
    EXPECT_EQ(all, std::multiset<std::string>(files.begin(), files.end()));
  }
  // Sorted by bytes: capitals before small letters, UTF-8 after ASCII, every third from the first.
  EXPECT_EQ(ShardFiles(files, 1, 3), (std::vector<std::string>{"A.mp4", "a.mp4", "z.mp4"}));
  EXPECT_EQ(ShardFiles(files, 2, 3), (std::vector<std::string>{"B.mp4", "b.mp4", "\xc3\xa9t\xc3\xa9.mp4"}));
  EXPECT_EQ(ShardFiles(files, 3, 3), (std::vector<std::string>{"a.mp4", "dir/c.mp4"}));
}

// Three slices run one after another into one folder convert every file once; a re-run of the
// whole list with --existing skip converts only what is missing.
TEST(CliShard, ThreeSlicesConvertTheBatchOnce) {
  const std::string clip = MakeMedia(
      "cli_shard.mp4", "-f lavfi -i testsrc=size=96x64:rate=25 -t 0.4 -c:v libx264 -preset ultrafast -pix_fmt yuv420p");
  const std::vector<std::string> names = {"e.mp4", "a.mp4", "d.mp4", "b.mp4", "g.mp4", "c.mp4", "f.mp4"};
  std::vector<std::pair<std::string, std::string>> copies;
  std::string list;
  for (const std::string& name : names) {
    copies.push_back({name, clip});
    list += " " + name;
  }
  const std::string dir = Workspace(copies);
  std::multiset<std::string> converted;
  for (int k = 1; k <= 3; ++k) {
    std::string out;
    ASSERT_EQ(
        RunCli(dir, "--profile AVI/MPEG-4 --existing skip -o out --shard " + std::to_string(k) + "/3" + list, &out), 0)
        << out;
    std::set<std::string> mine;
    for (const std::string& name : names) {
      if (HasRow(out, name, "finished")) mine.insert(name);
      EXPECT_FALSE(HasRow(out, name, "skipped")) << out;  // another slice's file is not even listed
    }
    EXPECT_EQ(mine.size(), k == 1 ? 3u : 2u) << out;
    converted.insert(mine.begin(), mine.end());
  }
  EXPECT_EQ(converted, std::multiset<std::string>(names.begin(), names.end()));
  for (const std::string& name : names)
    EXPECT_TRUE(fs::exists(dir + "/out/" + fs::path(name).stem().string() + ".avi"));

  // One output lost (a machine that failed): the whole list again picks up just that one.
  fs::remove(dir + "/out/d.avi");
  std::string out;
  ASSERT_EQ(RunCli(dir, "--profile AVI/MPEG-4 --existing skip -o out" + list, &out), 0) << out;
  for (const std::string& name : names) EXPECT_TRUE(HasRow(out, name, name == "d.mp4" ? "finished" : "skipped")) << out;
  EXPECT_TRUE(fs::exists(dir + "/out/d.avi"));
  EXPECT_FALSE(fs::exists(dir + "/out/a (2).avi"));
}

// A file of another slice is still an input of the batch: no output of this slice replaces it,
// even with --existing overwrite.
TEST(CliShard, AnotherSlicesInputIsNeverReplaced) {
  const std::string dir = Workspace({{"a.mp4", VideoOnlyMp4()}});
  fs::create_directories(dir + "/out");
  fs::copy_file(VideoOnlyMp4(), dir + "/out/a.avi");
  const std::string before = ReadFile(dir + "/out/a.avi");
  std::string out;
  // Sorted, a.mp4 is the first slice's and out/a.avi the second's.
  EXPECT_EQ(RunCli(dir, "--profile AVI/MPEG-4 --existing overwrite -o out --shard 1/2 a.mp4 out/a.avi", &out), 1)
      << out;
  EXPECT_TRUE(HasRow(out, "a.mp4", "failed")) << out;
  EXPECT_TRUE(Contains(out, "is the same file as input out/a.avi")) << out;
  EXPECT_EQ(ReadFile(dir + "/out/a.avi"), before);
}
