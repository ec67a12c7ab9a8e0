#pragma once
// TCustomFFmpeg: one conversion job. It parses option texts (TFFmpegOptions), opens its inputs
// and its output on the defining thread, then converts on a worker thread (or on the caller's
// thread), reporting progress, hook calls and its end through events.
//
// Typical use (this is what the encoder component does for a task):
//   job.ParseOptions(inputText); job.ParsePresets(inputPresets);
//   if (job.OpenInput(inputFile) < 0) -> job.LastErrMsg()
//   job.ParseOptions(outputText); job.ParsePresets(outputPresets);
//   if (job.OpenOutput(outputFile, join) < 0) -> job.LastErrMsg(); with join: job.SetupJoin()
//   job.OnProgress = ...; job.OnTerminate = ...;
//   if (TConvertThread* t = job.StartConvert(true, tpNormal)) t->Start();
// Option errors and fatal errors of the defining calls raise FFmpegException.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "decoder/Bitmap.h"
#include "decoder/FFUtils.h"
#include "engine/ConvertThread.h"
#include "engine/FFmpegOptions.h"
#include "engine/OptionsContext.h"
#include "engine/PathHost.h"
#include "engine/TaskRecords.h"
#include "engine/TranscodeRecords.h"
#include "runtime/FFPointers.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/pixfmt.h>
#include <libavutil/rational.h>
#include <libavutil/samplefmt.h>
}

namespace tellamo {

class TCustomFFmpeg;
class TCustomEncoder;
class TAudioPath;
class TVideoPath;

// ---- events (parameters as the job raises them; Sender is the job) -----------------------------
using TAudioHookEvent = std::function<void(TCustomFFmpeg* Sender, int64_t APTS, uint8_t* ASample, int ASize,
                                           int ASampleRate, int AChannels, AVSampleFormat ASampleFormat)>;
using TVideoHookEvent = std::function<void(TCustomFFmpeg* Sender, TBitmap* ABitmap, int AFrameNumber, int64_t APTS,
                                           bool& AUpdate, bool& AStopHook)>;
using TFrameHookEvent = std::function<void(TCustomFFmpeg* Sender, TPicture* APicture, AVPixelFormat APixFmt,
                                           int AFrameNumber, int AWidth, int AHeight, int64_t APTS)>;
using TPreviewBitmapEvent = std::function<void(TCustomFFmpeg* Sender, TBitmap* ABitmap, int AFrameNumber,
                                               int64_t APTS)>;
using TProgressEvent = std::function<void(TCustomFFmpeg* Sender, int AFileIndex, int AFrameNumber, int AFPS,
                                          float AQuality, float ABitRate, int64_t ACurrentSize,
                                          int64_t ACurrentDuration, int64_t ATotalDuration)>;
using TTerminateEvent = std::function<void(TCustomFFmpeg* Sender)>;
// The drawer of the input video hook for pictures in their own format, or nullptr (the bitmap
// hook alone); raised once per run, on the job's thread, before the hook's first picture.
using TPictureDrawerEvent = std::function<std::shared_ptr<TPictureDrawer>(TCustomFFmpeg* Sender)>;

// Paints preview pictures of output frames (a window lives outside the engine; the application
// installs a factory with SetPreviewPainterFactory).
class TPreviewPainter {
 public:
  virtual ~TPreviewPainter() = default;
  virtual void Paint(const TBitmap& bitmap, int frameNumber, int64_t pts) = 0;
};
using TPreviewPainterFactory = std::function<std::unique_ptr<TPreviewPainter>()>;
void SetPreviewPainterFactory(TPreviewPainterFactory factory);
std::unique_ptr<TPreviewPainter> CreatePreviewPainter();  // nullptr without a factory

// The process-wide lock of the codec lists FEncoderList / FDecoderList (codec opening and closing).
std::mutex& CodecListLock();

class TCustomFFmpeg : public TFFmpegOptions, public TPathHost {
 public:
  TCustomFFmpeg();
  ~TCustomFFmpeg() override;

  // ---- task definition (on the defining thread) ---------------------------------------------
  // Opens an input with the options parsed so far; the new input's index, or a negative code
  // with LastErrMsg set. Fatal errors raise FFmpegException.
  int OpenInput(const std::string& AFileName);
  // Input files opened by the jobs of this process so far (each successful open counts).
  static int64_t InputFilesOpened();
  // Creates an output file and its streams; the new output's index or -1 with LastErrMsg set.
  int OpenOutput(const std::string& AFileName, bool AJoin);
  // After OpenOutput with join: prepares the output for all inputs; 0 or -1.
  int SetupJoin();
  // What publishing does when an output's name is taken by then (for the outputs opened after
  // this call): Overwrite replaces that file, Rename and Skip take the first free "name (n).ext".
  void SetExistingPolicy(TExistingPolicy APolicy) { FExistingPolicy = APolicy; }
  TExistingPolicy ExistingPolicy() const { return FExistingPolicy; }
  // Whether the outputs opened after this call get a framemd5 sidecar.
  void SetFrameMd5Sidecar(bool AOn) { FFrameMd5Sidecar = AOn; }
  // Whether the outputs opened after this call get the quality figure, and the size in bytes
  // they may have at most (0: any): a larger file is not published and fails the job.
  void SetQualityCheck(bool AOn) { FQualityCheck = AOn; }
  void SetSizeCap(int64_t ABytes) { FSizeCap = ABytes; }

  // ---- running ------------------------------------------------------------------------------
  // Starts the conversion. Without a thread it runs on the calling thread and returns nullptr
  // when done; with a thread it returns the idle worker thread, which the caller lets run with
  // Start(). nullptr as well when the job is converting, has ended, or the start was refused
  // (then the terminate event has been raised with FatalException set).
  TConvertThread* StartConvert(bool AUseThread, TThreadPriority APriority = tpNormal);
  // Asks the conversion to stop; with AWaitForStop waits until the worker thread has finished
  // (running the main thread's queued calls meanwhile when called on the main thread).
  void Stop(bool AWaitForStop);
  // A running job is stopped; a job that has not ended raises its terminate event from a
  // short-lived thread (waited for with AWaitForStop).
  void StopOrNotify(bool AWaitForStop);
  // Pauses / resumes a threaded conversion at its next safe point.
  void Pause();
  void Resume();
  bool Paused() const;

  // Replaces the preview outputs (under PostHooksLock); leaving phPreview frees the previewer.
  void SetPostHooks(TPostHooks AHooks);
  // Bits per pixel of the bitmaps of both video hooks (15, 16, 24, 32).
  void SetHookBitsPixel(int bits) override;

  // ---- properties ---------------------------------------------------------------------------
  bool Converting() const { return FConverting.load(); }
  bool Finished() const { return FFinished.load(); }
  bool Terminated() const { return FTerminated.load(); }
  bool FatalException() const { return FFatalException; }
  const std::string& FatalMessage() const { return FFatalMessage; }
  // The name the first output file got when the run published it; "" otherwise.
  const std::string& PublishedFile() const { return FPublishedFile; }
  // The first output's lossless check ("verified", "differs at frame N", "not lossless: cropped")
  // once the run has ended; "" when it has no stream with a lossless encoder.
  const std::string& LosslessResult() const { return FLosslessResult; }
  // The first output's quality figure once the run has ended (Measured false without it).
  const TQualityFigures& QualityFigures() const { return FQualityFigures; }
  // The bytes of the first output file as completed (published or refused by the size cap);
  // -1 when none was.
  int64_t OutputSize() const { return FOutputSize; }
  int64_t OutputDuration() const { return FOutputDuration; }
  int64_t InputDuration() const { return FInputDuration; }
  bool StopRequested() const { return FBroken.load(); }
  // "damaged input: ended at 00:00:01.28 of 00:00:03.00" when a finished run's input broke off
  // (a demuxer error, or an end well before the duration it announced); "" otherwise.
  const std::string& Damage() const { return FDamage; }
  TConvertThread* Thread() const { return FThread.load(); }

  int ReadTimeout() const { return FReadTimeout; }
  void SetReadTimeout(int ms) { FReadTimeout = ms; }
  int WriteTimeout() const { return FWriteTimeout; }
  void SetWriteTimeout(int ms) { FWriteTimeout = ms; }
  // A flag outside the job that, once set, stops it as Stop does, also while its input is being
  // opened (it must outlive the job).
  void SetStopSignal(const std::atomic<bool>* signal) { FStopSignal = signal; }

  int64_t ReportInterval = 500000;  // microseconds between progress reports
  void SetPreviewInterval(int64_t us) { FPreviewInterval = us; }

  // ---- events -------------------------------------------------------------------------------
  TAudioHookEvent OnAudioHook;
  TBeforeFindStreamInfoEvent OnBeforeFindStreamInfo;
  TVideoHookEvent OnInputVideoHook;
  TVideoHookEvent OnOutputVideoHook;
  TFrameHookEvent OnInputFrameHook;
  TFrameHookEvent OnOutputFrameHook;
  TPictureDrawerEvent OnInputPictureDrawer;
  TPreviewBitmapEvent OnPreviewBitmap;
  TProgressEvent OnProgress;
  TTerminateEvent OnTerminate;

  // ---- TPathHost ----------------------------------------------------------------------------
  TFFmpegOptions& Options() override { return *this; }
  bool Broken() override;
  bool OutputAcceptsInput(TInputStream& ist, TOutputStream& ost) override;
  void PaceInput(TInputStream& ist) override;
  void WritePacket(TOutputFile& of, TOutputStream& ost, AVPacket* pkt) override;
  bool HasAudioHook() const override { return static_cast<bool>(OnAudioHook); }
  void AudioHook(int64_t APTS, uint8_t* ASample, int ASize, int ASampleRate, int AChannels,
                 AVSampleFormat ASampleFormat) override;
  bool HasVideoHook(THookSide side) const override;
  void VideoHook(THookSide side, TBitmap& ABitmap, int AFrameNumber, int64_t APTS, bool& AUpdate,
                 bool& AStopHook) override;
  void StopVideoHook(THookSide side) override;
  TFormatConverter& HookConverter(THookSide side) override;
  TPictureDrawer* InputPictureDrawer() override;
  bool HasFrameHook(THookSide side) const override;
  void FrameHook(THookSide side, TPicture& APicture, AVPixelFormat APixFmt, int AFrameNumber, int AWidth,
                 int AHeight, int64_t APTS) override;
  bool HasPreviewBitmap() const override { return static_cast<bool>(OnPreviewBitmap); }
  void PreviewBitmap(TBitmap& ABitmap, int AFrameNumber, int64_t APTS) override;
  TPostHooks& PostHooks() override { return FPostHooks; }
  bool& PostHooksChanged() override { return FPostHooksChanged; }
  TPostHookContext& PostHookContext() override { return FOutputVideoHook; }
  int64_t PreviewInterval() const override { return FPreviewInterval; }
  bool PaintPreview(TBitmap& ABitmap, int AFrameNumber, int64_t APTS) override;
  void ReleasePreviewer() override;

  // ---- the pieces of a conversion (public for tests and the paths) -------------------------
  // Returns the decoder for a stream of an input (forcing its codec id when named by -c).
  const AVCodec* ChooseDecoder(TOptionsContext& o, AVFormatContext* s, AVStream* st);
  // The named encoder or decoder of the media type; "Unknown %s '%s'" / "Invalid %s type '%s'".
  const AVCodec* FindCodecByName(const std::string& name, AVMediaType type, bool encoder);
  // Reports an option that nothing consumed ("Option %s not found.").
  void CheckUnusedOptions(const TDictionary& opts);
  void CheckUnusedOptions(const AVDictionary* opts);

  // The muxer of an output file (in join mode all output file records share the first one's).
  AVFormatContext* OutputContext(int fileIndex) const;

  // Interrupt callbacks of blocking reads and writes (1 = abort).
  static int ReadInterruptCallback(void* ctx);
  static int WriteInterruptCallback(void* ctx);
  const AVIOInterruptCB* ReadCallback() const { return &FReadCallback; }
  const AVIOInterruptCB* WriteCallback() const { return &FWriteCallback; }
  void StampRead();
  void StampWrite();

 protected:
  friend class TConvertThread;

  // The body of a conversion: RunTranscode, codec closing, Cleanup, NotifyTerminate, each guarded.
  void Run();
  void NotifyTerminate();
  // Closes files and frees everything of the defined task (outputs are published or removed).
  void Cleanup();
  void CloseOutputFiles();
  // Closes an output's partial file and publishes or removes it: a complete output (trailer
  // written, no write error, at least one packet) takes its final name; after a stop, what was
  // written takes it only when the name is free; everything else, and every output of a run that
  // failed (`runFailed`), is removed. A failure found here fails the job.
  void FinishPartialOutput(TOutputFile& of, AVFormatContext* oc, int fileIndex, bool runFailed);
  // The part a stopped run wrote: published when it plays and its name is free, else removed.
  void KeepStoppedPart(TPartialOutput& partial, const std::string& name, bool playable, int fileIndex);
  // Ends the run as failed with `message` (the job is not finished).
  void FailRun(const std::string& message);
  // After the encoders are open: which streams of each output are checked, and the deliberate
  // changes that make an output not lossless.
  void PlanLosslessChecks();
  // After the encoders are open: the meter of the first output's first encoded video stream.
  void PlanQualityMeter();
  // The figures of a finished output's meter (the first output's become QualityFigures).
  void FinishQualityMeter(TOutputFile& of, int fileIndex);
  // Before an output is published: decodes its partial file and compares; `verdict` gets the
  // result ("" without a lossless stream), which the first output also gives LosslessResult.
  // Returns the decoded file for the sidecar.
  TDecodedFile CheckLosslessOutput(TOutputFile& of, const std::string& partialPath, int fileIndex,
                                   std::string& verdict);
  // Writes "<published>.framemd5"; a failure fails the run.
  void WriteFrameMd5Sidecar(const TOutputFile& of, const std::string& publishedPath, const TDecodedFile& decoded);
  // Stops a run and waits until its worker (and any terminate notification) has let go of the
  // job; called by the destructors.
  void WaitForEnd();
  // Records a failure of a run step (logged at llQuiet).
  void RecordFatal(const std::string& message);
  // A safe point of the conversion: waits here while paused.
  void CheckPause();

  // Defined in the transcode unit.
  void RunTranscode();
  void CloseCodecLists();
  // Stops the threads the audio and video paths encode on; the encoders are then this thread's.
  void StopEncodeWorkers();
  // transcode_init and its steps.
  int transcode_init();
  void StartNativeRateClocks();
  int CheckOutputsHaveStreams();
  // Why output file `outputFile` got no stream: "clip.mov has no sound to convert" when no input
  // has sound, else "Output file #N does not contain any stream".
  std::string NoStreamReason(int outputFile) const;
  int SetupOutputStreams();
  int SetupStreamCopy(TOutputStream& ost, TInputStream& ist, AVFormatContext* oc);
  int CheckCopyAllowed(AVMediaType type);
  AVRational CopyTimeBase(const TInputStream& ist, const AVOutputFormat* ofmt) const;
  int SetupEncoding(TOutputStream& ost, TInputStream& ist, AVFormatContext* oc);
  int OpenPassLog(TOutputStream& ost);
  int ReadPassLog(const std::string& logname, AVCodecContext* codec);
  void OpenEncoders();
  void OpenEncoder(TOutputStream& ost);
  void CopySubtitleHeader(const TInputStream& ist, AVCodecContext* codec);
  void OpenDecoders();
  int OpenDecoder(int istIndex, std::string& error);
  void DiscardUnusedPrograms();
  // Writes the outputs' headers; true when every output is an RTP stream (the SDP is wanted).
  bool WriteHeaders();
  int InitBitstreamFilters(TOutputStream& ost);
  void CheckExperimentalCodec(const AVCodecContext* ctx, const AVCodec* codec, bool encoder);
  void LogStreamMapping();
  void LogSdp();
  // The packet loop and its steps.
  struct TLoopClock {
    int64_t start = 0;       // wall-clock µs when the loop started
    int64_t lastReport = 0;  // ... of the last periodic report
    int64_t lastPacket = 0;  // ... after the last packet that was processed
  };
  struct TReadState {
    std::vector<char> noPacket;  // per input: it had nothing to give just now
    int noPacketCount = 0;
    int joinFile = 0;            // join mode: the input being read
  };
  enum class TReadResult { Packet, None, End };
  void InitTranscode();
  void TranscodeLoop(AVPacket* pkt, TLoopClock& clock);
  // The input to read from next: an input index, kNoMoreInput or kInputsBusy (ask again).
  int NextInputFile(TReadState& reading);
  TReadResult ReadInputPacket(int fileIndex, AVPacket* pkt, TReadState& reading);
  // Keeps where the input's packets end and how far apart its key pictures are.
  static void NoteInputPacket(TInputFile& ifile, const AVPacket& pkt);
  // The damage message of the first input that broke off, "" when all ended soundly.
  std::string InputDamage() const;
  // "output stream #0:1 (audio) got no packets" for the first audio or video stream of output
  // `fileIndex` that the muxer got nothing for; "" when each got some.
  std::string EmptyOutputStream(int fileIndex) const;
  // The input stream of a packet just read, or nullptr when nothing uses it.
  TInputStream* PacketStream(const TInputFile& ifile, const AVPacket& pkt);
  void AdjustPacketTimes(TInputFile& ifile, TInputStream& ist, AVPacket* pkt);
  // ProcessInputPacket with the loop's error handling; false when the packet was not processed.
  bool ProcessReadPacket(TInputStream& ist, AVPacket* pkt);
  void DrainDecoders();
  void WriteTrailers();
  void CloseRunCodecs();
  int ProcessInputPacket(TInputStream& ist, const AVPacket* pkt);
  int DecodeInputPacket(TInputStream& ist, const AVPacket* pkt, int64_t& pktPts, int64_t& pktDts);
  void AdvanceCopyClock(TInputStream& ist, const AVPacket* pkt);
  void CopyPacket(TInputStream& ist, TOutputStream& ost, const AVPacket* pkt);
  int DecodeSubtitlePacket(TInputStream& ist, const AVPacket* pkt, bool& gotOutput);
  void EncodeSubtitle(TOutputStream& ost, TInputStream& ist, AVSubtitle& sub, int64_t pts);
  void FlushEncoders(int first, int count);
  int ChooseInputFile(const std::vector<char>& noPacket);
  void ReleaseTranscodeState();
  // Every packet of every output reaches the muxer here (av_interleaved_write_frame).
  void MuxPacket(AVFormatContext* oc, TOutputStream& ost, AVPacket* pkt);
  void FilterAndMux(AVFormatContext* oc, TOutputStream& ost, AVPacket* pkt, size_t bsfIndex);
  int OutputStreamPosition(const TOutputStream& ost) const;
  // Progress (the progress unit): one report, periodic or the last one.
  void ReportProgress(int64_t now, int64_t timerStart, bool isLast, int fileIndex);
  struct TProgressReport;
  int64_t ReportedOutputSize();
  // Adds the output stream at `streamPosition` to the report (`elapsed`: wall-clock µs since the
  // loop started).
  void AddStreamToReport(TProgressReport& report, int streamPosition, int64_t elapsed, bool isLast);
  void LogFinalStatistics(int64_t totalSize);

  // What the loop knows of each output stream (parallel to Foutput_streams).
  struct TOutputRuntime {
    int64_t muxTime = 0;   // end of the last packet written, stream time base
    int64_t lastDts = AV_NOPTS_VALUE;  // decoding time of the last packet written, stream time base
    int quality = 0;       // quality of the encoder's last packet
    bool hasQuality = false;
    int pictType = 0;
    bool errorSum = false;
    uint64_t error[4] = {0, 0, 0, 0};
  };
  std::vector<TOutputRuntime> FOutputRuntime;
  // Join mode (the join unit).
  bool IsJoinCopy(int position) const;
  std::unique_ptr<TOutputStream> CloneForJoin(const TOutputStream& src, int fileIndex);
  void AssignJoinSources(TOptionsContext& o, int k, int groupStart, int count);
  // The stream of input `fileIndex` in the place of `source` in its own input (the same type, the
  // same count of streams of that type before it); -1 when there is none.
  int SameStreamOf(const TInputStream& source, int fileIndex) const;
  void CheckJoinSources(int k, int groupStart, int count);
  bool AssignJoinSource(int first, int count, int idx);
  void AddJoinOutputFile(int groupStart);
  int SetupJoinCopy(TOutputStream& ost, TInputStream& ist);
  int SetupJoinVideoCopy(TOutputStream& ost, TInputStream& ist);
  void ReopenJoinEncoders();
  void JoinSwitch(int k);
  void DrainJoinDecoders(int k);
  void PlaceNextJoinInput(int k);
  std::unique_ptr<TAudioPath> FAudioPath;
  std::unique_ptr<TVideoPath> FVideoPath;
  TPacketPtr FCopyPacket;
  std::atomic<bool> FFinalWrites{false};

  // ---- lifecycle state ----------------------------------------------------------------------
  std::atomic<TConvertThread*> FThread{nullptr};
  std::unique_ptr<TConvertThread> FThreadObject;  // the last worker thread (joined on reuse/destroy)
  // Shared with the worker thread, which sets it as the very last thing it does.
  std::shared_ptr<TManualResetEvent> FStopEvent = std::make_shared<TManualResetEvent>(true);
  TManualResetEvent FTermEvent{true};
  std::thread FTermThread;
  std::atomic<bool> FConverting{false};
  std::atomic<bool> FBroken{false};
  std::atomic<bool> FFinished{false};
  std::atomic<bool> FTerminated{false};
  bool FFatalException = false;
  std::string FFatalMessage;
  std::string FPublishedFile;
  std::string FLosslessResult;
  TQualityFigures FQualityFigures;
  int64_t FOutputSize = -1;
  bool FQualityCheck = true;
  int64_t FSizeCap = 0;
  std::string FDamage;
  TExistingPolicy FExistingPolicy = TExistingPolicy::Rename;
  bool FFrameMd5Sidecar = false;
  int64_t FInputDuration = -1;
  int64_t FOutputDuration = -1;
  AVIOInterruptCB FReadCallback{};
  AVIOInterruptCB FWriteCallback{};
  std::atomic<int64_t> FLastRead;
  std::atomic<int64_t> FLastWrite;
  int FReadTimeout = 30000;
  int FWriteTimeout = 30000;
  const std::atomic<bool>* FStopSignal = nullptr;
  TPostHooks FPostHooks;
  bool FPostHooksChanged = false;
  int64_t FPreviewInterval = 100000;
  TFormatConverter FInputVideoHook;
  TPostHookContext FOutputVideoHook;
  std::unique_ptr<TPreviewPainter> FPreviewer;  // created on first use
  std::shared_ptr<TPictureDrawer> FInputDrawer;  // what OnInputPictureDrawer gave for this run
  bool FInputDrawerAsked = false;

 private:
  void SetDefaults();
  // Input set-up (the steps of OpenInput).
  int FindInputFormat(const TOptionsContext& o, const std::string& fileName, const AVInputFormat*& iformat);
  // Opens the demuxer; without a format named by -f the context is guarded (`guard`), so that it
  // opens no other file than the input.
  int OpenInputFormat(TOptionsContext& o, const std::string& fileName, const AVInputFormat* iformat,
                      TInputFormatPtr& ic, std::unique_ptr<TInputGuard>& guard);
  void SetRawInputOptions(const TOptionsContext& o);
  void ForceInputDecoders(AVFormatContext* ic);
  // Stream analysis; on failure the input is closed and LastErrMsg set.
  int FindStreamInfo(TInputFormatPtr& ic, const std::string& fileName);
  // Seeks to -ss; returns the start time (the input's own start included).
  int64_t SeekInputStart(const TOptionsContext& o, AVFormatContext* ic, const std::string& fileName);
  std::unique_ptr<TInputStream> NewInputStream(TOptionsContext& o, AVFormatContext* ic, unsigned index,
                                               int fileIndex);
  void LogFrameRateMismatch(const TInputStream& ist, unsigned index);
  void SetStreamDiscard(const TOptionsContext& o, AVStream* st);
  AVFormatContext* AddInputFile(const TOptionsContext& o, TInputFormatPtr ic, std::unique_ptr<TInputGuard> guard,
                               int firstStream, int64_t timestamp);
  void DumpAttachments(const TOptionsContext& o, AVFormatContext* ic, int fileIndex);
  void DumpAttachment(AVStream* st, const std::string& fileName, int fileIndex);
  // Output set-up (the steps of OpenOutput).
  // "" or "<output> is the same file as input <input>" when the output's name is an opened input.
  std::string OutputIsAnInput(const std::string& fileName) const;
  int AllocOutputFormat(TOptionsContext& o, const std::string& fileName, TOutputFormatPtr& oc);
  TOutputFile& AddOutputFile(const TOptionsContext& o, const AVFormatContext* oc);
  void OpenOutputFile(TOutputFile& of, AVFormatContext* oc, const std::string& fileName);
  void SetMuxerOptions(const TOptionsContext& o, TOutputFile& of, AVFormatContext* oc);
  void ChooseEncoder(TOptionsContext& o, AVFormatContext* s, TOutputStream& ost);
  TOutputStream& NewOutputStream(TOptionsContext& o, AVFormatContext* oc, AVMediaType type, int sourceIndex);
  void AddBitstreamFilters(TOptionsContext& o, AVFormatContext* oc, TOutputStream& ost);
  void ApplyEncoderFlags(TOptionsContext& o, AVFormatContext* oc, TOutputStream& ost);
  TOutputStream& NewVideoStream(TOptionsContext& o, AVFormatContext* oc, int sourceIndex);
  void ApplyVideoFrameOptions(TOptionsContext& o, AVFormatContext* oc, TOutputStream& ost);
  void ApplyQuantMatrices(TOptionsContext& o, AVFormatContext* oc, TOutputStream& ost);
  void ApplyRateControlOverrides(TOptionsContext& o, AVFormatContext* oc, TOutputStream& ost);
  void ApplyForcedKeyFrames(TOptionsContext& o, AVFormatContext* oc, TOutputStream& ost);
  TOutputStream& NewAudioStream(TOptionsContext& o, AVFormatContext* oc, int sourceIndex);
  TOutputStream& NewTypedStream(TOptionsContext& o, AVFormatContext* oc, AVMediaType type, int sourceIndex);
  void SelectStreamsAutomatically(TOptionsContext& o, AVFormatContext* oc, int onlyFile);
  // The input stream of the type that the automatic selection takes (of input onlyFile, or of
  // any input when it is negative); -1 when there is none.
  int BestInputStream(AVMediaType type, int onlyFile) const;
  void SelectMappedStreams(TOptionsContext& o, AVFormatContext* oc, int onlyFile);
  int InputStreamIndex(int fileIndex, int streamIndex) const;
  static bool TypeDisabled(const TOptionsContext& o, AVMediaType type);
  void AddAttachment(TOptionsContext& o, AVFormatContext* oc, const std::string& name);
  void CopyChapters(TOptionsContext& o, TOutputFile& of, AVFormatContext* oc);
  void ApplyMetadata(TOptionsContext& o, AVFormatContext* oc, int ostFirst);
  void UndoOutput(int fileIndex, int ostFirst, bool appended, bool opened, TOutputFormatPtr& oc);
  // Waits for an event; on the main thread the calls queued for it keep running meanwhile.
  static void WaitRunningMainThreadCalls(const std::function<bool()>& done);
  void RefuseStart(const std::string& message);
  std::atomic<bool> FBrokenLogged{false};
};

// A codec tag from option text: a C integer literal, else the first four characters (the first
// in the lowest byte).
uint32_t TFFmpegCodecTag(const std::string& text);
// The AV_DISPOSITION_* flags of a -disposition text: "0" (none) or flag names joined by "+"
// ("default+forced"); -1 for an unknown name.
int OutputDisposition(const std::string& text);
// "Video", "Audio", "Data", "Subtitle", "Attachment" or "Unknown".
const char* TFFmpegMediaTypeWord(AVMediaType type);

// The job class used by the encoder component: it keeps copies of the task's option records.
class TFFmpeg : public TCustomFFmpeg {
 public:
  TFFmpeg() = default;
  ~TFFmpeg() override;

  std::vector<TInputOptions> FInputOptions;    // by input index
  std::vector<TOutputOptions> FOutputOptions;  // by output index
  TCustomEncoder* FParent = nullptr;
};

}  // namespace tellamo
