#pragma once
// Command line of tellamo-cli.
#include <cstdint>
#include <string>
#include <vector>

#include "effects/render/WatermarkText.h"
#include "runtime/OutputFiles.h"

namespace tellamo {

struct TCliCrop {
  int W = 0, H = 0, X = 0, Y = 0;
};

struct TCliArgs {
  enum class TMode {
    Batch,         // tellamo-cli [--profile P] [--profile-dir DIR] [--options T] [-o DIR] ... FILE...
    Single,        // tellamo-cli [--input-options T] --options T --output FILE INPUT...
    Info,          // --info FILE...
    ListProfiles,  // --list-profiles
    Version,       // --version
    Help,          // --help
    Check,         // --check FILE... --profile P: do the files fit the preset's target?
    Watch,         // --watch DIR [--recursive] [--then ...]: converts what arrives in DIR until stopped
  };
  // What --watch does with a source after its verified conversion.
  enum class TThen { Keep, Move, Delete };
  TMode Mode = TMode::Batch;
  std::string InputOptions;
  bool HasOptions = false;
  std::string Options;
  std::string Output;       // --output FILE (single-job form)
  std::string Profile;      // --profile FILE or "Category/Name"
  std::string ProfileDir;   // --profile-dir DIR: a preset folder searched before the user's and the shipped one
  TExistingPolicy Existing = TExistingPolicy::Rename;  // --existing rename|overwrite|skip
  std::string OutDir;       // -o DIR
  std::string Extension;    // --extension .EXT: the outputs' extension instead of the profile's
  std::string Report;       // --report FILE: the results as JSON ("-": the standard output)
  int Jobs = 0;             // --jobs N; 0: auto (the default), by the jobs' video encoder
  bool HasJobs = false;     // --jobs was given
  bool HasCrop = false;
  TCliCrop Crop;            // --crop W:H:X:Y
  std::string CropBorders;  // --crop auto|none: "on" or "off" (the profile's "Crop Black Borders"); "": the profile's
  bool Join = false;        // --join
  bool FrameMd5 = false;    // --framemd5: a "<output>.framemd5" sidecar next to each output
  // --chunks auto|off|SECONDS: microseconds of a chunk; 0 for auto (the default), -1 for off.
  int64_t ChunkLength = 0;
  int ShardIndex = 0;       // --shard K/N: K (1-based) and N; 0 and 0 without it
  int ShardCount = 0;
  std::string LogLevel;     // --log LEVEL: show the engine's log from this level on
  bool NullHook = false;    // --bench-null-hook: the input video hook runs with a handler that draws nothing
  std::vector<TWatermarkText> Watermarks;  // --watermark, each with its --watermark-style
  std::vector<std::string> Files;
  std::string WatchFolder;  // --watch DIR
  bool Recursive = false;   // --recursive: the folders below DIR too
  TThen Then = TThen::Keep; // --then keep|move:DIR|delete
  std::string ThenFolder;   // the DIR of move:DIR
  bool Notify = false;      // --notify: a desktop notification when the files are done
  std::string DoneProgram;  // --done-run PROGRAM: run with the outputs as arguments when done
  // Overrides of the profile's settings; empty: the profile's own.
  std::string Quality;      // --quality N: constant quality on the encoder's scale
  std::string Speed;        // --speed NAME: the encoder's preset
  std::string TargetSize;   // --target-size SIZE: in megabytes ("25", "0.7")
  // The quality figure and the goals of every output (both forms).
  bool QualityCheck = true;  // --quality-check on|off
  double MinSsim = 0;        // --min-ssim X: the quality floor; 0: the profile's (none)
  int64_t MaxSize = 0;       // --max-size SIZE: the size cap in bytes; 0: the profile's (none)
  std::string AudioTracks;  // --audio: "First", "All" or "Language"
  std::string Language;     // --audio LANG: the language code
  std::string Subtitles;    // --subtitles: "None", "Copy" or "Burn first"
  std::string Loudness;     // --loudness LUFS|on|off: "on", "off" or the target ("-16")
  std::string AudioCopy;    // --audio-copy auto|never: "Auto" or "Never"
  // The picture, as the profile's rows name them ("" leaves the profile's setting).
  std::string Deinterlace;  // --deinterlace auto|on|off|bob: "Auto", "On", "Off", "Bob"
  std::string Denoise;      // --denoise LEVEL: "Off", "Light", "Medium", "Strong"
  std::string Sharpen;      // --sharpen LEVEL: as --denoise
  std::string Flip;         // --flip h|v: "Horizontal", "Vertical"
  bool Deblock = false;     // --deblock
  bool Grayscale = false;   // --grayscale
};

// Parses argv; false with a one-line reason in `error` when the command line cannot be used.
bool ParseCliArgs(int argc, const char* const* argv, TCliArgs& args, std::string& error);

// A whole decimal number from `low` to `high` (no sign-only text, no trailing characters).
bool ParseInt(const std::string& text, long low, long high, int& value);

// ".EXT": a dot and 1 to 8 ASCII letters or digits.
bool IsOutputExtension(const std::string& text);

// "auto" (0), "off" (-1) or whole seconds from 2 to 3600 -> microseconds; false for anything else.
bool ParseChunkLength(const std::string& text, int64_t& microseconds);

// "K/N" with 1 <= K <= N <= 1000000.
bool ParseShard(const std::string& text, int& index, int& count);

// The files of slice `index` (1-based) of `count`: the files sorted by the bytes of their paths
// as given, and of those the ones whose position p (0-based) has p % count == index - 1. Every
// machine that gets the same list takes a slice of its own; the slices are disjoint and cover
// the list.
std::vector<std::string> ShardFiles(std::vector<std::string> files, int index, int count);
// "25M", "700K", "1.5G", "2000000" (bytes) -> megabytes as text ("25", "0.7"); false for
// anything else or less than 0.1 MB.
bool ParseTargetSize(const std::string& text, std::string& megabytes);

// "10M", "700K", "1.5G", "2000000" -> bytes (K 1000, M 1000000, G 1000000000); false for
// anything else, for less than 10K or more than 10000G.
bool ParseSizeCap(const std::string& text, int64_t& bytes);
// An SSIM floor: a number above 0 and below 1 ("0.95").
bool ParseSsimFloor(const std::string& text, double& floor);

// "W:H:X:Y" with W, H above 0 and X, Y at least 0.
bool ParseCrop(const std::string& text, TCliCrop& crop);

std::string CliUsage();

}  // namespace tellamo
