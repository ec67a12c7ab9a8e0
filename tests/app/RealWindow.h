#pragma once
// A window over the real encoder component, for tests that convert for real.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTableWidget>
#include <memory>
#include <string>

#include "AppTestSupport.h"
#include "runtime/Synchronize.h"

using namespace tellamo;

namespace tellamo::app::testing {

// The real encoder, a chosen preset (the "MPEG-4 AVI" preset unless told otherwise) and a fresh
// destination.
struct RealWindow {
  TFakePower Power;
  TMessageLog Messages;
  std::unique_ptr<MainWindow> Form;
  QString Destination = QString::fromStdString(tellamo::testing::TempDir());
  std::vector<QUrl> Opened;  // what the window asked the desktop to open
  bool OpenResult = true;    // whether the desktop could open it

  RealWindow() {
    MainWindowOptions o = FolderOptions(WorkingFolder(true));
    o.Power = &Power;
    o.Messages = Messages.Function();
    o.OpenUrl = [this](const QUrl& url) {  // no desktop program is started by a test
      Opened.push_back(url);
      return OpenResult;
    };
    Form = std::make_unique<MainWindow>(o);
    // One file at a time unless a test says otherwise (Auto depends on the machine).
    Form->SetConversionsAtOnce(1);
    ChoosePreset("AVI", "/MPEG-4.xml");
    Form->SetDestination(Destination);
  }
  // Chooses the preset of `category` whose file path ends in `fileSuffix`, as a click in the
  // profile drop-down does.
  void ChoosePreset(std::string_view category, std::string_view fileSuffix) {
    auto& cat = Form->Session().Catalogue();
    EXPECT_TRUE(cat.SelectCategory(category)) << category;
    int j = -1;
    for (size_t i = 0; i < cat.xmlfilelist().size(); ++i)
      if (cat.xmlfilelist()[i].ends_with(fileSuffix)) j = static_cast<int>(i);
    EXPECT_GE(j, 0) << fileSuffix;
    Form->ChoosePreset(j);
  }
  // "Convert", and the files of the run prepared (the run has started then, unless nothing could).
  void Convert() {
    Form->Convert();
    EXPECT_TRUE(WaitForPrepared(*Form));
  }
  // Runs the event loop until the run has ended (its files prepared and the encoder idle again).
  bool WaitForIdle(int timeoutMs = 60000) { return WaitUntilIdle(*Form, timeoutMs); }
  static bool WaitUntilIdle(MainWindow& form, int timeoutMs = 60000) {
    QElapsedTimer t;
    t.start();
    const auto busy = [&form] {
      return form.Encoder().Working() || form.Controller().Preparing() || form.Controller().Trying() ||
             form.Controller().Chunking();
    };
    while (busy() && t.elapsed() < timeoutMs) {
      CheckSynchronize(5);
      QApplication::processEvents();
    }
    return !busy();
  }
  int Process(int row) {
    return Form->FileList->item(row, MainWindow::ColProcess)->data(TProgressDelegate::ValueRole).toInt();
  }
  std::string Output(int row) { return Form->Queue().outputs[static_cast<size_t>(row)].FileName; }
};

}  // namespace tellamo::app::testing
