// Outputs are written to a partial file and published onto their final name only at the end.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "runtime/OutputFiles.h"

extern "C" {
#include <libavutil/error.h>
}

using namespace tellamo;
namespace fs = std::filesystem;

namespace {

// Each test gets a fresh temporary folder holding "dest", where outputs are written, and
// "outside", where link targets live, so a test can check that nothing outside "dest" is ever
// written through a link.
class OutputFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the XXXXXX in place, so the pattern must be a writable array and not a
    // string literal.
    char pattern[] = "/tmp/tellamo-outputs-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir = pattern;
    fs::create_directory(dir + "/dest");
    fs::create_directory(dir + "/outside");
  }
  void TearDown() override { fs::remove_all(dir); }

  // The temporary stream is closed at the end of the statement, so the text is on disk before the
  // next line reads it.
  static void Write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }
  static std::string Read(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Creates the partial file of `finalPath` and writes `text` through its context.
  static std::unique_ptr<TPartialOutput> WriteOutput(const std::string& finalPath, const std::string& text) {
    std::unique_ptr<TPartialOutput> out;
    EXPECT_EQ(TPartialOutput::Create(finalPath, out), 0);
    if (!out) return out;
    avio_write(out->Context(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    return out;
  }

  std::string dir;
};

// Publish takes the overwrite choice first and the rename choice second, as the other tests show:
// with rename on, a taken name gets the next free number, here " (2)" inserted before the
// extension.
TEST_F(OutputFilesTest, AnExistingFileIsUntouchedUntilPublishAndThenKeptUnderItsName) {
  const std::string final = dir + "/dest/clip.avi";
  Write(final, "earlier result");
  auto out = WriteOutput(final, "new video");
  ASSERT_TRUE(out);
  // The partial file sits in the final file's own folder, named with a leading dot and the
  // ".tellamo-part" suffix.
  EXPECT_EQ(out->PartialPath(), dir + "/dest/.clip.avi.tellamo-part");
  EXPECT_TRUE(fs::exists(out->PartialPath()));
  EXPECT_EQ(Read(final), "earlier result");

  ASSERT_EQ(out->Close(), 0);
  const TPublishResult published = out->Publish(false, true);
  ASSERT_TRUE(published.Published) << published.Error;
  EXPECT_EQ(published.Path, dir + "/dest/clip (2).avi");
  EXPECT_EQ(Read(final), "earlier result");
  EXPECT_EQ(Read(published.Path), "new video");
  EXPECT_FALSE(fs::exists(dir + "/dest/.clip.avi.tellamo-part"));
}

// Publish is called here without Close, and the final file still holds the whole text, so Publish
// also completes the writing.
TEST_F(OutputFilesTest, OverwriteReplacesOnlyAtPublish) {
  const std::string final = dir + "/dest/clip.avi";
  Write(final, "earlier result");
  auto out = WriteOutput(final, "new video");
  ASSERT_TRUE(out);
  EXPECT_EQ(Read(final), "earlier result");
  const TPublishResult published = out->Publish(true, false);
  ASSERT_TRUE(published.Published) << published.Error;
  EXPECT_EQ(published.Path, final);
  EXPECT_EQ(Read(final), "new video");
}

// Neither overwrite nor rename: the publish fails, the existing file keeps its text and the
// partial file is not left behind.
TEST_F(OutputFilesTest, WithoutRenameATakenNameFailsAndRemovesThePartialFile) {
  const std::string final = dir + "/dest/clip.avi";
  Write(final, "earlier result");
  auto out = WriteOutput(final, "new video");
  ASSERT_TRUE(out);
  const TPublishResult published = out->Publish(false, false);
  EXPECT_FALSE(published.Published);
  EXPECT_NE(published.Error.find("already exists"), std::string::npos) << published.Error;
  EXPECT_EQ(Read(final), "earlier result");
  EXPECT_FALSE(fs::exists(out->PartialPath()));
}

// The first pass, with rename, publishes under a numbered name and leaves the link alone; the
// second pass, with overwrite, replaces the link itself. In neither pass does the link's target
// change.
TEST_F(OutputFilesTest, ALinkAtTheFinalNameIsNeverFollowed) {
  const std::string victim = dir + "/outside/victim.txt";
  Write(victim, "keep me");
  const std::string final = dir + "/dest/clip.avi";
  fs::create_symlink(victim, final);
  for (bool replace : {false, true}) {
    SCOPED_TRACE(replace ? "overwrite" : "rename");
    auto out = WriteOutput(final, "video");
    ASSERT_TRUE(out);
    const TPublishResult published = out->Publish(replace, true);
    ASSERT_TRUE(published.Published) << published.Error;
    EXPECT_EQ(Read(victim), "keep me");
    EXPECT_EQ(Read(published.Path), "video");
  }
  EXPECT_FALSE(fs::is_symlink(final));  // overwrite replaced the link itself
}

// Create refuses a partial name that is already taken by a link with EEXIST, yields no output, and
// leaves the link where it is.
TEST_F(OutputFilesTest, ALinkAtThePartialNameIsNotFollowedOrRemoved) {
  const std::string victim = dir + "/outside/victim.txt";
  Write(victim, "keep me");
  const std::string final = dir + "/dest/clip.avi";
  fs::create_symlink(victim, PartialOutputPath(final));
  std::unique_ptr<TPartialOutput> out;
  EXPECT_EQ(TPartialOutput::Create(final, out), AVERROR(EEXIST));
  EXPECT_FALSE(out);
  EXPECT_EQ(Read(victim), "keep me");
  EXPECT_TRUE(fs::is_symlink(PartialOutputPath(final)));
}

// Destroying an output that was never published removes its partial file and creates no final
// file.
TEST_F(OutputFilesTest, AnUnpublishedOutputLeavesNothingBehind) {
  const std::string final = dir + "/dest/clip.avi";
  std::string partial;
  {
    auto out = WriteOutput(final, "video");
    ASSERT_TRUE(out);
    partial = out->PartialPath();
    EXPECT_TRUE(fs::exists(partial));
  }
  EXPECT_FALSE(fs::exists(partial));
  EXPECT_FALSE(fs::exists(final));
}

// Of the three dot files only ".dead.avi.tellamo-part" is counted: ".notes.txt" lacks the suffix,
// and live.avi's partial file is held by the open output, so the count is 1.
TEST_F(OutputFilesTest, StalePartialFilesGoButOnesARunningConversionHoldsStay) {
  const std::string dest = dir + "/dest";
  Write(dest + "/.dead.avi.tellamo-part", "left by a killed run");
  Write(dest + "/.notes.txt", "not ours");
  auto live = WriteOutput(dest + "/live.avi", "being written");
  ASSERT_TRUE(live);

  // A second writer of the same output is refused while the first one holds it.
  std::unique_ptr<TPartialOutput> second;
  EXPECT_EQ(TPartialOutput::Create(dest + "/live.avi", second), AVERROR(EEXIST));

  EXPECT_EQ(RemoveStalePartialOutputs(dest), 1);
  EXPECT_FALSE(fs::exists(dest + "/.dead.avi.tellamo-part"));
  EXPECT_TRUE(fs::exists(dest + "/.notes.txt"));
  EXPECT_TRUE(fs::exists(live->PartialPath()));

  // A stale partial file of the same output is replaced by a new conversion.
  Write(dest + "/.again.avi.tellamo-part", "stale");
  // Unlike the held one above, a partial file that no output holds does not make Create fail: the
  // new conversion takes it over.
  auto again = WriteOutput(dest + "/again.avi", "fresh");
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->Publish(false, false).Published);
  EXPECT_EQ(Read(dest + "/again.avi"), "fresh");
}

// Two writers of one output name, as two runs at once give: the second takes the next numbered
// name, and a final name taken at publish time goes on numbering from there.
TEST_F(OutputFilesTest, ASecondWriterOfANameTakesTheNextNumber) {
  // Trace: the first writer holds x.avi, so CreateFirstFree picks x (2).avi. That name is then
  // taken by another file before publishing, so the second writer moves on to x (3).avi instead of
  // starting over from x.avi.
  const std::string dest = dir + "/dest";
  auto first = WriteOutput(dest + "/x.avi", "first");
  ASSERT_TRUE(first);
  std::unique_ptr<TPartialOutput> second;
  ASSERT_EQ(TPartialOutput::CreateFirstFree(dest + "/x.avi", second), 0);
  EXPECT_EQ(second->FinalPath(), dest + "/x (2).avi");
  avio_write(second->Context(), reinterpret_cast<const unsigned char*>("second"), 6);
  EXPECT_TRUE(first->Publish(false, true).Published);
  Write(dest + "/x (2).avi", "came meanwhile");
  const TPublishResult published = second->Publish(false, true);
  ASSERT_TRUE(published.Published) << published.Error;
  EXPECT_EQ(published.Path, dest + "/x (3).avi");
  EXPECT_EQ(Read(dest + "/x.avi"), "first");
  EXPECT_EQ(Read(dest + "/x (2).avi"), "came meanwhile");
  EXPECT_EQ(Read(dest + "/x (3).avi"), "second");
}

// Something that no conversion made under a partial name (a link, a folder, a FIFO) is said as
// what it is, left as it is, and passed over by CreateFirstFree.
TEST_F(OutputFilesTest, APlantedPartialNameIsNamedAndPassedOver) {
  const std::string victim = dir + "/outside/victim.txt";
  Write(victim, "keep me");
  struct TCase {
    const char* name;
    const char* said;
  };
  // For each planted kind, Create fails with EEXIST and describes the obstacle, CreateFirstFree
  // passes over it to the " (2)" name, and symlink_status confirms that the planted entry itself,
  // not a link's target, still exists once the output is released.
  for (const TCase& c : {TCase{"link.avi", "is a symbolic link"}, TCase{"folder.avi", "is a folder"},
                         TCase{"fifo.avi", "is a FIFO"}}) {
    const std::string final = dir + "/dest/" + c.name;
    const std::string partial = PartialOutputPath(final);
    if (std::string(c.name) == "link.avi") fs::create_symlink(victim, partial);
    if (std::string(c.name) == "folder.avi") fs::create_directory(partial);
    if (std::string(c.name) == "fifo.avi") {
      ASSERT_EQ(::mkfifo(partial.c_str(), 0600), 0);
    }
    std::unique_ptr<TPartialOutput> out;
    std::string obstacle;
    EXPECT_EQ(TPartialOutput::Create(final, out, &obstacle), AVERROR(EEXIST)) << c.name;
    EXPECT_EQ(obstacle, partial + " " + c.said + ", not a partial file of Tellamo's");
    ASSERT_EQ(TPartialOutput::CreateFirstFree(final, out), 0) << c.name;
    EXPECT_EQ(out->FinalPath(), NumberedName(final, 2));
    out.reset();
    EXPECT_TRUE(fs::exists(fs::symlink_status(partial))) << c.name;
  }
  EXPECT_EQ(Read(victim), "keep me");
}

// A 64 KiB tmpfs cannot hold 256 KiB. The write itself is not checked, and the shortage must show
// as ENOSPC from Close, after which neither the final nor the partial file remains.
TEST_F(OutputFilesTest, AFullDiskIsAnErrorAtClose) {
  if (::geteuid() != 0) GTEST_SKIP() << "making a small tmpfs needs root";
  const std::string small = dir + "/small";
  fs::create_directory(small);
  if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  {
    auto out = WriteOutput(small + "/big.avi", std::string(256 * 1024, 'x'));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->Close(), AVERROR(ENOSPC));
  }
  EXPECT_FALSE(fs::exists(small + "/big.avi"));
  EXPECT_FALSE(fs::exists(small + "/.big.avi.tellamo-part"));
  ::umount(small.c_str());
}

// A hard link, a symbolic link and a path through ".." all name the input. A file with the same
// content, or a missing file, does not.
TEST_F(OutputFilesTest, SameFileIsDecidedByIdentityNotSpelling) {
  const std::string input = dir + "/outside/in.avi";
  Write(input, "input");
  fs::create_hard_link(input, dir + "/dest/in.avi");
  fs::create_symlink(input, dir + "/dest/link.avi");
  EXPECT_TRUE(IsSameFile(dir + "/dest/in.avi", input));
  EXPECT_TRUE(IsSameFile(dir + "/dest/link.avi", input));
  EXPECT_TRUE(IsSameFile(dir + "/outside/../outside/in.avi", input));
  Write(dir + "/dest/other.avi", "input");
  EXPECT_FALSE(IsSameFile(dir + "/dest/other.avi", input));
  EXPECT_FALSE(IsSameFile(dir + "/dest/missing.avi", input));
}

TEST(OutputNames, NumberedNamesAndLocalPaths) {
  struct Case {
    const char* path;
    const char* numbered;
  } cases[] = {
      {"out/clip.avi", "out/clip (2).avi"},
      {"out.d/clip", "out.d/clip (2)"},
      {"clip.tar.gz", "clip.tar (2).gz"},
      {"/a/.avi", "/a/ (2).avi"},
  };
  // The number goes before the last extension of the last path component: "clip.tar.gz" becomes
  // "clip.tar (2).gz", a dot in a folder name is ignored, and in "/a/.avi" the whole ".avi" counts
  // as the extension.
  for (const Case& c : cases) EXPECT_EQ(NumberedName(c.path, 2), c.numbered) << c.path;

  // The "file:" and "unicode:<n>:" prefixes are stripped. Network URLs, "pipe:" and "-" give an
  // empty string, meaning no local file, while an unknown prefix such as "dir:" stays part of the
  // path.
  EXPECT_EQ(LocalOutputPath("out/clip.avi"), "out/clip.avi");
  EXPECT_EQ(LocalOutputPath("file:out/clip.avi"), "out/clip.avi");
  EXPECT_EQ(LocalOutputPath("unicode:1:/x/clip.avi"), "/x/clip.avi");
  EXPECT_EQ(LocalOutputPath("rtp://127.0.0.1:1234"), "");
  EXPECT_EQ(LocalOutputPath("pipe:1"), "");
  EXPECT_EQ(LocalOutputPath("-"), "");
  EXPECT_EQ(LocalOutputPath("dir:with/colon.avi"), "dir:with/colon.avi");

  // A partial name needs the leading dot, the suffix and a non-empty name between them.
  EXPECT_TRUE(IsPartialOutputName(".clip.avi.tellamo-part"));
  EXPECT_FALSE(IsPartialOutputName("clip.avi.tellamo-part"));
  EXPECT_FALSE(IsPartialOutputName(".tellamo-part"));

  TExistingPolicy policy = TExistingPolicy::Skip;
  // Policy names are matched case-sensitively, so "Overwrite" is rejected.
  EXPECT_TRUE(ParseExistingPolicy("overwrite", policy));
  EXPECT_EQ(policy, TExistingPolicy::Overwrite);
  EXPECT_FALSE(ParseExistingPolicy("Overwrite", policy));
  EXPECT_STREQ(ExistingPolicyName(TExistingPolicy::Rename), "rename");
}

}  // namespace
