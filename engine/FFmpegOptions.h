#pragma once
// The option side of a conversion job: option table and parsing, the per-file option record,
// job-wide settings, stream maps, targets, presets and video hook modules, plus the records of
// the job's opened files and its transcode state. TCustomFFmpeg derives from this class.
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "engine/FFmpegException.h"
#include "engine/OptionsContext.h"
#include "engine/TranscodeRecords.h"
#include "engine/VideoHookModules.h"
#include "runtime/FFLog.h"
#include "runtime/FFPointers.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libswscale/swscale.h>
}

namespace tellamo {

class TFFmpegOptions;

// Kinds of value and grouping of an option row (bit values as stored in TOptionDef::flags).
enum OptionFlags : int {
  HasArg = 0x0001,
  IsBool = 0x0002,
  ExpertGroup = 0x0004,
  IsString = 0x0008,
  VideoGroup = 0x0010,
  AudioGroup = 0x0020,
  GrabGroup = 0x0040,
  IsInt = 0x0080,
  IsFloat = 0x0100,
  SubtitleGroup = 0x0200,
  IsInt64 = 0x0400,
  InfoOnly = 0x0800,
  DataGroup = 0x1000,
  TakesContext = 0x2000,
  InContext = 0x4000,
  PerStream = 0x8000,
  IsTime = 0x10000,
  IsDouble = 0x20000,
};

using TOptFuncArg = int (TFFmpegOptions::*)(const std::string& opt, const std::string& arg);
using TOptFunc2Arg = int (TFFmpegOptions::*)(TOptionsContext& o, const std::string& opt,
                                             const std::string& arg);

// What a handler row calls: a handler of the option alone, or one that also takes the per-file
// record (TakesContext).
using TOptionHandler = std::variant<std::monostate, TOptFuncArg, TOptFunc2Arg>;

// Where a value row stores: a field of the per-file record (InContext, PerStream) or a job-wide
// setting, by the type of the value.
using TOptionField = std::variant<std::monostate,                  //
                                  std::string TOptionsContext::*,  // text
                                  int TOptionsContext::*,          // integer / flag
                                  int64_t TOptionsContext::*,      // 64-bit / time
                                  float TOptionsContext::*,        // single
                                  TSpecArray TOptionsContext::*,   // per-stream array
                                  int TFFmpegOptions::*,           // job-wide integer / flag
                                  float TFFmpegOptions::*>;        // job-wide single

// One row of the option table. A row has either a handler or a field; the end row has neither.
struct TOptionDef {
  const char* name;  // "" for the end row
  int flags;         // OptionFlags: kind of value, argument, grouping
  TOptionHandler handler{};
  TOptionField field{};
  const char* help = "";
  const char* argname = "";  // what the help shows for the argument
};

// The library option sets of a job: recreated empty by ResetOptions.
struct TFFOptions {
  TSwsPtr sws_opts;  // 16x16 bicubic scaler context, only a holder of scaler options
  TDictionary format_opts;
  TDictionary codec_opts;
};

class TFFmpegOptions {
 public:
  TFFmpegOptions();
  virtual ~TFFmpegOptions();
  TFFmpegOptions(const TFFmpegOptions&) = delete;
  TFFmpegOptions& operator=(const TFFmpegOptions&) = delete;

  // ---- parsing ------------------------------------------------------------------------------
  // Splits an 8-bit option text into tokens; the list ends with one extra empty token. A quote
  // left open raises FFmpegException ("unbalanced quote in option text near \"abc...").
  static std::vector<std::string> SplitOptionText(const std::string& text);
  // Applies an option text to the job's per-file record (FOptionsContext). Raises FFmpegException
  // when an option fails with HaltOnInvalidOption on, or on a fatal error (a quote left open, a
  // value that cannot be converted or must not be negative).
  void ParseOptions(const std::string& text);
  // Applies a preset text of key=value lines (lines separated by line breaks or "<CRLF>").
  void ParsePresets(const std::string& text);
  // Applies one option; 1 when it consumed the argument, 0 when it takes none, negative on
  // failure. arg == nullptr means "no argument at all".
  int ParseOption(TOptionsContext& o, const std::string& name, const std::string* arg);
  int ParseOption(TOptionsContext& o, const std::string& name, const std::string& arg) {
    return ParseOption(o, name, &arg);
  }
  // The row for name (cut at its first ":"), or the end row (empty name).
  static const TOptionDef& FindOption(const std::string& name);
  // The whole table, end row included (engine/OptionTable.cpp).
  static std::span<const TOptionDef> OptionTable();
  // The catch-all: hands the option to the libraries' codec, format and scaler options.
  int OptDefault(const std::string& name, const std::string& arg);

  // ---- per-stream lookup --------------------------------------------------------------------
  // 1 if st matches spec, 0 if not, -22 (logged) for an invalid specifier.
  static int check_stream_specifier(const AVFormatContext* s, const AVStream* st,
                                    const std::string& spec);
  // The value of the last entry whose specifier matches st; `value` is left alone if none
  // matches. An invalid specifier is a FatalError.
  void MatchPerStreamOption(const TSpecArray& arr, const AVFormatContext* s, const AVStream* st,
                            std::string& value);
  void MatchPerStreamOption(const TSpecArray& arr, const AVFormatContext* s, const AVStream* st,
                            int& value);
  void MatchPerStreamOption(const TSpecArray& arr, const AVFormatContext* s, const AVStream* st,
                            int64_t& value);
  void MatchPerStreamOption(const TSpecArray& arr, const AVFormatContext* s, const AVStream* st,
                            float& value);
  void MatchPerStreamOption(const TSpecArray& arr, const AVFormatContext* s, const AVStream* st,
                            double& value);
  // The options of `opts` that apply to stream st (of context s) with the given codec, for
  // decoding or encoding: keys with a stream specifier are kept only for matching streams (an
  // invalid specifier gives no options at all), keys are kept if the codec options or the
  // codec's private options know them for that direction and media type, or, with the stream
  // type's letter in front ("vstrict"), if the rest is known.
  TDictionary FilterCodecOpts(const AVDictionary* opts, AVCodecID codec_id, bool is_encoder,
                              const AVFormatContext* s, const AVStream* st,
                              const AVCodec* codec) const;
  TDictionary FilterCodecOpts(AVCodecID codec_id, bool is_encoder, const AVFormatContext* s,
                              const AVStream* st, const AVCodec* codec) const {
    return FilterCodecOpts(FOptions.codec_opts.Get(), codec_id, is_encoder, s, st, codec);
  }

  // Frees and resets the per-file record and the library option sets. An input's reset keeps
  // recording_time.
  void ResetOptions(TOptionsContext& o, bool is_input);

  // ---- errors -------------------------------------------------------------------------------
  // prefix + ": " + the description of a negative error code.
  static std::string ErrorDescription(const std::string& prefix, int code);
  // Stores the message in FLastErrMsg, logs it at llFatal and raises FFmpegException.
  [[noreturn]] void FatalError(const std::string& message);
  [[noreturn]] void FatalErrorFmt(const char* format, ...) __attribute__((format(printf, 2, 3)));

  const std::string& LastErrMsg() const { return FLastErrMsg; }

  // ---- video hook chain ---------------------------------------------------------------------
  // Calls every module's Release (if it has one) and empties the chain; modules stay loaded.
  void ReleaseFrameHooks();

  // ---- state --------------------------------------------------------------------------------
  bool HaltOnInvalidOption = true;

  TOptionsContext FOptionsContext;  // the per-file record
  TFFOptions FOptions;              // the library option sets

  // Job-wide settings (see SetOptionDefaults for their defaults).
  int Fframe_bits_per_raw_sample = 0;
  int Fvideo_discard = 0;
  int Fsame_quant = 0;
  int Fdo_deinterlace = 0;
  int Fintra_dc_precision = 8;
  int Floop_input = 0;
  int Floop_output = -1;
  int Fqp_hist = 0;
  int Fintra_only = 0;
  std::string Fvideo_codec_name;  // empty = none
  std::string Faudio_codec_name;
  std::string Fsubtitle_codec_name;
  int Ffile_overwrite = 0;
  int Fno_file_overwrite = 0;
  int Fdo_hex_dump = 0;
  int Fdo_pkt_dump = 0;
  int Fdo_psnr = 0;
  int Fdo_pass = 0;
  std::string Fpass_logfilename_prefix;  // empty = none
  int Fvideo_sync_method = -1;
  int Faudio_sync_method = 0;
  float Faudio_drift_threshold = 0.1f;
  int Fcopy_ts = 0;
  int Fcopy_tb = -1;
  int Fopt_shortest = 0;
  std::string Fvstats_filename;  // empty = none
  int Faudio_volume = 256;
  int Fexit_on_error = 0;
  int Finput_sync = 0;
  float Fdts_delta_threshold = 10.0f;
  int Fprint_stats = 1;
  bool Fusing_vhook = false;
  std::vector<TFrameHookEntry> FFirstHook;  // the chain of -vhook modules, in load order
  int FHookBitsPixel = 24;                  // last -VideoHookBitsPixel value

  // The job's opened files and streams. Records are held by pointer so that their addresses
  // (TOutputStream::sync_ist) stay valid while the arrays grow.
  std::vector<std::unique_ptr<TInputFile>> Finput_files;
  std::vector<std::unique_ptr<TInputStream>> Finput_streams;
  std::vector<std::unique_ptr<TOutputFile>> Foutput_files;
  std::vector<std::unique_ptr<TOutputStream>> Foutput_streams;
  int Fnb_input_files() const { return static_cast<int>(Finput_files.size()); }
  int Fnb_input_streams() const { return static_cast<int>(Finput_streams.size()); }
  int Fnb_output_files() const { return static_cast<int>(Foutput_files.size()); }
  int Fnb_output_streams() const { return static_cast<int>(Foutput_streams.size()); }

  TTranscodeState FState;  // job-wide transcode state

 protected:
  std::string FLastErrMsg;

  // Puts every job-wide option setting, the per-file record, the library option sets, the
  // record arrays, the transcode state and the hook chain (released) back to their defaults.
  void SetOptionDefaults();

  // ---- hooks for the job class --------------------------------------------------------------
  // -VideoHookBitsPixel: sets the bits per pixel of the bitmaps of both video hooks. Throws
  // std::exception (its message is logged) for a value the picture converters refuse. The
  // default accepts 15, 16, 24 and 32 and only stores the value in FHookBitsPixel.
  virtual void SetHookBitsPixel(int bits);
  // The current local time (the -vstats file name and -timestamp use it); tests may override.
  virtual time_t LocalNow() const;

  // Logs through the engine log with this job as sender.
  void Log(TLogLevel level, const std::string& msg) const;
  void LogF(TLogLevel level, const char* format, ...) const __attribute__((format(printf, 3, 4)));
  // Sets FLastErrMsg to the formatted text, logs it at `level` and returns `code`.
  int OptErrorF(int code, TLogLevel level, const char* format, ...)
      __attribute__((format(printf, 4, 5)));

 public:
  // ---- handlers of the option table (bound to the job through member pointers) -------------
  int opt_info(const std::string& opt, const std::string& arg);
  int opt_unsupported(const std::string& opt, const std::string& arg);
  int opt_inert(const std::string& opt, const std::string& arg);
  int opt_loglevel(const std::string& opt, const std::string& arg);
  int opt_debug(const std::string& opt, const std::string& arg);
  int opt_frame_crop(const std::string& opt, const std::string& arg);
  int opt_pad(const std::string& opt, const std::string& arg);
  int opt_pass(const std::string& opt, const std::string& arg);
  int opt_passlogfile(const std::string& opt, const std::string& arg);
  int opt_vstats(const std::string& opt, const std::string& arg);
  int opt_vstats_file(const std::string& opt, const std::string& arg);
  int opt_video_channel(const std::string& opt, const std::string& arg);
  int opt_video_standard(const std::string& opt, const std::string& arg);
  int opt_vhook(const std::string& opt, const std::string& arg);
  int opt_video_hook_bits_pixel(const std::string& opt, const std::string& arg);
  int opt_default(const std::string& opt, const std::string& arg);

  int opt_video_codec(TOptionsContext& o, const std::string& opt, const std::string& arg);
  int opt_audio_codec(TOptionsContext& o, const std::string& opt, const std::string& arg);
  int opt_subtitle_codec(TOptionsContext& o, const std::string& opt, const std::string& arg);
  int opt_data_codec(TOptionsContext& o, const std::string& opt, const std::string& arg);
  int opt_video_frames(TOptionsContext& o, const std::string& opt, const std::string& arg);
  int opt_audio_frames(TOptionsContext& o, const std::string& opt, const std::string& arg);
  int opt_data_frames(TOptionsContext& o, const std::string& opt, const std::string& arg);
  int opt_video_filters(TOptionsContext& o, const std::string& opt, const std::string& arg);
  int opt_audio_filters(TOptionsContext& o, const std::string& opt, const std::string& arg);
  int opt_audio_qscale(TOptionsContext& o, const std::string& opt, const std::string& arg);
  int opt_old2new(TOptionsContext& o, const std::string& opt, const std::string& arg);
  int opt_bitrate(TOptionsContext& o, const std::string& opt, const std::string& arg);
  int opt_streamid(TOptionsContext& o, const std::string& opt, const std::string& arg);
  int opt_attach(TOptionsContext& o, const std::string& opt, const std::string& arg);
  int opt_recording_timestamp(TOptionsContext& o, const std::string& opt, const std::string& arg);
  int opt_map(TOptionsContext& o, const std::string& opt, const std::string& arg);
  int opt_map_channel(TOptionsContext& o, const std::string& opt, const std::string& arg);
  int opt_map_metadata(TOptionsContext& o, const std::string& opt, const std::string& arg);
  int opt_map_meta_data(TOptionsContext& o, const std::string& opt, const std::string& arg);
  int opt_target(TOptionsContext& o, const std::string& opt, const std::string& arg);
  int opt_preset(TOptionsContext& o, const std::string& opt, const std::string& arg);

 private:
  // Steps of ParseOptions and ParseOption.
  // Sets the log level of a -loglevel (or else -v) among tokens[0, count) before the walk.
  void ApplyLogLevelFirst(const std::vector<std::string>& tokens, size_t count);
  // A new entry of a per-stream row's array, with the stream specifier the name carries.
  TSpecifierOpt& NewPerStreamEntry(TOptionsContext& o, const TOptionDef& po, const std::string& name);
  // Converts arg by the row's kind of value and stores it into `entry` (a per-stream row) or the
  // row's field. A conversion error is fatal.
  void StoreOptionValue(TOptionsContext& o, const TOptionDef& po, TSpecifierOpt* entry, const std::string& name,
                        const std::string& arg, int boolValue);
  // Refuses a negative value of an option that counts or measures something ("-t -1: the
  // duration must not be negative"); fatal whatever the option mode.
  [[noreturn]] void RefuseNegativeValue(const std::string& opt, const std::string& arg, const char* quantity);
  // -vframes, -aframes, -dframes: a frame count for the streams of one type ("frames:v").
  int ForwardFrameCount(TOptionsContext& o, const std::string& opt, char streamType, const std::string& arg);
  // Calls a handler row; a failure adds "Failed to set value ..." to FLastErrMsg.
  int CallOptionHandler(TOptionsContext& o, const TOptionDef& po, const std::string& name, const std::string& arg);
  // Applies one key=value pair of a preset text or file.
  int ApplyPresetPair(TOptionsContext& o, const std::string& key, const std::string& value);
  // Appends one zero-filled entry to a per-stream array ("Array too big." / "Could not alloc
  // buffer." are fatal).
  TSpecifierOpt& GrowSpecArray(TSpecArray& arr);
  void CreateLibraryOptionSets();
  template <typename T>
  void MatchPerStreamOptionT(const TSpecArray& arr, const AVFormatContext* s, const AVStream* st,
                             T& value, T TSpecOptUnion::*member);
};

}  // namespace tellamo
