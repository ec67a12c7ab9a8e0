// The job's quality figure: which stream is measured, and the figures once its output is done.
#include <cmath>
#include <cstdio>

#include "engine/FFmpeg.h"

namespace tellamo {

void TCustomFFmpeg::PlanQualityMeter() {
  // In join mode the pictures of several inputs share the encoder: no figure.
  if (FState.FJoinMode || Foutput_files.empty()) return;
  for (auto& p : Foutput_streams) {
    TOutputStream& ost = *p;
    if (ost.file_index != 0 || !ost.encoding_needed || !ost.enc_ctx) continue;
    const AVCodecContext& enc = *ost.enc_ctx;
    if (enc.codec_type != AVMEDIA_TYPE_VIDEO) continue;
    TOutputFile& of = *Foutput_files[0];
    // A first pass makes statistics, not the output.
    if (!FQualityCheck || (enc.flags & AV_CODEC_FLAG_PASS1) || of.quality) return;
    std::string why;
    of.quality = TQualityMeter::Open(enc, why);
    if (!of.quality) {
      Log(llInfo, "No quality figure: " + why);
      return;
    }
    ost.quality = of.quality.get();
    return;
  }
}

void TCustomFFmpeg::FinishQualityMeter(TOutputFile& of, int fileIndex) {
  std::string problem;
  const TQualityFigures figures = of.quality->Finish(problem);
  for (auto& p : Foutput_streams)
    if (p->quality == of.quality.get()) p->quality = nullptr;
  of.quality.reset();
  if (!problem.empty()) {
    Log(llWarning, "No quality figure: " + problem);
    return;
  }
  if (!figures.Measured) return;
  char line[160];
  std::snprintf(line, sizeof line, "Quality: SSIM %.4f, PSNR %.2f dB, the worst second SSIM %.4f at %.2f s",
                figures.Ssim, figures.Psnr, figures.WorstSsim, figures.WorstAtSeconds);
  Log(llInfo, line);
  if (fileIndex == 0) FQualityFigures = figures;
}

}  // namespace tellamo
