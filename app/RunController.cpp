#include "app/RunController.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "app/WatermarkHook.h"
#include "profiles/OptionBuilder.h"
#include "profiles/ProfileError.h"
#include "runtime/FFLog.h"

namespace tellamo {

TRunController::TRunController(TEncoderPort& encoder, TQueue& queue, TSettingsRows& rows,
                               std::function<std::string()> destination, TPowerControl& power, TRunView view)
    : FEncoder(encoder),
      FQueue(queue),
      FRows(rows),
      FDestination(std::move(destination)),
      FPower(power),
      FView(std::move(view)) {
  FEncoder.OnProgress = [this](const TProgressInfo& info) { EncoderProgress(info); };
  FEncoder.OnTerminate = [this](const TTerminateInfo& info) { EncoderTerminate(info); };
  FEncoder.OnVideoInputHook = [this](THookInfo& info) { EncoderVideoInputHook(info); };
}

TRunController::~TRunController() {
  FEncoder.OnProgress = nullptr;
  FEncoder.OnTerminate = nullptr;
  FEncoder.OnVideoInputHook = nullptr;
}

void TRunController::Convert() {
  if (FEncoder.Working()) {
    if (FEncoder.Paused()) {
      FEncoder.Resume();
      UpdateStatus();
    }
    return;
  }
  ForgetLastRun();
  if (!BuildOptions()) return;
  const int rows = std::min<int>(FView.RowCount(), static_cast<int>(FQueue.Count()));
  if (rows == 0) return;
  for (int i = 0; i < rows; ++i)
    if (FView.RowChecked(i)) AddTask(i);
  if (FEncoder.TasksCount() > 0) {
    FStarted = FClock();
    FEncoder.Start(1);
    UpdateStatus();
  }
}

void TRunController::ForgetLastRun() {
  FQueue.rowOfTask.clear();
  FTaskLines.clear();
  FTaskFraction.clear();
}

// The option texts of every entry, from the settings rows and the destination; false (after a
// message) when they cannot be built.
bool TRunController::BuildOptions() {
  bool built = false;
  try {
    built = setformat(FRows, FDestination(), FQueue);
  } catch (const TProfileError& e) {
    FView.Message(TMessageKind::Warning, "Tellamo", QString::fromStdString(e.what()));
    return false;
  }
  if (!built) FView.Message(TMessageKind::Warning, "Tellamo", "Wrong Path!");
  return built;
}

// The task of one checked row, paired with the row when the engine takes it.
void TRunController::AddTask(int row) {
  TInputOptions& in = FQueue.inputs[static_cast<size_t>(row)];
  const int t = FEncoder.AddTask(in.FileName, &in);
  if (t < 0) {
    // No task was added, so the next task takes this index: the row is not paired.
    FView.SetFailed(row, QString::fromStdString(FEncoder.LastErrMsg()));
    return;
  }
  FQueue.rowOfTask.push_back(row);
  FTaskLines.push_back({row, false, false, {}});
  FTaskFraction.push_back(0.0);
  FView.SetProgress(row, 0);
  TOutputOptions& out = FQueue.outputs[static_cast<size_t>(row)];
  if (FEncoder.SetOutput(t, out.FileName, &out) < 0) {
    FFLogger().Log(this, llError, "Output of " + out.FileName + ": " + FEncoder.LastErrMsg());
    FView.Message(TMessageKind::Warning, "Tellamo", "wrong2!");
  }
}

void TRunController::Pause() {
  if (!FEncoder.Working() || FEncoder.Paused()) return;
  FEncoder.Pause();
  FView.SetStatus(StatusText(Elapsed(), std::nullopt) + "  Paused");
}

void TRunController::Stop() {
  if (FEncoder.Working()) FEncoder.Stop(true);
}

int TRunController::ProgressPercent(int64_t currentDuration, int64_t totalDuration) {
  if (totalDuration <= 0) return Busy;
  if (currentDuration <= 0) return 0;
  // In 128 bits, so that no duration overflows the product.
  const __int128 percent = static_cast<__int128>(currentDuration) * 100 / totalDuration;
  return static_cast<int>(percent > 100 ? 100 : percent);
}

void TRunController::EncoderProgress(const TProgressInfo& info) {
  const int k = info.TaskIndex;
  if (k < 0 || k >= static_cast<int>(FQueue.rowOfTask.size())) return;
  const int row = FQueue.rowOfTask[static_cast<size_t>(k)];
  if (row >= FView.RowCount()) return;  // the row was removed ("Remove All") during the run
  const int percent = ProgressPercent(info.CurrentDuration, info.TotalDuration);
  FView.SetProgress(row, percent);
  if (percent != Busy && k < static_cast<int>(FTaskFraction.size())) FTaskFraction[static_cast<size_t>(k)] = percent / 100.0;
  UpdateStatus();
}

void TRunController::EncoderTerminate(const TTerminateInfo& info) {
  const int k = info.TaskIndex;
  if (k >= 0) {
    if (k >= static_cast<int>(FQueue.rowOfTask.size())) return;
    const int row = FQueue.rowOfTask[static_cast<size_t>(k)];
    if (k < static_cast<int>(FTaskFraction.size())) FTaskFraction[static_cast<size_t>(k)] = 1.0;
    if (row >= FView.RowCount()) return;
    if (info.Exception)
      FView.SetFailed(row, QString::fromStdString(info.ExceptionMsg));
    else if (info.Finished)
      FView.SetProgress(row, 100);
    UpdateStatus();
    return;
  }
  // The whole run has ended.
  FEncoder.ClearTasks();
  ++FRunsEnded;
  FView.SetStatus(StatusText(Elapsed(), std::nullopt) + "  Done");
  if (ShutdownWhenDone) {
    FView.Message(TMessageKind::Information, "Tellamo", "shutdown");
    FPowerOffError.clear();
    if (!FPower.RequestPowerOff(QString::fromUtf8(PowerOffMessage), PowerOffDelaySeconds, FPowerOffError))
      FFLogger().Log(this, llError, "Power-off request failed: " + FPowerOffError.toStdString());
  }
}

void TRunController::EncoderVideoInputHook(THookInfo& info) {
  const int k = info.TaskIndex;
  if (k < 0 || k >= static_cast<int>(FTaskLines.size())) {
    info.StopHook = true;
    return;
  }
  TTaskLines& lines = FTaskLines[static_cast<size_t>(k)];
  if (!lines.Taken) {
    // The task's first frame: its lines are those of its entry now.
    std::lock_guard<std::mutex> guard(FEffectsLock);
    if (lines.Row >= 0 && lines.Row < static_cast<int>(FQueue.effects.size())) {
      const FileEffects& effects = FQueue.effects[static_cast<size_t>(lines.Row)];
      lines.hasWatermarks = effects.hasWatermarks && !effects.lines.empty();
      if (lines.hasWatermarks) lines.Lines = effects.lines;
    }
    lines.Taken = true;
  }
  if (!lines.hasWatermarks) {
    info.StopHook = true;
    return;
  }
  if (info.Bitmap) DrawWatermarkLines(*info.Bitmap, lines.Lines);
}

QString TRunController::StatusText(std::chrono::milliseconds elapsed, std::optional<double> fraction) {
  auto hms = [](int64_t ms) {
    const int64_t s = ms / 1000;
    return QString::asprintf("%.2d:%.2d:%.2d", static_cast<int>(s / 3600), static_cast<int>(s / 60 % 60),
                             static_cast<int>(s % 60));
  };
  QString text = "Elapsed " + hms(elapsed.count());
  if (const auto remaining = fraction ? RemainingTime(elapsed, *fraction) : std::nullopt)
    text += "  Remaining " + hms(remaining->count());
  return text;
}

double TRunController::RunFraction(const std::vector<double>& taskFractions) {
  if (taskFractions.empty()) return 0.0;
  double done = 0;
  for (double f : taskFractions) done += f;
  return done / static_cast<double>(taskFractions.size());
}

std::optional<std::chrono::milliseconds> TRunController::RemainingTime(std::chrono::milliseconds elapsed,
                                                                       double fraction) {
  if (!(fraction > 0.0 && fraction <= 1.0)) return std::nullopt;
  const double remaining = static_cast<double>(elapsed.count()) * (1.0 - fraction) / fraction;
  return std::chrono::milliseconds(std::llround(remaining));
}

std::chrono::milliseconds TRunController::Elapsed() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(FClock() - FStarted);
}

void TRunController::UpdateStatus() {
  if (FTaskFraction.empty()) return;
  FView.SetStatus(StatusText(Elapsed(), RunFraction(FTaskFraction)));
}

}  // namespace tellamo
