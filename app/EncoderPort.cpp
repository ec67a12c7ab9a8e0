#include "app/EncoderPort.h"

#include <filesystem>
#include <system_error>

#include "app/DecoderProbe.h"
#include "decoder/FFDecode.h"
#include "profiles/SideSubtitles.h"
#include "runtime/InputGuard.h"

namespace tellamo {

TPreparedSource TEncoderPort::PrepareSource(const TInputOptions& options) {
  TPreparedSource source;
  source.FileName = options.FileName;
  if (!CheckPreparedSource(source)) return source;
  TFFDecoder decoder;
  decoder.SetTriggerEventInMainThread(false);
  TProbeInfo info;
  if (!ProbeWithDecoder(decoder, source.FileName, info)) {
    source.Error = info.Error.empty() ? std::string("cannot be read") : info.Error;
    return source;
  }
  source.Facts = std::move(info.Facts);
  AddSideSubtitles(options, source);
  return source;
}

int TEncoderPort::AddInput(int, const std::string&, TInputOptions*) { return -1; }

void AddSideSubtitles(const TInputOptions& options, TPreparedSource& source) {
  // A file opened with options of its own (a format named) is no film with subtitles beside it.
  if (options.Options.empty()) source.Facts.SideSubtitles = FindSideSubtitles(options.FileName);
}

int TEncoderPort::AddPreparedTask(TPreparedSource& source, TInputOptions* AOptions) {
  return AddTask(source.FileName, AOptions);
}

bool CheckPreparedSource(TPreparedSource& source) {
  std::error_code error;
  // A dangling link counts as missing, as a file that is gone.
  if (!std::filesystem::exists(source.FileName, error)) {
    source.Missing = true;
    source.Error = source.FileName + " is no longer there";
    return false;
  }
  source.Error = InputFileProblem(source.FileName);
  return source.Error.empty();
}

}  // namespace tellamo
