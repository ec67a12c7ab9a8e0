// Progress of a conversion: the progress event, the one-line report and the final statistics.
#include <cmath>
#include <limits>
#include <string>

#include "engine/FFmpeg.h"
#include "engine/OptionText.h"

namespace tellamo {

using tellamo::opttext::Format;

// What one report has gathered from the output streams so far.
struct TCustomFFmpeg::TProgressReport {
  std::string line;
  bool videoReported = false;  // the first shown video stream has given its frame count
  int frameNumber = -1;
  int fps = -1;
  float q = -1;
  int64_t minPosition = std::numeric_limits<int64_t>::max();  // µs
  int64_t curDuration = 0;                                      // µs, of the last stream counted
};

namespace {

// "PSNR=Y:.. U:.. V:.. *:.. " of a video encoder: of the whole run for the last report, else of
// the last packet (the errors the muxer saw in its side data).
std::string PsnrText(const AVCodecContext& enc, const uint64_t packetError[4], bool isLast, int frameNumber) {
  static const char kPlanes[3] = {'Y', 'U', 'V'};
  std::string text = "PSNR=";
  double errSum = 0, scaleSum = 0;
  for (int j = 0; j < 3; ++j) {
    double error, scale;
    if (isLast) {
      error = static_cast<double>(enc.error[j]);
      scale = static_cast<double>(enc.width) * enc.height * 255.0 * 255.0 * frameNumber;
    } else {
      error = static_cast<double>(packetError[j]);
      scale = static_cast<double>(enc.width) * enc.height * 255.0 * 255.0;
    }
    if (j) scale /= 4;
    errSum += error;
    scaleSum += scale;
    text += Format("%c:%2.2f ", kPlanes[j], -10.0 * std::log10(error / scale));
  }
  return text + Format("*:%2.2f ", -10.0 * std::log10(errSum / scaleSum));
}

// "size= ... time=hh:mm:ss.hh bitrate= ..." of the progress line (pos in µs, bitrate in kbit/s).
std::string SizeTimeBitrateText(int64_t totalSize, int64_t pos, double bitrate) {
  const int64_t secsTotal = pos / AV_TIME_BASE;
  const int hundredths = static_cast<int>((pos % AV_TIME_BASE) * 100 / AV_TIME_BASE);
  const int hours = static_cast<int>(secsTotal / 3600);
  const int mins = static_cast<int>((secsTotal / 60) % 60);
  const int secs = static_cast<int>(secsTotal % 60);
  return Format("size=%8.0fkB time=%02d:%02d:%02d.%02d bitrate=%6.1fkbits/s", totalSize / 1024.0, hours, mins, secs,
                hundredths, bitrate);
}

}  // namespace

void TCustomFFmpeg::ReportProgress(int64_t now, int64_t timerStart, bool isLast, int fileIndex) {
  if (!Fprint_stats && !isLast && !OnProgress) return;
  const int64_t totalSize = ReportedOutputSize();

  // The streams reported: all, or in join mode the group of the current input.
  int first = 0;
  int count = Fnb_output_streams();
  if (FState.FJoinMode) {
    const int group = fileIndex >= 0 ? fileIndex : Fnb_input_files() - 1;
    first = FState.Fnb_output_streams_join * group;
    count = FState.Fnb_output_streams_join;
  }
  TProgressReport report;
  for (int i = first; i < first + count && i < Fnb_output_streams(); ++i)
    AddStreamToReport(report, i, now - timerStart, isLast);

  // Time and bit rate from the smallest position (0 when no stream counted).
  const int64_t pos = report.minPosition == std::numeric_limits<int64_t>::max() ? 0 : report.minPosition;
  const double bitrate = pos ? static_cast<double>(totalSize) * 8 / (static_cast<double>(pos) / 1000.0) : 0;
  std::string& line = report.line;
  line += SizeTimeBitrateText(totalSize, pos, bitrate);

  if (FState.Fnb_frames_dup || FState.Fnb_frames_drop) {
    line += Format(" dup=%d drop=%d", FState.Fnb_frames_dup, FState.Fnb_frames_drop);
    if (FState.FShowDupOrDrop && OnProgress) {
      FState.FShowDupOrDrop = false;
      Log(llInfo, line);
    }
  }

  if (OnProgress)
    OnProgress(this, fileIndex, report.frameNumber, report.fps, report.q, static_cast<float>(bitrate), totalSize,
               report.curDuration, FOutputDuration);
  else if (Fprint_stats)
    Log(llInfo, line);

  if (isLast) LogFinalStatistics(totalSize);
}

int64_t TCustomFFmpeg::ReportedOutputSize() {
  // Bytes of the first output so far.
  AVFormatContext* oc = OutputContext(0);
  if (!oc || !oc->pb) return 0;
  int64_t size = avio_size(oc->pb);
  if (size < 0) size = avio_tell(oc->pb);
  return size < 0 ? 0 : size;
}

void TCustomFFmpeg::AddStreamToReport(TProgressReport& report, int streamPosition, int64_t elapsed, bool isLast) {
  const size_t at = static_cast<size_t>(streamPosition);
  const TOutputStream& ost = *Foutput_streams[at];
  const TOutputRuntime rt = at < FOutputRuntime.size() ? FOutputRuntime[at] : TOutputRuntime();
  const AVMediaType type = ost.st->codecpar->codec_type;
  report.q = (!ost.stream_copy && rt.hasQuality) ? static_cast<float>(rt.quality) / FF_QP2LAMBDA : -1.0f;
  if (report.videoReported && type == AVMEDIA_TYPE_VIDEO) report.line += Format("q=%2.1f ", report.q);
  if (!report.videoReported && type == AVMEDIA_TYPE_VIDEO && !ost.not_show_fps) {
    if (ost.frame_number < 1) return;  // nothing of this stream yet, its position neither
    report.frameNumber = ost.frame_number;
    const double t = static_cast<double>(elapsed) / 1000000.0;
    report.fps = t > 1 ? static_cast<int>(report.frameNumber / t + 0.5) : 0;
    report.line += Format("frame=%5d fps=%3d q=%3.1f ", report.frameNumber, report.fps, report.q);
    if (isLast) report.line += "L";
    if (Fqp_hist) {
      const int qp = static_cast<int>(std::lrint(report.q));
      if (qp >= 0 && qp < 52) FState.Fqp_histogram[qp]++;
      for (int j = 0; j < 32; ++j)
        report.line += Format("%X", static_cast<int>(std::lrint(std::log2(FState.Fqp_histogram[j] + 1))));
    }
    const AVCodecContext* enc = ost.enc_ctx.get();
    if (enc && (enc->flags & AV_CODEC_FLAG_PSNR)) report.line += PsnrText(*enc, rt.error, isLast, report.frameNumber);
    report.videoReported = true;
  }
  const int64_t position = av_rescale_q(rt.muxTime, ost.st->time_base, AV_TIME_BASE_Q);
  report.curDuration = position;
  if (position < report.minPosition) report.minPosition = position;
}

void TCustomFFmpeg::LogFinalStatistics(int64_t totalSize) {
  const int64_t raw = FState.Fvideo_size + FState.Faudio_size + FState.Fextra_size;
  const std::string overhead =
      raw ? Format("%f%%", 100.0 * static_cast<double>(totalSize - raw) / static_cast<double>(raw)) : "unknown";
  Log(llInfo, Format("video:%1.0fkB audio:%1.0fkB global headers:%1.0fkB muxing overhead %s\r\n",
                     FState.Fvideo_size / 1024.0, FState.Faudio_size / 1024.0, FState.Fextra_size / 1024.0,
                     overhead.c_str()));
  if (!raw) Log(llWarning, "Output file is empty, nothing was encoded (check -ss / -t / -frames parameters if used)");
}

}  // namespace tellamo
