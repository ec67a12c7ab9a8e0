// The run controller's part for long files in chunks: the rows tellamo-cli's rules would cut
// into chunks (TChunkedBatch::Plan) leave the engine's run and are converted after it by the
// program itself (TChunkedRun), one file at a time, with the resume of an earlier run offered.
#include <QFileInfo>
#include <filesystem>

#include "app/RunController.h"
#include "cli/CliArgs.h"
#include "cli/chunks/ChunkFolder.h"
#include "cli/chunks/ChunkedBatch.h"
#include "runtime/AutoJobs.h"

namespace tellamo {

namespace fs = std::filesystem;

namespace {

// The work folder of `output` when one is there (a real folder, not a link).
bool HasWorkFolder(const std::string& output) {
  std::error_code error;
  return fs::is_directory(fs::symlink_status(ChunkFolderPath(output), error));
}

}  // namespace

std::vector<int> TRunController::TakeChunkedRows(const std::vector<int>& rows) {
  FChunkRows.clear();
  if (Choices.ChunkLength < 0 || !FView.Post || rows.empty()) return rows;
  // What the command line can cut: one file, no second run, no goals, no watermark lines (the
  // window draws them), no subtitle file beside it, an option text a preset may carry.
  std::vector<int> candidates;
  std::vector<TCliJob> jobs;
  for (int row : rows) {
    const auto r = static_cast<size_t>(row);
    const bool lines = r < FQueue.effects.size() && FQueue.effects[r].hasWatermarks;
    if (FPlans.count(row) && Choices.ChunkLength > 0 && FView.Note)
      FView.Note(QString::fromStdString(RowJob(row).Name + ": converted whole: its two runs each need the whole file"));
    if (FPlans.count(row) || FGoalOptions.count(row) || lines || !SideSubtitleFilesOf(row).empty() ||
        !UntrustedOptionReason(row).empty() || LocalOutputPath(FQueue.outputs[r].FileName).empty())
      continue;
    TCliJob job = RowJob(row);
    // A length asked for is refused for what needs the whole file; the file is converted whole.
    if (Choices.ChunkLength > 0) {
      if (const std::string hard = ChunkHardRefusal(job); !hard.empty()) {
        if (FView.Note) FView.Note(QString::fromStdString(job.Name + ": converted whole: " + hard));
        continue;
      }
    }
    candidates.push_back(row);
    jobs.push_back(std::move(job));
  }
  if (jobs.empty()) return rows;
  TCliArgs args;
  args.ChunkLength = Choices.ChunkLength;
  args.Jobs = FConversionsAtOnce;
  TChunkedBatch batch(args, UsableCores());
  int atOnce = TaskSlots();
  std::string error;
  if (!batch.Plan(jobs, atOnce, error)) return rows;
  std::set<int> chunked;
  for (size_t j = 0; j < candidates.size(); ++j)
    if (batch.Chunked(j)) chunked.insert(candidates[j]);
  if (chunked.empty()) return rows;
  std::vector<int> kept;
  for (int row : rows) (chunked.count(row) ? FChunkRows.push_back(row) : kept.push_back(row));
  FRunRows = kept;
  if (FPlans.empty()) FPhase = TPhase::Single;
  OfferChunkResume();
  return kept;
}

void TRunController::OfferChunkResume() {
  std::vector<int> found;
  for (int row : FChunkRows)
    if (HasWorkFolder(LocalOutputPath(FQueue.outputs[static_cast<size_t>(row)].FileName))) found.push_back(row);
  if (found.empty()) return;
  QString files;
  for (int row : found) files += "\n" + QString::fromStdString(FQueue.inputs[static_cast<size_t>(row)].FileName);
  const bool resume = FView.Message(
      TMessageKind::Question, "Resume",
      "An earlier run of these files was cut short; the chunks it finished are kept beside their outputs:\n" + files +
          "\n\nResume them? The finished chunks are used again when the file and the settings are the same.\n"
          "No converts them from the start.");
  if (resume) return;
  for (int row : found) {
    const std::string folder = ChunkFolderPath(LocalOutputPath(FQueue.outputs[static_cast<size_t>(row)].FileName));
    std::error_code error;
    // Only the folder itself goes; a link inside it is removed, never followed.
    if (HasWorkFolder(LocalOutputPath(FQueue.outputs[static_cast<size_t>(row)].FileName))) fs::remove_all(folder, error);
    if (error && FView.Note) FView.Note(QString::fromStdString(folder + ": " + error.message()));
  }
}

bool TRunController::StartChunkedRows() {
  if (FChunkRows.empty()) return false;
  if (FStopRequested) {
    for (int row : FChunkRows)
      if (row < FView.RowCount()) {
        FView.SetEnded(row, TTaskEnd::Skipped, {});
        NoteOutcome(row, {TRowOutcome::Skipped, {}, false});
      }
    FChunkRows.clear();
    return false;
  }
  FEncoder.ClearTasks();
  if (!FChunkRun) FChunkRun = std::make_unique<TChunkedRun>(ChunkProgram);
  FChunking = true;
  NextChunkedRow();
  StateChanged();
  return true;
}

void TRunController::NextChunkedRow() {
  if (FStopRequested) StartChunkedRows();  // the rows left are skipped
  if (FChunkRows.empty()) {
    FChunking = false;
    RunEnded();
    return;
  }
  const int row = FChunkRows.front();
  FChunkRows.pop_front();
  if (row >= FView.RowCount()) {
    NextChunkedRow();
    return;
  }
  const auto r = static_cast<size_t>(row);
  TChunkedRequest request;
  request.Input = FQueue.inputs[r].FileName;
  request.InputOptions = FQueue.inputs[r].Options;
  request.Options = FQueue.outputs[r].Options;
  request.Output = LocalOutputPath(FQueue.outputs[r].FileName);
  request.PresetFile = FView.PresetFile ? FView.PresetFile() : std::string();
  request.Existing = ExistingPolicyName(FQueue.outputs[r].Existing);
  request.Chunks = Choices.ChunkLength > 0 ? std::to_string(Choices.ChunkLength / 1000000) : "auto";
  request.Jobs = FConversionsAtOnce;
  request.QualityCheck = Choices.QualityCheck;
  FView.SetProgress(row, Busy);
  if (FView.Note) FView.Note(QFileInfo(QString::fromStdString(request.Input)).fileName() + ": converted in chunks");
  FChunkRun->Start(request, [this, row](const TChunkedOutcome& outcome) {
    FinishChunkedRow(row, outcome);
    NextChunkedRow();
  });
}

void TRunController::FinishChunkedRow(int row, const TChunkedOutcome& outcome) {
  if (row >= FView.RowCount()) return;
  const auto r = static_cast<size_t>(row);
  const std::string name = QFileInfo(QString::fromStdString(FQueue.inputs[r].FileName)).fileName().toStdString();
  if (FView.Note && outcome.Total >= 0)
    FView.Note(QString::fromStdString(name + ": " + std::to_string(outcome.Total) + " chunks, " +
                                      std::to_string(outcome.Encoded) + " encoded, " + std::to_string(outcome.Reused) +
                                      " reused from an earlier run"));
  switch (outcome.State) {
    case TChunkedOutcome::TState::Finished:
      Finished(row, outcome.Output, "");
      break;
    case TChunkedOutcome::TState::Stopped:
      FView.SetEnded(row, TTaskEnd::Stopped, "Stopped — the finished chunks are kept for the next run");
      NoteOutcome(row, {TRowOutcome::Stopped, {}, false});
      break;
    default:
      Fail(row, outcome.Message);
  }
}

}  // namespace tellamo
