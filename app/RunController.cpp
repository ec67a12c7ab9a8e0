#include "app/RunController.h"

#include <QFileInfo>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <set>
#include <system_error>
#include <utility>

#include "effects/render/WatermarkDrawer.h"
#include "profiles/OptionBuilder.h"
#include "profiles/OutputFormat.h"
#include "profiles/ProfileError.h"
#include "profiles/SideSubtitles.h"
#include "runtime/AutoJobs.h"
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
  FEncoder.OnInputPictureDrawer = [this](int taskIndex) { return EncoderPictureDrawer(taskIndex); };
}

TRunController::~TRunController() {
  // The workers of the preparations and of the tries end first: they call the encoder.
  FTries.reset();
  FChunkRun.reset();
  FPreparation.reset();
  FStoppedPreparations.clear();
  FPrepared.clear();
  ForgetPasses();
  FEncoder.OnProgress = nullptr;
  FEncoder.OnTerminate = nullptr;
  FEncoder.OnVideoInputHook = nullptr;
  FEncoder.OnInputPictureDrawer = nullptr;
}

void TRunController::Convert() {
  if (FEncoder.Working()) {
    Resume();
    return;
  }
  if (Preparing() || Trying() || Chunking()) return;
  ForgetLastRun();
  // The settings and the destination text are checked before any file is opened.
  if (!BuildOptions(false)) return;
  const std::vector<int> rows = CheckedRows();
  if (rows.empty()) return;
  FRunSlots = TaskSlots();  // the size of the first batch, which the preparation keeps open
  PrepareSources(rows, &TRunController::StartRun);
}

void TRunController::StartRun(std::vector<int> rows) {
  // The settings may have changed while the files were prepared: they are read again.
  if (!BuildOptions(true)) {
    FPrepared.clear();
    FView.SetStatus("");
    StateChanged();
    return;
  }
  FLimits = FView.Limits ? FView.Limits() : TPresetLimits();
  FRunGoals = ChosenGoals();
  ApplyGoals(rows);
  FStarted = FClock();
  FRunSlots = TaskSlots();
  if (!rows.empty() && PrepareDestination(rows)) {
    RemoveStalePartials();
    rows = TakeChunkedRows(PlanRowPasses(PlanRowCaps(ApplyExistingOutputs(rows))));
    std::vector<int> phaseRows;
    for (int row : rows)
      if (FPhase != TPhase::First || FPlans.count(row) > 0) phaseRows.push_back(row);
    BeginPhase(std::move(phaseRows));
    // The first batch's files were kept open by the preparation; its tasks take them over.
    for (int row : TakeBatch()) AddTask(row);
  }
  FPrepared.clear();  // the inputs of rows left out are closed
  if (FEncoder.TasksCount() > 0) {
    ++FEngineRuns;
    FEncoder.Start(FRunSlots);
    FillRunSlots();
    UpdateStatus();
  } else if (!FWaitingRows.empty()) {
    ForgetBatch();
    StartNextBatch();  // none of the first batch could start: the next one is opened
  } else if (!FChunkRows.empty()) {
    RunEnded();  // every file goes in chunks
    return;
  } else {
    FView.SetStatus("");
    ReportFailures();
  }
  StateChanged();
}

void TRunController::BeginPhase(std::vector<int> rows) {
  FWaitingRows.assign(rows.begin(), rows.end());
  FPhaseRows = static_cast<int>(rows.size());
  FPhaseRowsDone = 0;
}

int TRunController::BatchSize() const { return std::max({InputsAtOnce, FRunSlots, 1}); }

std::vector<int> TRunController::TakeBatch() {
  std::vector<int> batch;
  while (!FWaitingRows.empty() && static_cast<int>(batch.size()) < BatchSize()) {
    batch.push_back(FWaitingRows.front());
    FWaitingRows.pop_front();
  }
  return batch;
}

void TRunController::ForgetBatch() {
  FPhaseRowsDone += static_cast<int>(FQueue.rowOfTask.size());
  FQueue.rowOfTask.clear();
  FTaskLines.clear();
  FTaskFraction.clear();
  FTaskRuns.clear();
  FTasksBegun = 0;
  FHeldBack = false;
  FPausedRows.clear();
  FPassOutputs.clear();
  FSideInputs.clear();
}

bool TRunController::StartNextBatch() {
  if (FWaitingRows.empty()) return false;
  PrepareSources(TakeBatch(), &TRunController::StartBatchTasks);
  return true;
}

void TRunController::StartBatchTasks(std::vector<int> rows) {
  for (int row : rows) AddTask(row);
  FPrepared.clear();
  if (FEncoder.TasksCount() == 0) {
    RunEnded();  // none could start: the run goes on with the next batch or ends here
    return;
  }
  ++FEngineRuns;
  FEncoder.Start(FRunSlots);
  FillRunSlots();
  UpdateStatus();
  StateChanged();
}

void TRunController::EndWaitingRows() {
  const TTaskEnd end = FPhase == TPhase::Second ? TTaskEnd::Stopped : TTaskEnd::Skipped;
  for (int row : FWaitingRows)
    if (row < FView.RowCount()) {
      FView.SetEnded(row, end, {});
      NoteOutcome(row, {end == TTaskEnd::Stopped ? TRowOutcome::Stopped : TRowOutcome::Skipped, {}, false});
    }
  FWaitingRows.clear();
}

void TRunController::PrepareSources(std::vector<int> rows, TPreparedNext next) {
  std::vector<TSourcePreparation::TRequest> requests;
  std::vector<int> kept;
  // Loudness normalisation measures the sound of each file as it is prepared.
  std::function<void(TSourceFacts&, const std::atomic<bool>*)> examine;
  try {
    auto settings = std::make_shared<const TFormatSettings>(ReadFormatSettings(FRows));
    if (settings->Loudness)
      examine = [settings](TSourceFacts& facts, const std::atomic<bool>* stop) {
        MeasureOutgoingLoudness(*settings, facts, stop);
      };
  } catch (const std::exception&) {
    // the settings' own problem is reported where the options are built
  }
  for (int row : rows) {
    // An input option a preset may not carry never reaches the opening.
    if (const std::string reason = UntrustedOptionReason(row, false); !reason.empty()) {
      FFLogger().Log(this, llError, reason);
      Fail(row, reason);
      continue;
    }
    // Only a batch's files stay open for their tasks; of the others the preparation keeps what
    // the options need.
    const bool keepOpen = static_cast<int>(kept.size()) < BatchSize();
    requests.push_back({row, FQueue.inputs[static_cast<size_t>(row)], keepOpen, examine});
    kept.push_back(row);
  }
  FPrepared.clear();
  FPreparingRows = kept;
  if (!FView.Post) {
    // Nobody to hand the results to later: the files are prepared here.
    for (const TSourcePreparation::TRequest& request : requests) {
      TPreparedSource source = FEncoder.PrepareSource(request.Options);
      if (!request.KeepOpen) source.Opened.reset();
      if (request.Examine && source.Error.empty() && !source.Missing) request.Examine(source.Facts, nullptr);
      FPrepared.emplace(request.Row, std::move(source));
    }
    SourcesPrepared(next);
    return;
  }
  // Stopped preparations that have ended meanwhile go.
  std::erase_if(FStoppedPreparations, [](const auto& p) { return p->Ended(); });
  const int64_t id = ++FPreparationId;
  const int count = static_cast<int>(requests.size());
  auto post = FView.Post;
  FView.SetStatus(PreparingText(0, count));
  // The worker's calls come back to this thread through Post; those of a stopped preparation
  // find another id and are dropped.
  FPreparation = std::make_unique<TSourcePreparation>(
      FEncoder, std::move(requests),
      [this, post, id, count](int done) {
        post([this, id, done, count] {
          if (id == FPreparationId && Preparing()) FView.SetStatus(PreparingText(done, count));
        });
      },
      [this, post, id, next] {
        post([this, id, next] {
          if (id == FPreparationId && Preparing()) PreparationEnded(next);
        });
      });
  StateChanged();
}

QString TRunController::PreparingText(int done, int count) {
  return QString("Preparing… %1 of %2").arg(done).arg(count);
}

void TRunController::PreparationEnded(TPreparedNext next) {
  for (auto& [row, source] : FPreparation->TakeResults()) FPrepared.emplace(row, std::move(source));
  FPreparation.reset();
  // Called from the event loop, not from a command: what the engine raises while the run is set
  // up is reported here.
  try {
    SourcesPrepared(next);
  } catch (const std::exception& e) {
    FPrepared.clear();
    FView.Message(TMessageKind::Warning, "Tellamo", QString::fromStdString(e.what()));
    if (FEngineRuns > 0 && !FEncoder.Working()) {
      EndWaitingRows();
      RunEnded();  // the next engine run could not start: the run ends here
      return;
    }
    if (!FEncoder.Working()) FView.SetStatus("");
    StateChanged();
  }
}

void TRunController::SourcesPrepared(TPreparedNext next) {
  std::vector<int> ready;
  for (int row : FPreparingRows) {
    const auto found = FPrepared.find(row);
    if (found == FPrepared.end()) continue;
    const TPreparedSource& source = found->second;
    if (source.Missing || !source.Error.empty()) {
      Fail(row, source.Error.empty() ? std::string("cannot be read") : source.Error);
      FPrepared.erase(found);
      continue;
    }
    ready.push_back(row);
  }
  FPreparingRows.clear();
  (this->*next)(std::move(ready));
}

void TRunController::StopPreparing() {
  FStopRequested = true;
  FPreparation->Stop();
  FStoppedPreparations.push_back(std::move(FPreparation));
  ++FPreparationId;
  FPrepared.clear();
  const std::vector<int> rows = std::exchange(FPreparingRows, {});
  if (FEngineRuns > 0) {
    // A later batch or the second runs: the run ends as a stopped one. Second runs had begun.
    FWaitingRows.insert(FWaitingRows.begin(), rows.begin(), rows.end());
    EndWaitingRows();
    RunEnded();
    return;
  }
  for (int row : rows)
    if (row < FView.RowCount()) FView.SetEnded(row, TTaskEnd::Skipped, {});
  FView.SetStatus("Stopped");
  StateChanged();
  ReportFailures();
}

void TRunController::ForgetLastRun() {
  FWaitingRows.clear();
  FPhaseRows = FPhaseRowsDone = FEngineRuns = 0;
  FOutcomes.clear();
  FSavedFiles.clear();
  FRenamedRows.clear();
  FQueue.rowOfTask.clear();
  FTaskLines.clear();
  FTaskFraction.clear();
  FTaskRuns.clear();
  FTasksBegun = 0;
  FStopRequested = FStopAfterCurrent = FHeldBack = false;
  FDroppedRows.clear();
  FHeldRows.clear();
  FPausedRows.clear();
  FFailures.clear();
  FGoalOptions.clear();
  FRowsAwaitingTries.clear();
  FChunkRows.clear();
  ForgetPasses();
}

std::vector<int> TRunController::CheckedRows() const {
  std::vector<int> rows;
  const int count = std::min<int>(FView.RowCount(), static_cast<int>(FQueue.Count()));
  for (int i = 0; i < count; ++i)
    if (FView.RowChecked(i)) rows.push_back(i);
  return rows;
}

namespace {

// The destination folder's path without the trailing slash.
std::string FolderPath(const std::string& destination) {
  std::string folder = DestinationFolder(destination);
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

}  // namespace

// The destination folder exists, or is created (which the log tells); when it cannot be, the
// rows fail with the reason and one message says it.
bool TRunController::PrepareDestination(const std::vector<int>& rows) {
  namespace fs = std::filesystem;
  const std::string folder = FolderPath(FDestination());
  std::error_code error;
  const fs::file_status status = fs::status(folder, error);
  if (fs::is_directory(status)) return true;
  if (fs::exists(status)) {
    error = std::make_error_code(std::errc::not_a_directory);
  } else {
    error.clear();
    fs::create_directories(folder, error);
    if (!error && fs::is_directory(folder, error)) {
      if (FView.Note) FView.Note(QString::fromStdString("Created the destination folder " + folder));
      return true;
    }
    if (!error) error = std::make_error_code(std::errc::no_such_file_or_directory);
  }
  const QString reason = QString::fromStdString(error.message());
  for (int row : rows) FView.SetEnded(row, TTaskEnd::Failed, reason);
  FView.Message(TMessageKind::Warning, "Tellamo",
                QString::fromStdString("Cannot create the destination folder \"" + folder + "\": ") + reason);
  return false;
}

TQualityGoals TRunController::ChosenGoals() const {
  TQualityGoals goals = FView.PresetGoals ? FView.PresetGoals() : TQualityGoals();
  if (Choices.Goals.MinSsim > 0) goals.MinSsim = Choices.Goals.MinSsim;
  if (Choices.Goals.MaxSize > 0) goals.MaxSize = Choices.Goals.MaxSize;
  return goals;
}

TSettingsRows TRunController::RowsForRun() const {
  TSettingsRows rows = FRows;
  AimRowsAtSizeCap(rows, ChosenGoals().MaxSize);
  return rows;
}

void TRunController::ApplyGoals(const std::vector<int>& rows) {
  for (int row : rows) {
    TOutputOptions& out = FQueue.outputs[static_cast<size_t>(row)];
    // A floor needs the figure, whatever the check says.
    out.QualityCheck = Choices.QualityCheck || FRunGoals.MinSsim > 0;
    out.MaxSize = FRunGoals.MaxSize;
  }
}

// Partial files that no running conversion holds are what a killed run left behind.
void TRunController::RemoveStalePartials() {
  const std::string folder = FolderPath(FDestination());
  const int removed = RemoveStalePartialOutputs(folder);
  if (removed > 0 && FView.Note)
    FView.Note(QString("Removed %1 unfinished output file(s) of an earlier run from %2")
                   .arg(removed)
                   .arg(QString::fromStdString(folder)));
}

// The option builder keeps the outputs of the queue apart; here they are kept apart from the
// files already on disk too, as the "If the output exists" setting says.
std::vector<int> TRunController::ApplyExistingOutputs(const std::vector<int>& rows) {
  std::set<std::string> runNames;
  for (int row : rows) runNames.insert(FQueue.outputs[static_cast<size_t>(row)].FileName);
  std::vector<int> kept;
  for (int row : rows) {
    TOutputOptions& out = FQueue.outputs[static_cast<size_t>(row)];
    out.Existing = ExistingOutputs;
    if (ExistingOutputs == TExistingPolicy::Skip && NameExists(out.FileName)) {
      FView.SetEnded(row, TTaskEnd::Exists, QString::fromStdString(out.FileName));
      continue;
    }
    if (ExistingOutputs == TExistingPolicy::Rename) {
      runNames.erase(out.FileName);
      const std::string planned = out.FileName;
      out.FileName = FirstFreeName(
          out.FileName, [&runNames](const std::string& name) { return NameExists(name) || runNames.count(name) > 0; });
      runNames.insert(out.FileName);
      if (out.FileName != planned) FRenamedRows.insert(row);
    }
    kept.push_back(row);
  }
  return kept;
}

// The option texts come from a preset, which was checked when it was opened; what reaches the
// engine is checked once more.
std::string TRunController::UntrustedOptionReason(int row, bool withOutput) const {
  const auto r = static_cast<size_t>(row);
  std::vector<const std::string*> texts{&FQueue.inputs[r].Options};
  if (withOutput) texts.push_back(&FQueue.outputs[r].Options);
  for (const std::string* text : texts) {
    std::string option;
    try {
      option = FirstUntrustedPresetOption(*text, FQueue.inputs[r].FileName, SideSubtitleFilesOf(row));
    } catch (const std::exception&) {
      continue;  // a quote left open: the engine refuses the text itself
    }
    if (option.empty()) continue;
    std::string preset = FView.PresetFile ? FView.PresetFile() : std::string();
    if (preset.empty()) preset = "The preset";
    return preset + ": option " + option + " is not allowed in a preset";
  }
  return {};
}

// The option texts of every entry, from the settings rows and the destination, and for the rows
// whose file was prepared from what its opening found (tracks, length, picture); false (after a
// message) when they cannot be built.
bool TRunController::BuildOptions(bool withFacts) {
  bool built = false;
  try {
    std::vector<TSourceFacts> facts(FQueue.Count());
    if (withFacts)
      for (const auto& [row, source] : FPrepared)
        if (static_cast<size_t>(row) < facts.size()) facts[static_cast<size_t>(row)] = source.Facts;
    FDurations.clear();
    for (const TSourceFacts& f : facts) FDurations.push_back(f.Duration);
    // The target's sound limits decide which sound is copied as it is.
    const TPresetLimits limits = FView.Limits ? FView.Limits() : TPresetLimits();
    built = setformat(RowsForRun(), FDestination(), FQueue, LibraryHasEncoder, &facts, &limits);
  } catch (const TProfileError& e) {
    FView.Message(TMessageKind::Warning, "Tellamo", QString::fromStdString(e.what()));
    return false;
  }
  if (!built) FView.Message(TMessageKind::Warning, "Tellamo", "Wrong Path!");
  return built;
}

// The task of one checked row, paired with the row when the engine takes it. A task whose input
// or output the engine refuses is not run: no task is left behind, so the next task takes its
// index and the row is not paired.
void TRunController::AddTask(int row) {
  if (const std::string reason = UntrustedOptionReason(row); !reason.empty()) {
    FFLogger().Log(this, llError, reason);
    Fail(row, reason);
    return;
  }
  TInputOptions& in = FQueue.inputs[static_cast<size_t>(row)];
  // The file opened ahead is taken over; a row without one is opened here.
  const auto prepared = FPrepared.find(row);
  const int t = prepared != FPrepared.end() ? FEncoder.AddPreparedTask(prepared->second, &in) : FEncoder.AddTask(in.FileName, &in);
  if (t < 0) {
    Fail(row, FEncoder.LastErrMsg());
    return;
  }
  if (!AddSideSubtitleInputs(row, t)) return;
  TOutputOptions* out = &FQueue.outputs[static_cast<size_t>(row)];
  // A row made in two runs: the first run writes into the plan's private folder; the pass words
  // name a file, so they join the text after its check.
  if (const auto plan = FPlans.find(row); plan != FPlans.end() && FPhase != TPhase::Single) {
    FPassOutputs.push_back(*out);
    out = &FPassOutputs.back();
    if (FPhase == TPhase::First) {
      out->Options = plan->second.FirstOptions + plan->second.FirstWords;
      out->FileName = plan->second.FirstOutput;
      out->Existing = TExistingPolicy::Overwrite;
      out->QualityCheck = false;  // the first run's file is only read for its statistics
      out->MaxSize = 0;
    } else {
      out->Options += plan->second.SecondWords;
    }
  }
  if (FEncoder.SetOutput(t, out->FileName, out) < 0) {
    const std::string reason = FEncoder.LastErrMsg();
    FFLogger().Log(this, llError, "Output of " + out->FileName + ": " + reason);
    FEncoder.RemoveTask(t);
    Fail(row, reason);
    return;
  }
  FQueue.rowOfTask.push_back(row);
  FTaskLines.push_back({row, false, false, {}});
  FTaskFraction.push_back(0.0);
  FTaskRuns.push_back({});
  FView.SetProgress(row, RowPercent(row, 0));
}

std::vector<std::string> TRunController::SideSubtitleFilesOf(int row) const {
  std::vector<std::string> files;
  if (const auto prepared = FPrepared.find(row); prepared != FPrepared.end())
    for (const TSideSubtitle& side : prepared->second.Facts.SideSubtitles) files.push_back(side.Path);
  return files;
}

bool TRunController::AddSideSubtitleInputs(int row, int task) {
  const auto prepared = FPrepared.find(row);
  if (prepared == FPrepared.end() || prepared->second.Facts.SideSubtitles.empty()) return true;
  for (const TSideSubtitle& side : SideSubtitleInputs(FRunSettings, &prepared->second.Facts)) {
    TInputOptions& input = FSideInputs.emplace_back();
    input.FileName = side.Path;
    input.Options = "-f " + side.Format;
    if (FEncoder.AddInput(task, input.FileName, &input) < 0) {
      const std::string reason = side.Path + ": " + FEncoder.LastErrMsg();
      FFLogger().Log(this, llError, reason);
      FEncoder.RemoveTask(task);
      Fail(row, reason);
      return false;
    }
  }
  return true;
}

std::vector<int> TRunController::PlanRowPasses(const std::vector<int>& rows) {
  FRunRows = rows;
  FRunSettings = TFormatSettings();
  try {
    FRunSettings = ReadFormatSettings(RowsForRun());
  } catch (const std::exception&) {
    return rows;  // the options were built from these rows, so this does not happen
  }
  const TFormatSettings& settings = FRunSettings;
  std::vector<int> kept;
  for (int row : rows) {
    const auto r = static_cast<size_t>(row);
    const int64_t duration = r < FDurations.size() ? FDurations[r] : -1;
    TPassPlan plan = PlanPasses(settings, FQueue.outputs[r].Options, FQueue.outputs[r].FileName, duration);
    if (!plan.Error.empty()) {
      Fail(row, plan.Error);
      continue;
    }
    if (plan.Kind != TPassKind::One) FPlans.emplace(row, std::move(plan));
    kept.push_back(row);
  }
  FRunRows = kept;
  FPhase = FPlans.empty() ? TPhase::Single : TPhase::First;
  return kept;
}

bool TRunController::StartSecondRuns() {
  FPhase = TPhase::Second;
  ForgetBatch();
  std::vector<int> rows;
  for (int row : FRunRows) {
    const auto plan = FPlans.find(row);
    if (plan != FPlans.end()) {
      if (std::find(FFirstRunsDone.begin(), FFirstRunsDone.end(), row) == FFirstRunsDone.end()) continue;
      std::string error;
      TOutputOptions& out = FQueue.outputs[static_cast<size_t>(row)];
      std::string second = SecondPassOptions(plan->second, out.Options, error);
      if (second.empty()) {
        Fail(row, "first pass: " + error);
        continue;
      }
      out.Options = std::move(second);
    }
    rows.push_back(row);
  }
  if (rows.empty()) return false;
  BeginPhase(std::move(rows));
  return StartNextBatch();
}

void TRunController::ForgetPasses() {
  for (const auto& [row, plan] : FPlans) RemovePassFolder(plan);
  FPlans.clear();
  FFirstRunsDone.clear();
  FPhase = TPhase::Single;
}

int TRunController::RowPercent(int row, int percent) const {
  if (percent == Busy || FPhase == TPhase::Single || FPlans.count(row) == 0) return percent;
  return FPhase == TPhase::First ? percent / 2 : 50 + percent / 2;
}

void TRunController::Fail(int row, const std::string& reason, TTaskEnd end) {
  const QString why = QString::fromStdString(reason);
  FView.SetEnded(row, end, why);
  NoteOutcome(row, {TRowOutcome::Failed, {}, false});
  const QString file = row < static_cast<int>(FQueue.inputs.size())
                           ? QString::fromStdString(FQueue.inputs[static_cast<size_t>(row)].FileName)
                           : QString("Row %1").arg(row + 1);
  FFailures.push_back(file + ": " + why);
}

void TRunController::ReportFailures() {
  if (FFailures.empty()) return;
  QString text = FFailures.size() == 1 ? QString("A file could not be converted:")
                                       : QString("%1 files could not be converted:").arg(FFailures.size());
  text += "\n";
  for (const QString& line : FFailures) text += "\n" + line;
  FFailures.clear();
  FView.Message(TMessageKind::Warning, "Tellamo", text);
}

void TRunController::StateChanged() {
  if (FView.RunStateChanged) FView.RunStateChanged();
}

void TRunController::Pause() {
  if (!FEncoder.Working() || FEncoder.Paused()) return;
  FEncoder.Pause();
  FView.SetStatus(StatusText(Elapsed(), std::nullopt) + "  Paused");
  StateChanged();
}

void TRunController::Resume() {
  if (!FEncoder.Working() || !FEncoder.Paused()) return;
  FEncoder.Resume();
  // The rows paused on their own stay paused.
  for (int row : FPausedRows)
    if (const int k = TaskOfRow(row); k >= 0) FEncoder.PauseTask(k);
  UpdateStatus();
  StateChanged();
}

void TRunController::Stop() {
  if (Preparing()) {
    StopPreparing();
    return;
  }
  if (Trying()) {
    // No further try starts; the one that runs stops with the engine.
    FStopRequested = true;
    FTries->Stop();
  }
  if (Chunking()) {
    // tellamo-cli stops as after Ctrl-C; its finished chunks stay for the next run.
    FStopRequested = true;
    FChunkRun->Stop();
    StateChanged();
    return;
  }
  if (!FEncoder.Working()) return;
  FStopRequested = true;
  // Those running may not have reported progress yet; a task that never started is skipped, not
  // stopped, whatever the count of conversions at once was meanwhile.
  for (int k = 0; k < FTasksBegun && k < static_cast<int>(FTaskRuns.size()); ++k)
    FTaskRuns[static_cast<size_t>(k)].Began = true;
  FEncoder.Stop(true);
  StateChanged();
}

void TRunController::HoldEngine() {
  if (FHeldBack) return;
  FHeldBack = true;
  // Those running may not have reported progress yet: a task the engine has started is one that
  // began (as Stop counts them).
  for (int k = 0; k < FTasksBegun && k < static_cast<int>(FTaskRuns.size()); ++k)
    FTaskRuns[static_cast<size_t>(k)].Began = true;
  FEncoder.HoldBack();
}

void TRunController::LeaveUntouched(int row) {
  FOutcomes.erase(row);
  if (row < FView.RowCount() && FView.SetNotStarted) FView.SetNotStarted(row);
}

int TRunController::TaskOfRow(int row) const {
  for (size_t k = 0; k < FQueue.rowOfTask.size(); ++k)
    if (FQueue.rowOfTask[k] == row) return static_cast<int>(k);
  return -1;
}

void TRunController::StopAfterCurrent() {
  if (FStopRequested || FStopAfterCurrent) return;
  if (Preparing() && FEngineRuns == 0) {
    Stop();  // nothing converts yet
    return;
  }
  if (!Preparing() && !FEncoder.Working()) return;
  FStopAfterCurrent = true;
  for (int row : FWaitingRows) LeaveUntouched(row);
  FWaitingRows.clear();
  if (Preparing()) {
    // Between two batches (or before the second runs): the rows being opened never start.
    FPreparation->Stop();
    FStoppedPreparations.push_back(std::move(FPreparation));
    ++FPreparationId;
    FPrepared.clear();
    for (int row : std::exchange(FPreparingRows, {})) LeaveUntouched(row);
    RunEnded();
    return;
  }
  HoldEngine();
  FView.SetStatus(StatusText(Elapsed(), std::nullopt) + "  Stopping after the current file");
  StateChanged();
}

bool TRunController::PauseRow(int row) {
  const int k = TaskOfRow(row);
  if (k < 0 || !FEncoder.Working() || FTaskRuns[static_cast<size_t>(k)].Ended || FPausedRows.count(row)) return false;
  if (!FEncoder.PauseTask(k)) return false;
  FPausedRows.insert(row);
  if (FView.SetRowPaused) FView.SetRowPaused(row, true);
  return true;
}

bool TRunController::ResumeRow(int row) {
  const int k = TaskOfRow(row);
  if (k < 0 || !FPausedRows.count(row)) return false;
  // While the whole run is paused the row goes on with it.
  if (!FEncoder.Paused() && !FEncoder.ResumeTask(k)) return false;
  FPausedRows.erase(row);
  if (FView.SetRowPaused) FView.SetRowPaused(row, false);
  return true;
}

bool TRunController::DropRow(int row) {
  if (FStopRequested || FStopAfterCurrent) return false;
  if (const auto waiting = std::find(FWaitingRows.begin(), FWaitingRows.end(), row); waiting != FWaitingRows.end()) {
    FWaitingRows.erase(waiting);
    --FPhaseRows;
    FDroppedRows.insert(row);
    LeaveUntouched(row);
    return true;
  }
  const int k = TaskOfRow(row);
  if (k < 0 || !FEncoder.Working() || FDroppedRows.count(row)) return false;
  const TTaskRun& task = FTaskRuns[static_cast<size_t>(k)];
  if (task.Began || task.Ended || k < FTasksBegun) return false;
  FDroppedRows.insert(row);
  HoldEngine();
  return true;
}

void TRunController::SetConversionsAtOnce(int count) {
  FConversionsAtOnce = std::max(count, 0);
  if (!FEncoder.Working() || FHeldBack) return;
  // Tasks already running go on when the count is lowered; a raised count starts more at once.
  FRunSlots = TaskSlots();
  FEncoder.SetThreadCount(FRunSlots);
  FillRunSlots();
}

void TRunController::FillRunSlots() {
  const int tasks = static_cast<int>(FTaskRuns.size());
  int ended = 0;
  for (int k = 0; k < FTasksBegun && k < tasks; ++k) ended += FTaskRuns[static_cast<size_t>(k)].Ended;
  while (FTasksBegun < tasks && FTasksBegun - ended < FRunSlots) {
    ++FTasksBegun;
    ended += FTaskRuns[static_cast<size_t>(FTasksBegun - 1)].Ended;
  }
}

void TRunController::TaskBegan(int k) {
  if (k < 0 || k >= static_cast<int>(FTaskRuns.size())) return;
  FTasksBegun = std::max(FTasksBegun, k + 1);
  FTaskRuns[static_cast<size_t>(k)].Began = true;
}

int TRunController::TaskSlots(unsigned cores) const {
  if (FConversionsAtOnce > 0) return FConversionsAtOnce;
  return static_cast<int>(AutoJobCount(VideoEncoderName(FRows), cores > 0 ? cores : UsableCores()));
}

std::string TRunController::VideoEncoderName(const TSettingsRows& rows) {
  std::string codec;
  try {
    codec = ReadFormatSettings(rows).VideoCodec;
  } catch (const std::exception&) {
    return {};
  }
  // The option builder's special targets name no encoder of their own.
  if (codec == "divx") return "mpeg4";
  if (codec == "dvd") return "mpeg2video";
  if (codec == "vcd") return "mpeg1video";
  return codec;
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
  TaskBegan(k);
  FView.SetProgress(row, RowPercent(row, percent));
  if (percent != Busy && k < static_cast<int>(FTaskFraction.size())) FTaskFraction[static_cast<size_t>(k)] = percent / 100.0;
  if (k < static_cast<int>(FTaskRuns.size())) {
    TTaskRun& task = FTaskRuns[static_cast<size_t>(k)];
    const auto now = FClock();
    if (!task.FirstReport) task.FirstReport = now;
    task.At = info.CurrentDuration;
    task.Total = info.TotalDuration;
    // The task's own pace since its first report; a row made in two runs counts both.
    if (FView.SetTimeLeft && percent != Busy) {
      const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - *task.FirstReport);
      const double share = RowPercent(row, percent) / 100.0;
      FView.SetTimeLeft(row, elapsed.count() > 0 ? RemainingText(elapsed, share) : QString());
    }
  }
  UpdateStatus();
}

void TRunController::EncoderTerminate(const TTerminateInfo& info) {
  const int k = info.TaskIndex;
  if (k >= 0) {
    if (k >= static_cast<int>(FQueue.rowOfTask.size())) return;
    const int row = FQueue.rowOfTask[static_cast<size_t>(k)];
    if (k < static_cast<int>(FTaskFraction.size())) FTaskFraction[static_cast<size_t>(k)] = 1.0;
    if (row >= FView.RowCount()) return;
    TTaskRun& task = FTaskRuns[static_cast<size_t>(k)];
    task.Ended = true;
    if (FView.SetTimeLeft) FView.SetTimeLeft(row, {});
    // A task's end frees its slot for the next one (unless the run was stopped or held).
    if (!FStopRequested && !FHeldBack) {
      FTasksBegun = std::max(FTasksBegun, k + 1);
      FillRunSlots();
    }
    if (FTrying) {
      TryTaskEnded(info);
      return;
    }
    if (FPhase != TPhase::First && TakeGoalRow(row, info)) {
      UpdateStatus();
      return;
    }
    if (info.Exception)
      Fail(row, (FPhase == TPhase::First ? "first pass: " : "") + info.ExceptionMsg);
    else if (info.Finished && FPhase == TPhase::First)
      FirstRunFinished(row);
    else if (info.Finished && !info.Damage.empty())
      FinishedDamaged(row, info);
    else if (info.Finished)
      Finished(row, info.PublishedFile, info.Lossless);
    else
      TaskStopped(row, task, info.PublishedFile);
    if (info.Finished && !info.Exception && FPhase != TPhase::First && info.Quality.Measured && FView.SetQuality)
      FView.SetQuality(row, info.Quality);
    UpdateStatus();
    return;
  }
  RunEnded();
}

void TRunController::TaskStopped(int row, const TTaskRun& task, const std::string& keptFile) {
  FPausedRows.erase(row);
  if (!task.Began && FHeldBack && !FStopRequested) {
    LeaveUntouched(row);
    if (!FStopAfterCurrent && !FDroppedRows.count(row)) FHeldRows.push_back(row);
    return;
  }
  if (!task.Began && FStopRequested) {
    FView.SetEnded(row, TTaskEnd::Skipped, {});
    NoteOutcome(row, {TRowOutcome::Skipped, {}, false});
    return;
  }
  // A second run that was stopped keeps nothing of the first; what a stop kept plays, but is
  // only the start of the file.
  // (A first run's file is the plan's own, which goes with its folder.)
  const QString kept = FPhase == TPhase::First ? QString() : QString::fromStdString(keptFile);
  const QString name = QFileInfo(kept).fileName();
  const int64_t total = FPhase == TPhase::First ? -1 : task.Total;
  FView.SetEnded(row, TTaskEnd::Stopped, StoppedText(FPhase == TPhase::First ? -1 : task.At, total, name));
  if (!kept.isEmpty() && FView.SetOutputFile) FView.SetOutputFile(row, kept, true);
  NoteOutcome(row, {kept.isEmpty() ? TRowOutcome::Stopped : TRowOutcome::Partial, name, false});
}

void TRunController::NoteOutcome(int row, TRowOutcome outcome) {
  TRowOutcome& noted = FOutcomes[row];
  // A row whose output was saved and then found damaged counts as failed, but keeps its name.
  if (outcome.Output.isEmpty()) outcome.Output = noted.Output;
  noted = std::move(outcome);
}

void TRunController::FinishedDamaged(int row, const TTerminateInfo& info) {
  // The conversion read to the end of an input that broke off: its output stays, but the row and
  // the run's list of failures say what happened.
  Finished(row, info.PublishedFile, info.Lossless);
  Fail(row, info.Damage + " (the output is kept)");
}

void TRunController::FirstRunFinished(int row) {
  FFirstRunsDone.push_back(row);
  FView.SetProgress(row, 50);
}

void TRunController::Finished(int row, const std::string& publishedFile, const std::string& lossless) {
  FView.SetProgress(row, 100);
  if (FView.SetFinished) FView.SetFinished(row);
  if (!lossless.empty() && FView.SetLossless) FView.SetLossless(row, QString::fromStdString(lossless));
  const auto r = static_cast<size_t>(row);
  const std::string file =
      !publishedFile.empty() ? publishedFile : r < FQueue.outputs.size() ? LocalOutputPath(FQueue.outputs[r].FileName) : "";
  // Another name than the option builder gave: taken before the run (Rename) or when the output
  // was published.
  const bool takenWhenPublished =
      !publishedFile.empty() && r < FQueue.outputs.size() &&
      QFileInfo(QString::fromStdString(publishedFile)).absoluteFilePath() !=
          QFileInfo(QString::fromStdString(LocalOutputPath(FQueue.outputs[r].FileName))).absoluteFilePath();
  const bool renamed = takenWhenPublished || (!file.empty() && FRenamedRows.count(row) > 0);
  if (renamed && FView.SetPublished) FView.SetPublished(row, QString::fromStdString(file));
  NoteOutcome(row, {TRowOutcome::Saved, QFileInfo(QString::fromStdString(file)).fileName(), renamed});
  if (!file.empty()) FSavedFiles[row] = QString::fromStdString(file);
  if (!file.empty() && FView.SetOutputFile) FView.SetOutputFile(row, QString::fromStdString(file), false);
  if (!file.empty()) CheckOutput(row, file);
  // An output aimed at a size that came out larger is kept, and the log says so.
  std::error_code error;
  const auto bytes = file.empty() ? -1 : static_cast<int64_t>(std::filesystem::file_size(file, error));
  if (const std::string over = SizeOvershoot(FRunSettings, error ? -1 : bytes); !over.empty() && FView.Note)
    FView.Note(QString::fromStdString(file + ": " + over));
}

void TRunController::CheckOutput(int row, const std::string& file) {
  std::error_code error;
  // Only a file on disk can be checked (an output to a URL is none).
  if (FLimits.Empty() || !FView.SetConformance || file.empty() || !std::filesystem::is_regular_file(file, error))
    return;
  if (!FChecker) FChecker = std::make_unique<TOutputChecker>(FView.Post);
  FChecker->Check(file, FLimits, [this, row, file](const TConformanceResult& result) {
    if (row >= FView.RowCount()) return;  // the row was removed meanwhile
    const QString name = QString::fromStdString(file);
    FView.SetConformance(row, result, name);
    if (FView.Note) FView.Note(name + ": " + QString::fromStdString(result.Summary));
  });
}

// The run has ended: tasks that never reported are marked skipped when it was stopped, then the
// power-off when it was asked for, then the run's failures in one message.
void TRunController::RunEnded() {
  if (FTrying) {
    TryRunEnded();
    return;
  }
  FEncoder.ClearTasks();
  if (!FStopRequested && !FStopAfterCurrent) {
    // The rows a hold handed back come first, in their order.
    std::sort(FHeldRows.begin(), FHeldRows.end());
    FWaitingRows.insert(FWaitingRows.begin(), FHeldRows.begin(), FHeldRows.end());
    FPhaseRowsDone -= static_cast<int>(FHeldRows.size());
    FHeldRows.clear();
    if (!FWaitingRows.empty()) {
      ForgetBatch();
      StartNextBatch();
      StateChanged();
      return;
    }
    if (FPhase == TPhase::First && StartSecondRuns()) return;
  }
  if (StartChunkedRows()) return;
  if (StartGoalTries()) return;
  EndWaitingRows();
  ++FRunsEnded;
  // A stop before the second runs: a row whose first run finished had begun, one that had no
  // first run never started.
  if (FStopRequested && FPhase == TPhase::First)
    for (int row : FRunRows) {
      const bool waited = FPlans.count(row) == 0;  // it had no first run and never started
      const bool begun = std::find(FFirstRunsDone.begin(), FFirstRunsDone.end(), row) != FFirstRunsDone.end();
      if ((waited || begun) && row < FView.RowCount()) {
        FView.SetEnded(row, waited ? TTaskEnd::Skipped : TTaskEnd::Stopped, {});
        NoteOutcome(row, {waited ? TRowOutcome::Skipped : TRowOutcome::Stopped, {}, false});
      }
    }
  // After a stop after the current file, a row whose first run was done has not been made.
  if (FStopAfterCurrent && !FStopRequested && FPhase == TPhase::First)
    for (int row : FFirstRunsDone) LeaveUntouched(row);
  ForgetPasses();
  if (FStopRequested)
    for (size_t k = 0; k < FTaskRuns.size() && k < FQueue.rowOfTask.size(); ++k) {
      const int row = FQueue.rowOfTask[k];
      if (!FTaskRuns[k].Ended && row < FView.RowCount()) {
        FView.SetEnded(row, TTaskEnd::Skipped, {});
        NoteOutcome(row, {TRowOutcome::Skipped, {}, false});
      }
    }
  const QString ending = FStopRequested ? "Stopped" : FStopAfterCurrent ? "Stopped after the current file" : "Done";
  FView.SetStatus(StatusText(Elapsed(), std::nullopt) + "  " + ending + RunSummary());
  if (FView.Note && !FOutcomes.empty()) {
    QString lines = "The run ended" + RunSummary();
    for (const auto& [row, outcome] : FOutcomes)
      if (!outcome.Output.isEmpty() && row < static_cast<int>(FQueue.inputs.size()))
        lines += "\n  " + QString::fromStdString(FQueue.inputs[static_cast<size_t>(row)].FileName) + " → " +
                 outcome.Output + (outcome.Kind == TRowOutcome::Partial ? " (partial)" : "");
    FView.Note(lines);
  }
  StateChanged();
  if (FView.RunDone) FView.RunDone(ending + RunSummary());
  if (ShutdownWhenDone) {
    FView.Message(TMessageKind::Information, "Tellamo", "shutdown");
    FPowerOffError.clear();
    if (!FPower.RequestPowerOff(QString::fromUtf8(PowerOffMessage), PowerOffDelaySeconds, FPowerOffError))
      FFLogger().Log(this, llError, "Power-off request failed: " + FPowerOffError.toStdString());
  }
  ReportFailures();
}

TRunController::TTaskLines* TRunController::TakeTaskLines(int k) {
  if (k < 0 || k >= static_cast<int>(FTaskLines.size())) return nullptr;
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
  return &lines;
}

void TRunController::EncoderVideoInputHook(THookInfo& info) {
  const TTaskLines* lines = TakeTaskLines(info.TaskIndex);
  if (!lines || !lines->hasWatermarks) {
    info.StopHook = true;
    return;
  }
  if (info.Bitmap) DrawWatermarkLines(*info.Bitmap, lines->Lines);
}

std::shared_ptr<TPictureDrawer> TRunController::EncoderPictureDrawer(int taskIndex) {
  const TTaskLines* lines = TakeTaskLines(taskIndex);
  if (!lines || !lines->hasWatermarks) return nullptr;
  return std::make_shared<TWatermarkDrawer>(WatermarkTextsOf(lines->Lines));
}

namespace {

QString MillisecondsClockText(int64_t ms) {
  const int64_t s = ms / 1000;
  return QString::asprintf("%.2d:%.2d:%.2d", static_cast<int>(s / 3600), static_cast<int>(s / 60 % 60),
                           static_cast<int>(s % 60));
}

// "00:00:03.9" (tenths) or, for a whole second, "00:00:06".
QString PositionText(int64_t us, bool tenths) {
  const int64_t ds = us / 100000;
  QString text = MillisecondsClockText(ds * 100);
  if (tenths) text += QString(".%1").arg(ds % 10);
  return text;
}

}  // namespace

QString TRunController::StatusText(std::chrono::milliseconds elapsed, std::optional<double> fraction) {
  QString text = "Elapsed " + MillisecondsClockText(elapsed.count());
  if (const QString remaining = fraction ? RemainingText(elapsed, *fraction) : QString(); !remaining.isEmpty())
    text += "  Remaining " + remaining;
  return text;
}

QString TRunController::RemainingText(std::chrono::milliseconds elapsed, double fraction) {
  const auto remaining = RemainingTime(elapsed, fraction);
  if (!remaining) return {};
  if (fraction >= 1.0) return "finishing";
  // Work remains: never "00:00:00".
  const int64_t ms = std::max<int64_t>(remaining->count(), 1000);
  if (fraction >= UncertainShare) return MillisecondsClockText(ms);
  return MillisecondsClockText(std::max<int64_t>(ms * 2 / 3, 1000)) + " – " + MillisecondsClockText(ms * 3 / 2);
}

QString TRunController::StoppedText(int64_t atUs, int64_t totalUs, const QString& keptFile) {
  QString text = "Stopped";
  if (atUs >= 0) text += " at " + PositionText(atUs, true);
  if (atUs >= 0 && totalUs > 0) text += " of " + PositionText(totalUs, totalUs / 100000 % 10 != 0);
  if (!keptFile.isEmpty()) return text + " — kept as " + keptFile + " (partial)";
  return atUs >= 0 ? text + " — nothing kept" : text;
}

QStringList TRunController::SavedOutputs() const {
  QStringList files;
  for (const auto& [row, file] : FSavedFiles)
    if (const auto outcome = FOutcomes.find(row); outcome != FOutcomes.end() && outcome->second.Kind == TRowOutcome::Saved)
      files << file;
  return files;
}

QString TRunController::RunSummary() const {
  int counts[TRowOutcome::Skipped + 1] = {};
  QStringList partial, renamed;
  for (const auto& [row, outcome] : FOutcomes) {
    ++counts[outcome.Kind];
    if (outcome.Kind == TRowOutcome::Partial) partial << outcome.Output;
    if (outcome.Kind == TRowOutcome::Saved && outcome.Renamed) renamed << outcome.Output;
  }
  // The first few names; the log lists them all.
  const auto names = [](const QStringList& list) {
    return list.size() <= 3 ? list.join(", ") : QStringList(list.mid(0, 3)).join(", ") + ", …";
  };
  QStringList parts;
  if (counts[TRowOutcome::Saved] > 0) {
    QString saved = QString("%1 saved").arg(counts[TRowOutcome::Saved]);
    if (!renamed.isEmpty()) saved += " (as " + names(renamed) + ")";
    parts << saved;
  }
  if (!partial.isEmpty()) parts << QString("%1 kept partial (%2)").arg(partial.size()).arg(names(partial));
  if (counts[TRowOutcome::Stopped] > 0) parts << QString("%1 stopped").arg(counts[TRowOutcome::Stopped]);
  if (counts[TRowOutcome::Failed] > 0) parts << QString("%1 failed").arg(counts[TRowOutcome::Failed]);
  if (counts[TRowOutcome::Skipped] > 0) parts << QString("%1 skipped").arg(counts[TRowOutcome::Skipped]);
  return parts.isEmpty() ? QString() : ": " + parts.join(", ");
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
  // Two runs: the first ones are the run's first half. The rows of the engine runs that ended
  // (earlier batches) count as done, those still waiting for their batch as not begun.
  double share = RunFraction(FTaskFraction);
  if (FPhaseRows > 0)
    share = (FPhaseRowsDone + share * static_cast<double>(FTaskFraction.size())) / static_cast<double>(FPhaseRows);
  const double fraction = FPhase == TPhase::First ? share / 2 : FPhase == TPhase::Second ? 0.5 + share / 2 : share;
  FView.SetStatus(StatusText(Elapsed(), fraction));
}

}  // namespace tellamo
