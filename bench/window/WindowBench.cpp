// The window's engine path timed: an offscreen main window with the real encoder converts the
// given files with a shipped preset, N at a time, and prints the wall time of the run.
//
//   bench_window <N|auto> <category> <preset file suffix> <destination> <file>...
//
// The window's saved list goes to a scratch file; run it with XDG_CONFIG_HOME pointing at a
// scratch folder too (bench/window.sh does), so that no remembered setting of the user changes.
#include <QApplication>
#include <QElapsedTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "app/MainWindow.h"
#include "runtime/Synchronize.h"

using namespace tellamo;

namespace {

class TNoPowerOff : public TPowerControl {
 public:
  bool RequestPowerOff(const QString&, int, QString&) override { return false; }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: %s <N|auto> <category> <preset suffix> <destination> <file>...\n", argv[0]);
    return 2;
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const std::string scratch = std::filesystem::temp_directory_path() / ("tellamo-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(scratch);
  TNoPowerOff power;
  MainWindowOptions o;
  o.QueueFile = QString::fromStdString(scratch + "/queue.xml");
  o.Power = &power;
  o.Messages = [](QWidget*, TMessageKind, const QString&, const QString& text) {
    std::fprintf(stderr, "message: %s\n", text.toUtf8().constData());
    return false;
  };
  int status = 0;
  {
    MainWindow form(o);
    auto& cat = form.Session().Catalogue();
    int j = -1;
    if (cat.SelectCategory(std::string_view(argv[2])))
      for (size_t i = 0; i < cat.xmlfilelist().size(); ++i)
        if (cat.xmlfilelist()[i].ends_with(argv[3])) j = static_cast<int>(i);
    if (j < 0) {
      std::fprintf(stderr, "no preset %s in %s\n", argv[3], argv[2]);
      return 2;
    }
    form.ChoosePreset(j);
    form.SetDestination(argv[4]);
    form.SetConversionsAtOnce(std::string(argv[1]) == "auto" ? 0 : std::atoi(argv[1]));
    QStringList files;
    for (int i = 5; i < argc; ++i) files << QString::fromLocal8Bit(argv[i]);
    form.AddFiles(files);
    const int taskSlots = form.Controller().TaskSlots();
    QElapsedTimer timer;
    timer.start();
    form.Convert();
    while (form.Encoder().Working() || form.Controller().Preparing()) {
      CheckSynchronize(5);
      QApplication::processEvents();
    }
    const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    for (int r = 0; r < form.RowCount(); ++r)
      if (form.RowState(r) != TQueueRowState::Finished) status = 1;
    std::printf("%s %d %.3f\n", argv[1], taskSlots, seconds);
    std::fprintf(stderr, "options: %s\n", form.Queue().outputs[0].Options.c_str());
    form.RemoveAll();
  }
  std::filesystem::remove_all(scratch);
  return status;
}
