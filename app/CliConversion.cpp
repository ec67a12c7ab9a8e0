/*
 * Starts tellamo-cli as soon as it is constructed, with the caller's arguments plus a report
 * written to standard output. When the process ends, or fails to start, Ended turns the first
 * entry of that JSON report into a TResult for the callback.
 */
#include "app/CliConversion.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

namespace tellamo {

TCliConversion::TCliConversion(const QString& cli, QStringList arguments, std::function<void(const TResult&)> ended,
                               QObject* parent)
    : QObject(parent), FCli(cli), FProcess(new QProcess(this)), FEnded(std::move(ended)) {
  // The channels are kept separate so that standard output holds only the JSON report, and
  // standard error can supply the program's last line.
  FProcess->setProcessChannelMode(QProcess::SeparateChannels);
  connect(FProcess, &QProcess::finished, this, [this] { Ended(); });
  connect(FProcess, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
    if (error == QProcess::FailedToStart) Ended();
  });
  arguments << "--report" << "-";
  FProcess->start(cli, arguments);
}

TCliConversion::~TCliConversion() {
  if (FProcess->state() == QProcess::NotRunning) return;
  FProcess->disconnect(this);
  FProcess->terminate();
  if (!FProcess->waitForFinished(5000)) {
    FProcess->kill();
    FProcess->waitForFinished(2000);
  }
}

void TCliConversion::Ended() {
  TResult result;
  result.Started = FProcess->error() != QProcess::FailedToStart;
  const QJsonArray report = QJsonDocument::fromJson(FProcess->readAllStandardOutput()).array();
  const QJsonObject entry = report.isEmpty() ? QJsonObject() : report.first().toObject();
  result.State = entry.value("result").toString();
  // Both a converted file and an output that already existed count as converted, but only when the
  // program exits normally with code 0.
  result.Converted = result.Started && FProcess->exitStatus() == QProcess::NormalExit && FProcess->exitCode() == 0 &&
                     (result.State == "finished" || result.State == "exists");
  result.Output = entry.value("output").toString();
  // The report gives the duration in seconds; multiplying by 1e6 gives microseconds.
  result.Duration = static_cast<int64_t>(entry.value("duration").toDouble(-1) * 1e6);
  if (!result.Started) {
    result.Message = FCli + " could not be started: " + FProcess->errorString();
  } else if (!result.Converted) {
    result.Message = entry.value("message").toString();
    // Without a report entry (the command line itself was refused) the program's last words.
    if (result.Message.isEmpty())
      result.Message = QString::fromUtf8(FProcess->readAllStandardError()).trimmed().section('\n', -1);
    if (result.Message.isEmpty()) result.Message = "tellamo-cli ended with status " + QString::number(FProcess->exitCode());
  }
  // Called once: the process's later signals (an error after the end) go nowhere.
  FProcess->disconnect(this);
  if (FEnded) FEnded(result);
}

}  // namespace tellamo
