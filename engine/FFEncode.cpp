// The encoder component: creation, libraries, properties and the definition of tasks.
#include "engine/FFEncode.h"

#include <cinttypes>
#include <cstdio>
#include <exception>
#include <stdexcept>

#include "engine/FFmpeg.h"
#include "runtime/FFLoad.h"
#include "runtime/Synchronize.h"

namespace tellamo {

// Defined here, where TFFmpeg is a complete type, so that deleting through the header's unique_ptr
// runs the job's destructor.
void TFFmpegDeleter::operator()(TFFmpeg* job) const { delete job; }

namespace {

// The preview outputs a job gets from the encoder's Preview and PreviewBitmap.
TPostHooks PostHooksOf(bool preview, bool previewBitmap) {
  // Starts empty, so with both flags false the job gets no preview output at all.
  TPostHooks hooks;
  if (preview) hooks.Include(phPreview);
  if (previewBitmap) hooks.Include(phBitmap);
  return hooks;
}

}  // namespace

// ShutDown runs once only: FDestroying.exchange makes every later call, including the one from a
// derived destructor that already shut down, return at once.
TCustomEncoder::~TCustomEncoder() { ShutDown(); }

void TCustomEncoder::ShutDown() {
  // Running jobs may be raising events. From here on the relays call nothing; each handler is
  // cleared under its own lock once the call in progress, if any, has left it. That call may be
  // waiting for the main thread, so the main thread keeps running the calls queued for it.
  if (FDestroying.exchange(true)) return;
  // Generic so it serves both the plain mutexes and the recursive FTerminateLock; try_lock is
  // polled instead of lock so the wait can keep serving the main thread's queue.
  auto clear = [](auto& lock, auto& handler) {
    while (!lock.try_lock()) {
      if (IsMainThread())
        CheckSynchronize(1);
      else
        std::this_thread::yield();
    }
    handler = nullptr;
    lock.unlock();
  };
  clear(FAudioHookLock, FOnAudioHook);
  clear(FFindStreamLock, FOnBeforeFindStreamInfo);
  // Three handlers share FVideoHookLock, matching the relays that read them under that same lock.
  clear(FVideoHookLock, FOnInputVideoHook);
  clear(FVideoHookLock, FOnOutputVideoHook);
  clear(FVideoHookLock, FOnInputPictureDrawer);
  clear(FPreviewLock, FOnPreviewBitmap);
  clear(FProgressLock, FOnProgress);
  clear(FTerminateLock, FOnTerminate);
  clear(FFrameHookLock, FOnInputFrameHook);
  clear(FFrameHookLock, FOnOutputFrameHook);
  FNotifier.Close();
  // Each job stops and waits for its thread as it is freed.
  TFFmpegList jobs;
  {
    // Only the swap is under the lock; the jobs are freed afterwards, outside it, because freeing
    // waits for each job's thread, and a thread ending in TaskTerminated may need this lock for
    // the task counters.
    std::lock_guard<std::recursive_mutex> guard(FTerminateLock);
    jobs.swap(FFFmpegList);
  }
  jobs.clear();
  // Jobs kept alive for a calling-thread run are freed last, after every handler is gone.
  FRetired.clear();
}

// ---- libraries ----------------------------------------------------------------------------------

bool TCustomEncoder::AVLibLoaded() { return FFLoader().Loaded(EncoderLibraries); }

// The library path is set on the shared loader, not on this component; on success LastErrMsg keeps
// its old text.
bool TCustomEncoder::LoadAVLib(const std::string& APath) {
  FFLoader().SetLibraryPath(APath);
  if (FFLoader().Load(EncoderLibraries)) return true;
  FLastErrMsg = FFLoader().LastErrMsg();
  return false;
}

void TCustomEncoder::UnloadAVLib() { FFLoader().Unload(EncoderLibraries); }

// ---- properties -----------------------------------------------------------------------------------

void TCustomEncoder::SetPreview(bool v) {
  // Applied to every job at once, running ones included; AppendTask applies the flags again to
  // jobs added later.
  FPreview = v;
  for (auto& job : FFFmpegList) job->SetPostHooks(PostHooksOf(FPreview, FPreviewBitmap));
}

void TCustomEncoder::SetPreviewBitmap(bool v) {
  FPreviewBitmap = v;
  for (auto& job : FFFmpegList) job->SetPostHooks(PostHooksOf(FPreview, FPreviewBitmap));
}

// ---- guards --------------------------------------------------------------------------------------

void TCustomEncoder::CheckWorking(const char* AOperation) const {
  // Only FWorking is checked, so definition stays refused after a run ends until ClearTasks resets
  // the flag.
  if (FWorking.load()) {
    char text[128];
    // snprintf truncates a long operation name to fit the 128-byte buffer instead of overflowing
    // it.
    std::snprintf(text, sizeof text, "Cannot %s while working.", AOperation);
    throw std::logic_error(text);
  }
}

void TCustomEncoder::CheckIndex(int ATaskIndex) const {
  if (ATaskIndex < 0 || ATaskIndex >= TasksCount()) {
    char text[96];
    std::snprintf(text, sizeof text, "List index out of bounds (%d)", ATaskIndex);
    throw std::out_of_range(text);
  }
}

TFFmpeg& TCustomEncoder::Job(int ATaskIndex) const {
  CheckIndex(ATaskIndex);
  // The reference is valid only until the list changes (ClearTasks, RemoveTask, Exchange).
  return *FFFmpegList[static_cast<size_t>(ATaskIndex)];
}

int TCustomEncoder::GetTaskIndex(const TCustomFFmpeg* AFFmpeg) const {
  // Linear search by pointer. Events from a prepared input's job, which is not in the list until
  // AddTask takes it, find -1 here, as do jobs already retired.
  for (size_t i = 0; i < FFFmpegList.size(); ++i)
    if (static_cast<const TCustomFFmpeg*>(FFFmpegList[i].get()) == AFFmpeg) return static_cast<int>(i);
  return -1;
}

// ---- text and stream forms ------------------------------------------------------------------------

TOutputOptions TCustomEncoder::OutputOptionsFromText(const std::string& AOptions, const std::string& APresets) {
  TOutputOptions o;
  o.Options = AOptions;
  o.Presets = APresets;
  // Padding both ends lets a word at the start or end match: "-Join" becomes " -Join ", which is
  // found, while "-Joined" or a word separated by a tab is not; matching is case-sensitive.
  const std::string text = " " + AOptions + " ";
  auto has = [&text](const char* word) { return text.find(word) != std::string::npos; };
  o.AudioHook = has(" -AudioHook ");
  o.VideoInputHook = has(" -VideoInputHook ");
  o.VideoOutputHook = has(" -VideoOutputHook ");
  o.FrameInputHook = has(" -FrameInputHook ");
  o.FrameOutputHook = has(" -FrameOutputHook ");
  o.Join = has(" -Join ");
  return o;
}

std::string TCustomEncoder::StreamFileName(const void* AStream, const std::string& APrivateData) {
  char text[64];
  // The address is printed in decimal: a stream at 0x1000 with private data "x" gives
  // "stream:4096:x"; 64 bytes hold the longest 64-bit number.
  std::snprintf(text, sizeof text, "stream:%" PRIuPTR ":", reinterpret_cast<uintptr_t>(AStream));
  return text + APrivateData;
}

int TCustomEncoder::AddTask(const std::string& AFileName, const std::string& AOptions, const std::string& APresets) {
  TInputOptions o;
  o.FileName = AFileName;
  o.Options = AOptions;
  o.Presets = APresets;
  // The same name goes into the record and is the file opened.
  return AddTask(AFileName, &o);
}

int TCustomEncoder::AddTask(const void* AStream, const std::string& APrivateData, TInputOptions* AOptions) {
  return AddTask(StreamFileName(AStream, APrivateData), AOptions);
}

int TCustomEncoder::AddTask(const void* AStream, const std::string& APrivateData, const std::string& AOptions,
                            const std::string& APresets) {
  return AddTask(StreamFileName(AStream, APrivateData), AOptions, APresets);
}

int TCustomEncoder::AddInput(int ATaskIndex, const std::string& AFileName, const std::string& AOptions,
                             const std::string& APresets) {
  TInputOptions o;
  o.FileName = AFileName;
  o.Options = AOptions;
  o.Presets = APresets;
  return AddInput(ATaskIndex, AFileName, &o);
}

int TCustomEncoder::AddInput(int ATaskIndex, const void* AStream, const std::string& APrivateData,
                             TInputOptions* AOptions) {
  return AddInput(ATaskIndex, StreamFileName(AStream, APrivateData), AOptions);
}

int TCustomEncoder::AddInput(int ATaskIndex, const void* AStream, const std::string& APrivateData,
                             const std::string& AOptions, const std::string& APresets) {
  return AddInput(ATaskIndex, StreamFileName(AStream, APrivateData), AOptions, APresets);
}

int TCustomEncoder::SetOutput(int ATaskIndex, const std::string& AFileName, const std::string& AOptions,
                              const std::string& APresets) {
  TOutputOptions o = OutputOptionsFromText(AOptions, APresets);
  return SetOutput(ATaskIndex, AFileName, &o);
}

int TCustomEncoder::SetOutput(int ATaskIndex, const void* AStream, const std::string& APrivateData,
                              TOutputOptions* AOptions) {
  return SetOutput(ATaskIndex, StreamFileName(AStream, APrivateData), AOptions);
}

int TCustomEncoder::SetOutput(int ATaskIndex, const void* AStream, const std::string& APrivateData,
                              const std::string& AOptions, const std::string& APresets) {
  return SetOutput(ATaskIndex, StreamFileName(AStream, APrivateData), AOptions, APresets);
}

// ---- record forms -------------------------------------------------------------------------------------

TFFmpegPtr TCustomEncoder::NewJob() {
  // Only these two events are bound here, so a job made by PrepareInput raises no progress or
  // terminate event until AppendTask binds them.
  TFFmpegPtr job(new TFFmpeg);
  job->FParent = this;
  job->OnBeforeFindStreamInfo = [this](TCustomFFmpeg* sender, AVFormatContext* ctx) {
    DoBeforeFindStreamInfo(sender, ctx);
  };
  job->OnPreviewBitmap = [this](TCustomFFmpeg* sender, TBitmap* bitmap, int frameNumber, int64_t pts) {
    DoPreviewBitmap(sender, bitmap, frameNumber, pts);
  };
  return job;
}

// Parses the input's texts into the job and opens the input; the input's index or a negative code.
int TCustomEncoder::OpenJobInput(TFFmpeg& job, const std::string& AFileName, const TInputOptions* AOptions,
                                 std::string& error) {
  // The new input's record goes at the position equal to the number of inputs already opened; the
  // vector only grows, never shrinks.
  const size_t index = static_cast<size_t>(job.Fnb_input_files());
  if (job.FInputOptions.size() <= index) job.FInputOptions.resize(index + 1);
  if (AOptions) {
    // The caller's record is copied; the file name is filled in the job's copy, and its options
    // and presets are parsed before OpenInput so they apply to this input.
    job.FInputOptions[index] = *AOptions;
    if (job.FInputOptions[index].FileName.empty()) job.FInputOptions[index].FileName = AFileName;
    job.ParseOptions(AOptions->Options);
    job.ParsePresets(AOptions->Presets);
  } else {
    job.FInputOptions[index].Reset();
  }
  // Timeouts and stop signal are taken from the component now: a prepared input keeps the values
  // of the moment it was prepared.
  job.SetReadTimeout(FReadTimeout);
  job.SetWriteTimeout(FWriteTimeout);
  job.SetStopSignal(FStopSignal);
  const int r = job.OpenInput(AFileName);
  if (r < 0) {
    error = job.LastErrMsg();
    // No options of the failed input remain in its record.
    job.FInputOptions[index].Reset();
  }
  return r;
}

int TCustomEncoder::DefineInput(TFFmpeg& job, const std::string& AFileName, TInputOptions* AOptions) {
  // Unlike OpenJobInput, this fills the file name into the caller's own record, which is why
  // AOptions is not const here.
  if (AOptions && AOptions->FileName.empty()) AOptions->FileName = AFileName;
  std::string error;
  const int r = OpenJobInput(job, AFileName, AOptions, error);
  // LastErrMsg changes only on failure.
  if (r < 0) FLastErrMsg = error;
  return r;
}

int TCustomEncoder::AppendTask(TFFmpegPtr job) {
  // The component's post hooks of now (a prepared input may be older than a change of them).
  job->SetPostHooks(PostHooksOf(FPreview, FPreviewBitmap));
  // Progress and terminate events are bound only when a job joins the list, so they always concern
  // a task.
  job->OnProgress = [this](TCustomFFmpeg* sender, int fileIndex, int frameNumber, int fps, float quality,
                            float bitRate, int64_t currentSize, int64_t currentDuration, int64_t totalDuration) {
    DoProgress(sender, fileIndex, frameNumber, fps, quality, bitRate, currentSize, currentDuration, totalDuration);
  };
  job->OnTerminate = [this](TCustomFFmpeg* sender) { TaskTerminated(sender); };
  FFFmpegList.push_back(std::move(job));
  // The new task is the last one: with two tasks already listed it gets index 2.
  return TasksCount() - 1;
}

int TCustomEncoder::AddTask(const std::string& AFileName, TInputOptions* AOptions) {
  CheckWorking("AddTask");
  TFFmpegPtr job = NewJob();
  // On a failed input or an exception the job, never appended, is freed when the function returns,
  // closing whatever it had opened.
  try {
    job->HaltOnInvalidOption = FHaltOnInvalidOption;
    const int r = DefineInput(*job, AFileName, AOptions);
    if (r < 0) return r;
    return AppendTask(std::move(job));
  } catch (const std::exception& e) {
    FLastErrMsg = e.what();
    return -1;
  }
}

// ---- inputs opened ahead ------------------------------------------------------------------------

TPreparedInput::TPreparedInput(const TCustomEncoder* owner, TFFmpegPtr job, std::string fileName,
                               const TInputOptions& options)
    : FOwner(owner), FJob(std::move(job)), FFileName(std::move(fileName)), FOptions(options) {}

// Frees the job if no task took it, closing its input.
TPreparedInput::~TPreparedInput() = default;

const AVFormatContext* TPreparedInput::Context() const {
  // FJob is empty once AddTask has moved it out.
  if (!FJob || FJob->Finput_files.empty()) return nullptr;
  return FJob->Finput_files.front()->ctx.get();
}

// Touches neither the list nor FLastErrMsg; it reads only the component's settings, so several
// threads may prepare inputs at once.
TPreparedInputPtr TCustomEncoder::PrepareInput(const std::string& AFileName, const TInputOptions* AOptions,
                                               std::string& error) {
  try {
    TFFmpegPtr job = NewJob();
    job->HaltOnInvalidOption = FHaltOnInvalidOption;
    if (OpenJobInput(*job, AFileName, AOptions, error) < 0) return nullptr;
    // The stored record always carries a file name, taken from AFileName when the caller gave
    // none.
    TInputOptions options = AOptions ? *AOptions : TInputOptions();
    if (options.FileName.empty()) options.FileName = AFileName;
    return TPreparedInputPtr(new TPreparedInput(this, std::move(job), AFileName, options));
  } catch (const std::exception& e) {
    error = e.what();
    return nullptr;
  }
}

int TCustomEncoder::AddTask(TPreparedInputPtr AInput) {
  CheckWorking("AddTask");
  // Refused before any change to the list; the caller's pointer is consumed either way.
  if (!AInput || !AInput->FJob) {
    FLastErrMsg = "The prepared input has been used already.";
    return -1;
  }
  // The job's event lambdas capture the component that prepared it, so appending it elsewhere
  // would relay its events to that other component.
  if (AInput->FOwner != this) {
    FLastErrMsg = "The input was prepared by another encoder.";
    return -1;
  }
  try {
    FFLogger().LogF(AInput->FJob.get(), llVerbose, "%s: opened and analysed ahead of its task",
                    AInput->FFileName.c_str());
    // AppendTask applies the current preview flags, which may have changed since the input was
    // prepared.
    return AppendTask(std::move(AInput->FJob));
  } catch (const std::exception& e) {
    FLastErrMsg = e.what();
    return -1;
  }
}

// Counts for all jobs of the process, not only this component's.
int64_t TCustomEncoder::InputOpenings() { return TCustomFFmpeg::InputFilesOpened(); }

int TCustomEncoder::AddInput(int ATaskIndex, const std::string& AFileName, TInputOptions* AOptions) {
  CheckWorking("AddInput");
  // Job sits outside the try: a bad index escapes as std::out_of_range instead of returning -1.
  TFFmpeg& job = Job(ATaskIndex);
  try {
    job.HaltOnInvalidOption = FHaltOnInvalidOption;
    return DefineInput(job, AFileName, AOptions);
  } catch (const std::exception& e) {
    FLastErrMsg = e.what();
    return -1;
  }
}

void TCustomEncoder::BindHookEvents(TFFmpeg& job, const TOutputOptions& o) {
  // Each hook is bound only when its flag is set; a later output without the flag leaves an
  // earlier binding in place.
  if (o.AudioHook)
    job.OnAudioHook = [this](TCustomFFmpeg* sender, int64_t pts, uint8_t* sample, int size, int sampleRate,
                              int channels, AVSampleFormat sampleFormat) {
      DoAudioHook(sender, pts, sample, size, sampleRate, channels, sampleFormat);
    };
  if (o.VideoInputHook)
    job.OnInputVideoHook = [this](TCustomFFmpeg* sender, TBitmap* bitmap, int frameNumber, int64_t pts,
                                   bool& update, bool& stopHook) {
      DoInputVideoHook(sender, bitmap, frameNumber, pts, update, stopHook);
    };
  if (o.VideoInputHook)
    job.OnInputPictureDrawer = [this](TCustomFFmpeg* sender) -> std::shared_ptr<TPictureDrawer> {
      // After ShutDown has begun no drawer is asked for; otherwise the handler runs under
      // FVideoHookLock and gets the sender's current task index.
      if (FDestroying.load()) return nullptr;
      std::lock_guard<std::mutex> guard(FVideoHookLock);
      if (!FOnInputPictureDrawer) return nullptr;
      return FOnInputPictureDrawer(this, GetTaskIndex(sender));
    };
  if (o.VideoOutputHook)
    job.OnOutputVideoHook = [this](TCustomFFmpeg* sender, TBitmap* bitmap, int frameNumber, int64_t pts,
                                    bool& update, bool& stopHook) {
      DoOutputVideoHook(sender, bitmap, frameNumber, pts, update, stopHook);
    };
  if (o.FrameInputHook)
    job.OnInputFrameHook = [this](TCustomFFmpeg* sender, TPicture* picture, AVPixelFormat pixFmt, int frameNumber,
                                   int width, int height, int64_t pts) {
      DoInputFrameHook(sender, picture, pixFmt, frameNumber, width, height, pts);
    };
  if (o.FrameOutputHook)
    job.OnOutputFrameHook = [this](TCustomFFmpeg* sender, TPicture* picture, AVPixelFormat pixFmt,
                                    int frameNumber, int width, int height, int64_t pts) {
      DoOutputFrameHook(sender, picture, pixFmt, frameNumber, width, height, pts);
    };
}

int TCustomEncoder::SetOutput(int ATaskIndex, const std::string& AFileName, TOutputOptions* AOptions) {
  CheckWorking("SetOutput");
  // As in AddInput, an index error is thrown, not returned.
  TFFmpeg& job = Job(ATaskIndex);
  // The output's record goes at the position equal to the number of outputs already set.
  const size_t index = static_cast<size_t>(job.Fnb_output_files());
  try {
    job.HaltOnInvalidOption = FHaltOnInvalidOption;
    if (job.FOutputOptions.size() <= index) job.FOutputOptions.resize(index + 1);
    bool join = false;
    if (AOptions) {
      if (AOptions->FileName.empty()) AOptions->FileName = AFileName;
      // Hooks and settings are read from the job's copy, so later changes to the caller's record
      // do not reach the job.
      const TOutputOptions& copy = job.FOutputOptions[index] = *AOptions;
      BindHookEvents(job, copy);
      job.SetHookBitsPixel(copy.VideoHookBitsPixel);
      // Options of the text come after the record's flags: -VideoHookBitsPixel overrides.
      job.ParseOptions(copy.Options);
      job.ParsePresets(copy.Presets);
      join = copy.Join;
    } else {
      job.FOutputOptions[index].Reset();
    }
    job.SetReadTimeout(FReadTimeout);
    job.SetWriteTimeout(FWriteTimeout);
    // Without a record the defaults are: rename an existing file, no frame MD5 sidecar, quality
    // check on, and no size cap (0).
    job.SetExistingPolicy(AOptions ? job.FOutputOptions[index].Existing : TExistingPolicy::Rename);
    job.SetFrameMd5Sidecar(AOptions && job.FOutputOptions[index].FrameMd5);
    job.SetQualityCheck(!AOptions || job.FOutputOptions[index].QualityCheck);
    job.SetSizeCap(AOptions ? job.FOutputOptions[index].MaxSize : 0);
    const int r = job.OpenOutput(AFileName, join);
    if (r < 0) {
      FLastErrMsg = job.LastErrMsg();
      job.FOutputOptions[index].Reset();
      return r;
    }
    if (join) {
      // When joining, the result of SetupJoin is returned instead of the output's index, and its
      // failure sets LastErrMsg.
      const int j = job.SetupJoin();
      if (j < 0) FLastErrMsg = job.LastErrMsg();
      return j;
    }
    return r;
  } catch (const std::exception& e) {
    FLastErrMsg = e.what();
    return -1;
  }
}

// ---- the list -------------------------------------------------------------------------------------

void TCustomEncoder::ClearTasks() {
  // Unlike CheckWorking, clearing is allowed during a run once it has terminated.
  if (FWorking.load() && !FTerminated.load()) throw std::logic_error("Cannot ClearTasks while working.");
  TFFmpegList jobs;
  {
    // Taken so a TaskTerminated in progress never sees the list and counters half reset.
    std::lock_guard<std::recursive_mutex> guard(FTerminateLock);
    jobs.swap(FFFmpegList);
    FLastErrMsg.clear();
    FCompleteTasks = 0;
    FCurrentTask = -1;
    FPendingTasks = 0;
    FRunTasks = 0;
    FEnded.clear();
    FTerminated = false;
    FWorking = false;
    FPaused = false;
    // A Start on the calling thread or a Stop is still inside one of these jobs: they are kept in
    // FRetired instead of being freed under its feet.
    if (FBusyDepth > 0) {
      for (auto& job : jobs) FRetired.push_back(std::move(job));
      return;
    }
  }
  // Freed outside the lock, for the same reason as in ShutDown.
  jobs.clear();
}

void TCustomEncoder::Exchange(int ATaskIndex1, int ATaskIndex2) {
  CheckWorking("Exchange");
  CheckIndex(ATaskIndex1);
  CheckIndex(ATaskIndex2);
  // Indices follow the swap at once: events report a job's new position, since GetTaskIndex
  // searches the list.
  std::swap(FFFmpegList[static_cast<size_t>(ATaskIndex1)], FFFmpegList[static_cast<size_t>(ATaskIndex2)]);
}

void TCustomEncoder::RemoveTask(int ATaskIndex) {
  CheckWorking("RemoveTask");
  CheckIndex(ATaskIndex);
  // Moved out before the erase; when nothing is busy the job is freed at the end of this scope,
  // waiting for its thread.
  TFFmpegPtr job = std::move(FFFmpegList[static_cast<size_t>(ATaskIndex)]);
  FFFmpegList.erase(FFFmpegList.begin() + ATaskIndex);
  if (FBusyDepth > 0) FRetired.push_back(std::move(job));
}

}  // namespace tellamo
