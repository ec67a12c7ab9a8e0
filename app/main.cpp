// Tellamo: the program entry. Creates the main window (which creates the "Save Profile As"
// dialog) and runs the message loop. Files named on the command line are added to the list.
//
//   tellamo [--destination FOLDER] [--screenshot FILE.png [--dropdown FILE.png] [--convert]] [file...]
//
// --screenshot grabs the window into a PNG once it is shown and ends the program; with
// --dropdown FILE.png the opened profile drop-down is grabbed too; with --convert the checked
// files are converted first and the window is grabbed when the run has ended.
#include <QApplication>
#include <QCommandLineParser>
#include <QTimer>

#include "app/PreviewWindow.h"
#include "app/ProfileBox.h"
#include "app/MainWindow.h"

using namespace tellamo;

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("Tellamo");
  QCommandLineParser parser;
  parser.addHelpOption();
  QCommandLineOption destination("destination", "The destination folder (default: Output in the current folder).",
                                 "folder");
  parser.addOption(destination);
  QCommandLineOption screenshot("screenshot", "Grab the window into a PNG file and quit.", "file");
  parser.addOption(screenshot);
  QCommandLineOption dropdown("dropdown", "With --screenshot: grab the profile drop-down too.", "file");
  parser.addOption(dropdown);
  QCommandLineOption convert("convert", "With --screenshot: convert the files first.");
  parser.addOption(convert);
  parser.addPositionalArgument("files", "Video files to add to the list.", "[file...]");
  parser.process(app);

  InstallPreviewWindow();
  MainWindow Form1;
  if (parser.isSet(destination)) Form1.SetDestination(parser.value(destination));
  Form1.show();
  if (!parser.positionalArguments().isEmpty()) Form1.AddFiles(parser.positionalArguments());
  if (parser.isSet(screenshot)) {
    const QString file = parser.value(screenshot);
    const QString dropFile = parser.value(dropdown);
    auto grab = [&Form1, file, dropFile] {
      bool saved = Form1.grab().save(file, "PNG");
      if (!dropFile.isEmpty()) {
        Form1.ProfileBox->DropDown();
        Form1.ProfileBox->List2MouseMove(2);
        Form1.ProfileBox->List1MouseMove(1);
        QApplication::processEvents();
        saved = Form1.ProfileBox->poppanel->grab().save(dropFile, "PNG") && saved;
        Form1.ProfileBox->CloseUp();
      }
      QApplication::exit(saved ? 0 : 1);
    };
    if (parser.isSet(convert)) {
      QTimer::singleShot(300, &Form1, [&Form1] { Form1.dxBarLargeButton3Click(); });
      auto* poll = new QTimer(&Form1);
      QObject::connect(poll, &QTimer::timeout, &Form1, [&Form1, poll, grab] {
        if (Form1.Encoder().Working()) return;
        poll->stop();
        QTimer::singleShot(300, &Form1, grab);
      });
      QTimer::singleShot(400, poll, [poll] { poll->start(100); });
    } else {
      QTimer::singleShot(800, &Form1, grab);
    }
  }
  return app.exec();
}
