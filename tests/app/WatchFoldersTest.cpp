// Tools > "Watch folders" in the window: a rule converts a file copied into its folder once, with
// a row for it; the rules are remembered and a restart converts nothing twice; the source goes
// only after a verified conversion.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QTableWidget>
#include <filesystem>

#include "AppTestSupport.h"
#include "app/WatchRulesDialog.h"
#include "common/Probe.h"

using namespace tellamo;

namespace tellamo::app::testing {
namespace {

namespace fs = std::filesystem;
using tellamo::testing::TempDir;

// Lets the event loop run for a while (time enough for a watcher to take a file, were there one).
void Linger(int ms) { Await([] { return false; }, ms); }

int FilesIn(const std::string& folder) {
  int n = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) n += entry.is_regular_file();
  return n;
}

struct WatchFixture : ::testing::Test {
  std::string Dir = TempDir();
  MainWindowOptions Options;
  TFakeEncoder Encoder;
  TMessageLog Messages;
  void SetUp() override {
    // The watchers' state files go to the test's own folder.
    qputenv("XDG_STATE_HOME", QByteArray::fromStdString(Dir + "/state"));
    Options = FolderOptions(WorkingFolder(true));
    Options.Encoder = &Encoder;
    Options.Messages = Messages.Function();
    fs::create_directories(Dir + "/in");
  }
  std::unique_ptr<MainWindow> Open() { return std::make_unique<MainWindow>(Options); }
  TWatchRule Rule(const std::string& then = "keep") {
    return {QString::fromStdString(Dir + "/in"), Options.WorkingDir + "/profile/AVI/MPEG-4.xml",
            QString::fromStdString(Dir + "/out"), QString::fromStdString(then), false};
  }
  // Sets the rules as the dialog's OK does.
  void Accept(MainWindow& form, const std::vector<TWatchRule>& rules) {
    RememberWatchRules(rules);
    form.WatchFolders->SetRules(rules);
  }
};

TEST_F(WatchFixture, AFileCopiedInIsConvertedOnceAndShownAsARowAndARestartConvertsNothingAgain) {
  auto form = Open();
  Accept(*form, {Rule()});
  ASSERT_EQ(form->WatchFolders->Watching(), 1);
  fs::copy_file(ThreeClips()[0].toStdString(), Dir + "/in/copied.mp4");
  fs::copy_file(ThreeClips()[1].toStdString(), Dir + "/in/fetched.mp4.part");  // a download in progress
  ASSERT_TRUE(Await([&] { return form->RowCount() == 1 && !form->WatchFolders->Busy(); }));
  const QString output = form->RowOutputFile(0);
  EXPECT_EQ(output.toStdString(), Dir + "/out/copied.avi");
  EXPECT_EQ(form->RowState(0), TQueueRowState::Finished);
  EXPECT_FALSE(form->RowChecked(0));  // a later Convert does not convert it again
  const auto probe = tellamo::testing::Probe(output.toStdString());
  ASSERT_TRUE(probe.ok) << probe.error;
  EXPECT_NEAR(probe.Duration(), 1.0, 0.3);
  EXPECT_TRUE(fs::exists(Dir + "/in/copied.mp4"));  // "keep"
  Linger(3000);
  EXPECT_EQ(form->RowCount(), 1);  // the .part file waits for its rename
  EXPECT_EQ(FilesIn(Dir + "/out"), 1);

  // Another start with the remembered rule: nothing is converted twice.
  form.reset();
  form = Open();
  ASSERT_EQ(form->WatchFolders->Watching(), 1);
  Linger(4000);
  EXPECT_EQ(form->WatchFolders->Busy(), false);
  EXPECT_EQ(FilesIn(Dir + "/out"), 1);
  const int rows = form->RowCount();  // the restored list of the first window, nothing more
  fs::rename(Dir + "/in/fetched.mp4.part", Dir + "/in/fetched.mp4");
  ASSERT_TRUE(Await([&] { return form->RowCount() == rows + 1 && !form->WatchFolders->Busy(); }));
  EXPECT_TRUE(fs::exists(Dir + "/out/fetched.avi"));
  EXPECT_EQ(FilesIn(Dir + "/out"), 2);
}

// "delete" removes the source only after a verified conversion; a broken file stays, is shown
// failed once, and is not tried again while it is unchanged.
TEST_F(WatchFixture, DeleteTakesOnlyConvertedSourcesAndABrokenFileIsReportedOnce) {
  auto form = Open();
  Accept(*form, {Rule("delete")});
  tellamo::testing::WriteText(Dir + "/in/broken.mp4", std::string(5000, 'x'));
  fs::copy_file(ThreeClips()[0].toStdString(), Dir + "/in/good.mp4");
  ASSERT_TRUE(Await([&] { return form->RowCount() == 2 && !form->WatchFolders->Busy(); }));
  Linger(3000);
  EXPECT_EQ(form->RowCount(), 2);
  EXPECT_TRUE(fs::exists(Dir + "/in/broken.mp4"));
  EXPECT_FALSE(fs::exists(Dir + "/in/good.mp4"));
  EXPECT_TRUE(fs::exists(Dir + "/out/good.avi"));
  for (int row = 0; row < 2; ++row) {
    const bool good = form->Queue().inputs[static_cast<size_t>(row)].FileName == Dir + "/in/good.mp4";
    EXPECT_EQ(form->RowState(row), good ? TQueueRowState::Finished : TQueueRowState::Failed) << row;
  }
}

TEST_F(WatchFixture, RulesThatCannotRunAreLeftOut) {
  auto form = Open();
  TWatchRule inside = Rule();
  inside.Destination = inside.Folder;  // its outputs would be watched themselves
  TWatchRule missing = Rule();
  missing.Folder = QString::fromStdString(Dir + "/nowhere");
  TWatchRule badThen = Rule("move:");
  TWatchRule moveInside = Rule("move:" + Dir + "/in/done");
  moveInside.Recursive = true;  // the moved sources would be found again
  Accept(*form, {inside, missing, badThen, moveInside, Rule()});
  EXPECT_EQ(form->WatchFolders->Watching(), 1);
  EXPECT_FALSE(WatchRuleProblem(moveInside).isEmpty());
  moveInside.Recursive = false;
  EXPECT_TRUE(WatchRuleProblem(moveInside).isEmpty()) << WatchRuleProblem(moveInside).toStdString();
  EXPECT_FALSE(WatchRuleProblem(inside).isEmpty());
  EXPECT_FALSE(WatchRuleProblem(missing).isEmpty());
  EXPECT_FALSE(WatchRuleProblem(badThen).isEmpty());
}

// The dialog shows the remembered rules and gives back what its lines say.
TEST_F(WatchFixture, TheDialogKeepsItsRules) {
  auto form = Open();
  TWatchRulesDialog dialog(form->WatchPresetChoices());
  ASSERT_FALSE(form->WatchPresetChoices().empty());
  TWatchRule rule = Rule("move:/tmp/done");
  rule.Recursive = true;
  dialog.SetRules({rule});
  dialog.AskFolder = [&](QWidget*) { return QString::fromStdString(Dir + "/in"); };
  ASSERT_TRUE(dialog.AddRule(form->WatchPresetChoices().front().second, {}));
  const std::vector<TWatchRule> rules = dialog.Rules();
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_EQ(rules[0], rule);
  EXPECT_EQ(rules[1].Folder.toStdString(), Dir + "/in");
  EXPECT_EQ(rules[1].Then, "keep");
  EXPECT_TRUE(WatchRuleProblem(rules[1]).isEmpty()) << WatchRuleProblem(rules[1]).toStdString();
}

}  // namespace
}  // namespace tellamo::app::testing
