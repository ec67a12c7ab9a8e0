// Tellamo: the program entry. Creates the main window (which creates the "Save Profile As"
// dialog) and runs the message loop. Files named on the command line are added to the list.
//
//   tellamo [--screenshot FILE.png] [file...]
//
// --screenshot grabs the window into a PNG once it is shown and ends the program.
#include <QApplication>
#include <QCommandLineParser>
#include <QTimer>

#include "app/PreviewWindow.h"
#include "app/Unit1.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("Tellamo");
  QCommandLineParser parser;
  parser.addHelpOption();
  QCommandLineOption screenshot("screenshot", "Grab the window into a PNG file and quit.", "file");
  parser.addOption(screenshot);
  parser.addPositionalArgument("files", "Video files to add to the list.", "[file...]");
  parser.process(app);

  InstallPreviewWindow();
  TForm1 Form1;
  Form1.show();
  if (!parser.positionalArguments().isEmpty()) Form1.AddFiles(parser.positionalArguments());
  if (parser.isSet(screenshot)) {
    const QString file = parser.value(screenshot);
    QTimer::singleShot(800, &Form1, [&Form1, file] {
      const bool saved = Form1.grab().save(file, "PNG");
      QApplication::exit(saved ? 0 : 1);
    });
  }
  return app.exec();
}
