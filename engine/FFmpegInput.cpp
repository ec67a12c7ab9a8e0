// Opening an input of a job: demuxer, raw-input parameters, decoders, stream analysis, seeking,
// the input stream records and attachment dumping.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <new>

#include "engine/FFmpeg.h"
#include "engine/OptionText.h"
#include "runtime/InputGuard.h"
#include "runtime/UnicodeProtocol.h"

extern "C" {
#include <libavutil/intreadwrite.h>
}

namespace tellamo {

using tellamo::opttext::Format;

namespace {

// Names longer than this are refused with ENAMETOOLONG before any demuxer is created. The message
// shows only this many leading bytes.
constexpr size_t kMaxFileNameBytes = 2047;

// Counts only successful opens (see OpenInputFormat), whether or not the later stream analysis
// succeeds. It is shared by every TCustomFFmpeg.
std::atomic<int64_t> gInputFilesOpened{0};

// A codec tag: a C integer literal, or else the first four characters (first in the lowest byte).
uint32_t ParseCodecTag(const std::string& text) {
  // strtoul with base 0 takes decimal, 0x hex or leading-0 octal. The number is used only when the
  // whole text was consumed. For "42", end reaches the terminator and the tag is 42. For "avc1",
  // parsing stops at 'a', so the bytes are used instead.
  char* end = nullptr;
  const unsigned long v = std::strtoul(text.c_str(), &end, 0);
  // The empty check is needed because strtoul leaves end at the terminator for "" as well, which
  // would otherwise give tag 0 by the numeric path.
  if (!text.empty() && end && *end == '\0') return static_cast<uint32_t>(v);
  // Text shorter than four characters is padded with zero bytes. For "ab" the result is 'a' | 'b'
  // << 8. Characters past the fourth are ignored.
  char b[4] = {0, 0, 0, 0};
  for (size_t i = 0; i < 4 && i < text.size(); ++i) b[i] = text[i];
  return static_cast<uint32_t>(static_cast<uint8_t>(b[0])) |
         static_cast<uint32_t>(static_cast<uint8_t>(b[1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[3])) << 24;
}

// A name that looks like a local file: no ":", a drive letter, or "file:".
bool LooksLocal(const std::string& name) {
  return name.find(':') == std::string::npos || (name.size() > 1 && name[1] == ':') ||
         name.rfind("file:", 0) == 0;
}

}  // namespace

int64_t TCustomFFmpeg::InputFilesOpened() { return gInputFilesOpened.load(); }

uint32_t TFFmpegCodecTag(const std::string& text) {
  // Makes the file-local tag parser callable from other files.
  return ParseCodecTag(text);
}

// Both an unknown name and a name of the wrong media type end in FatalErrorFmt. An example of the
// second is a video decoder named for an audio stream.
const AVCodec* TCustomFFmpeg::FindCodecByName(const std::string& name, AVMediaType type, bool encoder) {
  const char* kind = encoder ? "encoder" : "decoder";
  const AVCodec* codec = encoder ? avcodec_find_encoder_by_name(name.c_str()) : avcodec_find_decoder_by_name(name.c_str());
  if (!codec) FatalErrorFmt("Unknown %s '%s'", kind, name.c_str());
  if (codec->type != type) FatalErrorFmt("Invalid %s type '%s'", kind, name.c_str());
  return codec;
}

const AVCodec* TCustomFFmpeg::ChooseDecoder(TOptionsContext& o, AVFormatContext* s, AVStream* st) {
  std::string name;
  // A name matched for this stream overwrites the stream's codec_id. Later lookups and
  // FilterCodecOpts therefore see the named codec, not the detected one.
  MatchPerStreamOption(o.codec_names, s, st, name);
  if (!name.empty()) {
    const AVCodec* codec = FindCodecByName(name, st->codecpar->codec_type, false);
    st->codecpar->codec_id = codec->id;
    return codec;
  }
  // This may return null when the library has no decoder for the detected id.
  return avcodec_find_decoder(st->codecpar->codec_id);
}

void TCustomFFmpeg::CheckUnusedOptions(const AVDictionary* opts) {
  // With an empty key and AV_DICT_IGNORE_SUFFIX, the first entry of any key is returned. Any entry
  // left counts as unused, and only that first one is reported.
  const AVDictionaryEntry* e = av_dict_get(opts, "", nullptr, AV_DICT_IGNORE_SUFFIX);
  if (!e) return;
  const std::string msg = Format("Option %s not found.", e->key);
  // Without HaltOnInvalidOption the message is only kept in FLastErrMsg and opening goes on.
  if (HaltOnInvalidOption) FatalError(msg);
  FLastErrMsg = msg;
}

void TCustomFFmpeg::CheckUnusedOptions(const TDictionary& opts) {
  CheckUnusedOptions(opts.Get());
}

// Returns the new input's index, or a negative AVERROR with FLastErrMsg set.
int TCustomFFmpeg::OpenInput(const std::string& AFileName) {
  TOptionsContext& o = FOptionsContext;
  const std::string& filename = AFileName;

  // 1. Forced format.
  const AVInputFormat* iformat = nullptr;
  int ret = FindInputFormat(o, filename, iformat);
  if (ret < 0) return ret;

  // 2.-7. The demuxer context, its options and decoders, opened (guarded unless -f named the
  // format: a file opens no other file).
  std::unique_ptr<TInputGuard> guard;
  TInputFormatPtr ic;
  ret = OpenInputFormat(o, filename, iformat, ic, guard);
  if (ret < 0) return ret;

  // 8. Options the demuxer did not take.
  CheckUnusedOptions(FOptions.format_opts);

  // 9.-12. Decoders chosen by name for single streams, then the stream analysis.
  for (unsigned i = 0; i < ic->nb_streams; ++i) ChooseDecoder(o, ic.get(), ic->streams[i]);
  // The guard is checked even when the analysis succeeded. A refused nested open can surface only
  // during analysis.
  ret = FindStreamInfo(ic, filename);
  if (guard && guard->Refused()) {
    // The demuxer asked for another file (a playlist naming its segments): the input is not
    // used, even when it opened without them.
    ic.reset();
    FLastErrMsg = guard->Message();
    Log(llFatal, FLastErrMsg);
    // A refusal with otherwise successful analysis still fails, with EPERM.
    return ret < 0 ? ret : AVERROR(EPERM);
  }
  if (ret < 0) return ret;

  // 13./14. Start position.
  const int64_t timestamp = SeekInputStart(o, ic.get(), filename);

  // 15. Input stream records.
  const int fileIndex = Fnb_input_files();
  // Both counts are taken before anything is pushed. So fileIndex is the index AddInputFile will
  // give the file, and this file's streams occupy [firstStream, firstStream + nb_streams) of
  // Finput_streams.
  const int firstStream = Fnb_input_streams();
  // One record per demuxer stream, in stream order. Join code relies on this order through
  // ist_index + s.
  for (unsigned i = 0; i < ic->nb_streams; ++i) Finput_streams.push_back(NewInputStream(o, ic.get(), i, fileIndex));

  // 16. The input's description in the log.
  av_dump_format(ic.get(), fileIndex, filename.c_str(), 0);

  // 17. The longest input.
  if (ic->duration != AV_NOPTS_VALUE && ic->duration - o.start_time > FInputDuration)
    FInputDuration = ic->duration - o.start_time;

  // 18. The input file record.
  AVFormatContext* ctx = AddInputFile(o, std::move(ic), std::move(guard), firstStream, timestamp);

  // 19. Attachments to write out.
  DumpAttachments(o, ctx, fileIndex);

  // 20. The per-file record starts afresh (the input's -t stays for the output).
  ResetOptions(o, true);
  // The file index is returned after the options are reset, so the next input parses its own
  // per-file options.
  return fileIndex;
}

int TCustomFFmpeg::FindInputFormat(const TOptionsContext& o, const std::string& fileName,
                                   const AVInputFormat*& iformat) {
  // An empty format leaves iformat null, so the demuxer is probed and guarded.
  if (!o.format.empty()) {
    iformat = av_find_input_format(o.format.c_str());
    if (!iformat) {
      FLastErrMsg = Format("Unknown input format: \"%s\"", o.format.c_str());
      Log(llFatal, FLastErrMsg);
      return AVERROR(EINVAL);
    }
  }
  // The length is counted in bytes of the UTF-8 string, not in characters.
  if (fileName.size() > kMaxFileNameBytes) {
    FLastErrMsg = ErrorDescription(fileName.substr(0, kMaxFileNameBytes), AVERROR(ENAMETOOLONG));
    Log(llFatal, FLastErrMsg);
    return AVERROR(ENAMETOOLONG);
  }
  return 0;
}

int TCustomFFmpeg::OpenInputFormat(TOptionsContext& o, const std::string& fileName, const AVInputFormat* iformat,
                                   TInputFormatPtr& ic, std::unique_ptr<TInputGuard>& guard) {
  // 2. The demuxer context; a format the user did not name may open nothing but the input.
  ic.reset(avformat_alloc_context());
  if (!ic) {
    FLastErrMsg = "avformat_alloc_context() failed";
    Log(llFatal, FLastErrMsg);
    return AVERROR(ENOMEM);
  }
  // The guard exists only for probed formats. After a forced format (-f), guard stays null, and
  // every later guard check is skipped.
  if (o.format.empty()) {
    guard = std::make_unique<TInputGuard>();
    guard->Guard(ic.get(), fileName);
  }
  // 3. Raw-input parameters.
  SetRawInputOptions(o);
  // 4. Decoders forced for the whole input.
  ForceInputDecoders(ic.get());
  // 5. Non-blocking reads, interrupted by the read time-out and by a stop.
  ic->flags |= AVFMT_FLAG_NONBLOCK;
  // The callback is installed before opening, so the open and the probing can also be interrupted.
  ic->interrupt_callback = FReadCallback;
  // 6. The old input loop option (image sequences only).
  if (Floop_input) {
    Log(llWarning, "-loop_input is deprecated, use -loop 1\r\nNote, both loop options only work with -f image2");
    // With a probed format iformat is null here. The warning is still logged, but no loop option
    // is set.
    if (iformat && std::strcmp(iformat->name, "image2") == 0)
      FOptions.format_opts.Set("loop", std::to_string(Floop_input));
  }
  // 7. Open (a context that fails to open is freed by OpenInputFile).
  StampRead();
  // Ownership passes as a raw pointer and is taken back afterwards. The owner then holds whatever
  // pointer OpenInputFile leaves, whether the open succeeded or failed.
  AVFormatContext* opening = ic.release();
  const AVInputFormat* refused = nullptr;
  const int ret = OpenInputFile(&opening, fileName, iformat, FOptions.format_opts.Addr(), &refused);
  ic.reset(opening);
  if (ret >= 0) ++gInputFilesOpened;
  if (ret < 0) {
    const std::string shown = UnicodeURLPath(fileName);
    // Message precedence: a format the open refused, then the guard's own refusal, then the plain
    // error text for ret.
    FLastErrMsg = refused                       ? RefusedFormatMessage(shown, refused)
                  : guard && guard->Refused() ? guard->Message()
                                                : ErrorDescription(shown, ret);
    Log(llFatal, FLastErrMsg);
  }
  return ret;
}

void TCustomFFmpeg::SetRawInputOptions(const TOptionsContext& o) {
  // The last entry of each array, whatever its specifier.
  TDictionary& fmtOpts = FOptions.format_opts;
  // Only the last value counts. "-ar 44100 -ar 48000" sets sample_rate to 48000. The values go
  // into format_opts before the open, so raw demuxers read them there.
  if (!o.audio_sample_rate.empty()) fmtOpts.Set("sample_rate", std::to_string(o.audio_sample_rate.back().u.i));
  if (!o.audio_channels.empty()) fmtOpts.Set("channels", std::to_string(o.audio_channels.back().u.i));
  if (!o.frame_rates.empty()) fmtOpts.Set("framerate", o.frame_rates.back().u.str);
  if (!o.frame_sizes.empty()) fmtOpts.Set("video_size", o.frame_sizes.back().u.str);
  if (!o.frame_pix_fmts.empty()) fmtOpts.Set("pixel_format", o.frame_pix_fmts.back().u.str);
}

void TCustomFFmpeg::ForceInputDecoders(AVFormatContext* ic) {
  // -vcodec, -acodec, -scodec.
  if (!Fvideo_codec_name.empty()) {
    // Both the id and the codec are set on the context before the open. The demuxer then uses the
    // forced decoder for every stream of that type.
    const AVCodec* c = FindCodecByName(Fvideo_codec_name, AVMEDIA_TYPE_VIDEO, false);
    ic->video_codec_id = c->id;
    ic->video_codec = c;
  }
  if (!Faudio_codec_name.empty()) {
    const AVCodec* c = FindCodecByName(Faudio_codec_name, AVMEDIA_TYPE_AUDIO, false);
    ic->audio_codec_id = c->id;
    ic->audio_codec = c;
  }
  if (!Fsubtitle_codec_name.empty()) {
    const AVCodec* c = FindCodecByName(Fsubtitle_codec_name, AVMEDIA_TYPE_SUBTITLE, false);
    ic->subtitle_codec_id = c->id;
    ic->subtitle_codec = c;
  }
}

int TCustomFFmpeg::FindStreamInfo(TInputFormatPtr& ic, const std::string& fileName) {
  // 10. Decoder options for the analysis (the library may replace each set).
  TDictionaryArray analysisOpts;
  try {
    for (unsigned i = 0; i < ic->nb_streams; ++i) {
      AVStream* st = ic->streams[i];
      // One option set per stream, in stream order. avformat_find_stream_info expects the array
      // indexed by stream.
      analysisOpts.Append(FilterCodecOpts(st->codecpar->codec_id, false, ic.get(), st, nullptr).Get());
    }
  } catch (const std::bad_alloc&) {
    Log(llError, "Could not alloc memory for stream options.");
    // After an allocation failure the analysis still runs, but without per-stream decoder options.
    analysisOpts.Clear();
  }
  // 11. The application may look at the opened input.
  if (OnBeforeFindStreamInfo) OnBeforeFindStreamInfo(this, ic.get());
  // 12. Stream analysis.
  StampRead();
  // Analysis reads packets, so it is stamped and interruptible like the open.
  const int ret = avformat_find_stream_info(ic.get(), analysisOpts.Data());
  // The sets are released right away; the analysis does not keep them.
  analysisOpts.Clear();
  if (ret < 0) {
    // On failure the context is freed here. The caller must not use ic after a negative return.
    ic.reset();
    FLastErrMsg = Format("%s: could not find codec parameters", UnicodeURLPath(fileName).c_str());
    Log(llFatal, FLastErrMsg);
  }
  return ret;
}

int64_t TCustomFFmpeg::SeekInputStart(const TOptionsContext& o, AVFormatContext* ic, const std::string& fileName) {
  int64_t timestamp = o.start_time;
  // Example: -ss 10 s (10000000) with a container start of 1.4 s (1400000) gives 11400000. With no
  // -ss the result is just the container start, which AddInputFile still uses for ts_offset.
  if (ic->start_time != AV_NOPTS_VALUE) timestamp += ic->start_time;
  if (o.start_time != 0) {
    StampRead();
    // The bounds allow any position, so the demuxer may land before or after timestamp. Stream
    // index -1 means the time is in AV_TIME_BASE units.
    const int ret = avformat_seek_file(ic, -1, std::numeric_limits<int64_t>::min(), timestamp,
                                       std::numeric_limits<int64_t>::max(), 0);
    // A failed seek only warns. The returned timestamp is still used.
    if (ret < 0)
      LogF(llWarning, "%s: could not seek to position %0.3f", fileName.c_str(),
           static_cast<double>(timestamp) / AV_TIME_BASE);
  }
  return timestamp;
}

std::unique_ptr<TInputStream> TCustomFFmpeg::NewInputStream(TOptionsContext& o, AVFormatContext* ic, unsigned index,
                                                            int fileIndex) {
  AVStream* st = ic->streams[index];
  auto ist = std::make_unique<TInputStream>();
  ist->file_index = fileIndex;
  ist->st = st;
  // Every stream starts discarded. Giving it to an output sets discard back to 0.
  ist->discard = 1;
  // 1.0 stays unless a -itsscale entry matches this stream.
  ist->ts_scale = 1.0;
  MatchPerStreamOption(o.ts_scale, ic, st, ist->ts_scale);
  MatchPerStreamOption(o.autorotate, ic, st, ist->autorotate);
  std::string tag;
  MatchPerStreamOption(o.codec_tags, ic, st, tag);
  // A matched -tag replaces the container's codec tag before the decoder context copies the
  // parameters.
  if (!tag.empty()) st->codecpar->codec_tag = ParseCodecTag(tag);
  ist->avdec = ChooseDecoder(o, ic, st);
  const AVMediaType type = st->codecpar->codec_type;
  if (!ist->avdec && (type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO || type == AVMEDIA_TYPE_SUBTITLE))
    ist->avdec = avcodec_find_decoder(st->codecpar->codec_id);
  ist->opts = FilterCodecOpts(st->codecpar->codec_id, false, ic, st, ist->avdec);
  // Our decoder context: the stream's parameters, opened later when some output decodes.
  ist->dec_ctx.reset(avcodec_alloc_context3(ist->avdec));
  // avdec may be null. The library still allocates a context without a codec, and the parameters
  // are copied into it.
  if (!ist->dec_ctx || avcodec_parameters_to_context(ist->dec_ctx.get(), st->codecpar) < 0)
    FatalError("Could not allocate decoder context.");
  // Packet timestamps arrive in the stream's time base; the decoder is told which one that is.
  ist->dec_ctx->pkt_timebase = st->time_base;
  if (type == AVMEDIA_TYPE_VIDEO) {
    ist->dec_ctx->framerate = st->r_frame_rate;
    LogFrameRateMismatch(*ist, index);
  }
  // This sets the demuxer-level AVStream discard, separate from ist->discard above.
  SetStreamDiscard(o, st);
  return ist;
}

void TCustomFFmpeg::LogFrameRateMismatch(const TInputStream& ist, unsigned index) {
  const AVRational tb = av_stream_get_codec_timebase(ist.st);
  const AVRational fr = ist.st->r_frame_rate;
  // Example: codec time base 1/50 with 2 ticks per frame against a container rate of 25/1. Here 50
  // == 25*2 and 1 == 1, so nothing is logged. With a container rate of 30/1, 50 != 60, and both
  // rates are logged.
  const int ticks = ist.dec_ctx->ticks_per_frame > 0 ? ist.dec_ctx->ticks_per_frame : 1;
  // Any zero or negative part of either rational skips the check, so unknown rates are never
  // compared.
  if (tb.num > 0 && tb.den > 0 && fr.num > 0 && fr.den > 0 && (tb.den != fr.num * ticks || tb.num != fr.den))
    LogF(llInfo, "Seems stream %d codec frame rate differs from container frame rate: %2.2f (%d/%d) . %2.2f (%d/%d)",
         static_cast<int>(index), static_cast<double>(tb.den) / tb.num, tb.den, tb.num, av_q2d(fr), fr.num, fr.den);
}

void TCustomFFmpeg::SetStreamDiscard(const TOptionsContext& o, AVStream* st) {
  switch (st->codecpar->codec_type) {
    case AVMEDIA_TYPE_VIDEO:
      // -vn wins over -vdiscard. -vdiscard's number is cast straight to AVDiscard.
      if (o.video_disable)
        st->discard = AVDISCARD_ALL;
      else if (Fvideo_discard)
        st->discard = static_cast<AVDiscard>(Fvideo_discard);
      break;
    case AVMEDIA_TYPE_AUDIO:
      if (o.audio_disable) st->discard = AVDISCARD_ALL;
      break;
    case AVMEDIA_TYPE_DATA:
      if (o.data_disable) st->discard = AVDISCARD_ALL;
      break;
    case AVMEDIA_TYPE_SUBTITLE:
      if (o.subtitle_disable) st->discard = AVDISCARD_ALL;
      break;
    case AVMEDIA_TYPE_ATTACHMENT:
    case AVMEDIA_TYPE_UNKNOWN:
      break;
    default:
      // Any other type value, such as AVMEDIA_TYPE_NB, throws.
      throw FFmpegException("Never occur");
  }
}

AVFormatContext* TCustomFFmpeg::AddInputFile(const TOptionsContext& o, TInputFormatPtr ic,
                                             std::unique_ptr<TInputGuard> guard, int firstStream, int64_t timestamp) {
  auto file = std::make_unique<TInputFile>();
  file->eof_reached = 0;
  file->ist_index = firstStream;
  file->buffer_size = 0;
  // Without -copyts, the start timestamp is subtracted. Example: itsoffset 0 and timestamp
  // 11400000 give ts_offset -11400000, so the first kept packet lands near time 0. With -copyts
  // only -itsoffset applies.
  file->ts_offset = o.input_ts_offset - (Fcopy_ts ? 0 : timestamp);
  // seek_timestamp is set only when -ss was given and timestamps are not copied.
  if (o.start_time != 0 && !Fcopy_ts) file->seek_timestamp = timestamp;
  file->nb_streams = static_cast<int>(ic->nb_streams);
  file->rate_emu = o.rate_emu;
  // The guard moves with the context into the same record, so it lives as long as the input.
  file->guard = std::move(guard);
  file->ctx = std::move(ic);
  // The raw pointer is taken before the record moves into the list. It stays valid while that
  // record is in Finput_files.
  AVFormatContext* ctx = file->ctx.get();
  Finput_files.push_back(std::move(file));
  return ctx;
}

void TCustomFFmpeg::DumpAttachments(const TOptionsContext& o, AVFormatContext* ic, int fileIndex) {
  for (const TSpecifierOpt& so : o.dump_attachment) {
    for (unsigned i = 0; i < ic->nb_streams; ++i) {
      // Every -dump_attachment entry is tested against every stream. Each matching stream is
      // dumped, and a malformed specifier (negative result) is fatal.
      const int m = check_stream_specifier(ic, ic->streams[i], so.specifier);
      if (m == 1)
        DumpAttachment(ic->streams[i], so.u.str, fileIndex);
      else if (m < 0)
        FatalError(ErrorDescription("check_stream_specifier", m));
    }
  }
}

void TCustomFFmpeg::DumpAttachment(AVStream* st, const std::string& fileName, int fileIndex) {
  const AVCodecParameters* par = st->codecpar;
  // The attachment's bytes are its extradata. A stream without extradata writes nothing.
  if (!par->extradata || par->extradata_size <= 0) {
    LogF(llWarning, "No extradata to dump in stream #%d:%d.", fileIndex, st->index);
    return;
  }
  std::string name = fileName;
  // An empty name means the stream's "filename" metadata tag supplies the name. Missing both is
  // fatal.
  if (name.empty()) {
    const AVDictionaryEntry* e = av_dict_get(st->metadata, "filename", nullptr, 0);
    if (!e) FatalErrorFmt("No filename specified and no \"filename\" tag in stream #%d:%d.", fileIndex, st->index);
    name = e->value;
  }
  // The existence check is skipped only with -y and without -n. It is applied only to names that
  // look local; remote names are always opened.
  if (!(Ffile_overwrite && !Fno_file_overwrite) && LooksLocal(name)) {
    std::string path = IsUnicodeURL(name) ? UnicodeURLPath(name) : name;
    // The "file:" prefix is stripped so the filesystem sees a plain path.
    if (path.rfind("file:", 0) == 0) path.erase(0, 5);
    std::error_code ec;
    // The error_code form does not throw. A path that cannot be examined counts as not existing
    // and is written.
    if (std::filesystem::exists(path, ec)) {
      LogF(llWarning, "File \"%s\" already exists. Ignore.", name.c_str());
      return;
    }
  }
  // The write is stamped before the open, as reads are stamped before each blocking call above.
  StampWrite();
  AVIOContext* opened = nullptr;
  if (OpenIOFile(&opened, name, AVIO_FLAG_WRITE, &FWriteCallback, nullptr) < 0) {
    LogF(llWarning, "Could not open file %s for writing.", name.c_str());
    return;
  }
  // From here pb owns the opened context for the rest of the function.
  TIOFilePtr pb(opened);
  avio_write(pb.get(), par->extradata, par->extradata_size);
  // The write is buffered, so it is flushed once all extradata_size bytes are queued.
  avio_flush(pb.get());
}

}  // namespace tellamo
