#include "app/DecoderProbe.h"

#include "decoder/FFDecode.h"

namespace tellamo {

bool ProbeWithDecoder(TCustomDecoder& decoder, const std::string& fileName, TProbeInfo& info) {
  if (!decoder.LoadFile(fileName, "")) {
    info.Error = decoder.LastErrMsg();
    return false;
  }
  info.FileName = decoder.FileName();
  info.FileSize = decoder.FileSize();
  info.Duration = decoder.FileStreamInfo().Duration;
  info.Facts = SourceFactsOf(decoder.FileHandle(), fileName);
  decoder.CloseFile();
  return true;
}

}  // namespace tellamo
