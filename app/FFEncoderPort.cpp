#include "app/FFEncoderPort.h"

#include "app/DecoderProbe.h"
#include "app/MainWindow.h"
#include "decoder/FFDecode.h"
#include "engine/FFEncode.h"
#include "engine/OptionTrust.h"

namespace tellamo {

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
void TFFEncoderPort::Start(int AThreadCount) { FEncoder->Start(AThreadCount); }
void TFFEncoderPort::SetThreadCount(int AThreadCount) { FEncoder->SetThreadCount(AThreadCount); }
void TFFEncoderPort::Pause() { FEncoder->Pause(); }
void TFFEncoderPort::Resume() { FEncoder->Resume(); }
void TFFEncoderPort::Stop(bool AWaitForStop) { FEncoder->Stop(AWaitForStop); }
void TFFEncoderPort::ClearTasks() { FEncoder->ClearTasks(); }
bool TFFEncoderPort::Working() { return FEncoder->Working(); }
bool TFFEncoderPort::Paused() { return FEncoder->Paused(); }

std::unique_ptr<TEncoderPort> MakeEncoderPort() { return std::make_unique<TFFEncoderPort>(); }

}  // namespace tellamo
