#pragma once
// What the video path and the audio path of a conversion job need from the job itself.
// TCustomFFmpeg implements this interface; tests use a small fake.
//
// The paths read the job-wide settings (Fvideo_sync_method, Faudio_volume, ...), the opened
// files and streams and the transcode state through Options(), raise fatal errors through
// Options().FatalError, and leave bitstream filtering and muxing to WritePacket.
//
// How a job drives them (TVideoPath in engine/VideoPath.h, TAudioPath in engine/AudioPath.h):
// - Create both paths (with the job as host) when a run starts, before transcode_init, and
//   destroy them when the run's state is released; they own the filter chains, the hook picture
//   pools, the encoder frames and the -vstats file.
// - transcode_init, per encoded output stream, after the decoder contexts hold the stream
//   parameters (pkt_timebase = stream time base) and before the encoders are opened:
//   audio: TAudioPath::SetUpEncoder(ist, ost, error); video: TVideoPath::SetUpEncoder(ist, ost,
//   output format, error). A negative result is the code; `error` is the text for LastErrMsg.
// - ProcessInputPacket, decode loop: audio: DecodeAudioPacket(ist, packet or nullptr, got), the
//   result is the bytes consumed; video: DecodeVideoPacket(ist, packet or nullptr, got, packet
//   pts, packet dts) with the loop's carried times in µs. Both take the whole packet at once;
//   with nullptr they drain the decoder, so the loop calls again while `got` is true.
// - FlushEncoders, per output stream not yet flushed that encodes: FlushAudioEncoder(of, ost) or
//   FlushVideoEncoder(of, ost) (the latter empties the filter chain first).
// - Whoever changes the post-hook set holds PostHooksLock() and sets PostHooksChanged().
#include <cstdint>
#include <initializer_list>
#include <mutex>

#include "decoder/Bitmap.h"
#include "decoder/FFUtils.h"
#include "engine/FFmpegOptions.h"
#include "engine/PictureDrawer.h"
#include "engine/TaskRecords.h"
#include "engine/TranscodeRecords.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/pixfmt.h>
#include <libavutil/samplefmt.h>
}

namespace tellamo {

// Which of the two picture hooks: before filtering (input) or before encoding (output).
enum class THookSide { Input, Output };

// The preview outputs run after a picture was handed to the encoder.
enum TPostHook { phPreview = 0, phBitmap = 1, phHBITMAP = 2 };

// A set of TPostHook values.
class TPostHooks {
 public:
  TPostHooks() = default;
  TPostHooks(std::initializer_list<TPostHook> hooks) {
    for (TPostHook h : hooks) Include(h);
  }
  bool Contains(TPostHook h) const { return (FBits >> h) & 1u; }
  void Include(TPostHook h) { FBits |= 1u << h; }
  void Exclude(TPostHook h) { FBits &= ~(1u << h); }
  bool Empty() const { return FBits == 0; }
  bool operator==(const TPostHooks&) const = default;

 private:
  unsigned FBits = 0;
};

// Output video hook and preview state of a job. The preview window itself is the host's
// (PaintPreview / ReleasePreviewer), so the engine stays free of the window toolkit.
struct TPostHookContext {
  TFormatConverter Converter;    // shared by the output video hook and the previews
  int64_t preview_last_time = 0; // wall-clock µs of the last preview
  int64_t preview_cur_time = 0;
};

// The one lock shared by all jobs that guards post-hook sets: RunPostHooks holds it while it
// runs, and whoever changes a job's set from another thread must hold it too (and set the
// job's PostHooksChanged flag).
std::mutex& PostHooksLock();

class TPathHost {
 public:
  virtual ~TPathHost() = default;

  // ---- settings, records and state --------------------------------------------------------
  // The job's option side: job-wide settings, Finput_files/streams, Foutput_files/streams,
  // FState, FatalError. TCustomFFmpeg returns itself.
  virtual TFFmpegOptions& Options() = 0;
  // Safe point: waits while the job is paused, then tells whether a stop was requested.
  virtual bool Broken() = 0;

  // ---- the transcode loop's own steps ------------------------------------------------------
  virtual bool OutputAcceptsInput(TInputStream& ist, TOutputStream& ost) = 0;
  virtual void PaceInput(TInputStream& ist) = 0;
  // Runs the stream's bitstream filters and hands the packet to the interleaving muxer. The
  // packet's stream_index is the output stream's index and its times are in the muxer stream's
  // time base. The packet may be consumed (left blank) by the call; the path unrefs it after.
  virtual void WritePacket(TOutputFile& of, TOutputStream& ost, AVPacket* pkt) = 0;

  // ---- hook events (raised on the job's thread) -------------------------------------------
  virtual bool HasAudioHook() const = 0;
  virtual void AudioHook(int64_t APTS, uint8_t* ASample, int ASize, int ASampleRate, int AChannels,
                         AVSampleFormat ASampleFormat) = 0;

  virtual bool HasVideoHook(THookSide side) const = 0;
  // AUpdate enters true and AStopHook false; the handler may draw into ABitmap. Exceptions of
  // the handler pass through to the caller, which logs them.
  virtual void VideoHook(THookSide side, TBitmap& ABitmap, int AFrameNumber, int64_t APTS, bool& AUpdate,
                         bool& AStopHook) = 0;
  // Clears the event: it is not raised again in this job.
  virtual void StopVideoHook(THookSide side) = 0;
  // The converter that makes the hook's bitmap: the input hook's own converter, or the
  // post-hook context's Converter for the output side.
  virtual TFormatConverter& HookConverter(THookSide side) = 0;
  // The input video hook's drawer for pictures in their own format (engine/PictureDrawer.h), or
  // nullptr: every picture then goes through the bitmap. Asked once per run, before the hook's
  // first picture; the drawer lives until the run's state is released.
  virtual TPictureDrawer* InputPictureDrawer() { return nullptr; }

  virtual bool HasFrameHook(THookSide side) const = 0;
  virtual void FrameHook(THookSide side, TPicture& APicture, AVPixelFormat APixFmt, int AFrameNumber, int AWidth,
                         int AHeight, int64_t APTS) = 0;

  virtual bool HasPreviewBitmap() const = 0;
  virtual void PreviewBitmap(TBitmap& ABitmap, int AFrameNumber, int64_t APTS) = 0;

  // ---- post hooks ---------------------------------------------------------------------------
  // The set and its changed flag; read and written only under PostHooksLock().
  virtual TPostHooks& PostHooks() = 0;
  virtual bool& PostHooksChanged() = 0;
  virtual TPostHookContext& PostHookContext() = 0;
  // Least wall-clock time between two previews, µs (default 100000).
  virtual int64_t PreviewInterval() const = 0;
  // Paints the bitmap in the preview window (created on first use); false when painting failed.
  virtual bool PaintPreview(TBitmap& ABitmap, int AFrameNumber, int64_t APTS) = 0;
  // Frees the preview window (phPreview was removed from the set).
  virtual void ReleasePreviewer() = 0;
};

}  // namespace tellamo
