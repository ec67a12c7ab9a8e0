#pragma once
// A long file of a window run converted in chunks. The chunks, their work folder beside the
// output, the resume of a crashed run and the join are tellamo-cli's (cli/chunks): the window
// runs the program on the one file with the option texts it built for the row, and reads the
// result from the program's report. The program's engine reports to its own main thread, which a
// worker thread of the window could not be; a process of its own keeps both apart, and a
// window that is killed leaves the finished chunks for the next run as the program does.
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <string>

class QProcess;
class QTemporaryDir;

namespace tellamo {

// What the window asks for one file.
struct TChunkedRequest {
  std::string Input;
  std::string InputOptions;
  std::string Options;     // the row's output option text (checked against the preset rules already)
  std::string Output;      // the planned output path; its folder and extension are the program's
  std::string PresetFile;  // the preset the texts came from ("" when none)
  std::string Existing;    // "rename", "overwrite" or "skip"
  std::string Chunks;      // "auto" or seconds ("10")
  int Jobs = 0;            // conversions at once; 0: auto
  bool QualityCheck = true;
};

// How it ended, from the program's report.
struct TChunkedOutcome {
  enum class TState { Finished, Failed, Stopped } State = TState::Failed;
  std::string Output;   // the published file ("" when none)
  std::string Message;  // why it failed or where it stopped
  int Total = -1, Encoded = -1, Reused = -1;  // chunks, when it was cut into chunks
};

class TChunkedRun : public QObject {
 public:
  // `program` is tellamo-cli's path.
  explicit TChunkedRun(QString program, QObject* parent = nullptr);
  ~TChunkedRun() override;

  // Starts the program; `ended` is called (on this thread) once it has ended.
  void Start(const TChunkedRequest& request, std::function<void(const TChunkedOutcome&)> ended);
  // Asks the program to stop cleanly (as Ctrl-C): the finished chunks stay for the next run.
  void Stop();
  bool Running() const;

  // The program's arguments for `request`, its report written to `report`.
  static QStringList Arguments(const TChunkedRequest& request, const QString& report);
  // The outcome the report's text gives (its first result); Failed with `fallback` when the
  // report cannot be read.
  static TChunkedOutcome ReadReport(const QByteArray& report, const std::string& fallback);

 private:
  void Ended();

  QString FProgram;
  QProcess* FProcess = nullptr;
  std::unique_ptr<QTemporaryDir> FReportFolder;
  std::function<void(const TChunkedOutcome&)> FEnded;
};

// tellamo-cli beside the window's program.
QString ChunkProgramPath();

}  // namespace tellamo
