// Stream, channel and metadata maps and the -target presets.
#include <cctype>
#include <climits>
#include <cmath>
#include <cstring>

#include "engine/FFmpegOptions.h"
#include "engine/OptionText.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

namespace tellamo {

using tellamo::opttext::Format;

namespace {

// Reads a C integer literal (optional "-", decimal, "0x" hexadecimal or leading-zero octal) at
// the start of text, as strtol with base 0 does. False when no digit is there or it overflows an
// int; `rest` receives the text after the number.
bool ReadLeadingInteger(const std::string& text, int& value, std::string& rest) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
    negative = text[i] == '-';
    ++i;
  }
  int base = 10;
  if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
      i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
    base = 16;
    i += 2;
  } else if (i < text.size() && text[i] == '0') {
    base = 8;
  }
  const size_t start = i;
  long long v = 0;
  while (i < text.size()) {
    const char c = text[i];
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (base == 16 && std::isxdigit(static_cast<unsigned char>(c)))
      d = std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
    else
      break;
    if (d >= base) break;
    v = v * base + d;
    if (v > static_cast<long long>(INT_MAX) + 1) return false;
    ++i;
  }
  if (i == start) return false;
  if (negative) v = -v;
  if (v > INT_MAX || v < INT_MIN) return false;
  value = static_cast<int>(v);
  rest = text.substr(i);
  return true;
}

}  // namespace

// ---- -map -----------------------------------------------------------------------------------

int TFFmpegOptions::opt_map(TOptionsContext& o, const std::string&, const std::string& arg) {
  std::string map = arg;
  bool negative = false;
  if (!map.empty() && map[0] == '-') {
    negative = true;
    map.erase(0, 1);
  }

  int sync_file_idx = -1, sync_stream_idx = -1;
  const size_t comma = map.find(',');
  if (comma != std::string::npos) {
    const std::string sync = map.substr(comma + 1);
    map.resize(comma);
    int file = -1;
    std::string rest;
    if (!ReadLeadingInteger(sync, file, rest)) file = -1;
    if (file < 0 || file >= Fnb_input_files())
      FatalErrorFmt("Invalid sync file index: %d.", file);
    if (!rest.empty()) rest.erase(0, 1);
    const AVFormatContext* ctx = Finput_files[static_cast<size_t>(file)]->ctx.get();
    const unsigned n = ctx ? ctx->nb_streams : 0;
    for (unsigned i = 0; i < n; ++i) {
      if (check_stream_specifier(ctx, ctx->streams[i], rest) == 1) {
        sync_file_idx = file;
        sync_stream_idx = static_cast<int>(i);
        break;
      }
    }
    if (sync_stream_idx < 0)
      FatalError("Sync stream specification in map " + arg + " does not match any streams.");
  }

  int file_idx = -1;
  std::string spec;
  if (!ReadLeadingInteger(map, file_idx, spec)) file_idx = -1;
  if (file_idx < 0 || file_idx >= Fnb_input_files()) FatalErrorFmt("Invalid input file index: %d.", file_idx);
  if (!spec.empty() && spec[0] == ':') spec.erase(0, 1);
  const AVFormatContext* ctx = Finput_files[static_cast<size_t>(file_idx)]->ctx.get();
  const unsigned nb_streams = ctx ? ctx->nb_streams : 0;

  int touched = 0;
  if (negative) {
    for (TStreamMap& m : o.stream_maps) {
      if (m.file_index != file_idx || m.stream_index < 0 || static_cast<unsigned>(m.stream_index) >= nb_streams)
        continue;
      if (check_stream_specifier(ctx, ctx->streams[m.stream_index], spec) > 0) {
        m.disabled = 1;
        ++touched;
      }
    }
  } else {
    for (unsigned i = 0; i < nb_streams; ++i) {
      if (check_stream_specifier(ctx, ctx->streams[i], spec) <= 0) continue;
      TStreamMap m;
      m.file_index = file_idx;
      m.stream_index = static_cast<int>(i);
      m.sync_file_index = sync_file_idx >= 0 ? sync_file_idx : file_idx;
      m.sync_stream_index = sync_file_idx >= 0 ? sync_stream_idx : static_cast<int>(i);
      o.stream_maps.push_back(m);
      ++touched;
    }
  }
  if (!touched) FatalError("Stream map \"" + arg + "\" matches no streams.");
  return 0;
}

// ---- -map_channel ---------------------------------------------------------------------------

namespace {

// Reads integers separated by the separators in `seps` (one separator before each further
// number). Returns how many were read; `whole` tells whether the text was used up.
int ScanInts(const std::string& text, const char* seps, int* out, int max, bool& whole) {
  std::string rest = text;
  int n = 0;
  whole = false;
  for (;;) {
    int v = 0;
    std::string after;
    if (!ReadLeadingInteger(rest, v, after)) return n;
    out[n++] = v;
    rest = after;
    if (rest.empty()) {
      whole = true;
      return n;
    }
    if (n >= max || seps[n - 1] == '\0' || rest[0] != seps[n - 1]) return n;
    rest.erase(0, 1);
  }
}

}  // namespace

int TFFmpegOptions::opt_map_channel(TOptionsContext& o, const std::string&, const std::string& arg) {
  TAudioChannelMap m;
  int v[5] = {0, 0, 0, 0, 0};
  bool whole = false;
  int n = ScanInts(arg, ":.", v, 3, whole);
  if (whole && (n == 1 || n == 3) && v[0] == -1) {
    // A muted channel, optionally for a given output stream.
    if (n == 3) {
      m.ofile_idx = v[1];
      m.ostream_idx = v[2];
    }
    o.audio_channel_maps.push_back(m);
    return 0;
  }

  n = ScanInts(arg, "..:.", v, 5, whole);
  if (!whole || (n != 3 && n != 5))
    FatalError("Syntax error, mapchan usage: [file.stream.channel|-1][:syncfile:syncstream]");
  m.file_idx = v[0];
  m.stream_idx = v[1];
  m.channel_idx = v[2];
  if (n == 5) {
    m.ofile_idx = v[3];
    m.ostream_idx = v[4];
  }

  if (m.file_idx < 0 || m.file_idx >= Fnb_input_files())
    FatalErrorFmt("mapchan: invalid input file index: %d", m.file_idx);
  const AVFormatContext* ctx = Finput_files[static_cast<size_t>(m.file_idx)]->ctx.get();
  const int nb_streams = ctx ? static_cast<int>(ctx->nb_streams) : 0;
  if (m.stream_idx < 0 || m.stream_idx >= nb_streams)
    FatalErrorFmt("mapchan: invalid input file stream index #%d.%d", m.file_idx, m.stream_idx);
  const AVCodecParameters* par = ctx->streams[m.stream_idx]->codecpar;
  if (par->codec_type != AVMEDIA_TYPE_AUDIO)
    FatalErrorFmt("mapchan: stream #%d.%d is not an audio stream.", m.file_idx, m.stream_idx);
  if (m.channel_idx < 0 || m.channel_idx >= par->ch_layout.nb_channels)
    FatalErrorFmt("mapchan: invalid audio channel #%d.%d.%d", m.file_idx, m.stream_idx, m.channel_idx);
  o.audio_channel_maps.push_back(m);
  return 0;
}

// ---- -map_metadata --------------------------------------------------------------------------

namespace {

// Reads one side of a metadata map: "", "g", or "c", "p", "s" with an optional ":index".
// Returns an empty text on success, else the message of the failure.
std::string ParseMetadataSide(const std::string& text, TMetadataMap& m) {
  m.type_ = 'g';
  m.index = 0;
  if (text.empty()) return std::string();
  switch (text[0]) {
    case 'g':
      return std::string();
    case 'c':
    case 'p':
    case 's':
      m.type_ = text[0];
      break;
    default:
      return "Invalid metadata type " + text + ".";
  }
  if (text.size() == 1) return std::string();
  std::string rest;
  int index = 0;
  if (text[1] != ':' || !ReadLeadingInteger(text.substr(2), index, rest) || !rest.empty() || index < 0)
    return "Invalid metadata index in " + text + ".";
  m.index = index;
  return std::string();
}

}  // namespace

int TFFmpegOptions::opt_map_metadata(TOptionsContext& o, const std::string& opt, const std::string& arg) {
  TMetadataMapPair pair;
  std::string rest;
  int file = 0;
  if (!ReadLeadingInteger(arg, file, rest))
    return OptErrorF(AVERROR(EINVAL), llFatal, "Invalid input file index in metadata map \"%s\".", arg.c_str());
  pair.in.file_idx = file;
  std::string inSide;
  if (!rest.empty()) {
    if (rest[0] != ':') return OptErrorF(AVERROR(EINVAL), llFatal, "Invalid metadata type %s.", rest.c_str());
    inSide = rest.substr(1);
  }
  const size_t colon = opt.find(':');
  const std::string outSide = colon == std::string::npos ? std::string() : opt.substr(colon + 1);

  std::string err = ParseMetadataSide(outSide, pair.out);
  if (err.empty()) err = ParseMetadataSide(inSide, pair.in);
  if (!err.empty()) return OptErrorF(AVERROR(EINVAL), llFatal, "%s", err.c_str());
  for (const TMetadataMap* side : {&pair.out, &pair.in}) {
    switch (side->type_) {
      case 'g': o.metadata_global_manual = 1; break;
      case 's': o.metadata_streams_manual = 1; break;
      case 'c': o.metadata_chapters_manual = 1; break;
      default: break;
    }
  }
  o.meta_data_maps.push_back(pair);
  return 0;
}

int TFFmpegOptions::opt_map_meta_data(TOptionsContext& o, const std::string& opt, const std::string& arg) {
  Log(llWarning, "-map_meta_data is deprecated and will be removed soon. Use -map_metadata instead.");
  return opt_map_metadata(o, opt, arg);
}

// ---- -target --------------------------------------------------------------------------------

namespace {

enum class TNorm { Unknown, PAL, NTSC, FILM };

}  // namespace

int TFFmpegOptions::opt_target(TOptionsContext& o, const std::string&, const std::string& arg) {
  TNorm norm = TNorm::Unknown;
  std::string target = arg;
  static const struct {
    const char* prefix;
    TNorm norm;
  } prefixes[] = {{"pal-", TNorm::PAL}, {"ntsc-", TNorm::NTSC}, {"film-", TNorm::FILM}};
  for (const auto& p : prefixes) {
    if (target.rfind(p.prefix, 0) == 0) {
      norm = p.norm;
      target.erase(0, std::strlen(p.prefix));
      break;
    }
  }

  if (norm == TNorm::Unknown) {
    // Guess from the first video stream of the open inputs with a known television rate.
    for (const auto& file : Finput_files) {
      const AVFormatContext* ctx = file->ctx.get();
      if (!ctx) continue;
      for (unsigned j = 0; j < ctx->nb_streams && norm == TNorm::Unknown; ++j) {
        const AVStream* st = ctx->streams[j];
        if (st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
        AVRational fr = st->r_frame_rate;
        if (fr.num <= 0 || fr.den <= 0) fr = st->avg_frame_rate;
        if (fr.num <= 0 || fr.den <= 0) continue;
        const long long rate = std::llround(static_cast<double>(fr.num) * 1000.0 / fr.den);
        if (rate == 25000)
          norm = TNorm::PAL;
        else if (rate == 29970 || rate == 23976)
          norm = TNorm::NTSC;
      }
      if (norm != TNorm::Unknown) break;
    }
    if (norm == TNorm::Unknown)
      FatalError(
          "Could not determine norm (PAL/NTSC/NTSC-Film) for target.\r\n"
          "Please prefix target with \"pal-\", \"ntsc-\" or \"film-\",\r\n"
          "or set a framerate with \"-r xxx\".");
    LogF(llInfo, "Assuming %s for target.", norm == TNorm::PAL ? "PAL" : "NTSC");
  }

  const bool pal = norm == TNorm::PAL;
  const char* rate = pal ? "25" : norm == TNorm::NTSC ? "30000/1001" : "24000/1001";
  const char* gop = pal ? "15" : "18";

  int ret = 0;
  auto videoCodec = [&](const char* v) { if (ret >= 0) ret = opt_video_codec(o, "c:v", v); };
  auto audioCodec = [&](const char* v) { if (ret >= 0) ret = opt_audio_codec(o, "c:a", v); };
  auto option = [&](const char* n, const char* v) { if (ret >= 0) ret = ParseOption(o, n, std::string(v)); };
  auto library = [&](const char* n, const char* v) { if (ret >= 0) ret = OptDefault(n, v); };
  // Today's libraries know the MPEG-2 scan offset as an encoder option of its own.
  auto scanOffset = [&]() {
    const AVClass* cc = avcodec_get_class();
    if (av_opt_find(&cc, "scan_offset", "flags", 0, AV_OPT_SEARCH_FAKE_OBJ))
      library("flags", "+scan_offset");
    else
      library("scan_offset", "1");
  };

  if (target == "vcd") {
    videoCodec("mpeg1video");
    audioCodec("mp2");
    option("f", "vcd");
    option("s", pal ? "352x288" : "352x240");
    option("r", rate);
    library("g", gop);
    library("b:v", "1150000");
    library("maxrate", "1150000");
    library("minrate", "1150000");
    library("bufsize", "327680");
    library("b:a", "224000");
    option("ar", "44100");
    option("ac", "2");
    library("packetsize", "2324");
    library("muxrate", "1411200");
    // A little under 0.5 s so that the first video packet comes after the first audio one.
    o.mux_preload = (36000 + 3 * 1200) / 90000.0f;
  } else if (target == "svcd") {
    videoCodec("mpeg2video");
    audioCodec("mp2");
    option("f", "svcd");
    option("s", pal ? "480x576" : "480x480");
    option("r", rate);
    option("pix_fmt", "yuv420p");
    library("g", gop);
    library("b:v", "2040000");
    library("maxrate", "2516000");
    library("minrate", "0");
    library("bufsize", "1835008");
    if (ret >= 0) scanOffset();
    library("b:a", "224000");
    option("ar", "44100");
    library("packetsize", "2324");
  } else if (target == "dvd") {
    videoCodec("mpeg2video");
    audioCodec("ac3");
    option("f", "dvd");
    option("s", pal ? "720x576" : "720x480");
    option("r", rate);
    option("pix_fmt", "yuv420p");
    library("g", gop);
    library("b:v", "6000000");
    library("maxrate", "9000000");
    library("minrate", "0");
    library("bufsize", "1835008");
    library("packetsize", "2048");
    library("muxrate", "10080000");
    library("b:a", "448000");
    option("ar", "48000");
  } else if (target == "dv" || target == "dv50") {
    option("f", "dv");
    option("s", pal ? "720x576" : "720x480");
    option("pix_fmt", target == "dv50" ? "yuv422p" : pal ? "yuv420p" : "yuv411p");
    option("r", rate);
    option("ar", "48000");
    option("ac", "2");
  } else {
    return OptErrorF(AVERROR(EINVAL), llError, "Unknown target: %s", target.c_str());
  }
  return ret < 0 ? ret : 0;
}

}  // namespace tellamo
