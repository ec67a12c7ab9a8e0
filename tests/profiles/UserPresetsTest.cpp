// The user's presets on disk: import after the grammar, export, rename and delete of user presets
// only, and file names from a preset's untrusted <name> that stay inside the folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/Fixtures.h"
#include "profiles/PresetDocument.h"
#include "profiles/ProfileError.h"
#include "profiles/UserPresets.h"

using namespace tellamo;

namespace {

namespace fs = std::filesystem;

// Binary mode, so contents compare byte for byte.
std::string ReadAll(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A shipped preset's text with another <name>.
std::string PresetNamed(const std::string& name) {
  std::string text = ReadAll(tellamo::testing::SourceDir() + "/profile/AVI/H.264.xml");
  // Adding 6, the length of "<name>", puts the position just after the opening tag. This needs
  // both tags in the shipped file.
  const std::size_t from = text.find("<name>") + 6;
  // Replaces everything between the tags. With "<name>H.264</name>" and "Mine", the result is
  // "<name>Mine</name>".
  text.replace(from, text.find("</name>") - from, name);
  return text;
}

// Returns the path so a file can be written inside an initializer list.
std::string WriteFile(const std::string& file, const std::string& text) {
  tellamo::testing::WriteText(file, text);
  return file;
}

// Every file below `folder`.
std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (!entry.is_directory()) files.push_back(entry.path().string());
  // Sorted, so comparisons do not depend on directory iteration order.
  std::sort(files.begin(), files.end());
  return files;
}

TEST(UserPresets, ImportCopiesThePresetIntoUserDefinedUnderItsName) {
  const std::string user = tellamo::testing::TempDir() + "/profile";
  const std::string source = WriteFile(tellamo::testing::TempDir() + "/downloaded.xml", PresetNamed("Clip for Web"));
  // A null callback is passed here because no file of that name exists yet, so there is nothing to
  // ask about.
  const std::string written = ImportPreset(user, source, nullptr);
  EXPECT_EQ(written, user + "/User Defined/Clip for Web.xml");
  EXPECT_EQ(ReadAll(written), ReadAll(source));
  EXPECT_TRUE(IsUserPreset(user, written));
  // Only the one preset file exists under the user folder afterwards.
  EXPECT_EQ(FilesIn(user), std::vector<std::string>{written});
}

// The names a downloaded preset may carry, and the file each import gets: always inside
// "User Defined", never a hidden file.
TEST(UserPresetFileNames, NamesFromThePresetStayInsideTheFolder) {
  // 300 bytes cut to the 100-byte stem limit.
  const std::string longName(300, 'n');
  std::string accents;
  // 120 bytes in all; the stem keeps the first 100, which is exactly 50 whole characters since
  // each takes two bytes.
  for (int i = 0; i < 60; ++i) accents += "\xC3\xA9";  // é, two bytes each
  const struct {
    std::string Name;
    std::string Stem;
  } cases[] = {
      {"My preset", "My preset"},
      {"../../../etc/passwd", "etcpasswd"},
      {"a/b\\c", "abc"},
      {"...", "Imported preset"},
      {".hidden", "hidden"},
      {"  spaced  ", "spaced"},
      {longName, std::string(100, 'n')},
      {accents, accents.substr(0, 100)},
  };
  for (const auto& c : cases) {
    // The stem is checked even for names that the grammar later refuses on import.
    EXPECT_EQ(PresetFileStem(c.Name), c.Stem) << c.Name;
    const std::string user = tellamo::testing::TempDir() + "/profile";
    const std::string source = WriteFile(tellamo::testing::TempDir() + "/in.xml", PresetNamed(c.Name));
    std::string written;
    try {
      written = ImportPreset(user, source, nullptr);
    } catch (const TProfileError&) {
      continue;  // a name the grammar refuses: nothing is written
    }
    // Every accepted import lands under "User Defined" with the expected stem; "..." gives the
    // fallback "Imported preset".
    EXPECT_EQ(written, user + "/User Defined/" + c.Stem + ".xml") << c.Name;
    EXPECT_EQ(FilesIn(user), std::vector<std::string>{written}) << c.Name;
  }
  // Line feeds and other control bytes are dropped from the stem.
  EXPECT_EQ(PresetFileStem(std::string("a\nb\x01") + "c"), "abc");
}

TEST(UserPresets, AnExistingUserPresetIsReplacedOnlyWhenTheUserSaysSo) {
  const std::string user = tellamo::testing::TempDir() + "/profile";
  const std::string first = WriteFile(tellamo::testing::TempDir() + "/one.xml", PresetNamed("Same"));
  // The extra line feed makes the two sources differ, so the content checks can tell which one was
  // written.
  const std::string second = WriteFile(tellamo::testing::TempDir() + "/two.xml", PresetNamed("Same") + "\n");
  const std::string kept = ImportPreset(user, first, nullptr);
  std::vector<std::string> asked;
  // The callback gets the path of the existing file; answering false keeps it and writes the new
  // one beside it with " (2)".
  const std::string renamed = ImportPreset(user, second, [&](const std::string& f) {
    asked.push_back(f);
    return false;
  });
  // Asked exactly once, and about the kept file only.
  EXPECT_EQ(asked, std::vector<std::string>{kept});
  EXPECT_EQ(renamed, user + "/User Defined/Same (2).xml");
  EXPECT_EQ(ReadAll(kept), ReadAll(first));
  EXPECT_EQ(ReadAll(renamed), ReadAll(second));
  // Yes: the new file takes the old one's place.
  EXPECT_EQ(ImportPreset(user, second, [](const std::string&) { return true; }), kept);
  // Answering true overwrites the same path, so Same.xml now holds the second source.
  EXPECT_EQ(ReadAll(kept), ReadAll(second));
  // Two files in total: Same.xml and "Same (2).xml".
  EXPECT_EQ(FilesIn(user).size(), 2u);
}

TEST(UserPresets, WhatIsNoGoodPresetIsRefusedAndLeavesNothing) {
  const std::string dir = tellamo::testing::TempDir();
  const std::string user = dir + "/profile";
  std::string vhook = PresetNamed("Bad");
  // Turns "1500k" (5 characters) into "1500k -vhook x.so", putting option text inside the bitrate
  // value. This needs "1500k</bitrate>" in the shipped preset.
  vhook.replace(vhook.find("1500k</bitrate>"), 5, "1500k -vhook x.so");
  const std::string fifo = dir + "/fifo.xml";
  // A named pipe, not a regular file; opening it for reading would wait for a writer, and import
  // is expected to throw instead.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    const char* Name;
    std::string File;
  } cases[] = {
      {"option text in a value", WriteFile(dir + "/vhook.xml", vhook)},
      {"not xml", WriteFile(dir + "/junk.xml", "\x7f" "ELF junk")},
      {"truncated", WriteFile(dir + "/cut.xml", PresetNamed("Cut").substr(0, 200))},
      {"too large", WriteFile(dir + "/big.xml", PresetNamed("Big") + std::string(kMaxPresetBytes, ' '))},
      {"a fifo", fifo},
      {"missing", dir + "/none.xml"},
  };
  for (const auto& c : cases) {
    EXPECT_THROW(ImportPreset(user, c.File, nullptr), TProfileError) << c.Name;
    // A refused import may never create the user folder; when it does exist, it must hold no
    // files.
    if (fs::exists(user)) {
      EXPECT_TRUE(FilesIn(user).empty()) << c.Name;
    }
  }
}

// A user preset in "User Defined" and a shipped preset in a separate folder. The member
// initializers run before the constructor body, so both paths are set when the folders are made.
struct TUserAndShipped {
  std::string User = tellamo::testing::TempDir() + "/profile";
  std::string Shipped = tellamo::testing::TempDir() + "/shipped";
  std::string Mine, Theirs;
  TUserAndShipped() {
    fs::create_directories(User + "/User Defined");
    fs::create_directories(Shipped + "/AVI");
    Mine = WriteFile(User + "/User Defined/Mine.xml", PresetNamed("Mine"));
    Theirs = WriteFile(Shipped + "/AVI/Theirs.xml", PresetNamed("Theirs"));
  }
};

TEST(UserPresets, RenameChangesTheNameAndTheFileOfAUserPresetOnly) {
  TUserAndShipped f;
  // Returns the new path, named from the new stem.
  const std::string renamed = RenameUserPreset(f.User, f.Mine, "Ours now");
  EXPECT_EQ(renamed, f.User + "/User Defined/Ours now.xml");
  EXPECT_FALSE(fs::exists(f.Mine));
  TPresetDocument doc;
  doc.Open(renamed);
  // The <name> inside the file changes along with the file name.
  EXPECT_EQ(doc.Text("name"), "Ours now");
  // A name that only changes its case of nothing: the same file is rewritten.
  EXPECT_EQ(RenameUserPreset(f.User, renamed, "Ours now"), renamed);

  const std::string before = ReadAll(f.Theirs);
  // Renaming a shipped preset throws and leaves its bytes untouched.
  EXPECT_THROW(RenameUserPreset(f.User, f.Theirs, "Mine too"), TProfileError);
  EXPECT_EQ(ReadAll(f.Theirs), before);
  // "$$" is the separator SplitString1 splits catalogue items at, so it cannot appear in a name.
  EXPECT_THROW(RenameUserPreset(f.User, renamed, "a$$b"), TProfileError);
  EXPECT_THROW(RenameUserPreset(f.User, renamed, "two\nlines"), TProfileError);
  EXPECT_THROW(RenameUserPreset(f.User, renamed, ""), TProfileError);
  WriteFile(f.User + "/User Defined/Taken.xml", PresetNamed("Taken"));
  // A name whose file already exists is refused, and the preset keeps its file.
  EXPECT_THROW(RenameUserPreset(f.User, renamed, "Taken"), TProfileError);
  EXPECT_TRUE(fs::exists(renamed));
}

TEST(UserPresets, DeleteRemovesUserPresetsOnlyAndNoLinkLeadsOut) {
  TUserAndShipped f;
  EXPECT_THROW(DeleteUserPreset(f.User, f.Theirs), TProfileError);
  EXPECT_TRUE(fs::exists(f.Theirs));
  // A link among the user's presets to a shipped one is not the user's preset.
  const std::string link = f.User + "/User Defined/Link.xml";
  // Link inside the user's presets pointing to the shipped file.
  fs::create_symlink(f.Theirs, link);
  EXPECT_FALSE(IsUserPreset(f.User, link));
  EXPECT_THROW(DeleteUserPreset(f.User, link), TProfileError);
  // The refused delete leaves the link's target in place.
  EXPECT_TRUE(fs::exists(f.Theirs));
  // Nor is a file in the user's folder itself or deeper down.
  EXPECT_FALSE(IsUserPreset(f.User, WriteFile(f.User + "/loose.xml", PresetNamed("Loose"))));
  // A real user preset is deleted.
  DeleteUserPreset(f.User, f.Mine);
  EXPECT_FALSE(fs::exists(f.Mine));
}

TEST(UserPresets, ExportWritesACopyWhereTheUserChose) {
  TUserAndShipped f;
  const std::string target = tellamo::testing::TempDir() + "/export.xml";
  // The existing target is overwritten with an exact copy, not appended to.
  WriteFile(target, "old");
  ExportPreset(f.Theirs, target);
  EXPECT_EQ(ReadAll(target), ReadAll(f.Theirs));
  // A target in a folder that does not exist throws TProfileError.
  EXPECT_THROW(ExportPreset(f.Theirs, tellamo::testing::TempDir() + "/no/such/folder/x.xml"), TProfileError);
}

}  // namespace
