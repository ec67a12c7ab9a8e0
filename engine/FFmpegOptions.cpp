/*
 * Turns an option text into settings: SplitOptionText breaks it into tokens by blank, quote and
 * backslash rules, and ParseOptions walks them, giving each "-name" to ParseOption. ParseOption
 * picks the table row (with a "no" prefix for flags, or the "default" catch-all), then either
 * stores a typed value into the per-file context, a job field or a new per-stream entry, or calls
 * the row's handler. Many handlers rename their option and call ParseOption again, or pass it to
 * OptDefault, which files it into the codec, format or scaler option sets. FLastErrMsg holds the
 * latest failure text, and ParseOptions clears it before each option so a fatal halt reports that
 * option's own message.
 */
#include "engine/FFmpegOptions.h"

#include <cctype>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "engine/OptionText.h"

extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libavutil/parseutils.h>
}

namespace tellamo {

using tellamo::opttext::Format;
using tellamo::opttext::FormatV;
using tellamo::opttext::ReadDouble;
using tellamo::opttext::ReadFloat;
using tellamo::opttext::ReadInteger;

namespace {

// The field a value row stores into (per-file record or job), or nullptr if the row has no
// field of type T.
template <typename T, typename V>
struct IsAlternative;
// True when T is one of the variant's alternatives; RowField uses it to skip a get_if for a
// member-pointer type that TOptionField cannot hold, which would not compile.
template <typename T, typename... Ts>
struct IsAlternative<T, std::variant<Ts...>> : std::bool_constant<(std::is_same_v<T, Ts> || ...)> {};

// Tries the per-file context's member pointer first, then the job's; the if constexpr guards leave
// out whichever kind cannot hold a field of type T.
template <typename T>
T* RowField(TFFmpegOptions& job, TOptionsContext& o, const TOptionDef& po) {
  if constexpr (IsAlternative<T TOptionsContext::*, TOptionField>::value) {
    if (auto pm = std::get_if<T TOptionsContext::*>(&po.field)) return &(o.**pm);
  }
  if constexpr (IsAlternative<T TFFmpegOptions::*, TOptionField>::value) {
    if (auto pm = std::get_if<T TFFmpegOptions::*>(&po.field)) return &(job.**pm);
  }
  return nullptr;
}

// rfind starting at position 0 can only match at the very start, so this is a prefix test.
bool StartsWith(const std::string& s, const char* prefix) {
  return s.rfind(prefix, 0) == 0;
}

// The part of an option name before its first colon, or all of it: "b:v" gives "b".
std::string BareName(const std::string& name) {
  return name.substr(0, name.find(':'));
}

}  // namespace

// ---- construction ---------------------------------------------------------------------------

TFFmpegOptions::TFFmpegOptions() {
  // A new job starts from the same state that SetOptionDefaults restores.
  SetOptionDefaults();
}

TFFmpegOptions::~TFFmpegOptions() {
  // Frame hooks are released explicitly here rather than left to member destruction.
  ReleaseFrameHooks();
}

// Restores the job's option fields, drops hooks, streams, files and transcode state, then resets
// the per-file context as an output context, which also rebuilds the library option sets.
void TFFmpegOptions::SetOptionDefaults() {
  Fframe_bits_per_raw_sample = 0;
  Fvideo_discard = 0;
  Fsame_quant = 0;
  Fdo_deinterlace = 0;
  Fintra_dc_precision = 8;
  Floop_input = 0;
  Floop_output = -1;
  Fqp_hist = 0;
  Fintra_only = 0;
  Fvideo_codec_name.clear();
  Faudio_codec_name.clear();
  Fsubtitle_codec_name.clear();
  Ffile_overwrite = 0;
  Fno_file_overwrite = 0;
  Fdo_hex_dump = 0;
  Fdo_pkt_dump = 0;
  Fdo_psnr = 0;
  Fdo_pass = 0;
  Fpass_logfilename_prefix.clear();
  Fvideo_sync_method = -1;
  Faudio_sync_method = 0;
  Faudio_drift_threshold = 0.1f;
  Fcopy_ts = 0;
  Fcopy_tb = -1;
  Fopt_shortest = 0;
  Fvstats_filename.clear();
  // 256 is the volume at which the lossless plan records no "volume changed".
  Faudio_volume = 256;
  Fexit_on_error = 0;
  Finput_sync = 0;
  Fdts_delta_threshold = 10.0f;
  Fprint_stats = 1;
  // Hooks go before Fusing_vhook is cleared, so the flag never reads false while hooks are still
  // held.
  ReleaseFrameHooks();
  Fusing_vhook = false;
  FHookBitsPixel = 24;
  // Streams before files: the stream records point into the files' contexts.
  Foutput_streams.clear();
  Foutput_files.clear();
  Finput_streams.clear();
  Finput_files.clear();
  // The transcode state, including join mode and the frame dup and drop counters, starts fresh for
  // each job.
  FState = TTranscodeState();
  FLastErrMsg.clear();
  // false makes this an output reset: recording_time becomes the largest int64 and the codec,
  // format and scaler sets are rebuilt.
  ResetOptions(FOptionsContext, false);
}

// ---- logging and errors ---------------------------------------------------------------------

void TFFmpegOptions::Log(TLogLevel level, const std::string& msg) const {
  // This object is passed as the log source, so the logger can tell which job wrote a line.
  FFLogger().Log(this, level, msg);
}

void TFFmpegOptions::LogF(TLogLevel level, const char* format, ...) const {
  va_list args;
  va_start(args, format);
  const std::string msg = FormatV(format, args);
  va_end(args);
  Log(level, msg);
}

// Keeps the message in FLastErrMsg as well as logging it, and returns the code so a handler can
// write "return OptErrorF(...)"; ParseOptions later shows that stored message when it halts.
int TFFmpegOptions::OptErrorF(int code, TLogLevel level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  FLastErrMsg = FormatV(format, args);
  va_end(args);
  Log(level, FLastErrMsg);
  return code;
}

// The buffer starts zeroed, so a failed av_strerror that wrote nothing is spotted and replaced by
// a numbered message; the result reads "prefix: text".
std::string TFFmpegOptions::ErrorDescription(const std::string& prefix, int code) {
  char buf[AV_ERROR_MAX_STRING_SIZE * 2] = {0};
  if (av_strerror(code, buf, sizeof buf) < 0 && buf[0] == 0)
    std::snprintf(buf, sizeof buf, "Error number %d occurred", code);
  return prefix + ": " + buf;
}

// Never returns: it throws FFmpegException, and callers such as the map parsers rely on that to
// stop after a fatal message.
void TFFmpegOptions::FatalError(const std::string& message) {
  FLastErrMsg = message;
  Log(llFatal, message);
  throw FFmpegException(message);
}

// Formats first, then goes through FatalError, so the stored, logged and thrown texts are the
// same.
void TFFmpegOptions::FatalErrorFmt(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string msg = FormatV(format, args);
  va_end(args);
  FatalError(msg);
}

// ---- splitting ------------------------------------------------------------------------------

namespace {

// Only space and tab separate tokens; a newline or other whitespace stays inside a token.
bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

// Reads the run of backslashes at text[i] into token and returns the position after it. Before
// a quote, each pair of backslashes gives one; an odd one out makes the quote literal, else the
// quote opens or closes a quoted part. Elsewhere backslashes are kept as they are.
size_t ReadBackslashRun(const std::string& text, size_t i, std::string& token, bool& quoted) {
  size_t j = i;
  while (j < text.size() && text[j] == '\\') ++j;
  const size_t run = j - i;
  if (j >= text.size() || text[j] != '"') {
    token.append(run, '\\');
    return j;
  }
  // Example: three backslashes before a quote give one backslash and a literal quote; two give one
  // backslash, and the quote opens or closes a quoted part.
  token.append(run / 2, '\\');
  if (run % 2 == 0)
    quoted = !quoted;
  else
    token += '"';
  return j + 1;
}

// How much of the text after an open quote the message shows.
constexpr size_t kQuoteContextLength = 20;

// "unbalanced quote in option text near " and the text from the quote at `quoteAt`, cut to a
// few characters (never inside a UTF-8 sequence).
std::string UnbalancedQuoteMessage(const std::string& text, size_t quoteAt) {
  // The context runs from the open quote to the end of the text.
  std::string near = text.substr(quoteAt);
  if (near.size() > kQuoteContextLength) {
    size_t cut = kQuoteContextLength;
    while (cut > 1 && (static_cast<unsigned char>(near[cut]) & 0xC0) == 0x80) --cut;
    near = near.substr(0, cut) + "...";
  }
  return "unbalanced quote in option text near " + near;
}

// Reads one token starting at text[i] (not a blank) and returns the position after it. A quote
// still open at the end of the text raises FFmpegException: what the text meant is unclear.
size_t ReadToken(const std::string& text, size_t i, std::string& token) {
  bool quoted = false;
  size_t openedAt = 0;  // the quote that opened the current quoted part
  while (i < text.size()) {
    const char c = text[i];
    // Blanks end a token only outside quotes, so "a b" in quotes stays one token.
    if (IsBlank(c) && !quoted) break;
    const bool wasQuoted = quoted;
    if (c == '\\') {
      i = ReadBackslashRun(text, i, token, quoted);
    } else {
      // A quote that no backslash run escapes is dropped and only toggles quoting: a"b c"d reads
      // as the single token ab cd.
      if (c == '"')
        quoted = !quoted;
      else
        token += c;
      ++i;
    }
    if (quoted && !wasQuoted) openedAt = i - 1;  // the quote was the last character read
  }
  if (quoted) throw FFmpegException(UnbalancedQuoteMessage(text, openedAt));
  return i;
}

}  // namespace

// Example: "-an -i x" gives "-an", "-i", "x" and a closing "". Text of blanks only gives just the
// closing "". An open quote throws from ReadToken.
std::vector<std::string> TFFmpegOptions::SplitOptionText(const std::string& text) {
  std::vector<std::string> tokens;
  size_t i = 0;
  for (;;) {
    while (i < text.size() && IsBlank(text[i])) ++i;
    if (i >= text.size()) break;
    std::string token;
    i = ReadToken(text, i, token);
    tokens.push_back(std::move(token));
  }
  tokens.emplace_back();  // the argument of an option that stands last
  return tokens;
}

// ---- parsing --------------------------------------------------------------------------------

namespace {

// The position of the first option token among tokens[0, count) whose row is `wanted` (also
// reached through a "no" prefix), or -1. The arguments of options that take one are skipped.
long FindOptionToken(const std::vector<std::string>& tokens, size_t count, const char* wanted) {
  for (size_t i = 0; i < count; ++i) {
    const std::string& tok = tokens[i];
    // A lone "-" or any token without a leading dash is not an option name.
    if (tok.size() < 2 || tok[0] != '-') continue;
    const std::string name = tok.substr(1);
    const TOptionDef* po = &TFFmpegOptions::FindOption(name);
    // The "no" form is tried only when the full name has no row; a row with an empty name marks a
    // failed lookup.
    if (!po->name[0] && StartsWith(name, "no")) po = &TFFmpegOptions::FindOption(name.substr(2));
    if (!po->name[0]) continue;
    if (std::strcmp(po->name, wanted) == 0) return static_cast<long>(i);
    // Stepping over an argument keeps a value that looks like "-v" from being taken for the option
    // itself.
    if (po->flags & HasArg) ++i;
  }
  return -1;
}

// The row an option name selects: its own, a flag option's under a "no" prefix (boolValue
// becomes 0), or the catch-all. nullptr when "no" precedes anything but a flag option.
const TOptionDef* FindRowForName(const std::string& name, int& boolValue) {
  const TOptionDef* po = &TFFmpegOptions::FindOption(name);
  boolValue = 1;
  // "-nofoo" selects row "foo" only when "foo" is a flag row; a "no" name that leads to no row or
  // to a non-flag row is refused.
  if (!po->name[0] && StartsWith(name, "no")) {
    po = &TFFmpegOptions::FindOption(name.substr(2));
    if (!po->name[0] || !(po->flags & IsBool)) return nullptr;
    boolValue = 0;
  }
  // Any other unknown name, such as a library option, goes to the catch-all row named "default".
  if (!po->name[0]) po = &TFFmpegOptions::FindOption("default");
  return po;
}

// A row carrying any of these flags stores a value; a row with none of them runs a handler.
constexpr int kValueKinds = IsString | IsBool | IsInt | IsInt64 | IsTime | IsFloat | IsDouble;

// What a row's value counts or measures when only values from zero up make sense (a negative
// one would give an output without any content that still counts as converted); nullptr for
// other rows. -itsoffset may shift either way.
const char* NonNegativeQuantity(const TOptionDef& po) {
  // Rows are recognized by comparing their member pointers with the fields whose values must not
  // be negative.
  if (auto pm = std::get_if<int64_t TOptionsContext::*>(&po.field)) {
    if (*pm == &TOptionsContext::recording_time) return "the duration";
    if (*pm == &TOptionsContext::start_time) return "the start time";
    if (*pm == &TOptionsContext::limit_filesize) return "the size limit";
  }
  if (auto pm = std::get_if<TSpecArray TOptionsContext::*>(&po.field))
    if (*pm == &TOptionsContext::max_frames) return "the frame count";
  return nullptr;
}

}  // namespace

void TFFmpegOptions::ParseOptions(const std::string& text) {
  // Empty text does nothing and is not logged.
  if (text.empty()) return;
  Log(llInfo, "ParseOptions: " + text);
  std::vector<std::string> tokens;
  try {
    tokens = SplitOptionText(text);
  } catch (const FFmpegException& e) {
    FatalError(e.what());  // an open quote: fatal whatever the option mode
  }
  const size_t count = tokens.size() - 1;  // without the closing empty token
  // Runs before the walk below, so the walk's own messages already follow the chosen level.
  ApplyLogLevelFirst(tokens, count);

  size_t i = 0;
  while (i < count) {
    const std::string& tok = tokens[i];
    if (tok.size() > 1 && tok[0] == '-') {
      // Cleared so a message left by an earlier option is not reported as this one's failure.
      FLastErrMsg.clear();
      // tokens[i + 1] always exists because of the closing empty token; an option at the end gets
      // "" as its argument rather than a null pointer.
      const int ret = ParseOption(FOptionsContext, tok.substr(1), &tokens[i + 1]);
      if (ret < 0) {
        if (HaltOnInvalidOption) {
          // A failure that stored no message still halts, with a generic text built from its error
          // code.
          if (FLastErrMsg.empty()) FatalError(ErrorDescription("Failed to parse options", ret));
          FatalError(FLastErrMsg);
        }
        ++i;  // skip the option; a value that belonged to it is met as a stray token
        continue;
      }
      // ret is 1 when the option used the next token: "-ss 5 -an" moves from -ss straight to -an.
      i += 1 + static_cast<size_t>(ret);
    } else {
      if (HaltOnInvalidOption) {
        // An empty token, which comes from "" in the text, has no text to quote in the message.
        const std::string msg = tok.empty() ? std::string("Failed to parse options")
                                            : "Failed to parse options on " + tok;
        Log(llError, msg);
        FatalError(msg);
      }
      Log(llWarning, "Invalid option found while parsing options, ignore");
      ++i;
    }
  }
}

// The log level applies before anything else, so that parsing itself logs at that level.
void TFFmpegOptions::ApplyLogLevelFirst(const std::vector<std::string>& tokens, size_t count) {
  // -loglevel wins over -v when both appear; only the first occurrence found is applied here.
  long levelAt = FindOptionToken(tokens, count, "loglevel");
  if (levelAt < 0) levelAt = FindOptionToken(tokens, count, "v");
  if (levelAt < 0) return;
  const std::string saved = FLastErrMsg;
  // levelAt is below count, so levelAt + 1 is at most the closing empty token.
  opt_loglevel("loglevel", tokens[static_cast<size_t>(levelAt) + 1]);
  FLastErrMsg = saved;  // a bad level is reported again when the walk reaches it
}

// The size limit keeps the array's byte size under INT_MAX, and an allocation failure becomes a
// fatal error instead of a bad_alloc. The returned reference holds only until the array grows
// again.
TSpecifierOpt& TFFmpegOptions::GrowSpecArray(TSpecArray& arr) {
  if (arr.size() >= static_cast<size_t>(INT_MAX) / sizeof(TSpecifierOpt)) FatalError("Array too big.");
  try {
    arr.emplace_back();
  } catch (const std::bad_alloc&) {
    FatalError("Could not alloc buffer.");
  }
  return arr.back();
}

// Returns how many tokens after the name it used (0 or 1), or a negative code. Failures while
// storing a value throw rather than return.
int TFFmpegOptions::ParseOption(TOptionsContext& o, const std::string& name, const std::string* arg) {
  int boolValue = 1;
  const TOptionDef* po = FindRowForName(name, boolValue);
  // Only a "no" prefix on a name that is not a flag row ends up here; every other unknown name has
  // the catch-all row.
  if (!po) return OptErrorF(AVERROR_OPTION_NOT_FOUND, llError, "Unrecognized option \"%s\"", name.c_str());

  if ((po->flags & HasArg) && !arg)
    return OptErrorF(AVERROR(EINVAL), llError, "Missing argument for option \"%s\"", name.c_str());
  // Options without an argument see this empty string, so the code below can always take the
  // argument by reference.
  static const std::string kNoArg;
  const std::string& a = arg ? *arg : kNoArg;

  // A per-stream row gets a new entry before its value is read, and the entry's specifier comes
  // from the name's suffix.
  TSpecifierOpt* entry = (po->flags & PerStream) ? &NewPerStreamEntry(o, *po, name) : nullptr;
  if (po->flags & kValueKinds) {
    StoreOptionValue(o, *po, entry, name, a, boolValue);
  } else {
    const int ret = CallOptionHandler(o, *po, name, a);
    if (ret < 0) return ret;
  }
  // The argument counts as used whenever the row takes one, whether the value was stored or handed
  // to a handler.
  return (po->flags & HasArg) ? 1 : 0;
}

// The specifier is the text after the name's first colon: "codec:v" gives "v". A name without a
// colon leaves the specifier as the new entry has it.
TSpecifierOpt& TFFmpegOptions::NewPerStreamEntry(TOptionsContext& o, const TOptionDef& po, const std::string& name) {
  auto pm = std::get_if<TSpecArray TOptionsContext::*>(&po.field);
  if (!pm) FatalErrorFmt("Internal bug: option table row \"%s\"", po.name);
  TSpecifierOpt& entry = GrowSpecArray(o.**pm);
  const size_t colon = name.find(':');
  if (colon != std::string::npos) entry.specifier = name.substr(colon + 1);
  return entry;
}

void TFFmpegOptions::StoreOptionValue(TOptionsContext& o, const TOptionDef& po, TSpecifierOpt* entry,
                                      const std::string& name, const std::string& a, int boolValue) {
  // Writes into the per-stream entry's union member when there is one, else into the row's own
  // field of the matching type; a row whose field has another type is a fatal table fault.
  auto field = [&]<typename T>(T TSpecOptUnion::*member) -> T& {
    if (entry) return entry->u.*member;
    T* p = RowField<T>(*this, o, po);
    if (!p) FatalErrorFmt("Internal bug: option table row \"%s\"", po.name);
    return *p;
  };

  const int flags = po.flags;
  if (flags & IsString) {
    field(&TSpecOptUnion::str) = a;
  } else if (flags & IsBool) {
    // boolValue is 0 when the name came with a "no" prefix, else 1.
    field(&TSpecOptUnion::i) = boolValue;
  } else if (flags & IsInt) {
    int64_t v = 0;
    if (!ReadInteger(a, INT_MIN, INT_MAX, v))
      FatalError("Expected integer for " + name + " but found " + a);
    field(&TSpecOptUnion::i) = static_cast<int>(v);
  } else if (flags & (IsInt64 | IsTime)) {
    int64_t v = 0;
    if ((flags & IsInt64) && !ReadInteger(a, INT64_MIN, INT64_MAX, v))
      FatalError("Expected int64 for " + name + " but found " + a);
    // The last argument 1 makes av_parse_time read a duration, giving microseconds.
    if ((flags & IsTime) && av_parse_time(&v, a.c_str(), 1) < 0)
      FatalError("Invalid duration specification for " + name + ": " + a);
    const char* quantity = NonNegativeQuantity(po);
    // Runs for both plain int64 and time rows: "-t -5" is refused with "the duration must not be
    // negative".
    if (quantity && v < 0) RefuseNegativeValue(name, a, quantity);
    field(&TSpecOptUnion::i64) = v;
  } else if (flags & IsFloat) {
    float v = 0;
    if (!ReadFloat(a, v)) FatalError("Expected float for " + name + " but found " + a);
    field(&TSpecOptUnion::f) = v;
  } else if (flags & IsDouble) {
    double v = 0;
    if (!ReadDouble(a, v)) FatalError("Expected double for " + name + " but found " + a);
    field(&TSpecOptUnion::dbl) = v;
  }
}

// The message names the option as written: "-t -5: the duration must not be negative".
void TFFmpegOptions::RefuseNegativeValue(const std::string& opt, const std::string& arg, const char* quantity) {
  FatalError("-" + opt + " " + arg + ": " + quantity + " must not be negative");
}

// Rows flagged TakesContext hold a handler that also receives the per-file context; the flag and
// the stored handler kind must agree, else the table row is reported as a fatal fault.
int TFFmpegOptions::CallOptionHandler(TOptionsContext& o, const TOptionDef& po, const std::string& name,
                                      const std::string& a) {
  int ret = 0;
  if (po.flags & TakesContext) {
    auto fn = std::get_if<TOptFunc2Arg>(&po.handler);
    if (!fn) FatalErrorFmt("Internal bug: option table row \"%s\"", po.name);
    ret = (this->**fn)(o, name, a);
  } else {
    auto fn = std::get_if<TOptFuncArg>(&po.handler);
    if (!fn) FatalErrorFmt("Internal bug: option table row \"%s\"", po.name);
    ret = (this->**fn)(name, a);
  }
  if (ret < 0) {
    const std::string msg = "Failed to set value \"" + a + "\" for option \"" + name + "\"";
    // The handler's own message, when it set one, comes first and this generic line follows after
    // CRLF.
    FLastErrMsg = FLastErrMsg.empty() ? msg : FLastErrMsg + "\r\n" + msg;
    Log(llError, msg);
  }
  return ret;
}

// ---- the catch-all --------------------------------------------------------------------------

namespace {
// av_opt_find2 reads the class through a pointer to it, as AV_OPT_SEARCH_FAKE_OBJ expects.
const AVOption* FindClassOption(const AVClass* cls, const char* name, int opt_flags, int search_flags) {
  return av_opt_find(&cls, name, nullptr, opt_flags, search_flags);
}
constexpr int kSearchAll = AV_OPT_SEARCH_CHILDREN | AV_OPT_SEARCH_FAKE_OBJ;
}  // namespace

// One name may land in several sets at once; it counts as unknown only when none of codec, format
// or scaler knows it.
int TFFmpegOptions::OptDefault(const std::string& name, const std::string& arg) {
  std::string bare = BareName(name);
  // Only the codec lookup uses this bare name, cut to 127 characters; the stored key keeps the
  // full name with its specifier.
  if (bare.size() > 127) bare.resize(127);
  bool known = false;

  const AVOption* o = FindClassOption(avcodec_get_class(), bare.c_str(), 0, kSearchAll);
  // A leading v, a or s may be a stream-type prefix: "ab" is found as "b" but stored as "ab", and
  // FilterCodecOpts strips the prefix again for an audio stream.
  if (!o && bare.size() > 1 && (bare[0] == 'v' || bare[0] == 'a' || bare[0] == 's'))
    o = FindClassOption(avcodec_get_class(), bare.c_str() + 1, 0, kSearchAll);
  if (o) {
    // Values of flag-type options are appended to any earlier value under the same key; other
    // values replace it.
    FOptions.codec_opts.Set(name, arg, o->type == AV_OPT_TYPE_FLAGS ? AV_DICT_APPEND : 0);
    known = true;
  }

  // The format lookup uses the full name, specifier included.
  o = FindClassOption(avformat_get_class(), name.c_str(), 0, kSearchAll);
  if (o) {
    FOptions.format_opts.Set(name, arg, o->type == AV_OPT_TYPE_FLAGS ? AV_DICT_APPEND : 0);
    known = true;
  }

  o = FindClassOption(sws_get_class(), name.c_str(), 0, AV_OPT_SEARCH_FAKE_OBJ);
  // Without a scaler context a scaler option is not counted as known.
  if (o && FOptions.sws_opts) {
    const int ret = av_opt_set(FOptions.sws_opts.get(), name.c_str(), arg.c_str(), 0);
    if (ret < 0) return OptErrorF(ret, llError, "Error setting option \"%s\"", name.c_str());
    known = true;
  }

  if (!known) return OptErrorF(AVERROR_OPTION_NOT_FOUND, llError, "Unrecognized option \"%s\"", name.c_str());
  return 0;
}

// ---- stream specifiers ----------------------------------------------------------------------

namespace {

// Reads a non-negative C integer literal that makes up all of `text` and fits an int.
bool ReadIndex(const std::string& text, int& value) {
  int64_t v = 0;
  if (!tellamo::opttext::ReadCInteger(text, v) || v > INT_MAX) return false;
  value = static_cast<int>(v);
  return true;
}

// Logs the specifier and returns a negative code, which callers take as an invalid specifier
// rather than a mismatch.
int Invalid(const std::string& spec) {
  FFLogger().LogF(nullptr, llError, "Invalid stream specifier: \"%s\"", spec.c_str());
  return AVERROR(EINVAL);
}

// "v", "a", "s", "d" or "t", optionally followed by ":" and the n-th stream of that type.
int MatchTypeSpecifier(const AVFormatContext* s, const AVStream* st, const std::string& spec) {
  AVMediaType type = AVMEDIA_TYPE_UNKNOWN;
  switch (spec[0]) {
    case 'v': type = AVMEDIA_TYPE_VIDEO; break;
    case 'a': type = AVMEDIA_TYPE_AUDIO; break;
    case 's': type = AVMEDIA_TYPE_SUBTITLE; break;
    case 'd': type = AVMEDIA_TYPE_DATA; break;
    // Only "t" reaches this branch, as check_stream_specifier passes just these five letters.
    default: type = AVMEDIA_TYPE_ATTACHMENT; break;
  }
  int nth = -1;
  if (spec.size() > 1) {
    // "a:1" sets nth to 1; "a1", or text after the colon that is not an index, is invalid.
    if (spec[1] != ':' || !ReadIndex(spec.substr(2), nth)) return Invalid(spec);
  }
  if (st->codecpar->codec_type != type) return 0;
  if (nth < 0) return 1;
  // Without the format context the n-th stream cannot be counted, so the specifier never matches.
  if (!s) return 0;
  for (unsigned i = 0; i < s->nb_streams; ++i) {
    if (s->streams[i]->codecpar->codec_type != type) continue;
    // Counts only streams of this type in file order: "a:1" matches the second audio stream.
    if (nth-- == 0) return s->streams[i] == st ? 1 : 0;
  }
  return 0;
}

// "p:" and a program id, optionally followed by ":" and a position in the program's stream list.
int MatchProgramSpecifier(const AVFormatContext* s, const AVStream* st, const std::string& spec) {
  const std::string rest = spec.substr(2);
  const size_t colon = rest.find(':');
  int progId = 0, pos = -1;
  // With no colon, substr(0, npos) takes all of rest as the program id: "p:3:1" gives program 3,
  // position 1.
  if (!ReadIndex(rest.substr(0, colon), progId)) return Invalid(spec);
  if (colon != std::string::npos && !ReadIndex(rest.substr(colon + 1), pos)) return Invalid(spec);
  if (!s) return 0;
  for (unsigned i = 0; i < s->nb_programs; ++i) {
    const AVProgram* p = s->programs[i];
    if (p->id != progId) continue;
    // With a position, only that slot of the program's list is checked; other programs with the
    // same id are still tried.
    if (pos >= 0) {
      if (static_cast<unsigned>(pos) < p->nb_stream_indexes &&
          p->stream_index[pos] == static_cast<unsigned>(st->index))
        return 1;
      continue;
    }
    for (unsigned j = 0; j < p->nb_stream_indexes; ++j)
      if (p->stream_index[j] == static_cast<unsigned>(st->index)) return 1;
  }
  return 0;
}

}  // namespace

// Returns 1 for a match, 0 for none and a negative code for an invalid specifier.
int TFFmpegOptions::check_stream_specifier(const AVFormatContext* s, const AVStream* st,
                                           const std::string& spec) {
  // An empty specifier matches every stream, even one without codec parameters.
  if (spec.empty()) return 1;
  if (!st || !st->codecpar) return 0;
  const char c = spec[0];
  // A leading digit makes the whole specifier a stream index: "2" matches only stream 2.
  if (std::isdigit(static_cast<unsigned char>(c))) {
    int index = 0;
    if (!ReadIndex(spec, index)) return Invalid(spec);
    return st->index == index ? 1 : 0;
  }
  if (c == 'v' || c == 'a' || c == 's' || c == 'd' || c == 't') return MatchTypeSpecifier(s, st, spec);
  // "p" needs at least one character after "p:", so "p" and "p:" alone are invalid.
  if (c == 'p' && spec.size() > 2 && spec[1] == ':') return MatchProgramSpecifier(s, st, spec);
  return Invalid(spec);
}

// Every entry is checked in order and each match overwrites value, so the last matching one wins:
// with "-c:a aac -c:a:1 flac" the second audio stream gets flac. An invalid specifier is fatal.
template <typename T>
void TFFmpegOptions::MatchPerStreamOptionT(const TSpecArray& arr, const AVFormatContext* s,
                                           const AVStream* st, T& value, T TSpecOptUnion::*member) {
  for (const TSpecifierOpt& so : arr) {
    const int ret = check_stream_specifier(s, st, so.specifier);
    if (ret > 0)
      value = so.u.*member;
    else if (ret < 0)
      FatalError(ErrorDescription("check_stream_specifier", ret));
  }
}

// Each overload picks the union member that fits its value's type.
void TFFmpegOptions::MatchPerStreamOption(const TSpecArray& arr, const AVFormatContext* s,
                                          const AVStream* st, std::string& value) {
  MatchPerStreamOptionT(arr, s, st, value, &TSpecOptUnion::str);
}
void TFFmpegOptions::MatchPerStreamOption(const TSpecArray& arr, const AVFormatContext* s,
                                          const AVStream* st, int& value) {
  MatchPerStreamOptionT(arr, s, st, value, &TSpecOptUnion::i);
}
void TFFmpegOptions::MatchPerStreamOption(const TSpecArray& arr, const AVFormatContext* s,
                                          const AVStream* st, int64_t& value) {
  MatchPerStreamOptionT(arr, s, st, value, &TSpecOptUnion::i64);
}
void TFFmpegOptions::MatchPerStreamOption(const TSpecArray& arr, const AVFormatContext* s,
                                          const AVStream* st, float& value) {
  MatchPerStreamOptionT(arr, s, st, value, &TSpecOptUnion::f);
}
void TFFmpegOptions::MatchPerStreamOption(const TSpecArray& arr, const AVFormatContext* s,
                                          const AVStream* st, double& value) {
  MatchPerStreamOptionT(arr, s, st, value, &TSpecOptUnion::dbl);
}

// ---- per-stream codec options ---------------------------------------------------------------

TDictionary TFFmpegOptions::FilterCodecOpts(const AVDictionary* opts, AVCodecID codec_id, bool is_encoder,
                                            const AVFormatContext* s, const AVStream* st,
                                            const AVCodec* codec) const {
  TDictionary result;
  // A codec passed in is used as it is; otherwise the encoder or decoder registered for codec_id
  // is looked up.
  if (!codec) codec = is_encoder ? avcodec_find_encoder(codec_id) : avcodec_find_decoder(codec_id);
  // Options must be for encoding or decoding as asked and, for a stream of known type, also for
  // that media type.
  int flags = is_encoder ? AV_OPT_FLAG_ENCODING_PARAM : AV_OPT_FLAG_DECODING_PARAM;
  char prefix = 0;
  const AVMediaType type = st && st->codecpar ? st->codecpar->codec_type : AVMEDIA_TYPE_UNKNOWN;
  switch (type) {
    case AVMEDIA_TYPE_VIDEO: prefix = 'v'; flags |= AV_OPT_FLAG_VIDEO_PARAM; break;
    case AVMEDIA_TYPE_AUDIO: prefix = 'a'; flags |= AV_OPT_FLAG_AUDIO_PARAM; break;
    case AVMEDIA_TYPE_SUBTITLE: prefix = 's'; flags |= AV_OPT_FLAG_SUBTITLE_PARAM; break;
    default: break;
  }
  const AVClass* cc = avcodec_get_class();
  auto known = [&](const char* key) {
    if (FindClassOption(cc, key, flags, AV_OPT_SEARCH_FAKE_OBJ)) return true;
    return codec && codec->priv_class &&
           FindClassOption(codec->priv_class, key, flags, AV_OPT_SEARCH_FAKE_OBJ) != nullptr;
  };
  const AVDictionaryEntry* e = nullptr;
  // An empty key with AV_DICT_IGNORE_SUFFIX matches every entry, so the loop visits the whole
  // dictionary.
  while ((e = av_dict_get(opts, "", e, AV_DICT_IGNORE_SUFFIX))) {
    std::string key = e->key;
    const size_t colon = key.find(':');
    if (colon != std::string::npos) {
      const int ret = check_stream_specifier(s, st, key.substr(colon + 1));
      if (ret < 0) return TDictionary();  // an invalid specifier: no options for this stream
      if (ret == 0) continue;
      // A matching specifier is cut off, so the key reaches the codec without it.
      key.resize(colon);
    }
    if (key.empty()) continue;
    // Example: "ab:a" on an audio stream matches on "a", leaves key "ab"; "ab" is unknown, so the
    // 'a' prefix is dropped and the value is stored as "b".
    if (known(key.c_str()))
      result.Set(key, e->value);
    else if (prefix && key[0] == prefix && key.size() > 1 && known(key.c_str() + 1))
      result.Set(key.substr(1), e->value);
  }
  return result;
}

// ---- reset ----------------------------------------------------------------------------------

void TFFmpegOptions::CreateLibraryOptionSets() {
  FOptions.format_opts.Clear();
  FOptions.codec_opts.Clear();
  // The old scaler context is replaced; if allocation fails it stays null, and OptDefault then
  // ignores scaler options.
  FOptions.sws_opts.reset(sws_alloc_context());
  if (FOptions.sws_opts) {
    SwsContext* sws = FOptions.sws_opts.get();
    // These set the scaler context's starting sizes and bicubic scaling before any -sws option is
    // applied.
    av_opt_set_int(sws, "srcw", 16, 0);
    av_opt_set_int(sws, "srch", 16, 0);
    av_opt_set_int(sws, "dstw", 16, 0);
    av_opt_set_int(sws, "dsth", 16, 0);
    av_opt_set_int(sws, "sws_flags", SWS_BICUBIC, 0);
  }
}

// Each reset clears the codec and format sets and recreates the scaler context, so library options
// given before it do not carry over.
void TFFmpegOptions::ResetOptions(TOptionsContext& o, bool is_input) {
  // An input reset keeps the earlier recording_time; an output reset sets it to the largest int64.
  const int64_t recording_time = o.recording_time;
  o = TOptionsContext();
  o.recording_time = is_input ? recording_time : std::numeric_limits<int64_t>::max();
  CreateLibraryOptionSets();
}

// ---- small handlers -------------------------------------------------------------------------

int TFFmpegOptions::opt_info(const std::string& opt, const std::string&) {
  // Accepted with a warning; the option has no effect.
  LogF(llWarning, "options \"%s\" not supported, ignore", opt.c_str());
  return 0;
}

int TFFmpegOptions::opt_unsupported(const std::string& opt, const std::string&) {
  // Refused with an error code, so a halting parse stops here.
  return OptErrorF(AVERROR(EINVAL), llError, "options \"%s\" not supported", opt.c_str());
}

int TFFmpegOptions::opt_inert(const std::string&, const std::string&) {
  return 0;
}

// Accepts the named levels first, then a plain integer, which is passed to av_log_set_level as
// given.
int TFFmpegOptions::opt_loglevel(const std::string&, const std::string& arg) {
  static const struct {
    const char* name;
    int level;
  } levels[] = {{"quiet", AV_LOG_QUIET},     {"panic", AV_LOG_PANIC}, {"fatal", AV_LOG_FATAL},
                {"error", AV_LOG_ERROR},     {"warning", AV_LOG_WARNING}, {"info", AV_LOG_INFO},
                {"verbose", AV_LOG_VERBOSE}, {"debug", AV_LOG_DEBUG}};
  for (const auto& l : levels) {
    if (arg == l.name) {
      av_log_set_level(l.level);
      return 0;
    }
  }
  int64_t v = 0;
  // Beyond ReadInteger, text that starts with "$" or contains x or X is refused, so "0x10" is not
  // taken as a number here.
  if (ReadInteger(arg, INT_MIN, INT_MAX, v) && !arg.empty() && arg[0] != '$' &&
      arg.find_first_of("xX") == std::string::npos) {
    av_log_set_level(static_cast<int>(v));
    return 0;
  }
  std::string msg = "Invalid loglevel \"" + arg + "\". Possible levels are numbers or:\r\n";
  for (const auto& l : levels) msg += std::string("\"") + l.name + "\"\r\n";
  // The list of names goes into FLastErrMsg, so a halting parse shows it.
  FLastErrMsg = msg;
  Log(llError, msg);
  return AVERROR(EINVAL);
}

int TFFmpegOptions::opt_debug(const std::string&, const std::string& arg) {
  // Debug logging is switched on whatever the argument, and the argument then goes to the
  // catch-all as the library option "debug".
  av_log_set_level(AV_LOG_DEBUG);
  return OptDefault("debug", arg);
}

int TFFmpegOptions::opt_frame_crop(const std::string& opt, const std::string&) {
  return OptErrorF(AVERROR(EINVAL), llError, "Option \"%s\" has been removed, use the crop filter instead",
                   opt.c_str());
}

int TFFmpegOptions::opt_pad(const std::string& opt, const std::string&) {
  return OptErrorF(AVERROR(EINVAL), llError, "Option \"%s\" has been removed, use the pad filter instead",
                   opt.c_str());
}

namespace {
// -pass 1 writes the statistics file, -pass 2 reads it, -pass 3 does both.
constexpr int kFirstPass = 1;
constexpr int kLastPass = 3;
// The highest output stream index that -streamid index:value can give an id.
constexpr int kLastStreamIdIndex = 1023;
}  // namespace

// Accepts only integers from kFirstPass to kLastPass; anything else returns an error and leaves
// Fdo_pass as it was.
int TFFmpegOptions::opt_pass(const std::string& opt, const std::string& arg) {
  int64_t v = 0;
  if (!ReadInteger(arg, INT_MIN, INT_MAX, v))
    return OptErrorF(AVERROR(EINVAL), llError, "Expected integer for %s but found %s", opt.c_str(), arg.c_str());
  if (v < kFirstPass || v > kLastPass)
    return OptErrorF(AVERROR(EINVAL), llError, "The value for \"%s\" was \"%s\" which is not within %d - %d",
                     opt.c_str(), arg.c_str(), kFirstPass, kLastPass);
  Fdo_pass = static_cast<int>(v);
  return 0;
}

int TFFmpegOptions::opt_passlogfile(const std::string&, const std::string& arg) {
  Fpass_logfilename_prefix = arg;
  // Encoders that keep their own statistics file may take the name too; nobody else needs it.
  const std::string saved = FLastErrMsg;
  const AVClass* cc = avcodec_get_class();
  if (FindClassOption(cc, "passlogfile", 0, kSearchAll)) OptDefault("passlogfile", arg);
  FLastErrMsg = saved;
  return 0;
}

int TFFmpegOptions::opt_vstats_file(const std::string&, const std::string& arg) {
  Fvstats_filename = arg;
  return 0;
}

// Reads the clock once per call; opt_vstats converts the value to local time.
time_t TFFmpegOptions::LocalNow() const {
  return std::time(nullptr);
}

// At local time 14:05:09 the statistics file becomes "vstats_140509.log".
int TFFmpegOptions::opt_vstats(const std::string& opt, const std::string&) {
  const time_t now = LocalNow();
  struct tm tm{};
  localtime_r(&now, &tm);
  return opt_vstats_file(opt, Format("vstats_%02d%02d%02d.log", tm.tm_hour, tm.tm_min, tm.tm_sec));
}

int TFFmpegOptions::opt_video_channel(const std::string&, const std::string& arg) {
  Log(llWarning, "This option is deprecated, use -channel.");
  return OptDefault("channel", arg);
}

int TFFmpegOptions::opt_video_standard(const std::string&, const std::string& arg) {
  Log(llWarning, "This option is deprecated, use -standard.");
  return OptDefault("standard", arg);
}

// Throws invalid_argument for anything but 15, 16, 24 or 32; opt_video_hook_bits_pixel turns that
// into an error code.
void TFFmpegOptions::SetHookBitsPixel(int bits) {
  if (bits != 15 && bits != 16 && bits != 24 && bits != 32)
    throw std::invalid_argument(Format("Invalid bits per pixel %d (15, 16, 24 or 32)", bits));
  FHookBitsPixel = bits;
}

int TFFmpegOptions::opt_video_hook_bits_pixel(const std::string& opt, const std::string& arg) {
  int64_t v = 0;
  if (!ReadInteger(arg, INT_MIN, INT_MAX, v))
    return OptErrorF(AVERROR(EINVAL), llError, "Expected integer for %s but found %s", opt.c_str(), arg.c_str());
  try {
    SetHookBitsPixel(static_cast<int>(v));
  } catch (const std::exception& e) {
    return OptErrorF(AVERROR(EINVAL), llError, "%s", e.what());
  }
  return 0;
}

int TFFmpegOptions::opt_default(const std::string& opt, const std::string& arg) {
  return OptDefault(opt, arg);
}

// Keeps the name on the job and also stores it as the per-stream entry "codec:v".
int TFFmpegOptions::opt_video_codec(TOptionsContext& o, const std::string&, const std::string& arg) {
  Fvideo_codec_name = arg;
  return ParseOption(o, "codec:v", arg);
}

int TFFmpegOptions::opt_audio_codec(TOptionsContext& o, const std::string&, const std::string& arg) {
  Faudio_codec_name = arg;
  return ParseOption(o, "codec:a", arg);
}

int TFFmpegOptions::opt_subtitle_codec(TOptionsContext& o, const std::string&, const std::string& arg) {
  Fsubtitle_codec_name = arg;
  return ParseOption(o, "codec:s", arg);
}

int TFFmpegOptions::opt_data_codec(TOptionsContext& o, const std::string&, const std::string& arg) {
  return ParseOption(o, "codec:d", arg);
}

// The count is checked here so that a refusal names the option the text used.
int TFFmpegOptions::ForwardFrameCount(TOptionsContext& o, const std::string& opt, char streamType,
                                      const std::string& arg) {
  // Only a readable negative count is refused here; unreadable text goes on, and the "frames:" row
  // reports it under that name. "-vframes -1" gives "-vframes -1: the frame count must not be
  // negative".
  int64_t v = 0;
  if (ReadInteger(arg, INT64_MIN, INT64_MAX, v) && v < 0) RefuseNegativeValue(opt, arg, "the frame count");
  return ParseOption(o, std::string("frames:") + streamType, arg);
}

int TFFmpegOptions::opt_video_frames(TOptionsContext& o, const std::string& opt, const std::string& arg) {
  return ForwardFrameCount(o, opt, 'v', arg);
}

int TFFmpegOptions::opt_audio_frames(TOptionsContext& o, const std::string& opt, const std::string& arg) {
  return ForwardFrameCount(o, opt, 'a', arg);
}

int TFFmpegOptions::opt_data_frames(TOptionsContext& o, const std::string& opt, const std::string& arg) {
  return ForwardFrameCount(o, opt, 'd', arg);
}

int TFFmpegOptions::opt_video_filters(TOptionsContext& o, const std::string&, const std::string& arg) {
  return ParseOption(o, "filter:v", arg);
}

int TFFmpegOptions::opt_audio_filters(TOptionsContext& o, const std::string&, const std::string& arg) {
  return ParseOption(o, "filter:a", arg);
}

int TFFmpegOptions::opt_audio_qscale(TOptionsContext& o, const std::string&, const std::string& arg) {
  return ParseOption(o, "q:a", arg);
}

// Moves the first letter behind a colon: "ab" becomes "b:a". A name of one letter is refused.
int TFFmpegOptions::opt_old2new(TOptionsContext& o, const std::string& opt, const std::string& arg) {
  const std::string bare = BareName(opt);
  if (bare.size() < 2) return OptErrorF(AVERROR(EINVAL), llError, "Unrecognized option \"%s\"", opt.c_str());
  return ParseOption(o, bare.substr(1) + ":" + bare[0], arg);
}

// Only the bare "-b" is mapped to video bitrate; "b:v", "b:a" and the like go to the catch-all as
// written.
int TFFmpegOptions::opt_bitrate(TOptionsContext& o, const std::string& opt, const std::string& arg) {
  if (opt == "b") {
    Log(llWarning, "Please use -b:a or -b:v, -b is ambiguous");
    return ParseOption(o, "b:v", arg);
  }
  return OptDefault(opt, arg);
}

// "2:301" sets slot 2 to 301; the map grows with zeros, so slots between hold 0. Indexes run from
// 0 to 1023 and values must not be negative.
int TFFmpegOptions::opt_streamid(TOptionsContext& o, const std::string& opt, const std::string& arg) {
  const size_t colon = arg.find(':');
  int64_t index = 0, value = 0;
  if (colon == std::string::npos || !ReadInteger(arg.substr(0, colon), INT_MIN, INT_MAX, index) ||
      !ReadInteger(arg.substr(colon + 1), INT_MIN, INT_MAX, value))
    return OptErrorF(AVERROR(EINVAL), llError,
                     "Invalid value \"%s\" for option \"%s\", required syntax is \"index:value\"", arg.c_str(),
                     opt.c_str());
  if (index < 0 || index > kLastStreamIdIndex)
    return OptErrorF(AVERROR(EINVAL), llError, "The value for \"%s\" was \"%s\" which is not within %d - %d",
                     "streamid", arg.substr(0, colon).c_str(), 0, kLastStreamIdIndex);
  if (value < 0)
    return OptErrorF(AVERROR(EINVAL), llError, "The value for \"%s\" was \"%s\" which is not within %d - %d",
                     "streamid", arg.substr(colon + 1).c_str(), 0, INT_MAX);
  if (o.streamid_map.size() < static_cast<size_t>(index) + 1) o.streamid_map.resize(static_cast<size_t>(index) + 1, 0);
  o.streamid_map[static_cast<size_t>(index)] = static_cast<int>(value);
  return 0;
}

int TFFmpegOptions::opt_attach(TOptionsContext& o, const std::string&, const std::string& arg) {
  o.attachments.push_back(arg);
  return 0;
}

int TFFmpegOptions::opt_recording_timestamp(TOptionsContext& o, const std::string& opt, const std::string& arg) {
  int64_t us = 0;
  // With 0 as its last argument av_parse_time reads a date, giving microseconds, which are cut to
  // whole seconds.
  if (av_parse_time(&us, arg.c_str(), 0) < 0) FatalError("Invalid date specification for " + opt + ": " + arg);
  const time_t secs = static_cast<time_t>(us / 1000000);
  struct tm tm{};
  if (!localtime_r(&secs, &tm)) FatalError("Invalid date specification for " + opt + ": " + arg);
  LogF(llWarning, "%s is deprecated, set the \"creation_time\" metadata tag instead.", opt.c_str());
  std::string zone = "UTC";
  const long offset = tm.tm_gmtoff;  // seconds east of UTC
  if (offset != 0) {
    const long a = offset < 0 ? -offset : offset;
    // Example: an offset of 5400 seconds gives a = 5400, 1 hour and 30 minutes, and the sign
    // chosen for a positive offset makes "UTC-01:30".
    zone += Format("%s%.2ld:%.2ld", offset > 0 ? "-" : "+", a / 3600, (a % 3600) / 60);
  }
  const std::string value =
      Format("creation_time=%04d-%02d-%02d %02d:%02d:%02d %s", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
             tm.tm_hour, tm.tm_min, tm.tm_sec, zone.c_str());
  // The result is applied as an ordinary -metadata option of the current file.
  return ParseOption(o, "metadata", value);
}

}  // namespace tellamo
