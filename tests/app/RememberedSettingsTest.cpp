// What the window remembers for the next one: geometry, splitter, the preset chosen last, the
// destination, the log level, conversions at once, the existing-output policy, the quality check,
// floor, cap and chunks, and the last folder of "Add File(s)". The settings live in the test program's own folder (AppEnvironment).
#include <gtest/gtest.h>

#include <QComboBox>
#include <QFileDialog>
#include <QSplitter>

#include "AppTestSupport.h"
#include "app/LogPanel.h"
#include "app/ProfileBox.h"
#include "app/RunChoicesMenu.h"

using namespace tellamo;

namespace tellamo::app::testing {
namespace {

// Bundles the fakes with the options. Options holds pointers to this struct's own Encoder and
// Power, so the parts must outlive any window built from Options; a copy of the struct would still
// point at the original's members.
struct TWindowParts {
  TFakeEncoder Encoder;
  TFakePower Power;
  TMessageLog Messages;
  MainWindowOptions Options;
  explicit TWindowParts(MainWindowOptions o) : Options(std::move(o)) {
    Options.Encoder = &Encoder;
    Options.Power = &Power;
    Options.Messages = Messages.Function();
  }
};

TEST(RememberedSettings, TheNextWindowStartsAsTheLastOneClosed) {
  const TForgetExistingOutputs forget;
  const MainWindowOptions options = FolderOptions(WorkingFolder(true));
  const QString destination = QString::fromStdString(tellamo::testing::TempDir()) + "/converted";
  std::string preset;
  QList<int> sizes;
  QRect geometry;
  {
    // This scope ends before the second window is built, so the first window and its parts are
    // gone and whatever the second window shows can only come from the stored settings.
    TWindowParts parts(options);
    MainWindow form(parts.Options);
    form.show();
    const std::string first = form.Session().selectedfile;
    auto& cat = form.Session().Catalogue();
    ASSERT_TRUE(cat.SelectCategory("DVD"));
    form.ChoosePreset(1);
    preset = form.Session().selectedfile;
    // The second preset must differ from the first, or the check on the next window could pass
    // without anything being remembered.
    ASSERT_NE(preset, first);
    form.SetDestination(destination);
    form.LogPanel->LevelBox->setCurrentText("Info");
    form.SetConversionsAtOnce(1);
    form.SetExistingOutputs(TExistingPolicy::Skip);
    EXPECT_TRUE(form.RunChoices->Choices().QualityCheck);  // on unless turned off
    // Quality check starts on, so one trigger turns it off; the next window showing it off proves
    // the toggle was stored.
    form.RunChoices->QualityCheckAction->trigger();         // as the menu item does
    ASSERT_TRUE(form.RunChoices->SetMinSsimText("0.97"));
    // "700K" is read as 700'000 bytes, a decimal thousand rather than 1024.
    ASSERT_TRUE(form.RunChoices->SetMaxSizeText("700K"));
    // "20" means 20 seconds, kept as 20'000'000 in ChunkLength and shown as "Every 20 seconds…".
    ASSERT_TRUE(form.RunChoices->SetChunksText("20"));
    form.resize(900, 640);
    form.Splitter->setSizes({600, 280});
    // The sizes are read back after setSizes, and the next window is compared with what the
    // splitter actually took.
    sizes = form.Splitter->sizes();
    geometry = form.geometry();
    form.Exit();
    ASSERT_FALSE(form.isVisible());
  }
  TWindowParts parts(options);
  MainWindow again(parts.Options);
  EXPECT_EQ(again.Session().selectedfile, preset);
  EXPECT_EQ(again.ProfileBox->Text().toStdString(), again.Session().ProfileBoxText);
  EXPECT_EQ(again.Session().Catalogue().Categories()[static_cast<size_t>(again.Session().Catalogue().SelectedCategory())],
            "DVD");
  EXPECT_EQ(again.Destination(), destination);
  EXPECT_EQ(again.LogPanel->LevelBox->currentText(), "Info");
  EXPECT_EQ(again.ConversionsAtOnce(), 1);
  EXPECT_EQ(again.ExistingOutputs(), TExistingPolicy::Skip);
  const TRunChoices& choices = again.RunChoices->Choices();
  EXPECT_FALSE(choices.QualityCheck);
  EXPECT_FALSE(again.RunChoices->QualityCheckAction->isChecked());
  EXPECT_EQ(choices.Goals.MinSsim, 0.97);
  EXPECT_EQ(choices.Goals.MaxSize, 700'000);
  EXPECT_EQ(choices.ChunkLength, 20'000'000);
  EXPECT_TRUE(again.RunChoices->ChunksEveryAction->isChecked());
  EXPECT_EQ(again.RunChoices->ChunksEveryAction->text(), "Every 20 seconds…");
  // The run controller has them from the start.
  EXPECT_FALSE(again.Controller().Choices.QualityCheck);
  EXPECT_EQ(again.Controller().Choices.Goals.MaxSize, 700'000);
  EXPECT_EQ(again.Controller().Choices.ChunkLength, 20'000'000);
  // Only the size is compared, not the window's position.
  EXPECT_EQ(again.size(), geometry.size());
  again.show();
  EXPECT_EQ(again.Splitter->sizes(), sizes);
}

// Remembered values that no longer fit are left alone: a preset the catalogue does not list is
// not opened, an unknown level or an empty destination changes nothing.
TEST(RememberedSettings, RememberedValuesThatDoNotFitAreIgnored) {
  const MainWindowOptions options = FolderOptions(WorkingFolder(true));
  const std::string outside = tellamo::testing::TempDir() + "/elsewhere.xml";
  // A copy of a real preset, so the file is valid but lies outside every preset folder.
  std::filesystem::copy_file(options.PresetFolders[0] + "/AVI/H.264.xml", outside);
  {
    QSettings settings(MainWindow::SettingsOrganisation, MainWindow::SettingsApplication);
    settings.setValue(MainWindow::ProfileKey, QString::fromStdString(outside));
    settings.setValue(MainWindow::LogLevelKey, "Chatty");
    // A destination of spaces only counts as empty.
    settings.setValue(MainWindow::DestinationKey, "   ");
    // 999 is beyond the choices; the window uses the last entry of ConversionsActions instead, as
    // checked below.
    settings.setValue(MainWindow::ConversionsAtOnceKey, 999);
    settings.setValue(MainWindow::GeometryKey, QByteArray("not a geometry"));
  }
  TWindowParts parts(options);
  MainWindow form(parts.Options);
  EXPECT_NE(form.Session().selectedfile, outside);
  // Instead of the outside file, a preset from the first preset folder is opened.
  EXPECT_TRUE(form.Session().selectedfile.starts_with(options.PresetFolders[0] + "/")) << form.Session().selectedfile;
  EXPECT_EQ(form.LogPanel->LevelBox->currentText(), "Error");
  // With the stored destination refused, the default is WorkingDir plus "/Output".
  EXPECT_EQ(form.Destination(), options.WorkingDir + "/Output");
  EXPECT_EQ(form.ConversionsAtOnce(), static_cast<int>(form.ConversionsActions.size()) - 1);
  // None of the refused values produces a message.
  EXPECT_TRUE(parts.Messages.Shown.empty());
}

TEST(RememberedSettings, TheAddDialogOpensInTheFolderFilesWereLastAddedFrom) {
  TWindowFixture w;
  const QString clip = ThreeClips()[0];
  const QString folder = QFileInfo(clip).absolutePath();
  QStringList shownIn;
  // Answers each modal file dialog: records the folder it opened in, picks the clip and accepts.
  TModalDialogs dialogs([&](QDialog& d) {
    auto* files = qobject_cast<QFileDialog*>(&d);
    ASSERT_NE(files, nullptr);
    shownIn << files->directory().absolutePath();
    files->selectFile(clip);
    QMetaObject::invokeMethod(files, "accept");
  });
  w.Form->ChooseFiles();
  ASSERT_EQ(w.Form->RowCount(), 1);
  const QSettings settings(MainWindow::SettingsOrganisation, MainWindow::SettingsApplication);
  EXPECT_EQ(settings.value(MainWindow::AddFolderKey).toString(), folder);
  // Emptying the list lets the second choice of the same clip go in without a duplicate message.
  w.Form->RemoveAll();
  w.Form->ChooseFiles();
  ASSERT_EQ(shownIn.size(), 2);
  // The second dialog opens in the folder stored by the first addition.
  EXPECT_EQ(shownIn[1], folder);
}

}  // namespace
}  // namespace tellamo::app::testing
