// The media probe: opening a file, counting its streams, stream information and the
// information text.
#include "decoder/FFDecode.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <numeric>
#include <system_error>

#include "runtime/FFLoad.h"
#include "runtime/Synchronize.h"
#include "runtime/UnicodeProtocol.h"

extern "C" {
#include <libavutil/avstring.h>
#include <libavutil/error.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libavutil/mathematics.h>
#include <libavutil/opt.h>
#include <libavutil/time.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace tellamo {

// ---- RAII deleters ----------------------------------------------------------------------------

void TInputCloser::operator()(AVFormatContext* ctx) const { CloseInputFile(&ctx); }

namespace {

// Formats into a 512-byte stack buffer first and allocates only when vsnprintf reports a longer
// result. The va_list is copied because the first vsnprintf consumes it and the second pass needs
// it again. A formatting error (negative n) gives an empty string. Example: a 600-character result
// gives n = 600, so 601 bytes are written, and the string is then cut to 600, dropping the
// terminating zero.
std::string VFormat(const char* fmt, va_list ap) {
  va_list copy;
  va_copy(copy, ap);
  char small[512];
  const int n = vsnprintf(small, sizeof small, fmt, copy);
  va_end(copy);
  if (n < 0) return std::string();
  if (n < static_cast<int>(sizeof small)) return std::string(small, n);
  std::string big(n + 1, '\0');
  vsnprintf(big.data(), big.size(), fmt, ap);
  big.resize(n);
  return big;
}

// The printf format attribute lets the compiler check each caller's arguments against its format
// string.
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string s = VFormat(fmt, ap);
  va_end(ap);
  return s;
}

// Every byte up to and including space counts as blank, so control characters are stripped too.
// Bytes are compared as unsigned, so bytes above 127 (UTF-8) are kept. An all-blank string gives
// an empty result.
std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

// The buffer starts zeroed, so the result is an empty string if av_strerror writes nothing into
// it.
std::string ErrorText(int code) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {0};
  av_strerror(code, buf, sizeof buf);
  return buf;
}

// Returns the first entry whose key matches without regard to case, since no match-case flag is
// passed. A missing dictionary, key or value gives an empty string.
std::string Tag(const AVDictionary* dict, const char* key) {
  const AVDictionaryEntry* e = av_dict_get(dict, key, nullptr, 0);
  return e && e->value ? e->value : "";
}

// An integer tag; 0 when absent or not a number.
int32_t IntTag(const AVDictionary* dict, const char* key) {
  // The whole trimmed text must be a decimal number. For example, "2004" gives 2004, but "2004-05"
  // gives 0 because end stops at the '-'. Overflow (errno set) also gives 0.
  const std::string text = Trim(Tag(dict, key));
  if (text.empty()) return 0;
  char* end = nullptr;
  errno = 0;
  const long v = strtol(text.c_str(), &end, 10);
  if (errno != 0 || end == text.c_str() || *end != '\0') return 0;
  return static_cast<int32_t>(v);
}

// The size of a file on disk, -1 when there is none.
int64_t DiskFileSize(const std::string& url) {
  // The URL becomes a filesystem path through UnicodeURLPath. Anything that is not a regular file
  // gives -1. Errors travel through the error_code overloads, so nothing here throws.
  std::error_code ec;
  const std::filesystem::path p(UnicodeURLPath(url));
  if (!std::filesystem::is_regular_file(p, ec)) return -1;
  const auto size = std::filesystem::file_size(p, ec);
  return ec ? -1 : static_cast<int64_t>(size);
}

// Without an I/O context (pb null) the size is 0. Otherwise it is avio_size's result, which is
// negative when the stream cannot tell.
int64_t DemuxerFileSize(AVFormatContext* ctx) { return ctx->pb ? avio_size(ctx->pb) : 0; }

// The demuxer's size when it knows one, else the size on disk, else the demuxer's value.
int64_t KnownFileSize(AVFormatContext* ctx) {
  // Example: when the demuxer reports 0 or an error code for a local file, the size on disk is
  // used. When there is no disk file either, the demuxer's 0 or negative value is returned
  // unchanged.
  const int64_t demuxed = DemuxerFileSize(ctx);
  if (demuxed > 0) return demuxed;
  const int64_t disk = ctx->url ? DiskFileSize(ctx->url) : -1;
  return disk >= 0 ? disk : demuxed;
}

// Keeps av_rescale_q from dividing by zero, and changes the stream in place. A time base of 5/0
// becomes 5/5, and 0/0 becomes 0/1.
void RepairTimeBase(AVStream* st) {
  if (st->time_base.den == 0) st->time_base.den = st->time_base.num != 0 ? st->time_base.num : 1;
}

// AV_NOPTS_VALUE maps to -1 rather than to a rescaled copy of the sentinel.
int64_t RescaleToMicroseconds(int64_t v, AVRational tb) {
  return v == AV_NOPTS_VALUE ? -1 : av_rescale_q(v, tb, AV_TIME_BASE_Q);
}

// Saturates 64-bit values to the int32 range instead of letting them wrap.
int32_t ClampInt(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// Option lookup among codec options with the flags of one decoder.
bool HasCodecOption(const AVCodec* codec, const char* name, int flags) {
  const AVClass* cc = avcodec_get_class();
  if (av_opt_find(&cc, name, nullptr, flags, AV_OPT_SEARCH_FAKE_OBJ)) return true;
  if (codec && codec->priv_class) {
    const AVClass* pc = codec->priv_class;
    if (av_opt_find(&pc, name, nullptr, flags, AV_OPT_SEARCH_FAKE_OBJ)) return true;
  }
  return false;
}

// The decoder options that apply to one stream: names may carry a ":stream specifier" and a
// one-letter media prefix ("vb", "ab").
AVDictionary* FilterCodecOptions(const AVDictionary* opts, AVFormatContext* ctx, AVStream* st) {
  // Example for an audio stream: "ab:a:0" splits into the name "ab" and the specifier "a:0". If
  // the stream matches, and "ab" is no option itself but "b" is, the value is stored under "b". A
  // specifier that does not match (0) or is invalid (negative) skips the entry. The caller owns
  // the returned dictionary, which is null when nothing applies.
  AVDictionary* result = nullptr;
  const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
  int flags = AV_OPT_FLAG_DECODING_PARAM;
  char prefix = 0;
  switch (st->codecpar->codec_type) {
    case AVMEDIA_TYPE_VIDEO: prefix = 'v'; flags |= AV_OPT_FLAG_VIDEO_PARAM; break;
    case AVMEDIA_TYPE_AUDIO: prefix = 'a'; flags |= AV_OPT_FLAG_AUDIO_PARAM; break;
    case AVMEDIA_TYPE_SUBTITLE: prefix = 's'; flags |= AV_OPT_FLAG_SUBTITLE_PARAM; break;
    default: break;
  }
  const AVDictionaryEntry* e = nullptr;
  while ((e = av_dict_get(opts, "", e, AV_DICT_IGNORE_SUFFIX))) {
    std::string name = e->key;
    const size_t colon = name.find(':');
    if (colon != std::string::npos) {
      const std::string spec = name.substr(colon + 1);
      name.resize(colon);
      if (avformat_match_stream_specifier(ctx, st, spec.c_str()) <= 0) continue;
    }
    if (HasCodecOption(codec, name.c_str(), flags))
      av_dict_set(&result, name.c_str(), e->value, 0);
    else if (prefix && name.size() > 1 && name[0] == prefix && HasCodecOption(codec, name.c_str() + 1, flags))
      av_dict_set(&result, name.c_str() + 1, e->value, 0);
  }
  return result;
}

// The per-stream option dictionaries handed to stream discovery; freed as a whole.
class TStreamOptions {
 public:
  // Builds one dictionary per stream, in the order of ctx->streams, as avformat_find_stream_info
  // expects, so it must be built after the streams exist. If allocation fails, Get returns null
  // and discovery runs without per-stream options.
  TStreamOptions(const AVDictionary* opts, AVFormatContext* ctx) : FCount(ctx->nb_streams) {
    if (FCount == 0) return;
    FDicts = static_cast<AVDictionary**>(av_calloc(FCount, sizeof(AVDictionary*)));
    if (!FDicts) {
      av_log(nullptr, AV_LOG_ERROR, "Could not alloc memory for stream options.\n");
      return;
    }
    for (unsigned i = 0; i < FCount; ++i) FDicts[i] = FilterCodecOptions(opts, ctx, ctx->streams[i]);
  }
  // Frees each stream's dictionary and then the array itself; av_freep also sets FDicts back to
  // null.
  ~TStreamOptions() {
    if (!FDicts) return;
    for (unsigned i = 0; i < FCount; ++i) av_dict_free(&FDicts[i]);
    av_freep(&FDicts);
  }
  TStreamOptions(const TStreamOptions&) = delete;
  TStreamOptions& operator=(const TStreamOptions&) = delete;
  AVDictionary** Get() { return FDicts; }

 private:
  unsigned FCount;
  AVDictionary** FDicts = nullptr;
};

// The library polls this during blocking I/O. opaque is the decoder that LoadFile installs, and a
// non-zero result aborts the pending operation.
int InterruptCallback(void* opaque) { return static_cast<TCustomDecoder*>(opaque)->ReadInterrupt(); }

// Divides both parts by their greatest common divisor, so 2/50 becomes 1/25. The gcd is 0 only for
// 0/0, and it is replaced by 1 so that nothing is divided by zero.
AVRational Reduced(AVRational r) {
  int64_t g = std::gcd<int64_t>(r.num, r.den);
  if (g == 0) g = 1;
  return AVRational{static_cast<int>(r.num / g), static_cast<int>(r.den / g)};
}

}  // namespace

// ---- texts ------------------------------------------------------------------------------------

namespace ffinfo {

// Example: 3723456789 µs gives 3723 s and 456 ms, printed as 01:02:03.456. Hours do not wrap at
// 24.
std::string TimeText(int64_t us) {
  if (us == AV_NOPTS_VALUE) return "N/A";
  const int64_t secs = us / AV_TIME_BASE;
  const int64_t ms = (us % AV_TIME_BASE) * 1000 / AV_TIME_BASE;
  return Format("%.2d:%.2d:%.2d.%.3d", static_cast<int>(secs / 3600), static_cast<int>(secs / 60 % 60),
                static_cast<int>(secs % 60), static_cast<int>(ms));
}

// The sentinel is checked before rescaling, because rescaling would turn AV_NOPTS_VALUE into an
// ordinary-looking time.
std::string TimeText(int64_t value, AVRational tb) {
  if (value == AV_NOPTS_VALUE) return "N/A";
  return TimeText(av_rescale_q(value, tb, AV_TIME_BASE_Q));
}

// Rescales to microseconds unless the base already is 1/1000000, then prints seconds with six
// decimals. Example: 1.5 s in a 1/90000 base is 135000, which gives 1500000 µs and "1.500000". For
// -1.5 s, secs is -1 and carries the sign itself, giving "-1.500000".
std::string TimestampText(int64_t value, AVRational tb) {
  int64_t v = value;
  if (tb.num != 1 || tb.den != AV_TIME_BASE) v = av_rescale_q(value, tb, AV_TIME_BASE_Q);
  const int64_t secs = v / AV_TIME_BASE;
  const int64_t frac = std::llabs(v % AV_TIME_BASE);
  // -0.5 s has no whole seconds to carry the sign.
  const char* sign = v < 0 && secs == 0 ? "-" : "";
  return Format("%s%" PRId64 ".%.6d", sign, secs, static_cast<int>(frac));
}

// The thresholds are strict: exactly 1024 bytes prints "1024 Byte", and 1536 prints "1.50 KB".
// Negative values fall through to the byte form.
std::string SizeText(int64_t s) {
  if (s > 1073741824) return Format("%.2f GB", s / 1073741824.0);
  if (s > 1048576) return Format("%.2f MB", s / 1048576.0);
  if (s > 1024) return Format("%.2f KB", s / 1024.0);
  return Format("%" PRId64 " Byte", s);
}

// The precision is chosen from the value times 100. 29.97 has a fraction and prints ", 29.97 fps".
// 25 prints ", 25 fps". 90000 is a whole multiple of 1000 and prints ", 90k tbn". The leading
// comma lets StreamLine append the result directly.
std::string RateText(double d, const char* suffix) {
  const int64_t v = std::llround(d * 100);
  if (v % 100 != 0) return Format(", %3.2f %s", d, suffix);
  if (v % 100000 != 0) return Format(", %1.0f %s", d, suffix);
  return Format(", %1.0fk %s", d / 1000, suffix);
}

}  // namespace ffinfo

namespace {

// "Metadata:" block of a dictionary; nothing when it is missing or holds only the language.
void TagBlock(std::vector<std::string>& lines, const AVDictionary* dict, const std::string& indent) {
  // The language entry is skipped because StreamLine already shows it next to the stream number,
  // so a dictionary with only that key prints no heading at all. Values are cut to 255 bytes and
  // carriage returns become spaces. Keys are padded to 16 columns under the given indent.
  if (!dict) return;
  const int count = av_dict_count(dict);
  if (count == 0) return;
  if (count == 1 && av_dict_get(dict, "language", nullptr, 0)) return;
  lines.push_back(indent + "Metadata:");
  const AVDictionaryEntry* e = nullptr;
  while ((e = av_dict_get(dict, "", e, AV_DICT_IGNORE_SUFFIX))) {
    if (strcmp(e->key, "language") == 0) continue;
    std::string value = std::string(e->value ? e->value : "").substr(0, 255);
    std::replace(value.begin(), value.end(), '\r', ' ');
    lines.push_back(Format("%s  %-16s: %s", indent.c_str(), e->key, value.c_str()));
  }
}

// The library's one-line description of a stream's codec, decoder side.
std::string CodecDescription(const AVStream* st) {
  // avcodec_string needs a codec context, so a temporary one held in TCodecContextPtr is filled
  // from the stream's parameters. Failure to allocate or fill it gives an empty description.
  TCodecContextPtr ctx(avcodec_alloc_context3(nullptr));
  if (!ctx || avcodec_parameters_to_context(ctx.get(), st->codecpar) < 0) return std::string();
  char buf[256] = {0};
  avcodec_string(buf, sizeof buf, ctx.get(), 0);
  return buf;
}

}  // namespace

// ---- option store -----------------------------------------------------------------------------

TCustomDecoder::TFFOptions::~TFFOptions() {
  av_dict_free(&format_opts);
  av_dict_free(&codec_opts);
}

// Drops every stored format and codec option and replaces the scaler options object with a fresh
// context built with swsFlags. If creating that context fails, sws_opts is null and opt_default
// then accepts no scaler option.
void TCustomDecoder::TFFOptions::Reset(int swsFlags) {
  av_dict_free(&format_opts);
  av_dict_free(&codec_opts);
  sws_opts.reset(sws_getContext(16, 16, AVPixelFormat(0), 16, 16, AVPixelFormat(0), swsFlags, nullptr, nullptr,
                                nullptr));
}

// ---- TCustomDecoder ---------------------------------------------------------------------------

TCustomDecoder::TCustomDecoder() {
  // The options are built before the counts, so a new decoder reports -1 for every count and first
  // index until a file is loaded.
  ResetOptions();
  UpdateStreamCounts();
}

TCustomDecoder::~TCustomDecoder() {
  // A derived decoder has closed its own part already; this closes the file itself.
  TCustomDecoder::CloseFile();
}

void TCustomDecoder::ResetOptions() { FOptions.Reset(Fsws_flags); }

bool TCustomDecoder::AVLibLoaded() { return FFLoader().Loaded(DecoderLibraries); }

// On success the option store is rebuilt now that the libraries are loaded. On failure the
// loader's message is kept in FLastErrMsg.
bool TCustomDecoder::LoadAVLib(const std::string& APath) {
  FFLoader().SetLibraryPath(APath);
  if (FFLoader().Load(DecoderLibraries)) {
    ResetOptions();
    return true;
  }
  FLastErrMsg = FFLoader().LastErrMsg();
  return false;
}

void TCustomDecoder::UnloadAVLib() { FFLoader().Unload(DecoderLibraries); }

// Logs the text and also keeps it as the last error. LogF below only logs, so it leaves
// FLastErrMsg as it was.
void TCustomDecoder::ReportMessage(TLogLevel level, const std::string& text) {
  FLastErrMsg = text;
  FFLogger().Log(this, level, text);
}

void TCustomDecoder::ReportF(TLogLevel level, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string text = VFormat(fmt, ap);
  va_end(ap);
  ReportMessage(level, text);
}

void TCustomDecoder::LogF(TLogLevel level, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string text = VFormat(fmt, ap);
  va_end(ap);
  FFLogger().Log(this, level, text);
}

// Routes one option by name. The ":spec" suffix is stripped for the lookup but kept in the stored
// key, so FilterCodecOptions can match it per stream. A name known to both the codec and the
// format options goes into both dictionaries. Codec names may carry an a/s/v prefix, so "vb" also
// checks "b". The scaler is tried only when neither took the option, and there the value is
// applied at once. The result tells whether any of the three accepted it.
bool TCustomDecoder::opt_default(const std::string& opt, const std::string& arg) {
  if (!AVLibLoaded()) {
    ReportMessage(llError, "libav not loaded.");
    return false;
  }
  std::string name = opt;
  const size_t colon = name.find(':');
  if (colon != std::string::npos) name.resize(colon);
  const AVClass* cc = avcodec_get_class();
  const AVClass* fc = avformat_get_class();
  const AVClass* sc = sws_get_class();
  const int search = AV_OPT_SEARCH_CHILDREN | AV_OPT_SEARCH_FAKE_OBJ;
  bool accepted = false;
  const bool prefixed = name.size() > 1 && (name[0] == 'a' || name[0] == 's' || name[0] == 'v');
  if (av_opt_find(&cc, name.c_str(), nullptr, 0, search) ||
      (prefixed && av_opt_find(&cc, name.c_str() + 1, nullptr, 0, search))) {
    av_dict_set(&FOptions.codec_opts, opt.c_str(), arg.c_str(), 0);
    accepted = true;
  }
  if (av_opt_find(&fc, name.c_str(), nullptr, 0, search)) {
    av_dict_set(&FOptions.format_opts, opt.c_str(), arg.c_str(), 0);
    accepted = true;
  }
  if (!accepted && av_opt_find(&sc, name.c_str(), nullptr, 0, search) && FOptions.sws_opts) {
    accepted = av_opt_set(FOptions.sws_opts.get(), name.c_str(), arg.c_str(), 0) >= 0;
  }
  return accepted;
}

bool TCustomDecoder::LoadFile(const std::string& AFileName, const std::string& AFormatName) {
  FFLoader().CheckLibAV(DecoderLibraries);
  // FLoading keeps CloseFile from discarding the options that were set for this load. The catch
  // clears the flag again if CloseFile throws.
  FLoading = true;
  try {
    CloseFile();
  } catch (...) {
    FLoading = false;
    throw;
  }
  FLoading = false;

  const AVInputFormat* fmt = nullptr;
  // An unknown format name fails before anything is allocated or opened.
  if (!AFormatName.empty()) {
    fmt = av_find_input_format(AFormatName.c_str());
    if (!fmt) {
      ReportF(llError, "Unknown input format: %s", AFormatName.c_str());
      CloseFile();
      return false;
    }
  }

  AVFormatContext* ctx = avformat_alloc_context();
  if (!ctx) {
    FLastErrMsg = AFileName + ": " + ErrorText(AVERROR(ENOMEM));
    CloseFile();
    return false;
  }
  // The interrupt callback is installed before the open, so the read time-out also covers
  // connecting. FLastRead starts the time-out clock from now.
  ctx->interrupt_callback.callback = InterruptCallback;
  ctx->interrupt_callback.opaque = this;
  FOwnHandle = true;
  FLastRead = av_gettime();

  const int ret = OpenInputFile(&ctx, AFileName, fmt, &FOptions.format_opts);
  if (ret < 0) {
    // The library has freed the context.
    FLastErrMsg = AFileName + ": " + ErrorText(ret);
    CloseFile();
    return false;
  }
  // The context is handed to FOwnedHandle and FFileHandle only on success, since a failed open has
  // already freed it.
  FOwnedHandle.reset(ctx);
  FFileHandle = ctx;

  // Whatever remains in format_opts after the open was not consumed by the demuxer, so each
  // leftover key is logged as ignored.
  const AVDictionaryEntry* e = nullptr;
  while ((e = av_dict_get(FOptions.format_opts, "", e, AV_DICT_IGNORE_SUFFIX)))
    LogF(llError, "Option %s not found, ignored.", e->key);

  // GENPTS asks the demuxer to fill in missing presentation times. The hook then gets its chance
  // at the context before stream discovery reads ahead.
  ctx->flags |= AVFMT_FLAG_GENPTS;
  DoBeforeFindStreamInfo();

  int found;
  {
    // The per-stream option dictionaries live only for the discovery call; the inner scope frees
    // them right after it.
    TStreamOptions streamOpts(FOptions.codec_opts, ctx);
    FLastRead = av_gettime();
    found = avformat_find_stream_info(ctx, streamOpts.Get());
  }
  if (found < 0) {
    FLastErrMsg = Format("%s: could not find codec parameters", AFileName.c_str());
    CloseFile();
    return false;
  }
  // Clears the end-of-file and error flags that discovery's read-ahead may have left, so that
  // later reads do not start in that state.
  if (ctx->pb) {
    ctx->pb->eof_reached = 0;
    ctx->pb->error = 0;
  }
  // On success the counts are refreshed, the options are reset for the next load, and the format
  // name that was given is remembered.
  UpdateStreamCounts();
  ResetOptions();
  FForceFormat = AFormatName;
  return true;
}

// With FTriggerEventInMainThread set and the call made on another thread, the handler runs through
// Synchronize. Otherwise it is called directly with the open context.
void TCustomDecoder::DoBeforeFindStreamInfo() {
  if (!FOnBeforeFindStreamInfo) return;
  if (FTriggerEventInMainThread && !IsMainThread())
    Synchronize([this] { FOnBeforeFindStreamInfo(this, FFileHandle); });
  else
    FOnBeforeFindStreamInfo(this, FFileHandle);
}

// FLastRead equal to INT64_MAX switches the check off, and a non-positive time-out waits for ever.
// Otherwise the call aborts once more than FReadTimeout ms have passed since the last read began;
// with 30000, a read that started 30.5 s ago returns 1. A last value of 0 expires at once and is
// logged as a cancel.
int TCustomDecoder::ReadInterrupt() {
  const int64_t last = FLastRead.load();
  if (last == INT64_MAX || FReadTimeout <= 0) return 0;
  if (av_gettime() - last > static_cast<int64_t>(FReadTimeout) * 1000) {
    FFLogger().Log(this, llInfo, last == 0 ? "connecting/reading canceled" : "connecting/reading timeout");
    return 1;
  }
  return 0;
}

// While LoadFile runs (FLoading), the options and the forced format survive so the load can still
// use them. A handle adopted from outside (FOwnHandle false) is only forgotten here, not freed.
void TCustomDecoder::CloseFile() {
  if (!FLoading) {
    ResetOptions();
    FForceFormat.clear();
  }
  if (FFileHandle) {
    if (FOwnHandle) FOwnedHandle.reset();
    FFileHandle = nullptr;
  }
  FOwnHandle = false;
  UpdateStreamCounts();
}

// Adopts a context owned elsewhere. The previous file is closed first, and FOwnHandle stays false,
// so this close path leaves the adopted context open, and TFFDecoder's seeking and decoding refuse
// it through RequireOwnHandle.
void TCustomDecoder::SetFileHandle(AVFormatContext* Value) {
  if (Value == FFileHandle) return;
  FFLoader().CheckLibAV(DecoderLibraries);
  CloseFile();
  FOwnHandle = false;
  FFileHandle = Value;
  UpdateStreamCounts();
}

// Without a file, every count and first index is -1. With a file, the counts start at 0, and the
// first index stays -1 for any media type that has no stream. Example: streams video, audio, audio
// give first video 0, first audio 1 and an audio count of 2.
void TCustomDecoder::UpdateStreamCounts() {
  FFileSize = -1;
  FStreamCount = FProgramCount = -1;
  FAudioStreamCount = FVideoStreamCount = FSubtitleStreamCount = -1;
  FFirstAudioStreamIndex = FFirstVideoStreamIndex = FFirstSubtitleStreamIndex = -1;
  if (!FFileHandle) return;
  FFileSize = KnownFileSize(FFileHandle);
  FStreamCount = static_cast<int>(FFileHandle->nb_streams);
  FProgramCount = static_cast<int>(FFileHandle->nb_programs);
  FAudioStreamCount = FVideoStreamCount = FSubtitleStreamCount = 0;
  for (int i = 0; i < FStreamCount; ++i) {
    switch (FFileHandle->streams[i]->codecpar->codec_type) {
      case AVMEDIA_TYPE_AUDIO:
        if (FFirstAudioStreamIndex < 0) FFirstAudioStreamIndex = i;
        ++FAudioStreamCount;
        break;
      case AVMEDIA_TYPE_VIDEO:
        if (FFirstVideoStreamIndex < 0) FFirstVideoStreamIndex = i;
        ++FVideoStreamCount;
        break;
      case AVMEDIA_TYPE_SUBTITLE:
        if (FFirstSubtitleStreamIndex < 0) FFirstSubtitleStreamIndex = i;
        ++FSubtitleStreamCount;
        break;
      default: break;
    }
  }
}

// Like FormatName and FormatLongName, this logs a warning, keeps it as the last error and returns
// an empty string when no file is open.
std::string TCustomDecoder::FileName() {
  if (!FFileHandle) {
    ReportMessage(llWarning, "file not loaded.");
    return std::string();
  }
  return FFileHandle->url ? FFileHandle->url : "";
}

std::string TCustomDecoder::FormatName() {
  if (!FFileHandle) {
    ReportMessage(llWarning, "file not loaded.");
    return std::string();
  }
  return FFileHandle->iformat && FFileHandle->iformat->name ? FFileHandle->iformat->name : "";
}

std::string TCustomDecoder::FormatLongName() {
  if (!FFileHandle) {
    ReportMessage(llWarning, "file not loaded.");
    return std::string();
  }
  return FFileHandle->iformat && FFileHandle->iformat->long_name ? FFileHandle->iformat->long_name : "";
}

// A duration of AV_NOPTS_VALUE becomes -1, while StartTime keeps the library's value, sentinel
// included. Missing or non-numeric year and track read as 0.
TFileStreamInfo TCustomDecoder::FileStreamInfo() {
  TFileStreamInfo info;
  if (!FFileHandle) {
    ReportMessage(llWarning, "file not loaded.");
    return info;
  }
  const AVDictionary* md = FFileHandle->metadata;
  info.StartTime = FFileHandle->start_time;
  info.Duration = FFileHandle->duration == AV_NOPTS_VALUE ? -1 : FFileHandle->duration;
  info.BitRate = ClampInt(FFileHandle->bit_rate);
  // The nearest thing today's libraries keep to the container's time stamp.
  info.TimeStamp = FFileHandle->start_time_realtime;
  info.Year = IntTag(md, "year");
  info.Track = IntTag(md, "track");
  info.Title = Tag(md, "title");
  info.Author = Tag(md, "author");
  info.Copyright = Tag(md, "copyright");
  info.Comment = Tag(md, "comment");
  info.Album = Tag(md, "album");
  info.Genre = Tag(md, "genre");
  return info;
}

// A negative index means the first stream of the type. An explicit index must lie below the stream
// count and be of that type. Each failure returns -1 with the reason in FLastErrMsg.
int TCustomDecoder::CheckStreamIndex(int AStreamIndex, AVMediaType type, int firstIndex) {
  const char* name = type == AVMEDIA_TYPE_AUDIO ? "audio" : type == AVMEDIA_TYPE_VIDEO ? "video" : "subtitle";
  if (!FFileHandle) {
    ReportMessage(llWarning, "file not loaded.");
    return -1;
  }
  int index = AStreamIndex;
  if (index < 0) {
    index = firstIndex;
    if (index < 0) {
      ReportF(llError, "no %s stream.", name);
      return -1;
    }
  }
  if (index >= FStreamCount) {
    ReportF(llError, "stream index #%d is invalid.", index);
    return -1;
  }
  if (FFileHandle->streams[index]->codecpar->codec_type != type) {
    ReportF(llError, "stream #%d is not %s stream.", index, name);
    return -1;
  }
  return index;
}

TAudioStreamInfo TCustomDecoder::GetAudioStreamInfo(int AStreamIndex) {
  TAudioStreamInfo info;
  const int index = CheckStreamIndex(AStreamIndex, AVMEDIA_TYPE_AUDIO, FFirstAudioStreamIndex);
  if (index < 0) return info;
  AVStream* st = FFileHandle->streams[index];
  info.Language = Tag(st->metadata, "language");
  info.CodecName = CodecName(st);
  // The time base is repaired before rescaling. The unscaled values stay in the stream's time base
  // units, and the scaled ones are microseconds, or -1 when unknown.
  RepairTimeBase(st);
  info.StartTime = st->start_time;
  info.Duration = st->duration;
  info.StartTimeScaled = RescaleToMicroseconds(st->start_time, st->time_base);
  info.DurationScaled = RescaleToMicroseconds(st->duration, st->time_base);
  const AVCodecParameters* par = st->codecpar;
  info.BitRate = ClampInt(par->bit_rate);
  info.Channels = par->ch_layout.nb_channels;
  info.SampleRate = par->sample_rate;
  info.SampleFormat = par->format;
  return info;
}

TVideoStreamInfo TCustomDecoder::GetVideoStreamInfo(int AStreamIndex) {
  TVideoStreamInfo info;
  const int index = CheckStreamIndex(AStreamIndex, AVMEDIA_TYPE_VIDEO, FFirstVideoStreamIndex);
  if (index < 0) return info;
  AVStream* st = FFileHandle->streams[index];
  info.Language = Tag(st->metadata, "language");
  info.CodecName = CodecName(st);
  RepairTimeBase(st);
  info.StartTime = st->start_time;
  info.Duration = st->duration;
  info.StartTimeScaled = RescaleToMicroseconds(st->start_time, st->time_base);
  info.DurationScaled = RescaleToMicroseconds(st->duration, st->time_base);
  const AVCodecParameters* par = st->codecpar;
  info.BitRate = ClampInt(par->bit_rate);
  info.Height = par->height;
  info.Width = par->width;
  // The display aspect is width × SAR / height. Example: 720x576 with SAR 16/15 gives 768 / 576 ≈
  // 1.333. An unknown SAR or a zero height gives 0.
  const AVRational sar = par->sample_aspect_ratio;
  if (sar.num == 0 || sar.den == 0 || par->height == 0)
    info.AspectRatio = 0.0f;
  else
    info.AspectRatio = static_cast<float>(par->width * (static_cast<double>(sar.num) / sar.den) / par->height);
  info.PixFmt = par->format;
  // The average frame rate is preferred; the real base rate is the fallback when the average is
  // unknown.
  if (st->avg_frame_rate.num != 0 && st->avg_frame_rate.den != 0)
    info.FrameRate = st->avg_frame_rate;
  else
    info.FrameRate = st->r_frame_rate;
  return info;
}

TSubtitleStreamInfo TCustomDecoder::GetSubtitleStreamInfo(int AStreamIndex) {
  TSubtitleStreamInfo info;
  const int index = CheckStreamIndex(AStreamIndex, AVMEDIA_TYPE_SUBTITLE, FFirstSubtitleStreamIndex);
  if (index < 0) return info;
  AVStream* st = FFileHandle->streams[index];
  info.Language = Tag(st->metadata, "language");
  info.CodecName = CodecName(st);
  return info;
}

// Unlike CheckStreamIndex, a negative index is not replaced by the first stream of the type; it is
// reported as invalid.
bool TCustomDecoder::IsStreamOfType(int AStreamIndex, AVMediaType type, const char*) {
  if (!FFileHandle) {
    ReportMessage(llWarning, "file not loaded.");
    return false;
  }
  if (AStreamIndex < 0 || AStreamIndex >= FStreamCount) {
    ReportF(llError, "stream index #%d is invalid.", AStreamIndex);
    return false;
  }
  return FFileHandle->streams[AStreamIndex]->codecpar->codec_type == type;
}

bool TCustomDecoder::IsAudioStream(int i) { return IsStreamOfType(i, AVMEDIA_TYPE_AUDIO, "audio"); }
bool TCustomDecoder::IsVideoStream(int i) { return IsStreamOfType(i, AVMEDIA_TYPE_VIDEO, "video"); }
bool TCustomDecoder::IsSubtitleStream(int i) { return IsStreamOfType(i, AVMEDIA_TYPE_SUBTITLE, "subtitle"); }

// Falls through four sources: the decoder's name with its trimmed long name in brackets, a fixed
// name for MPEG-2 TS, the descriptor's name cut to 32 characters, and finally the codec tag. A tag
// whose four bytes are all printable prints them lowest byte first, followed by its hex value; any
// other tag prints only the hex value.
std::string TCustomDecoder::CodecName(const AVStream* st) {
  const AVCodecParameters* par = st->codecpar;
  if (const AVCodec* dec = avcodec_find_decoder(par->codec_id)) {
    const std::string longName = dec->long_name ? Trim(dec->long_name) : "";
    if (!longName.empty()) return Format("%s(%s)", dec->name, longName.c_str());
    return dec->name;
  }
  if (par->codec_id == AV_CODEC_ID_MPEG2TS) return "mpeg2ts";
  // Today's codec parameters carry no name of their own; the codec's descriptor names it.
  if (const AVCodecDescriptor* desc = avcodec_descriptor_get(par->codec_id)) {
    const std::string name = Trim(std::string(desc->name).substr(0, 32));
    if (!name.empty()) return name;
  }
  const uint32_t tag = par->codec_tag;
  const unsigned char c[4] = {static_cast<unsigned char>(tag & 0xff), static_cast<unsigned char>((tag >> 8) & 0xff),
                              static_cast<unsigned char>((tag >> 16) & 0xff), static_cast<unsigned char>(tag >> 24)};
  if (std::all_of(c, c + 4, [](unsigned char ch) { return ch >= 32 && ch <= 126; }))
    return Format("%c%c%c%c / 0x%04X", c[0], c[1], c[2], c[3], tag);
  return Format("0x%04x", tag);
}

// Builds one line in the style of ffmpeg's listing for the stream, then appends the stream's own
// tag block below it.
void TCustomDecoder::StreamLine(std::vector<std::string>& lines, int index) {
  AVStream* st = FFileHandle->streams[index];
  const AVCodecParameters* par = st->codecpar;
  std::string line = Format("  Stream #%d", index);
  if (FFileHandle->iformat && (FFileHandle->iformat->flags & AVFMT_SHOW_IDS)) line += Format("[0x%x]", st->id);
  if (const AVDictionaryEntry* lang = av_dict_get(st->metadata, "language", nullptr, 0))
    line += Format("(%s)", lang->value);
  const AVRational tb = Reduced(st->time_base);
  line += Format(", %d/%d", tb.num, tb.den);
  line += ": " + CodecDescription(st);
  // The DAR is the reduced ratio of width × SAR.num to height × SAR.den, with terms kept up to
  // 1024×1024. Example: 720x576 with SAR 64/45 gives 46080/25920, which is 16:9.
  if (st->sample_aspect_ratio.num != 0 && av_cmp_q(st->sample_aspect_ratio, par->sample_aspect_ratio) != 0) {
    AVRational dar;
    av_reduce(&dar.num, &dar.den, static_cast<int64_t>(par->width) * st->sample_aspect_ratio.num,
              static_cast<int64_t>(par->height) * st->sample_aspect_ratio.den, 1024 * 1024);
    line += Format(", SAR %d:%d DAR %d:%d", st->sample_aspect_ratio.num, st->sample_aspect_ratio.den, dar.num,
                   dar.den);
  }
  if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
    if (st->avg_frame_rate.num != 0 && st->avg_frame_rate.den != 0)
      line += ffinfo::RateText(av_q2d(st->avg_frame_rate), "fps");
    if (st->r_frame_rate.num != 0 && st->r_frame_rate.den != 0)
      line += ffinfo::RateText(av_q2d(st->r_frame_rate), "tbr");
    // tbn is the inverse of the stream's time base, so 1/90000 prints ", 90k tbn".
    if (st->time_base.num != 0 && st->time_base.den != 0)
      line += ffinfo::RateText(1 / av_q2d(st->time_base), "tbn");
    // Today's codec parameters carry no codec time base, so "tbc" has nothing to show.
  }
  static const struct {
    int flag;
    const char* text;
  } kDispositions[] = {
      {AV_DISPOSITION_DEFAULT, " (default)"},
      {AV_DISPOSITION_DUB, " (dub)"},
      {AV_DISPOSITION_ORIGINAL, " (original)"},
      {AV_DISPOSITION_COMMENT, " (comment)"},
      {AV_DISPOSITION_LYRICS, " (lyrics)"},
      {AV_DISPOSITION_KARAOKE, " (karaoke)"},
      {AV_DISPOSITION_FORCED, " (forced)"},
      {AV_DISPOSITION_HEARING_IMPAIRED, " (hearing impaired)"},
      {AV_DISPOSITION_VISUAL_IMPAIRED, " (visual impaired)"},
      {AV_DISPOSITION_CLEAN_EFFECTS, " (clean effects)"},
  };
  for (const auto& d : kDispositions)
    if (st->disposition & d.flag) line += d.text;
  if (st->start_time != AV_NOPTS_VALUE) line += ", start: " + ffinfo::TimestampText(st->start_time, st->time_base);
  if (st->duration != AV_NOPTS_VALUE) line += ", duration: " + ffinfo::TimeText(st->duration, st->time_base);
  lines.push_back(line);
  TagBlock(lines, st->metadata, "  ");
}

// Builds the whole report as lines and joins them with CR LF. It returns empty with a warning when
// no file is open.
std::string TCustomDecoder::FileInfoText() {
  if (!FFileHandle) {
    ReportMessage(llWarning, "file not loaded.");
    return std::string();
  }
  AVFormatContext* ctx = FFileHandle;
  std::vector<std::string> lines;
  lines.push_back(Format("File Name: %s", ctx->url ? ctx->url : ""));
  lines.push_back(Format("Format Name: %s", ctx->iformat->name));
  if (ctx->iformat->long_name) lines.push_back(Format("Format Long Name: %s", ctx->iformat->long_name));
  lines.push_back("File Size: " + ffinfo::SizeText(KnownFileSize(ctx)));
  TagBlock(lines, ctx->metadata, "");

  std::string duration = "Duration: " + ffinfo::TimeText(ctx->duration);
  if (ctx->start_time != AV_NOPTS_VALUE) duration += ", start: " + ffinfo::TimestampText(ctx->start_time, AV_TIME_BASE_Q);
  duration += ", bitrate: ";
  duration += ctx->bit_rate > 0 ? Format("%" PRId64 " kb/s", ctx->bit_rate / 1000) : std::string("N/A");
  lines.push_back(duration);

  for (unsigned c = 0; c < ctx->nb_chapters; ++c) {
    const AVChapter* ch = ctx->chapters[c];
    // Chapter start and end are printed in seconds, each converted through the chapter's own time
    // base.
    lines.push_back(Format("Chapter #%u: ", c) + Format("start %.6f, ", ch->start * av_q2d(ch->time_base)) +
                    Format("end %.6f", ch->end * av_q2d(ch->time_base)));
    TagBlock(lines, ch->metadata, "  ");
  }

  // Streams printed under a program are marked, so the final loop prints only the others. A stream
  // listed by two programs is printed under each of them.
  std::vector<bool> written(ctx->nb_streams, false);
  if (ctx->nb_programs > 0) {
    unsigned listed = 0;
    for (unsigned p = 0; p < ctx->nb_programs; ++p) {
      const AVProgram* prog = ctx->programs[p];
      lines.push_back(Format("Program %d %s", prog->id, Tag(prog->metadata, "name").c_str()));
      TagBlock(lines, prog->metadata, "  ");
      for (unsigned k = 0; k < prog->nb_stream_indexes; ++k) {
        const unsigned si = prog->stream_index[k];
        if (si >= ctx->nb_streams) continue;
        StreamLine(lines, static_cast<int>(si));
        written[si] = true;
      }
      listed += prog->nb_stream_indexes;
    }
    // "No Program" heads the leftover streams whenever the programs' stream lists hold fewer
    // entries in total than the file has streams.
    if (listed < ctx->nb_streams) lines.push_back("No Program");
  }
  for (unsigned i = 0; i < ctx->nb_streams; ++i)
    if (!written[i]) StreamLine(lines, static_cast<int>(i));

  std::string text;
  for (const std::string& l : lines) text += l + "\r\n";
  return text;
}

// ---- TFFDecoder -------------------------------------------------------------------------------


namespace {

constexpr const char* kReadonlyHandle = "file cannot be seeked, handle is readonly.";

// Gives the debug log a name for frame->pict_type; any code outside the cases reads "Unknown".
const char* PictureTypeName(int type) {
  switch (type) {
    case 1: return "Intra";
    case 2: return "Predicted";
    case 3: return "Bi-dir predicted";
    case 4: return "S(GMC)-VOP MPEG4";
    case 5: return "Switching Intra";
    case 6: return "Switching Predicted";
    case 7: return "BI type";
    default: return "Unknown";
  }
}

// Line-interpolating deinterlacer for one 8-bit plane: even lines are kept, odd lines are
// rebuilt from their neighbours with the (-1 4 2 4 -1)/8 vertical filter.
void DeinterlacePlane(uint8_t* dst, int dstStride, const uint8_t* src, int srcStride, int width, int height) {
  // Rows beyond the edges are clamped to the first or last row, so odd row 1 reads rows 0, 0, 1, 2
  // and 3. A flat area stays flat: five samples of 100 give (-100 + 400 + 200 + 400 - 100 + 4) >>
  // 3 = 100, where the +4 rounds to nearest.
  auto row = [&](int y) { return src + static_cast<ptrdiff_t>(std::clamp(y, 0, height - 1)) * srcStride; };
  for (int y = 0; y < height; ++y) {
    uint8_t* out = dst + static_cast<ptrdiff_t>(y) * dstStride;
    if ((y & 1) == 0) {
      memcpy(out, row(y), width);
      continue;
    }
    const uint8_t *a = row(y - 2), *b = row(y - 1), *c = row(y), *d = row(y + 1), *e = row(y + 2);
    for (int x = 0; x < width; ++x) {
      const int v = (-a[x] + 4 * b[x] + 2 * c[x] + 4 * d[x] - e[x] + 4) >> 3;
      out[x] = static_cast<uint8_t>(std::clamp(v, 0, 255));
    }
  }
}

// Only planar formats with one byte per sample are accepted, because DeinterlacePlane works on
// 8-bit planes.
bool CanDeinterlace(AVPixelFormat fmt) {
  switch (fmt) {
    case AV_PIX_FMT_YUV420P: case AV_PIX_FMT_YUVJ420P: case AV_PIX_FMT_YUV422P: case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUV444P: case AV_PIX_FMT_YUVJ444P: case AV_PIX_FMT_YUV411P: case AV_PIX_FMT_GRAY8:
      return true;
    default:
      return false;
  }
}

}  // namespace

// All three library objects are allocated up front, and bad_alloc is thrown if any of them is
// missing.
TFFDecoder::TFFDecoder()
    : FDecodedFrame(av_frame_alloc()), FPacket(av_packet_alloc()), FAudioDecodedFrame(av_frame_alloc()) {
  if (!FDecodedFrame || !FPacket || !FAudioDecodedFrame) throw std::bad_alloc();
}

// The input layout is released here, after CloseFile, which itself only uninitialises the output
// layout.
TFFDecoder::~TFFDecoder() {
  TFFDecoder::CloseFile();
  av_channel_layout_uninit(&FInputChannelLayout);
  av_channel_layout_uninit(&FAudioChannelLayout);
}

// ResetPicture runs while the old picture is still there, and FLastPTS is cleared after it, so no
// time carries over into the next file. The base class close, which drops the format context,
// comes last, after the codecs are gone.
void TFFDecoder::CloseFile() {
  FSeekIndex = FDesireVideoIndex = FDesireAudioIndex = -1;
  FFrameRate = AVRational{0, 0};
  FEOF = FEOFpkt = false;
  ResetPicture();
  FLastPTS = AV_NOPTS_VALUE;
  ResetWaveInfo();
  FResampleChannels = FResampleSampleRate = FResampleSampleFormat = -1;
  av_channel_layout_uninit(&FAudioChannelLayout);
  FreeResampler();
  FRemainsAudioSize = 0;
  FCodec.reset();
  FCodecStream = -1;
  FAudioCodec.reset();
  FAudioCodecStream = -1;
  TCustomDecoder::CloseFile();
}

// Gives microseconds per frame: 25/1 gives 40000, and 30000/1001 gives 33366 (truncated). An
// unknown rate falls back to 25 fps.
int64_t TFFDecoder::FrameDuration(AVRational r) {
  if (r.num != 0 && r.den != 0) return 1000000LL * r.den / r.num;
  return 1000000 / 25;
}

// Changing a wanted output value drops the resampler so the next conversion builds one for the new
// target. An unchanged value keeps it.
void TFFDecoder::SetDesireAudioChannels(int v) {
  if (v == FDesireAudioChannels) return;
  FDesireAudioChannels = v;
  FreeResampler();
}

void TFFDecoder::SetDesireAudioSampleRate(int v) {
  if (v == FDesireAudioSampleRate) return;
  FDesireAudioSampleRate = v;
  FreeResampler();
}

// Planar formats are stored in their packed form, since ConvertAudio writes one interleaved
// buffer. A format with no packed form leaves the setting as it is.
void TFFDecoder::SetDesireAudioSampleFormat(AVSampleFormat v) {
  const AVSampleFormat packed = av_get_packed_sample_fmt(v);
  if (packed == AV_SAMPLE_FMT_NONE || packed == FDesireAudioSampleFormat) return;
  FDesireAudioSampleFormat = packed;
  FreeResampler();
}

// Failure takes two forms: with no file it returns false, but with a handle adopted through
// SetFileHandle it logs the reason and throws runtime_error. Callers of SelectStream, CanSeek and
// the decode methods must therefore be ready for the exception.
bool TFFDecoder::RequireOwnHandle() {
  if (!FFileHandle) {
    ReportMessage(llWarning, "file not loaded.");
    return false;
  }
  if (!FOwnHandle) {
    ReportMessage(llWarning, kReadonlyHandle);
    throw std::runtime_error(kReadonlyHandle);
  }
  return true;
}

// The format name is compared without regard to case. Image2 inputs are not seeked, and Decode
// hands a ready picture out again.
bool TFFDecoder::IsImage2() const {
  return FFileHandle && FFileHandle->iformat && FFileHandle->iformat->name &&
         av_strcasecmp(FFileHandle->iformat->name, "image2") == 0;
}

bool TFFDecoder::CanSeek() {
  if (!RequireOwnHandle()) return false;
  if (IsImage2()) {
    ReportMessage(llInfo, "\"image2\" format cannot to be seeked.");
    return false;
  }
  return true;
}

// With a negative index, the desired stream wins over the first stream of the type and is returned
// without further checks. An explicit index is checked against the count and the type. notType is
// a format string with one %d for the index.
int TFFDecoder::SelectStream(int AStreamIndex, AVMediaType type, int desired, int first, const char* noStream,
                             const char* notType) {
  if (!RequireOwnHandle()) return -1;
  int index = AStreamIndex;
  if (index < 0) {
    index = desired >= 0 ? desired : first;
    if (index < 0) {
      ReportMessage(llError, noStream);
      return -1;
    }
    return index;
  }
  if (index >= FStreamCount) {
    ReportF(llError, "stream index #%d is invalid.", index);
    return -1;
  }
  if (FFileHandle->streams[index]->codecpar->codec_type != type) {
    ReportMessage(llError, Format(notType, index));
    return -1;
  }
  return index;
}

int TFFDecoder::SelectVideoStream(int AStreamIndex) {
  const int index = SelectStream(AStreamIndex, AVMEDIA_TYPE_VIDEO, FDesireVideoIndex, FFirstVideoStreamIndex,
                                 "no video stream.", "stream #%d is not video stream.");
  if (index < 0) return -1;
  // Switching to another video stream clears the picture and takes the frame rate anew, average
  // rate first; reselecting the same stream keeps both. FSeekIndex follows the last selected
  // stream, audio or video, so seeks are measured in that stream's time base.
  if (index != FDesireVideoIndex) {
    ResetPicture();
    const AVStream* st = FFileHandle->streams[index];
    // Today's codec parameters carry no codec time base to compare the container's rate
    // with, so the real base frame rate is taken when the average one is unknown.
    if (st->avg_frame_rate.num != 0 && st->avg_frame_rate.den != 0)
      FFrameRate = st->avg_frame_rate;
    else
      FFrameRate = st->r_frame_rate;
  }
  FDesireVideoIndex = index;
  FSeekIndex = index;
  return index;
}

int TFFDecoder::SelectAudioStream(int AStreamIndex) {
  const int index = SelectStream(AStreamIndex, AVMEDIA_TYPE_AUDIO, FDesireAudioIndex, FFirstAudioStreamIndex,
                                 "no audio stream.", "stream #%d is not audio stream.");
  if (index < 0) return -1;
  // Switching the audio stream drops the pending block and the resampler, because both belong to
  // the old stream's format.
  if (index != FDesireAudioIndex) {
    ResetWaveInfo();
    FreeResampler();
  }
  FDesireAudioIndex = index;
  FSeekIndex = index;
  return index;
}

// The old PTS is saved in FLastPTS before it is cleared, for StorePicture's extrapolation and the
// backward search. The picture buffer itself is kept for reuse.
void TFFDecoder::ResetPicture() {
  if (FPicture.PTS != AV_NOPTS_VALUE) FLastPTS = FPicture.PTS;
  FPicture.PixFmt = AV_PIX_FMT_NONE;
  FPicture.Width = FPicture.Height = -1;
  FPicture.IsKeyFrame = false;
  FPicture.PictureType = AV_PICTURE_TYPE_NONE;
  FPicture.PTS = FPicture.OriginalDTS = FPicture.OriginalPTS = AV_NOPTS_VALUE;
  FPicture.StreamIndex = -1;
  FPicture.Position = -1;
  FPicture.Ready = false;
}

void TFFDecoder::ResetWaveInfo() {
  FWaveInfo = TWaveInfo();
  // The block's bytes are gone, so nothing of it may be handed out any more.
  FRemainsAudioSize = 0;
}

void TFFDecoder::FreeResampler() { FAudioSwrCtx.reset(); }

// Video needs a known frame size before anything is opened. A decoder already open for the same
// stream is reused. Otherwise the old one is dropped first, so a failed open leaves none.
// pkt_timebase is set in the comma expression, after the parameters are copied and before
// avcodec_open2.
bool TFFDecoder::OpenDecoder(int index, TCodecContextPtr& codec, int& codecStream, bool audio) {
  const AVStream* st = FFileHandle->streams[index];
  const AVCodecParameters* par = st->codecpar;
  if (!audio && (par->width == 0 || par->height == 0)) {
    ReportMessage(llError, "frame size of codec is invalid.");
    return false;
  }
  if (codec && codecStream == index) return true;
  codec.reset();
  codecStream = -1;
  const AVCodec* dec = avcodec_find_decoder(par->codec_id);
  if (!dec) {
    ReportF(llError, "Unsupported codec (id=%d) for input file stream #%d", static_cast<int>(par->codec_id), index);
    return false;
  }
  TCodecContextPtr ctx(avcodec_alloc_context3(dec));
  if (!ctx || avcodec_parameters_to_context(ctx.get(), par) < 0 ||
      (ctx->pkt_timebase = st->time_base, avcodec_open2(ctx.get(), dec, nullptr) < 0)) {
    ReportF(llError, "Error while opening codec for input file stream #%d", index);
    return false;
  }
  codec = std::move(ctx);
  codecStream = index;
  return true;
}

bool TFFDecoder::OpenVideoDecoder(int index) { return OpenDecoder(index, FCodec, FCodecStream, false); }
bool TFFDecoder::OpenAudioDecoder(int index) { return OpenDecoder(index, FAudioCodec, FAudioCodecStream, true); }

bool TFFDecoder::Seek(int64_t APTS, TSeekFlags ASeekFlags) { return SeekTo(APTS, ASeekFlags, false); }

// Without sfByte, APTS is in microseconds from the stream's start and is moved into the seek
// stream's time base. With sfByte it is a byte offset passed unchanged. Example: 2 s on a 1/90000
// stream starting at 3600 gives 180000 + 3600 = 183600.
bool TFFDecoder::SeekTo(int64_t APTS, TSeekFlags ASeekFlags, bool forwardOnly) {
  if (!CanSeek()) return false;
  AVFormatContext* ctx = FFileHandle;
  if (ctx->pb) ReportF(llDebug, "current position %" PRId64 " bytes", avio_tell(ctx->pb));

  int64_t target = APTS;
  const bool videoSeekStream = FSeekIndex >= 0 && FSeekIndex < FStreamCount &&
                               ctx->streams[FSeekIndex]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
  // A target of exactly 0 on a video stream moves back by half a frame; at 25 fps it becomes
  // -20000 µs, before the start offset is added.
  if (APTS == 0 && FFrameRate.den != 0 && videoSeekStream) target = -(FrameDuration(FFrameRate) / 2);

  if (!(ASeekFlags & sfByte)) {
    int64_t offset;
    if (FSeekIndex < 0) {
      offset = ctx->start_time;
    } else {
      AVStream* st = ctx->streams[FSeekIndex];
      RepairTimeBase(st);
      target = av_rescale_q(target, AV_TIME_BASE_Q, st->time_base);
      offset = st->start_time;
    }
    if (offset != AV_NOPTS_VALUE) target += offset;
  }

  // The decoders are flushed and the picture and audio state cleared before the seek itself, so
  // nothing decoded before it can come out after it, even when the seek fails.
  if (FCodec) avcodec_flush_buffers(FCodec.get());
  if (FAudioCodec) avcodec_flush_buffers(FAudioCodec.get());
  FEOF = FEOFpkt = false;
  ResetPicture();
  ResetWaveInfo();

  const int flags = static_cast<int>(ASeekFlags & (sfBackward | sfByte | sfAny | sfFrame));
  // Over the whole range the library lands on the key frame at or before a target that is not
  // negative. Stepping to the next key frame needs the first one at or after the target instead.
  const int64_t minTs = forwardOnly ? target : INT64_MIN;
  // If the range seek fails, a plain seek is tried, and then one with the backward flag flipped.
  int ret = avformat_seek_file(ctx, FSeekIndex, minTs, target, INT64_MAX, flags);
  if (ret < 0) {
    ret = av_seek_frame(ctx, FSeekIndex, target, flags);
    if (ret < 0) ret = av_seek_frame(ctx, FSeekIndex, target, flags ^ AVSEEK_FLAG_BACKWARD);
  }
  if (ret < 0) {
    if (ASeekFlags & sfByte)
      ReportF(llError, "could not seek to position %" PRId64 " bytes", APTS);
    else
      ReportF(llError, "could not seek to position %0.3f seconds", APTS / 1000000.0);
    return false;
  }
  if (ctx->pb) ReportF(llDebug, "seek to position %" PRId64 " bytes", avio_tell(ctx->pb));
  return true;
}

// Reads until a packet of the wanted stream arrives and drops all others. The first read failure
// other than EAGAIN is not reported: it sets FEOFpkt and returns true with flush set, so the
// caller can drain its decoder. The next failure sets FEOF when it is the end of the file and
// returns false. EAGAIN returns false and leaves both flags as they were.
bool TFFDecoder::ReadPacket(int streamIndex, TPacketPtr& pkt, bool& flush) {
  for (;;) {
    FLastRead = av_gettime();
    const int ret = av_read_frame(FFileHandle, pkt.get());
    if (ret < 0) {
      if (ret == AVERROR(EAGAIN)) {
        ReportMessage(llInfo, "no data, please try again.");
        return false;
      }
      if (FEOFpkt) {
        if (ret == AVERROR_EOF || ret == -32 || (FFileHandle->pb && avio_feof(FFileHandle->pb))) {
          ReportMessage(llInfo, "stream eof reached.");
          FEOF = true;
        } else {
          ReportF(llInfo, "unknown error #%d.", ret);
        }
        return false;
      }
      // The demuxer has run dry: one flush packet lets the decoder hand out what it still holds.
      FEOFpkt = true;
      flush = true;
      return true;
    }
    if (pkt->stream_index == streamIndex) {
      flush = false;
      return true;
    }
    av_packet_unref(pkt.get());
  }
}

// Hands out the next picture of the selected video stream, copied into FPicture by StorePicture.
bool TFFDecoder::Decode(int AStreamIndex) {
  const int s = SelectVideoStream(AStreamIndex);
  if (s < 0) return false;
  if (FPicture.Ready && IsImage2()) return true;
  if (FEOF && FEOFpkt) {
    ReportMessage(llInfo, "stream eof reached.");
    return false;
  }
  if (!OpenVideoDecoder(s)) return false;

  AVFrame* frame = FDecodedFrame.get();
  // Each pass first asks for a finished frame and reads only when none is ready. After the flush
  // packet, the loop keeps receiving until the decoder is drained; then ReadPacket fails again and
  // Decode returns false.
  for (;;) {
    // A picture that the decoder already holds comes out before anything more is read.
    if (avcodec_receive_frame(FCodec.get(), frame) == 0) break;
    bool flush = false;
    if (!ReadPacket(s, FPacket, flush)) return false;
    if (flush) {
      avcodec_send_packet(FCodec.get(), nullptr);
      continue;
    }
    FLastPacketFlags = FPacket->flags;
    // A packet the decoder refuses is skipped, as a damaged one would be.
    avcodec_send_packet(FCodec.get(), FPacket.get());
    av_packet_unref(FPacket.get());
  }

  LogF(llDebug, "pkt.st_idx=%d, dts=%" PRId64 ", pts=%" PRId64 ", flags=%d, pict_type=%d(%s)", s, frame->pkt_dts,
       frame->pts, FLastPacketFlags, static_cast<int>(frame->pict_type), PictureTypeName(frame->pict_type));
  TAVPicture picture;
  for (int i = 0; i < 4; ++i) {
    picture.data[i] = frame->data[i];
    picture.linesize[i] = frame->linesize[i];
  }
  // The deinterlace buffer grows to the frame's size and is reused. A failed allocation, an
  // unsupported format or a failed layout turns deinterlacing off for this decoder, and the frame
  // is then stored as decoded.
  if (FDeinterlace) {
    const AVPixelFormat fmt = static_cast<AVPixelFormat>(frame->format);
    const int size = av_image_get_buffer_size(fmt, frame->width, frame->height, 1);
    bool ok = size > 0;
    if (ok && static_cast<size_t>(size) > FDeintBuf.size()) {
      try {
        FDeintBuf.resize(size);
      } catch (const std::bad_alloc&) {
        LogF(llError, "deinterlace buffer malloc error.");
        FDeinterlace = false;
        ok = false;
      }
    }
    if (FDeinterlace) {
      TAVPicture deint;
      if (ok && CanDeinterlace(fmt) &&
          av_image_fill_arrays(deint.data, deint.linesize, FDeintBuf.data(), fmt, frame->width, frame->height, 1) >= 0) {
        const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(fmt);
        // Only the first three planes are filtered, and chroma sizes use the format's shifts
        // rounded up, so a 1919-wide 4:2:0 frame has 960-wide chroma planes.
        for (int p = 0; p < 3 && deint.data[p]; ++p) {
          const int w = p == 0 ? frame->width : AV_CEIL_RSHIFT(frame->width, desc->log2_chroma_w);
          const int h = p == 0 ? frame->height : AV_CEIL_RSHIFT(frame->height, desc->log2_chroma_h);
          DeinterlacePlane(deint.data[p], deint.linesize[p], frame->data[p], frame->linesize[p], w, h);
        }
        picture = deint;
      } else {
        LogF(llError, "deinterlacing failed.");
        FDeinterlace = false;
      }
    }
  }
  StorePicture(frame, picture, s);
  av_frame_unref(frame);
  return true;
}

// The buffer only grows, so a smaller frame reuses a bigger buffer. The pixels are copied, so
// FPicture stays valid after the frame is unreferenced.
void TFFDecoder::StorePicture(const AVFrame* frame, const TAVPicture& picture, int streamIndex) {
  const AVPixelFormat fmt = static_cast<AVPixelFormat>(frame->format);
  const int size = av_image_get_buffer_size(fmt, frame->width, frame->height, 1);
  if (size > FPicture.Size) {
    FPicture.Buffer = std::vector<uint8_t>(size);
    FPicture.Size = size;
  }
  FPicture.PixFmt = fmt;
  FPicture.Width = frame->width;
  FPicture.Height = frame->height;
  FPicture.IsKeyFrame = frame->key_frame == 1;
  FPicture.PictureType = frame->pict_type;

  // The libraries' own best guess from the reordered PTS and the DTS of the picture.
  const int64_t p = frame->best_effort_timestamp;
  int64_t guess = AV_NOPTS_VALUE;
  // With no library timestamp after the flush packet, the time is extrapolated from the last two
  // pictures, so pictures at 40000 and 80000 µs give 120000 for the next.
  if (p == AV_NOPTS_VALUE && FEOFpkt && FLastPTS != AV_NOPTS_VALUE && FPicture.PTS != AV_NOPTS_VALUE)
    guess = FPicture.PTS + (FPicture.PTS - FLastPTS);
  if (FPicture.PTS != AV_NOPTS_VALUE) FLastPTS = FPicture.PTS;
  // The stored PTS is in microseconds from the stream's start, so p = 183600 in 1/90000 with a
  // start of 3600 gives 2000000.
  if (p != AV_NOPTS_VALUE) {
    const AVStream* st = FFileHandle->streams[streamIndex];
    const int64_t fromStart = st->start_time != AV_NOPTS_VALUE ? p - st->start_time : p;
    FPicture.PTS = av_rescale_q(fromStart, st->time_base, AV_TIME_BASE_Q);
    LogF(llDebug, "decode PTS: %0.3f", FPicture.PTS / 1000000.0);
  } else {
    FPicture.PTS = guess;
  }
  FPicture.OriginalDTS = frame->pkt_dts;
  FPicture.OriginalPTS = frame->pts;
  FPicture.StreamIndex = streamIndex;
  FPicture.Position = frame->pkt_pos;
  av_image_fill_arrays(FPicture.Picture.data, FPicture.Picture.linesize, FPicture.Buffer.data(), fmt, frame->width,
                       frame->height, 1);
  av_image_copy(FPicture.Picture.data, FPicture.Picture.linesize, const_cast<const uint8_t**>(picture.data),
                picture.linesize, fmt, frame->width, frame->height);
  FPicture.Ready = true;
}

// Seeks one frame past the current picture with the minimum set at the target, so the library must
// land on a key frame at or after it, then decodes the first picture there. Without a positive
// current PTS the target is one frame in.
bool TFFDecoder::DecodeNextKeyFrame(int AStreamIndex) {
  if (SelectVideoStream(AStreamIndex) < 0) return false;
  const int64_t d = FrameDuration(FFrameRate);
  const int64_t target = FPicture.PTS != AV_NOPTS_VALUE && FPicture.PTS > 0 ? FPicture.PTS + d : d;
  return SeekTo(target, 0, true) && Decode(AStreamIndex);
}

// The reference r is the current PTS, else the last one, else the file's duration. Each pass seeks
// one frame duration further back; at 25 fps with r = 2000000, the seeks go to 1960000, 1920000
// and so on. The search returns on the first picture before r, at or below 0, or equal to r once
// the step has passed r.
bool TFFDecoder::DecodePreviousKeyFrame(int AStreamIndex) {
  if (SelectVideoStream(AStreamIndex) < 0) return false;
  const int64_t d = FrameDuration(FFrameRate);
  int64_t r = 0;
  if (FPicture.PTS != AV_NOPTS_VALUE)
    r = FPicture.PTS;
  else if (FLastPTS != AV_NOPTS_VALUE)
    r = FLastPTS;
  else if (FFileHandle->duration != AV_NOPTS_VALUE)
    r = FFileHandle->duration;
  AVIOContext* pb = FFileHandle->pb;
  const int64_t s = pb ? avio_tell(pb) : -1;
  for (int64_t n = 1;; ++n) {
    const int64_t b = pb ? avio_tell(pb) : -1;
    Seek(r - n * d, sfBackward);
    if (pb) {
      const int64_t now = avio_tell(pb);
      // While the reader still sits at or past its starting byte, and has moved since the previous
      // pass, the seek has not got before the current picture, so the next step back is taken
      // without decoding.
      if (now >= s && s > 0 && now != b && n * d <= r) continue;  // not yet before the current picture
    }
    if (Decode(AStreamIndex)) {
      const int64_t pts = FPicture.PTS;
      if (pts < r || pts <= 0 || (pts == r && n * d > r)) return true;
    } else if (n * d > r || FEOF) {
      FLastErrMsg = "Could not seek to the previous key-frame. " + FLastErrMsg;
      return false;
    }
  }
}

// Steps to the key frame before the current picture c, then decodes forward until a picture lies
// after c minus two frame durations. At 25 fps with c = 2000000 the limit is 1920000, so the first
// picture after it ends the walk. Reaching c itself returns on one more key frame step back.
bool TFFDecoder::DecodePreviousFrame(int AStreamIndex) {
  if (SelectVideoStream(AStreamIndex) < 0) return false;
  const int64_t d = FrameDuration(FFrameRate);
  int64_t c = 0;
  if (FPicture.PTS != AV_NOPTS_VALUE)
    c = FPicture.PTS;
  else if (FLastPTS != AV_NOPTS_VALUE)
    c = FLastPTS;
  const int64_t limit = c - 2 * d;
  if (!DecodePreviousKeyFrame(AStreamIndex)) return false;
  for (;;) {
    if (FPicture.PTS > limit) return true;
    if (!Decode(AStreamIndex)) return false;
    if (FPicture.PTS == c && DecodePreviousKeyFrame(AStreamIndex)) return true;
  }
}

// On a failed conversion the bitmap is still sized to the picture in the converter's pixel layout
// and filled with zero bytes before false is returned.
bool TFFDecoder::CopyToBitmap(TBitmap& ABitmap) {
  if (!FPicture.Ready) {
    ReportMessage(llError, "picture not ready, please decode first");
    return false;
  }
  if (!FFormatConv.PictureToRGB(FPicture.Picture, FPicture.PixFmt, FPicture.Width, FPicture.Height, true)) {
    ABitmap.SetPixelFormat(FFormatConv.BMPPixFmt());
    ABitmap.SetSize(FPicture.Width, FPicture.Height);
    if (!ABitmap.Empty()) memset(ABitmap.Data(), 0, static_cast<size_t>(ABitmap.Stride()) * ABitmap.Height());
    ReportMessage(llError, FFormatConv.LastErrMsg());
    return false;
  }
  ABitmap = FFormatConv.Bitmap();
  return true;
}

const TDIB* TFFDecoder::GetBitmapPtr() {
  if (!FPicture.Ready) {
    ReportMessage(llError, "picture not ready, please decode first");
    return nullptr;
  }
  if (!FFormatConv.PictureToRGB(FPicture.Picture, FPicture.PixFmt, FPicture.Width, FPicture.Height, false)) {
    ReportMessage(llError, FFormatConv.LastErrMsg());
    return nullptr;
  }
  return FFormatConv.DIB();
}

// The reader's byte position, or -1 with a warning when there is no file or no I/O context.
int64_t TFFDecoder::GetPosition() {
  if (!FFileHandle) {
    ReportMessage(llWarning, "file not loaded.");
    return -1;
  }
  if (!FFileHandle->pb) {
    ReportMessage(llWarning, "cannot get position");
    return -1;
  }
  return avio_tell(FFileHandle->pb);
}

// ---- audio ------------------------------------------------------------------------------------

void TFFDecoder::AppendAudioFrame(const AVFrame* frame) {
  // Gathers every frame of one packet into per-plane byte buffers: one plane per channel for
  // planar formats, a single interleaved plane otherwise. FDecodedAudioSize counts the bytes over
  // all planes; 1024 stereo float-planar samples add 4096 bytes to each of two planes, 8192 in
  // all.
  const AVSampleFormat fmt = static_cast<AVSampleFormat>(frame->format);
  const int channels = frame->ch_layout.nb_channels;
  const int bps = av_get_bytes_per_sample(fmt);
  const bool planar = av_sample_fmt_is_planar(fmt) != 0;
  const size_t planes = planar ? channels : 1;
  const size_t planeBytes = static_cast<size_t>(bps) * frame->nb_samples * (planar ? 1 : channels);
  // A change of layout inside one packet starts the gathering afresh with the new layout.
  if (FDecodedAudioSize > 0 && (fmt != FDecodedFormat || frame->sample_rate != FDecodedRate ||
                                av_channel_layout_compare(&frame->ch_layout, &FInputChannelLayout) != 0)) {
    FDecodedAudioSize = 0;
  }
  if (FDecodedAudioSize == 0) {
    FDecodedAudioPlanes.resize(planes);
    for (auto& p : FDecodedAudioPlanes) p.clear();
    FDecodedFormat = fmt;
    FDecodedRate = frame->sample_rate;
    av_channel_layout_uninit(&FInputChannelLayout);
    av_channel_layout_copy(&FInputChannelLayout, &frame->ch_layout);
  }
  for (size_t p = 0; p < planes; ++p) {
    auto& buf = FDecodedAudioPlanes[p];
    buf.insert(buf.end(), frame->extended_data[p], frame->extended_data[p] + planeBytes);
  }
  FDecodedAudioSize += static_cast<int>(planeBytes * planes);
}

// Reads packets until one yields samples, converts them to the wanted format and fills FWaveInfo.
// Each packet starts from empty, so a block that ReadAudio has not finished handing out is lost.
bool TFFDecoder::DecodeAudio(int AStreamIndex) {
  const int s = SelectAudioStream(AStreamIndex);
  if (s < 0) return false;
  if (FEOF && FEOFpkt) {
    ReportMessage(llInfo, "stream eof reached.");
    return false;
  }
  if (!OpenAudioDecoder(s)) return false;
  FLastPTS = AV_NOPTS_VALUE;

  AVFrame* frame = FAudioDecodedFrame.get();
  AVPacket* pkt = FPacket.get();
  for (;;) {
    bool flush = false;
    if (!ReadPacket(s, FPacket, flush)) return false;
    ResetWaveInfo();
    FDecodedAudioSize = 0;
    // A flush packet (nullptr) drains the decoder after the input ends, and AVERROR_EOF from send
    // still lets the remaining frames be received.
    int ret = avcodec_send_packet(FAudioCodec.get(), flush ? nullptr : pkt);
    if (ret < 0 && ret != AVERROR_EOF) {
      LogF(llError, "Error while decoding audio stream #%d: %s", s, ErrorText(ret).c_str());
    } else {
      for (int frames = 0;; ++frames) {
        ret = avcodec_receive_frame(FAudioCodec.get(), frame);
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) break;
        if (ret < 0) {
          LogF(llError, "Error while decoding audio stream #%d: %s", s, ErrorText(ret).c_str());
          break;
        }
        if (frames > 0) LogF(llWarning, "Multiple frames in a packet from stream %d", s);
        AppendAudioFrame(frame);
        av_frame_unref(frame);
      }
    }
    // A packet that produced nothing, because the decoder is still filling or decoding failed, is
    // dropped and the next one is read.
    if (FDecodedAudioSize == 0) {
      av_packet_unref(pkt);
      continue;
    }
    LogF(llDebug, "pkt.st_idx=%d, dts=%" PRId64 ", pts=%" PRId64 ", flags=%d, samples data size=%d", s, pkt->dts,
         pkt->pts, pkt->flags, FDecodedAudioSize);
    if (!ConvertAudio(s)) {
      av_packet_unref(pkt);
      return false;
    }
    const AVStream* st = FFileHandle->streams[s];
    FWaveInfo.Channels = FDesireAudioChannels;
    FWaveInfo.SampleRate = FDesireAudioSampleRate;
    FWaveInfo.SampleFormat = FDesireAudioSampleFormat;
    FWaveInfo.BytesPerSample = av_get_bytes_per_sample(FDesireAudioSampleFormat);
    FWaveInfo.BytesPerSecond = FWaveInfo.SampleRate * FWaveInfo.Channels * FWaveInfo.BytesPerSample;
    // The block's time comes from the packet's DTS, or its PTS when the DTS is missing, in
    // microseconds from the stream's start; with neither it is AV_NOPTS_VALUE.
    int64_t p = pkt->dts != AV_NOPTS_VALUE ? pkt->dts : pkt->pts;
    if (p != AV_NOPTS_VALUE) {
      if (st->start_time != AV_NOPTS_VALUE) p -= st->start_time;
      FWaveInfo.PTS = av_rescale_q(p, st->time_base, AV_TIME_BASE_Q);
      LogF(llDebug, "decode PTS: %0.3f", FWaveInfo.PTS / 1000000.0);
    } else {
      FWaveInfo.PTS = AV_NOPTS_VALUE;
    }
    FWaveInfo.OriginalDTS = pkt->dts;
    FWaveInfo.OriginalPTS = pkt->pts;
    FWaveInfo.StreamIndex = s;
    FWaveInfo.Ready = true;
    // The duration in microseconds follows from the byte count: 19200 bytes of 16-bit stereo at
    // 48000 Hz give 1000000 / 2 × 19200 / 96000 = 100000 µs.
    FWaveInfo.Duration = static_cast<int64_t>(1000000 / FWaveInfo.BytesPerSample) * FWaveInfo.Size /
                         (static_cast<int64_t>(FWaveInfo.SampleRate) * FWaveInfo.Channels);
    av_packet_unref(pkt);
    return true;
  }
}

bool TFFDecoder::ConvertAudio(int streamIndex) {
  const int inCh = FInputChannelLayout.nb_channels;
  const int inRate = FDecodedRate;
  const AVSampleFormat inFmt = FDecodedFormat;
  // The input format is remembered, and a change from an earlier one is logged and drops the
  // resampler. The output layout is copied from the input only when the channel counts match and
  // the input order is known; otherwise it stays empty and a default is used later.
  if (inCh != FResampleChannels || inRate != FResampleSampleRate || inFmt != FResampleSampleFormat) {
    if (FResampleChannels != -1) {
      const char* oldName = av_get_sample_fmt_name(static_cast<AVSampleFormat>(FResampleSampleFormat));
      const char* newName = av_get_sample_fmt_name(inFmt);
      LogF(llInfo, "Audio stream #%d frame changed from rate:%d fmt:%s ch:%d to rate:%d fmt:%s ch:%d", streamIndex,
           FResampleSampleRate, oldName ? oldName : "?", FResampleChannels, inRate, newName ? newName : "?", inCh);
      FreeResampler();
    }
    FResampleChannels = inCh;
    FResampleSampleRate = inRate;
    FResampleSampleFormat = inFmt;
    av_channel_layout_uninit(&FAudioChannelLayout);
    if (inCh == FDesireAudioChannels && FInputChannelLayout.order != AV_CHANNEL_ORDER_UNSPEC)
      av_channel_layout_copy(&FAudioChannelLayout, &FInputChannelLayout);
  }
  const int t = FDecodedAudioSize;
  const int outCh = FDesireAudioChannels;
  const int outRate = FDesireAudioSampleRate;
  const AVSampleFormat outFmt = FDesireAudioSampleFormat;
  // When nothing differs, the block points straight into the first decoded plane, without copying.
  if (inCh == outCh && inRate == outRate && inFmt == outFmt) {
    FWaveInfo.Buffer = FDecodedAudioPlanes[0].data();
    FWaveInfo.Size = t;
    return true;
  }
  const int inBps = av_get_bytes_per_sample(inFmt);
  const int outBps = av_get_bytes_per_sample(outFmt);
  if (inCh <= 0 || inRate <= 0 || inBps <= 0 || outCh <= 0 || outRate <= 0 || outBps <= 0) {
    ReportF(llError, "Can not resample %d channels @ %d Hz to %d channels @ %d Hz", inCh, inRate, outCh, outRate);
    return false;
  }
  // The output capacity in samples is the input rescaled to the output rate, doubled, padded by
  // 10000, and never below the byte count t. Example: 1024 stereo float samples (t = 8192) from
  // 44100 to 48000 Hz give 1115, then 12230 samples, which is 48920 bytes for 16-bit stereo.
  // Anything beyond INT32_MAX bytes is refused.
  const int64_t inSamples = t / (static_cast<int64_t>(inBps) * inCh);
  int64_t n = (t + static_cast<int64_t>(inBps) * inCh - 1) / (static_cast<int64_t>(inBps) * inCh);
  n = (n * outRate + inRate) / inRate;
  n = n * 2 + 10000;
  n = std::max<int64_t>(n, t);
  const int64_t bytes = n * outBps * outCh;
  if (bytes > INT32_MAX) {
    ReportMessage(llError, "Buffer sizes too large in DecodeAudio");
    return false;
  }
  if (FResampledAudioBuffer.size() < static_cast<size_t>(bytes)) {
    try {
      FResampledAudioBuffer.resize(bytes);
    } catch (const std::bad_alloc&) {
      ReportMessage(llError, "Out of memory in DecodeAudio");
      return false;
    }
  }
  FResampledAudioSize = static_cast<uint32_t>(FResampledAudioBuffer.size());

  if (!FAudioSwrCtx) {
    // The kept layout only serves while it still has the wanted number of channels.
    AVChannelLayout outLayout{};
    if (FAudioChannelLayout.nb_channels == outCh)
      av_channel_layout_copy(&outLayout, &FAudioChannelLayout);
    else
      av_channel_layout_default(&outLayout, outCh);
    AVChannelLayout inLayout{};
    if (FInputChannelLayout.order != AV_CHANNEL_ORDER_UNSPEC)
      av_channel_layout_copy(&inLayout, &FInputChannelLayout);
    else
      av_channel_layout_default(&inLayout, inCh);
    // A failed swr_init frees the context, and a failed allocation leaves it null, so either way
    // no resampler is kept and an error is reported.
    SwrContext* swr = nullptr;
    if (swr_alloc_set_opts2(&swr, &outLayout, outFmt, outRate, &inLayout, inFmt, inRate, 0, nullptr) >= 0 &&
        swr_init(swr) < 0) {
      LogF(llFatal, "swr_init() failed");
      swr_free(&swr);
    }
    FAudioSwrCtx.reset(swr);
    av_channel_layout_uninit(&outLayout);
    av_channel_layout_uninit(&inLayout);
    if (!FAudioSwrCtx) {
      ReportF(llError, "Can not resample %d channels @ %d Hz to %d channels @ %d Hz", inCh, inRate, outCh, outRate);
      return false;
    }
    LogF(llInfo, "need resample %d channels @ %d Hz to %d channels @ %d Hz", inCh, inRate, outCh, outRate);
  }
  std::vector<const uint8_t*> in(FDecodedAudioPlanes.size());
  for (size_t i = 0; i < in.size(); ++i) in[i] = FDecodedAudioPlanes[i].data();
  uint8_t* out[1] = {FResampledAudioBuffer.data()};
  // Only whole input samples are passed, and the capacity is the buffer's sample count. The
  // resampler may keep samples back, so got can be smaller than the input, or 0.
  const int got = swr_convert(FAudioSwrCtx.get(), out, static_cast<int>(bytes / (outBps * outCh)), in.data(),
                              static_cast<int>(inSamples));
  if (got < 0) {
    ReportF(llError, "Can not resample %d channels @ %d Hz to %d channels @ %d Hz", inCh, inRate, outCh, outRate);
    return false;
  }
  FWaveInfo.Buffer = FResampledAudioBuffer.data();
  FWaveInfo.Size = got * outCh * outBps;
  return true;
}

// Hands out the current block in pieces: each call copies up to ACount bytes from where the last
// one stopped, and decodes a new block only when the old one is used up. A 4096-byte block read
// with ACount 1500 gives 1500, 1500, 1096, then a new block. A null buffer returns the count
// without using anything up, and -1 means no further audio.
int TFFDecoder::ReadAudio(uint8_t* ABuffer, int ACount, int AStreamIndex) {
  if (FRemainsAudioSize <= 0) {
    // The resampler may hold a block's samples back; such an empty block is skipped.
    do {
      if (!DecodeAudio(AStreamIndex)) return -1;
    } while (FWaveInfo.Size <= 0);
    FRemainsAudioSize = FWaveInfo.Size;
  }
  const int n = std::max(0, std::min(ACount, FRemainsAudioSize));
  if (ABuffer && n > 0) {
    memcpy(ABuffer, FWaveInfo.Buffer + (FWaveInfo.Size - FRemainsAudioSize), n);
    FRemainsAudioSize -= n;
  }
  return n;
}

}  // namespace tellamo
