// The window with a long list: an offscreen main window adds the given files (the rows appear,
// the probes run on a worker), saves the list, and a second window restores it. Prints how long
// each step kept the window's thread, and the longest the event loop waited for its turn while
// the added files were probed.
//
//   bench_queue <queue file> <file>...
//
// Run it with XDG_CONFIG_HOME pointing at a scratch folder (bench/queue.sh does), so that no
// remembered setting of the user changes.
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <cstdio>
#include <string>

#include "app/MainWindow.h"

using namespace tellamo;

namespace {

class TNoPowerOff : public TPowerControl {
 public:
  bool RequestPowerOff(const QString&, int, QString&) override { return false; }
};

MainWindowOptions Options(const QString& queueFile, TPowerControl& power) {
  MainWindowOptions o;
  o.QueueFile = queueFile;
  o.Power = &power;
  o.Messages = [](QWidget*, TMessageKind, const QString&, const QString& text) {
    std::fprintf(stderr, "message: %s\n", text.left(300).toUtf8().constData());
    return false;
  };
  return o;
}

double Seconds(const QElapsedTimer& timer) { return static_cast<double>(timer.nsecsElapsed()) / 1e9; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <queue file> <file>...\n", argv[0]);
    return 2;
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const QString queueFile = QString::fromLocal8Bit(argv[1]);
  QStringList files;
  for (int i = 2; i < argc; ++i) files << QString::fromLocal8Bit(argv[i]);
  TNoPowerOff power;
  int status = 0;
  {
    MainWindow form(Options(queueFile, power));
    QElapsedTimer timer;
    timer.start();
    form.AddFiles(files);  // the rows, and the list saved
    const double add = Seconds(timer);
    const int rows = form.RowCount();
    // The event loop while the probes run: a timer that should fire every 10 ms.
    qint64 longestWait = 0;
    QElapsedTimer sinceTick;
    sinceTick.start();
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] { longestWait = std::max(longestWait, sinceTick.restart()); });
    tick.start(10);
    timer.restart();
    while (form.AddProbing() && timer.elapsed() < 600000) QApplication::processEvents(QEventLoop::AllEvents, 10);
    const double probing = Seconds(timer);
    tick.stop();
    timer.restart();
    form.SetRowChecked(0, false);  // a change: the list is saved again
    const double save = Seconds(timer);
    std::printf("rows %d  add %.3f s  probing %.1f s (longest event-loop wait %lld ms)  save %.3f s\n", rows, add,
                probing, static_cast<long long>(longestWait), save);
    if (rows != files.size()) status = 1;
  }
  {
    QElapsedTimer timer;
    timer.start();
    MainWindow again(Options(queueFile, power));  // restores the list; its probes start on a worker
    const double load = Seconds(timer);
    std::printf("restored rows %d  load %.3f s\n", again.RowCount(), load);
    if (again.RowCount() != files.size()) status = 1;
  }
  return status;
}
