// libFuzzer target: media bytes through the decoder's probe (TFFDecoder::LoadFile on a scratch
// file), every stream-information query, then one picture and one audio block. Any crash, leak,
// hang or exception is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "decoder/FFDecode.h"
#include "fuzz/FuzzScratch.h"
#include "runtime/FFLoad.h"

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

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // No extension: the format is found from the bytes alone.
  static TFuzzScratch scratch("media");
  const std::string& file = scratch.Write(data, size);
  av_log_set_level(AV_LOG_QUIET);

  TFFDecoder dec;
  dec.SetTriggerEventInMainThread(false);
  // Only local files: a playlist or a reference inside the bytes must not reach the network.
  if (!dec.opt_default("protocol_whitelist", "file")) std::abort();
  if (!dec.LoadFile(file)) return 0;
  QueryStreams(dec);
  if (dec.VideoStreamCount() > 0) (void)dec.Decode();
  if (dec.AudioStreamCount() > 0) (void)dec.DecodeAudio();
  dec.CloseFile();
  return 0;
}
