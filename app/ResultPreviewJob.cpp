/*
 * Runs the preview on its own std::thread: Start launches Run, which checks and probes the input,
 * converts the span and then decodes the source's and the clip's pictures. Progress and Done are
 * posted back to this object's thread. FCancel is shared with the worker, which reads it in the
 * conversion and in each decode callback.
 */
#include "app/ResultPreviewJob.h"

#include <QMetaObject>
#include <filesystem>
#include <system_error>

#include "app/DecoderProbe.h"
#include "decoder/FFDecode.h"
#include "runtime/InputGuard.h"

namespace tellamo {

TResultPreviewJob::TResultPreviewJob(TRequest request, QObject* parent)
    : QObject(parent), FRequest(std::move(request)) {
  FRequest.Rows.OnRowChanged = nullptr;  // nothing of the window is called from the worker
}

TResultPreviewJob::~TResultPreviewJob() {
  // Cancel first so that the worker stops at its next check, then join, because Run uses this
  // object's members until it returns.
  FCancel = true;
  if (FWorker.joinable()) FWorker.join();
  if (!FFolderTaken && !FPreview.Folder.empty()) {
    std::error_code error;
    std::filesystem::remove_all(FPreview.Folder, error);
  }
}

void TResultPreviewJob::Start() {
  // A job's thread is started only once; later calls return here.
  if (FWorker.joinable()) return;
  FRunning = true;
  ++FWorkersAtWork;
  FWorker = std::thread([this] {
    Run();
    --FWorkersAtWork;
  });
}

std::string TResultPreviewJob::TakeFolder() {
  FFolderTaken = true;
  return FPreview.Folder;
}

void TResultPreviewJob::Report(int percent, const char* stage) {
  // Only changes are posted, since the mapped percents repeat: raw 1 and 2 become 0 and 1, raw 1
  // already maps to 0.
  if (percent == FReported) return;
  FReported = percent;
  const QString text = QString::fromUtf8(stage);
  QMetaObject::invokeMethod(this, [this, percent, text] { emit Progress(percent, text); }, Qt::QueuedConnection);
}

// The conversion takes most of the time: 0 … 80; then the source's pictures and the clip's.
void TResultPreviewJob::Run() {
  const std::string& input = FRequest.Input;
  TProbeInfo info;
  Report(0, "Reading the file");
  if (const std::string problem = InputFileProblem(input); !problem.empty()) {
    FPreview.Error = problem;
  } else {
    TFFDecoder decoder;
    decoder.SetTriggerEventInMainThread(false);
    if (!ProbeWithDecoder(decoder, input, info)) FPreview.Error = "the file cannot be read";
  }
  if (FPreview.Error.empty()) {
    TResultPreviewControl control;
    control.Cancel = &FCancel;
    control.Progress = [this](int percent) { Report(percent * 80 / 100, "Converting"); };
    MakeResultPreview(input, info.Duration, info.Facts, FRequest.Effects, FRequest.Rows, FPreview, control);
  }
  if (FPreview.Error.empty()) {
    // Makes a decode callback starting at `from`: the decode's 0…100 adds 0…10, so the source half
    // done reads 85; it returns false once Cancel was set.
    auto follow = [this](int from, const char* stage) {
      return [this, from, stage](int percent) {
        Report(from + percent / 10, stage);
        return !FCancel.load();
      };
    };
    // A side without pictures (an audio-only target) says why in its pane.
    DecodeSpanFrames(input, FPreview.ClipStartUs, FPreview.ClipUs, FRequest.PaneSize, FRequest.BudgetBytes, FSource,
                     follow(80, "Reading the source"));
    if (!FCancel.load())
      DecodeSpanFrames(FPreview.Output, 0, FPreview.ClipUs, FRequest.PaneSize, FRequest.BudgetBytes, FResult,
                       follow(90, "Reading the result"));
  }
  if (FCancel.load()) FPreview.Error = kResultPreviewCancelled;
  QMetaObject::invokeMethod(
      this,
      [this] {
        FRunning = false;
        emit Done();
      },
      Qt::QueuedConnection);
}

}  // namespace tellamo
