#pragma once
// What the main window needs of the encoder component: task definition, the run's commands and
// states, the library loader, the probe, and the three events it listens to. The window talks to
// the engine only through this class, so that its run logic can be driven by a fake in tests.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/TaskRecords.h"
#include "profiles/OptionBuilder.h"

namespace tellamo {

class TPictureDrawer;

// What probing a file tells the queue.
struct TProbeInfo {
  std::string FileName;   // the file name as the probe reports it
  int64_t FileSize = -1;  // bytes
  int64_t Duration = -1;  // microseconds, negative when unknown
  std::string Error;      // why the file cannot be read, when probing failed
  TSourceFacts Facts;     // what the option builder may use (Probed false when probing failed)
};

// An input the engine opened for a task to come (engine-specific; see TPreparedSource).
class TOpenedInput {
 public:
  virtual ~TOpenedInput() = default;
};

// A file checked and opened for its task ahead of the run, off the window's thread.
struct TPreparedSource {
  std::string FileName;
  bool Missing = false;   // the file is no longer there
  std::string Error;      // why it cannot be converted ("" when it can)
  TSourceFacts Facts;     // what the opening found, for the option builder
  // The opened input, which AddPreparedTask hands to the task so that the file is not opened a
  // second time; null when the port keeps none.
  std::unique_ptr<TOpenedInput> Opened;
};

class TEncoderPort {
 public:
  virtual ~TEncoderPort() = default;

  // Library loader.
  virtual bool AVLibLoaded() = 0;
  virtual bool LoadAVLib(const std::string& APath) = 0;
  virtual std::string LastErrMsg() = 0;

  // Probes a file through the encoder's own decoder (LoadFile, then its facts, then CloseFile).
  virtual bool Probe(const std::string& fileName, TProbeInfo& info) = 0;

  // Checks and opens `options.FileName` for a task to come, as AddTask would open it; a missing
  // file, one that is no regular file (a FIFO would keep the opening waiting for ever) and one
  // that cannot be read say so. Called on a worker thread: it touches no task. This one probes
  // with a decoder of its own and keeps nothing open.
  virtual TPreparedSource PrepareSource(const TInputOptions& options);
  // The task of a prepared source, taking its opened input over when it has one; otherwise as
  // AddTask. Application thread.
  virtual int AddPreparedTask(TPreparedSource& source, TInputOptions* AOptions);

  // Tasks and the run. The records must stay alive while the task is defined.
  virtual int AddTask(const std::string& AFileName, TInputOptions* AOptions) = 0;
  // A further input of a task (a subtitle file beside the video); -1 when this port takes none.
  virtual int AddInput(int ATaskIndex, const std::string& AFileName, TInputOptions* AOptions);
  virtual int SetOutput(int ATaskIndex, const std::string& AFileName, TOutputOptions* AOptions) = 0;
  virtual int TasksCount() = 0;
  // Takes a task out again (a task whose output could not be set); later tasks move up by one.
  virtual void RemoveTask(int ATaskIndex) = 0;
  virtual void Start(int AThreadCount) = 0;
  // How many tasks the run keeps going at once from now on (tasks already running go on).
  virtual void SetThreadCount(int AThreadCount) = 0;
  virtual void Pause() = 0;
  virtual void Resume() = 0;
  virtual void Stop(bool AWaitForStop) = 0;
  // "Stop after current": the tasks running now go on to their end and no other starts; those
  // that never started end (their terminate event, not finished) without having touched a file.
  virtual void HoldBack() = 0;
  // One task paused or resumed on its own while the others go on (at its next safe point; a task
  // that has not started yet pauses as it starts). False when the port cannot.
  virtual bool PauseTask(int ATaskIndex) = 0;
  virtual bool ResumeTask(int ATaskIndex) = 0;
  virtual void ClearTasks() = 0;
  virtual bool Working() = 0;
  virtual bool Paused() = 0;

  // Events: progress and terminate arrive on the window's thread, the input video hook on the
  // conversion worker thread.
  std::function<void(const TProgressInfo&)> OnProgress;
  std::function<void(const TTerminateInfo&)> OnTerminate;
  std::function<void(THookInfo&)> OnVideoInputHook;
  // Optional, beside OnVideoInputHook: the drawer of a task for pictures in their own format
  // (engine/PictureDrawer.h), asked on the worker thread before the task's first picture; nullptr
  // leaves every picture to OnVideoInputHook.
  std::function<std::shared_ptr<TPictureDrawer>(int ATaskIndex)> OnInputPictureDrawer;
};

// The checks of PrepareSource before any opening: false with source.Missing or source.Error set.
bool CheckPreparedSource(TPreparedSource& source);
// The subtitle files beside a prepared file (clip.srt, clip.en.ass, ...) into its facts.
void AddSideSubtitles(const TInputOptions& options, TPreparedSource& source);

}  // namespace tellamo
