#pragma once
// Command line of tellamo-cli.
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
  };
  TMode Mode = TMode::Batch;
  std::string InputOptions;
  bool HasOptions = false;
  std::string Options;
  std::string Output;       // --output FILE (single-job form)
  std::string Profile;      // --profile FILE or "Category/Name"
  std::string ProfileDir;   // --profile-dir DIR: a preset folder searched before the user's and the shipped one
  TExistingPolicy Existing = TExistingPolicy::Rename;  // --existing rename|overwrite|skip
  std::string OutDir;       // -o DIR
  int Jobs = 1;             // --jobs N
  bool HasCrop = false;
  TCliCrop Crop;            // --crop W:H:X:Y
  bool Join = false;        // --join
  std::string LogLevel;     // --log LEVEL: show the engine's log from this level on
  bool NullHook = false;    // --bench-null-hook: the input video hook runs with a handler that draws nothing
  std::vector<TWatermarkText> Watermarks;  // --watermark, each with its --watermark-style
  std::vector<std::string> Files;
};

// Parses argv; false with a one-line reason in `error` when the command line cannot be used.
bool ParseCliArgs(int argc, const char* const* argv, TCliArgs& args, std::string& error);

// "W:H:X:Y" with W, H above 0 and X, Y at least 0.
bool ParseCrop(const std::string& text, TCliCrop& crop);

std::string CliUsage();

}  // namespace tellamo
