#include "app/DecoderProbe.h"

#include "decoder/FFDecode.h"
#include "runtime/UnicodeProtocol.h"

namespace tellamo {

bool ProbeWithDecoder(TCustomDecoder& decoder, const std::string& fileName, TProbeInfo& info) {
  // Exactly the file of that name: a name is never read as a protocol.
  if (!decoder.LoadFile(LocalFileURL(fileName), "")) {
    info.Error = decoder.LastErrMsg();
    return false;
  }
  info.FileName = decoder.FileName();
  info.FileSize = decoder.FileSize();
  info.Duration = decoder.FileStreamInfo().Duration;
  info.Facts = SourceFactsOf(decoder.FileHandle(), fileName);
  decoder.CloseFile();
  // Fields and black borders, for the settings that ask (the same look as the run's, so that a
  // preview and the conversion get the same chain).
  info.Facts.Picture = SurveyPicture(fileName);
  return true;
}

}  // namespace tellamo
