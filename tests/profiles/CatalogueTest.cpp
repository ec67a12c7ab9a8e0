/*
 * Tests the preset catalogue, the profile session and the Save Profile dialog. The catalogue lists
 * the category folders under work/profile and, for the selected category, preset items of the form
 * name$$description$$imgindex, together with their files. A session starts by listing the
 * catalogue and loading one preset into its rows, and "New Profile" loads the New.xml template at
 * the folder's root. The save dialog writes into a User Defined category, after which the session
 * lists the catalogue again.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "common/Fixtures.h"
#include "PresetFiles.h"
#include "profiles/ProfileError.h"
#include "profiles/ProfileSession.h"

using namespace tellamo;

namespace fs = std::filesystem;

namespace {

using tellamo::testing::H264Extra;
using tellamo::testing::PresetXml;
using tellamo::testing::ReadText;
using tellamo::testing::TempDir;
using tellamo::testing::WriteText;
using Strings = std::vector<std::string>;

class CatalogueTest : public ::testing::Test {
 protected:
  void Preset(const std::string& category, const std::string& file, const std::string& name,
              const std::string& imgindex = "1", const std::string& codec = "MPEG4") {
    // Creates the category folder if needed and writes a preset file. H.264 presets get the extra
    // H.264 elements.
    fs::create_directories(profile + "/" + category);
    WriteText(profile + "/" + category + "/" + file,
              PresetXml(name, codec, codec == "H.264" ? H264Extra() : "", imgindex, name + " description"));
  }

  std::string work = TempDir();
  // Every test builds its presets under this folder, inside its own temporary directory.
  std::string profile = work + "/profile";
};

TEST_F(CatalogueTest, ListsCategoriesAndPresetsSortedByName) {
  Preset("dvd", "b.xml", "DVD B", "3");
  Preset("dvd", "a.xml", "DVD A", "4");
  Preset("AVI", "xvid.xml", "Xvid", "2");
  Preset("Apple TV", "atv.xml", "Apple TV 720p");
  Preset("blackberry", "bb.xml", "Bold");
  // New.xml at the root is the template and is not a category; the hidden file inside dvd is not
  // listed.
  WriteText(profile + "/New.xml", PresetXml("New", "H.264", H264Extra()));
  WriteText(profile + "/dvd/.hidden.xml", "junk");

  TProfileCatalogue catalogue(work);
  int changes = 0;
  catalogue.OnListChanged = [&changes] { ++changes; };
  catalogue.profilelistcreat();
  EXPECT_EQ(catalogue.exepath(), work + "/profile/");
  // Names compare without regard to case: "Apple TV" comes before "AVI" because p sorts before v.
  EXPECT_EQ(catalogue.Categories(), (Strings{"Apple TV", "AVI", "blackberry", "dvd"}));
  EXPECT_EQ(catalogue.SelectedCategory(), 0);
  EXPECT_EQ(catalogue.PresetItems(), (Strings{"Apple TV 720p$$Apple TV 720p description$$1"}));
  // OnListChanged fires once per listing.
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(catalogue.Problems().empty());

  // Moving the pointer to another category lists it without a click.
  EXPECT_TRUE(catalogue.HoverCategory(3));
  // Presets are ordered by name, not by file: "DVD A" (a.xml) comes first although b.xml was
  // written first.
  EXPECT_EQ(catalogue.PresetItems(), (Strings{"DVD A$$DVD A description$$4", "DVD B$$DVD B description$$3"}));
  EXPECT_EQ(catalogue.xmlfilelist(), (Strings{profile + "/dvd/a.xml", profile + "/dvd/b.xml"}));
  EXPECT_FALSE(catalogue.HoverCategory(3));  // already selected: nothing happens
  EXPECT_FALSE(catalogue.HoverCategory(9));  // no item under the pointer
  EXPECT_EQ(changes, 2);
  EXPECT_TRUE(catalogue.HoverPreset(1));
  EXPECT_EQ(catalogue.SelectedPreset(), 1);
  EXPECT_FALSE(catalogue.HoverPreset(2));

  // And back again.
  EXPECT_TRUE(catalogue.HoverCategory(0));
  EXPECT_EQ(catalogue.xmlfilelist(), (Strings{profile + "/Apple TV/atv.xml"}));
  // Returning to another category clears the preset selection to -1.
  EXPECT_EQ(catalogue.SelectedPreset(), -1);
}

TEST_F(CatalogueTest, TwoCategoriesAndTheTemplate) {
  Preset("AVI", "a.xml", "A");
  Preset("dvd", "d.xml", "D");
  WriteText(profile + "/New.xml", PresetXml("Template", "H.264", H264Extra()));
  TProfileSession session(work);
  ASSERT_TRUE(session.Start());
  EXPECT_EQ(session.Catalogue().Categories().size(), 2u);
  session.NewProfile();
  // NewProfile loads the template, so the rows show its H.264 codec.
  EXPECT_EQ(session.Settings().XMLDocument1().FileName(), profile + "/New.xml");
  EXPECT_EQ(session.Rows().Value(rows::VideoCodec), "H.264");
}

TEST_F(CatalogueTest, BadPresetIsSkippedAndReported) {
  Preset("AVI", "a.xml", "A");
  WriteText(profile + "/AVI/b.xml", "<preset><name>broken</preset>");
  Preset("AVI", "c.xml", "C");
  TProfileCatalogue catalogue(work);
  std::vector<std::string> reported;
  catalogue.OnProblem = [&reported](const TCatalogueProblem& p) { reported.push_back(p.Path); };
  catalogue.profilelistcreat();
  EXPECT_EQ(catalogue.PresetItems(), (Strings{"A$$A description$$1", "C$$C description$$1"}));
  EXPECT_EQ(catalogue.xmlfilelist(), (Strings{profile + "/AVI/a.xml", profile + "/AVI/c.xml"}));
  ASSERT_EQ(catalogue.Problems().size(), 1u);
  EXPECT_EQ(catalogue.Problems()[0].Path, profile + "/AVI/b.xml");
  // The broken file is left out, and the preset after it is still listed. Its path appears both in
  // the problem's Path and in its message, and OnProblem is called once for it.
  EXPECT_NE(catalogue.Problems()[0].Message.find(profile + "/AVI/b.xml"), std::string::npos);
  EXPECT_EQ(reported, (Strings{profile + "/AVI/b.xml"}));
}

TEST_F(CatalogueTest, MissingOrEmptyProfileFolderDoesNotFailTheStart) {
  {
    // No profile folder at all: an empty catalogue, and nothing to report (the user's preset
    // folder does not exist until the first preset is saved).
    TProfileSession session(work);
    // Start returns false when there is nothing to load.
    EXPECT_FALSE(session.Start());
    EXPECT_TRUE(session.Catalogue().Categories().empty());
    EXPECT_EQ(session.Catalogue().SelectedCategory(), -1);
    EXPECT_TRUE(session.Catalogue().Problems().empty());
    EXPECT_TRUE(session.Rows().Items(rows::VideoCodec).empty());
    EXPECT_FALSE(session.Settings().XMLDocument1().Active());
  }
  {
    // A profile "folder" that is a file cannot be listed: that is reported.
    WriteText(profile, "not a folder");
    TProfileSession session(work);
    EXPECT_FALSE(session.Start());
    ASSERT_EQ(session.Catalogue().Problems().size(), 1u);
    // The path is reported with a trailing slash, as the catalogue forms folder paths.
    EXPECT_EQ(session.Catalogue().Problems()[0].Path, profile + "/");
    EXPECT_NE(session.Catalogue().Problems()[0].Message.find(profile), std::string::npos);
    fs::remove(profile);
  }
  fs::create_directories(profile);
  {
    TProfileSession session(work);
    EXPECT_FALSE(session.Start());
    EXPECT_TRUE(session.Catalogue().Categories().empty());
    EXPECT_TRUE(session.Catalogue().Problems().empty());
  }
  // Only the template: the rows come from it.
  WriteText(profile + "/New.xml", PresetXml("Template", "DVD", ""));
  TProfileSession session(work);
  // With only the template, Start succeeds and loads it, but no preset file is selected.
  EXPECT_TRUE(session.Start());
  EXPECT_EQ(session.Rows().Value(rows::VideoCodec), "DVD");
  EXPECT_EQ(session.selectedfile, "");
}

TEST_F(CatalogueTest, FirstCategoryWithoutPresetsShowsTheNextOne) {
  fs::create_directories(profile + "/AVI");
  WriteText(profile + "/AVI/broken.xml", "<<<");
  Preset("dvd", "d1.xml", "First DVD", "3", "H.264");
  Preset("dvd", "d2.xml", "Second DVD");
  TProfileSession session(work);
  int firstRow = 0;
  session.OnSelectFirstRow = [&firstRow] { ++firstRow; };
  ASSERT_TRUE(session.Start());
  // AVI holds only a broken preset and lists nothing, so the selection moves to dvd (index 1) and
  // its first preset is loaded.
  EXPECT_EQ(session.Catalogue().SelectedCategory(), 1);
  EXPECT_EQ(session.selectedfile, profile + "/dvd/d1.xml");
  EXPECT_EQ(session.ProfileBoxText, "First DVD");
  EXPECT_EQ(session.Rows().Value(rows::VideoCodec), "H.264");
  EXPECT_EQ(firstRow, 1);
}

TEST_F(CatalogueTest, ChoosingAPresetLoadsIt) {
  Preset("AVI", "a.xml", "AVI one", "1", "H.264");
  Preset("AVI", "b.xml", "AVI two");
  TProfileSession session(work);
  ASSERT_TRUE(session.Start());
  session.ChoosePreset(1);
  EXPECT_EQ(session.selectedfile, profile + "/AVI/b.xml");
  EXPECT_EQ(session.ProfileBoxText, "AVI two");
  EXPECT_EQ(session.Rows().Value(rows::VideoCodec), "MPEG4");
  // The Level row is hidden for MPEG4. It appears again once the H.264 template is loaded below.
  EXPECT_FALSE(session.Rows().Visible(rows::Level));

  // "New Profile" keeps the box text and the chosen path.
  WriteText(profile + "/New.xml", PresetXml("Template", "H.264", H264Extra()));
  session.NewProfile();
  EXPECT_EQ(session.ProfileBoxText, "AVI two");
  EXPECT_EQ(session.selectedfile, profile + "/AVI/b.xml");
  EXPECT_TRUE(session.Rows().Visible(rows::Level));

  // A preset spoilt after listing raises and changes nothing.
  WriteText(profile + "/AVI/a.xml", "<preset>");
  // The failed load leaves the selected file and the rows of the template as they were.
  EXPECT_THROW(session.ChoosePreset(0), TProfileError);
  EXPECT_EQ(session.selectedfile, profile + "/AVI/b.xml");
  EXPECT_EQ(session.Rows().Value(rows::VideoCodec), "H.264");
  session.ChoosePreset(5);  // no such item: ignored
  EXPECT_EQ(session.selectedfile, profile + "/AVI/b.xml");
}

// A listing that keeps what it read hands the picked preset over as read, so that it is loaded
// without reading the file again; every new listing reads the files anew, and so does a pick.
TEST_F(CatalogueTest, AKeptListingHandsOverWhatItReadAndEveryListingReadsAnew) {
  Preset("AVI", "a.xml", "Broken");
  WriteText(profile + "/AVI/a.xml", "<preset>");  // left out of the list, and of what is kept
  Preset("AVI", "b.xml", "AVI H.264", "1", "H.264");
  Preset("AVI", "c.xml", "AVI MPEG4");
  const std::string b = profile + "/AVI/b.xml", c = profile + "/AVI/c.xml";

  TProfileCatalogue plain(work);
  plain.profilelistcreat();
  ASSERT_EQ(plain.xmlfilelist(), (Strings{b, c}));
  // A catalogue that is not told to keep documents hands over nothing.
  EXPECT_FALSE(plain.TakeListedDocument(b).Active()) << "nothing is kept unless asked for";

  TProfileCatalogue catalogue(work);
  catalogue.KeepListedDocuments = true;
  catalogue.profilelistcreat();
  ASSERT_EQ(catalogue.xmlfilelist(), (Strings{b, c}));
  // Edited after the listing: what is handed over is what the listing read.
  WriteText(b, PresetXml("Edited", "MPEG4", ""));
  EXPECT_FALSE(catalogue.TakeListedDocument(profile + "/AVI/none.xml").Active());
  TPresetDocument listed = catalogue.TakeListedDocument(b);
  ASSERT_TRUE(listed.Active());
  EXPECT_EQ(listed.FileName(), b);
  EXPECT_EQ(listed.Text("name"), "AVI H.264");
  // Once b has been taken, c is not available; a listing hands over at most one document.
  EXPECT_FALSE(catalogue.TakeListedDocument(c).Active()) << "one document per listing is handed over";

  // Loaded as handed over, the rows are those of the preset as listed.
  TProfileSettings fromListing;
  fromListing.LoadPreset(std::move(listed));
  EXPECT_EQ(fromListing.XMLDocument1().FileName(), b);
  EXPECT_EQ(fromListing.Rows().Value(rows::VideoCodec), "H.264");
  EXPECT_TRUE(fromListing.Rows().Visible(rows::Level));
  EXPECT_EQ(fromListing.Rows().Value(rows::Profile), "Main");
  // An inactive document changes nothing.
  EXPECT_THROW(fromListing.LoadPreset(TPresetDocument()), TProfileError);
  EXPECT_EQ(fromListing.Rows().Value(rows::VideoCodec), "H.264");
  EXPECT_EQ(fromListing.XMLDocument1().FileName(), b);

  // The next listing reads the edited file.
  catalogue.SelectCategory(0);
  // SelectCategory lists again, so it reads the edited b.xml.
  EXPECT_EQ(catalogue.PresetItems().front(), "Edited$$A preset$$1");
  EXPECT_EQ(catalogue.TakeListedDocument(b).Text("name"), "Edited");

  // The window's start takes its first preset from its listing; a later pick reads the file.
  TProfileSession session(work);
  ASSERT_TRUE(session.Start());
  // Start loads the document from its listing. ChoosePreset then reads the file again, so the
  // second edit is seen.
  EXPECT_EQ(session.ProfileBoxText, "Edited");
  WriteText(b, PresetXml("Edited again", "H.264", H264Extra()));
  session.ChoosePreset(0);
  EXPECT_EQ(session.ProfileBoxText, "Edited again");
  EXPECT_EQ(session.Rows().Value(rows::VideoCodec), "H.264");
}

TEST(CatalogueItems, IconsAndItemTexts) {
  const std::pair<const char*, int> categories[] = {{"Apple TV", 0}, {"AVI", 1},   {"blackberry", 2},
                                                    {"dvd", 3},      {"DVD", 3},   {"avi", 0},
                                                    {"BlackBerry", 2}, {"mpeg", 0},  {"User Defined", 0}};
  // Category names match their icon without regard to case. Names the catalogue does not know get
  // 0, the same icon as Apple TV.
  for (const auto& [name, icon] : categories) EXPECT_EQ(TProfileCatalogue::CategoryIcon(name), icon) << name;

  EXPECT_EQ(TProfileCatalogue::PresetItemText("n", "d", "7"), "n$$d$$7");
  const TPresetItemParts parts = TProfileCatalogue::SplitPresetItem("iPod$$Small screen$$12");
  EXPECT_EQ(parts.Name, "iPod");
  EXPECT_EQ(parts.Description, "Small screen");
  EXPECT_EQ(parts.ImgIndex, "12");
  EXPECT_EQ(TProfileCatalogue::PresetIcon("iPod$$Small screen$$12"), 12);
  EXPECT_EQ(TProfileCatalogue::PresetIcon("a$$b$$0"), 0);
  // Not a decimal integer: no icon instead of a failing draw.
  for (const char* bad : {"a$$b$$", "a$$b$$x1", "a$$b$$1.5", "a$$b", "a$$b$$ 1"})
    EXPECT_FALSE(TProfileCatalogue::PresetIcon(bad).has_value()) << bad;
}

TEST(CatalogueItems, NamesSortWithoutCaseFirst) {
  Strings names = {"Windows Mobile", "ipod", "AVI", "Apple TV", "blackberry", "User Defined", "avi"};
  // std::sort is not stable, so the expected AVI before avi holds only if CatalogueNameLess itself
  // decides between names that differ only in case.
  std::sort(names.begin(), names.end(), CatalogueNameLess);
  EXPECT_EQ(names, (Strings{"Apple TV", "AVI", "avi", "blackberry", "ipod", "User Defined", "Windows Mobile"}));
}

// ---- Save Profile ----------------------------------------------------------------------------

class SaveProfileTest : public CatalogueTest {
 protected:
  void SetUp() override {
    // One H.264 preset with imgindex 2, so Start has a preset to load.
    Preset("AVI", "a.xml", "AVI one", "2", "H.264");
    ASSERT_TRUE(session.Start());
  }
  // Fills the dialog's name and description and saves into the catalogue's user folder. Each file
  // the dialog asks about overwriting is recorded, and the question is answered with answer.
  TSaveProfileAs::TResult Save(const std::string& name, const std::string& description, bool answer = false) {
    dialog.ProfileName = name;
    dialog.ProfileDescription = description;
    return dialog.Save(session.Catalogue().UserFolder(), session.Settings(), [this, answer](const std::string& file) {
      asked.push_back(file);
      return answer;
    });
  }

  // session is declared before dialog, so it is constructed first and dialog can bind to its
  // SaveDialog.
  TProfileSession session{work};
  TSaveProfileAs& dialog = session.SaveDialog();
  Strings asked;
};

TEST_F(SaveProfileTest, FirstSaveCreatesAndShowsUserDefined) {
  ASSERT_EQ(Save("Mine", "my settings"), TSaveProfileAs::TResult::Saved);
  // Mine.xml did not exist yet, so no overwrite question was asked.
  EXPECT_TRUE(asked.empty());
  // SavedProfile lists again, so User Defined appears as a category and is selected.
  session.SavedProfile();
  const TProfileCatalogue& c = session.Catalogue();
  EXPECT_EQ(c.Categories(), (Strings{"AVI", "User Defined"}));
  EXPECT_EQ(c.SelectedCategory(), 1);
  EXPECT_EQ(c.PresetItems(), (Strings{"Mine$$my settings$$1"}));
  // The saved item's icon is 1, although the loaded preset had imgindex 2.
  EXPECT_EQ(TProfileCatalogue::PresetIcon(c.PresetItems()[0]), 1);
  EXPECT_EQ(c.xmlfilelist(), (Strings{profile + "/User Defined/Mine.xml"}));
  // The inspector keeps its settings and the saved preset is not reopened.
  EXPECT_EQ(session.Settings().XMLDocument1().FileName(), profile + "/AVI/a.xml");
  EXPECT_EQ(session.Rows().Value(rows::VideoCodec), "H.264");
  // The saved preset holds the rows.
  TProfileSettings saved;
  saved.LoadPreset(profile + "/User Defined/Mine.xml");
  EXPECT_EQ(saved.Rows().Value(rows::Level), "3.1");
}

TEST_F(SaveProfileTest, OverwriteIsAskedAndNoKeepsTheDialogOpen) {
  ASSERT_EQ(Save("Mine", "first"), TSaveProfileAs::TResult::Saved);
  const std::string file = profile + "/User Defined/Mine.xml";
  const std::string first = ReadText(file);

  session.Rows().SetChecked(rows::DisableAudio, true);
  // Answering no returns KeptOpen: the file keeps its first content and the dialog keeps what was
  // typed.
  EXPECT_EQ(Save("Mine", "second", false), TSaveProfileAs::TResult::KeptOpen);
  EXPECT_EQ(asked, (Strings{file}));
  EXPECT_EQ(ReadText(file), first);
  EXPECT_EQ(dialog.ProfileName, "Mine");
  EXPECT_EQ(dialog.ProfileDescription, "second");

  EXPECT_EQ(Save("Mine", "second", true), TSaveProfileAs::TResult::Saved);
  EXPECT_NE(ReadText(file).find("<description>second</description>"), std::string::npos);
  EXPECT_NE(ReadText(file).find("<disable>1</disable>"), std::string::npos);
}

TEST_F(SaveProfileTest, UnusableNamesAreRefused) {
  for (const auto& [name, description] : std::vector<std::pair<std::string, std::string>>{
           {"", "x"}, {"../escape", "x"}, {"a/b", "x"}, {"..", "x"}, {"a$$b", "x"}, {"fine", "bad $$ text"}}) {
    EXPECT_EQ(Save(name, description), TSaveProfileAs::TResult::NameRefused) << name;
    EXPECT_FALSE(dialog.LastMessage().empty());
    EXPECT_EQ(dialog.ProfileName, name);
  }
  // A refused save creates neither the User Defined folder nor any file outside it.
  EXPECT_FALSE(fs::exists(profile + "/User Defined"));
  EXPECT_FALSE(fs::exists(work + "/escape.xml"));
  // Names with spaces and other characters are fine.
  EXPECT_EQ(Save("My Phone (2) – 720p", "x"), TSaveProfileAs::TResult::Saved);
  EXPECT_TRUE(fs::exists(profile + "/User Defined/My Phone (2) – 720p.xml"));
  EXPECT_TRUE(dialog.LastMessage().empty());
}

TEST_F(SaveProfileTest, UserDefinedAsAFileFailsInTheWriter) {
  WriteText(profile + "/User Defined", "not a folder");
  // When User Defined is a file, the save throws and the file's content is left as it was.
  EXPECT_THROW(Save("Mine", "x"), TProfileError);
  EXPECT_EQ(ReadText(profile + "/User Defined"), "not a folder");
}

}  // namespace
