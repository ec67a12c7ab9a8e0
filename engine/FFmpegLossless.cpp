// The job's proof of lossless outputs: which streams are checked, the deliberate changes that
// make an output not lossless, the comparison before publishing and the framemd5 sidecar.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "engine/FFmpeg.h"
#include "engine/LosslessCheck.h"
#include "engine/VideoPath.h"
#include "runtime/OutputFiles.h"

extern "C" {
#include <libavutil/samplefmt.h>
}

namespace tellamo {

namespace {

const char* KindWord(AVMediaType type) { return type == AVMEDIA_TYPE_VIDEO ? "video" : "audio"; }

// A sample format that holds fewer bits than the source's, or floats for integers (and the
// other way round): the samples change on the way to the encoder.
bool NarrowsSamples(AVSampleFormat from, AVSampleFormat to) {
  if (from == AV_SAMPLE_FMT_NONE || to == AV_SAMPLE_FMT_NONE) return false;
  const AVSampleFormat a = av_get_packed_sample_fmt(from);
  const AVSampleFormat b = av_get_packed_sample_fmt(to);
  const bool floatA = a == AV_SAMPLE_FMT_FLT || a == AV_SAMPLE_FMT_DBL;
  const bool floatB = b == AV_SAMPLE_FMT_FLT || b == AV_SAMPLE_FMT_DBL;
  if (floatA != floatB) return true;
  return av_get_bytes_per_sample(b) < av_get_bytes_per_sample(a);
}

// Writes `text` to a new file in `folder`; the file's path, or "" with `error` set.
std::string WriteTemporaryFile(const std::string& folder, const std::string& text, std::string& error) {
  std::string temp = folder + "/.tellamo-framemd5.XXXXXX";
  const int fd = mkstemp(temp.data());
  if (fd < 0) {
    error = std::strerror(errno);
    return {};
  }
  const mode_t mask = umask(0);
  umask(mask);
  bool ok = fchmod(fd, 0666 & ~mask) == 0;
  size_t done = 0;
  while (ok && done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else done += static_cast<size_t>(n);
  }
  if (ok && fsync(fd) != 0) ok = false;
  if (!ok) error = std::strerror(errno);
  if (::close(fd) != 0 && ok) {
    ok = false;
    error = std::strerror(errno);
  }
  if (ok) return temp;
  ::unlink(temp.c_str());
  return {};
}

// The first of two passes only gathers statistics: its frames are seen again in the second.
bool FirstPassOnly(const AVCodecContext& enc) {
  return (enc.flags & AV_CODEC_FLAG_PASS1) && !(enc.flags & AV_CODEC_FLAG_PASS2);
}

}  // namespace

void TCustomFFmpeg::PlanLosslessChecks() {
  // Joined inputs feed the first group's encoders one after another: their frames join the
  // digests of the stream they continue, in the first output file's check.
  for (int pos = 0; pos < Fnb_output_streams(); ++pos) {
    TOutputStream& ost = *Foutput_streams[static_cast<size_t>(pos)];
    if (!ost.encoding_needed || !ost.enc_ctx || ost.source_index < 0) continue;
    const AVCodecContext& enc = *ost.enc_ctx;
    if (enc.codec_type != AVMEDIA_TYPE_VIDEO && enc.codec_type != AVMEDIA_TYPE_AUDIO) continue;
    if (!IsLosslessEncoding(enc) || FirstPassOnly(enc)) continue;
    TOutputFile& of = *Foutput_files[FState.FJoinMode ? 0 : static_cast<size_t>(ost.file_index)];
    if (!of.lossless) of.lossless = std::make_unique<TLosslessCheck>();
    TLosslessCheck& check = *of.lossless;
    if (IsJoinCopy(pos)) {
      const TOutputStream& first = *Foutput_streams[static_cast<size_t>(pos % FState.Fnb_output_streams_join)];
      if (!first.checked) continue;
      ost.checked = first.checked;
    } else {
      ost.checked = &check.AddStream(ost.index, enc.codec_type);
    }
    ost.checkedBy = &check;

    const TInputStream& ist = *Finput_streams[static_cast<size_t>(ost.source_index)];
    const std::vector<std::string> filtered = FilterChainChanges(ost.avfilter);
    for (const std::string& change : filtered) check.AddChange(change);
    const AVCodecContext* dec = ist.dec_ctx.get();
    if (enc.codec_type == AVMEDIA_TYPE_VIDEO) {
      const std::vector<std::string> path = FVideoPath ? FVideoPath->PictureChanges(ist, ost) : std::vector<std::string>();
      for (const std::string& change : path) check.AddChange(change);
      const bool turned = std::find(path.begin(), path.end(), "rotated") != path.end();
      // A size the filters changed (a crop) is said by their words already.
      if (filtered.empty() && dec && dec->width > 0 && dec->height > 0) {
        const bool sameSize = (enc.width == dec->width && enc.height == dec->height) ||
                              (turned && enc.width == dec->height && enc.height == dec->width);
        if (!sameSize) check.AddChange("scaled");
      }
      if (dec && dec->pix_fmt != AV_PIX_FMT_NONE && dec->pix_fmt != enc.pix_fmt) check.AddChange("pixel format converted");
      if (HasVideoHook(THookSide::Input) || HasVideoHook(THookSide::Output) || HasFrameHook(THookSide::Input) ||
          HasFrameHook(THookSide::Output))
        check.AddChange("painted by a hook");
    } else {
      if (dec && dec->sample_rate > 0 && dec->sample_rate != enc.sample_rate) check.AddChange("resampled");
      if (ost.audio_channels_mapped ||
          (dec && dec->ch_layout.nb_channels > 0 && dec->ch_layout.nb_channels != enc.ch_layout.nb_channels))
        check.AddChange("channels mixed");
      if (dec && NarrowsSamples(dec->sample_fmt, enc.sample_fmt)) check.AddChange("sample format converted");
      if (Faudio_volume != 256) check.AddChange("volume changed");
      if (HasAudioHook()) check.AddChange("changed by a hook");
    }
  }
  // A lossy stream beside the checked ones makes the file not lossless.
  for (auto& p : Foutput_streams) {
    const TOutputStream& ost = *p;
    if (!ost.encoding_needed || !ost.enc_ctx || ost.checked || FirstPassOnly(*ost.enc_ctx)) continue;
    const AVCodecContext& enc = *ost.enc_ctx;
    if (enc.codec_type != AVMEDIA_TYPE_VIDEO && enc.codec_type != AVMEDIA_TYPE_AUDIO) continue;
    TOutputFile& of = *Foutput_files[FState.FJoinMode ? 0 : static_cast<size_t>(ost.file_index)];
    if (of.lossless)
      of.lossless->AddChange(std::string("lossy ") + (ost.enc ? ost.enc->name : "?") + " " + KindWord(enc.codec_type));
  }
}

TDecodedFile TCustomFFmpeg::CheckLosslessOutput(TOutputFile& of, const std::string& partialPath, int fileIndex,
                                                std::string& verdict) {
  TDecodedFile decoded;
  verdict.clear();
  if (of.lossless) {
    if (FState.Fnb_frames_dup > 0 || FState.Fnb_frames_drop > 0) of.lossless->AddChange("frames repeated or dropped");
    verdict = of.lossless->ChangeVerdict();
  }
  const bool compare = of.lossless && verdict.empty();
  if (compare || of.frameMd5) {
    Log(llInfo, compare ? "Verifying the lossless output" : "Reading the output's frame checksums");
    decoded = DecodeFileChecksums(partialPath, [this] { return FBroken.load(); },
                                  compare ? of.lossless->AudioPieces() : TAudioPieces());
  }
  if (compare) {
    if (decoded.Error == "stopped") {
      verdict = "not verified: stopped";
    } else {
      std::string detail;
      verdict = of.lossless->Compare(decoded, detail);
      if (verdict == "verified")
        Log(llInfo, "Lossless: every frame of the output decodes to the frame its encoder got");
      else
        Log(llError, "Lossless: the output " + verdict + ": " + detail);
    }
  }
  if (fileIndex == 0) FLosslessResult = verdict;
  return decoded;
}

void TCustomFFmpeg::WriteFrameMd5Sidecar(const TOutputFile& of, const std::string& publishedPath,
                                         const TDecodedFile& decoded) {
  if (!decoded.Error.empty()) {
    FailRun("no framemd5 sidecar for " + publishedPath + ": " + decoded.Error);
    return;
  }
  const std::string wanted = publishedPath + ".framemd5";
  std::string folder = std::filesystem::path(wanted).parent_path().string();
  if (folder.empty()) folder = ".";
  std::string error;
  const std::string temp = WriteTemporaryFile(folder, FrameMd5Text(decoded), error);
  if (temp.empty()) {
    FailRun("cannot write the framemd5 sidecar " + wanted + ": " + error);
    return;
  }
  // Like the output itself: an existing file of the name is replaced only with Overwrite, else
  // the sidecar takes the first free numbered name.
  if (of.existing == TExistingPolicy::Overwrite) {
    if (std::rename(temp.c_str(), wanted.c_str()) == 0) return;
  } else {
    for (int n = 1; n < 10000; ++n) {
      const std::string name = n == 1 ? wanted : NumberedName(wanted, n);
      if (renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE) == 0) {
        if (n > 1) Log(llInfo, wanted + " already exists; the sidecar was written to " + name);
        return;
      }
      if (errno != EEXIST) break;
    }
  }
  error = std::strerror(errno);
  ::unlink(temp.c_str());
  FailRun("cannot write the framemd5 sidecar " + wanted + ": " + error);
}

}  // namespace tellamo
