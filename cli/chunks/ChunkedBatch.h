#pragma once
// Long files in chunks: a file's video is cut at key frames into chunks (ChunkPlan) that are
// encoded as jobs of their own on the runner's lanes, its sound and subtitles are encoded once,
// whole, and the parts are joined by stream copy (ChunkJoin). The parts live in the file's work
// folder (ChunkFolder), so a run that was killed or stopped reuses what it finished.
//
// With --shard K/N every task looks at the whole file list; the work (each chunk, each sound
// part, each file that is converted whole) is dealt out in the order of the sorted file names,
// and the task that sees the last part of a file finished assembles it (the work folder's lock
// decides when two see it at once).
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cli/BatchPlan.h"
#include "cli/CliArgs.h"
#include "cli/CliRunner.h"
#include "cli/chunks/ChunkPlan.h"

namespace tellamo {

// The chunk length --chunks auto uses, and how many chunks a file must fill at least.
inline constexpr int64_t kAutoChunkLength = 10'000'000;
inline constexpr int kAutoChunksAtLeast = 3;

// Whether one conversion with the FFmpeg encoder `videoEncoder` keeps fewer than nine in ten of
// `cores` cores busy (bench/encoder_cores.sh measures how many each keeps busy on a 480p file).
bool EncoderLeavesCoresIdle(const std::string& videoEncoder, unsigned cores);

// Why the job cannot be cut into chunks ("" when it can): several inputs joined, two passes, a
// target size or a size cap, a quality floor (its tries encode the whole file), an output that is
// no file, options that cut or shift time themselves (-ss,
// -t, -map, ...) or filters whose result depends on the time of a picture (fade, trim, ...).
std::string ChunkRefusal(const TCliJob& job);
// The same for a refusal that --chunks SECONDS may not overrule: two passes and target sizes
// need the whole file in each pass, and a size cap holds for the whole file. "" when there is
// none.
std::string ChunkHardRefusal(const TCliJob& job);

// The jobs of one chunk and of the rest (everything but the video) of a file.
TCliJob ChunkJob(const TCliJob& job, const TChunkSpan& span, bool first, int64_t margin, const std::string& output);
TCliJob RestJob(const TCliJob& job, const std::string& output);

// The work of a run dealt out among `count` tasks: true when unit `index` (0-based, in the order
// of the sorted file names) is task `task`'s (1-based).
inline bool OwnUnit(size_t index, int task, int count) {
  return count <= 0 || static_cast<int>(index % static_cast<size_t>(count)) == task - 1;
}

class TChunkedBatch {
 public:
  TChunkedBatch(const TCliArgs& args, unsigned cores);
  ~TChunkedBatch();
  TChunkedBatch(const TChunkedBatch&) = delete;
  TChunkedBatch& operator=(const TChunkedBatch&) = delete;

  // Decides which jobs are cut into chunks and, with --shard, which work is this task's: `jobs`
  // keeps the jobs this task works on; `atOnce` rises to one per core when the chunks' encoder
  // leaves cores idle and --jobs is auto. False with the reason when --chunks SECONDS was asked
  // for a job that cannot have it (two passes, a target size).
  bool Plan(std::vector<TCliJob>& jobs, int& atOnce, std::string& error);

  // Converts the jobs on `runner`: the whole ones as they are, the chunked ones in parts that are
  // joined once all are finished. One result per job, in the jobs' order; a chunked one reports
  // "chunks": {"total", "encoded", "reused", "assembled"}.
  std::vector<TCliResult> Run(TCliRunner& runner, const std::vector<TCliJob>& jobs, int atOnce);

  // Whether Plan cut the job `job` (an index into the jobs it kept) into chunks.
  bool Chunked(size_t job) const { return job < FPlanned.size() && FPlanned[job] != nullptr; }

  // The files that were set aside before planning and belong to this task (with --shard the
  // slice ShardFiles gives it).
  bool OwnsSetAside(const std::string& input) const;

 private:
  struct TChunked;  // a file in chunks
  const TCliArgs& FArgs;
  unsigned FCores;
  std::vector<TChunked*> FPlanned;  // by job index after Plan (null: whole)
  std::vector<std::unique_ptr<TChunked>> FFiles;
  std::set<std::string> FSlice;  // with --shard: the files ShardFiles gives this task
};

}  // namespace tellamo
