#pragma once
// The conversion run as the main window drives it: Convert (or Resume), Pause, Stop, the files of
// a run checked and opened on a worker before it starts, the progress and the end of each task in
// its row, the destination folder made when it is missing, what
// happens to outputs whose name is taken, the failures of a run gathered into one message, the end of the run with the optional power-off,
// and the input video hook that draws the watermark lines. It talks to the engine through TEncoderPort and to the
// window through TRunView, so it runs the same against the real encoder and a fake one.
#include <QString>
#include <QStringList>
#include <chrono>
#include <mutex>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/ChunkedRun.h"
#include "app/EncoderPort.h"
#include "app/GoalTries.h"
#include "app/Messages.h"
#include "app/OutputCheck.h"
#include "profiles/OptionBuilder.h"
#include "profiles/PassPlan.h"
#include "app/PowerOff.h"
#include "app/SourcePreparation.h"
#include "profiles/QualityGoals.h"
#include "profiles/QueueRecords.h"
#include "profiles/SettingsRows.h"
#include "runtime/OutputFiles.h"

namespace tellamo {

// What the window asks of its runs beyond the preset: the quality figure of every output, a
// quality floor and a size cap (a member at 0: the preset's, TPresetDocument <minssim>/<maxsize>),
// and long files in chunks (as tellamo-cli's --chunks: 0 auto, -1 off, else the chunk length in
// microseconds).
struct TRunChoices {
  bool QualityCheck = true;
  TQualityGoals Goals;
  int64_t ChunkLength = 0;
};

// How a row's task ended when it did not finish.
enum class TTaskEnd {
  Failed,   // it could not be converted; the message says why
  Stopped,  // Stop ended it while it ran; the message says where, and what was kept (StoppedText)
  Skipped,  // the run was stopped before the task began
  Exists,   // not converted: its output exists and existing outputs are skipped; the message is the output
  // It finished, but its output stays below the quality floor: the message says so ("finished,
  // but below the quality floor (SSIM 0.951 < 0.96)"); the best try is kept. Marked as a failure.
  BelowFloor,
};

// The window side of a run.
struct TRunView {
  std::function<int()> RowCount;
  std::function<bool(int row)> RowChecked;
  // Percent 0..100, or TRunController::Busy for a task of unknown length.
  std::function<void(int row, int percent)> SetProgress;
  // The row's task ended without finishing; for Failed, `message` says why.
  std::function<void(int row, TTaskEnd end, const QString& message)> SetEnded;
  // The row's task finished (optional).
  std::function<void(int row)> SetFinished;
  // The row's task finished and its output got `file`, another name than the option builder gave
  // (it was taken before the run, and "If the output exists" is Rename, or when the output was
  // published).
  std::function<void(int row, const QString& file)> SetPublished;
  // The row's output file as it is now: its path, and whether it is only the part that a stop
  // kept. Told when a task ends with a file on disk (optional).
  std::function<void(int row, const QString& file, bool partial)> SetOutputFile;
  // The time the row's running task still needs ("00:01:05", a range while uncertain, "" once it
  // ended or when it cannot be told yet) (optional).
  std::function<void(int row, const QString& text)> SetTimeLeft;
  // The row's finished output had a stream with a lossless encoder: "verified" or
  // "not lossless: <why>" (a difference fails the row instead).
  std::function<void(int row, const QString& lossless)> SetLossless;
  // Status bar text ("" clears it).
  std::function<void(const QString& text)> SetStatus;
  std::function<bool(TMessageKind kind, const QString& caption, const QString& text)> Message;
  // A line for the log panel about what the run did besides converting.
  std::function<void(const QString& text)> Note;
  // The row's task did not start after all (Stop after current, a row taken out of the run): the
  // row looks as it did before the run (optional).
  std::function<void(int row)> SetNotStarted;
  // The row's task was paused on its own, or resumed (optional).
  std::function<void(int row, bool paused)> SetRowPaused;
  // The run started, paused, resumed or ended: the window updates its commands.
  std::function<void()> RunStateChanged;
  // The preset file the settings came from, for the messages about its option text.
  std::function<std::string()> PresetFile;
  // The target limits of the preset the run converts with, taken when Convert is pressed (none
  // set: outputs are not checked).
  std::function<TPresetLimits()> Limits;
  // A finished row's output `file` was checked against those limits. A file that does not fit is
  // kept; the row says so.
  std::function<void(int row, const TConformanceResult& result, const QString& file)> SetConformance;
  // The quality figure of a finished row's output (SSIM, PSNR and the worst second).
  std::function<void(int row, const TQualityFigures& quality)> SetQuality;
  // The run has ended (finished or stopped), as `summary` says ("Done: 2 saved"); the window does
  // what "When the queue is done" asks with SavedOutputs() (optional).
  std::function<void(const QString& summary)> RunDone;
  // The quality floor and the size cap of the preset the run converts with (none: no goals).
  std::function<TQualityGoals()> PresetGoals;
  // Runs a call on the main thread later (from any thread). Without it outputs are checked at once.
  std::function<void(std::function<void()>)> Post;
};

class TRunController {
 public:
  static constexpr int Busy = -1;
  // The power-off request that "Shutdown when work done" sends.
  static constexpr const char* PowerOffMessage = "自动关机";
  static constexpr int PowerOffDelaySeconds = 100;

  // `destination` gives the destination folder text at the moment Convert is pressed.
  TRunController(TEncoderPort& encoder, TQueue& queue, TSettingsRows& rows, std::function<std::string()> destination,
                 TPowerControl& power, TRunView view);
  ~TRunController();
  TRunController(const TRunController&) = delete;
  TRunController& operator=(const TRunController&) = delete;

  // "  Convert  ": resumes a paused run; ignored while working or preparing. Otherwise checks the
  // settings and the destination text, then prepares the checked rows' files: each is checked and
  // opened (TEncoderPort::PrepareSource) on a worker thread when the view can Post, with
  // "Preparing…" in the status bar; a file that is gone or cannot be read fails its row. Only the
  // first batch's files (InputsAtOnce) stay open for their tasks; of the others the opening keeps
  // what the options need, and each later batch is opened again when the one before it ends.
  // Then builds the options from what the openings found, creates the destination folder when it
  // is missing, removes the partial files a killed run left there, applies ExistingOutputs and
  // starts one task per row of the first batch, in row order, with TaskSlots() of them running at
  // once; each batch is one engine run, the run ends after the last. A
  // row whose task cannot be set up fails at once; when the destination cannot be created every
  // checked row fails and nothing starts.
  void Convert();
  // The files of a run are being prepared (before its start, before a later batch or before its
  // second runs).
  bool Preparing() const { return FPreparation != nullptr; }
  // Files of the run have been converted and more are to come: the engine works, or the next
  // batch is being opened.
  bool Converting() { return FEncoder.Working() || (FEngineRuns > 0 && Preparing()) || Trying() || Chunking(); }
  // The further tries of outputs with a quality floor or a size cap are being made (after the
  // run's other conversions).
  bool Trying() const { return FTrying; }
  // The files in chunks are being converted (after the run's other conversions).
  bool Chunking() const { return FChunking; }
  // "  Pause  ": pauses a working run.
  void Pause();
  // "  Resume  ": continues a paused run.
  void Resume();
  // "  Stop  ": stops a working or paused run and waits until the engine has stopped. The tasks that
  // ran show "Stopped", those that had not begun "Skipped". While the files are being prepared,
  // the preparation is left after the file being opened and nothing starts: the rows show
  // "Skipped" (or "Stopped" when their first run was done).
  void Stop();

  // "Stop after current": the tasks converting now go on to their end and nothing else starts; the
  // rows that had not started look as they did before the run. While the run's first files are
  // being prepared nothing converts yet: it is Stop then. A file made in two runs whose first run
  // was done when it was asked for stays waiting.
  void StopAfterCurrent();
  bool StoppingAfterCurrent() const { return FStopAfterCurrent; }
  // One row of the running batch paused on its own, or resumed, while the others go on; false when
  // the row has no task in it that could still run. A row paused before its task began pauses as
  // it starts.
  bool PauseRow(int row);
  bool ResumeRow(int row);
  bool RowPaused(int row) const { return FPausedRows.count(row) > 0; }
  // A row of the run whose task has not begun is taken out of it: it is not converted and looks as
  // it did before the run. When the engine holds its task already, the tasks running go on to
  // their end, and the rest of the batch is handed over again without it (nothing running is
  // interrupted). False for a row that began or is no part of the run.
  bool DropRow(int row);

  // "Conversions at once": 0 is Auto, else the number of files converted at the same time.
  // During a run the new count applies to the tasks that have not started yet.
  void SetConversionsAtOnce(int count);
  int ConversionsAtOnce() const { return FConversionsAtOnce; }
  // The number of tasks a run keeps going: the chosen count, or for Auto the count AutoJobCount
  // gives for the profile's video encoder on this machine's cores (`cores`, 0: UsableCores()).
  int TaskSlots(unsigned cores = 0) const;
  // The FFmpeg name of the video encoder the settings rows choose ("mpeg4", "libx264"); "" when
  // there is none or the rows cannot be read.
  static std::string VideoEncoderName(const TSettingsRows& rows);

  // "Shutdown when work done".
  bool ShutdownWhenDone = false;
  // "If the output exists", applied when a run is built: Rename gives an output whose name is
  // taken on disk (or by another output of the run) the first free "name (n).ext"; Skip leaves
  // its row out of the run ("Skipped: exists"); Overwrite lets the engine replace the file when
  // the new output is complete.
  TExistingPolicy ExistingOutputs = TExistingPolicy::Rename;
  // "Quality check", "Quality floor…", "Size cap…" and "Chunks", applied when a run is built.
  // The rows the command line would cut into chunks leave the engine's run and are converted
  // after it by tellamo-cli (TChunkedRun), one file at a time; a work folder of an earlier run
  // that was cut short is offered to be resumed first.
  TRunChoices Choices;
  // tellamo-cli's path for the chunked files (ChunkProgramPath unless a test sets one).
  QString ChunkProgram = ChunkProgramPath();

  // The engine's events (bound to the port at construction).
  void EncoderProgress(const TProgressInfo& info);
  void EncoderTerminate(const TTerminateInfo& info);
  void EncoderVideoInputHook(THookInfo& info);
  // The task's drawer for pictures in their own format; nullptr when it has no watermark lines.
  std::shared_ptr<TPictureDrawer> EncoderPictureDrawer(int taskIndex);

  // Percent shown for a progress report: CurrentDuration × 100 / TotalDuration truncated toward
  // zero and kept within 0..100; Busy when the total is not known.
  static int ProgressPercent(int64_t currentDuration, int64_t totalDuration);
  // Share (0..1) of a run that is done, from the shares of its tasks: their mean, every task
  // counting alike, so that the tasks still to come weigh as much as the one that runs. 0 for a
  // run without tasks.
  static double RunFraction(const std::vector<double>& taskFractions);
  // Time still needed by a run that started `elapsed` ago and is at `fraction` (0..1) of its work,
  // at the pace so far; none while nothing is done yet (or for a fraction outside 0..1).
  static std::optional<std::chrono::milliseconds> RemainingTime(std::chrono::milliseconds elapsed, double fraction);
  // "Elapsed 00:01:02  Remaining 00:00:30" for a run that started `elapsed` ago and is at
  // `fraction` (0..1) of its work; the remaining part is left out while it cannot be estimated.
  // While less than UncertainShare of the work is done the estimate is a range (RemainingText);
  // while work remains it never reads 00:00:00.
  static QString StatusText(std::chrono::milliseconds elapsed, std::optional<double> fraction);
  // The time left after `elapsed` at `fraction` of the work, as the status bar and the rows show
  // it: "00:00:30"; "00:00:20 – 00:00:45" (two thirds to one and a half times the estimate) below
  // UncertainShare; at least "00:00:01" while the fraction is below 1; "finishing" at 1; "" when
  // nothing can be estimated.
  static QString RemainingText(std::chrono::milliseconds elapsed, double fraction);
  static constexpr double UncertainShare = 0.2;
  // A stopped row's text: "Stopped at 00:00:03.9 of 00:00:06 — kept as hd (2).m4v (partial)";
  // "… — nothing kept" without a file; the position and the length are left out when unknown
  // (negative), and without any of them it is just "Stopped".
  static QString StoppedText(int64_t atUs, int64_t totalUs, const QString& keptFile);
  // The end of a run in the status bar after "Done" or "Stopped": ": 2 saved, 1 kept partial
  // (hd (2).m4v), 1 skipped" with every output that got another name or is partial named.
  QString RunSummary() const;
  // The output files the last run saved (full paths), in row order.
  QStringList SavedOutputs() const;

  // How many inputs a run holds open at most: the rows are handed to the engine in batches of
  // this many (or of the conversions at once, when that is more), each opened as its batch comes.
  int InputsAtOnce = 32;

  // The clock the run's elapsed time is read from (steady_clock::now unless a test sets one).
  using TClock = std::function<std::chrono::steady_clock::time_point()>;
  void SetClock(TClock clock) { FClock = std::move(clock); }

  const std::vector<int>& rowOfTask() const { return FQueue.rowOfTask; }

  // The hook of a running task reads its entry's effects record on the worker thread when the
  // task starts (its first frame); whoever changes the queue's effects records or grows the queue
  // during a run holds this lock.
  std::unique_lock<std::mutex> LockEffects() { return std::unique_lock<std::mutex>(FEffectsLock); }
  // How many times the run ended with ClearTasks, and the last power-off error (tests, log).
  int RunsEnded() const { return FRunsEnded; }
  const QString& PowerOffError() const { return FPowerOffError; }

 private:
  // The watermark lines of one task, copied from its entry when the task starts, so that the
  // effects editor can change the entry while the task runs.
  struct TTaskLines {
    int Row = -1;
    bool Taken = false;
    bool hasWatermarks = false;
    std::vector<WatermarkLine> Lines;
  };
  // Task k's lines, taken from its entry on the first call; nullptr for an unknown task.
  TTaskLines* TakeTaskLines(int k);

  // What the run knows of a task besides its share done.
  struct TTaskRun {
    bool Began = false;  // the engine has started it (as far as the window can tell)
    bool Ended = false;  // it reported its end
    std::optional<std::chrono::steady_clock::time_point> FirstReport;  // its first progress report
    int64_t At = -1, Total = -1;  // its last reported position and length (µs)
  };
  // How a row of this run ended, for the summary.
  struct TRowOutcome {
    enum TKind { Saved, Partial, Stopped, Failed, Skipped } Kind = Saved;
    QString Output;        // the file's name (no folder) when it was saved or kept
    bool Renamed = false;  // it got another name than planned
  };
  void NoteOutcome(int row, TRowOutcome outcome);
  // Marks the tasks the engine starts as slots free up: it starts them in task order, as long as
  // fewer than FRunSlots of those started have ended.
  void FillRunSlots();
  // Task k has started, and with it every task before it.
  void TaskBegan(int k);

  // Outputs made in two runs (PlanPasses): every row that needs them has its first run in a
  // first engine run, and the rows whose first run finished go on with their second run in the
  // next; the row's bar shows 0-50 % for the first run and 50-100 % for the second.
  enum class TPhase { Single, First, Second };
  // The plans of the rows that need two runs; the rows whose plan cannot be made fail. The rows
  // that are converted.
  std::vector<int> PlanRowPasses(const std::vector<int>& rows);
  // After the first runs: prepares the second runs of the rows whose first run finished (and
  // the rows without a plan), which then start; false when there are none.
  bool StartSecondRuns();
  // The private folders of the plans go.
  void ForgetPasses();
  // The percent a row shows for its task's `percent` in the current phase.
  int RowPercent(int row, int percent) const;

  // Convert, step by step.
  void ForgetLastRun();
  // The options of every entry, with what the preparation found of the rows' files (none: the
  // settings and the destination text are checked, nothing more is known).
  bool BuildOptions(bool withFacts);
  std::vector<int> CheckedRows() const;
  // Prepares the files of `rows` (TEncoderPort::PrepareSource), on a worker when the view can
  // Post, and then calls `next` with the rows whose file is ready; the others have failed.
  using TPreparedNext = void (TRunController::*)(std::vector<int> rows);
  void PrepareSources(std::vector<int> rows, TPreparedNext next);
  // The worker has prepared every file: its results are taken and the run goes on.
  void PreparationEnded(TPreparedNext next);
  // The files are prepared (on the worker or, without Post, on this thread): the rows whose file
  // is not ready fail, `next` gets the others.
  void SourcesPrepared(TPreparedNext next);
  // "Preparing… 3 of 10" in the status bar.
  static QString PreparingText(int done, int count);
  void StopPreparing();
  // After the preparation: the run of the rows whose file is ready.
  void StartRun(std::vector<int> rows);
  // The rows of a phase go to the engine in batches (InputsAtOnce): `rows` wait for their batch.
  void BeginPhase(std::vector<int> rows);
  // The next waiting rows, at most one batch.
  std::vector<int> TakeBatch();
  int BatchSize() const;
  // The per-task records of the engine run that ended go; its tasks count as done for the phase.
  void ForgetBatch();
  // Prepares the next batch (opening its files on the worker), whose tasks then start; false when
  // no row waits.
  bool StartNextBatch();
  // After the preparation of a batch: its tasks start (when none can, the run goes on with the
  // next batch or ends).
  void StartBatchTasks(std::vector<int> rows);
  // The rows still waiting for their batch end as skipped (stopped, for second runs).
  void EndWaitingRows();
  // The engine lets its running tasks end and starts no other (HoldBack); the tasks not begun
  // then end without having started.
  void HoldEngine();
  // The row looks as before the run; it is no outcome of it.
  void LeaveUntouched(int row);
  // The task index of the row in the current batch, -1 without one.
  int TaskOfRow(int row) const;
  bool PrepareDestination(const std::vector<int>& rows);
  // The floor and the cap of this run: the window's choices before the preset's.
  TQualityGoals ChosenGoals() const;
  // The settings rows the run's options are built from: the window's, aimed at a size under the
  // cap when there is one (AimRowsAtSizeCap).
  TSettingsRows RowsForRun() const;
  // Puts the quality check and the run's goals on the rows' outputs.
  void ApplyGoals(const std::vector<int>& rows);
  // Fails the rows whose cap cannot be met (before anything is encoded) and aims the others'
  // video bit rate at their cap (PlanSizeCaps); keeps the option text the tries start from. The
  // rows that are converted.
  std::vector<int> PlanRowCaps(const std::vector<int>& rows);

  // The rows that go in chunks leave `rows` (those kept); when work folders of an earlier run
  // are there, the user is asked whether to resume them (No removes them).
  std::vector<int> TakeChunkedRows(const std::vector<int>& rows);
  void OfferChunkResume();
  // After the engine's run: the files in chunks, one at a time; false when there are none.
  bool StartChunkedRows();
  void NextChunkedRow();
  void FinishChunkedRow(int row, const TChunkedOutcome& outcome);

  // Outputs with a floor or a cap. When the row's conversion ended as `info` says, a try is
  // wanted or its result is final (true, the row is held or done here), or the row goes the
  // usual way (false).
  bool TakeGoalRow(int row, const TTerminateInfo& info);
  // The conversion of the row as a job of the command line (its tries, its chunks).
  TCliJob RowJob(int row) const;
  // The row's kept try: its state in the row, its tries in the log.
  void FinishGoalRow(int row, const TCliResult& result);
  // After the run's conversions: the tries of the held rows, one row at a time; false when none
  // is held (or the view cannot Post). When stopped the held rows end with what they have.
  bool StartGoalTries();
  void NextGoalRow();
  // One try of the row pursued, on the engine (both runs when it needs two), and its end.
  void StartTry(const TCliJob& job, std::function<void(TCliResult)> done);
  void StartTryRun();
  void TryTaskEnded(const TTerminateInfo& info);
  void TryRunEnded();
  void RemoveStalePartials();
  // The rows that are converted after ExistingOutputs was applied to their outputs.
  std::vector<int> ApplyExistingOutputs(const std::vector<int>& rows);
  // Why the row's option texts (the input's alone without `withOutput`) may not be used (an
  // option a preset may not carry), or "".
  std::string UntrustedOptionReason(int row, bool withOutput = true) const;
  // The subtitle files beside the row's file that its options map, added to `task` as its further
  // inputs in the order the option builder numbered them; false after failing the row.
  bool AddSideSubtitleInputs(int row, int task);
  // The side-car subtitle files of the row's prepared file.
  std::vector<std::string> SideSubtitleFilesOf(int row) const;
  void AddTask(int row);
  // The row's first run finished: its second one comes in the next engine run.
  void FirstRunFinished(int row);
  // The row's task finished; its output got `publishedFile` ("" when the engine did not say).
  void Finished(int row, const std::string& publishedFile, const std::string& lossless);
  void FinishedDamaged(int row, const TTerminateInfo& info);
  // The row's task ended without finishing after Stop (or as the engine stopped it): it shows
  // where it stopped and what was kept.
  void TaskStopped(int row, const TTaskRun& task, const std::string& keptFile);
  // Checks a finished row's output against the run's target limits, when the preset has any.
  void CheckOutput(int row, const std::string& file);
  // The row's task failed: the row shows why and the run's failure message will list it.
  void Fail(int row, const std::string& reason, TTaskEnd end = TTaskEnd::Failed);
  // The end of the whole run.
  void RunEnded();
  // One message for all the failures of the run, if it had any.
  void ReportFailures();
  void StateChanged();
  std::chrono::milliseconds Elapsed() const;
  void UpdateStatus();

  TEncoderPort& FEncoder;
  TQueue& FQueue;
  TSettingsRows& FRows;
  std::function<std::string()> FDestination;
  TPowerControl& FPower;
  TRunView FView;
  std::mutex FEffectsLock;             // FQueue.effects against the hook's copy
  std::vector<TTaskLines> FTaskLines;  // by task index; sized before the run, taken by the hook
  std::vector<double> FTaskFraction;   // by task index: share of the task that is done
  std::vector<TTaskRun> FTaskRuns;     // by task index
  bool FStopRequested = false;         // Stop was pressed during this run
  bool FStopAfterCurrent = false;      // "Stop after current" was asked during this run
  bool FHeldBack = false;              // the engine run starts no more tasks (HoldEngine)
  std::set<int> FDroppedRows;          // rows taken out of this run (DropRow)
  std::vector<int> FHeldRows;          // rows whose task a hold ended before it began: handed over again
  std::set<int> FPausedRows;           // rows of the batch paused on their own
  std::vector<QString> FFailures;      // "<file>: <reason>" of every failed row of this run
  TClock FClock = [] { return std::chrono::steady_clock::now(); };
  std::chrono::steady_clock::time_point FStarted;
  int FRunsEnded = 0;
  QString FPowerOffError;
  int FConversionsAtOnce = 0;  // 0: Auto
  int FRunSlots = 1;           // how many tasks the current run keeps going at once now
  int FTasksBegun = 0;         // the first this many tasks of the run have started
  std::vector<int64_t> FDurations;          // by row: the probed length (µs, -1 unknown) of the last build
  TFormatSettings FRunSettings;             // the settings of this run's options
  TQualityGoals FRunGoals;                  // the floor and the cap of this run
  std::map<int, std::string> FGoalOptions;  // by row: the option text its tries start from
  struct TRowAwaitingTries {
    int Row = -1;
    TCliJob Job;
    TCliResult First;
  };
  std::deque<TRowAwaitingTries> FRowsAwaitingTries;  // outputs whose tries wait for the run's other conversions
  std::unique_ptr<TGoalTries> FTries;
  bool FTrying = false;
  // The try the engine runs: its row, job, plan, result so far and what gets it.
  int FTryRow = -1;
  TCliJob FTryJob;
  TPassPlan FTryPlan;
  TCliResult FTryResult;
  std::function<void(TCliResult)> FTryDone;
  std::chrono::steady_clock::time_point FTryStarted;
  TOutputOptions FRowOutput;  // the row's own output record while a try takes its place
  std::deque<int> FChunkRows;  // rows converted in chunks after the engine's run
  std::unique_ptr<TChunkedRun> FChunkRun;
  bool FChunking = false;
  TPhase FPhase = TPhase::Single;
  std::map<int, TPassPlan> FPlans;          // by row: the rows of this run made in two runs
  std::vector<int> FRunRows;                // the rows of this run, in order
  std::vector<int> FFirstRunsDone;          // the rows whose first run finished
  std::deque<TOutputOptions> FPassOutputs;  // the output records of the planned rows' tasks
  std::deque<TInputOptions> FSideInputs;    // the input records of the subtitle files beside the rows' files
  TPresetLimits FLimits;                    // of the preset this run converts with
  std::unique_ptr<TOutputChecker> FChecker;  // made with the first check
  std::unique_ptr<TSourcePreparation> FPreparation;  // while the files are being prepared
  std::vector<int> FPreparingRows;                   // the rows being prepared
  int64_t FPreparationId = 0;                        // tells the current preparation's calls from a stopped one's
  // Stopped preparations whose worker may still be opening a file; they go once ended.
  std::vector<std::unique_ptr<TSourcePreparation>> FStoppedPreparations;
  std::map<int, TPreparedSource> FPrepared;          // by row: the files ready for their tasks
  std::deque<int> FWaitingRows;  // rows of this phase not yet handed to the engine, in order
  int FPhaseRows = 0;            // rows of this phase
  int FPhaseRowsDone = 0;        // of them, those of the engine runs that ended
  int FEngineRuns = 0;           // engine runs started in this run (batches and phases)
  std::map<int, TRowOutcome> FOutcomes;  // by row, this run's
  std::map<int, QString> FSavedFiles;    // by row: the full path of the output this run saved
  std::set<int> FRenamedRows;            // rows whose output ExistingOutputs gave a free name
};

}  // namespace tellamo
