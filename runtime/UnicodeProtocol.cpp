#include "runtime/UnicodeProtocol.h"

#include "runtime/InputGuard.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

namespace tellamo {

namespace {

constexpr char kScheme[] = "unicode:";
constexpr char kLocalFileTag[] = "unicode:file:";
constexpr int kWaitSliceMs = 100;  // how often a wait for data looks at the interrupt callback
constexpr size_t kSchemeLength = sizeof kScheme - 1;
constexpr int kMissingFile = -2;  // AVERROR(ENOENT)
constexpr int kIOBufferSize = 32768;

// The file path of a protocol URL: everything after the first ":", then after the next ":".
// Linux file calls take UTF-8 paths as they are, so no conversion is needed.
std::string PathOfURL(const std::string& url) {
  std::string rest = url;
  size_t colon = rest.find(':');
  if (colon != std::string::npos) rest.erase(0, colon + 1);
  colon = rest.find(':');
  if (colon != std::string::npos) rest.erase(0, colon + 1);
  return rest;
}

int OpenFlags(int avioFlags) {
  const bool read = avioFlags & AVIO_FLAG_READ;
  const bool write = avioFlags & AVIO_FLAG_WRITE;
  if (read && write) return O_RDWR | O_CREAT | O_TRUNC;
  if (write) return O_WRONLY | O_CREAT | O_TRUNC;
  // A FIFO without a writer would block the open itself; its reads wait in poll instead.
  return O_RDONLY | O_NONBLOCK;
}

bool Interrupted(const AVIOInterruptCB& cb) { return cb.callback && cb.callback(cb.opaque); }

int ReadOrWait(UnicodeFile* h, uint8_t* buf, int size);

// Adapters from the protocol's results to today's AVIOContext callbacks.
int AVIORead(void* opaque, uint8_t* buf, int size) {
  int n = ReadOrWait(static_cast<UnicodeFile*>(opaque), buf, size);
  if (n == 0) return AVERROR_EOF;
  return n < 0 && n != AVERROR_EXIT ? AVERROR(EIO) : n;
}

int AVIOWrite(void* opaque, uint8_t* buf, int size) {
  int n = UnicodeWrite(static_cast<UnicodeFile*>(opaque), buf, size);
  return n < 0 ? AVERROR(EIO) : n;
}

int64_t AVIOSeek(void* opaque, int64_t pos, int whence) {
  int64_t r = UnicodeSeek(static_cast<UnicodeFile*>(opaque), pos, whence & ~AVSEEK_FORCE);
  return r < 0 ? AVERROR(EIO) : r;
}

bool IsOurContext(const AVIOContext* pb) { return pb && pb->seek == &AVIOSeek && pb->read_packet == &AVIORead; }

std::mutex gProtocolsLock;
std::vector<std::string>& Protocols() {
  static std::vector<std::string> names;
  return names;
}

}  // namespace

struct UnicodeFile {
  int Handle = -1;
  bool Waits = false;           // not a regular file: reads wait for data in slices
  AVIOInterruptCB Interrupt{};  // asked between the slices of a wait
};

namespace {

// A read that waits for data in slices of kWaitSliceMs, asking the interrupt callback between
// them: a stop request ends the wait (AVERROR_EXIT), whoever is writing or not. A FIFO that no
// writer has opened yet is waited for (poll reports it neither readable nor hung up); once its
// writer has gone, the read gives the end.
int ReadOrWait(UnicodeFile* h, uint8_t* buf, int size) {
  if (!h || size < 0) return -1;
  if (!h->Waits) return UnicodeRead(h, buf, size);
  for (;;) {
    if (Interrupted(h->Interrupt)) return AVERROR_EXIT;
    pollfd wait{h->Handle, POLLIN, 0};
    const int ready = ::poll(&wait, 1, kWaitSliceMs);
    if (ready < 0 && errno != EINTR) return -1;
    if (ready <= 0) continue;
    const ssize_t n = ::read(h->Handle, buf, static_cast<size_t>(size));
    if (n >= 0) return static_cast<int>(n);
    if (errno != EAGAIN && errno != EINTR) return -1;
  }
}

}  // namespace

std::string LocalFileURL(const std::string& path) {
  // "-" is the standard input, as on the command line.
  return kLocalFileTag + (path == "-" ? std::string("/dev/stdin") : path);
}

bool IsUnicodeURL(const std::string& url) {
  return url.compare(0, kSchemeLength, kScheme) == 0 && url.find(':', kSchemeLength) != std::string::npos;
}

std::string UnicodeURLPath(const std::string& url) { return IsUnicodeURL(url) ? PathOfURL(url) : url; }

void DeleteIfEmptyFile(const std::string& url) {
  if (url.empty()) return;
  std::string path = UnicodeURLPath(url);
  if (path.rfind("file:", 0) == 0) path.erase(0, 5);
  std::error_code ec;
  if (std::filesystem::is_regular_file(path, ec) && std::filesystem::file_size(path, ec) == 0 && !ec)
    std::filesystem::remove(path, ec);
}

int UnicodeOpen(UnicodeFile** h, const std::string& url, int flags) {
  *h = nullptr;
  const std::string path = PathOfURL(url);
  int fd;
  do {
    fd = ::open(path.c_str(), OpenFlags(flags) | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return kMissingFile;
  auto file = std::make_unique<UnicodeFile>();
  file->Handle = fd;
  struct stat st;
  if (!(flags & AVIO_FLAG_WRITE)) {
    file->Waits = ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode);
    // A regular file is read as usual; only a pipe's reads wait in slices.
    if (!file->Waits) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  }
  *h = file.release();
  return 0;
}

int UnicodeRead(UnicodeFile* h, uint8_t* buf, int size) {
  if (!h || size < 0) return -1;
  if (h->Waits) {
    const int n = ReadOrWait(h, buf, size);
    return n < 0 ? -1 : n;
  }
  ssize_t n;
  do {
    n = ::read(h->Handle, buf, static_cast<size_t>(size));
  } while (n < 0 && errno == EINTR);
  return n < 0 ? -1 : static_cast<int>(n);
}

int UnicodeWrite(UnicodeFile* h, const uint8_t* buf, int size) {
  if (!h || size < 0) return -1;
  ssize_t n;
  do {
    n = ::write(h->Handle, buf, static_cast<size_t>(size));
  } while (n < 0 && errno == EINTR);
  return n < 0 ? -1 : static_cast<int>(n);
}

int64_t UnicodeSeek(UnicodeFile* h, int64_t pos, int whence) {
  if (!h) return -1;
  if (whence == AVSEEK_SIZE) {
    struct stat st;
    if (::fstat(h->Handle, &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size);
  }
  if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) return -1;
  off_t r = ::lseek(h->Handle, static_cast<off_t>(pos), whence);
  return r < 0 ? -1 : static_cast<int64_t>(r);
}

void UnicodeClose(UnicodeFile** h) {
  if (!h || !*h) return;
  std::unique_ptr<UnicodeFile> file(*h);
  *h = nullptr;
  if (file->Handle >= 0) ::close(file->Handle);
}

int OpenIOFile(AVIOContext** pb, const std::string& url, int flags, const AVIOInterruptCB* int_cb,
               AVDictionary** options) {
  if (!IsUnicodeURL(url)) return avio_open2(pb, url.c_str(), flags, int_cb, options);
  *pb = nullptr;
  UnicodeFile* file = nullptr;
  int ret = UnicodeOpen(&file, url, flags);
  if (ret < 0) return ret;
  if (int_cb) file->Interrupt = *int_cb;
  auto* buffer = static_cast<unsigned char*>(av_malloc(kIOBufferSize));
  AVIOContext* ctx = buffer ? avio_alloc_context(buffer, kIOBufferSize, (flags & AVIO_FLAG_WRITE) ? 1 : 0, file,
                                                 &AVIORead, &AVIOWrite, &AVIOSeek)
                            : nullptr;
  if (!ctx) {
    av_free(buffer);
    UnicodeClose(&file);
    return AVERROR(ENOMEM);
  }
  *pb = ctx;
  return 0;
}

void CloseIOFile(AVIOContext** pb) {
  if (!pb || !*pb) return;
  if (!IsOurContext(*pb)) {
    avio_closep(pb);
    return;
  }
  if ((*pb)->write_flag) avio_flush(*pb);
  auto* file = static_cast<UnicodeFile*>((*pb)->opaque);
  av_freep(&(*pb)->buffer);
  avio_context_free(pb);
  UnicodeClose(&file);
}

namespace {

// The demuxer the content of `pb` (or, with no pb, the name alone) asks for; a format that opens
// further files is refused (AVERROR(EPERM), named in *refused). A single picture that only the
// image sequence demuxer claims is read as piped pictures, which read nothing but the input.
int ProbeOwnFormat(AVIOContext* pb, const std::string& name, const AVInputFormat** fmt,
                   const AVInputFormat** refused, void* logContext) {
  int ret = 0;
  if (pb) {
    ret = av_probe_input_buffer2(pb, fmt, name.c_str(), logContext, 0, 0);
  } else {
    // Formats that open their name themselves (sequences, devices) are found by the name alone.
    AVProbeData byName{};
    byName.filename = name.c_str();
    int score = AVPROBE_SCORE_RETRY;
    *fmt = av_probe_input_format2(&byName, 0, &score);
  }
  if (ret < 0 || !*fmt) return ret;
  if (std::strcmp((*fmt)->name, "image2") == 0 && !av_filename_number_test(name.c_str()) &&
      name.find_first_of("*?{[") == std::string::npos)
    *fmt = av_find_input_format("image2pipe");
  if (!*fmt || !OpensFurtherFiles(*fmt)) return 0;
  if (refused) *refused = *fmt;
  *fmt = nullptr;
  return AVERROR(EPERM);
}

// For a name the library opens itself: the format its name or content asks for, read through a
// first look at the file that honours the context's interrupt callback.
int ProbeNamedInput(AVFormatContext* ctx, const std::string& url, const AVInputFormat** fmt,
                    const AVInputFormat** refused) {
  int ret = ProbeOwnFormat(nullptr, url, fmt, refused, ctx);
  if (ret < 0 || *fmt) return ret;
  AVDictionary* options = nullptr;
  if (ctx && ctx->protocol_whitelist) av_dict_set(&options, "protocol_whitelist", ctx->protocol_whitelist, 0);
  AVIOContext* pb = nullptr;
  ret = avio_open2(&pb, url.c_str(), AVIO_FLAG_READ, ctx ? &ctx->interrupt_callback : nullptr, &options);
  av_dict_free(&options);
  if (ret < 0) return ret;
  ret = ProbeOwnFormat(pb, url, fmt, refused, ctx);
  avio_closep(&pb);
  return ret;
}

}  // namespace

int OpenInputFile(AVFormatContext** ps, const std::string& url, const AVInputFormat* fmt, AVDictionary** options,
                  const AVInputFormat** refused) {
  if (refused) *refused = nullptr;
  int ret = 0;
  AVIOContext* pb = nullptr;
  const AVIOInterruptCB* interrupt = *ps ? &(*ps)->interrupt_callback : nullptr;
  if (IsUnicodeURL(url)) {
    ret = OpenIOFile(&pb, url, AVIO_FLAG_READ, interrupt, nullptr);
    if (ret >= 0 && !fmt) ret = ProbeOwnFormat(pb, UnicodeURLPath(url), &fmt, refused, *ps);
  } else if (!fmt) {
    ret = ProbeNamedInput(*ps, url, &fmt, refused);
  }
  if (ret >= 0 && !*ps && !(*ps = avformat_alloc_context())) ret = AVERROR(ENOMEM);
  if (ret < 0) {
    // Like avformat_open_input: a context handed in is freed on failure.
    CloseIOFile(&pb);
    if (*ps) avformat_free_context(*ps);
    *ps = nullptr;
    return ret;
  }
  if (!pb) return avformat_open_input(ps, url.c_str(), fmt, options);
  (*ps)->pb = pb;
  (*ps)->flags |= AVFMT_FLAG_CUSTOM_IO;
  // The demuxers see the plain path (probing by extension, side files beside the input).
  ret = avformat_open_input(ps, UnicodeURLPath(url).c_str(), fmt, options);
  if (ret < 0) CloseIOFile(&pb);  // the library freed the context but leaves custom I/O to us
  return ret;
}

void CloseInputFile(AVFormatContext** ps) {
  if (!ps || !*ps) return;
  AVIOContext* pb = (*ps)->pb;
  const bool ours = ((*ps)->flags & AVFMT_FLAG_CUSTOM_IO) && IsOurContext(pb);
  avformat_close_input(ps);
  if (ours) CloseIOFile(&pb);
}

bool RegisterUnicodeProtocol() {
  std::lock_guard<std::mutex> guard(gProtocolsLock);
  auto& names = Protocols();
  if (std::find(names.begin(), names.end(), "unicode") != names.end()) return false;
  names.emplace_back("unicode");
  return true;
}

int UnicodeProtocolRegistrations() {
  std::lock_guard<std::mutex> guard(gProtocolsLock);
  auto& names = Protocols();
  return static_cast<int>(std::count(names.begin(), names.end(), "unicode"));
}

}  // namespace tellamo
