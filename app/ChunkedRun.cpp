/*
 * Runs tellamo-cli as a child process, one file per Start, and turns the JSON report it writes
 * into a TChunkedOutcome. Start builds the arguments, points the report into a fresh temporary
 * folder and connects the process's end to Ended. Ended reads the report and passes the outcome to
 * the callback once. Start may be called again from inside that callback for the next file.
 */
#include "app/ChunkedRun.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

namespace tellamo {

QString ChunkProgramPath() { return QCoreApplication::applicationDirPath() + "/tellamo-cli"; }

TChunkedRun::TChunkedRun(QString program, QObject* parent) : QObject(parent), FProgram(std::move(program)) {}

// Disconnecting first keeps Ended, and so the callback, from running while the object is being
// destroyed. The program gets ten seconds to stop before it is killed.
TChunkedRun::~TChunkedRun() {
  if (Running()) {
    // The window goes: the program stops as after Ctrl-C and its finished chunks stay.
    FProcess->disconnect(this);
    FProcess->terminate();
    if (!FProcess->waitForFinished(10000)) FProcess->kill();
    FProcess->waitForFinished(2000);
  }
}

bool TChunkedRun::Running() const { return FProcess && FProcess->state() != QProcess::NotRunning; }

// For Output "/films/out.mkv", an empty Existing and Jobs 0, this gives "--extension .mkv",
// "--existing rename", "--jobs auto" and "-o /films". The file's own name is not passed on.
QStringList TChunkedRun::Arguments(const TChunkedRequest& request, const QString& report) {
  const QFileInfo output(QString::fromStdString(request.Output));
  QStringList args;
  if (!request.PresetFile.empty()) args << "--profile" << QString::fromStdString(request.PresetFile);
  args << "--options" << QString::fromStdString(request.Options);
  if (!request.InputOptions.empty()) args << "--input-options" << QString::fromStdString(request.InputOptions);
  if (!output.suffix().isEmpty()) args << "--extension" << "." + output.suffix();
  args << "--existing" << QString::fromStdString(request.Existing.empty() ? "rename" : request.Existing);
  args << "--chunks" << QString::fromStdString(request.Chunks);
  if (!request.QualityCheck) args << "--quality-check" << "off";
  args << "--jobs" << (request.Jobs > 0 ? QString::number(request.Jobs) : QString("auto"));
  args << "--report" << report << "-o" << output.absolutePath();
  // Whatever the file is called, it is no option.
  args << "--" << QString::fromStdString(request.Input);
  return args;
}

TChunkedOutcome TChunkedRun::ReadReport(const QByteArray& report, const std::string& fallback) {
  TChunkedOutcome outcome;
  const QJsonDocument doc = QJsonDocument::fromJson(report);
  // Empty or broken text, or an array whose first element is not an object, gives the default
  // Failed state with the fallback message.
  if (!doc.isArray() || doc.array().isEmpty() || !doc.array().first().isObject()) {
    outcome.Message = fallback;
    return outcome;
  }
  const QJsonObject r = doc.array().first().toObject();
  const QString result = r.value("result").toString();
  outcome.State = result == "finished"  ? TChunkedOutcome::TState::Finished
                  : result == "stopped" ? TChunkedOutcome::TState::Stopped
                                        : TChunkedOutcome::TState::Failed;
  if (r.value("output").isString()) outcome.Output = r.value("output").toString().toStdString();
  outcome.Message = r.value("message").toString().toStdString();
  if (outcome.State == TChunkedOutcome::TState::Failed && outcome.Message.empty()) outcome.Message = fallback;
  const QJsonObject chunks = r.value("chunks").toObject();
  if (!chunks.isEmpty()) {
    outcome.Total = chunks.value("total").toInt(-1);
    outcome.Encoded = chunks.value("encoded").toInt(-1);
    outcome.Reused = chunks.value("reused").toInt(-1);
  }
  return outcome;
}

void TChunkedRun::Start(const TChunkedRequest& request, std::function<void(const TChunkedOutcome&)> ended) {
  FEnded = std::move(ended);
  // Replacing the folder deletes the previous run's folder and its report, so Ended cannot read an
  // old report.
  FReportFolder = std::make_unique<QTemporaryDir>();
  // The last file's process may be the one whose end called this.
  if (FProcess) {
    FProcess->disconnect(this);
    FProcess->deleteLater();
  }
  FProcess = new QProcess(this);
  FProcess->setProgram(FProgram);
  FProcess->setArguments(Arguments(request, FReportFolder->filePath("report.json")));
  // Both output channels are merged and sent to the null device, so the program's log is thrown
  // away and can never fill a pipe and stall the program.
  FProcess->setProcessChannelMode(QProcess::MergedChannels);
  FProcess->setStandardOutputFile(QProcess::nullDevice());
  connect(FProcess, &QProcess::finished, this, [this] { Ended(); });
  // A program that fails to start emits no finished signal, so Ended is called from here. Other
  // errors, such as a crash, are followed by finished.
  connect(FProcess, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
    if (error == QProcess::FailedToStart) Ended();
  });
  FProcess->start();
}

void TChunkedRun::Stop() {
  if (Running()) FProcess->terminate();
}

void TChunkedRun::Ended() {
  if (!FEnded) return;
  QFile file(FReportFolder ? FReportFolder->filePath("report.json") : QString());
  const QByteArray report = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  const std::string fallback = FProcess->error() == QProcess::FailedToStart
                                   ? FProgram.toStdString() + " could not be started: " + FProcess->errorString().toStdString()
                                   : "the chunked conversion ended without a result";
  const TChunkedOutcome outcome = ReadReport(report, fallback);
  // FEnded is cleared before the call, so a later signal does nothing. A Start made inside the
  // callback installs its own callback after the clearing.
  std::exchange(FEnded, nullptr)(outcome);
}

}  // namespace tellamo
