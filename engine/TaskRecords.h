#pragma once
// Records that cross the encoder component's boundary: task options and event payloads.
#include <cstdint>
#include <functional>
#include <string>

#include "runtime/OutputFiles.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

struct AVFormatContext;

namespace tellamo {

class TBitmap;
class TCustomFFmpeg;

// Called with a job's demuxer context before the stream facts are read; the job's own event and
// the encoder component's (which passes on the job as sender) share it.
using TBeforeFindStreamInfoEvent = std::function<void(TCustomFFmpeg* Sender, AVFormatContext* AFormatContext)>;

using TPathFileName = std::string;  // UTF-8 path

struct TInputOptions {
  TPathFileName FileName;
  std::string Options;
  std::string Presets;
  int Tag = 0;
  void* Data = nullptr;

  void Reset() { *this = TInputOptions(); }
};

struct TOutputOptions {
  TPathFileName FileName;
  std::string Options;
  std::string Presets;
  bool AudioHook = false;
  bool VideoInputHook = false;
  bool VideoOutputHook = false;
  int VideoHookBitsPixel = 24;
  bool FrameInputHook = false;
  bool FrameOutputHook = false;
  bool Join = false;
  // Outputs are written under a temporary name and published (renamed onto FileName) when the job
  // ends with a complete file. When FileName is taken by then, Overwrite replaces that file;
  // Rename and Skip give the output the first free "name (n).ext" instead.
  TExistingPolicy Existing = TExistingPolicy::Rename;
  // A "<output>.framemd5" sidecar with the decoded frames' checksums goes next to the output.
  bool FrameMd5 = false;
  // The output's first video stream is decoded again while it is encoded and compared with what
  // its encoder got (TTerminateInfo::Quality).
  bool QualityCheck = true;
  // A file larger than this many bytes is not published: the job fails, the partial file is
  // removed and TTerminateInfo::OutputSize says how large it came out. 0: no cap.
  int64_t MaxSize = 0;
  int Tag = 0;
  void* Data = nullptr;

  void Reset() { *this = TOutputOptions(); }
};

struct TProgressInfo {
  int TaskIndex = 0;
  int FileIndex = 0;
  int FrameNumber = 0;
  int FPS = 0;
  float Quality = 0;
  float BitRate = 0;
  int64_t CurrentSize = 0;
  int64_t CurrentDuration = 0;
  int64_t TotalDuration = -1;
};

// How much of the picture an output's encoding kept: the output decoded again and compared with
// the pictures its encoder was given (after crop, deinterlace, scale and watermark). Ssim is the
// mean over all frames of each frame's SSIM (planes weighted by their size), Psnr (dB) comes from
// the mean squared error over all frames (infinite when every frame came back exactly), and
// WorstSsim is the lowest mean SSIM of any one second of the output, which starts at
// WorstAtSeconds. Measured is false when no video was encoded or the check was off.
struct TQualityFigures {
  bool Measured = false;
  double Ssim = 0, Psnr = 0, WorstSsim = 0, WorstAtSeconds = 0;
};

struct TTerminateInfo {
  int TaskIndex = 0;
  bool Finished = false;
  bool Exception = false;
  std::string ExceptionMsg;
  std::string PublishedFile;  // the name the first output file got ("" when none was published)
  // The first output's lossless check: "verified", "differs at frame N", "not lossless: <why>",
  // or "" when no stream of it has a lossless encoder.
  std::string Lossless;
  // Set for a finished task whose input broke off: "damaged input: ended at 00:00:01.28 of
  // 00:00:03.00" (its output is kept as written).
  std::string Damage;
  // The first output's first video stream, measured while the task ran.
  TQualityFigures Quality;
  // The bytes of the first output file as written (published or held back by the size cap);
  // -1 when none was completed.
  int64_t OutputSize = -1;
};

struct THookInfo {
  int TaskIndex = 0;
  TBitmap* Bitmap = nullptr;
  int FrameNumber = 0;
  int64_t PTS = 0;
  bool Update = true;
  bool StopHook = false;
};

// The frame's picture: four plane pointers and four line sizes.
struct TPicture {
  uint8_t* data[4] = {nullptr, nullptr, nullptr, nullptr};
  int linesize[4] = {0, 0, 0, 0};
};

struct TFrameHookInfo {
  int TaskIndex = 0;
  int FrameNumber = 0;
  TPicture* Picture = nullptr;
  AVPixelFormat PixFmt = AV_PIX_FMT_NONE;
  int Width = 0;
  int Height = 0;
  int64_t PTS = 0;
};

struct TPreviewInfo {
  int TaskIndex = 0;
  TBitmap* Bitmap = nullptr;
  int FrameNumber = 0;
  int64_t PTS = 0;
};

}  // namespace tellamo
