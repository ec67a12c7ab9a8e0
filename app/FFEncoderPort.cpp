#include "app/FFEncoderPort.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>

#include "app/DecoderProbe.h"
#include "app/MainWindow.h"
#include "decoder/FFDecode.h"
#include "engine/FFEncode.h"
#include "engine/FFmpeg.h"
#include "engine/OptionTrust.h"

namespace tellamo {

// The engine's component with what the window adds to it: a task paused on its own, and a run
// that lets its running tasks end and starts no other. The engine starts its tasks in order, a
// new one as a running one ends (while fewer than the thread count run); this class counts the
// same way, so that it knows when the last running task ends and can stop the run before the
// engine starts the next one: tasks stopped before they start end without touching a file.
class TFFEncoderPort::TWindowEncoder : public TFFEncoder {
 public:
  ~TWindowEncoder() override { ShutDown(); }

  // Before Start (and ClearTasks): a new run with `threads` tasks at once.
  void NoteStart(int threads) {
    std::lock_guard<std::mutex> guard(FLock);
    FTotal = TasksCount();
    FThreads = std::max(threads, 1);
    FStarted = std::min(FTotal, FThreads);
    FEnded.clear();
    FJobs.clear();
    FPausedEarly.clear();
    FHolding = FHeld = false;
  }
  void NoteThreadCount(int threads) {
    std::lock_guard<std::mutex> guard(FLock);
    if (FHolding || threads < 1) return;
    FThreads = threads;
    FStarted = std::max(FStarted, std::min(FTotal, static_cast<int>(FEnded.size()) + FThreads));
  }
  void HoldBack() {
    if (!Working()) return;
    // From now on nothing starts while a task runs; the end of the last one stops the rest.
    SetThreadCount(1);
    std::lock_guard<std::mutex> guard(FLock);
    FThreads = 1;
    FHolding = true;
  }
  bool PauseTask(int k, bool pause) {
    std::lock_guard<std::mutex> guard(FLock);
    if (k < 0 || k >= FTotal) return false;
    const auto job = FJobs.find(k);
    if (job == FJobs.end()) {
      // Not heard of yet: it pauses with its first report.
      if (pause) FPausedEarly.insert(k);
      else FPausedEarly.erase(k);
      return true;
    }
    if (pause) job->second->Pause();
    else job->second->Resume();
    return true;
  }

 protected:
  // A task's reports come from its own thread: the first one tells which job it is.
  void DoProgress(TCustomFFmpeg* Sender, int AFileIndex, int AFrameNumber, int AFPS, float AQuality, float ABitRate,
                  int64_t ACurrentSize, int64_t ACurrentDuration, int64_t ATotalDuration) override {
    {
      std::lock_guard<std::mutex> guard(FLock);
      const int k = GetTaskIndex(Sender);
      if (k >= 0 && FJobs.emplace(k, Sender).second && FPausedEarly.erase(k)) Sender->Pause();
    }
    TFFEncoder::DoProgress(Sender, AFileIndex, AFrameNumber, AFPS, AQuality, ABitRate, ACurrentSize,
                           ACurrentDuration, ATotalDuration);
  }
  void TaskTerminated(TCustomFFmpeg* Sender) override {
    bool stopRest = false;
    {
      std::lock_guard<std::mutex> guard(FLock);
      if (Working() && FEnded.insert(Sender).second) {
        const int ended = static_cast<int>(FEnded.size());
        if (!FHolding) FStarted = std::max(FStarted, std::min(FTotal, ended + FThreads));
        else if (!FHeld && FStarted - ended <= 0 && FStarted < FTotal) stopRest = FHeld = true;
      }
    }
    // Before the engine counts this end (and would start the next task).
    if (stopRest) Stop(false);
    TFFEncoder::TaskTerminated(Sender);
  }

 private:
  std::mutex FLock;
  int FTotal = 0, FThreads = 1, FStarted = 0;
  std::set<const TCustomFFmpeg*> FEnded;
  std::map<int, TCustomFFmpeg*> FJobs;  // by task index, once a task has reported
  std::set<int> FPausedEarly;           // tasks paused before their first report
  bool FHolding = false;  // HoldBack was asked
  bool FHeld = false;     // the tasks not started have been stopped
};

TFFEncoderPort::TFFEncoderPort() : FEncoder(std::make_unique<TWindowEncoder>()) {
  FEncoder->SetOnProgress([this](TCustomEncoder*, TProgressInfo* info) {
    if (OnProgress && info) OnProgress(*info);
  });
  FEncoder->SetOnTerminate([this](TCustomEncoder*, const TTerminateInfo& info) {
    if (OnTerminate) OnTerminate(info);
  });
  FEncoder->SetOnVideoInputHook([this](TCustomEncoder*, THookInfo* info) {
    if (OnVideoInputHook && info) OnVideoInputHook(*info);
  });
  FEncoder->SetOnInputPictureDrawer([this](TCustomEncoder*, int taskIndex) -> std::shared_ptr<TPictureDrawer> {
    return OnInputPictureDrawer ? OnInputPictureDrawer(taskIndex) : nullptr;
  });
}

TFFEncoderPort::~TFFEncoderPort() {
  if (FEncoder->Working()) FEncoder->Stop(true);
}

bool TFFEncoderPort::AVLibLoaded() { return TCustomEncoder::AVLibLoaded(); }
bool TFFEncoderPort::LoadAVLib(const std::string& APath) { return FEncoder->LoadAVLib(APath); }
std::string TFFEncoderPort::LastErrMsg() { return FEncoder->LastErrMsg(); }

bool TFFEncoderPort::Probe(const std::string& fileName, TProbeInfo& info) {
  return ProbeWithDecoder(FEncoder->Decoder(), fileName, info);
}

namespace {

struct TEngineInput : TOpenedInput {
  explicit TEngineInput(TPreparedInputPtr input) : Input(std::move(input)) {}
  TPreparedInputPtr Input;
};

}  // namespace

TPreparedSource TFFEncoderPort::PrepareSource(const TInputOptions& options) {
  TPreparedSource source;
  source.FileName = options.FileName;
  if (!CheckPreparedSource(source)) return source;
  std::string error;
  TPreparedInputPtr input = FEncoder->PrepareInput(EngineInputName(options.FileName, options.Options), &options, error);
  const AVFormatContext* ctx = input ? input->Context() : nullptr;
  if (!ctx) {
    source.Error = error.empty() ? std::string("cannot be read") : error;
    return source;
  }
  source.Facts = SourceFactsOf(ctx, options.FileName);
  source.Facts.Picture = SurveyPicture(options.FileName);
  AddSideSubtitles(options, source);
  source.Opened = std::make_unique<TEngineInput>(std::move(input));
  return source;
}

int TFFEncoderPort::AddPreparedTask(TPreparedSource& source, TInputOptions* AOptions) {
  auto* opened = dynamic_cast<TEngineInput*>(source.Opened.get());
  if (!opened || !opened->Input) return AddTask(source.FileName, AOptions);
  const int task = FEncoder->AddTask(std::move(opened->Input));
  source.Opened.reset();
  return task;
}

int TFFEncoderPort::AddTask(const std::string& AFileName, TInputOptions* AOptions) {
  return FEncoder->AddTask(EngineInputName(AFileName, AOptions ? AOptions->Options : std::string()), AOptions);
}
int TFFEncoderPort::AddInput(int ATaskIndex, const std::string& AFileName, TInputOptions* AOptions) {
  return FEncoder->AddInput(ATaskIndex, EngineInputName(AFileName, AOptions ? AOptions->Options : std::string()), AOptions);
}
int TFFEncoderPort::SetOutput(int ATaskIndex, const std::string& AFileName, TOutputOptions* AOptions) {
  return FEncoder->SetOutput(ATaskIndex, AFileName, AOptions);
}
int TFFEncoderPort::TasksCount() { return FEncoder->TasksCount(); }
void TFFEncoderPort::RemoveTask(int ATaskIndex) { FEncoder->RemoveTask(ATaskIndex); }
void TFFEncoderPort::Start(int AThreadCount) {
  FEncoder->NoteStart(AThreadCount);
  FEncoder->Start(AThreadCount);
}
void TFFEncoderPort::SetThreadCount(int AThreadCount) {
  FEncoder->NoteThreadCount(AThreadCount);
  FEncoder->SetThreadCount(AThreadCount);
}
void TFFEncoderPort::HoldBack() { FEncoder->HoldBack(); }
bool TFFEncoderPort::PauseTask(int ATaskIndex) { return FEncoder->PauseTask(ATaskIndex, true); }
bool TFFEncoderPort::ResumeTask(int ATaskIndex) { return FEncoder->PauseTask(ATaskIndex, false); }
TFFEncoder& TFFEncoderPort::Encoder() { return *FEncoder; }
void TFFEncoderPort::Pause() { FEncoder->Pause(); }
void TFFEncoderPort::Resume() { FEncoder->Resume(); }
void TFFEncoderPort::Stop(bool AWaitForStop) { FEncoder->Stop(AWaitForStop); }
void TFFEncoderPort::ClearTasks() {
  FEncoder->ClearTasks();
  FEncoder->NoteStart(1);  // the jobs it knew are gone
}
bool TFFEncoderPort::Working() { return FEncoder->Working(); }
bool TFFEncoderPort::Paused() { return FEncoder->Paused(); }

std::unique_ptr<TEncoderPort> MakeEncoderPort() { return std::make_unique<TFFEncoderPort>(); }

}  // namespace tellamo
