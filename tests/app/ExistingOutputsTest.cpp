// What a run does with outputs whose name is taken (Tools > "If the output exists"), the partial
// files a killed run left in the destination, option texts a preset may not carry, the name an
// output got when it was published, and closing the window during a run.
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTableWidget>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "AppTestSupport.h"
#include "app/LogPanel.h"
#include "app/RunController.h"
#include "profiles/SettingsRows.h"

using namespace tellamo;

namespace tellamo::app::testing {
namespace {

namespace fs = std::filesystem;

QString RememberedText() {
  const QSettings settings(MainWindow::SettingsOrganisation, MainWindow::SettingsApplication);
  return settings.value(MainWindow::ExistingOutputsKey).toString();
}

using tellamo::testing::WriteText;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Two inputs of the same name in different folders (the queue gives them "clip.<ext>" and
// "clip (2).<ext>") and a third file, converted into a fresh destination.
struct TakenNamesFixture : TWindowFixture {
  std::string Destination = tellamo::testing::TempDir();
  QStringList Inputs;
  std::vector<std::string> Planned;  // the outputs of a run into the empty destination

  TakenNamesFixture() {
    const std::string dir = tellamo::testing::TempDir();
    fs::create_directories(dir + "/one");
    fs::create_directories(dir + "/two");
    fs::copy_file(ThreeClips()[0].toStdString(), dir + "/one/clip.mp4");
    fs::copy_file(ThreeClips()[1].toStdString(), dir + "/two/clip.mp4");
    Inputs = {QString::fromStdString(dir + "/one/clip.mp4"), QString::fromStdString(dir + "/two/clip.mp4"),
              ThreeClips()[2]};
    Form->AddFiles(Inputs);
    Form->SetDestination(QString::fromStdString(Destination));
    Form->Convert();
    EXPECT_TRUE(WaitForPrepared(*Form));
    for (const auto& task : Encoder.Tasks) Planned.push_back(task.Output);
    Encoder.FinishRun();
  }
  std::string Numbered(int n) const { return NumberedName(Planned[0], n); }
};

TEST(ExistingOutputs, EachSettingTreatsAnOutputWhoseNameIsTakenOnDisk) {
  const TForgetExistingOutputs forget;
  const struct {
    const char* Choice;
    TExistingPolicy Policy;
  } cases[] = {{"Rename", TExistingPolicy::Rename},
               {"Overwrite", TExistingPolicy::Overwrite},
               {"Skip", TExistingPolicy::Skip}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Choice);
    TakenNamesFixture w;
    ASSERT_EQ(w.Planned.size(), 3u);
    ASSERT_EQ(w.Planned[1], w.Numbered(2));  // the queue keeps the two clips apart
    // The first output's name is taken on disk, and so is its first numbered name.
    WriteText(w.Planned[0], "earlier output");
    WriteText(w.Numbered(3), "another earlier output");
    QAction* choice = ExistingAction(*w.Form, c.Choice);
    ASSERT_NE(choice, nullptr);
    choice->trigger();
    EXPECT_EQ(w.Form->Controller().ExistingOutputs, c.Policy);
    w.Convert();

    std::vector<std::string> outputs;
    for (const auto& task : w.Encoder.Tasks) {
      outputs.push_back(task.Output);
      EXPECT_EQ(task.OutputOptions.Existing, c.Policy) << task.Output;
      EXPECT_EQ(task.OutputOptions.FileName, task.Output);
    }
    switch (c.Policy) {
      case TExistingPolicy::Rename:
        // Not "clip (2)", which the second clip's output has, nor "clip (3)", which is on disk.
        EXPECT_EQ(outputs, (std::vector<std::string>{w.Numbered(4), w.Planned[1], w.Planned[2]}));
        EXPECT_EQ(w.Form->Controller().rowOfTask(), (std::vector<int>{0, 1, 2}));
        break;
      case TExistingPolicy::Overwrite:
        EXPECT_EQ(outputs, w.Planned);
        break;
      case TExistingPolicy::Skip: {
        EXPECT_EQ(outputs, (std::vector<std::string>{w.Planned[1], w.Planned[2]}));
        EXPECT_EQ(w.Form->Controller().rowOfTask(), (std::vector<int>{1, 2}));
        EXPECT_EQ(w.Status(0), "Skipped: exists");
        EXPECT_FALSE(w.Failed(0));
        const QString tip = w.Grid().item(0, MainWindow::ColProcess)->toolTip();
        EXPECT_TRUE(tip.contains(QString::fromStdString(w.Planned[0]))) << tip.toStdString();
        break;
      }
    }
    w.Encoder.FinishRun();
    EXPECT_TRUE(w.Messages.Shown.empty());  // a skipped file is not a failure
    if (c.Policy == TExistingPolicy::Skip) {
      EXPECT_EQ(w.Status(0), "Skipped: exists");
    }
    // Building the run leaves the files on disk alone.
    EXPECT_EQ(ReadFile(w.Planned[0]), "earlier output");
    EXPECT_EQ(ReadFile(w.Numbered(3)), "another earlier output");
  }
}

TEST(ExistingOutputs, TheSettingIsUnderToolsAndRemembered) {
  const TForgetExistingOutputs forget;
  {
    TWindowFixture w;
    QMenu* tools = nullptr;
    for (QAction* a : w.Form->menuBar()->actions())
      if (a->text() == "Tools") tools = a->menu();
    ASSERT_NE(tools, nullptr);
    QMenu* existing = nullptr;
    for (QAction* a : tools->actions())
      if (a->text() == "If the output exists") existing = a->menu();
    ASSERT_NE(existing, nullptr);
    QStringList texts;
    for (QAction* a : existing->actions()) texts << a->text() + (a->isChecked() ? "*" : "");
    EXPECT_EQ(texts, (QStringList{"Rename*", "Overwrite", "Skip"}));  // Rename when nothing is remembered
    EXPECT_EQ(w.Form->Controller().ExistingOutputs, TExistingPolicy::Rename);

    ExistingAction(*w.Form, "Skip")->trigger();
    EXPECT_EQ(RememberedText(), "skip");
    EXPECT_FALSE(ExistingAction(*w.Form, "Rename")->isChecked());
    ExistingAction(*w.Form, "Overwrite")->trigger();
    EXPECT_EQ(RememberedText(), "overwrite");
    EXPECT_FALSE(ExistingAction(*w.Form, "Skip")->isChecked());
    EXPECT_EQ(w.Form->ExistingOutputs(), TExistingPolicy::Overwrite);
  }
  {
    // The next window starts with the remembered choice.
    TWindowFixture again;
    EXPECT_TRUE(ExistingAction(*again.Form, "Overwrite")->isChecked());
    EXPECT_EQ(again.Form->Controller().ExistingOutputs, TExistingPolicy::Overwrite);
  }
  // A remembered text the program does not know is Rename.
  {
    QSettings settings(MainWindow::SettingsOrganisation, MainWindow::SettingsApplication);
    settings.setValue(MainWindow::ExistingOutputsKey, "clobber");
  }
  TWindowFixture third;
  EXPECT_TRUE(ExistingAction(*third.Form, "Rename")->isChecked());
  EXPECT_EQ(third.Form->Controller().ExistingOutputs, TExistingPolicy::Rename);
}

// A partial file nobody holds is what a killed run left; the next run into that folder removes it
// and says so. One that a running conversion holds, and every other file, stays.
TEST(ExistingOutputs, ARunRemovesStalePartialFilesOfItsDestination) {
  const TForgetExistingOutputs forget;
  TWindowFixture w;
  const std::string dest = tellamo::testing::TempDir();
  w.Form->AddFiles({ThreeClips()[0]});
  w.Form->SetDestination(QString::fromStdString(dest));
  WriteText(dest + "/.killed.avi.tellamo-part", "stale");
  WriteText(dest + "/.also killed.mp4.tellamo-part", "stale");
  WriteText(dest + "/kept.avi", "a finished output");
  std::unique_ptr<TPartialOutput> held;
  ASSERT_EQ(TPartialOutput::Create(dest + "/held.avi", held), 0);
  w.Convert();
  EXPECT_FALSE(fs::exists(dest + "/.killed.avi.tellamo-part"));
  EXPECT_FALSE(fs::exists(dest + "/.also killed.mp4.tellamo-part"));
  EXPECT_TRUE(fs::exists(held->PartialPath()));
  EXPECT_EQ(ReadFile(dest + "/kept.avi"), "a finished output");
  const QString note = "Removed 2 unfinished output file(s) of an earlier run from " + QString::fromStdString(dest);
  EXPECT_EQ(w.Form->LogPanel->Text().count(note), 1) << w.Form->LogPanel->Text().toStdString();
  w.Encoder.FinishRun();
  // Nothing left to remove: nothing is said.
  w.Convert();
  w.Encoder.FinishRun();
  EXPECT_EQ(w.Form->LogPanel->Text().count("unfinished output file"), 1);
}

// The option text reaches the engine only when a preset may carry every option of it.
TEST(ExistingOutputs, AnOptionAPresetMayNotCarryFailsTheRowsBeforeTheEngineSeesThem) {
  const TForgetExistingOutputs forget;
  TWindowFixture w;
  w.Form->AddFiles(ThreeClips());
  w.Form->SetDestination(QString::fromStdString(tellamo::testing::TempDir()));
  ASSERT_TRUE(w.Form->Session().Rows().SetValue(rows::VideoBitrate, "800k -vhook x.so"));
  w.Convert();
  const std::string preset = w.Form->Session().Settings().XMLDocument1().FileName();
  ASSERT_FALSE(preset.empty());
  EXPECT_NE(w.Form->Queue().outputs[0].Options.find("-vhook x.so"), std::string::npos);
  EXPECT_EQ(w.Encoder.AddTaskCalls, 0);
  EXPECT_EQ(w.Encoder.StartCalls, 0);
  const QString reason = QString::fromStdString(preset + ": option -vhook is not allowed in a preset");
  for (int r = 0; r < 3; ++r) {
    EXPECT_TRUE(w.Failed(r)) << r;
    EXPECT_EQ(w.Grid().item(r, MainWindow::ColProcess)->toolTip(), reason) << r;
  }
  ASSERT_EQ(w.Messages.Shown.size(), 1u);
  EXPECT_TRUE(w.Messages.Shown[0].Text.contains(ThreeClips()[0] + ": " + reason)) << w.Messages.Shown[0].Text.toStdString();

  // The same preset with an ordinary value converts.
  ASSERT_TRUE(w.Form->Session().Rows().SetValue(rows::VideoBitrate, "800k"));
  w.Convert();
  EXPECT_EQ(w.Encoder.AddTaskCalls, 3);
  EXPECT_EQ(w.Encoder.StartCalls, 1);
}

TEST(ExistingOutputs, ARowWhoseOutputWasPublishedUnderAnotherNameShowsItInItsToolTip) {
  const TForgetExistingOutputs forget;
  TWindowFixture w;
  w.Form->AddFiles(ThreeClips());
  w.Form->SetDestination(QString::fromStdString(tellamo::testing::TempDir()));
  w.Convert();
  ASSERT_EQ(w.Encoder.Tasks.size(), 3u);
  const std::string planned0 = w.Encoder.Tasks[0].Output, planned1 = w.Encoder.Tasks[1].Output;
  auto finish = [&](int task, const std::string& published) {
    TTerminateInfo info;
    info.TaskIndex = task;
    info.Finished = true;
    info.PublishedFile = published;
    w.Encoder.OnTerminate(info);
  };
  finish(0, NumberedName(planned0, 2));  // taken by the time it was published
  finish(1, planned1);                   // the planned name
  finish(2, "");                         // the engine did not say
  w.Encoder.Terminate(-1, true);
  auto tip = [&](int row) { return w.Grid().item(row, MainWindow::ColProcess)->toolTip(); };
  const QString renamed = QString::fromStdString(NumberedName(planned0, 2));
  EXPECT_EQ(w.Status(0), "Saved as " + QFileInfo(renamed).fileName());
  EXPECT_EQ(w.Status(1), "100 %");
  EXPECT_EQ(tip(0), "Saved as " + renamed);
  EXPECT_EQ(tip(1), "");
  EXPECT_EQ(tip(2), "");
}

// Closing during a run asks first; No keeps the window and the run, Yes stops the run and closes.
TEST(ExistingOutputs, ClosingDuringARunAsksAndNoKeepsTheRun) {
  TWindowFixture w;
  w.Form->AddFiles(ThreeClips());
  w.Form->SetDestination(QString::fromStdString(tellamo::testing::TempDir()));
  w.Form->show();
  w.Form->Exit();  // idle: closes without a question
  EXPECT_FALSE(w.Form->isVisible());
  EXPECT_TRUE(w.Messages.Shown.empty());

  w.Form->show();
  w.Convert();
  w.Messages.Answers = {false};
  w.Form->Exit();
  ASSERT_EQ(w.Messages.Shown.size(), 1u);
  EXPECT_EQ(w.Messages.Shown[0].Kind, TMessageKind::Question);
  EXPECT_EQ(w.Messages.Shown[0].Text, "Conversions are running. Stop them and quit?");
  EXPECT_TRUE(w.Form->isVisible());
  EXPECT_EQ(w.Encoder.StopCalls, 0);
  EXPECT_TRUE(w.Encoder.IsWorking);
  w.Encoder.Progress(0, 1, 2);
  EXPECT_EQ(w.Status(0), "50 %");

  w.Messages.Answers = {true};
  w.Form->Exit();
  EXPECT_EQ(w.Messages.Shown.size(), 2u);
  EXPECT_FALSE(w.Form->isVisible());
  EXPECT_EQ(w.Encoder.StopCalls, 1);
  EXPECT_EQ(w.Encoder.ClearCalls, 1);
}

// The same question as the program shows it: a message box whose default is No.
TEST(ExistingOutputs, TheCloseQuestionIsAMessageBoxAnsweredNoThenYes) {
  TFakeEncoder encoder;
  TFakePower power;
  MainWindowOptions o = FolderOptions(WorkingFolder(true));
  o.Encoder = &encoder;
  o.Power = &power;  // no Messages: the toolkit's message boxes
  MainWindow form(o);
  form.AddFiles({ThreeClips()[0]});
  form.SetDestination(QString::fromStdString(tellamo::testing::TempDir()));
  form.show();
  form.Convert();
  ASSERT_TRUE(WaitForPrepared(form));
  ASSERT_TRUE(encoder.IsWorking);

  QStringList texts;
  QString answer = "No";
  TModalDialogs dialogs([&](QDialog& d) {
    auto* box = qobject_cast<QMessageBox*>(&d);
    ASSERT_NE(box, nullptr);
    texts << box->text();
    EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
    box->button(answer == "Yes" ? QMessageBox::Yes : QMessageBox::No)->click();
  });
  form.Exit();
  EXPECT_EQ(dialogs.Opened(), 1);
  EXPECT_TRUE(form.isVisible());
  EXPECT_EQ(encoder.StopCalls, 0);

  answer = "Yes";
  form.Exit();
  EXPECT_EQ(dialogs.Opened(), 2);
  EXPECT_FALSE(form.isVisible());
  EXPECT_EQ(encoder.StopCalls, 1);
  EXPECT_EQ(texts, (QStringList{"Conversions are running. Stop them and quit?",
                                "Conversions are running. Stop them and quit?"}));
}

}  // namespace
}  // namespace tellamo::app::testing
