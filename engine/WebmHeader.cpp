/*
 * Opens the file for reading and writing without following a symbolic link, reads at most its
 * first 64 bytes, and checks whether they start with the EBML magic and a one-byte header size.
 * Inside that header it looks for the "webm" DocType and then the DocTypeVersion element, and
 * overwrites a version below 4 with one byte in place. A file that does not match is left as it
 * was and gives 0.
 */
#include "engine/WebmHeader.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace tellamo {

namespace {

constexpr uint8_t kEbmlMagic[] = {0x1A, 0x45, 0xDF, 0xA3};
constexpr uint8_t kDocTypeWebm[] = {0x42, 0x82, 0x84, 'w', 'e', 'b', 'm'};
constexpr uint8_t kDocTypeVersion[] = {0x42, 0x87, 0x81};  // the element and a one-byte size
constexpr uint8_t kWantedVersion = 4;

// Where `needle` starts in `data`, or -1.
long Find(const uint8_t* data, size_t size, const uint8_t* needle, size_t length) {
  for (size_t i = 0; i + length <= size; ++i)
    if (std::memcmp(data + i, needle, length) == 0) return static_cast<long>(i);
  return -1;
}

}  // namespace

int RaiseWebmDocTypeVersion(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return -errno;
  uint8_t head[64];
  const ssize_t got = ::pread(fd, head, sizeof head, 0);
  int result = 0;
  // The descriptor is still closed after a failed read; size becomes 0, so no header matches.
  if (got < 0) result = -errno;
  const size_t size = got > 0 ? static_cast<size_t>(got) : 0;
  // The header element comes first; its size is one byte (0x80 | n) as the muxer writes it.
  const bool header = size > 5 && std::memcmp(head, kEbmlMagic, sizeof kEbmlMagic) == 0 && (head[4] & 0x80);
  // The search stays inside the header element. For example, head[4] = 0x9F gives a size of 31, so
  // end = 36, clipped to the bytes read.
  const size_t end = header ? std::min<size_t>(size, 5 + (head[4] & 0x7F)) : 0;
  const long webm = header ? Find(head, end, kDocTypeWebm, sizeof kDocTypeWebm) : -1;
  const long at = webm >= 0 ? Find(head, end, kDocTypeVersion, sizeof kDocTypeVersion) : -1;
  // The version byte must lie inside both the header and the bytes read.
  if (result == 0 && at >= 0 && static_cast<size_t>(at) + sizeof kDocTypeVersion < end &&
      head[at + sizeof kDocTypeVersion] < kWantedVersion) {
    const off_t offset = static_cast<off_t>(at) + static_cast<off_t>(sizeof kDocTypeVersion);
    if (::pwrite(fd, &kWantedVersion, 1, offset) != 1) result = -errno;
  }
  // A close error is reported only when nothing failed before it, so the first error is the one
  // returned.
  if (::close(fd) != 0 && result == 0) result = -errno;
  return result;
}

}  // namespace tellamo
