#pragma once
// "Preview result" off the window's thread: probes the file, converts its five seconds into a
// temporary folder and decodes those seconds of the source and of the clip ahead into memory, on
// a worker thread of its own, reporting progress to the window's thread and stoppable at any time.
#include <QObject>
#include <QSize>
#include <QString>
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "app/ResultPreview.h"
#include "app/SpanFrames.h"
#include "profiles/QueueRecords.h"
#include "profiles/SettingsRows.h"

namespace tellamo {

class TResultPreviewJob : public QObject {
  Q_OBJECT
 public:
  struct TRequest {
    std::string Input;
    FileEffects Effects;
    TSettingsRows Rows;  // a copy: the user may change the settings meanwhile
    QSize PaneSize{480, 360};                    // the largest picture kept
    int64_t BudgetBytes = 64LL * 1000 * 1000;    // for all pictures of one side
  };

  explicit TResultPreviewJob(TRequest request, QObject* parent = nullptr);
  // Stops the worker and waits for it; the temporary folder goes too unless it was taken.
  ~TResultPreviewJob() override;
  TResultPreviewJob(const TResultPreviewJob&) = delete;
  TResultPreviewJob& operator=(const TResultPreviewJob&) = delete;

  void Start();
  // Asks the worker to stop at its next picture; Done follows with Cancelled() true.
  void Cancel() { FCancel = true; }
  bool Cancelled() const { return FCancel.load(); }
  bool Running() const { return FRunning.load(); }
  // How many workers of all jobs are still at work.
  static int WorkersAtWork() { return FWorkersAtWork.load(); }

  // After Done: the clip's facts (Error set when there is no clip) and the pictures of the span,
  // the source's and the clip's.
  const TResultPreview& Preview() const { return FPreview; }
  const TSpanFrames& SourceFrames() const { return FSource; }
  const TSpanFrames& ResultFrames() const { return FResult; }
  const std::string& Input() const { return FRequest.Input; }
  // The temporary folder becomes the caller's to remove.
  std::string TakeFolder();

 signals:
  // On the window's thread: the share done of the whole job, 0 … 100, and what it is doing.
  void Progress(int percent, const QString& stage);
  void Done();

 private:
  void Run();
  // Posts progress to the window's thread when the percent changed.
  void Report(int percent, const char* stage);

  TRequest FRequest;
  TResultPreview FPreview;
  TSpanFrames FSource, FResult;
  std::atomic<bool> FCancel{false}, FRunning{false};
  int FReported = -1;  // worker thread only
  bool FFolderTaken = false;
  std::thread FWorker;
  static inline std::atomic<int> FWorkersAtWork{0};
};

}  // namespace tellamo
