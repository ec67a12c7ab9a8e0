#include "cli/CliArgs.h"

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "cli/WatermarkOptions.h"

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

// The command line as read so far: the arguments and the forms asked for that convert nothing.
struct TParseState {
  TCliArgs& Args;
  bool Info = false, List = false, Version = false, Help = false;
  bool WatermarkStyled = false;  // the last --watermark line has its --watermark-style
};

// One command-line option. Options with a help text are listed under "options:" of the usage text
// in table order; the others are shown in the forms above it.
struct TCliOption {
  const char* Name;
  const char* Alias;      // another name, or null
  const char* ValueName;  // the value's name in the usage text; null when the option takes no value
  const char* Help;       // lines after the first start with '\n'; null: not listed
  // Stores the option's value; false with the reason in `error`.
  bool (*Apply)(TParseState& state, const std::string& value, std::string& error);
};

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
    {"--jobs", "-j", "N", "convert N files at once (1 to 64, default 1)",
     [](TParseState& s, const std::string& v, std::string& error) {
       if (ParseInt(v, 1, 64, s.Args.Jobs)) return true;
       error = "--jobs needs a number from 1 to 64";
       return false;
     }},
    {"--options", nullptr, "TEXT",
     "engine option text instead of the profile's (the profile still names\nthe output file's extension)",
     [](TParseState& s, const std::string& v, std::string&) {
       s.Args.HasOptions = true;
       s.Args.Options = v;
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
    {"--crop", nullptr, "W:H:X:Y", nullptr,
     [](TParseState& s, const std::string& v, std::string& error) {
       if (!ParseCrop(v, s.Args.Crop)) {
         error = "--crop needs W:H:X:Y (width and height above 0)";
         return false;
       }
       s.Args.HasCrop = true;
       return true;
     }},
    {"--join", nullptr, nullptr, nullptr,
     [](TParseState& s, const std::string&, std::string&) {
       s.Args.Join = true;
       return true;
     }},
    {"--log", nullptr, "LEVEL", "show the engine's log from LEVEL on (quiet ... debug)",
     [](TParseState& s, const std::string& v, std::string&) {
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
    {"--watermark", nullptr, "TEXT",
     "draw TEXT on every picture (before crop and scale); repeat the\n"
     "option for more lines",
     [](TParseState& s, const std::string& v, std::string& error) {
       TWatermarkText line;
       if (!NewWatermarkLine(v, line, error)) return false;
       s.Args.Watermarks.push_back(line);
       s.WatermarkStyled = false;
       return true;
     }},
    {"--watermark-style", nullptr, "STYLE",
     "the look of the --watermark before it:\n"
     "x=X,y=Y,size=PIXELS,color=#RRGGBB,font=NAME,bold,italic; X and Y in\n"
     "source pixels or percent (x=95% is near the right edge); default\n"
     "x=10,y=10,size=24,color=#FFFFFF,font=Sans Serif",
     [](TParseState& s, const std::string& v, std::string& error) {
       if (s.Args.Watermarks.empty() || s.WatermarkStyled) {
         error = "--watermark-style needs a --watermark before it (one style per line)";
         return false;
       }
       s.WatermarkStyled = true;
       return ApplyWatermarkStyle(v, s.Args.Watermarks.back(), error);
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
  std::string name = argv[i];
  std::string value;
  bool inlineValue = false;
  const size_t eq = name.find('=');
  if (name.rfind("--", 0) == 0 && eq != std::string::npos) {
    value = name.substr(eq + 1);
    name.resize(eq);
    inlineValue = true;
  }
  const TCliOption* option = FindOption(name);
  if (!option) {
    error = "unknown option " + name;
    return false;
  }
  if (option->ValueName && !inlineValue) {
    if (i + 1 >= argc) {
      error = name + " needs a value";
      return false;
    }
    value = argv[++i];
  } else if (!option->ValueName && inlineValue) {
    error = name + " takes no value";
    return false;
  }
  return option->Apply(state, value, error);
}

// The form of the command line, once every word is read: the forms that convert nothing first,
// then the information, the single conversion and the batch form.
bool ChooseMode(const TParseState& state, std::string& error) {
  TCliArgs& args = state.Args;
  using TMode = TCliArgs::TMode;
  if (state.Help || state.Version || state.List) {
    args.Mode = state.Help ? TMode::Help : state.Version ? TMode::Version : TMode::ListProfiles;
    return true;
  }
  if (args.Files.empty()) {
    error = "no input file given";
    return false;
  }
  if (state.Info) {
    args.Mode = TMode::Info;
    return true;
  }
  if (args.Output.empty()) {
    args.Mode = TMode::Batch;
    return true;
  }
  args.Mode = TMode::Single;
  if (!args.HasOptions) {
    error = "--output needs --options";
    return false;
  }
  if (!args.Profile.empty() || !args.ProfileDir.empty() || !args.OutDir.empty() || args.HasCrop || args.Jobs != 1) {
    error = "--profile, --profile-dir, -o, --crop and --jobs belong to the batch form, not to --output";
    return false;
  }
  return true;
}

// "  --jobs N        convert N files ...": the help text starts in column 18, further lines too.
std::string OptionLines(const TCliOption& option) {
  constexpr size_t kHelpColumn = 18;
  std::string line = std::string("  ") + option.Name;
  if (option.ValueName) line += std::string(" ") + option.ValueName;
  line += line.size() + 2 <= kHelpColumn ? std::string(kHelpColumn - line.size(), ' ') : "  ";
  for (const char* c = option.Help; *c; ++c) {
    if (*c == '\n')
      line += "\n" + std::string(kHelpColumn, ' ');
    else
      line += *c;
  }
  return line + "\n";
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
  TParseState state{args};
  bool onlyFiles = false;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (onlyFiles || IsFileWord(word)) {
      args.Files.push_back(word);
    } else if (word == "--") {
      onlyFiles = true;
    } else if (!ApplyOption(state, argc, argv, i, error)) {
      return false;
    }
  }
  return ChooseMode(state, error);
}

std::string CliUsage() {
  std::string text =
      "usage:\n"
      "  tellamo-cli [--input-options TEXT] --options TEXT [--existing POLICY] --output FILE INPUT...\n"
      "      one conversion; several inputs go into the one output (--join: one after another)\n"
      "  tellamo-cli [--profile FILE|\"Category/Name\"] [--profile-dir DIR] [--options TEXT]\n"
      "              [-o DIR] [--existing POLICY] [--jobs N] [--crop W:H:X:Y] [--join]\n"
      "              [--input-options TEXT] FILE...\n"
      "      converts every FILE with a profile (default: the first one) into DIR (default ./Output)\n"
      "  tellamo-cli --info FILE...        what is inside each file\n"
      "  tellamo-cli [--profile-dir DIR] --list-profiles   the profiles, as Category/Name\n"
      "  tellamo-cli --version\n"
      "options:\n";
  for (const TCliOption& option : kOptions)
    if (option.Help) text += OptionLines(option);
  text +=
      "inputs are regular files; name a format or device with --input-options \"-f NAME\" for\n"
      "  anything else (a playlist, a pipe, a capture device)\n"
      "exit status: 0 when every conversion finished (or was skipped as its output exists),\n"
      "  1 when one failed or a file was skipped, 2 for a wrong command line, 130 when stopped\n"
      "  with Ctrl-C or SIGTERM\n";
  return text;
}

}  // namespace tellamo
