/*
 * Reports Tellamo's own version and, for each FFmpeg library, the version it was compiled against
 * beside the one loaded at run time, so headers and shared libraries that differ show up side by
 * side.
 */
#include "runtime/LibraryVersions.h"

#include <cstdio>

#include "runtime/Version.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavdevice/avdevice.h>
#include <libavfilter/avfilter.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace tellamo {

std::string TellamoVersion() { return TELLAMO_VERSION; }

namespace {
std::string VersionText(unsigned v) {
  char buf[32];
  // A packed version is major<<16 | minor<<8 | micro, so 3876196 unpacks to 59.37.100.
  std::snprintf(buf, sizeof buf, "%u.%u.%u", AV_VERSION_MAJOR(v), AV_VERSION_MINOR(v), AV_VERSION_MICRO(v));
  return buf;
}
}  // namespace

std::vector<std::string> LibraryVersionLines() {
  struct Row {
    const char* name;
    unsigned built;
    unsigned loaded;
  } rows[] = {
      {"libavcodec", LIBAVCODEC_VERSION_INT, avcodec_version()},
      {"libavdevice", LIBAVDEVICE_VERSION_INT, avdevice_version()},
      {"libavfilter", LIBAVFILTER_VERSION_INT, avfilter_version()},
      {"libavformat", LIBAVFORMAT_VERSION_INT, avformat_version()},
      {"libavutil", LIBAVUTIL_VERSION_INT, avutil_version()},
      {"libswresample", LIBSWRESAMPLE_VERSION_INT, swresample_version()},
      {"libswscale", LIBSWSCALE_VERSION_INT, swscale_version()},
  };
  std::vector<std::string> lines;
  for (const auto& r : rows) {
    char buf[128];
    // Fixed field widths line the three columns up from row to row.
    std::snprintf(buf, sizeof buf, "%-14s built %-10s loaded %s", r.name, VersionText(r.built).c_str(),
                  VersionText(r.loaded).c_str());
    lines.emplace_back(buf);
  }
  return lines;
}

}  // namespace tellamo
