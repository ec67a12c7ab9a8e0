/*
 * Opens a file for one of Tellamo's own inspections. It checks the path, allocates a context with
 * the stop-flag interrupt, installs the guard, opens the file through OpenInputFile and reads the
 * stream info. Each failure returns null with its reason in error.
 */
#include "runtime/LookInput.h"

#include "runtime/UnicodeProtocol.h"

namespace tellamo {

TInputFormatPtr OpenInputForLook(const std::string& file, TInputGuard& guard, const std::atomic<bool>* cancel,
                                 std::string& error) {
  const std::string url = IsUnicodeURL(file) ? file : LocalFileURL(file);
  if (std::string problem = InputFileProblem(UnicodeURLPath(url)); !problem.empty()) {
    error = std::move(problem);
    return nullptr;
  }
  AVFormatContext* raw = avformat_alloc_context();
  if (!raw) {
    error = "out of memory";
    return nullptr;
  }
  // const is cast away only to fit the void* opaque, and StopFlagInterrupt only loads the flag.
  raw->interrupt_callback = {&StopFlagInterrupt, const_cast<std::atomic<bool>*>(cancel)};
  // The guard goes on before the open, so the demuxer's nested opens already meet it.
  guard.Guard(raw, url);
  const AVInputFormat* refused = nullptr;
  int ret = OpenInputFile(&raw, url, nullptr, nullptr, &refused);  // frees the context when it fails
  if (ret < 0) {
    // The reason is chosen in this order: a format refused outright, then a nested open the guard
    // refused, then the library's error text.
    error = refused ? RefusedFormatMessage(UnicodeURLPath(url), refused)
            : guard.Refused() ? guard.Message()
                              : AvErrorText(ret);
    return nullptr;
  }
  // The context is owned only after success, because OpenInputFile frees it when it fails.
  TInputFormatPtr ctx(raw);
  if ((ret = avformat_find_stream_info(ctx.get(), nullptr)) < 0) {
    error = AvErrorText(ret);
    return nullptr;
  }
  return ctx;
}

}  // namespace tellamo
