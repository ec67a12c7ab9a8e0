// The file list between sessions: saved on every change, restored by the next window with its
// effects and states, files that vanished shown "Missing", the unfinished rows offered for
// conversion, and a list file that cannot be read giving one message and an empty list.
#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <filesystem>
#include <optional>

#include "AppTestSupport.h"
#include "app/FileListText.h"

using namespace tellamo;

namespace tellamo::app::testing {
namespace {

namespace fs = std::filesystem;

FileEffects SomeEffects() {
  FileEffects e;
  e.hasCrop = true;
  e.cropTopLeft = {8, 4};
  e.cropWidth = 120;
  e.cropHeight = 90;
  e.cropHandles.centre = {60, 45};
  e.hasWatermarks = true;
  WatermarkLine line;
  line.text = "Tellamo <test> & co";
  line.sourcePos = {10, 20};
  line.previewPos = {5, 10};
  line.font.Size = 18;
  line.font.Color = 0xFF8000;
  line.font.Italic = true;
  e.lines = {line};
  return e;
}

// Copies of the three clips in a folder of their own, so that a test may remove one.
QStringList OwnClips() {
  const std::string dir = tellamo::testing::TempDir();
  QStringList copies;
  for (const QString& clip : ThreeClips()) {
    const std::string to = dir + "/" + fs::path(clip.toStdString()).filename().string();
    fs::copy_file(clip.toStdString(), to);
    copies << QString::fromStdString(to);
  }
  return copies;
}

// Runs the event loop until the restored list's files are probed (the limit only keeps a broken
// build from hanging).
void WaitForProbes(MainWindow& form) {
  QElapsedTimer t;
  t.start();
  while (form.RestoreProbing() && t.elapsed() < 60000) QApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_FALSE(form.RestoreProbing());
}

// Where a window kept its presets and its list.
struct TSession {
  QString WorkingDir, QueueFile;
  explicit TSession(const MainWindow& form) : WorkingDir(form.WorkingDir()), QueueFile(form.QueueFile()) {}
};

// The options of a window over the working folder and saved list of an earlier one.
MainWindowOptions RestartOptions(const TSession& before, TFakeEncoder& encoder, TFakePower& power,
                                 TMessageLog& messages) {
  MainWindowOptions o;
  o.WorkingDir = before.WorkingDir;
  o.PresetFolders = {before.WorkingDir.toStdString() + "/profile"};
  o.QueueFile = before.QueueFile;
  o.Encoder = &encoder;
  o.Power = &power;
  o.Messages = messages.Function();
  return o;
}

// A window over the working folder and saved list of an earlier one, which is gone (one window
// lives at a time): the program started again.
struct TRestart {
  TFakeEncoder Encoder;
  TFakePower Power;
  TMessageLog Messages;
  std::unique_ptr<MainWindow> Form;
  explicit TRestart(const TSession& before, std::deque<bool> answers = {}) {
    Messages.Answers = std::move(answers);
    Form = std::make_unique<MainWindow>(RestartOptions(before, Encoder, Power, Messages));
    Form->SetConversionsAtOnce(1);
    WaitForProbes(*Form);
    QApplication::processEvents();  // the offer of the unfinished rows comes after the probes
  }
  QString Status(int row) { return Form->FileList->item(row, MainWindow::ColProcess)->text(); }
};

TEST(QueueSession, TheNextWindowFindsTheSameRowsEffectsAndStates) {
  TWindowFixture w;
  const QStringList clips = OwnClips();
  w.Form->AddFiles(clips);
  w.Form->Queue().effects[1] = SomeEffects();
  w.Form->SetRowChecked(2, false);  // a change: the list is saved with the effects too
  w.Form->SetDestination(QString::fromStdString(tellamo::testing::TempDir()));
  w.Convert();
  ASSERT_EQ(w.Encoder.Tasks.size(), 2u);
  w.Encoder.Terminate(0, true);
  w.Encoder.Terminate(1, false, clips[1].toStdString() + ": Invalid data found when processing input");
  w.Encoder.Terminate(-1, true);
  const std::vector<FileEffects> effects = w.Form->Queue().effects;
  const TSession session(*w.Form);
  w.Form.reset();

  std::optional<TRestart> again(std::in_place, session);
  MainWindow& f = *again->Form;
  ASSERT_EQ(f.RowCount(), 3);
  for (int r = 0; r < 3; ++r) {
    EXPECT_EQ(f.Queue().inputs[static_cast<size_t>(r)].FileName, clips[r].toStdString());
    EXPECT_EQ(f.FileList->item(r, MainWindow::ColFileName)->text(), clips[r]);
    EXPECT_EQ(f.Queue().effects[static_cast<size_t>(r)], effects[static_cast<size_t>(r)]) << r;
    EXPECT_FALSE(f.RowMissing(r));
  }
  EXPECT_EQ(f.Queue().effects[1], SomeEffects());
  EXPECT_EQ(f.RowChecked(0), true);
  EXPECT_EQ(f.RowChecked(2), false);
  EXPECT_EQ(f.RowState(0), TQueueRowState::Finished);
  EXPECT_EQ(again->Status(0), "Finished");
  EXPECT_EQ(f.RowState(1), TQueueRowState::Failed);
  EXPECT_EQ(again->Status(1), "Failed: Invalid data found when processing input");
  EXPECT_EQ(f.RowState(2), TQueueRowState::Waiting);
  EXPECT_NE(f.FileList->item(0, MainWindow::ColSize)->text(), "");
  // Nothing unfinished is checked: nothing is offered.
  EXPECT_TRUE(f.UnfinishedRows().empty());
  EXPECT_TRUE(again->Messages.Shown.empty());

  // A finished row stays finished through a further restart.
  again.reset();
  TRestart third(session);
  EXPECT_EQ(third.Form->RowState(0), TQueueRowState::Finished);
}

TEST(QueueSession, EveryChangeOfTheListIsSaved) {
  TWindowFixture w;
  const std::string file = w.Form->QueueFile().toStdString();
  auto saved = [&file] {
    std::vector<TQueueRow> rows;
    std::string error;
    EXPECT_TRUE(LoadQueueFile(file, rows, error)) << error;
    return rows;
  };
  const QStringList clips = ThreeClips();
  w.Form->AddFiles(clips);
  ASSERT_EQ(saved().size(), 3u);
  w.Form->UncheckAll();
  for (const TQueueRow& row : saved()) EXPECT_FALSE(row.Checked);
  w.Grid().item(1, MainWindow::ColCheck)->setCheckState(Qt::Checked);  // as a click does
  EXPECT_TRUE(saved()[1].Checked);
  w.Select(0);
  w.Form->RemoveSelected();
  ASSERT_EQ(saved().size(), 2u);
  EXPECT_EQ(saved()[0].File, clips[1].toStdString());
  w.Form->RemoveAll();
  EXPECT_TRUE(saved().empty());
}

TEST(QueueSession, AVanishedFileIsMissingAndTheUnfinishedRowsAreOffered) {
  TWindowFixture w;
  const QStringList clips = OwnClips();
  w.Form->AddFiles(clips);
  w.Form->SetDestination(QString::fromStdString(tellamo::testing::TempDir()));
  w.Convert();
  w.Encoder.Terminate(0, true);  // then the program ends with rows 1 and 2 unfinished
  w.Encoder.StopReports = {1, 2};  // the tasks whose end the closing window's stop reports
  ASSERT_TRUE(fs::remove(clips[2].toStdString()));
  const TSession session(*w.Form);
  w.Form.reset();

  // No: the rows stay as they were, nothing runs.
  {
    TRestart again(session, {false});
    ASSERT_EQ(again.Form->RowCount(), 3);
    EXPECT_TRUE(again.Form->RowMissing(2));
    EXPECT_EQ(again.Status(2), "Missing");
    EXPECT_EQ(again.Form->FileList->item(2, MainWindow::ColSize)->text(), "");
    EXPECT_EQ(again.Form->UnfinishedRows(), std::vector<int>{1});
    ASSERT_EQ(again.Messages.Shown.size(), 1u);
    EXPECT_EQ(again.Messages.Shown[0].Kind, TMessageKind::Question);
    EXPECT_EQ(again.Messages.Shown[0].Text, "1 file of the last session is not converted yet. Convert it now?");
    EXPECT_EQ(again.Encoder.StartCalls, 0);
  }
  // Yes: just the unfinished row is converted.
  TRestart yes(session, {true});
  ASSERT_TRUE(WaitForPrepared(*yes.Form));
  ASSERT_EQ(yes.Encoder.StartCalls, 1);
  ASSERT_EQ(yes.Encoder.Tasks.size(), 1u);
  EXPECT_EQ(yes.Encoder.Tasks[0].Input, clips[1].toStdString());
  EXPECT_FALSE(yes.Form->RowChecked(0));
  EXPECT_TRUE(yes.Form->RowChecked(1));
  EXPECT_FALSE(yes.Form->RowChecked(2));
}

// The restored rows show at once with their saved states; their files are probed off the window's
// thread (the encoder's probe is not used), and what the probes find reaches the right rows even
// when the user removed rows meanwhile.
TEST(QueueSession, RestoredRowsShowAtOnceAndTheirProbesFillThemInLater) {
  TWindowFixture w;
  const QStringList clips = OwnClips();
  w.Form->AddFiles(clips);
  w.Form->SetDestination(QString::fromStdString(tellamo::testing::TempDir()));
  w.Convert();
  w.Encoder.Terminate(1, true);
  w.Encoder.StopReports = {0, 2};
  ASSERT_TRUE(fs::remove(clips[2].toStdString()));
  const TSession session(*w.Form);
  w.Form.reset();

  TFakeEncoder encoder;
  TFakePower power;
  TMessageLog messages;
  MainWindow form(RestartOptions(session, encoder, power, messages));
  // Nothing was probed yet: the window's thread has not run its events.
  ASSERT_EQ(form.RowCount(), 3);
  EXPECT_TRUE(form.RestoreProbing());
  for (int r = 0; r < 3; ++r) {
    EXPECT_EQ(form.FileList->item(r, MainWindow::ColFileName)->text(), clips[r]);
    EXPECT_EQ(form.FileList->item(r, MainWindow::ColSize)->text(), "") << r;
  }
  EXPECT_EQ(form.RowState(1), TQueueRowState::Finished);
  EXPECT_EQ(form.FileList->item(1, MainWindow::ColProcess)->text(), "Finished");
  EXPECT_FALSE(form.RowMissing(2)) << "known only once probed";
  // The user removes the first row before any probe came back.
  form.FileList->selectRow(0);
  form.RemoveSelected();
  ASSERT_EQ(form.RowCount(), 2);
  WaitForProbes(form);
  EXPECT_EQ(encoder.ProbeCalls, 0) << "the encoder's probe belongs to the window's thread";
  EXPECT_EQ(form.FileList->item(0, MainWindow::ColFileName)->text(), clips[1]);
  EXPECT_EQ(form.FileList->item(0, MainWindow::ColSize)->text(),
            BytesToStr(static_cast<int64_t>(fs::file_size(clips[1].toStdString()))));
  EXPECT_EQ(form.FileList->item(0, MainWindow::ColDuration)->text(), "00:00:02");
  EXPECT_EQ(form.FileList->item(0, MainWindow::ColProcess)->text(), "Finished");
  EXPECT_TRUE(form.RowMissing(1));
  EXPECT_EQ(form.FileList->item(1, MainWindow::ColProcess)->text(), "Missing");
  // Nothing unfinished is left to offer: the missing file is not.
  QApplication::processEvents();
  EXPECT_TRUE(messages.Shown.empty());
}

// A window closed while its list is still being probed ends the probing first.
TEST(QueueSession, AWindowClosedWhileProbingEndsTheProbes) {
  TWindowFixture w;
  w.Form->AddFiles(OwnClips());
  const TSession session(*w.Form);
  w.Form.reset();
  for (int i = 0; i < 3; ++i) {
    TFakeEncoder encoder;
    TFakePower power;
    TMessageLog messages;
    auto form = std::make_unique<MainWindow>(RestartOptions(session, encoder, power, messages));
    EXPECT_TRUE(form->RestoreProbing());
    form.reset();  // no crash, no worker left posting to a window that is gone
    QApplication::processEvents();
  }
}

// Whatever is in the list's place, the window starts with one message and an empty list.
TEST(QueueSession, AListThatCannotBeReadGivesOneMessageAndAnEmptyList) {
  const std::string good =
      "<queue version=\"1\"><file checked=\"1\" state=\"waiting\"><path>/tmp/a.mp4</path></file></queue>";
  const struct {
    const char* Name;
    std::string Text;  // "" with Fifo: a FIFO instead
    bool Fifo = false;
  } cases[] = {
      {"truncated", good.substr(0, good.size() - 20)},
      {"binary", std::string("\0\1\2\3garbage\xff\xfe", 14)},
      {"option text", "<queue version=\"1\"><file checked=\"1\" state=\"waiting\"><path>/tmp/a.mp4</path>"
                      "<options>-f lavfi</options></file></queue>"},
      {"relative file", "<queue version=\"1\"><file checked=\"1\" state=\"waiting\"><path>a.mp4</path></file></queue>"},
      {"fifo", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TFakeEncoder encoder;
    TFakePower power;
    TMessageLog messages;
    MainWindowOptions o = FolderOptions(WorkingFolder(true));
    o.Encoder = &encoder;
    o.Power = &power;
    o.Messages = messages.Function();
    if (c.Fifo) {
      ASSERT_EQ(mkfifo(o.QueueFile.toStdString().c_str(), 0600), 0);
    } else {
      tellamo::testing::WriteText(o.QueueFile.toStdString(), c.Text);
    }
    MainWindow form(o);
    QApplication::processEvents();
    EXPECT_EQ(form.RowCount(), 0);
    EXPECT_EQ(form.Queue().Count(), 0u);
    ASSERT_EQ(messages.Shown.size(), 1u);
    EXPECT_EQ(messages.Shown[0].Kind, TMessageKind::Warning);
    EXPECT_TRUE(messages.Shown[0].Text.startsWith("The file list of the last session (" + o.QueueFile +
                                                  ") cannot be read: "))
        << messages.Shown[0].Text.toStdString();
    EXPECT_TRUE(messages.Shown[0].Text.endsWith(". The list starts empty."));
  }
}


// How many descriptors this process has open.
int OpenDescriptors() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// Counts the times a file of one name is put in place in a folder (the list is written to a
// temporary file and renamed over the old one).
class TReplacements {
 public:
  TReplacements(const std::string& folder, std::string name)
      : FName(std::move(name)), FFd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (FFd >= 0) inotify_add_watch(FFd, folder.c_str(), IN_MOVED_TO);
  }
  ~TReplacements() {
    if (FFd >= 0) close(FFd);
  }
  bool Watching() const { return FFd >= 0; }
  // The replacements since the last call.
  int Take() {
    int count = 0;
    alignas(inotify_event) char buffer[1 << 16];
    for (ssize_t n; (n = read(FFd, buffer, sizeof buffer)) > 0;) {
      for (char* at = buffer; at < buffer + n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        if (event->mask & IN_Q_OVERFLOW) count += 1 << 16;
        if (event->len > 0 && FName == event->name) ++count;
        at += sizeof(inotify_event) + event->len;
      }
    }
    return count;
  }

 private:
  std::string FName;
  int FFd;
};

// A list of 10,000 files: the rows are there when AddFiles returns (the probes go on behind), the
// list is written once for them all, and a new window restores every row. Neither window holds a
// file per row.
TEST(QueueSession, TenThousandRowsAreAddedSavedOnceAndRestored) {
  constexpr int kRows = 10000;
  const std::string dir = tellamo::testing::TempDir();
  QStringList files;
  for (int i = 0; i < kRows; ++i) {
    const std::string file = dir + "/clip" + std::to_string(i) + ".mp4";
    fs::create_hard_link(ThreeClips()[0].toStdString(), file);
    files << QString::fromStdString(file);
  }
  std::optional<TWindowFixture> w(std::in_place);
  const std::string queueFile = w->Form->QueueFile().toStdString();
  TReplacements writes(fs::path(queueFile).parent_path().string(), fs::path(queueFile).filename().string());
  ASSERT_TRUE(writes.Watching());
  const int descriptorsBefore = OpenDescriptors();
  w->Form->AddFiles(files);
  ASSERT_EQ(w->Form->RowCount(), kRows);
  EXPECT_EQ(writes.Take(), 1) << "the list is written once for the added files";
  EXPECT_LT(OpenDescriptors() - descriptorsBefore, 16) << "descriptors held for the rows";
  std::vector<TQueueRow> saved;
  std::string error;
  ASSERT_TRUE(LoadQueueFile(queueFile, saved, error)) << error;
  ASSERT_EQ(saved.size(), static_cast<size_t>(kRows));
  EXPECT_EQ(saved.back().File, files.back().toStdString());
  // Adding them again adds nothing, and says so for each.
  w->Form->AddFiles({files[0], files[kRows - 1]});
  EXPECT_EQ(w->Form->RowCount(), kRows);
  const TSession session(*w->Form);
  w.reset();  // its probes stop with it

  TFakeEncoder encoder;
  TFakePower power;
  TMessageLog messages;
  const int descriptorsWithoutWindow = OpenDescriptors();
  MainWindow again(RestartOptions(session, encoder, power, messages));
  ASSERT_EQ(again.RowCount(), kRows);
  for (const int r : {0, kRows / 2, kRows - 1}) {
    EXPECT_EQ(again.Queue().inputs[static_cast<size_t>(r)].FileName, files[r].toStdString());
    EXPECT_EQ(again.FileList->item(r, MainWindow::ColFileName)->text(), files[r]);
    EXPECT_TRUE(again.RowChecked(r));
  }
  EXPECT_LT(OpenDescriptors() - descriptorsWithoutWindow, 64) << "descriptors held for the rows";
}

}  // namespace
}  // namespace tellamo::app::testing
