/*
 * Wraps the engine's TFFEncoder as the window's TEncoderPort. Calls go to a privately owned
 * TWindowEncoder, which also counts started and ended tasks for HoldBack and single-task pause.
 * Start and SetThreadCount report the thread count to that counter before passing it on, and
 * ClearTasks resets it.
 */
#pragma once
// The window's encoder: the engine's TFFEncoder behind TEncoderPort.
#include <memory>

#include "app/EncoderPort.h"

namespace tellamo {

class TFFEncoder;

class TFFEncoderPort : public TEncoderPort {
 public:
  TFFEncoderPort();
  ~TFFEncoderPort() override;

  bool AVLibLoaded() override;
  bool LoadAVLib(const std::string& APath) override;
  std::string LastErrMsg() override;
  bool Probe(const std::string& fileName, TProbeInfo& info) override;
  // Opens the input with the engine's own opening (TCustomEncoder::PrepareInput), which the task
  // then takes over.
  TPreparedSource PrepareSource(const TInputOptions& options) override;
  int AddPreparedTask(TPreparedSource& source, TInputOptions* AOptions) override;
  int AddTask(const std::string& AFileName, TInputOptions* AOptions) override;
  int AddInput(int ATaskIndex, const std::string& AFileName, TInputOptions* AOptions) override;
  int SetOutput(int ATaskIndex, const std::string& AFileName, TOutputOptions* AOptions) override;
  int TasksCount() override;
  void RemoveTask(int ATaskIndex) override;
  void Start(int AThreadCount) override;
  void SetThreadCount(int AThreadCount) override;
  void Pause() override;
  void Resume() override;
  void Stop(bool AWaitForStop) override;
  void HoldBack() override;
  bool PauseTask(int ATaskIndex) override;
  bool ResumeTask(int ATaskIndex) override;
  void ClearTasks() override;
  bool Working() override;
  bool Paused() override;

  // The wrapped engine itself. Calls made on it directly bypass the port's counting, and the
  // reference lives as long as the port.
  TFFEncoder& Encoder();

 private:
  class TWindowEncoder;
  std::unique_ptr<TWindowEncoder> FEncoder;
};

}  // namespace tellamo
