// The encoder component: the relays that hand the jobs' events to the application.
//
// Each relay holds its event kind's lock for the whole call (so events of one kind from several
// jobs arrive one at a time), does nothing without a handler, fills the encoder's record of that
// kind with the sending job's task index and calls the handler. The handler is looked at under
// the lock, so that the destructor can take it away while jobs are still running; once the
// destruction has begun no relay calls anything.
#include "engine/FFEncode.h"
#include "engine/FFmpeg.h"
#include "runtime/Synchronize.h"

namespace tellamo {

// Runs fn through Synchronize when events are to reach the main thread and the caller is another
// thread; otherwise fn runs at once on the calling thread. The relays call this while holding
// their lock, so the lock stays held for the whole call.
void TCustomEncoder::CallEvent(const std::function<void()>& fn) const {
  if (FTriggerEventInMainThread.load() && !IsMainThread())
    Synchronize(fn);
  else
    fn();
}

void TCustomEncoder::DoProgress(TCustomFFmpeg* Sender, int AFileIndex, int AFrameNumber, int AFPS, float AQuality,
                                float ABitRate, int64_t ACurrentSize, int64_t ACurrentDuration,
                                int64_t ATotalDuration) {
  // Checked before the lock is taken, so a relay that arrives during destruction returns without
  // waiting on the lock.
  if (FDestroying.load()) return;
  std::lock_guard<std::mutex> guard(FProgressLock);
  if (!FOnProgress) return;
  // The record is a member reused by every progress event; holding the lock keeps a second job
  // from refilling it before this call returns.
  FProgressInfo.TaskIndex = GetTaskIndex(Sender);
  FProgressInfo.FileIndex = AFileIndex;
  FProgressInfo.FrameNumber = AFrameNumber;
  FProgressInfo.FPS = AFPS;
  FProgressInfo.Quality = AQuality;
  FProgressInfo.BitRate = ABitRate;
  FProgressInfo.CurrentSize = ACurrentSize;
  FProgressInfo.CurrentDuration = ACurrentDuration;
  FProgressInfo.TotalDuration = ATotalDuration;
  // The handler gets a pointer to the member record, which the next progress event refills once
  // this call has returned.
  CallEvent([this] { FOnProgress(this, &FProgressInfo); });
}

void TCustomEncoder::DoPreviewBitmap(TCustomFFmpeg* Sender, TBitmap* ABitmap, int AFrameNumber, int64_t APTS) {
  if (FDestroying.load()) return;
  std::lock_guard<std::mutex> guard(FPreviewLock);
  if (!FOnPreviewBitmap) return;
  FPreviewInfo.TaskIndex = GetTaskIndex(Sender);
  FPreviewInfo.Bitmap = ABitmap;
  FPreviewInfo.FrameNumber = AFrameNumber;
  FPreviewInfo.PTS = APTS;
  // Unlike progress, the preview record is handed to the handler itself rather than by pointer.
  CallEvent([this] { FOnPreviewBitmap(this, FPreviewInfo); });
}

void TCustomEncoder::DoBeforeFindStreamInfo(TCustomFFmpeg* Sender, AVFormatContext* AFormatContext) {
  if (FDestroying.load()) return;
  std::lock_guard<std::mutex> guard(FFindStreamLock);
  if (!FOnBeforeFindStreamInfo) return;
  // Unlike the other relays, the handler gets the sending job as its sender, and no record or task
  // index is filled.
  CallEvent([&] { FOnBeforeFindStreamInfo(Sender, AFormatContext); });
}

namespace {

// Copies the caller's flags into the record, lets the handler change them and writes them back
// through the references. For example, a job that passes update=false gets true back if the
// handler sets info.Update.
void RelayVideoHook(TCustomEncoder* encoder, const TEncoderVideoHookEvent& handler, THookInfo& info,
                    int taskIndex, TBitmap* bitmap, int frameNumber, int64_t pts, bool& update, bool& stopHook) {
  info.TaskIndex = taskIndex;
  info.Bitmap = bitmap;
  info.FrameNumber = frameNumber;
  info.PTS = pts;
  info.Update = update;
  info.StopHook = stopHook;
  handler(encoder, &info);
  update = info.Update;
  stopHook = info.StopHook;
}

// Fills the record for a raw-picture hook; unlike the video hook, nothing flows back to the job.
void RelayFrameHook(TCustomEncoder* encoder, const TEncoderFrameHookEvent& handler, TFrameHookInfo& info,
                    int taskIndex, TPicture* picture, AVPixelFormat pixFmt, int frameNumber, int width, int height,
                    int64_t pts) {
  info.TaskIndex = taskIndex;
  info.FrameNumber = frameNumber;
  info.Picture = picture;
  info.PixFmt = pixFmt;
  info.Width = width;
  info.Height = height;
  info.PTS = pts;
  handler(encoder, &info);
}

}  // namespace

void TCustomEncoder::DoInputVideoHook(TCustomFFmpeg* Sender, TBitmap* ABitmap, int AFrameNumber, int64_t APTS,
                                      bool& AUpdate, bool& AStopHook) {
  if (FDestroying.load()) return;
  // Input and output video hooks share one lock and one record, so an input hook of one job and an
  // output hook of another never run at the same time.
  std::lock_guard<std::mutex> guard(FVideoHookLock);
  if (!FOnInputVideoHook) return;
  // Called directly rather than through CallEvent, so the hook runs on the sending job's thread
  // whatever FTriggerEventInMainThread says. The frame and audio hooks below do the same.
  RelayVideoHook(this, FOnInputVideoHook, FVideoHookInfo, GetTaskIndex(Sender), ABitmap, AFrameNumber, APTS,
                 AUpdate, AStopHook);
}

void TCustomEncoder::DoOutputVideoHook(TCustomFFmpeg* Sender, TBitmap* ABitmap, int AFrameNumber, int64_t APTS,
                                       bool& AUpdate, bool& AStopHook) {
  if (FDestroying.load()) return;
  std::lock_guard<std::mutex> guard(FVideoHookLock);
  if (!FOnOutputVideoHook) return;
  RelayVideoHook(this, FOnOutputVideoHook, FVideoHookInfo, GetTaskIndex(Sender), ABitmap, AFrameNumber, APTS,
                 AUpdate, AStopHook);
}

void TCustomEncoder::DoInputFrameHook(TCustomFFmpeg* Sender, TPicture* APicture, AVPixelFormat APixFmt,
                                      int AFrameNumber, int AWidth, int AHeight, int64_t APTS) {
  if (FDestroying.load()) return;
  // Frame hooks likewise share FFrameHookLock and FFrameHookInfo between input and output.
  std::lock_guard<std::mutex> guard(FFrameHookLock);
  if (!FOnInputFrameHook) return;
  RelayFrameHook(this, FOnInputFrameHook, FFrameHookInfo, GetTaskIndex(Sender), APicture, APixFmt, AFrameNumber,
                 AWidth, AHeight, APTS);
}

void TCustomEncoder::DoOutputFrameHook(TCustomFFmpeg* Sender, TPicture* APicture, AVPixelFormat APixFmt,
                                       int AFrameNumber, int AWidth, int AHeight, int64_t APTS) {
  if (FDestroying.load()) return;
  std::lock_guard<std::mutex> guard(FFrameHookLock);
  if (!FOnOutputFrameHook) return;
  RelayFrameHook(this, FOnOutputFrameHook, FFrameHookInfo, GetTaskIndex(Sender), APicture, APixFmt, AFrameNumber,
                 AWidth, AHeight, APTS);
}

void TCustomEncoder::DoAudioHook(TCustomFFmpeg* Sender, int64_t APTS, uint8_t* ASample, int ASize, int ASampleRate,
                                 int AChannels, AVSampleFormat ASampleFormat) {
  if (FDestroying.load()) return;
  std::lock_guard<std::mutex> guard(FAudioHookLock);
  if (!FOnAudioHook) return;
  // Audio needs no record: the handler gets the task index and the sample data as arguments.
  FOnAudioHook(this, GetTaskIndex(Sender), APTS, ASample, ASize, ASampleRate, AChannels, ASampleFormat);
}

}  // namespace tellamo
