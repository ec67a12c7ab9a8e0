// The media probe: opening a file, counting its streams and the stream information records.
#include "decoder/FFDecode.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "decoder/FFDecodeParts.h"
#include "runtime/FFLoad.h"
#include "runtime/Synchronize.h"
#include "runtime/TextFormat.h"
#include "runtime/UnicodeProtocol.h"

extern "C" {
#include <libavutil/mathematics.h>
#include <libavutil/opt.h>
#include <libavutil/time.h>
#include <libswscale/swscale.h>
}

namespace tellamo {

using ffdecode::ErrorText;
using ffdecode::RepairTimeBase;
using ffdecode::Tag;

namespace {

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

// An integer tag; 0 when absent or not a number.
int32_t IntTag(const AVDictionary* dict, const char* key) {
  const std::string text = Trim(Tag(dict, key));
  if (text.empty()) return 0;
  char* end = nullptr;
  errno = 0;
  const long v = strtol(text.c_str(), &end, 10);
  // A number must fill the whole trimmed text: " 7 " gives 7, while "3/12" gives 0.
  if (errno != 0 || end == text.c_str() || *end != '\0') return 0;
  return static_cast<int32_t>(v);
}

// The size of a file on disk, -1 when there is none.
int64_t DiskFileSize(const std::string& url) {
  // The error_code overloads report failure as -1 instead of throwing.
  std::error_code ec;
  const std::filesystem::path p(UnicodeURLPath(url));
  if (!std::filesystem::is_regular_file(p, ec)) return -1;
  const auto size = std::filesystem::file_size(p, ec);
  return ec ? -1 : static_cast<int64_t>(size);
}

// Without an I/O context the size is 0; avio_size may also return a negative error.
int64_t DemuxerFileSize(AVFormatContext* ctx) { return ctx->pb ? avio_size(ctx->pb) : 0; }

int64_t RescaleToMicroseconds(int64_t v, AVRational tb) {
  // Unknown times become -1 rather than being rescaled.
  return v == AV_NOPTS_VALUE ? -1 : av_rescale_q(v, tb, AV_TIME_BASE_Q);
}

int32_t ClampInt(int64_t v) {
  // Saturates instead of wrapping: 5000000000 becomes 2147483647.
  return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// Option lookup among codec options with the flags of one decoder.
bool HasCodecOption(const AVCodec* codec, const char* name, int flags) {
  const AVClass* cc = avcodec_get_class();
  // The fake-object search looks through the class without needing an instance: first the generic
  // codec options, then the decoder's private ones.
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
      // A specifier that does not match (0) or is invalid (negative) leaves the option out for
      // this stream.
      if (avformat_match_stream_specifier(ctx, st, spec.c_str()) <= 0) continue;
    }
    // A name that is an option is stored as it is. Otherwise, for a video stream, "vfoo" is stored
    // as "foo" when "foo" is an option.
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
  TStreamOptions(const AVDictionary* opts, AVFormatContext* ctx) : FCount(ctx->nb_streams) {
    // After a failed allocation Get returns null, so stream discovery runs without per-stream
    // options.
    if (FCount == 0) return;
    FDicts = static_cast<AVDictionary**>(av_calloc(FCount, sizeof(AVDictionary*)));
    if (!FDicts) {
      av_log(nullptr, AV_LOG_ERROR, "Could not alloc memory for stream options.\n");
      return;
    }
    for (unsigned i = 0; i < FCount; ++i) FDicts[i] = FilterCodecOptions(opts, ctx, ctx->streams[i]);
  }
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

// opaque is the decoder set in OpenDemuxer. A nonzero result makes the blocking libav call give
// up.
int InterruptCallback(void* opaque) { return static_cast<TCustomDecoder*>(opaque)->ReadInterrupt(); }

// The fields that the stream information records share: language and codec for every kind,
// times and bit rate for the audio and video records.
template <class TInfo>
void FillStreamInfo(TInfo& info, AVStream* st) {
  info.Language = Tag(st->metadata, "language");
  info.CodecName = TCustomDecoder::CodecName(st);
  // The requires-expression picks at compile time whether the record has times; RepairTimeBase
  // changes the stream's time base in place before rescaling.
  if constexpr (requires { info.DurationScaled; }) {
    RepairTimeBase(st);
    info.StartTime = st->start_time;
    info.Duration = st->duration;
    info.StartTimeScaled = RescaleToMicroseconds(st->start_time, st->time_base);
    info.DurationScaled = RescaleToMicroseconds(st->duration, st->time_base);
    info.BitRate = ClampInt(st->codecpar->bit_rate);
  }
}

// Width over height of the displayed picture; 0 when the sample aspect ratio is unknown.
float DisplayAspectRatio(const AVCodecParameters* par) {
  const AVRational sar = par->sample_aspect_ratio;
  if (sar.num == 0 || sar.den == 0 || par->height == 0) return 0.0f;
  // 720x576 with SAR 16:15 gives 720 × 1.0667 / 576 = 1.3333.
  return static_cast<float>(par->width * (static_cast<double>(sar.num) / sar.den) / par->height);
}

}  // namespace

int64_t ffdecode::KnownFileSize(AVFormatContext* ctx) {
  const int64_t demuxed = DemuxerFileSize(ctx);
  if (demuxed > 0) return demuxed;
  const int64_t disk = ctx->url ? DiskFileSize(ctx->url) : -1;
  // When neither source gives a size, the demuxer's value is returned, which is 0 or negative.
  return disk >= 0 ? disk : demuxed;
}

// ---- option store -----------------------------------------------------------------------------

TCustomDecoder::TFFOptions::~TFFOptions() {
  av_dict_free(&format_opts);
  av_dict_free(&codec_opts);
}

void TCustomDecoder::TFFOptions::Reset(int swsFlags) {
  av_dict_free(&format_opts);
  av_dict_free(&codec_opts);
  // A small scaler context exists only as the object on which opt_default sets scaler options.
  sws_opts.reset(sws_getContext(16, 16, AVPixelFormat(0), 16, 16, AVPixelFormat(0), swsFlags, nullptr, nullptr,
                                nullptr));
}

// ---- TCustomDecoder ---------------------------------------------------------------------------

TCustomDecoder::TCustomDecoder() {
  // With no file yet, the counts and first indexes start at -1.
  ResetOptions();
  UpdateStreamCounts();
}

TCustomDecoder::~TCustomDecoder() {
  // A derived decoder has closed its own part already; this closes the file itself.
  TCustomDecoder::CloseFile();
}

void TCustomDecoder::ResetOptions() { FOptions.Reset(Fsws_flags); }

bool TCustomDecoder::AVLibLoaded() { return FFLoader().Loaded(DecoderLibraries); }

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

void TCustomDecoder::ReportMessage(TLogLevel level, const std::string& text) {
  // FLastErrMsg keeps only the latest report; LogF logs without touching it.
  FLastErrMsg = text;
  FFLogger().Log(this, level, text);
}

void TCustomDecoder::ReportF(TLogLevel level, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string text = FormatV(fmt, ap);
  va_end(ap);
  ReportMessage(level, text);
}

void TCustomDecoder::LogF(TLogLevel level, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string text = FormatV(fmt, ap);
  va_end(ap);
  FFLogger().Log(this, level, text);
}

bool TCustomDecoder::opt_default(const std::string& opt, const std::string& arg) {
  if (!AVLibLoaded()) {
    ReportMessage(llError, "libav not loaded.");
    return false;
  }
  std::string name = opt;
  const size_t colon = name.find(':');
  // The specifier is cut off only for the lookup. The full key is stored, so FilterCodecOptions
  // can match it per stream.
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
  // Scaler options are tried only when neither dictionary took the name, and they are applied
  // right away, so a rejected value returns false.
  if (!accepted && av_opt_find(&sc, name.c_str(), nullptr, 0, search) && FOptions.sws_opts) {
    accepted = av_opt_set(FOptions.sws_opts.get(), name.c_str(), arg.c_str(), 0) >= 0;
  }
  return accepted;
}

bool TCustomDecoder::LoadFile(const std::string& AFileName, const std::string& AFormatName) {
  FFLoader().CheckLibAV(DecoderLibraries);
  // Options stored before this call survive the close and are used by the open.
  CloseBeforeLoading();
  const AVInputFormat* fmt = nullptr;
  if (!AFormatName.empty()) {
    fmt = av_find_input_format(AFormatName.c_str());
    if (!fmt) {
      ReportF(llError, "Unknown input format: %s", AFormatName.c_str());
      CloseFile();
      return false;
    }
  }
  if (!OpenDemuxer(AFileName, fmt) || !FindStreamInfo(AFileName)) {
    CloseFile();
    return false;
  }
  UpdateStreamCounts();
  // The options used for this load are cleared once it succeeds.
  ResetOptions();
  FForceFormat = AFormatName;
  return true;
}

void TCustomDecoder::CloseBeforeLoading() {
  // The options stored for this load stay.
  FLoading = true;
  try {
    CloseFile();
  } catch (...) {
    FLoading = false;
    throw;
  }
  FLoading = false;
}

bool TCustomDecoder::OpenDemuxer(const std::string& AFileName, const AVInputFormat* fmt) {
  AVFormatContext* ctx = avformat_alloc_context();
  if (!ctx) {
    FLastErrMsg = AFileName + ": " + ErrorText(AVERROR(ENOMEM));
    return false;
  }
  // The callback is installed before opening, so opening and probing can be cancelled or time out.
  ctx->interrupt_callback.callback = InterruptCallback;
  ctx->interrupt_callback.opaque = this;
  FOwnHandle = true;
  FLastRead = av_gettime();
  // A file opens nothing but itself unless the caller named its format.
  FInputGuard.reset();
  if (!fmt) {
    FInputGuard = std::make_unique<TInputGuard>();
    FInputGuard->Guard(ctx, AFileName);
  }

  const AVInputFormat* refused = nullptr;
  const int ret = OpenInputFile(&ctx, AFileName, fmt, &FOptions.format_opts, &refused);
  if (ret < 0) {
    // The library has freed the context.
    const std::string shown = UnicodeURLPath(AFileName);
    // A refused format's message comes first, then the guard's, then the library's error text.
    FLastErrMsg = refused          ? RefusedFormatMessage(shown, refused)
                  : GuardRefused() ? FInputGuard->Message()
                                   : shown + ": " + ErrorText(ret);
    return false;
  }
  // Ownership is taken only after a successful open; FFileHandle is the raw pointer the rest of
  // the code uses.
  FOwnedHandle.reset(ctx);
  FFileHandle = ctx;

  const AVDictionaryEntry* e = nullptr;
  // Each entry still left in format_opts is logged as not found.
  while ((e = av_dict_get(FOptions.format_opts, "", e, AV_DICT_IGNORE_SUFFIX)))
    LogF(llError, "Option %s not found, ignored.", e->key);
  return true;
}

bool TCustomDecoder::FindStreamInfo(const std::string& AFileName) {
  AVFormatContext* ctx = FFileHandle;
  // Asks the demuxer to generate missing presentation timestamps, which the decoder needs for
  // seeking and picture times.
  ctx->flags |= AVFMT_FLAG_GENPTS;
  DoBeforeFindStreamInfo();

  int found;
  {
    // The block scope frees the per-stream dictionaries right after discovery.
    TStreamOptions streamOpts(FOptions.codec_opts, ctx);
    FLastRead = av_gettime();
    found = avformat_find_stream_info(ctx, streamOpts.Get());
  }
  if (GuardRefused()) {
    // A playlist that names other files is not read, even when it opened without them.
    FLastErrMsg = FInputGuard->Message();
    return false;
  }
  if (found < 0) {
    FLastErrMsg = Format("%s: could not find codec parameters", UnicodeURLPath(AFileName).c_str());
    return false;
  }
  if (ctx->pb) {
    // Clears the end and error state left on the I/O context by probing, so later reads and seeks
    // start fresh.
    ctx->pb->eof_reached = 0;
    ctx->pb->error = 0;
  }
  return true;
}

void TCustomDecoder::DoBeforeFindStreamInfo() {
  if (!FOnBeforeFindStreamInfo) return;
  // The event runs on the main thread through Synchronize only when asked and called from another
  // thread.
  if (FTriggerEventInMainThread && !IsMainThread())
    Synchronize([this] { FOnBeforeFindStreamInfo(this, FFileHandle); });
  else
    FOnBeforeFindStreamInfo(this, FFileHandle);
}

int TCustomDecoder::ReadInterrupt() {
  // A raised stop signal always cancels. FLastRead set to INT64_MAX, or no positive timeout, turns
  // the timeout off.
  if (FStopSignal && FStopSignal->load()) return 1;
  const int64_t last = FLastRead.load();
  if (last == INT64_MAX || FReadTimeout <= 0) return 0;
  // FReadTimeout is in milliseconds and av_gettime in microseconds: 5000 ms allows 5000000 µs
  // since the last read.
  if (av_gettime() - last > static_cast<int64_t>(FReadTimeout) * 1000) {
    FFLogger().Log(this, llInfo, last == 0 ? "connecting/reading canceled" : "connecting/reading timeout");
    return 1;
  }
  return 0;
}

void TCustomDecoder::CloseFile() {
  if (!FLoading) {
    ResetOptions();
    FForceFormat.clear();
  }
  if (FFileHandle) {
    // Only an owned context is freed; a borrowed one is just forgotten.
    if (FOwnHandle) FOwnedHandle.reset();
    FInputGuard.reset();
    FFileHandle = nullptr;
  }
  FOwnHandle = false;
  UpdateStreamCounts();
}

void TCustomDecoder::SetFileHandle(AVFormatContext* Value) {
  if (Value == FFileHandle) return;
  FFLoader().CheckLibAV(DecoderLibraries);
  CloseFile();
  // A handle set here is borrowed, so RequireOwnHandle refuses seeking and decoding on it.
  FOwnHandle = false;
  FFileHandle = Value;
  UpdateStreamCounts();
}

void TCustomDecoder::UpdateStreamCounts() {
  FFileSize = -1;
  FStreamCount = FProgramCount = -1;
  FAudioStreamCount = FVideoStreamCount = FSubtitleStreamCount = -1;
  FFirstAudioStreamIndex = FFirstVideoStreamIndex = FFirstSubtitleStreamIndex = -1;
  // With no file every count stays at -1; with one, the counts start at 0, and a first index stays
  // -1 when no stream has that type.
  if (!FFileHandle) return;
  FFileSize = ffdecode::KnownFileSize(FFileHandle);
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

TFileStreamInfo TCustomDecoder::FileStreamInfo() {
  TFileStreamInfo info;
  if (!FFileHandle) {
    ReportMessage(llWarning, "file not loaded.");
    return info;
  }
  const AVDictionary* md = FFileHandle->metadata;
  info.StartTime = FFileHandle->start_time;
  // The duration is -1 when unknown, while StartTime is passed on as the demuxer holds it.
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

int TCustomDecoder::CheckStreamIndex(int AStreamIndex, AVMediaType type, int firstIndex) {
  const char* name = type == AVMEDIA_TYPE_AUDIO ? "audio" : type == AVMEDIA_TYPE_VIDEO ? "video" : "subtitle";
  if (!FFileHandle) {
    ReportMessage(llWarning, "file not loaded.");
    return -1;
  }
  int index = AStreamIndex;
  // Unlike SelectStream, the default first index is also range- and type-checked below.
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
  FillStreamInfo(info, st);
  const AVCodecParameters* par = st->codecpar;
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
  FillStreamInfo(info, st);
  const AVCodecParameters* par = st->codecpar;
  info.Height = par->height;
  info.Width = par->width;
  info.AspectRatio = DisplayAspectRatio(par);
  info.PixFmt = par->format;
  // The average frame rate is used when known, else the real base rate, as SelectVideoStream does.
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
  FillStreamInfo(info, FFileHandle->streams[index]);
  return info;
}

bool TCustomDecoder::IsStreamOfType(int AStreamIndex, AVMediaType type, const char*) {
  if (!FFileHandle) {
    ReportMessage(llWarning, "file not loaded.");
    return false;
  }
  // Here a negative index is invalid; there is no default stream.
  if (AStreamIndex < 0 || AStreamIndex >= FStreamCount) {
    ReportF(llError, "stream index #%d is invalid.", AStreamIndex);
    return false;
  }
  return FFileHandle->streams[AStreamIndex]->codecpar->codec_type == type;
}

bool TCustomDecoder::IsAudioStream(int i) { return IsStreamOfType(i, AVMEDIA_TYPE_AUDIO, "audio"); }
bool TCustomDecoder::IsVideoStream(int i) { return IsStreamOfType(i, AVMEDIA_TYPE_VIDEO, "video"); }
bool TCustomDecoder::IsSubtitleStream(int i) { return IsStreamOfType(i, AVMEDIA_TYPE_SUBTITLE, "subtitle"); }

std::string TCustomDecoder::CodecName(const AVStream* st) {
  const AVCodecParameters* par = st->codecpar;
  if (const AVCodec* dec = avcodec_find_decoder(par->codec_id)) {
    const std::string longName = dec->long_name ? Trim(dec->long_name) : "";
    if (!longName.empty()) return Format("%s(%s)", dec->name, longName.c_str());
    return dec->name;
  }
  // Used only when no decoder exists for this id.
  if (par->codec_id == AV_CODEC_ID_MPEG2TS) return "mpeg2ts";
  // Today's codec parameters carry no name of their own; the codec's descriptor names it.
  if (const AVCodecDescriptor* desc = avcodec_descriptor_get(par->codec_id)) {
    // The descriptor's name is cut to 32 characters and trimmed; an empty result falls through to
    // the tag.
    const std::string name = Trim(std::string(desc->name).substr(0, 32));
    if (!name.empty()) return name;
  }
  const uint32_t tag = par->codec_tag;
  const unsigned char c[4] = {static_cast<unsigned char>(tag & 0xff), static_cast<unsigned char>((tag >> 8) & 0xff),
                              static_cast<unsigned char>((tag >> 16) & 0xff), static_cast<unsigned char>(tag >> 24)};
  // The codec tag is shown as four characters, lowest byte first, only when each of them is
  // printable ASCII (32 to 126); otherwise only its hex value is shown.
  if (std::all_of(c, c + 4, [](unsigned char ch) { return ch >= 32 && ch <= 126; }))
    return Format("%c%c%c%c / 0x%04X", c[0], c[1], c[2], c[3], tag);
  return Format("0x%04x", tag);
}

}  // namespace tellamo
