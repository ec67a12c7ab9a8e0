#pragma once
// One conversion by tellamo-cli in a process of its own (started directly, no shell), its result
// read from the program's JSON report. The window uses it where the command line already does the
// whole job: a watched folder's file with its rule's preset, files joined into one.
#include <QObject>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>

class QProcess;

namespace tellamo {

class TCliConversion : public QObject {
 public:
  struct TResult {
    bool Started = false;    // the program ran
    bool Converted = false;  // it ended well, and its (first) file finished or its output existed
    QString State;           // the report's result: "finished", "failed", "exists", ...
    QString Output;          // the output file ("" when none was made)
    QString Message;         // why it failed
    int64_t Duration = -1;   // of the output's source, µs
  };
  // Starts `cli` with `arguments` and "--report -"; `ended` gets the result once it has ended.
  TCliConversion(const QString& cli, QStringList arguments, std::function<void(const TResult&)> ended,
                 QObject* parent = nullptr);
  // A conversion still running is ended with SIGTERM and waited for (it leaves only temporary
  // files); `ended` is not called then.
  ~TCliConversion() override;

 private:
  void Ended();
  QString FCli;
  QProcess* FProcess = nullptr;
  std::function<void(const TResult&)> FEnded;
};

}  // namespace tellamo
