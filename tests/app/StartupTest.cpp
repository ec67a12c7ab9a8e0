// Start-up of the main window: working folder, destination, catalogue, first preset, libraries.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QListWidget>
#include <QMenuBar>
#include <QToolBar>
#include <QToolButton>

#include "AppTestSupport.h"
#include "app/ProfileBox.h"
#include "app/SettingsInspector.h"
#include "filters/FilterRegistry.h"
#include "profiles/SettingsRows.h"

using namespace tellamo;

namespace tellamo::app::testing {
namespace {

// Unlike TWindowFixture(false) further down, the default fixture has profiles, so this checks the
// title, the default destination under the working folder, the catalogue order and that the first
// preset's rows reached the inspector.
TEST(Startup, WithTheShippedPresetsLoadsTheFirstPresetOfTheFirstCategory) {
  TWindowFixture w;
  MainWindow& f = *w.Form;
  EXPECT_EQ(f.windowTitle(), "Tellamo");
  EXPECT_EQ(f.Destination(), f.WorkingDir() + "/Output");
  // Shutdown after the queue starts off; the checkable menu action checked in the command test
  // below starts unchecked to match.
  EXPECT_FALSE(f.Controller().ShutdownWhenDone);
  // Categories sorted by name, letters compared without case.
  const auto& cat = f.Session().Catalogue();
  ASSERT_FALSE(cat.Categories().empty());
  // The second letters decide the order: 'p' comes before 'u', so "Apple TV" is first and "Audio
  // only" second.
  EXPECT_EQ(cat.Categories().front(), "Apple TV");
  EXPECT_EQ(cat.Categories()[1], "Audio only");
  EXPECT_EQ(f.ProfileBox->CategoryList->count(), static_cast<int>(cat.Categories().size()));
  EXPECT_EQ(f.ProfileBox->PresetList->count(), static_cast<int>(cat.PresetItems().size()));
  EXPECT_EQ(f.ProfileBox->Text().toStdString(), f.Session().ProfileBoxText);
  EXPECT_FALSE(f.ProfileBox->Text().isEmpty());
  // The selected file is the front of the catalogue's xml list, so the first preset of the first
  // category was loaded.
  EXPECT_EQ(f.Session().selectedfile, cat.xmlfilelist().front());
  // The inspector shows the preset's rows.
  const TSettingsRows& rows = f.Session().Rows();
  QComboBox* codec = f.Inspector->ComboOf(std::string(rows::VideoCodec));
  ASSERT_NE(codec, nullptr);
  EXPECT_EQ(codec->currentText().toStdString(), rows.Value(rows::VideoCodec));
  EXPECT_FALSE(rows.Value(rows::VideoCodec).empty());
  // The codec must come from the list, while the bitrate combo accepts typed values.
  EXPECT_FALSE(codec->isEditable());  // pick from list
  EXPECT_TRUE(f.Inspector->ComboOf(std::string(rows::VideoBitrate))->isEditable());
  // These rows exist in the inspector, since ItemOf returns an item, but are hidden for the loaded
  // preset.
  EXPECT_TRUE(f.Inspector->ItemOf(std::string(rows::Zoom))->isHidden());
  EXPECT_TRUE(f.Inspector->ItemOf(std::string(rows::TwoPass))->isHidden());
  EXPECT_TRUE(f.Inspector->ItemOf(std::string(rows::CustomBitrate))->isHidden());
  // Libraries were loaded already: no second load, no message, the equalizers are registered.
  EXPECT_TRUE(w.Encoder.LoadPaths.empty());
  EXPECT_TRUE(w.Messages.Shown.empty());
  EXPECT_TRUE(f.LibrariesLoaded());
  EXPECT_TRUE(IsNativeFilter("nativeeq"));
  EXPECT_TRUE(IsNativeFilter("nativehue"));
}

// With no profile folder, the lists, the profile text and the codec choices are empty. Start-up
// shows no message, and adding a file still makes a row.
TEST(Startup, MissingProfileFolderLeavesAnEmptyButUsableWindow) {
  TWindowFixture w(false);
  MainWindow& f = *w.Form;
  EXPECT_EQ(f.ProfileBox->CategoryList->count(), 0);
  EXPECT_EQ(f.ProfileBox->PresetList->count(), 0);
  EXPECT_TRUE(f.ProfileBox->Text().isEmpty());
  EXPECT_EQ(f.Inspector->ComboOf(std::string(rows::VideoCodec))->count(), 0);
  EXPECT_TRUE(w.Messages.Shown.empty());
  // The list still works.
  f.AddFiles({ThreeClips()[0]});
  EXPECT_EQ(f.RowCount(), 1);
}

// The options are built by hand rather than through the fixture, so that Loaded and LoadResult are
// false before the constructor runs its load.
TEST(Startup, LibrariesThatCannotBeLoadedShowLoadWrong) {
  TFakeEncoder encoder;
  encoder.Loaded = false;
  encoder.LoadResult = false;
  TFakePower power;
  TMessageLog messages;
  MainWindowOptions o = FolderOptions(WorkingFolder(true));
  o.Encoder = &encoder;
  o.Power = &power;
  o.Messages = messages.Function();
  MainWindow f(o);
  ASSERT_EQ(encoder.LoadPaths.size(), 1u);
  // The single load attempt is aimed at the LibAV folder inside the working folder.
  EXPECT_EQ(QString::fromStdString(encoder.LoadPaths[0]), f.WorkingDir() + "/LibAV");
  // A refused load shows "load wrong!" once, but WorkingFolder(true) still provides profiles.
  EXPECT_EQ(messages.Count("load wrong!"), 1);
  EXPECT_FALSE(f.LibrariesLoaded());
  // Profiles still load.
  EXPECT_FALSE(f.ProfileBox->Text().isEmpty());
}

TEST(Startup, ToolBarAndMenusCarryEveryCommand) {
  TWindowFixture w;
  QToolBar* bar = w.Form->findChild<QToolBar*>("toolBar");
  ASSERT_NE(bar, nullptr);
  QStringList captions;
  for (QAction* a : bar->actions()) {
    captions << a->text();
    EXPECT_FALSE(a->icon().isNull()) << a->text().toStdString();
    // A QIcon pixmap may come back smaller than asked, so an equal size means the icon really
    // fills 48x48.
    EXPECT_EQ(a->icon().pixmap(48, 48).size(), QSize(48, 48));
  }
  // The captions are compared exactly, padding spaces included.
  EXPECT_EQ(captions, QStringList({"Add File(s)", "Remove(Del)", "  Convert  ", "  Pause  ", "  Stop  ", " Effect ", "Preview"}));
  QStringList menus;
  for (QAction* m : w.Form->menuBar()->actions()) {
    QStringList items;
    // Separators are written as "-", so their positions are part of the expected strings.
    for (QAction* a : m->menu()->actions()) items << (a->isSeparator() ? "-" : a->text());
    menus << m->text() + ": " + items.join("|");
  }
  EXPECT_EQ(menus, QStringList({"File: Add file(s)|Remove Selected|Remove All|-|Exit",
                                "Edit: Check All|Uncheck All|Invert Check|-|Effects",
                                "Actions: Convert Checked Item(s)|Pause Checked Item(s)|Stop Checked Item(s)|Stop After Current File(s)|-|Start at…|Join Checked Files into One",
                                "Tools: Watch folders…|-|When the queue is done|-|If the output exists|Conversions at once|-|"
                                "Quality check|Quality floor…|Size cap…|Chunks",
                                "Presets: Import preset…|Export preset…|-|Rename preset…|Delete preset", "Help: Help"}));
  EXPECT_TRUE(w.Form->ShutdownWhenDoneAction->isCheckable());
  EXPECT_FALSE(w.Form->ShutdownWhenDoneAction->isChecked());
  // Grid headers.
  QStringList headers;
  // Only header columns 2 to 5 are read: four names.
  for (int c = 2; c < 6; ++c) headers << w.Grid().horizontalHeaderItem(c)->text();
  EXPECT_EQ(headers, QStringList({"File Name", "Size", "Duration", "Process"}));
}

}  // namespace
}  // namespace tellamo::app::testing
