#include "app/FFEncoderPort.h"

#include "app/DecoderProbe.h"
#include "app/Unit1.h"
#include "decoder/FFDecode.h"
#include "engine/FFEncode.h"

#if TELLAMO_ENGINE_COMPLETE

TFFEncoderPort::TFFEncoderPort() : FEncoder(std::make_unique<TFFEncoder>()) {
  FEncoder->SetOnProgress([this](TCustomEncoder*, TProgressInfo* info) {
    if (OnProgress && info) OnProgress(*info);
  });
  FEncoder->SetOnTerminate([this](TCustomEncoder*, const TTerminateInfo& info) {
    if (OnTerminate) OnTerminate(info);
  });
  FEncoder->SetOnVideoInputHook([this](TCustomEncoder*, THookInfo* info) {
    if (OnVideoInputHook && info) OnVideoInputHook(*info);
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

int TFFEncoderPort::AddTask(const std::string& AFileName, TInputOptions* AOptions) {
  return FEncoder->AddTask(AFileName, AOptions);
}
int TFFEncoderPort::SetOutput(int ATaskIndex, const std::string& AFileName, TOutputOptions* AOptions) {
  return FEncoder->SetOutput(ATaskIndex, AFileName, AOptions);
}
int TFFEncoderPort::TasksCount() { return FEncoder->TasksCount(); }
void TFFEncoderPort::Start(int AThreadCount) { FEncoder->Start(AThreadCount); }
void TFFEncoderPort::Pause() { FEncoder->Pause(); }
void TFFEncoderPort::Resume() { FEncoder->Resume(); }
void TFFEncoderPort::Stop(bool AWaitForStop) { FEncoder->Stop(AWaitForStop); }
void TFFEncoderPort::ClearTasks() { FEncoder->ClearTasks(); }
bool TFFEncoderPort::Working() { return FEncoder->Working(); }
bool TFFEncoderPort::Paused() { return FEncoder->Paused(); }

std::unique_ptr<TEncoderPort> MakeEncoderPort() { return std::make_unique<TFFEncoderPort>(); }

#else

namespace {

// A build whose engine cannot convert yet: the window loads the libraries, probes files and edits
// profiles; defining a task fails with a message, so Convert marks the rows as failed.
class TProbeOnlyEncoder : public TEncoderPort {
 public:
  bool AVLibLoaded() override { return TCustomDecoder::AVLibLoaded(); }
  bool LoadAVLib(const std::string& APath) override {
    if (FDecoder.LoadAVLib(APath)) return true;
    FLastErrMsg = FDecoder.LastErrMsg();
    return false;
  }
  std::string LastErrMsg() override { return FLastErrMsg; }
  bool Probe(const std::string& fileName, TProbeInfo& info) override {
    return ProbeWithDecoder(FDecoder, fileName, info);
  }
  int AddTask(const std::string&, TInputOptions*) override {
    FLastErrMsg = "The conversion engine is not part of this build.";
    return -1;
  }
  int SetOutput(int, const std::string&, TOutputOptions*) override { return -1; }
  int TasksCount() override { return 0; }
  void Start(int) override {}
  void Pause() override {}
  void Resume() override {}
  void Stop(bool) override {}
  void ClearTasks() override {}
  bool Working() override { return false; }
  bool Paused() override { return false; }

 private:
  TFFDecoder FDecoder;
  std::string FLastErrMsg;
};

}  // namespace

std::unique_ptr<TEncoderPort> MakeEncoderPort() { return std::make_unique<TProbeOnlyEncoder>(); }

#endif
