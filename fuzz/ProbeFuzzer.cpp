// libFuzzer target: media bytes through the decoder's probe (TFFDecoder::LoadFile on a scratch
// file, named as the front ends name files), every stream-information query, then one picture and
// one audio block. Any crash, leak, hang or exception is a finding.
//
// The first byte picks the scratch file's name among plain, list-like and protocol-like ones
// ("file:media", "unicode:x:media", "media.ffconcat", ...); the rest is its content. Beside it
// lies a FIFO named "other.mp4" that nothing writes to: a list or playlist that is followed to it
// hangs, which the fuzzer reports.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "decoder/FFDecode.h"
#include "fuzz/FuzzScratch.h"
#include "runtime/FFLoad.h"
#include "runtime/UnicodeProtocol.h"

extern "C" {
#include <libavutil/log.h>
}

using namespace tellamo;

namespace {

void QueryStreams(TFFDecoder& dec) {
  (void)dec.FormatName();
  (void)dec.FormatLongName();
  (void)dec.FileStreamInfo();
  (void)dec.FileInfoText();
  // Every query for every stream, the ones of the wrong type included: they must refuse cleanly.
  for (int i = -1; i <= dec.StreamCount(); ++i) {
    (void)dec.IsAudioStream(i);
    (void)dec.IsVideoStream(i);
    (void)dec.IsSubtitleStream(i);
    (void)dec.GetAudioStreamInfo(i);
    (void)dec.GetVideoStreamInfo(i);
    (void)dec.GetSubtitleStreamInfo(i);
  }
  const AVFormatContext* ctx = dec.FileHandle();
  for (unsigned i = 0; ctx && i < ctx->nb_streams; ++i) (void)TCustomDecoder::CodecName(ctx->streams[i]);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  av_log_set_level(AV_LOG_QUIET);
  if (!FFLoader().Load(DecoderLibraries)) {
    std::fprintf(stderr, "fuzz_probe: %s\n", FFLoader().LastErrMsg().c_str());
    std::abort();
  }
  return 0;
}

namespace {

// The scratch files, one per name form; "media" has no extension, so the bytes alone decide.
std::vector<std::unique_ptr<TFuzzScratch>>& Scratches() {
  static std::vector<std::unique_ptr<TFuzzScratch>> scratches = [] {
    std::vector<std::unique_ptr<TFuzzScratch>> made;
    for (const char* name : {"media", "file:media", "unicode:x:media", "concat:media", "media.ffconcat",
                             "media.m3u8", "media.mpd", "media.sdp", "media%03d.png"}) {
      made.push_back(std::make_unique<TFuzzScratch>(name));
      if (::mkfifo((made.back()->Folder() + "/other.mp4").c_str(), 0600) != 0) std::abort();
    }
    return made;
  }();
  return scratches;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::vector<std::unique_ptr<TFuzzScratch>>& scratches = Scratches();
  TFuzzScratch& scratch = *scratches[data[0] % scratches.size()];
  const std::string& file = scratch.Write(data + 1, size - 1);
  av_log_set_level(AV_LOG_QUIET);

  TFFDecoder dec;
  dec.SetTriggerEventInMainThread(false);
  // Only local files: a playlist or a reference inside the bytes must not reach the network.
  if (!dec.opt_default("protocol_whitelist", "file")) std::abort();
  // As the window and tellamo-cli open a listed file: exactly that file, never a protocol.
  if (!dec.LoadFile(LocalFileURL(file))) return 0;
  QueryStreams(dec);
  if (dec.VideoStreamCount() > 0) (void)dec.Decode();
  if (dec.AudioStreamCount() > 0) (void)dec.DecodeAudio();
  dec.CloseFile();
  return 0;
}
