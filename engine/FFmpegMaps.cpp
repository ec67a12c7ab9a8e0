// Stream, channel and metadata maps and the -target presets.
#include <cctype>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>

#include "engine/FFmpegOptions.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

namespace tellamo {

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

namespace {

struct TStreamRef {
  int file = -1;
  int stream = -1;
};

// The first stream of the input named by a sync part ("file[:specifier]") of a -map argument.
// A bad file index or no matching stream is fatal.
TStreamRef FindSyncStream(TFFmpegOptions& job, const std::string& sync, const std::string& arg) {
  int file = -1;
  std::string spec;
  if (!ReadLeadingInteger(sync, file, spec)) file = -1;
  if (file < 0 || file >= job.Fnb_input_files()) job.FatalErrorFmt("Invalid sync file index: %d.", file);
  if (!spec.empty()) spec.erase(0, 1);
  const AVFormatContext* ctx = job.Finput_files[static_cast<size_t>(file)]->ctx.get();
  const unsigned n = ctx ? ctx->nb_streams : 0;
  for (unsigned i = 0; i < n; ++i) {
    if (TFFmpegOptions::check_stream_specifier(ctx, ctx->streams[i], spec) == 1)
      return {file, static_cast<int>(i)};
  }
  job.FatalError("Sync stream specification in map " + arg + " does not match any streams.");
}

// "-map -file:specifier": disables the earlier maps of that file's matching streams.
int DisableMatchingMaps(TOptionsContext& o, int file_idx, const AVFormatContext* ctx, const std::string& spec) {
  const unsigned nb_streams = ctx ? ctx->nb_streams : 0;
  int touched = 0;
  for (TStreamMap& m : o.stream_maps) {
    if (m.file_index != file_idx || m.stream_index < 0 || static_cast<unsigned>(m.stream_index) >= nb_streams)
      continue;
    if (TFFmpegOptions::check_stream_specifier(ctx, ctx->streams[m.stream_index], spec) > 0) {
      m.disabled = 1;
      ++touched;
    }
  }
  return touched;
}

// "-map file:specifier[,sync]": adds a map for each matching stream of the file, in stream order.
int AddMatchingMaps(TOptionsContext& o, int file_idx, const AVFormatContext* ctx, const std::string& spec,
                    const TStreamRef& sync) {
  const unsigned nb_streams = ctx ? ctx->nb_streams : 0;
  int touched = 0;
  for (unsigned i = 0; i < nb_streams; ++i) {
    if (TFFmpegOptions::check_stream_specifier(ctx, ctx->streams[i], spec) <= 0) continue;
    TStreamMap m;
    m.file_index = file_idx;
    m.stream_index = static_cast<int>(i);
    m.sync_file_index = sync.file >= 0 ? sync.file : file_idx;
    m.sync_stream_index = sync.file >= 0 ? sync.stream : static_cast<int>(i);
    o.stream_maps.push_back(m);
    ++touched;
  }
  return touched;
}

}  // namespace

int TFFmpegOptions::opt_map(TOptionsContext& o, const std::string&, const std::string& arg) {
  std::string map = arg;
  bool negative = false;
  if (!map.empty() && map[0] == '-') {
    negative = true;
    map.erase(0, 1);
  }

  TStreamRef sync;
  const size_t comma = map.find(',');
  if (comma != std::string::npos) {
    sync = FindSyncStream(*this, map.substr(comma + 1), arg);
    map.resize(comma);
  }

  int file_idx = -1;
  std::string spec;
  if (!ReadLeadingInteger(map, file_idx, spec)) file_idx = -1;
  if (file_idx < 0 || file_idx >= Fnb_input_files()) FatalErrorFmt("Invalid input file index: %d.", file_idx);
  if (!spec.empty() && spec[0] == ':') spec.erase(0, 1);
  const AVFormatContext* ctx = Finput_files[static_cast<size_t>(file_idx)]->ctx.get();

  const int touched =
      negative ? DisableMatchingMaps(o, file_idx, ctx, spec) : AddMatchingMaps(o, file_idx, ctx, spec, sync);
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

// A channel map's source must be an existing channel of an audio stream of an open input.
void CheckChannelSource(TFFmpegOptions& job, const TAudioChannelMap& m) {
  if (m.file_idx < 0 || m.file_idx >= job.Fnb_input_files())
    job.FatalErrorFmt("mapchan: invalid input file index: %d", m.file_idx);
  const AVFormatContext* ctx = job.Finput_files[static_cast<size_t>(m.file_idx)]->ctx.get();
  const int nb_streams = ctx ? static_cast<int>(ctx->nb_streams) : 0;
  if (m.stream_idx < 0 || m.stream_idx >= nb_streams)
    job.FatalErrorFmt("mapchan: invalid input file stream index #%d.%d", m.file_idx, m.stream_idx);
  const AVCodecParameters* par = ctx->streams[m.stream_idx]->codecpar;
  if (par->codec_type != AVMEDIA_TYPE_AUDIO)
    job.FatalErrorFmt("mapchan: stream #%d.%d is not an audio stream.", m.file_idx, m.stream_idx);
  if (m.channel_idx < 0 || m.channel_idx >= par->ch_layout.nb_channels)
    job.FatalErrorFmt("mapchan: invalid audio channel #%d.%d.%d", m.file_idx, m.stream_idx, m.channel_idx);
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
  CheckChannelSource(*this, m);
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

// Takes a "pal-", "ntsc-" or "film-" prefix off target and returns its norm.
TNorm TakeNormPrefix(std::string& target) {
  static const struct {
    const char* prefix;
    TNorm norm;
  } prefixes[] = {{"pal-", TNorm::PAL}, {"ntsc-", TNorm::NTSC}, {"film-", TNorm::FILM}};
  for (const auto& p : prefixes) {
    if (target.rfind(p.prefix, 0) == 0) {
      target.erase(0, std::strlen(p.prefix));
      return p.norm;
    }
  }
  return TNorm::Unknown;
}

// The norm of the first video stream of the open inputs with a known television rate.
TNorm GuessNormFromInputs(const TFFmpegOptions& job) {
  for (const auto& file : job.Finput_files) {
    const AVFormatContext* ctx = file->ctx.get();
    if (!ctx) continue;
    for (unsigned j = 0; j < ctx->nb_streams; ++j) {
      const AVStream* st = ctx->streams[j];
      if (st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
      AVRational fr = st->r_frame_rate;
      if (fr.num <= 0 || fr.den <= 0) fr = st->avg_frame_rate;
      if (fr.num <= 0 || fr.den <= 0) continue;
      const long long rate = std::llround(static_cast<double>(fr.num) * 1000.0 / fr.den);
      if (rate == 25000) return TNorm::PAL;
      if (rate == 29970 || rate == 23976) return TNorm::NTSC;
    }
  }
  return TNorm::Unknown;
}

// Applies the settings of one target to the per-file record and the library option sets. After
// the first failing setting the rest are skipped; Result() is that failure's code or 0.
class TTargetSettings {
 public:
  TTargetSettings(TFFmpegOptions& job, TOptionsContext& o, TNorm norm)
      : FJob(job), FContext(o), FPal(norm == TNorm::PAL),
        FRate(FPal ? "25" : norm == TNorm::NTSC ? "30000/1001" : "24000/1001"), FGop(FPal ? "15" : "18") {}

  int Result() const { return FRet < 0 ? FRet : 0; }

  void Vcd() {
    VideoCodec("mpeg1video");
    AudioCodec("mp2");
    Option("f", "vcd");
    Option("s", FPal ? "352x288" : "352x240");
    Option("r", FRate);
    Library("g", FGop);
    Library("b:v", "1150000");
    Library("maxrate", "1150000");
    Library("minrate", "1150000");
    Library("bufsize", "327680");
    Library("b:a", "224000");
    Option("ar", "44100");
    Option("ac", "2");
    Library("packetsize", "2324");
    Library("muxrate", "1411200");
    // A little under 0.5 s so that the first video packet comes after the first audio one.
    FContext.mux_preload = (36000 + 3 * 1200) / 90000.0f;
  }

  void Svcd() {
    VideoCodec("mpeg2video");
    AudioCodec("mp2");
    Option("f", "svcd");
    Option("s", FPal ? "480x576" : "480x480");
    Option("r", FRate);
    Option("pix_fmt", "yuv420p");
    Library("g", FGop);
    Library("b:v", "2040000");
    Library("maxrate", "2516000");
    Library("minrate", "0");
    Library("bufsize", "1835008");
    ScanOffset();
    Library("b:a", "224000");
    Option("ar", "44100");
    Library("packetsize", "2324");
  }

  void Dvd() {
    VideoCodec("mpeg2video");
    AudioCodec("ac3");
    Option("f", "dvd");
    Option("s", FPal ? "720x576" : "720x480");
    Option("r", FRate);
    Option("pix_fmt", "yuv420p");
    Library("g", FGop);
    Library("b:v", "6000000");
    Library("maxrate", "9000000");
    Library("minrate", "0");
    Library("bufsize", "1835008");
    Library("packetsize", "2048");
    Library("muxrate", "10080000");
    Library("b:a", "448000");
    Option("ar", "48000");
  }

  // "dv" or "dv50"
  void Dv(bool dv50) {
    Option("f", "dv");
    Option("s", FPal ? "720x576" : "720x480");
    Option("pix_fmt", dv50 ? "yuv422p" : FPal ? "yuv420p" : "yuv411p");
    Option("r", FRate);
    Option("ar", "48000");
    Option("ac", "2");
  }

 private:
  void VideoCodec(const char* v) {
    if (FRet >= 0) FRet = FJob.opt_video_codec(FContext, "c:v", v);
  }
  void AudioCodec(const char* v) {
    if (FRet >= 0) FRet = FJob.opt_audio_codec(FContext, "c:a", v);
  }
  void Option(const char* name, const char* v) {
    if (FRet >= 0) FRet = FJob.ParseOption(FContext, name, std::string(v));
  }
  void Library(const char* name, const char* v) {
    if (FRet >= 0) FRet = FJob.OptDefault(name, v);
  }
  // Today's libraries know the MPEG-2 scan offset as an encoder option of its own.
  void ScanOffset() {
    if (FRet < 0) return;
    const AVClass* cc = avcodec_get_class();
    if (av_opt_find(&cc, "scan_offset", "flags", 0, AV_OPT_SEARCH_FAKE_OBJ))
      Library("flags", "+scan_offset");
    else
      Library("scan_offset", "1");
  }

  TFFmpegOptions& FJob;
  TOptionsContext& FContext;
  const bool FPal;
  const char* const FRate;
  const char* const FGop;
  int FRet = 0;
};

}  // namespace

int TFFmpegOptions::opt_target(TOptionsContext& o, const std::string&, const std::string& arg) {
  std::string target = arg;
  TNorm norm = TakeNormPrefix(target);
  if (norm == TNorm::Unknown) {
    norm = GuessNormFromInputs(*this);
    if (norm == TNorm::Unknown)
      FatalError(
          "Could not determine norm (PAL/NTSC/NTSC-Film) for target.\r\n"
          "Please prefix target with \"pal-\", \"ntsc-\" or \"film-\",\r\n"
          "or set a framerate with \"-r xxx\".");
    LogF(llInfo, "Assuming %s for target.", norm == TNorm::PAL ? "PAL" : "NTSC");
  }

  TTargetSettings settings(*this, o, norm);
  if (target == "vcd")
    settings.Vcd();
  else if (target == "svcd")
    settings.Svcd();
  else if (target == "dvd")
    settings.Dvd();
  else if (target == "dv" || target == "dv50")
    settings.Dv(target == "dv50");
  else
    return OptErrorF(AVERROR(EINVAL), llError, "Unknown target: %s", target.c_str());
  return settings.Result();
}

}  // namespace tellamo
