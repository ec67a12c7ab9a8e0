#pragma once
// An input opens only itself. Some demuxers read further files named inside the media (playlists,
// concat lists, manifests); a file a user was sent could so make Tellamo read or send anything
// the user can read. A guarded format context allows the plain file protocol only and refuses
// every file the demuxer tries to open besides the input itself; the user can allow a playlist by
// naming its format (-f hls in the input options), which opens it unguarded.
#include <string>

extern "C" {
#include <libavformat/avformat.h>
}

namespace tellamo {

// The message of a refused nested open.
inline constexpr const char* kPlaylistRefused =
    "playlist formats are not opened automatically; name the format to allow it";

class TInputGuard {
 public:
  // Guards `ctx` (allocated, not yet opened) while this object lives; `url` is the input itself.
  // The object must outlive the format context's opening and demuxing.
  void Guard(AVFormatContext* ctx, const std::string& url);
  // True when the demuxer asked for another file and was refused.
  bool Refused() const { return !FRefusedUrl.empty(); }
  // "<input>: playlist formats are not opened automatically; name the format to allow it
  // (it names <other>)".
  std::string Message() const;

 private:
  static int Open(AVFormatContext* s, AVIOContext** pb, const char* url, int flags, AVDictionary** options);
  int (*FDefaultOpen)(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) = nullptr;
  std::string FUrl;
  std::string FRefusedUrl;
  bool FMainOpened = false;
};

// True for a demuxer that reads files besides its input (lists, playlists, manifests, session
// descriptions, scripts) or opens its name itself (image sequences, devices, generated sources):
// such a format is used only when the user names it.
bool OpensFurtherFiles(const AVInputFormat* fmt);
// "<input>: playlist formats are not opened automatically; name the format to allow it
// (concat opens further files: -f concat in the input options)".
std::string RefusedFormatMessage(const std::string& input, const AVInputFormat* fmt);

// Why `path` cannot be an input unless the user names a format or device for it: "" for a regular
// file (or a link to one), "not a regular file" for a FIFO, device, socket or folder, else the
// system's text ("No such file or directory"). Opening a FIFO or device would wait forever.
std::string InputFileProblem(const std::string& path);

// An interrupt callback whose opaque is a `const std::atomic<bool>*` stop flag (or null): the
// library's waits end once the flag turns true.
int StopFlagInterrupt(void* opaque);
// The library's text for an error code ("Invalid data found when processing input").
std::string AvErrorText(int code);

}  // namespace tellamo
