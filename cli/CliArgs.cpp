#include "cli/CliArgs.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>

namespace tellamo {

namespace {

bool ParseInt(const std::string& text, long low, long high, int& value) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || v < low || v > high) return false;
  value = static_cast<int>(v);
  return true;
}

// Options that take a value, by every name they go by.
const std::set<std::string>& ValueOptions() {
  static const std::set<std::string> names = {"--input-options", "--options", "--output", "--profile",
                                              "-o", "--output-dir", "--jobs", "-j", "--crop", "--log"};
  return names;
}

}  // namespace

bool ParseCrop(const std::string& text, TCliCrop& crop) {
  int parts[4];
  size_t start = 0;
  for (int i = 0; i < 4; ++i) {
    const size_t colon = text.find(':', start);
    if ((i < 3) != (colon != std::string::npos)) return false;
    const std::string piece = text.substr(start, i < 3 ? colon - start : std::string::npos);
    if (!ParseInt(piece, 0, 1000000, parts[i])) return false;
    start = colon + 1;
  }
  if (parts[0] <= 0 || parts[1] <= 0) return false;
  crop = {parts[0], parts[1], parts[2], parts[3]};
  return true;
}

bool ParseCliArgs(int argc, const char* const* argv, TCliArgs& args, std::string& error) {
  args = TCliArgs();
  bool info = false, list = false, version = false, help = false;
  bool onlyFiles = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (onlyFiles || arg.empty() || arg[0] != '-' || arg == "-") {
      args.Files.push_back(arg);
      continue;
    }
    if (arg == "--") {
      onlyFiles = true;
      continue;
    }
    std::string value;
    bool hasValue = false;
    const size_t eq = arg.find('=');
    if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg.resize(eq);
      hasValue = true;
    }
    if (ValueOptions().count(arg)) {
      if (!hasValue) {
        if (i + 1 >= argc) {
          error = arg + " needs a value";
          return false;
        }
        value = argv[++i];
      }
    } else if (hasValue) {
      error = arg + " takes no value";
      return false;
    }

    if (arg == "--input-options") {
      args.InputOptions = value;
    } else if (arg == "--options") {
      args.HasOptions = true;
      args.Options = value;
    } else if (arg == "--output") {
      args.Output = value;
    } else if (arg == "--profile") {
      args.Profile = value;
    } else if (arg == "-o" || arg == "--output-dir") {
      args.OutDir = value;
    } else if (arg == "--jobs" || arg == "-j") {
      if (!ParseInt(value, 1, 64, args.Jobs)) {
        error = "--jobs needs a number from 1 to 64";
        return false;
      }
    } else if (arg == "--crop") {
      if (!ParseCrop(value, args.Crop)) {
        error = "--crop needs W:H:X:Y (width and height above 0)";
        return false;
      }
      args.HasCrop = true;
    } else if (arg == "--log") {
      args.LogLevel = value;
    } else if (arg == "--join") {
      args.Join = true;
    } else if (arg == "--bench-null-hook") {
      args.NullHook = true;
    } else if (arg == "--info") {
      info = true;
    } else if (arg == "--list-profiles") {
      list = true;
    } else if (arg == "--version") {
      version = true;
    } else if (arg == "--help" || arg == "-h") {
      help = true;
    } else {
      error = "unknown option " + arg;
      return false;
    }
  }

  if (help) {
    args.Mode = TCliArgs::TMode::Help;
    return true;
  }
  if (version) {
    args.Mode = TCliArgs::TMode::Version;
    return true;
  }
  if (list) {
    args.Mode = TCliArgs::TMode::ListProfiles;
    return true;
  }
  if (args.Files.empty()) {
    error = "no input file given";
    return false;
  }
  if (info) {
    args.Mode = TCliArgs::TMode::Info;
    return true;
  }
  if (!args.Output.empty()) {
    args.Mode = TCliArgs::TMode::Single;
    if (!args.HasOptions) {
      error = "--output needs --options";
      return false;
    }
    if (!args.Profile.empty() || !args.OutDir.empty() || args.HasCrop || args.Jobs != 1) {
      error = "--profile, -o, --crop and --jobs belong to the batch form, not to --output";
      return false;
    }
    return true;
  }
  args.Mode = TCliArgs::TMode::Batch;
  return true;
}

std::string CliUsage() {
  return "usage:\n"
         "  tellamo-cli [--input-options TEXT] --options TEXT --output FILE INPUT...\n"
         "      one conversion; several inputs go into the one output (--join: one after another)\n"
         "  tellamo-cli [--profile FILE|\"Category/Name\"] [--options TEXT] [-o DIR] [--jobs N]\n"
         "              [--crop W:H:X:Y] [--join] [--input-options TEXT] FILE...\n"
         "      converts every FILE with a profile (default: the first one) into DIR (default ./Output)\n"
         "  tellamo-cli --info FILE...        what is inside each file\n"
         "  tellamo-cli --list-profiles       the profiles, as Category/Name\n"
         "  tellamo-cli --version\n"
         "options:\n"
         "  --jobs N        convert N files at once (1 to 64, default 1)\n"
         "  --options TEXT  engine option text instead of the profile's (the profile still names\n"
         "                  the output file's extension)\n"
         "  --log LEVEL     show the engine's log from LEVEL on (quiet ... debug)\n"
         "  --bench-null-hook  every frame goes through the input video hook to a handler that\n"
         "                  draws nothing (measures the cost of the watermark path)\n"
         "exit status: 0 when every conversion finished, 1 when one failed or a file was skipped,\n"
         "  2 for a wrong command line, 130 when stopped with Ctrl-C\n";
}

}  // namespace tellamo
