#pragma once
// The "unicode" file protocol: URLs "unicode:<tag>:<path>" (UTF-8) open <path> through our own
// AVIOContext. Every place that hands a file name to the libraries goes through these helpers,
// which open either such a URL or a plain path.
#include <cstdint>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
}

namespace tellamo {

// The URL by which Tellamo opens the local file `path` exactly as named: a name is never read as
// a protocol ("file:a.mp4" and "unicode:x:a.mp4" are file names too). "-" is the standard input.
std::string LocalFileURL(const std::string& path);
// True when url starts with "unicode:" and has the tag separator.
bool IsUnicodeURL(const std::string& url);
// The path part of a "unicode:tag:path" URL (the text itself for a plain path).
std::string UnicodeURLPath(const std::string& url);
// Deletes the local file behind a plain path, a "file:" URL or a "unicode:" URL when it exists
// and has no bytes (an output that never got any data).
void DeleteIfEmptyFile(const std::string& url);

// avformat_open_input for a plain path or a unicode URL; reads honour the interrupt callback of
// the context handed in (a wait on a pipe ends when it asks). Without `fmt` the content decides,
// but a format that opens further files is refused: AVERROR(EPERM), and *refused names it.
int OpenInputFile(AVFormatContext** ps, const std::string& url, const AVInputFormat* fmt, AVDictionary** options,
                  const AVInputFormat** refused = nullptr);
// Closes what OpenInputFile opened (also frees our AVIOContext for a unicode URL).
void CloseInputFile(AVFormatContext** ps);
// avio_open2 for a plain path or a unicode URL (flags AVIO_FLAG_READ / WRITE / READ_WRITE).
int OpenIOFile(AVIOContext** pb, const std::string& url, int flags, const AVIOInterruptCB* int_cb,
               AVDictionary** options);
// Closes what OpenIOFile opened; *pb becomes null.
void CloseIOFile(AVIOContext** pb);

// The protocol's operations, with the results of the protocol record (tests use them directly).
struct UnicodeFile;
int UnicodeOpen(UnicodeFile** h, const std::string& url, int flags);  // 0 or -2
int UnicodeRead(UnicodeFile* h, uint8_t* buf, int size);               // count, 0 at end, -1
int UnicodeWrite(UnicodeFile* h, const uint8_t* buf, int size);        // count or -1
int64_t UnicodeSeek(UnicodeFile* h, int64_t pos, int whence);          // position, size (AVSEEK_SIZE), -1
void UnicodeClose(UnicodeFile** h);

// Registration of the protocol by the library loader: the process keeps one "unicode" entry in
// its list of our own protocols however often the format library is loaded. Returns true when
// this call registered it. URLs of the protocol are recognised by the helpers above in any case.
bool RegisterUnicodeProtocol();
// How many "unicode" entries that list holds (0 or 1).
int UnicodeProtocolRegistrations();

}  // namespace tellamo
