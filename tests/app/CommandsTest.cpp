// The window's remaining commands: Help, Open, Exit, the effects editor, the log panel.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QPushButton>
#include <QStatusBar>
#include <QTextBrowser>
#include <atomic>
#include <thread>

#include "AppTestSupport.h"
#include "app/LogPanel.h"
#include "runtime/FFLog.h"
#include "runtime/Synchronize.h"

using namespace tellamo;

namespace tellamo::app::testing {
namespace {

struct OpenFixture {
  TFakeEncoder Encoder;
  TFakePower Power;
  TMessageLog Messages;
  std::vector<QUrl> Opened;
  bool Launcher = true;  // whether the desktop has a handler for what is opened
  std::unique_ptr<MainWindow> Form;
  OpenFixture() {
    MainWindowOptions o = FolderOptions(WorkingFolder(true));
    o.Encoder = &Encoder;
    o.Power = &Power;
    o.Messages = Messages.Function();
    o.OpenUrl = [this](const QUrl& url) {
      Opened.push_back(url);
      return Launcher;
    };
    Form = std::make_unique<MainWindow>(o);
  }
};

TEST(Commands, HelpOpensTheHelpFileBesideTheProgram) {
  OpenFixture w;
  w.Form->OpenHelp();
  ASSERT_EQ(w.Opened.size(), 1u);
  EXPECT_EQ(w.Opened[0].toLocalFile(), QCoreApplication::applicationDirPath() + "/Help.html");
  QFile help(w.Opened[0].toLocalFile());
  ASSERT_TRUE(help.open(QIODevice::ReadOnly)) << "Help.html is copied beside the programs";
  const QString text = QString::fromUtf8(help.readAll());
  EXPECT_TRUE(text.contains("<title>Tellamo Help</title>"));
  EXPECT_TRUE(text.contains("Shutdown when work done"));
  EXPECT_EQ(w.Form->HelpViewer, nullptr);
}

TEST(Commands, WithoutALauncherHelpOpensInTheProgramsOwnViewer) {
  OpenFixture w;
  w.Launcher = false;
  w.Form->OpenHelp();
  ASSERT_EQ(w.Opened.size(), 1u);
  ASSERT_NE(w.Form->HelpViewer, nullptr);
  EXPECT_TRUE(w.Form->HelpViewer->isVisible());
  auto* browser = w.Form->HelpViewer->findChild<QTextBrowser*>();
  ASSERT_NE(browser, nullptr);
  EXPECT_EQ(browser->documentTitle(), "Tellamo Help");
  EXPECT_TRUE(browser->toPlainText().contains("Shutdown when work done"));
  EXPECT_TRUE(w.Messages.Shown.empty());
  // A second Help shows the same viewer again.
  QDialog* viewer = w.Form->HelpViewer;
  viewer->hide();
  w.Form->OpenHelp();
  EXPECT_EQ(w.Form->HelpViewer, viewer);
  EXPECT_TRUE(viewer->isVisible());
}

TEST(Commands, OpenShowsTheDestinationFolderCreatingIt) {
  OpenFixture w;
  const QString folder = w.Form->WorkingDir() + "/Output";
  ASSERT_FALSE(QDir(folder).exists());
  w.Form->OpenDestination();
  ASSERT_EQ(w.Opened.size(), 1u);
  EXPECT_EQ(w.Opened[0].toLocalFile(), folder);
  EXPECT_TRUE(QDir(folder).exists());
  EXPECT_TRUE(w.Messages.Shown.empty());
  EXPECT_EQ(w.Form->statusBar()->currentMessage(), "Destination folder: " + folder);
}

TEST(Commands, OpenWithoutAFileManagerSaysWhereTheFolderIs) {
  OpenFixture w;
  w.Launcher = false;
  const QString folder = w.Form->WorkingDir() + "/Output";
  w.Form->OpenDestination();
  ASSERT_EQ(w.Messages.Shown.size(), 1u);
  EXPECT_TRUE(w.Messages.Shown[0].Text.endsWith("\n\n    " + folder)) << w.Messages.Shown[0].Text.toStdString();
  // A destination that cannot be made says why instead.
  tellamo::testing::WriteText((w.Form->WorkingDir() + "/plain").toStdString(), "");
  w.Form->SetDestination(w.Form->WorkingDir() + "/plain/below");
  w.Form->OpenDestination();
  ASSERT_EQ(w.Messages.Shown.size(), 2u);
  EXPECT_EQ(w.Messages.Shown[1].Text, "Cannot create the destination folder \"" + w.Form->WorkingDir() +
                                          "/plain/below\": Not a directory");
  EXPECT_EQ(w.Opened.size(), 1u);
}

TEST(Commands, ExitClosesTheWindow) {
  OpenFixture w;
  w.Form->show();
  ASSERT_TRUE(w.Form->isVisible());
  w.Form->Exit();
  EXPECT_FALSE(w.Form->isVisible());
}

TEST(Commands, EffectOpensTheEditorForTheSelectedRowOnly) {
  OpenFixture w;
  w.Form->AddFiles(ThreeClips());
  QStringList titles;
  bool apply = false;
  // The editor is modal: it is worked on from inside its own event loop, and closed there.
  TModalDialogs editors([&](QDialog& editor) {
    titles << editor.windowTitle();
    if (apply)
      for (QPushButton* b : editor.findChildren<QPushButton*>())
        if (b->text() == "Apply") b->click();
  });
  w.Form->FileList->clearSelection();
  w.Form->EditEffects();  // nothing selected: no editor
  EXPECT_EQ(editors.Opened(), 0);
  w.Form->FileList->selectRow(1);
  w.Form->EditEffects();
  ASSERT_EQ(editors.Opened(), 1);
  EXPECT_FALSE(titles.value(0).isEmpty());
  EXPECT_EQ(w.Form->Queue().effects[1], FileEffects());  // closed without Apply: unchanged
  // Apply stores the editor's record into the entry.
  apply = true;
  w.Form->EditEffects();
  EXPECT_EQ(editors.Opened(), 2);
  EXPECT_GT(w.Form->Queue().effects[1].cropWidth, 0);
  EXPECT_GT(w.Form->Queue().effects[1].cropHeight, 0);
  EXPECT_EQ(w.Form->Queue().effects[0], FileEffects());
}

TEST(Commands, TheLogPanelShowsLogLinesAndSetsTheLevel) {
  OpenFixture w;
  TLogPanel& log = *w.Form->LogPanel;
  EXPECT_FALSE(log.Expanded());
  EXPECT_EQ(FFLogger().LogLevel(), llError);  // the window's logger keeps errors only
  // Lines logged on the main thread are shown at once.
  FFLogger().Log(nullptr, llError, "something failed\n");
  FFLogger().Log(nullptr, llInfo, "just information\n");
  EXPECT_TRUE(log.Text().contains("[Error] something failed"));
  EXPECT_FALSE(log.Text().contains("just information"));
  log.LevelBox->setCurrentIndex(static_cast<int>(llInfo));
  EXPECT_EQ(FFLogger().LogLevel(), llInfo);
  FFLogger().Log(nullptr, llInfo, "now shown\n");
  EXPECT_TRUE(log.Text().contains("[Info] now shown"));
  // A worker's line is handed to the main thread, which shows it; the worker waits for that.
  std::atomic<bool> logged{false};
  std::thread worker([&] {
    FFLogger().Log(nullptr, llError, "from a worker\n");
    logged = true;
  });
  while (!logged) CheckSynchronize(10);
  worker.join();
  EXPECT_TRUE(log.Text().contains("[Error] from a worker"));
  log.SetExpanded(true);
  EXPECT_TRUE(log.Expanded());
}

}  // namespace
}  // namespace tellamo::app::testing
