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

namespace {

struct TCommandLine {
  QString Destination;  // empty: the window's default
  QString Screenshot;   // empty: no screenshot
  QString DropDownShot;
  bool Convert = false;
  QStringList Files;
};

TCommandLine ParseCommandLine(const QApplication& app) {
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
  return {parser.value(destination), parser.value(screenshot), parser.value(dropdown), parser.isSet(convert),
          parser.positionalArguments()};
}

// Grabs the window (and the opened drop-down) into the PNG files and ends the program.
void GrabAndQuit(MainWindow& window, const QString& file, const QString& dropDownFile) {
  bool saved = window.grab().save(file, "PNG");
  if (!dropDownFile.isEmpty()) {
    window.ProfileBox->DropDown();
    window.ProfileBox->HoverCategory(2);
    window.ProfileBox->HoverPreset(1);
    QApplication::processEvents();
    saved = window.ProfileBox->DropDownPanel->grab().save(dropDownFile, "PNG") && saved;
    window.ProfileBox->CloseUp();
  }
  QApplication::exit(saved ? 0 : 1);
}

// The screenshot once the window has been shown, or, with --convert, once the run it starts has
// ended.
void ScheduleScreenshot(MainWindow& window, const TCommandLine& options) {
  auto grab = [&window, file = options.Screenshot, dropFile = options.DropDownShot] {
    GrabAndQuit(window, file, dropFile);
  };
  if (!options.Convert) {
    QTimer::singleShot(800, &window, grab);
    return;
  }
  QTimer::singleShot(300, &window, [&window] { window.Convert(); });
  auto* poll = new QTimer(&window);
  QObject::connect(poll, &QTimer::timeout, &window, [&window, poll, grab] {
    if (window.Encoder().Working()) return;
    poll->stop();
    QTimer::singleShot(300, &window, grab);
  });
  QTimer::singleShot(400, poll, [poll] { poll->start(100); });
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("Tellamo");
  const TCommandLine options = ParseCommandLine(app);

  InstallPreviewWindow();
  MainWindow window;
  if (!options.Destination.isEmpty()) window.SetDestination(options.Destination);
  window.show();
  if (!options.Files.isEmpty()) window.AddFiles(options.Files);
  if (!options.Screenshot.isEmpty()) ScheduleScreenshot(window, options);
  return app.exec();
}
