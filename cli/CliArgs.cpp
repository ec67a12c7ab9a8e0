/*
 * Turns the argv of tellamo-cli into a TCliArgs and builds its usage text. ParseCliArgs reads each
 * word once. File words go to Files. Each option is found in the kOptions table, whose Apply
 * function checks the value and writes it into TCliArgs, or into the TParseState flags for the
 * forms that convert nothing. Only after every word is read does ChooseMode pick the mode from
 * those fields and refuse combinations the chosen form does not take, so Mode means nothing until
 * ParseCliArgs has returned true. The value parsers after the table are exported through the
 * header, most of them being what the Apply functions call, and CliUsage prints the option list
 * from the same table, so the help follows its entries and order.
 */
#include "cli/CliArgs.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "profiles/PresetGrammar.h"
#include "cli/WatermarkOptions.h"

namespace tellamo {

// Reads a base-10 number with std::strtol and accepts it only when the whole text was consumed and
// the value lies from low to high; `value` is left untouched on any failure. Example: "64" with
// 1..64 gives 64, while "65", "12abc" and "" give false.
bool ParseInt(const std::string& text, long low, long high, int& value) {
  if (text.empty()) return false;
  // errno is cleared first because strtol sets it only on overflow; a value left over from an
  // earlier call would otherwise reject good text.
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  // *end != '\0' rejects trailing characters and also text with no digits, where end stays at the
  // start ("-" alone); ERANGE from an overflowing number fails here too.
  if (errno != 0 || *end != '\0' || v < low || v > high) return false;
  // The range test ran on the long, so the cast only sees values from low to high; every caller
  // here passes bounds that fit an int.
  value = static_cast<int>(v);
  return true;
}

namespace {

// The command line as read so far: the arguments and the forms asked for that convert nothing.
struct TParseState {
  // The caller's TCliArgs; the state only refers to it, so it must not outlive the args it was
  // made with.
  TCliArgs& Args;
  // Set by --info, --list-profiles, --version and --help, which take no value; ChooseMode gives
  // --help, then --version, then --list-profiles precedence over every other word, while --info is
  // weighed only after the file check.
  bool Info = false, List = false, Version = false, Help = false;
  bool Check = false;  // --check
  bool WatermarkStyled = false;  // the last --watermark line has its --watermark-style
  bool Chunks = false;           // --chunks was given
};

// ---- overrides of the profile's settings ----

bool ApplyQuality(TCliArgs& args, const std::string& v, std::string& error) {
  // The value is kept as the text typed, not converted; whether it is accepted rests on the preset
  // grammar's Quality form alone, not on a numeric parse here.
  if (!MatchesPresetForm(TPresetForm::Quality, v)) {
    error = "--quality needs a number from 0 to 100";
    return false;
  }
  args.Quality = v;
  return true;
}

bool ApplySpeed(TCliArgs& args, const std::string& v, std::string& error) {
  if (!MatchesPresetForm(TPresetForm::Speed, v)) {
    error = "--speed needs an encoder preset name or number (letters and digits)";
    return false;
  }
  args.Speed = v;
  return true;
}

bool ApplyTargetSize(TCliArgs& args, const std::string& v, std::string& error) {
  // ParseTargetSize converts the size to megabytes as text before it is stored; a repeated
  // --target-size overwrites the earlier one.
  if (!ParseTargetSize(v, args.TargetSize)) {
    error = "--target-size needs a size such as 25M or 700K (at least 100K)";
    return false;
  }
  return true;
}

bool ApplySizeCap(TCliArgs& args, const std::string& v, std::string& error) {
  // The cap is stored in bytes; any value that parses is at least 10K, so a nonzero MaxSize marks
  // the cap as given and 0 leaves the profile's.
  if (!ParseSizeCap(v, args.MaxSize)) {
    error = "--max-size needs a size such as 10M or 700K (at least 10K)";
    return false;
  }
  return true;
}

bool ApplySsimFloor(TCliArgs& args, const std::string& v, std::string& error) {
  // ChooseMode refuses a stored floor above 0 together with --quality-check off, whatever order
  // the two options came in.
  if (!ParseSsimFloor(v, args.MinSsim)) {
    error = "--min-ssim needs an SSIM above 0 and below 1, such as 0.95";
    return false;
  }
  return true;
}

bool ApplyQualityCheck(TCliArgs& args, const std::string& v, std::string& error) {
  // Only the exact lower-case words are taken; "ON" or "yes" fail.
  if (v != "on" && v != "off") {
    error = "--quality-check needs on or off";
    return false;
  }
  args.QualityCheck = v == "on";
  return true;
}

bool ApplyAudioTracks(TCliArgs& args, const std::string& v, std::string& error) {
  // first and all clear any language from an earlier --audio LANG, so the last --audio wins:
  // "--audio fra --audio all" leaves AudioTracks "All" and Language empty.
  if (v == "first" || v == "all") {
    args.AudioTracks = v == "first" ? "First" : "All";
    args.Language.clear();
    return true;
  }
  if (!MatchesPresetForm(TPresetForm::Language, v)) {
    error = "--audio needs first, all or a language code (2 or 3 lower-case letters)";
    return false;
  }
  // A language code selects the "Language" mode, with the code itself kept in its own field.
  args.AudioTracks = "Language";
  args.Language = v;
  return true;
}

bool ApplyLoudness(TCliArgs& args, const std::string& v, std::string& error) {
  // Unlike the other switches, on and off are stored lower-case as typed, and a LUFS target is
  // stored as its text ("-16"); these are the three forms the header lists for Loudness.
  if (v != "on" && v != "off" && !MatchesPresetForm(TPresetForm::Lufs, v)) {
    error = "--loudness needs a target in LUFS from -70 to -5 (-23 broadcast, -16 web, -14 streaming), on or off";
    return false;
  }
  args.Loudness = v;
  return true;
}

bool ApplyAudioCopy(TCliArgs& args, const std::string& v, std::string& error) {
  if (v != "auto" && v != "never") {
    error = "--audio-copy needs auto or never";
    return false;
  }
  // The lower-case words are mapped to the capitalised names the profile rows use.
  args.AudioCopy = v == "auto" ? "Auto" : "Never";
  return true;
}

bool ApplySubtitles(TCliArgs& args, const std::string& v, std::string& error) {
  if (v == "none" || v == "copy" || v == "burn") {
    // burn maps to "Burn first", the row name for putting only the first subtitle track into the
    // picture, as the usage text says.
    args.Subtitles = v == "none" ? "None" : v == "copy" ? "Copy" : "Burn first";
    return true;
  }
  error = "--subtitles needs none, copy or burn";
  return false;
}

// "off", "light", "medium", "strong" as the rows name them.
bool ParseFilterLevel(const std::string& v, std::string& level) {
  // Each table name has only its first letter lower-cased ("Light" -> "light") and is compared
  // with the whole value, so matching is case-sensitive: "light" stores "Light", while "Light" or
  // "LIGHT" from the user fail.
  for (const char* name : {"Off", "Light", "Medium", "Strong"}) {
    std::string lower = name;
    lower[0] = static_cast<char>(lower[0] - 'A' + 'a');
    if (v == lower) {
      level = name;
      return true;
    }
  }
  // On failure `level` is left as it was.
  return false;
}

bool ApplyDeinterlace(TCliArgs& args, const std::string& v, std::string& error) {
  if (v == "auto" || v == "on" || v == "off" || v == "bob") {
    args.Deinterlace = v == "auto" ? "Auto" : v == "on" ? "On" : v == "off" ? "Off" : "Bob";
    return true;
  }
  error = "--deinterlace needs auto, on, off or bob";
  return false;
}

bool ApplyCropText(TCliArgs& args, const std::string& v, std::string& error) {
  if (v == "auto" || v == "none") {
    // auto and none pick no rectangle: they set the profile's black-border switch to "on" or "off"
    // and drop any earlier W:H:X:Y, so the last --crop wins.
    args.CropBorders = v == "auto" ? "on" : "off";
    args.HasCrop = false;
    return true;
  }
  if (!ParseCrop(v, args.Crop)) {
    error = "--crop needs auto, none or W:H:X:Y (width and height above 0)";
    return false;
  }
  // An explicit rectangle clears CropBorders in turn, so the two kinds of --crop never both stay
  // set.
  args.HasCrop = true;
  args.CropBorders.clear();
  return true;
}

// One command-line option. Options with a help text are listed under "options:" of the usage text
// in table order; the others are shown in the forms above it.
struct TCliOption {
  // The primary name: FindOption looks it up, and it is the only name OptionLines prints; aliases
  // never appear in the options list.
  const char* Name;
  const char* Alias;      // another name, or null
  const char* ValueName;  // the value's name in the usage text; null when the option takes no value
  const char* Help;       // lines after the first start with '\n'; null: not listed
  // Stores the option's value; false with the reason in `error`.
  bool (*Apply)(TParseState& state, const std::string& value, std::string& error);
};

// FindOption searches this table in order, and CliUsage prints the entries that have help text in
// this order. A null ValueName is what ApplyOption uses to refuse "--name=value" and to leave the
// next word alone.
const TCliOption kOptions[] = {
    {"--input-options", nullptr, "TEXT", nullptr,
     [](TParseState& s, const std::string& v, std::string&) {
       s.Args.InputOptions = v;
       return true;
     }},
    {"--output", nullptr, "FILE", nullptr,
     [](TParseState& s, const std::string& v, std::string&) {
       s.Args.Output = v;
       return true;
     }},
    {"--profile", nullptr, "FILE", nullptr,
     [](TParseState& s, const std::string& v, std::string&) {
       s.Args.Profile = v;
       return true;
     }},
    {"--profile-dir", nullptr, "DIR",
     "look for presets in DIR (a folder of category folders) before the\n"
     "user's and the shipped presets; a profile/ folder in the working\n"
     "directory is used only when named here",
     [](TParseState& s, const std::string& v, std::string&) {
       s.Args.ProfileDir = v;
       return true;
     }},
    {"-o", "--output-dir", "DIR", nullptr,
     [](TParseState& s, const std::string& v, std::string&) {
       s.Args.OutDir = v;
       return true;
     }},
    {"--jobs", "-j", "N",
     "convert N files at once (1 to 64), or auto (the default): one per core,\n"
     "one per two cores for encoders that thread well (x264, x265, AV1, VP9)",
     [](TParseState& s, const std::string& v, std::string& error) {
       // HasJobs is set before the value is checked and also for auto, so ChooseMode can refuse
       // --jobs in the --output form even when it names the default.
       s.Args.HasJobs = true;
       if (v == "auto") {
         // 0 means auto, the same as leaving --jobs out.
         s.Args.Jobs = 0;
         return true;
       }
       if (ParseInt(v, 1, 64, s.Args.Jobs)) return true;
       error = "--jobs needs auto or a number from 1 to 64";
       return false;
     }},
    {"--options", nullptr, "TEXT",
     "engine option text instead of the profile's codec settings (the\n"
     "effects still apply; the profile or --extension names the extension)",
     [](TParseState& s, const std::string& v, std::string&) {
       // HasOptions records the option apart from its text, so an empty --options "" still counts
       // as given for the --output form.
       s.Args.HasOptions = true;
       s.Args.Options = v;
       return true;
     }},
    {"--extension", "-e", ".EXT",
     "the outputs' container by its extension (.avi, .mkv, ...) instead of\nthe profile's",
     [](TParseState& s, const std::string& v, std::string& error) {
       // IsOutputExtension demands the leading dot: "mkv" is refused, while ".MKV" is stored as
       // typed, case kept.
       if (IsOutputExtension(v)) {
         s.Args.Extension = v;
         return true;
       }
       error = "--extension needs a dot and 1 to 8 letters or digits (.avi)";
       return false;
     }},
    {"--report", nullptr, "FILE",
     "write the results as JSON to FILE (\"-\": to the standard output, the\n"
     "table then goes to the standard error)",
     [](TParseState& s, const std::string& v, std::string& error) {
       // Only empty text is refused; "-" is stored like any other name.
       if (v.empty()) {
         error = "--report needs a file name (\"-\" for the standard output)";
         return false;
       }
       s.Args.Report = v;
       return true;
     }},
    {"--existing", nullptr, "POLICY",
     "when an output's name is taken: rename (default, \"clip (2).avi\"),\n"
     "overwrite (replaced once the new file is complete) or skip",
     [](TParseState& s, const std::string& v, std::string& error) {
       if (ParseExistingPolicy(v, s.Args.Existing)) return true;
       error = "--existing needs rename, overwrite or skip";
       return false;
     }},
    {"--crop", nullptr, "W:H:X:Y",
     "crop every file to W:H:X:Y (source pixels), or auto: cut the black\n"
     "borders every sample of the file has, or none: no automatic crop",
     [](TParseState& s, const std::string& v, std::string& error) { return ApplyCropText(s.Args, v, error); }},
    {"--deinterlace", nullptr, "MODE",
     "auto (interlaced sources deinterlaced, telecined film restored),\n"
     "on, off, or bob (a frame from each field: twice the frame rate)",
     [](TParseState& s, const std::string& v, std::string& error) { return ApplyDeinterlace(s.Args, v, error); }},
    {"--denoise", nullptr, "LEVEL", "off, light, medium or strong",
     [](TParseState& s, const std::string& v, std::string& error) {
       // Denoise and sharpen share ParseFilterLevel and so accept the same four levels.
       if (ParseFilterLevel(v, s.Args.Denoise)) return true;
       error = "--denoise needs off, light, medium or strong";
       return false;
     }},
    {"--sharpen", nullptr, "LEVEL", "off, light, medium or strong",
     [](TParseState& s, const std::string& v, std::string& error) {
       if (ParseFilterLevel(v, s.Args.Sharpen)) return true;
       error = "--sharpen needs off, light, medium or strong";
       return false;
     }},
    {"--deblock", nullptr, nullptr, "smooth the block edges of a heavily compressed source",
     [](TParseState& s, const std::string&, std::string&) { return s.Args.Deblock = true; }},
    {"--grayscale", nullptr, nullptr, "the picture without colour",
     [](TParseState& s, const std::string&, std::string&) { return s.Args.Grayscale = true; }},
    {"--flip", nullptr, "h|v", "mirror the picture left to right (h) or upside down (v)",
     [](TParseState& s, const std::string& v, std::string& error) {
       if (v == "h" || v == "v") {
         s.Args.Flip = v == "h" ? "Horizontal" : "Vertical";
         return true;
       }
       error = "--flip needs h or v";
       return false;
     }},
    {"--shard", nullptr, "K/N",
     "convert only the K-th of N slices of the files (sorted by name, every\n"
     "N-th from the K-th): one slice per machine",
     [](TParseState& s, const std::string& v, std::string& error) {
       // ParseShard writes both fields only when the whole K/N text is valid; without --shard they
       // stay 0 and 0, which ChooseMode reads as no sharding.
       if (ParseShard(v, s.Args.ShardIndex, s.Args.ShardCount)) return true;
       error = "--shard needs K/N with 1 <= K <= N (2/3: the second of three slices)";
       return false;
     }},
    {"--chunks", nullptr, "auto|off|SECONDS",
     "long videos in chunks of about SECONDS\n"
     "(2 to 3600), cut at key frames, encoded at once and joined; finished\n"
     "chunks are reused after a crash or a stop; auto (the default): files of\n"
     "30 s or more whose encoder leaves cores idle or that would run alone at\n"
     "the end, and with --shard",
     [](TParseState& s, const std::string& v, std::string& error) {
       // Set before the value is parsed: this flag, not ChunkLength, tells ChooseMode that
       // --chunks was typed, since auto stores the same 0 as leaving it out.
       s.Chunks = true;
       // auto stores 0, off stores -1 and a number of seconds is stored in microseconds, per
       // ParseChunkLength.
       if (ParseChunkLength(v, s.Args.ChunkLength)) return true;
       error = "--chunks needs auto, off or a number of seconds from 2 to 3600";
       return false;
     }},
    {"--framemd5", nullptr, nullptr,
     "write the checksums of the output's decoded frames next to it\n"
     "(\"clip.mkv.framemd5\", the framemd5 format of the ffmpeg program)",
     [](TParseState& s, const std::string&, std::string&) {
       s.Args.FrameMd5 = true;
       return true;
     }},
    {"--join", nullptr, nullptr, nullptr,
     [](TParseState& s, const std::string&, std::string&) {
       // ChooseMode refuses --join with --shard in the batch form and with --watch.
       s.Args.Join = true;
       return true;
     }},
    {"--log", nullptr, "LEVEL", "show the engine's log from LEVEL on (quiet ... debug)",
     [](TParseState& s, const std::string& v, std::string&) {
       // The level text is stored unchecked; no value is refused here, not even an empty one.
       s.Args.LogLevel = v;
       return true;
     }},
    {"--bench-null-hook", nullptr, nullptr,
     "every frame goes through the input video hook to a handler that\n"
     "draws nothing (measures the cost of the watermark path)",
     [](TParseState& s, const std::string&, std::string&) {
       s.Args.NullHook = true;
       return true;
     }},
    {"--quality", nullptr, "N",
     "constant quality N on the encoder's scale instead of the profile's\n"
     "rate (x264/x265 CRF 0-51, lower is better)",
     [](TParseState& s, const std::string& v, std::string& error) { return ApplyQuality(s.Args, v, error); }},
    {"--speed", nullptr, "NAME", "the encoder's speed preset (\"veryfast\", \"8\")",
     [](TParseState& s, const std::string& v, std::string& error) { return ApplySpeed(s.Args, v, error); }},
    {"--target-size", nullptr, "SIZE", "aim the output at SIZE (25M, 700K) in two passes",
     [](TParseState& s, const std::string& v, std::string& error) { return ApplyTargetSize(s.Args, v, error); }},
    {"--quality-check", nullptr, "on|off",
     "on (the default): each output's video is decoded again while it is\n"
     "encoded and compared with what its encoder got (SSIM, PSNR, the\n"
     "worst second); off: no quality figure",
     [](TParseState& s, const std::string& v, std::string& error) { return ApplyQualityCheck(s.Args, v, error); }},
    {"--min-ssim", nullptr, "X",
     "a quality floor: an output whose SSIM is below X is encoded again at a\n"
     "higher quality, at most 3 tries, and the best one kept",
     [](TParseState& s, const std::string& v, std::string& error) { return ApplySsimFloor(s.Args, v, error); }},
    {"--max-size", nullptr, "SIZE",
     "a size cap (10M, 700K): no output larger than SIZE is kept; one that\n"
     "comes out larger is encoded again at a lower bit rate",
     [](TParseState& s, const std::string& v, std::string& error) { return ApplySizeCap(s.Args, v, error); }},
    {"--audio", nullptr, "WHICH", "audio tracks: first, all or a language code (fra)",
     [](TParseState& s, const std::string& v, std::string& error) { return ApplyAudioTracks(s.Args, v, error); }},
    {"--subtitles", nullptr, "WHAT", "subtitles: none, copy or burn (the first one into the picture)",
     [](TParseState& s, const std::string& v, std::string& error) { return ApplySubtitles(s.Args, v, error); }},
    {"--loudness", nullptr, "LUFS|on|off",
     "EBU R128 loudness normalisation to LUFS (-23 broadcast, -16 web,\n"
     "-14 streaming; on: the profile's target, else -23) or off",
     [](TParseState& s, const std::string& v, std::string& error) { return ApplyLoudness(s.Args, v, error); }},
    {"--audio-copy", nullptr, "auto|never",
     "auto: sound whose codec the container and the target take is copied\n"
     "as it is (the default); never: always encoded with the profile's codec",
     [](TParseState& s, const std::string& v, std::string& error) { return ApplyAudioCopy(s.Args, v, error); }},
    {"--check", nullptr, nullptr, nullptr,
     [](TParseState& s, const std::string&, std::string&) { return s.Check = true; }},
    {"--watermark", nullptr, "TEXT",
     "draw TEXT on every picture (before crop and scale); repeat the\n"
     "option for more lines",
     [](TParseState& s, const std::string& v, std::string& error) {
       TWatermarkText line;
       // A line that NewWatermarkLine refuses adds nothing, and its reason goes back in `error`.
       if (!NewWatermarkLine(v, line, error)) return false;
       s.Args.Watermarks.push_back(line);
       // Each new line opens the slot for exactly one --watermark-style, which then applies to
       // this line.
       s.WatermarkStyled = false;
       return true;
     }},
    {"--watermark-style", nullptr, "STYLE",
     "the look of the --watermark before it:\n"
     "x=X,y=Y,size=PIXELS,color=#RRGGBB,font=NAME,bold,italic; X and Y in\n"
     "source pixels or percent (x=95% is near the right edge); default\n"
     "x=10,y=10,size=24,color=#FFFFFF,font=Sans Serif",
     [](TParseState& s, const std::string& v, std::string& error) {
       // A style must follow a --watermark, one per line: "--watermark A --watermark-style x=5
       // --watermark-style y=3" fails on the second style, while a later --watermark opens a new
       // slot.
       if (s.Args.Watermarks.empty() || s.WatermarkStyled) {
         error = "--watermark-style needs a --watermark before it (one style per line)";
         return false;
       }
       // The flag is set before ApplyWatermarkStyle runs; if the style fails, the whole parse ends
       // anyway.
       s.WatermarkStyled = true;
       return ApplyWatermarkStyle(v, s.Args.Watermarks.back(), error);
     }},
    {"--watch", nullptr, "DIR",
     "convert every video file that arrives in DIR, once and only when it\n"
     "is complete, until SIGTERM or Ctrl-C (SIGUSR1: after the current file)",
     [](TParseState& s, const std::string& v, std::string& error) {
       // The folder is stored before the empty check and an empty one is refused, so a non-empty
       // WatchFolder is what ChooseMode takes as watch mode.
       s.Args.WatchFolder = v;
       if (!v.empty()) return true;
       error = "--watch needs a folder";
       return false;
     }},
    {"--recursive", nullptr, nullptr, "with --watch: the folders below DIR too",
     [](TParseState& s, const std::string&, std::string&) { return s.Args.Recursive = true; }},
    {"--then", nullptr, "ACTION",
     "with --watch, for a source whose output was made and passed its\n"
     "checks: keep (the default), move:DIR or delete",
     [](TParseState& s, const std::string& v, std::string& error) {
       // keep and delete carry no folder; ThenFolder is left as it was.
       if (v == "keep" || v == "delete") {
         s.Args.Then = v == "keep" ? TCliArgs::TThen::Keep : TCliArgs::TThen::Delete;
         return true;
       }
       // move: must be followed by at least one character: "move:/done" stores Move with "/done",
       // while "move:" alone is refused.
       if (v.starts_with("move:") && v.size() > 5) {
         s.Args.Then = TCliArgs::TThen::Move;
         s.Args.ThenFolder = v.substr(5);
         return true;
       }
       error = "--then needs keep, move:DIR or delete";
       return false;
     }},
    {"--notify", nullptr, nullptr, "a desktop notification when the files are done",
     [](TParseState& s, const std::string&, std::string&) { return s.Args.Notify = true; }},
    {"--done-run", nullptr, "PROGRAM",
     "when the files are done, run PROGRAM with the finished outputs as its\n"
     "arguments (no shell)",
     [](TParseState& s, const std::string& v, std::string& error) {
       s.Args.DoneProgram = v;
       if (!v.empty()) return true;
       error = "--done-run needs a program";
       return false;
     }},
    {"--info", nullptr, nullptr, nullptr,
     [](TParseState& s, const std::string&, std::string&) { return s.Info = true; }},
    {"--list-profiles", nullptr, nullptr, nullptr,
     [](TParseState& s, const std::string&, std::string&) { return s.List = true; }},
    {"--version", nullptr, nullptr, nullptr,
     [](TParseState& s, const std::string&, std::string&) { return s.Version = true; }},
    {"--help", "-h", nullptr, nullptr,
     [](TParseState& s, const std::string&, std::string&) { return s.Help = true; }},
};

// Linear search in table order; each word is compared with the name and, where there is one, the
// alias, so "-j" finds --jobs and "--output-dir" finds -o.
const TCliOption* FindOption(std::string_view name) {
  for (const TCliOption& option : kOptions)
    if (name == option.Name || (option.Alias && name == option.Alias)) return &option;
  return nullptr;
}

// A word that is a file rather than an option: "-" is one (the standard input).
bool IsFileWord(const std::string& word) { return word.empty() || word[0] != '-' || word == "-"; }

// Applies the option argv[i] names, with its value from "--name=value" or from the next word
// (then i moves past it).
bool ApplyOption(TParseState& state, int argc, const char* const* argv, int& i, std::string& error) {
  // argv[i] is copied so the "--name=value" split can cut the name without touching argv.
  std::string name = argv[i];
  std::string value;
  bool inlineValue = false;
  const size_t eq = name.find('=');
  // Only words starting with "--" are split at '=': "-j=4" is looked up whole and is an unknown
  // option, and "--report=" gives an empty inline value that the option then judges.
  if (name.rfind("--", 0) == 0 && eq != std::string::npos) {
    value = name.substr(eq + 1);
    // The name is cut at the first '=', so the value may itself contain '=': "--options=-vf
    // scale=640:-1" keeps "-vf scale=640:-1".
    name.resize(eq);
    inlineValue = true;
  }
  const TCliOption* option = FindOption(name);
  if (!option) {
    error = "unknown option " + name;
    return false;
  }
  // An option that takes a value but has none inline takes the next word, whatever it looks like:
  // "--output -o" stores "-o" as the output file.
  if (option->ValueName && !inlineValue) {
    if (i + 1 >= argc) {
      error = name + " needs a value";
      return false;
    }
    // ++i moves the caller's index past the value, so ParseCliArgs never reads it as a file or an
    // option.
    value = argv[++i];
  } else if (!option->ValueName && inlineValue) {
    error = name + " takes no value";
    return false;
  }
  // Options without a value get an empty string.
  return option->Apply(state, value, error);
}

// The form of the command line, once every word is read: the forms that convert nothing first,
// then the information, the single conversion and the batch form.
bool ChooseMode(const TParseState& state, std::string& error) {
  // state is const, but Args is a reference, so the mode and the rules below still write into the
  // caller's TCliArgs.
  TCliArgs& args = state.Args;
  using TMode = TCliArgs::TMode;
  // These three skip every check below, so "--help --join --shard 1/2" still shows the help; among
  // them Help wins over Version, and Version over the list.
  if (state.Help || state.Version || state.List) {
    args.Mode = state.Help ? TMode::Help : state.Version ? TMode::Version : TMode::ListProfiles;
    return true;
  }
  // Checked before watch mode, so --recursive or --then without --watch is an error in every other
  // form; an explicit "--then keep" cannot be told from the default and passes.
  if (args.WatchFolder.empty() && (args.Recursive || args.Then != TCliArgs::TThen::Keep)) {
    error = "--recursive and --then go with --watch";
    return false;
  }
  if (!args.WatchFolder.empty()) {
    args.Mode = TMode::Watch;
    // Mode is set to Watch before the checks and stays so even when an error is returned; only the
    // first problem found is reported.
    if (!args.Files.empty()) error = "--watch takes no files: it converts what arrives in its folder";
    else if (state.Info || state.Check || !args.Output.empty() || args.Join || args.ShardCount > 0)
      error = "--watch goes with the batch form's options, not with --info, --check, --output, --join or --shard";
    else if (!args.Quality.empty() && !args.TargetSize.empty())
      error = "--quality and --target-size exclude each other";
    return error.empty();
  }
  // Every form from here on needs at least one file, --info and --check included.
  if (args.Files.empty()) {
    error = "no input file given";
    return false;
  }
  if (state.Info) {
    args.Mode = TMode::Info;
    return true;
  }
  // The floor and the quality/target-size conflict are checked for the check, batch and single
  // forms, but not for --info, which returned before them.
  if (args.MinSsim > 0 && !args.QualityCheck) {
    error = "--min-ssim needs the quality figure (--quality-check on)";
    return false;
  }
  if (!args.Quality.empty() && !args.TargetSize.empty()) {
    error = "--quality and --target-size exclude each other";
    return false;
  }
  // A check is chosen before --output is looked at, so --check together with --output is a check;
  // only a missing --profile fails it.
  if (state.Check) {
    args.Mode = TMode::Check;
    if (args.Profile.empty()) error = "--check needs --profile";
    return error.empty();
  }
  // Without --output this is the batch form; the only conflict left is --shard with --join, where
  // ShardCount 0 means no --shard.
  if (args.Output.empty()) {
    args.Mode = TMode::Batch;
    if (args.ShardCount == 0 || !args.Join) return true;
    error = "--shard and --join do not go together (a joined output is one file)";
    return false;
  }
  // The single form from here: one output from the --options text, so every option that edits a
  // profile or spreads work over files is refused.
  args.Mode = TMode::Single;
  if (state.Chunks) {
    error = "--chunks belongs to the batch form, not to --output";
    return false;
  }
  // --options is required because --profile is refused below, which leaves no codec settings to
  // take.
  if (!args.HasOptions) {
    error = "--output needs --options";
    return false;
  }
  if (!args.Quality.empty() || !args.Speed.empty() || !args.TargetSize.empty() || !args.AudioTracks.empty() ||
      !args.Subtitles.empty() || !args.Loudness.empty() || !args.AudioCopy.empty()) {
    error = "--quality, --speed, --target-size, --audio, --subtitles, --loudness and --audio-copy change a profile; "
            "--output takes --options";
    return false;
  }
  // HasCrop stands for an explicit rectangle and HasJobs for any --jobs, auto included.
  if (!args.Profile.empty() || !args.ProfileDir.empty() || !args.OutDir.empty() || args.HasCrop || args.HasJobs ||
      !args.Extension.empty() || args.ShardCount > 0) {
    error = "--profile, --profile-dir, -o, --extension, --crop, --jobs and --shard belong to the batch form, not "
            "to --output";
    return false;
  }
  // CropBorders covers --crop auto and none, which the HasCrop test above does not see.
  if (!args.CropBorders.empty() || !args.Deinterlace.empty() || !args.Denoise.empty() || !args.Sharpen.empty() ||
      !args.Flip.empty() || args.Deblock || args.Grayscale) {
    error = "--crop, --deinterlace, --denoise, --sharpen, --deblock, --grayscale and --flip change a profile; "
            "--output takes --options (with -vf)";
    return false;
  }
  return true;
}

// "  --jobs N        convert N files ...": the help text starts in column 18, further lines too.
std::string OptionLines(const TCliOption& option) {
  // Example: "  --jobs N" is 10 characters, so 8 spaces bring its help to column 18; "
  // --profile-dir DIR" is 19, past the column, so two spaces follow it and only its further lines
  // start at 18.
  constexpr size_t kHelpColumn = 18;
  std::string line = std::string("  ") + option.Name;
  if (option.ValueName) line += std::string(" ") + option.ValueName;
  line += line.size() + 2 <= kHelpColumn ? std::string(kHelpColumn - line.size(), ' ') : "  ";
  // Called only for options with help text; each '\n' in it becomes a newline and 18 spaces of
  // indent.
  for (const char* c = option.Help; *c; ++c) {
    if (*c == '\n')
      line += "\n" + std::string(kHelpColumn, ' ');
    else
      line += *c;
  }
  return line + "\n";
}

}  // namespace

bool IsOutputExtension(const std::string& text) {
  // A size of 2 to 9 means a dot and 1 to 8 characters: ".mkv" passes, while "mkv", "." and
  // ".tar.gz" fail, the second dot being neither a letter nor a digit.
  if (text.size() < 2 || text.size() > 9 || text[0] != '.') return false;
  return std::all_of(text.begin() + 1, text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
}

bool ParseChunkLength(const std::string& text, int64_t& microseconds) {
  if (text == "auto" || text == "off") {
    // 0 and -1 are the header's markers for auto and off.
    microseconds = text == "auto" ? 0 : -1;
    return true;
  }
  int seconds = 0;
  if (!ParseInt(text, 2, 3600, seconds)) return false;
  // Widening to int64_t before multiplying matters: 3600 s is 3,600,000,000 µs, more than a 32-bit
  // int holds. "30" gives 30,000,000.
  microseconds = int64_t{seconds} * 1000000;
  return true;
}

bool ParseShard(const std::string& text, int& index, int& count) {
  const size_t slash = text.find('/');
  if (slash == std::string::npos) return false;
  int k = 0, n = 0;
  // Digits only: ParseInt alone would take a sign or leading spaces ("+1"), which this check
  // refuses.
  const auto digits = [](const std::string& piece) {
    return !piece.empty() && std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  // Split at the first '/'; "2/3/4" leaves "3/4" as N, which is not all digits and fails.
  const std::string first = text.substr(0, slash), second = text.substr(slash + 1);
  if (!digits(first) || !digits(second)) return false;
  // Example: "2/3" gives index 2 and count 3; "3/2" fails on K > N and "0/3" on the range.
  if (!ParseInt(first, 1, 1000000, k) || !ParseInt(second, 1, 1000000, n) || k > n) return false;
  index = k;
  count = n;
  return true;
}

std::vector<std::string> ShardFiles(std::vector<std::string> files, int index, int count) {
  // std::string compares its bytes as unsigned values, as memcmp does: the order is the same
  // on every machine, whatever its locale.
  std::sort(files.begin(), files.end());
  std::vector<std::string> slice;
  // Position i goes to slice (i % count) + 1: with five sorted files a..e and count 2, slice 1
  // gets a, c, e and slice 2 gets b, d. With a count of 0 the test is never true and the slice is
  // empty.
  for (size_t i = 0; i < files.size(); ++i)
    if (count > 0 && static_cast<int>(i % static_cast<size_t>(count)) == index - 1) slice.push_back(files[i]);
  return slice;
}

bool ParseCrop(const std::string& text, TCliCrop& crop) {
  int parts[4];
  size_t start = 0;
  // Four fields are read; the first three must end at a colon and the fourth must have none after
  // it, so "1:2:3" and "1:2:3:4:5" both fail.
  for (int i = 0; i < 4; ++i) {
    const size_t colon = text.find(':', start);
    if ((i < 3) != (colon != std::string::npos)) return false;
    // The last piece runs to the end of the text.
    const std::string piece = text.substr(start, i < 3 ? colon - start : std::string::npos);
    // Each field is a whole number from 0 to 1000000; an empty field, as in "1280::0:0", fails
    // here.
    if (!ParseInt(piece, 0, 1000000, parts[i])) return false;
    start = colon + 1;
  }
  // X and Y may be 0, the width and height may not. Example: "1280:720:0:140" gives W 1280, H 720,
  // X 0, Y 140.
  if (parts[0] <= 0 || parts[1] <= 0) return false;
  crop = {parts[0], parts[1], parts[2], parts[3]};
  return true;
}

bool ParseTargetSize(const std::string& text, std::string& megabytes) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(text.c_str(), &end);
  // end at the start means no number was read; !(value > 0) also refuses zero, negatives and NaN.
  if (errno != 0 || end == text.c_str() || !(value > 0)) return false;
  // Whatever follows the number is the unit and must match exactly, so "25MB" and "25 M" fail.
  const std::string unit = end;
  double mb = 0;
  // No unit means bytes: "2000000" gives 2 MB.
  if (unit.empty()) mb = value / 1e6;
  else if (unit == "K" || unit == "k") mb = value / 1e3;
  else if (unit == "M" || unit == "m") mb = value;
  else if (unit == "G" || unit == "g") mb = value * 1e3;
  else return false;
  char out[32];
  // "%.6g" gives short text: "700K" -> 0.7 -> "0.7", "25M" -> "25", "1.5G" -> "1500"; the preset
  // grammar's TargetSize form then decides whether that text is accepted.
  std::snprintf(out, sizeof out, "%.6g", mb);
  if (!MatchesPresetForm(TPresetForm::TargetSize, out)) return false;
  megabytes = out;
  return true;
}

bool ParseSizeCap(const std::string& text, int64_t& bytes) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(text.c_str(), &end);
  if (errno != 0 || end == text.c_str() || !(value > 0)) return false;
  const std::string unit = end;
  double scale = 0;
  if (unit.empty()) scale = 1;
  else if (unit == "K" || unit == "k") scale = 1e3;
  else if (unit == "M" || unit == "m") scale = 1e6;
  else if (unit == "G" || unit == "g") scale = 1e9;
  else return false;
  const double total = value * scale;
  // The byte total must lie from 10K (1e4) to 10000G (1e13): "5K" fails and "700K" gives 700000;
  // the cast drops any fraction of a byte.
  if (!(total >= 1e4 && total <= 1e13)) return false;
  bytes = static_cast<int64_t>(total);
  return true;
}

bool ParseSsimFloor(const std::string& text, double& floor) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(text.c_str(), &end);
  // Unlike the size parsers, no unit is allowed: any trailing text fails, and the open range
  // refuses 0 and 1 themselves.
  if (errno != 0 || end == text.c_str() || *end != '\0' || !(value > 0 && value < 1)) return false;
  floor = value;
  return true;
}

bool ParseCliArgs(int argc, const char* const* argv, TCliArgs& args, std::string& error) {
  // Reset first so a reused TCliArgs keeps nothing from an earlier parse.
  args = TCliArgs();
  TParseState state{args};
  // After "--", every word is a file, even one starting with '-'.
  bool onlyFiles = false;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    // IsFileWord takes "-", the empty word and any word not starting with '-'; "--" itself starts
    // with '-' and so reaches the next test.
    if (onlyFiles || IsFileWord(word)) {
      args.Files.push_back(word);
    } else if (word == "--") {
      onlyFiles = true;
    } else if (!ApplyOption(state, argc, argv, i, error)) {
      return false;
    }
  }
  // The mode is chosen only after every word is read, so options may come in any order.
  return ChooseMode(state, error);
}

std::string CliUsage() {
  // The forms part is fixed text; the options part after it comes from kOptions.
  std::string text =
      "usage:\n"
      "  tellamo-cli [--input-options TEXT] --options TEXT [--existing POLICY] [--report FILE]\n"
      "              [--framemd5] [--quality-check on|off] [--min-ssim X] [--max-size SIZE]\n"
      "              --output FILE INPUT...\n"
      "      one conversion; several inputs go into the one output (--join: one after another)\n"
      "  tellamo-cli [--profile FILE|\"Category/Name\"] [--profile-dir DIR] [--options TEXT]\n"
      "              [-o DIR] [--extension .EXT] [--existing POLICY] [--jobs N|auto]\n"
      "              [--crop auto|none|W:H:X:Y] [--join | --shard K/N] [--report FILE] [--framemd5]\n"
      "              [--quality-check on|off] [--min-ssim X] [--max-size SIZE]\n"
      "              [--chunks auto|off|SECONDS] [--input-options TEXT] FILE...\n"
      "      converts every FILE with a profile (default: the first one) into DIR (default ./Output)\n"
      "  tellamo-cli --watch DIR [--recursive] [--then keep|move:DIR|delete] [the batch form's\n"
      "              options, no FILE]\n"
      "      converts every video file that arrives in DIR, once, until stopped\n"
      "  tellamo-cli --info FILE...        what is inside each file\n"
      "  tellamo-cli --check --profile P FILE...   whether each file fits the preset's target\n"
      "  tellamo-cli [--profile-dir DIR] --list-profiles   the profiles, as Category/Name\n"
      "  tellamo-cli --version\n"
      "options:\n";
  // Only options with help text are listed, in table order; the others appear only in the forms
  // above.
  for (const TCliOption& option : kOptions)
    if (option.Help) text += OptionLines(option);
  text +=
      "inputs are regular files; name a format or device with --input-options \"-f NAME\" for\n"
      "  anything else (a playlist, a pipe, a capture device)\n"
      "exit status: 0 when every conversion finished (or was skipped as its output exists),\n"
      "  1 when one failed, a file was skipped, an output does not fit the preset's target or\n"
      "  stayed below the quality floor (the output is kept), 2 for a wrong command line, 130 when\n"
      "  stopped with Ctrl-C, SIGTERM or SIGUSR1 (after the current files); --check: 0 when every\n"
      "  file fits, 1 when one does not, 2 when\n"      "  one cannot be read or the preset names no limits\n";
  return text;
}

}  // namespace tellamo
