#pragma once
// Helpers shared by the probe, the information text, the frame decoder and the audio
// conversion of decoder/FFDecode.h; not for use outside the decoder's own sources.
#include <cstdint>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
}

namespace tellamo::ffdecode {

// The library's text of an error code.
inline std::string ErrorText(int code) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {0};
  av_strerror(code, buf, sizeof buf);
  return buf;
}

// A metadata value; empty when absent.
inline std::string Tag(const AVDictionary* dict, const char* key) {
  const AVDictionaryEntry* e = av_dict_get(dict, key, nullptr, 0);
  return e && e->value ? e->value : "";
}

// A stream whose time base has no denominator gets one, so that its times can be rescaled.
inline void RepairTimeBase(AVStream* st) {
  if (st->time_base.den == 0) st->time_base.den = st->time_base.num != 0 ? st->time_base.num : 1;
}

// The demuxer's size of the file when it knows one, else the size on disk, else the demuxer's value.
int64_t KnownFileSize(AVFormatContext* ctx);

}  // namespace tellamo::ffdecode
