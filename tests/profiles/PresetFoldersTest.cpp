// Where presets are found: the user's folder (XDG_DATA_HOME), the shipped folder beside the
// program or installed, and a catalogue that lists several folders together.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "common/Fixtures.h"
#include "PresetFiles.h"
#include "profiles/PresetFolders.h"
#include "profiles/ProfileSession.h"

using namespace tellamo;

namespace fs = std::filesystem;

namespace {

using tellamo::testing::PresetXml;
using tellamo::testing::TempDir;
using tellamo::testing::WriteText;
using Strings = std::vector<std::string>;

// Sets (or, with nullopt, unsets) an environment variable for the life of the object.
class ScopedEnv {
 public:
  // Keeps the earlier value, if any, before setting or unsetting, so the destructor can put the
  // environment back as it was; setenv and unsetenv are the POSIX calls.
  ScopedEnv(const char* name, std::optional<std::string> value) : FName(name) {
    if (const char* old = std::getenv(name)) FOld = old;
    if (value)
      setenv(name, value->c_str(), 1);
    else
      unsetenv(name);
  }
  // Restores the saved value, or unsets the variable when it had none before.
  ~ScopedEnv() {
    if (FOld)
      setenv(FName, FOld->c_str(), 1);
    else
      unsetenv(FName);
  }
  // Copying is refused so that only one object restores a given variable.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  // Only the pointer is kept, so the name must outlive the object; the tests pass string literals.
  const char* FName;
  std::optional<std::string> FOld;
};

// An absolute XDG_DATA_HOME gives its tellamo/profile, with a trailing slash dropped. Unset, empty
// or relative values fall back to HOME's .local/share.
TEST(PresetFolders, TheUserFolderFollowsXdgDataHomeElseHome) {
  const ScopedEnv home("HOME", "/home/someone");
  const struct {
    std::optional<std::string> dataHome;
    const char* folder;
  } cases[] = {
      {"/data/me", "/data/me/tellamo/profile"},
      {"/data/me/", "/data/me/tellamo/profile"},
      {std::nullopt, "/home/someone/.local/share/tellamo/profile"},
      {"", "/home/someone/.local/share/tellamo/profile"},
      {"relative/path", "/home/someone/.local/share/tellamo/profile"},  // not absolute: ignored
  };
  for (const auto& c : cases) {
    // Declared inside the loop, so each case's value is undone before the next case runs.
    const ScopedEnv dataHome("XDG_DATA_HOME", c.dataHome);
    EXPECT_EQ(UserPresetFolder(), c.folder) << c.dataHome.value_or("(unset)");
  }
}

// The shipped folder is looked for beside bin: first bin/profile, then
// prefix/share/tellamo/profile. The result is "" when neither exists or no program folder is
// given.
TEST(PresetFolders, ShippedPresetsBesideTheProgramComeBeforeTheInstalledOnes) {
  const std::string prefix = TempDir();
  const std::string bin = prefix + "/bin";
  fs::create_directories(bin);
  EXPECT_EQ(ShippedPresetFolder(bin), "");
  EXPECT_EQ(ShippedPresetFolder(""), "");
  fs::create_directories(prefix + "/share/tellamo/profile");
  EXPECT_EQ(ShippedPresetFolder(bin), prefix + "/share/tellamo/profile");
  fs::create_directories(bin + "/profile");
  EXPECT_EQ(ShippedPresetFolder(bin), bin + "/profile");
}

TEST(PresetFolders, TheProgramsFoldersAreTheUsersThenTheShippedOnes) {
  const std::string data = TempDir();
  const ScopedEnv dataHome("XDG_DATA_HOME", data);
  // ProgramFolder is the test binary's folder with links resolved.
  EXPECT_EQ(ProgramFolder(), fs::canonical(tellamo::testing::BinDir()).string());
  const Strings folders = PresetFolders();
  ASSERT_FALSE(folders.empty());
  EXPECT_EQ(folders.front(), data + "/tellamo/profile");
  const std::string shipped = ShippedPresetFolder(ProgramFolder());
  // Whether a shipped folder exists depends on the build tree, so the list holds one or two
  // folders.
  if (shipped.empty())
    EXPECT_EQ(folders.size(), 1u);
  else
    EXPECT_EQ(folders, (Strings{data + "/tellamo/profile", shipped}));
}

class TwoFolders : public ::testing::Test {
 protected:
  // Each preset's description is its name plus " description" and its image index is 1, which the
  // PresetItems strings below show.
  void Preset(const std::string& root, const std::string& category, const std::string& file, const std::string& name) {
    fs::create_directories(root + "/" + category);
    WriteText(root + "/" + category + "/" + file, PresetXml(name, "MPEG4", "", "1", name + " description"));
  }
  std::string user = TempDir() + "/user/tellamo/profile";  // not created: a first start
  std::string shipped = TempDir() + "/shipped";
};

TEST_F(TwoFolders, CategoriesAreMergedAndAUserPresetStandsInForAShippedOneOfTheSameFile) {
  Preset(shipped, "AVI", "a.xml", "Shipped A");
  Preset(shipped, "AVI", "c.xml", "Shipped C");
  Preset(shipped, "dvd", "d.xml", "Shipped D");
  WriteText(shipped + "/New.xml", PresetXml("Shipped template", "MPEG4", ""));

  // A first start: the user's folder does not exist, the shipped presets are all there, and the
  // shipped template is the one of "New Profile".
  {
    // The trailing slash given here does not appear in Folders below.
    TProfileCatalogue catalogue(Strings{user, shipped + "/"});
    catalogue.profilelistcreat();
    EXPECT_EQ(catalogue.Folders(), (Strings{user, shipped}));
    EXPECT_EQ(catalogue.Categories(), (Strings{"AVI", "dvd"}));
    // AVI, the first category, is selected after listing.
    EXPECT_EQ(catalogue.xmlfilelist(), (Strings{shipped + "/AVI/a.xml", shipped + "/AVI/c.xml"}));
    EXPECT_TRUE(catalogue.Problems().empty());
    EXPECT_EQ(catalogue.NewProfilePath(), shipped + "/New.xml");
    EXPECT_EQ(catalogue.UserFolder(), user + "/User Defined");
  }

  Preset(user, "AVI", "a.xml", "My A");
  Preset(user, "AVI", "b.xml", "My B");
  Preset(user, "User Defined", "mine.xml", "Mine");
  WriteText(user + "/New.xml", PresetXml("My template", "MPEG4", ""));
  TProfileCatalogue catalogue(Strings{user, shipped});
  catalogue.profilelistcreat();
  EXPECT_EQ(catalogue.Categories(), (Strings{"AVI", "dvd", "User Defined"}));
  // The user's a.xml stands in for the shipped one, b.xml is added, and the shipped c.xml is kept.
  EXPECT_EQ(catalogue.xmlfilelist(), (Strings{user + "/AVI/a.xml", user + "/AVI/b.xml", shipped + "/AVI/c.xml"}));
  // Each item joins name, description and image index with $$.
  EXPECT_EQ(catalogue.PresetItems(),
            (Strings{"My A$$My A description$$1", "My B$$My B description$$1", "Shipped C$$Shipped C description$$1"}));
  EXPECT_EQ(catalogue.NewProfilePath(), user + "/New.xml");
  ASSERT_TRUE(catalogue.SelectCategory("dvd"));
  EXPECT_EQ(catalogue.xmlfilelist(), (Strings{shipped + "/dvd/d.xml"}));
  ASSERT_TRUE(catalogue.SelectCategory("User Defined"));
  EXPECT_EQ(catalogue.xmlfilelist(), (Strings{user + "/User Defined/mine.xml"}));
}

// Start selects the first preset listed. Save writes below the catalogue's user folder and creates
// it, leaving the shipped folder alone. SavedProfile then relists the catalogue and selects the
// new preset's category.
TEST_F(TwoFolders, SavingGoesToTheUsersFolderCreatingItAndListsTheNewPreset) {
  Preset(shipped, "AVI", "a.xml", "Shipped A");
  TProfileSession session(Strings{user, shipped});
  ASSERT_TRUE(session.Start());
  EXPECT_EQ(session.selectedfile, shipped + "/AVI/a.xml");
  TSaveProfileAs& dialog = session.SaveDialog();
  dialog.ProfileName = "Mine";
  dialog.ProfileDescription = "my settings";
  ASSERT_EQ(dialog.Save(session.Catalogue().UserFolder(), session.Settings(), nullptr), TSaveProfileAs::TResult::Saved);
  EXPECT_TRUE(fs::is_regular_file(user + "/User Defined/Mine.xml"));
  EXPECT_FALSE(fs::exists(shipped + "/User Defined"));
  session.SavedProfile();
  EXPECT_EQ(session.Catalogue().Categories(), (Strings{"AVI", "User Defined"}));
  EXPECT_EQ(session.Catalogue().xmlfilelist(), (Strings{user + "/User Defined/Mine.xml"}));
}

// A catalogue with no folder at all is refused at construction.
TEST(PresetFolderList, ACatalogueNeedsAFolder) {
  EXPECT_THROW(TProfileCatalogue(Strings{}), std::invalid_argument);
}

}  // namespace
