#include "app/RunController.h"

#include <algorithm>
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
  FEncoder.OnProgress = [this](const TProgressInfo& info) { FFEncoder1Progress(info); };
  FEncoder.OnTerminate = [this](const TTerminateInfo& info) { FFEncoder1Terminate(info); };
  FEncoder.OnVideoInputHook = [this](THookInfo& info) { FFEncoder1VideoInputHook(info); };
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
  FQueue.rowOfTask.clear();
  FTaskLines.clear();
  FTaskFraction.clear();
  bool built = false;
  try {
    built = setformat(FRows, FDestination(), FQueue);
  } catch (const TProfileError& e) {
    FView.Message(TMessageKind::Warning, "Tellamo", QString::fromStdString(e.what()));
    return;
  }
  if (!built) {
    FView.Message(TMessageKind::Warning, "Tellamo", "Wrong Path!");
    return;
  }
  const int rows = std::min<int>(FView.RowCount(), static_cast<int>(FQueue.Count()));
  if (rows == 0) return;
  for (int i = 0; i < rows; ++i) {
    if (!FView.RowChecked(i)) continue;
    TInputOptions& in = FQueue.inputs[static_cast<size_t>(i)];
    const int t = FEncoder.AddTask(in.FileName, &in);
    if (t < 0) {
      // No task was added, so the next task takes this index: the row is not paired.
      FView.SetFailed(i, QString::fromStdString(FEncoder.LastErrMsg()));
      continue;
    }
    FQueue.rowOfTask.push_back(i);
    FTaskLines.push_back({i, false, false, {}});
    FTaskFraction.push_back(0.0);
    FView.SetProgress(i, 0);
    TOutputOptions& out = FQueue.outputs[static_cast<size_t>(i)];
    if (FEncoder.SetOutput(t, out.FileName, &out) < 0) {
      FFLogger().Log(this, llError, "Output of " + out.FileName + ": " + FEncoder.LastErrMsg());
      FView.Message(TMessageKind::Warning, "Tellamo", "wrong2!");
    }
  }
  if (FEncoder.TasksCount() > 0) {
    FStarted = std::chrono::steady_clock::now();
    FEncoder.Start(1);
    UpdateStatus();
  }
}

void TRunController::Pause() {
  if (!FEncoder.Working() || FEncoder.Paused()) return;
  FEncoder.Pause();
  FView.SetStatus(StatusText(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                                   FStarted),
                             std::nullopt) +
                  "  Paused");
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

void TRunController::FFEncoder1Progress(const TProgressInfo& info) {
  const int k = info.TaskIndex;
  if (k < 0 || k >= static_cast<int>(FQueue.rowOfTask.size())) return;
  const int row = FQueue.rowOfTask[static_cast<size_t>(k)];
  if (row >= FView.RowCount()) return;  // the row was removed ("Remove All") during the run
  const int percent = ProgressPercent(info.CurrentDuration, info.TotalDuration);
  FView.SetProgress(row, percent);
  if (percent != Busy && k < static_cast<int>(FTaskFraction.size())) FTaskFraction[static_cast<size_t>(k)] = percent / 100.0;
  UpdateStatus();
}

void TRunController::FFEncoder1Terminate(const TTerminateInfo& info) {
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
  FView.SetStatus(StatusText(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                                    FStarted),
                             std::nullopt) +
                  "  Done");
  if (shutdown) {
    FView.Message(TMessageKind::Information, "Tellamo", "shutdown");
    FPowerOffError.clear();
    if (!FPower.RequestPowerOff(QString::fromUtf8(PowerOffMessage), PowerOffDelaySeconds, FPowerOffError))
      FFLogger().Log(this, llError, "Power-off request failed: " + FPowerOffError.toStdString());
  }
}

void TRunController::FFEncoder1VideoInputHook(THookInfo& info) {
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
      if (lines.hasWatermarks) lines.tr = effects.lines;
    }
    lines.Taken = true;
  }
  if (!lines.hasWatermarks) {
    info.StopHook = true;
    return;
  }
  if (info.Bitmap) DrawWatermarkLines(*info.Bitmap, lines.tr);
}

QString TRunController::StatusText(std::chrono::milliseconds elapsed, std::optional<double> fraction) {
  auto hms = [](int64_t ms) {
    const int64_t s = ms / 1000;
    return QString::asprintf("%.2d:%.2d:%.2d", static_cast<int>(s / 3600), static_cast<int>(s / 60 % 60),
                             static_cast<int>(s % 60));
  };
  QString text = "Elapsed " + hms(elapsed.count());
  if (fraction && *fraction > 0.0 && *fraction <= 1.0) {
    const double remaining = static_cast<double>(elapsed.count()) * (1.0 - *fraction) / *fraction;
    text += "  Remaining " + hms(static_cast<int64_t>(remaining));
  }
  return text;
}

void TRunController::UpdateStatus() {
  if (FTaskFraction.empty()) return;
  double done = 0;
  for (double f : FTaskFraction) done += f;
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - FStarted);
  FView.SetStatus(StatusText(elapsed, done / static_cast<double>(FTaskFraction.size())));
}

}  // namespace tellamo
