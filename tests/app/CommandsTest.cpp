// The window's remaining commands: Help, Open, Exit, the effects editor, the log panel.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QPushButton>
#include <QTest>
#include <QTimer>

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
  std::unique_ptr<MainWindow> Form;
  OpenFixture() {
    TForm1Options o;
    o.WorkingDir = WorkingFolder(true);
    o.Encoder = &Encoder;
    o.Power = &Power;
    o.Messages = Messages.Function();
    o.OpenUrl = [this](const QUrl& url) {
      Opened.push_back(url);
      return true;
    };
    Form = std::make_unique<MainWindow>(o);
  }
};

TEST(Commands, HelpOpensTheHelpFileBesideTheProgram) {
  OpenFixture w;
  w.Form->dxBarButton14Click();
  ASSERT_EQ(w.Opened.size(), 1u);
  EXPECT_EQ(w.Opened[0].toLocalFile(), QCoreApplication::applicationDirPath() + "/Help.html");
  QFile help(w.Opened[0].toLocalFile());
  ASSERT_TRUE(help.open(QIODevice::ReadOnly)) << "Help.html is copied beside the programs";
  const QString text = QString::fromUtf8(help.readAll());
  EXPECT_TRUE(text.contains("<title>Tellamo Help</title>"));
  EXPECT_TRUE(text.contains("Shutdown when work done"));
}

TEST(Commands, OpenShowsTheDestinationFolderCreatingIt) {
  OpenFixture w;
  const QString folder = w.Form->WorkingDir() + "/Output";
  ASSERT_FALSE(QDir(folder).exists());
  w.Form->cxButton1Click();
  ASSERT_EQ(w.Opened.size(), 1u);
  EXPECT_EQ(w.Opened[0].toLocalFile(), folder);
  EXPECT_TRUE(QDir(folder).exists());
}

TEST(Commands, ExitClosesTheWindow) {
  OpenFixture w;
  w.Form->show();
  ASSERT_TRUE(w.Form->isVisible());
  w.Form->dxBarButton3Click();
  EXPECT_FALSE(w.Form->isVisible());
}

TEST(Commands, EffectOpensTheEditorForTheSelectedRowOnly) {
  OpenFixture w;
  w.Form->AddFiles(ThreeClips());
  int shown = 0;
  QString title;
  auto closeEditor = [&] {
    if (QWidget* modal = QApplication::activeModalWidget()) {
      ++shown;
      title = modal->windowTitle();
      static_cast<QDialog*>(modal)->reject();
    }
  };
  w.Form->NextGrid1->clearSelection();
  QTimer::singleShot(200, closeEditor);
  w.Form->dxBarLargeButton6Click();  // nothing selected: no editor
  QTest::qWait(300);
  EXPECT_EQ(shown, 0);
  w.Form->NextGrid1->selectRow(1);
  QTimer::singleShot(200, closeEditor);
  w.Form->dxBarLargeButton6Click();
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(w.Form->Queue().effects[1], FileEffects());  // closed without Apply: unchanged
  // Apply stores the editor's record into the entry.
  QTimer::singleShot(200, [&] {
    if (QWidget* modal = QApplication::activeModalWidget())
      for (QPushButton* b : modal->findChildren<QPushButton*>())
        if (b->text() == "Apply") b->click();
  });
  w.Form->dxBarLargeButton6Click();
  EXPECT_GT(w.Form->Queue().effects[1].cropWidth, 0);
  EXPECT_GT(w.Form->Queue().effects[1].cropHeight, 0);
  EXPECT_EQ(w.Form->Queue().effects[0], FileEffects());
}

TEST(Commands, TheLogPanelShowsLogLinesAndSetsTheLevel) {
  OpenFixture w;
  TLogPanel& log = *w.Form->LogPanel;
  EXPECT_FALSE(log.Expanded());
  EXPECT_EQ(FFLogger().LogLevel(), llError);  // the window's logger keeps errors only
  FFLogger().Log(nullptr, llError, "something failed\n");
  FFLogger().Log(nullptr, llInfo, "just information\n");
  CheckSynchronize(50);
  QApplication::processEvents();
  EXPECT_TRUE(log.Text().contains("[Error] something failed"));
  EXPECT_FALSE(log.Text().contains("just information"));
  log.LevelBox->setCurrentIndex(static_cast<int>(llInfo));
  EXPECT_EQ(FFLogger().LogLevel(), llInfo);
  FFLogger().Log(nullptr, llInfo, "now shown\n");
  CheckSynchronize(50);
  QApplication::processEvents();
  EXPECT_TRUE(log.Text().contains("[Info] now shown"));
  log.SetExpanded(true);
  EXPECT_TRUE(log.Expanded());
}

}  // namespace
}  // namespace tellamo::app::testing
