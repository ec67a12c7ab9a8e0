// Tellamo: the program entry. Creates the main window (which creates the "Save Profile As"
// dialog) and runs the message loop. Files named on the command line are added to the list.
//
//   tellamo [--destination FOLDER] [--screenshot FILE.png [--dropdown FILE.png]
//           [--convert [--stop-in-row ROW]]] [file...]
//
// --screenshot grabs the window into a PNG once it is shown and ends the program; with
// --dropdown FILE.png the opened profile drop-down is grabbed too; with --convert the checked
// files are converted first and the window is grabbed when the run has ended; --stop-in-row
// presses Stop once that row (counted from 0) is a third done.
#include <QApplication>
#include <QCommandLineParser>
#include <QTableWidget>
#include <QTimer>

#include "app/MainWindow.h"
#include "app/PreviewWindow.h"
#include "app/ProfileBox.h"
#include "app/ProgressDelegate.h"
#include "profiles/PassPlan.h"
#include "profiles/PrivateFolders.h"
#include "runtime/OpenFileLimit.h"

using namespace tellamo;

namespace {

struct TCommandLine {
  QString Destination;  // empty: the window's default
  QString Screenshot;   // empty: no screenshot
  QString DropDownShot;
  bool Convert = false;
  int StopInRow = -1;  // -1: the run is not stopped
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
  QCommandLineOption stopInRow("stop-in-row", "With --convert: press Stop once this row is a third done.", "row");
  parser.addOption(stopInRow);
  parser.addPositionalArgument("files", "Video files to add to the list.", "[file...]");
  parser.process(app);
  bool rowGiven = false;
  const int row = parser.value(stopInRow).toInt(&rowGiven);
  return {parser.value(destination), parser.value(screenshot), parser.value(dropdown), parser.isSet(convert),
          rowGiven ? row : -1, parser.positionalArguments()};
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
  QObject::connect(poll, &QTimer::timeout, &window, [&window, poll, grab, stopRow = options.StopInRow] {
    if (window.Encoder().Working() || window.Controller().Preparing()) {
      const QTableWidgetItem* cell = stopRow >= 0 ? window.FileList->item(stopRow, MainWindow::ColProcess) : nullptr;
      if (cell && cell->data(TProgressDelegate::StateRole).toInt() == TProgressDelegate::Working &&
          cell->data(TProgressDelegate::ValueRole).toInt() >= 33)
        window.Stop();
      return;
    }
    poll->stop();
    QTimer::singleShot(300, &window, grab);
  });
  QTimer::singleShot(400, poll, [poll] { poll->start(100); });
}

}  // namespace

int main(int argc, char** argv) {
  RaiseOpenFileLimit();
  QApplication app(argc, argv);
  QApplication::setApplicationName("Tellamo");
  const TCommandLine options = ParseCommandLine(app);

  InstallPreviewWindow();
  // A window killed at once could not remove the private folders of its two-run outputs and
  // of its preview clips.
  RemoveStalePassFolders();
  RemoveStalePrivateFolders(PreviewFolderKind());
  MainWindow window;
  if (!options.Destination.isEmpty()) window.SetDestination(options.Destination);
  window.show();
  if (!options.Files.isEmpty()) window.AddFiles(options.Files);
  if (!options.Screenshot.isEmpty()) ScheduleScreenshot(window, options);
  return app.exec();
}
