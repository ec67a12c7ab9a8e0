// The job's life: creation, starting, pausing, stopping, the end of a run and the clean-up.
#include "engine/FFmpeg.h"

#include <cstring>
#include <filesystem>
#include <system_error>

#include "engine/AudioPath.h"
#include "engine/VideoPath.h"
#include "engine/WebmHeader.h"
#include "runtime/Synchronize.h"
#include "runtime/UnicodeProtocol.h"

extern "C" {
#include <libavutil/time.h>
}

namespace tellamo {

namespace {

std::mutex gPreviewFactoryLock;
TPreviewPainterFactory gPreviewFactory;

}  // namespace

void SetPreviewPainterFactory(TPreviewPainterFactory factory) {
  std::lock_guard<std::mutex> guard(gPreviewFactoryLock);
  gPreviewFactory = std::move(factory);
}

std::unique_ptr<TPreviewPainter> CreatePreviewPainter() {
  std::lock_guard<std::mutex> guard(gPreviewFactoryLock);
  return gPreviewFactory ? gPreviewFactory() : nullptr;
}

std::mutex& CodecListLock() {
  static std::mutex lock;
  return lock;
}

// ---- creation -------------------------------------------------------------------------------

TCustomFFmpeg::TCustomFFmpeg() {
  FReadCallback.callback = &TCustomFFmpeg::ReadInterruptCallback;
  FReadCallback.opaque = this;
  FWriteCallback.callback = &TCustomFFmpeg::WriteInterruptCallback;
  FWriteCallback.opaque = this;
  SetDefaults();
}

void TCustomFFmpeg::SetDefaults() {
  SetOptionDefaults();
  FInputVideoHook.SetBitsPixel(24);
  FOutputVideoHook.Converter.SetBitsPixel(24);
  // The hooks' conversions run on every frame: split them over the processors, as the codecs are.
  FInputVideoHook.SetThreads(0);
  FOutputVideoHook.Converter.SetThreads(0);
  {
    std::lock_guard<std::mutex> guard(PostHooksLock());
    FPostHooks = TPostHooks();
    FPostHooksChanged = false;
  }
  FInputDuration = -1;
  FOutputDuration = -1;
  FLastRead = std::numeric_limits<int64_t>::max();
  FLastWrite = std::numeric_limits<int64_t>::max();
  FFatalException = false;
  FFatalMessage.clear();
  FLastErrMsg.clear();
}

void TCustomFFmpeg::WaitForEnd() {
  Stop(true);
  // A terminate notification of a job that never ran may still be on its way.
  if (FTermThread.joinable()) {
    if (FTermThread.get_id() == std::this_thread::get_id()) {
      FTermThread.detach();
    } else {
      WaitRunningMainThreadCalls([this] { return FTermEvent.Wait(20); });
      FTermThread.join();
    }
  }
  // The worker may still be leaving Run (its terminate event is raised from inside Run and the
  // application may free the job from there): wait until it has let go of the job.
  if (FThreadObject && !FThreadObject->IsCurrentThread() && FThreadObject->Started())
    WaitRunningMainThreadCalls([this] { return FStopEvent->Wait(20); });
  FThreadObject.reset();
}

TCustomFFmpeg::~TCustomFFmpeg() {
  WaitForEnd();
  try {
    Cleanup();
  } catch (...) {
  }
}

TFFmpeg::~TFFmpeg() {
  // The run ends first, so that no handler is changed while the worker may call it; then the
  // handlers go, then the option copies.
  WaitForEnd();
  OnAudioHook = nullptr;
  OnBeforeFindStreamInfo = nullptr;
  OnInputVideoHook = nullptr;
  OnOutputVideoHook = nullptr;
  OnInputFrameHook = nullptr;
  OnOutputFrameHook = nullptr;
  OnInputPictureDrawer = nullptr;
  OnPreviewBitmap = nullptr;
  OnProgress = nullptr;
  OnTerminate = nullptr;
  FInputOptions.clear();
  FOutputOptions.clear();
}

// ---- settings -------------------------------------------------------------------------------

void TCustomFFmpeg::SetPostHooks(TPostHooks AHooks) {
  std::lock_guard<std::mutex> guard(PostHooksLock());
  FPostHooks = AHooks;
  FPostHooksChanged = true;
  if (!AHooks.Contains(phPreview)) FPreviewer.reset();
}

void TCustomFFmpeg::SetHookBitsPixel(int bits) {
  TFFmpegOptions::SetHookBitsPixel(bits);
  FInputVideoHook.SetBitsPixel(bits);
  FOutputVideoHook.Converter.SetBitsPixel(bits);
}

// ---- running --------------------------------------------------------------------------------

void TCustomFFmpeg::RefuseStart(const std::string& message) {
  Log(llQuiet, message);
  FLastErrMsg = message;
  FFatalException = true;
  FFatalMessage = message;
  NotifyTerminate();
}

TConvertThread* TCustomFFmpeg::StartConvert(bool AUseThread, TThreadPriority APriority) {
  if (FConverting || FTerminated) return nullptr;
  if (Foutput_files.empty()) {
    Cleanup();
    RefuseStart("At least one output file must be specified");
    return nullptr;
  }
  if (Finput_files.empty()) {
    Cleanup();
    RefuseStart("At least one input file must be specified");
    return nullptr;
  }
  FConverting = true;
  FBroken = false;
  FBrokenLogged = false;
  FFinished = false;
  FTerminated = false;
  FFatalException = false;
  FFatalMessage.clear();
  FPublishedFile.clear();
  FLosslessResult.clear();
  FQualityFigures = TQualityFigures();
  FOutputSize = -1;
  if (!AUseThread) {
    Run();
    return nullptr;
  }
  FThreadObject = std::make_unique<TConvertThread>(this, APriority);
  FThread = FThreadObject.get();
  return FThreadObject.get();
}

void TCustomFFmpeg::RecordFatal(const std::string& message) {
  Log(llQuiet, message);
  FFatalException = true;
  FFatalMessage = message;
}

void TCustomFFmpeg::FailRun(const std::string& message) {
  FFinished = false;
  FLastErrMsg = message;
  RecordFatal(message);
}

void TCustomFFmpeg::Run() {
  FFinished = false;
  auto guarded = [this](void (TCustomFFmpeg::*step)()) {
    try {
      (this->*step)();
    } catch (const std::exception& e) {
      RecordFatal(e.what());
    } catch (...) {
      RecordFatal("Unknown error");
    }
  };
  guarded(&TCustomFFmpeg::RunTranscode);
  guarded(&TCustomFFmpeg::CloseCodecLists);
  guarded(&TCustomFFmpeg::Cleanup);
  guarded(&TCustomFFmpeg::NotifyTerminate);
}

void TCustomFFmpeg::NotifyTerminate() {
  FConverting = false;
  FTerminated = true;
  FThread = nullptr;
  if (OnTerminate) OnTerminate(this);
}

void TCustomFFmpeg::StopEncodeWorkers() {
  if (FAudioPath) FAudioPath->StopEncodeWorkers();
  if (FVideoPath) FVideoPath->StopEncodeWorkers();
}

void TCustomFFmpeg::CloseCodecLists() {
  // A run that ended by an error may leave encoders working on threads of their own.
  StopEncodeWorkers();
  std::lock_guard<std::mutex> guard(CodecListLock());
  for (AVCodecContext* ctx : FState.FEncoderList) {
    if (!ctx) continue;
    av_freep(&ctx->stats_in);
    avcodec_close(ctx);
  }
  for (AVCodecContext* ctx : FState.FDecoderList)
    if (ctx) avcodec_close(ctx);
  FState.FEncoderList.clear();
  FState.FDecoderList.clear();
}

void TCustomFFmpeg::WaitRunningMainThreadCalls(const std::function<bool()>& done) {
  const bool onMain = IsMainThread();
  while (!done()) {
    if (onMain) CheckSynchronize(0);
  }
}

void TCustomFFmpeg::Stop(bool AWaitForStop) {
  FBroken = true;
  TConvertThread* thread = FThread.load();
  if (!thread) return;
  if (thread->Paused()) thread->Resume();
  thread->Wake();
  if (AWaitForStop && thread->Started() && !thread->IsCurrentThread())
    WaitRunningMainThreadCalls([this] { return FStopEvent->Wait(20); });
}

void TCustomFFmpeg::StopOrNotify(bool AWaitForStop) {
  if (FConverting) {
    Stop(AWaitForStop);
    return;
  }
  if (FTerminated) return;
  if (FTermThread.joinable()) {
    // A notification is already on its way.
    if (AWaitForStop) WaitRunningMainThreadCalls([this] { return FTermEvent.Wait(20); });
    return;
  }
  FTermEvent.Reset();
  FTermThread = std::thread([this] {
    try {
      NotifyTerminate();
    } catch (...) {
    }
    FTermEvent.Set();
  });
  if (AWaitForStop) WaitRunningMainThreadCalls([this] { return FTermEvent.Wait(20); });
}

void TCustomFFmpeg::Pause() {
  TConvertThread* thread = FThread.load();
  if (thread && !thread->Paused()) thread->Pause();
}

void TCustomFFmpeg::Resume() {
  TConvertThread* thread = FThread.load();
  if (thread && thread->Paused()) thread->Resume();
}

bool TCustomFFmpeg::Paused() const {
  TConvertThread* thread = FThread.load();
  return thread && thread->Paused();
}

void TCustomFFmpeg::CheckPause() {
  TConvertThread* thread = FThread.load();
  if (thread && thread->IsCurrentThread()) thread->WaitWhilePaused(FBroken);
}

// ---- interrupt callbacks --------------------------------------------------------------------

void TCustomFFmpeg::StampRead() {
  FLastRead = av_gettime();
}

void TCustomFFmpeg::StampWrite() {
  FLastWrite = av_gettime();
}

namespace {

int CheckInterrupt(TCustomFFmpeg* job, bool broken, std::atomic<bool>& brokenLogged, int64_t last, int timeoutMs,
                   const char* timeoutText) {
  if (broken) {
    // The libraries ask many times while a blocked call unwinds; one line says it.
    if (!brokenLogged.exchange(true)) FFLogger().Log(job, llInfo, "reading/writing broken");
    return 1;
  }
  if (last == std::numeric_limits<int64_t>::max() || timeoutMs <= 0) return 0;
  if (av_gettime() - last > static_cast<int64_t>(timeoutMs) * 1000) {
    FFLogger().Log(job, llInfo, timeoutText);
    return 1;
  }
  return 0;
}

}  // namespace

int TCustomFFmpeg::ReadInterruptCallback(void* ctx) {
  auto* job = static_cast<TCustomFFmpeg*>(ctx);
  // A signal from outside stops the job as Stop does (the final writes of its output go on).
  if (job->FStopSignal && job->FStopSignal->load()) job->FBroken = true;
  return CheckInterrupt(job, job->FBroken.load(), job->FBrokenLogged, job->FLastRead.load(), job->FReadTimeout,
                        "connecting/reading timeout");
}

int TCustomFFmpeg::WriteInterruptCallback(void* ctx) {
  auto* job = static_cast<TCustomFFmpeg*>(ctx);
  // The final writes of a stopped conversion (drain and trailer) are let through.
  const bool broken = job->FBroken.load() && !job->FFinalWrites.load();
  return CheckInterrupt(job, broken, job->FBrokenLogged, job->FLastWrite.load(), job->FWriteTimeout,
                        "connecting/writing timeout");
}

// ---- clean-up -------------------------------------------------------------------------------

void TCustomFFmpeg::CloseOutputFiles() {
  // In join mode the later records share the first one's muxer.
  const size_t outputs = FState.FJoinMode ? std::min<size_t>(1, Foutput_files.size()) : Foutput_files.size();
  // A run that failed on its way publishes nothing, even an output whose trailer went out.
  const bool runFailed = FFatalException;
  for (size_t i = 0; i < outputs; ++i) {
    TOutputFile& of = *Foutput_files[i];
    AVFormatContext* oc = of.ctx.get();
    if (!oc) continue;
    if (of.quality && !runFailed) FinishQualityMeter(of, static_cast<int>(i));
    const bool hasFile = oc->oformat && !(oc->oformat->flags & AVFMT_NOFILE);
    if (of.partial)
      FinishPartialOutput(of, oc, static_cast<int>(i), runFailed);
    else if (hasFile && oc->pb && !(oc->flags & AVFMT_FLAG_CUSTOM_IO))
      CloseIOFile(&oc->pb);
    of.ctx.reset();
    of.opts.Clear();
  }
}

namespace {

// The first failure at an output's end: the trailer's, the context's error flag, the final
// flush and sync of the file (a full disk may show only there); 0 when there was none.
int OutputEndFailure(const TOutputFile& of, int ioError, int closed) {
  if (of.trailer == TTrailerState::Failed && of.trailerResult < 0) return of.trailerResult;
  if (ioError < 0) return ioError;
  return closed < 0 ? closed : 0;
}

}  // namespace

void TCustomFFmpeg::FinishPartialOutput(TOutputFile& of, AVFormatContext* oc, int fileIndex, bool runFailed) {
  const std::string name = oc->url ? oc->url : of.partial->FinalPath();
  std::unique_ptr<TPartialOutput> partial = std::move(of.partial);
  // The muxer lets go of the partial file's context; closing it flushes what is left and tells
  // whether every write reached the disk.
  const int ioError = oc->pb ? oc->pb->error : 0;
  oc->pb = nullptr;
  const int closed = partial->Close();
  if (of.trailer == TTrailerState::NotWritten || runFailed) {
    // The run failed (its error is the job's), or never ran.
    partial->Discard();
    return;
  }
  const int failure = OutputEndFailure(of, ioError, closed);
  // A complete file gets its header right and is decoded again (for the lossless proof and the
  // sidecar) before it is published.
  TDecodedFile decoded;
  std::string verdict;
  if (failure == 0 && of.packetsMuxed > 0 && oc->oformat && std::strcmp(oc->oformat->name, "webm") == 0)
    if (const int fixed = RaiseWebmDocTypeVersion(partial->PartialPath()); fixed < 0)
      Log(llWarning, ErrorDescription(name + ": the WebM header's version was not raised", fixed));
  if (failure == 0 && of.packetsMuxed > 0 && !FBroken.load())
    decoded = CheckLosslessOutput(of, partial->PartialPath(), fileIndex, verdict);
  const int64_t written = failure == 0 ? partial->Size() : -1;
  if (fileIndex == 0 && of.packetsMuxed > 0) FOutputSize = written;
  if (of.maxSize > 0 && written > of.maxSize) {
    // Nothing larger than the cap takes the output's name, not even the part of a stopped run.
    partial->Discard();
    FailRun(name + ": " + std::to_string(written) + " bytes is over the size cap of " + std::to_string(of.maxSize) +
            " bytes; the file was not kept");
    return;
  }
  if (FBroken.load()) {
    KeepStoppedPart(*partial, name, failure == 0 && of.packetsMuxed > 0, fileIndex);
    return;
  }
  if (failure < 0 || of.packetsMuxed == 0) {
    partial->Discard();
    FailRun(failure < 0 ? ErrorDescription(name, failure)
                        : std::string("nothing was encoded (the start is past the end of the input?)"));
    return;
  }
  if (const std::string empty = EmptyOutputStream(fileIndex); !empty.empty()) {
    // A stream the output announces but never got (an offset past its end, a filter that ate
    // every picture) makes a file that is not what was asked for.
    partial->Discard();
    FailRun(empty);
    return;
  }
  const TPublishResult published = partial->Publish(of.existing == TExistingPolicy::Overwrite, true);
  if (!published.Published) {
    FailRun(published.Error);
    return;
  }
  if (fileIndex == 0) FPublishedFile = published.Path;
  if (published.Path != partial->FinalPath())
    Log(llInfo, partial->FinalPath() + " already exists; the output was written to " + published.Path);
  if (of.frameMd5) WriteFrameMd5Sidecar(of, published.Path, decoded);
  // The output is kept, but a job whose lossless output differs has failed.
  if (verdict.rfind("differs", 0) == 0)
    FailRun(published.Path + ": not lossless: the output " + verdict + " from what its encoder got");
}

void TCustomFFmpeg::KeepStoppedPart(TPartialOutput& partial, const std::string& name, bool playable, int fileIndex) {
  // What a stopped run wrote plays (its trailer went out); it takes the name only when it is free.
  if (!playable) {
    partial.Discard();
    return;
  }
  const TPublishResult kept = partial.Publish(false, false);
  if (!kept.Published) {
    Log(llWarning, name + ": the part written before the stop was removed: " + kept.Error);
    return;
  }
  if (fileIndex == 0) FPublishedFile = kept.Path;
  Log(llInfo, name + ": the part written before the stop is kept");
}

void TCustomFFmpeg::Cleanup() {
  // 1. Outputs.
  CloseOutputFiles();
  // 2.-4. Codecs still listed, the paths (their filter chains, picture pools and the video
  // statistics file), inputs, stream and file tables, buffers.
  FVideoPath.reset();
  FAudioPath.reset();
  FCopyPacket.reset();
  {
    std::lock_guard<std::mutex> guard(CodecListLock());
    FState.FEncoderList.clear();
    FState.FDecoderList.clear();
  }
  Foutput_streams.clear();
  Foutput_files.clear();
  Finput_streams.clear();
  Finput_files.clear();
  FState.Faudio_buf.Free();
  FState.Faudio_out.Free();
  FState.Finput_tmp.Free();
  FState.Fsubtitle_out.Free();
  FState.Fbit_buffer.Free();
  // 5. The per-file record and the library option sets.
  ResetOptions(FOptionsContext, false);
  // 6. Video hook modules.
  ReleaseFrameHooks();
  // 7. Hook picture buffers and the previewer.
  FState.FInputPictureBuf.Free();
  FState.FOutputPictureBuf.Free();
  FInputDrawer.reset();
  FInputDrawerAsked = false;
  {
    std::lock_guard<std::mutex> guard(PostHooksLock());
    FPreviewer.reset();
  }
}

}  // namespace tellamo
