/*
 * Installs an io_open hook on a format context so that only the input's own first open reaches the
 * library's opener, while every other open is refused with EPERM and its name recorded. Guard must
 * run before the context is opened, and Open finds its guard through ctx->opaque. Beside it are
 * helpers that spot demuxers opening further files, word the refusals, check a path before
 * opening, end library waits through a stop flag and turn error codes into text.
 */
#include "runtime/InputGuard.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "runtime/UnicodeProtocol.h"

extern "C" {
#include <libavutil/avstring.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

namespace tellamo {

// Resets the recorded state first, so one guard can watch a new context.
void TInputGuard::Guard(AVFormatContext* ctx, const std::string& url) {
  if (!ctx) return;
  FUrl = url;
  FRefusedUrl.clear();
  FMainOpened = false;
  // The current opener is saved before it is replaced, because Open hands the main input to it.
  FDefaultOpen = ctx->io_open;
  ctx->opaque = this;
  ctx->io_open = &TInputGuard::Open;
  // The earlier whitelist string is freed before the new one is set, and only the file protocol
  // stays allowed.
  av_freep(&ctx->protocol_whitelist);
  ctx->protocol_whitelist = av_strdup("file");
}

int TInputGuard::Open(AVFormatContext* s, AVIOContext** pb, const char* url, int flags, AVDictionary** options) {
  auto* self = static_cast<TInputGuard*>(s->opaque);
  // The first open of the input's own name is the input itself (with custom I/O it never comes here).
  if (!self->FMainOpened && url && self->FUrl == url && !s->pb) {
    // Set before the call, so a second open of the same name is refused.
    self->FMainOpened = true;
    return self->FDefaultOpen(s, pb, url, flags, options);
  }
  // Only the first refused name is kept, so Message names the first file the demuxer asked for.
  if (self->FRefusedUrl.empty()) self->FRefusedUrl = url ? url : "";
  av_log(s, AV_LOG_ERROR, "%s: refused to open %s: %s\n", self->FUrl.c_str(), url ? url : "", kPlaylistRefused);
  return AVERROR(EPERM);
}

std::string TInputGuard::Message() const {
  return UnicodeURLPath(FUrl) + ": " + kPlaylistRefused + " (it names " + FRefusedUrl + ")";
}

bool OpensFurtherFiles(const AVInputFormat* fmt) {
  if (!fmt) return false;
  // AVFMT_NOFILE demuxers open their name themselves rather than reading a file.
  if (fmt->flags & AVFMT_NOFILE) return true;
  // Each reads names out of its content and opens them: concat and ffconcat lists, HLS and DASH
  // playlists, IMF packages, SDP and RTSP sessions, script-driven sources.
  static constexpr const char* kReadersOfOtherFiles[] = {"concat", "hls", "dash", "imf", "sdp", "rtsp", "rtp",
                                                         "sap", "avisynth", "vapoursynth", "lavfi"};
  for (const char* name : kReadersOfOtherFiles)
    if (av_match_name(name, fmt->name)) return true;
  return false;
}

std::string RefusedFormatMessage(const std::string& input, const AVInputFormat* fmt) {
  const std::string name = fmt ? fmt->name : "?";
  return input + ": " + kPlaylistRefused + " (" + name + " opens further files: -f " + name + " in the input options)";
}

std::string InputFileProblem(const std::string& path) {
  struct stat st;
  // stat follows links, so a link to a regular file passes, and a failed stat returns the system's
  // text for errno.
  if (::stat(path.c_str(), &st) != 0) return std::strerror(errno);
  return S_ISREG(st.st_mode) ? std::string() : std::string("not a regular file");
}

int StopFlagInterrupt(void* opaque) {
  const auto* stop = static_cast<const std::atomic<bool>*>(opaque);
  // A null opaque never interrupts.
  return stop && stop->load() ? 1 : 0;
}

std::string AvErrorText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

}  // namespace tellamo
