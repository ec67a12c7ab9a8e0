// What the video and audio paths ask of the job: safe points, hook events, previews.
#include <thread>

#include "engine/FFmpeg.h"

extern "C" {
#include <libavutil/time.h>
}

namespace tellamo {

// Answers the conversion paths' calls into the job. Broken doubles as a pause point, and the hook,
// frame and preview methods call the job's events only when one is assigned, choosing the input or
// output member by THookSide. The input picture drawer is asked of its event only once while
// FInputDrawerAsked stays set. The preview painter is made from the installed factory on first
// use. PaceInput and OutputAcceptsInput hold back input by wall clock and by each output's start
// time and recording window.
bool TCustomFFmpeg::Broken() {
  CheckPause();
  return FBroken.load();
}

void TCustomFFmpeg::AudioHook(int64_t APTS, uint8_t* ASample, int ASize, int ASampleRate, int AChannels,
                              AVSampleFormat ASampleFormat) {
  if (OnAudioHook) OnAudioHook(this, APTS, ASample, ASize, ASampleRate, AChannels, ASampleFormat);
}

bool TCustomFFmpeg::HasVideoHook(THookSide side) const {
  return static_cast<bool>(side == THookSide::Input ? OnInputVideoHook : OnOutputVideoHook);
}

void TCustomFFmpeg::VideoHook(THookSide side, TBitmap& ABitmap, int AFrameNumber, int64_t APTS, bool& AUpdate,
                              bool& AStopHook) {
  const TVideoHookEvent& ev = side == THookSide::Input ? OnInputVideoHook : OnOutputVideoHook;
  if (ev) ev(this, &ABitmap, AFrameNumber, APTS, AUpdate, AStopHook);
}

// Clearing the event makes HasVideoHook report false from then on, so the path stops calling this
// side's hook.
void TCustomFFmpeg::StopVideoHook(THookSide side) {
  if (side == THookSide::Input)
    OnInputVideoHook = nullptr;
  else
    OnOutputVideoHook = nullptr;
}

TFormatConverter& TCustomFFmpeg::HookConverter(THookSide side) {
  return side == THookSide::Input ? FInputVideoHook : FOutputVideoHook.Converter;
}

TPictureDrawer* TCustomFFmpeg::InputPictureDrawer() {
  if (!FInputDrawerAsked) {
    FInputDrawerAsked = true;
    if (OnInputPictureDrawer) FInputDrawer = OnInputPictureDrawer(this);
  }
  return FInputDrawer.get();
}

bool TCustomFFmpeg::HasFrameHook(THookSide side) const {
  return static_cast<bool>(side == THookSide::Input ? OnInputFrameHook : OnOutputFrameHook);
}

void TCustomFFmpeg::FrameHook(THookSide side, TPicture& APicture, AVPixelFormat APixFmt, int AFrameNumber,
                              int AWidth, int AHeight, int64_t APTS) {
  const TFrameHookEvent& ev = side == THookSide::Input ? OnInputFrameHook : OnOutputFrameHook;
  if (ev) ev(this, &APicture, APixFmt, AFrameNumber, AWidth, AHeight, APTS);
}

void TCustomFFmpeg::PreviewBitmap(TBitmap& ABitmap, int AFrameNumber, int64_t APTS) {
  if (OnPreviewBitmap) OnPreviewBitmap(this, &ABitmap, AFrameNumber, APTS);
}

// Called by the video path with PostHooksLock held.
bool TCustomFFmpeg::PaintPreview(TBitmap& ABitmap, int AFrameNumber, int64_t APTS) {
  // Without a factory CreatePreviewPainter gives nullptr, so every call tries again and returns
  // false.
  if (!FPreviewer) FPreviewer = CreatePreviewPainter();
  if (!FPreviewer) return false;
  try {
    FPreviewer->Paint(ABitmap, AFrameNumber, APTS);
  } catch (const std::exception& e) {
    LogF(llError, "Error occurs preview painting: %s", e.what());
    return false;
  }
  return true;
}

// Called by the video path with PostHooksLock held.
void TCustomFFmpeg::ReleasePreviewer() {
  FPreviewer.reset();
}

void TCustomFFmpeg::PaceInput(TInputStream& ist) {
  const TInputFile& file = *Finput_files[static_cast<size_t>(ist.file_index)];
  if (!file.rate_emu) return;
  const int64_t p = ist.pts;
  // Wall-clock microseconds since the stream started; the stream's pts is compared with it
  // directly.
  const int64_t e = av_gettime() - ist.start;
  // Up to 1 ms ahead of the clock there is no sleep; e.g. pts 5,000,000 and e 4,950,000 leave 50
  // ms, slept as 20 + 20 + 10.
  if (p <= e + 1000) return;
  // Sleep in short steps so that a stop request is not held up by the pacing.
  int64_t remainingMs = (p - e) / 1000;
  while (remainingMs > 0 && !FBroken.load()) {
    const int64_t step = remainingMs > 20 ? 20 : remainingMs;
    std::this_thread::sleep_for(std::chrono::milliseconds(step));
    remainingMs -= step;
  }
}

bool TCustomFFmpeg::OutputAcceptsInput(TInputStream& ist, TOutputStream& ost) {
  // Only the stream this output takes its data from counts; a negative source_index rejects every
  // input stream.
  if (ost.source_index < 0 || Finput_streams[static_cast<size_t>(ost.source_index)].get() != &ist) return false;
  const TOutputFile& of = *Foutput_files[static_cast<size_t>(ost.file_index)];
  // Packets before the output's start time are dropped, but the stream is not marked ended.
  if (of.start_time && ist.pts < of.start_time) return false;
  // At or past start time plus recording time the stream is marked past its recording time; the
  // int64 maximum means no limit.
  if (of.recording_time != std::numeric_limits<int64_t>::max() && ist.pts >= of.recording_time + of.start_time) {
    ost.is_past_recording_time = 1;
    return false;
  }
  return true;
}

}  // namespace tellamo
