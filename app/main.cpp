// Tellamo: the program entry. Creates the main window (which creates the "Save Profile As"
// dialog) and runs the message loop. Files named on the command line are added to the list.
//
//   tellamo [--screenshot FILE.png] [file...]
//
// --screenshot grabs the window into a PNG once it is shown and ends the program; with
// --dropdown FILE.png the opened profile drop-down is grabbed too.
#include <QApplication>
#include <QCommandLineParser>
#include <QTimer>

#include "app/PreviewWindow.h"
#include "app/ProfileBox.h"
#include "app/Unit1.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("Tellamo");
  QCommandLineParser parser;
  parser.addHelpOption();
  QCommandLineOption screenshot("screenshot", "Grab the window into a PNG file and quit.", "file");
  parser.addOption(screenshot);
  QCommandLineOption dropdown("dropdown", "With --screenshot: grab the profile drop-down too.", "file");
  parser.addOption(dropdown);
  parser.addPositionalArgument("files", "Video files to add to the list.", "[file...]");
  parser.process(app);

  InstallPreviewWindow();
  TForm1 Form1;
  Form1.show();
  if (!parser.positionalArguments().isEmpty()) Form1.AddFiles(parser.positionalArguments());
  if (parser.isSet(screenshot)) {
    const QString file = parser.value(screenshot);
    const QString dropFile = parser.value(dropdown);
    QTimer::singleShot(800, &Form1, [&Form1, file, dropFile] {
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
    });
  }
  return app.exec();
}
