// Tools > "When the queue is done": the desktop notification (seen by dbus-monitor on a private
// session bus), the user's program with the saved outputs as its arguments, suspend through the
// power control (a fake: no test suspends the machine), and which choices are remembered.
#include <gtest/gtest.h>

#include <signal.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMenu>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "AppTestSupport.h"
#include "RealWindow.h"
#include "app/DoneActionSetting.h"

using namespace tellamo;

namespace tellamo::app::testing {
namespace {

namespace fs = std::filesystem;
using tellamo::testing::RunCommand;
using tellamo::testing::ShellQuote;
using tellamo::testing::TempDir;
using tellamo::testing::WriteText;

std::string ReadWhole(const std::string& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The choice a later start of the window finds in the settings.
TDoneAction RememberedChoice(QString* program = nullptr) {
  TFakePower power;
  TDoneActionSetting again(nullptr, power, [](const QString&) {});
  QMenu tools;
  QAction shutDown("Shutdown when work done");
  again.BuildMenu(&tools, &shutDown);
  if (program) *program = again.Program();
  return again.Action();
}

// A program that writes its arguments, one a line, to args.txt beside itself.
std::string ArgumentRecorder(const std::string& dir) {
  const std::string program = dir + "/record args.sh";
  WriteText(program, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$(dirname \"$0\")/args.txt\"\n");
  fs::permissions(program, fs::perms::owner_all);
  return program;
}

TEST(DoneActions, TheProgramGetsTheSavedOutputsAsItsArguments) {
  RealWindow w;
  const std::string dir = TempDir() + "/program";
  fs::create_directories(dir);
  const std::string program = ArgumentRecorder(dir);
  // A name with a quote and spaces stays one argument: no shell is involved.
  const QStringList clips = ThreeClips();
  const std::string odd = dir + "/it's a clip.mp4";
  fs::copy_file(clips[0].toStdString(), odd);
  w.Form->AddFiles({QString::fromStdString(odd), clips[1]});
  ASSERT_TRUE(WaitForAddProbes(*w.Form));
  w.Form->DoneActions->AskProgram = [&](QWidget*, const QString&) { return QString::fromStdString(program); };
  w.Form->DoneActions->Actions[static_cast<int>(TDoneAction::RunProgram)]->trigger();
  ASSERT_EQ(w.Form->DoneActions->Action(), TDoneAction::RunProgram);
  w.Convert();
  ASSERT_TRUE(w.WaitForIdle());
  ASSERT_TRUE(Await([&] { return w.Form->DoneActions->ProgramsRunning() == 0; }));
  ASSERT_EQ(w.Form->RowState(0), TQueueRowState::Finished);
  ASSERT_EQ(w.Form->RowState(1), TQueueRowState::Finished);
  const std::string expected =
      w.Form->RowOutputFile(0).toStdString() + "\n" + w.Form->RowOutputFile(1).toStdString() + "\n";
  EXPECT_EQ(ReadWhole(dir + "/args.txt"), expected);
  EXPECT_TRUE(fs::exists(w.Form->RowOutputFile(0).toStdString()));
  EXPECT_NE(expected.find("it's a clip.avi"), std::string::npos) << expected;
  // The program is remembered, and so is the choice.
  QString remembered;
  EXPECT_EQ(RememberedChoice(&remembered), TDoneAction::RunProgram);
  EXPECT_EQ(remembered.toStdString(), program);
}

// The notification goes to the session bus; a private one is started for the test, with
// dbus-monitor listening (there is no notification service on it: the call is seen all the same).
TEST(DoneActions, TheNotificationReachesTheSessionBus) {
  const std::string dir = TempDir() + "/bus";
  fs::create_directories(dir);
  const std::string start =
      "cd " + ShellQuote(dir) +
      " && (dbus-run-session -- sh -c 'echo $$ > monitor.part; mv monitor.part monitor.pid; "
      "echo \"$DBUS_SESSION_BUS_ADDRESS\" > address.part; mv address.part address; "
      "exec dbus-monitor --session \"interface=org.freedesktop.Notifications\" > monitor.txt 2>&1' > /dev/null 2>&1 &)";
  ASSERT_EQ(RunCommand(start), 0);
  ASSERT_TRUE(Await([&] { return fs::exists(dir + "/address"); }));
  // dbus-monitor ends with the test, and the private bus with it.
  struct TEnds {
    pid_t Pid;
    ~TEnds() { ::kill(Pid, SIGTERM); }
  } const monitor{std::stoi(ReadWhole(dir + "/monitor.pid"))};
  std::string address = ReadWhole(dir + "/address");
  while (!address.empty() && address.back() == '\n') address.pop_back();
  ASSERT_FALSE(address.empty());
  qputenv("DBUS_SESSION_BUS_ADDRESS", QByteArray::fromStdString(address));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // dbus-monitor has subscribed

  RealWindow w;
  w.Form->AddFiles({ThreeClips()[0]});
  w.Form->DoneActions->SetAction(TDoneAction::Notify);
  w.Convert();
  ASSERT_TRUE(w.WaitForIdle());
  const bool seen = Await([&] { return ReadWhole(dir + "/monitor.txt").find("Tellamo: Done") != std::string::npos; });
  const std::string log = ReadWhole(dir + "/monitor.txt");
  EXPECT_TRUE(seen) << log;
  EXPECT_NE(log.find("member=Notify"), std::string::npos) << log;
  EXPECT_NE(log.find("Tellamo: Done: 1 saved"), std::string::npos) << log;
  EXPECT_NE(log.find("app_a.avi"), std::string::npos) << log;
}

TEST(DoneActions, SuspendAsksThePowerControlAndIsNotRemembered) {
  TWindowFixture w;
  w.Form->AddFiles(ThreeClips());
  ASSERT_TRUE(WaitForAddProbes(*w.Form));
  w.Form->SetDestination(QString::fromStdString(TempDir()));
  w.Form->DoneActions->SetAction(TDoneAction::Suspend);
  EXPECT_FALSE(w.Form->ShutdownWhenDoneAction->isChecked());
  w.Convert();
  EXPECT_EQ(w.Power.Suspends, 0);
  w.Encoder.FinishRun();
  EXPECT_EQ(w.Power.Suspends, 1);
  EXPECT_TRUE(w.Power.Requests.empty());
  // A later start does not suspend the machine: the choice held for this session only.
  EXPECT_EQ(RememberedChoice(), TDoneAction::Nothing);
}

// The power-off is one choice of the group: choosing another one takes it back.
TEST(DoneActions, AnotherChoiceTakesThePowerOffBack) {
  TWindowFixture w;
  w.Form->ShutdownWhenDoneAction->trigger();
  EXPECT_TRUE(w.Form->Controller().ShutdownWhenDone);
  EXPECT_EQ(w.Form->DoneActions->Action(), TDoneAction::ShutDown);
  w.Form->DoneActions->Actions[static_cast<int>(TDoneAction::Notify)]->trigger();
  EXPECT_FALSE(w.Form->ShutdownWhenDoneAction->isChecked());
  EXPECT_FALSE(w.Form->Controller().ShutdownWhenDone);
  // "Run a program…" whose dialog is cancelled leaves nothing to run; with a program chosen
  // before, a cancelled dialog keeps that one.
  QString answer;
  w.Form->DoneActions->AskProgram = [&](QWidget*, const QString&) { return answer; };
  QAction* program = w.Form->DoneActions->Actions[static_cast<int>(TDoneAction::RunProgram)];
  program->trigger();
  EXPECT_EQ(w.Form->DoneActions->Action(), TDoneAction::Nothing);
  answer = "/usr/bin/true";
  program->trigger();
  EXPECT_EQ(w.Form->DoneActions->Action(), TDoneAction::RunProgram);
  w.Form->DoneActions->SetAction(TDoneAction::Nothing);
  answer.clear();
  program->trigger();
  EXPECT_EQ(w.Form->DoneActions->Action(), TDoneAction::RunProgram);
  EXPECT_EQ(w.Form->DoneActions->Program(), "/usr/bin/true");
}

}  // namespace
}  // namespace tellamo::app::testing
