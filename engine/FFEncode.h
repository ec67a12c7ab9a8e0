#pragma once
// The encoder component: a list of conversion tasks, each carried out by a job (TFFmpeg), run one
// or several at a time, with every job event relayed to the application with its task index.
//
// The header names the job and the decoder only by forward declaration: a unit that uses the
// component needs neither of their headers.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "decoder/FFBaseComponent.h"
#include "engine/ConvertThread.h"
#include "engine/EncoderNotify.h"
#include "engine/TaskRecords.h"

extern "C" {
#include <libavutil/pixfmt.h>
#include <libavutil/samplefmt.h>
}

struct AVFormatContext;

namespace tellamo {
class TBitmap;
class TCustomFFmpeg;
class TFFmpeg;
class TFFDecoder;
class TCustomEncoder;
class TPictureDrawer;


using TEncoderProgressEvent = std::function<void(TCustomEncoder* Sender, TProgressInfo* AProgressInfo)>;
using TEncoderTerminateEvent = std::function<void(TCustomEncoder* Sender, const TTerminateInfo& ATerminateInfo)>;
using TEncoderVideoHookEvent = std::function<void(TCustomEncoder* Sender, THookInfo* AHookInfo)>;
using TEncoderFrameHookEvent = std::function<void(TCustomEncoder* Sender, TFrameHookInfo* AHookInfo)>;
using TEncoderAudioHookEvent =
    std::function<void(TCustomEncoder* Sender, int ATaskIndex, int64_t APTS, uint8_t* ASample, int ASize,
                       int ASampleRate, int AChannels, AVSampleFormat ASampleFormat)>;
// The drawer of a task's input video hook for pictures in their own format (engine/PictureDrawer.h),
// or nullptr for the bitmap hook alone. Raised once per task run, on the task's thread, before the
// hook's first picture; the drawer then draws on that thread without the hook's lock.
using TEncoderPictureDrawerEvent =
    std::function<std::shared_ptr<TPictureDrawer>(TCustomEncoder* Sender, int ATaskIndex)>;
using TEncoderPreviewBitmapEvent = std::function<void(TCustomEncoder* Sender, const TPreviewInfo& APreviewInfo)>;

// Frees a job (defined where the job class is complete).
struct TFFmpegDeleter {
  void operator()(TFFmpeg* job) const;
};
using TFFmpegPtr = std::unique_ptr<TFFmpeg, TFFmpegDeleter>;
// The jobs of the tasks, in task order: a task's index is its job's position here.
using TFFmpegList = std::vector<TFFmpegPtr>;

// An input opened and analysed ahead of its task, exactly as AddTask opens one (with the
// component's settings of that moment): AddTask of the same component takes it over
// (TCustomEncoder::AddTask(TPreparedInputPtr)) instead of opening and analysing the file a second
// time. What it holds stays open until a task takes it or it is freed.
class TPreparedInput {
 public:
  ~TPreparedInput();
  TPreparedInput(const TPreparedInput&) = delete;
  TPreparedInput& operator=(const TPreparedInput&) = delete;

  const std::string& FileName() const { return FFileName; }
  const TInputOptions& Options() const { return FOptions; }
  // The opened and analysed input; nullptr once a task has taken it.
  const AVFormatContext* Context() const;

 private:
  friend class TCustomEncoder;
  TPreparedInput(const TCustomEncoder* owner, TFFmpegPtr job, std::string fileName, const TInputOptions& options);
  const TCustomEncoder* FOwner;  // the job's events go to this component
  TFFmpegPtr FJob;
  std::string FFileName;
  TInputOptions FOptions;
};
using TPreparedInputPtr = std::unique_ptr<TPreparedInput>;

struct TFFDecoderDeleter {
  void operator()(TFFDecoder* decoder) const;
};

class TCustomEncoder : public TFFBaseComponent {
 public:
  TCustomEncoder();
  // Shuts down (ShutDown) if the most derived class has not already done so.
  ~TCustomEncoder() override;
  TCustomEncoder(const TCustomEncoder&) = delete;
  TCustomEncoder& operator=(const TCustomEncoder&) = delete;

  // ---- libraries ------------------------------------------------------------------------------
  static bool AVLibLoaded();
  // Sets the loader's library folder and loads the libraries; false with the loader's message.
  bool LoadAVLib(const std::string& APath);
  static void UnloadAVLib();

  // ---- task definition (application thread) -------------------------------------------------------
  // Each returns the new task's index, the input's index or the output's index; a negative value
  // is a failure with the reason in LastErrMsg. While Working they raise "Cannot %s while working.".
  int AddTask(const std::string& AFileName, TInputOptions* AOptions = nullptr);
  int AddTask(const std::string& AFileName, const std::string& AOptions, const std::string& APresets = "");
  int AddTask(const void* AStream, const std::string& APrivateData, TInputOptions* AOptions);
  int AddTask(const void* AStream, const std::string& APrivateData, const std::string& AOptions,
              const std::string& APresets = "");

  // Opens and analyses an input for a task to come, as AddTask would; safe to call from several
  // threads at once (it touches no task and not LastErrMsg). nullptr with the reason in `error`.
  TPreparedInputPtr PrepareInput(const std::string& AFileName, const TInputOptions* AOptions, std::string& error);
  // A task whose first input is the prepared one, taken over without opening the file again.
  int AddTask(TPreparedInputPtr AInput);
  // How many times jobs of this process have opened an input file (a counter for the tests and
  // the verbose log: a file defined with a prepared input is opened once).
  static int64_t InputOpenings();

  int AddInput(int ATaskIndex, const std::string& AFileName, TInputOptions* AOptions = nullptr);
  int AddInput(int ATaskIndex, const std::string& AFileName, const std::string& AOptions,
               const std::string& APresets = "");
  int AddInput(int ATaskIndex, const void* AStream, const std::string& APrivateData,
               TInputOptions* AOptions);
  int AddInput(int ATaskIndex, const void* AStream, const std::string& APrivateData, const std::string& AOptions,
               const std::string& APresets = "");

  int SetOutput(int ATaskIndex, const std::string& AFileName, TOutputOptions* AOptions = nullptr);
  int SetOutput(int ATaskIndex, const std::string& AFileName, const std::string& AOptions,
                const std::string& APresets = "");
  int SetOutput(int ATaskIndex, const void* AStream, const std::string& APrivateData,
                TOutputOptions* AOptions);
  int SetOutput(int ATaskIndex, const void* AStream, const std::string& APrivateData, const std::string& AOptions,
                const std::string& APresets = "");

  // The record a text form of SetOutput builds: the hook and join words of the text set the flags.
  static TOutputOptions OutputOptionsFromText(const std::string& AOptions, const std::string& APresets);
  // The file name of the stream forms: "stream:<address as a decimal number>:<private data>".
  static std::string StreamFileName(const void* AStream, const std::string& APrivateData);

  void ClearTasks();
  void Exchange(int ATaskIndex1, int ATaskIndex2);
  void RemoveTask(int ATaskIndex);
  // Position of a job in the list, -1 if it is not there.
  int GetTaskIndex(const TCustomFFmpeg* AFFmpeg) const;
  int TasksCount() const { return static_cast<int>(FFFmpegList.size()); }

  // ---- running ----------------------------------------------------------------------------------
  // AThreadCount > 0: at most that many tasks on worker threads at once; returns at once.
  // AThreadCount <= 0: every task on the calling thread, one after another; returns at the end.
  void Start(int AThreadCount);
  // How many tasks a run on worker threads keeps going from now on: a larger count starts waiting
  // tasks at once, a smaller one lets running tasks end before another starts. Ignored for a run
  // on the calling thread and for counts below 1.
  void SetThreadCount(int AThreadCount);
  void Pause();
  void Resume();
  void Stop(bool AWaitForStop = false);

  // ---- properties --------------------------------------------------------------------------------
  TFFDecoder& Decoder() { return *FDecoder; }
  const std::string& LastErrMsg() const { return FLastErrMsg; }
  bool HaltOnInvalidOption() const { return FHaltOnInvalidOption; }
  void SetHaltOnInvalidOption(bool v) { FHaltOnInvalidOption = v; }
  bool Terminated() const { return FTerminated.load(); }
  bool Working() const { return FWorking.load(); }
  bool Paused() const { return FPaused.load(); }
  void* UserData() const { return FData; }
  void SetUserData(void* v) { FData = v; }

 protected:
  // Stops and frees every job and clears the event handlers; no event is raised afterwards.
  // The first call does it, later ones return at once. Called from the destructors.
  void ShutDown();
  // ---- published by TFFEncoder ------------------------------------------------------------------
  bool Preview() const { return FPreview; }
  void SetPreview(bool v);
  bool PreviewBitmap() const { return FPreviewBitmap; }
  void SetPreviewBitmap(bool v);
  int ProgressInterval() const { return FProgressInterval; }
  void SetProgressInterval(int ms) { FProgressInterval = ms < 100 ? 100 : ms; }
  TThreadPriority ThreadPriority() const { return FThreadPriority; }
  void SetThreadPriority(TThreadPriority v) { FThreadPriority = v; }
  bool TriggerEventInMainThread() const { return FTriggerEventInMainThread.load(); }
  void SetTriggerEventInMainThread(bool v) { FTriggerEventInMainThread = v; }

  void SetOnAudioHook(TEncoderAudioHookEvent h) { FOnAudioHook = std::move(h); }
  void SetOnBeforeFindStreamInfo(TBeforeFindStreamInfoEvent h) { FOnBeforeFindStreamInfo = std::move(h); }
  void SetOnVideoInputHook(TEncoderVideoHookEvent h) { FOnInputVideoHook = std::move(h); }
  void SetOnVideoOutputHook(TEncoderVideoHookEvent h) { FOnOutputVideoHook = std::move(h); }
  void SetOnPreviewBitmap(TEncoderPreviewBitmapEvent h) { FOnPreviewBitmap = std::move(h); }
  void SetOnProgress(TEncoderProgressEvent h) { FOnProgress = std::move(h); }
  void SetOnTerminate(TEncoderTerminateEvent h) { FOnTerminate = std::move(h); }
  void SetOnFrameInputHook(TEncoderFrameHookEvent h) { FOnInputFrameHook = std::move(h); }
  void SetOnFrameOutputHook(TEncoderFrameHookEvent h) { FOnOutputFrameHook = std::move(h); }
  // Optional, with SetOnVideoInputHook: tasks with the input video hook ask it for their drawer.
  void SetOnInputPictureDrawer(TEncoderPictureDrawerEvent h) { FOnInputPictureDrawer = std::move(h); }

  // ---- event relays (the job's events arrive here) ---------------------------------------------
  virtual void DoInputVideoHook(TCustomFFmpeg* Sender, TBitmap* ABitmap, int AFrameNumber, int64_t APTS,
                                bool& AUpdate, bool& AStopHook);
  virtual void DoOutputVideoHook(TCustomFFmpeg* Sender, TBitmap* ABitmap, int AFrameNumber, int64_t APTS,
                                 bool& AUpdate, bool& AStopHook);
  virtual void DoInputFrameHook(TCustomFFmpeg* Sender, TPicture* APicture, AVPixelFormat APixFmt,
                                int AFrameNumber, int AWidth, int AHeight, int64_t APTS);
  virtual void DoOutputFrameHook(TCustomFFmpeg* Sender, TPicture* APicture, AVPixelFormat APixFmt,
                                 int AFrameNumber, int AWidth, int AHeight, int64_t APTS);
  virtual void DoPreviewBitmap(TCustomFFmpeg* Sender, TBitmap* ABitmap, int AFrameNumber, int64_t APTS);
  virtual void DoProgress(TCustomFFmpeg* Sender, int AFileIndex, int AFrameNumber, int AFPS, float AQuality,
                          float ABitRate, int64_t ACurrentSize, int64_t ACurrentDuration, int64_t ATotalDuration);
  // The job's terminate event: counts the task, starts the next one, ends the run after the last.
  virtual void TaskTerminated(TCustomFFmpeg* Sender);
  void DoAudioHook(TCustomFFmpeg* Sender, int64_t APTS, uint8_t* ASample, int ASize, int ASampleRate,
                   int AChannels, AVSampleFormat ASampleFormat);
  void DoBeforeFindStreamInfo(TCustomFFmpeg* Sender, AVFormatContext* AFormatContext);

 private:
  // "Cannot %s while working." when a run has been started and not cleared.
  void CheckWorking(const char* AOperation) const;
  TFFmpeg& Job(int ATaskIndex) const;  // raises the list's index error
  void CheckIndex(int ATaskIndex) const;
  TFFmpegPtr NewJob();
  void BindJobEvents(TFFmpeg& job);
  void BindHookEvents(TFFmpeg& job, const TOutputOptions& options);
  int DefineInput(TFFmpeg& job, const std::string& AFileName, TInputOptions* AOptions);
  // DefineInput without the component's state: the reason of a failure goes to `error`.
  int OpenJobInput(TFFmpeg& job, const std::string& AFileName, const TInputOptions* AOptions, std::string& error);
  // Binds the task's events to a job with its input and puts it at the end of the list.
  int AppendTask(TFFmpegPtr job);
  // Counters and flags of a new run (under FTerminateLock).
  void BeginRun(bool threadMode);
  void StartNextTask();
  // Starts waiting tasks until FThreadCount of them run (under FTerminateLock, thread mode).
  void FillThreadSlots();
  void AllTasksDone();
  // Runs fn on the main thread when events go there, else on the calling thread.
  void CallEvent(const std::function<void()>& fn) const;
  // Terminate notifications are delivered at once only on the thread that runs the tasks itself
  // (on the main thread when events go there) and when nothing handed to the notifier is still
  // waiting, so that they keep their order; otherwise they go to the notifier.
  bool DeliverHere() const;
  void Notify(const TTerminateInfo& info);
  void FreeRetiredJobs();

  std::string FLastErrMsg;
  void* FData = nullptr;
  bool FHaltOnInvalidOption = true;
  bool FPreview = false;
  bool FPreviewBitmap = false;
  int FProgressInterval = 500;
  TThreadPriority FThreadPriority = tpNormal;
  std::atomic<bool> FTriggerEventInMainThread{true};

  TProgressInfo FProgressInfo;
  TTerminateInfo FTerminateInfo;
  TPreviewInfo FPreviewInfo;
  THookInfo FVideoHookInfo;
  TFrameHookInfo FFrameHookInfo;

  TEncoderAudioHookEvent FOnAudioHook;
  TBeforeFindStreamInfoEvent FOnBeforeFindStreamInfo;
  TEncoderVideoHookEvent FOnInputVideoHook;
  TEncoderVideoHookEvent FOnOutputVideoHook;
  TEncoderPreviewBitmapEvent FOnPreviewBitmap;
  TEncoderProgressEvent FOnProgress;
  TEncoderTerminateEvent FOnTerminate;
  TEncoderFrameHookEvent FOnInputFrameHook;
  TEncoderFrameHookEvent FOnOutputFrameHook;
  TEncoderPictureDrawerEvent FOnInputPictureDrawer;

  std::mutex FAudioHookLock;
  std::mutex FPreviewLock;
  std::mutex FProgressLock;
  // Also guards the task counters; re-entered when a refused start ends its task at once.
  std::recursive_mutex FTerminateLock;
  std::mutex FVideoHookLock;
  std::mutex FFrameHookLock;
  std::mutex FFindStreamLock;

  // Delivers terminate notifications that do not run on the thread that ended the task.
  TTerminateNotifier FNotifier;

  std::unique_ptr<TFFDecoder, TFFDecoderDeleter> FDecoder;
  TFFmpegList FFFmpegList;
  // Jobs cleared while a run on the calling thread is still inside one of them; freed when it
  // has returned.
  TFFmpegList FRetired;
  std::vector<const TCustomFFmpeg*> FEnded;  // jobs whose end has been counted in this run
  int FCompleteTasks = 0;
  int FCurrentTask = -1;
  int FPendingTasks = 0;
  int FRunTasks = 0;  // tasks of the current run
  int FThreadCount = 1;  // tasks a run on worker threads keeps going at once
  // Calls of Start (on the calling thread) and Stop in progress: jobs that ClearTasks or RemoveTask
  // take away meanwhile are kept in FRetired until the outermost of them returns.
  int FBusyDepth = 0;
  std::thread::id FInlineThread;  // the thread running tasks itself (Start with no threads)
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FThreadMode{false};
  std::atomic<bool> FWorking{false};
  std::atomic<bool> FPaused{false};
  std::atomic<bool> FDestroying{false};  // ShutDown has begun: no more events
};

// The component as the application uses it: publishes the properties and events.
class TFFEncoder : public TCustomEncoder {
 public:
  TFFEncoder() = default;
  // The jobs stop while the object is still whole: their events are relayed through virtual
  // calls, which must not meet the base class destructor. A class derived from this one that
  // overrides a relay calls ShutDown in its own destructor for the same reason.
  ~TFFEncoder() override { ShutDown(); }

  using TCustomEncoder::PreviewBitmap;
  using TCustomEncoder::SetPreviewBitmap;
  using TCustomEncoder::Preview;
  using TCustomEncoder::SetPreview;
  using TCustomEncoder::ProgressInterval;
  using TCustomEncoder::SetProgressInterval;
  using TCustomEncoder::ThreadPriority;
  using TCustomEncoder::SetThreadPriority;
  using TCustomEncoder::TriggerEventInMainThread;
  using TCustomEncoder::SetTriggerEventInMainThread;

  using TCustomEncoder::SetOnAudioHook;
  using TCustomEncoder::SetOnBeforeFindStreamInfo;
  using TCustomEncoder::SetOnVideoInputHook;
  using TCustomEncoder::SetOnVideoOutputHook;
  using TCustomEncoder::SetOnPreviewBitmap;
  using TCustomEncoder::SetOnProgress;
  using TCustomEncoder::SetOnTerminate;
  using TCustomEncoder::SetOnFrameInputHook;
  using TCustomEncoder::SetOnFrameOutputHook;
  using TCustomEncoder::SetOnInputPictureDrawer;
};

}  // namespace tellamo
