// tellamo-cli's units: the command line, the preset lookup, the batch plan and the progress text.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <utility>

#include "cli/BatchPlan.h"
#include "cli/CliArgs.h"
#include "cli/ProgressDisplay.h"
#include "common/Fixtures.h"
#include "profiles/ProfileSettings.h"

using namespace tellamo;

namespace fs = std::filesystem;
using namespace tellamo::testing;

namespace {

bool Parse(std::vector<std::string> words, TCliArgs& args, std::string& error) {
  std::vector<const char*> argv = {"tellamo-cli"};
  for (const auto& w : words) argv.push_back(w.c_str());
  return ParseCliArgs(static_cast<int>(argv.size()), argv.data(), args, error);
}

}  // namespace

// The same TCliArgs is parsed into four times. The exact Files and HasOptions checks hold only
// because each parse starts from a clean state and does not keep what an earlier parse set.
TEST(CliArgs, FormsAndTheirValues) {
  TCliArgs a;
  std::string error;
  // --options with --output makes the single-job form. Every word after the options is an input,
  // kept in the order given.
  ASSERT_TRUE(Parse({"--input-options", "-ss 1", "--options", "-c copy", "--output", "o.mp4", "a.mp4", "b.mp4"}, a,
                    error))
      << error;
  EXPECT_EQ(a.Mode, TCliArgs::TMode::Single);
  EXPECT_EQ(a.InputOptions, "-ss 1");
  EXPECT_EQ(a.Options, "-c copy");
  EXPECT_EQ(a.Output, "o.mp4");
  EXPECT_EQ(a.Files, (std::vector<std::string>{"a.mp4", "b.mp4"}));

  // --profile without --output makes the batch form. The crop text is read as W:H:X:Y, so
  // "100:80:4:6" gives width 100, height 80, x 4 and y 6.
  ASSERT_TRUE(Parse({"--profile", "AVI/MPEG-4", "-o", "out", "--jobs", "3", "--crop", "100:80:4:6", "--join", "x.mp4"},
                    a, error))
      << error;
  EXPECT_EQ(a.Mode, TCliArgs::TMode::Batch);
  EXPECT_EQ(a.Profile, "AVI/MPEG-4");
  EXPECT_EQ(a.OutDir, "out");
  EXPECT_EQ(a.Jobs, 3);
  ASSERT_TRUE(a.HasCrop);
  EXPECT_EQ(a.Crop.W, 100);
  EXPECT_EQ(a.Crop.H, 80);
  EXPECT_EQ(a.Crop.X, 4);
  EXPECT_EQ(a.Crop.Y, 6);
  EXPECT_TRUE(a.Join);
  // The first parse gave --options, which sets HasOptions (see the empty "--options" case below).
  // It is false here because this parse does not carry it over.
  EXPECT_FALSE(a.HasOptions);

  // With "=", the value is the rest of the word, its space included. "--" ends the options, so a
  // word that starts with "--" and holds a space is still a file name.
  ASSERT_TRUE(Parse({"--options=-c copy", "--", "--odd name.mp4"}, a, error)) << error;
  EXPECT_TRUE(a.HasOptions);
  EXPECT_EQ(a.Options, "-c copy");
  EXPECT_EQ(a.Files, (std::vector<std::string>{"--odd name.mp4"}));

  // These forms convert nothing, and each one is accepted with or without a file.
  ASSERT_TRUE(Parse({"--info", "x.mp4"}, a, error));
  EXPECT_EQ(a.Mode, TCliArgs::TMode::Info);
  ASSERT_TRUE(Parse({"--list-profiles"}, a, error));
  EXPECT_EQ(a.Mode, TCliArgs::TMode::ListProfiles);
  ASSERT_TRUE(Parse({"--version"}, a, error));
  EXPECT_EQ(a.Mode, TCliArgs::TMode::Version);
}

// Each case names its words and a check of the one field they should set. The loop adds "a.mp4" so
// that every form is parsed in the batch form with exactly one input.
TEST(CliArgs, EveryNameAndValueFormReachesItsField) {
  struct TCase {
    std::vector<std::string> words;
    std::function<bool(const TCliArgs&)> check;
  };
  const std::vector<TCase> cases = {
      {{"-j", "4"}, [](const TCliArgs& a) { return a.Jobs == 4; }},
      {{"--jobs=5"}, [](const TCliArgs& a) { return a.Jobs == 5 && a.HasJobs; }},
      {{"--jobs", "auto"}, [](const TCliArgs& a) { return a.Jobs == 0 && a.HasJobs; }},
      {{"--profile", "P"}, [](const TCliArgs& a) { return a.Jobs == 0 && !a.HasJobs; }},  // auto by default
      {{"--output-dir", "d"}, [](const TCliArgs& a) { return a.OutDir == "d"; }},
      {{"--output-dir=e"}, [](const TCliArgs& a) { return a.OutDir == "e"; }},
      {{"--profile=AVI/Xvid"}, [](const TCliArgs& a) { return a.Profile == "AVI/Xvid"; }},
      {{"--input-options=-ss 2"}, [](const TCliArgs& a) { return a.InputOptions == "-ss 2"; }},
      {{"--crop=10:20:0:1"}, [](const TCliArgs& a) { return a.HasCrop && a.Crop.W == 10 && a.Crop.Y == 1; }},
      {{"--log", "info"}, [](const TCliArgs& a) { return a.LogLevel == "info"; }},
      {{"--bench-null-hook"}, [](const TCliArgs& a) { return a.NullHook; }},
      {{"--options", ""}, [](const TCliArgs& a) { return a.HasOptions && a.Options.empty(); }},
      {{"--profile-dir", "mine"}, [](const TCliArgs& a) { return a.ProfileDir == "mine"; }},
      {{"--existing", "skip"}, [](const TCliArgs& a) { return a.Existing == TExistingPolicy::Skip; }},
      {{"--existing=overwrite"}, [](const TCliArgs& a) { return a.Existing == TExistingPolicy::Overwrite; }},
      {{"--existing", "rename"}, [](const TCliArgs& a) { return a.Existing == TExistingPolicy::Rename; }},
      {{"--join"}, [](const TCliArgs& a) { return a.Existing == TExistingPolicy::Rename; }},  // the default
      {{"--extension", ".mkv"}, [](const TCliArgs& a) { return a.Extension == ".mkv"; }},
      {{"-e", ".MP4"}, [](const TCliArgs& a) { return a.Extension == ".MP4"; }},
      {{"--extension=.ts2"}, [](const TCliArgs& a) { return a.Extension == ".ts2"; }},
      {{"-e", ".abcdefgh"}, [](const TCliArgs& a) { return a.Extension == ".abcdefgh"; }},
      {{"--report", "r.json"}, [](const TCliArgs& a) { return a.Report == "r.json"; }},
      {{"--report=-"}, [](const TCliArgs& a) { return a.Report == "-"; }},
  };
  // A failure is reported by the case's first word, which tells the forms apart (for example
  // "--jobs" against "--jobs=5").
  for (const TCase& c : cases) {
    std::vector<std::string> words = c.words;
    words.push_back("a.mp4");
    TCliArgs a;
    std::string error;
    ASSERT_TRUE(Parse(words, a, error)) << c.words.front() << ": " << error;
    EXPECT_EQ(a.Mode, TCliArgs::TMode::Batch) << c.words.front();
    EXPECT_TRUE(c.check(a)) << c.words.front();
    EXPECT_EQ(a.Files, (std::vector<std::string>{"a.mp4"})) << c.words.front();
  }
  // The forms that convert nothing need no file; help wins over the others.
  TCliArgs a;
  std::string error;
  // The short -h is enough on its own. No file is needed, because help converts nothing.
  ASSERT_TRUE(Parse({"-h"}, a, error));
  EXPECT_EQ(a.Mode, TCliArgs::TMode::Help);
  // --help placed last still wins over the two forms named before it.
  ASSERT_TRUE(Parse({"--version", "--list-profiles", "--help"}, a, error));
  EXPECT_EQ(a.Mode, TCliArgs::TMode::Help);
  // With --list-profiles first and --version after, the mode is Version.
  ASSERT_TRUE(Parse({"--list-profiles", "--version"}, a, error));
  EXPECT_EQ(a.Mode, TCliArgs::TMode::Version);
  // A bare "-" is taken as a file name, not as an option.
  ASSERT_TRUE(Parse({"-", "x.mp4"}, a, error));  // "-" is a file name
  EXPECT_EQ(a.Files, (std::vector<std::string>{"-", "x.mp4"}));
}

// Each case pairs a command line with the exact message it must produce. A change in any wording
// has to be made here too. "--jobs auto" in the --output form fails like "-j 2", so a batch-only
// option is refused even when its value is the default. "--jobs Auto" shows that "auto" is matched
// with its case.
TEST(CliArgs, UnusableCommandLines) {
  std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{}, "no input file given"},
      {{"--options", "-c copy"}, "no input file given"},
      {{"--output", "o.mp4", "a.mp4"}, "--output needs --options"},
      {{"--options", "x", "--output", "o.mp4", "--profile", "AVI/MPEG-4", "a.mp4"},
       "--profile, --profile-dir, -o, --extension, --crop, --jobs and --shard belong to the batch form, not to --output"},
      {{"--options", "x", "--output", "o.mp4", "-j", "2", "a.mp4"},
       "--profile, --profile-dir, -o, --extension, --crop, --jobs and --shard belong to the batch form, not to --output"},
      {{"--options", "x", "--output", "o.mp4", "--profile-dir", "p", "a.mp4"},
       "--profile, --profile-dir, -o, --extension, --crop, --jobs and --shard belong to the batch form, not to --output"},
      {{"--existing", "replace", "a.mp4"}, "--existing needs rename, overwrite or skip"},
      {{"--existing=", "a.mp4"}, "--existing needs rename, overwrite or skip"},
      {{"--jobs", "0", "a.mp4"}, "--jobs needs auto or a number from 1 to 64"},
      {{"-j", "many", "a.mp4"}, "--jobs needs auto or a number from 1 to 64"},
      {{"--jobs=65", "a.mp4"}, "--jobs needs auto or a number from 1 to 64"},
      {{"--crop", "100:80:4", "a.mp4"}, "--crop needs auto, none or W:H:X:Y (width and height above 0)"},
      {{"--crop", "0:80:4:4", "a.mp4"}, "--crop needs auto, none or W:H:X:Y (width and height above 0)"},
      {{"--crop", "100:80:-1:4", "a.mp4"}, "--crop needs auto, none or W:H:X:Y (width and height above 0)"},
      {{"--bogus", "a.mp4"}, "unknown option --bogus"},
      {{"--bogus=1", "a.mp4"}, "unknown option --bogus"},
      {{"-j=3", "a.mp4"}, "unknown option -j=3"},  // "=value" belongs to the long names
      {{"a.mp4", "--options"}, "--options needs a value"},
      {{"a.mp4", "-o"}, "-o needs a value"},
      {{"--join=yes", "a.mp4"}, "--join takes no value"},
      {{"--help=1"}, "--help takes no value"},
      {{"--options", "x", "--output", "o.mp4", "--jobs", "auto", "a.mp4"},
       "--profile, --profile-dir, -o, --extension, --crop, --jobs and --shard belong to the batch form, not to --output"},
      {{"--jobs", "Auto", "a.mp4"}, "--jobs needs auto or a number from 1 to 64"},
      {{"--report", "", "a.mp4"}, "--report needs a file name (\"-\" for the standard output)"},
      {{"--options", "x", "--output", "o.mp4", "-e", ".avi", "a.mp4"},
       "--profile, --profile-dir, -o, --extension, --crop, --jobs and --shard belong to the batch form, not to --output"},
  };
  // These extensions are refused: no dot, a dot alone, an empty word, nine characters after the
  // dot (".abcdefgh" with eight passes), a hyphen, a second dot, a slash, a space, and a word of
  // escaped bytes. The error text is the same for all of them.
  for (const std::string bad : {"avi", ".", "", ".abcdefghi", ".a-b", ".a.b", "./x", ". avi", ".\xc3\xa9"}) {
    cases.push_back({{"--extension", bad, "a.mp4"}, "--extension needs a dot and 1 to 8 letters or digits (.avi)"});
  }
  // `shown` joins the words with spaces, so a failing case can be recognised in the output.
  for (const auto& [words, expected] : cases) {
    TCliArgs a;
    std::string error;
    std::string shown;
    for (const auto& w : words) shown += w + " ";
    EXPECT_FALSE(Parse(words, a, error)) << shown;
    EXPECT_EQ(error, expected) << shown;
  }
}

// The one whole-number reader of the command line, the watermark styles included.
TEST(CliArgs, WholeNumbersWithinTheirRange) {
  // The bounds are inclusive, as "64" passes and "65" fails for the range 1 to 64. The range can
  // be negative, as with -7. A number too large for a long, a decimal point or trailing letters
  // make the text fail as a whole.
  const struct {
    const char* text;
    long low, high;
    bool ok;
    int value;
  } cases[] = {{"5", 1, 64, true, 5},       {"64", 1, 64, true, 64},     {"65", 1, 64, false, 0},
               {"0", 1, 64, false, 0},      {"-7", -10, 10, true, -7},   {"", 1, 64, false, 0},
               {"4x", 1, 64, false, 0},     {"99999999999999999999", 1, 64, false, 0},
               {"2.5", 1, 64, false, 0}};
  for (const auto& c : cases) {
    // The sentinel -12345 shows whether ParseInt wrote to `value`. It must keep the sentinel on
    // failure and hold the parsed number on success.
    int value = -12345;
    EXPECT_EQ(ParseInt(c.text, c.low, c.high, value), c.ok) << "\"" << c.text << "\"";
    EXPECT_EQ(value, c.ok ? c.value : -12345) << "\"" << c.text << "\"";
  }
}

// The block from "options:" up to "exit status:" is compared character by character. Any option
// that is added, renamed or reworded must be mirrored here. Continuation lines are indented 18
// spaces, so the descriptions stay in one column. A name too long for that column is followed by a
// single space instead.
TEST(CliArgs, UsageListsTheDescribedOptionsInOneColumn) {
  const std::string usage = CliUsage();
  const size_t from = usage.find("options:\n");
  const size_t to = usage.find("exit status:");
  ASSERT_NE(from, std::string::npos);
  ASSERT_NE(to, std::string::npos);
  EXPECT_EQ(usage.substr(from, to - from),
            "options:\n"
            "  --profile-dir DIR  look for presets in DIR (a folder of category folders) before the\n"
            "                  user's and the shipped presets; a profile/ folder in the working\n"
            "                  directory is used only when named here\n"
            "  --jobs N        convert N files at once (1 to 64), or auto (the default): one per core,\n"
            "                  one per two cores for encoders that thread well (x264, x265, AV1, VP9)\n"
            "  --options TEXT  engine option text instead of the profile's codec settings (the\n"
            "                  effects still apply; the profile or --extension names the extension)\n"
            "  --extension .EXT  the outputs' container by its extension (.avi, .mkv, ...) instead of\n"
            "                  the profile's\n"
            "  --report FILE   write the results as JSON to FILE (\"-\": to the standard output, the\n"
            "                  table then goes to the standard error)\n"
            "  --existing POLICY  when an output's name is taken: rename (default, \"clip (2).avi\"),\n"
            "                  overwrite (replaced once the new file is complete) or skip\n"
            "  --crop W:H:X:Y  crop every file to W:H:X:Y (source pixels), or auto: cut the black\n"
            "                  borders every sample of the file has, or none: no automatic crop\n"
            "  --deinterlace MODE  auto (interlaced sources deinterlaced, telecined film restored),\n"
            "                  on, off, or bob (a frame from each field: twice the frame rate)\n"
            "  --denoise LEVEL  off, light, medium or strong\n"
            "  --sharpen LEVEL  off, light, medium or strong\n"
            "  --deblock       smooth the block edges of a heavily compressed source\n"
            "  --grayscale     the picture without colour\n"
            "  --flip h|v      mirror the picture left to right (h) or upside down (v)\n"
            "  --shard K/N     convert only the K-th of N slices of the files (sorted by name, every\n"
            "                  N-th from the K-th): one slice per machine\n"
            "  --chunks auto|off|SECONDS  long videos in chunks of about SECONDS\n"
            "                  (2 to 3600), cut at key frames, encoded at once and joined; finished\n"
            "                  chunks are reused after a crash or a stop; auto (the default): files of\n"
            "                  30 s or more whose encoder leaves cores idle or that would run alone at\n"
            "                  the end, and with --shard\n"
            "  --framemd5      write the checksums of the output's decoded frames next to it\n"
            "                  (\"clip.mkv.framemd5\", the framemd5 format of the ffmpeg program)\n"
            "  --log LEVEL     show the engine's log from LEVEL on (quiet ... debug)\n"
            "  --bench-null-hook  every frame goes through the input video hook to a handler that\n"
            "                  draws nothing (measures the cost of the watermark path)\n"
            "  --quality N     constant quality N on the encoder's scale instead of the profile's\n"
            "                  rate (x264/x265 CRF 0-51, lower is better)\n"
            "  --speed NAME    the encoder's speed preset (\"veryfast\", \"8\")\n"
            "  --target-size SIZE  aim the output at SIZE (25M, 700K) in two passes\n"
            "  --quality-check on|off  on (the default): each output's video is decoded again while it is\n"
            "                  encoded and compared with what its encoder got (SSIM, PSNR, the\n"
            "                  worst second); off: no quality figure\n"
            "  --min-ssim X    a quality floor: an output whose SSIM is below X is encoded again at a\n"
            "                  higher quality, at most 3 tries, and the best one kept\n"
            "  --max-size SIZE  a size cap (10M, 700K): no output larger than SIZE is kept; one that\n"
            "                  comes out larger is encoded again at a lower bit rate\n"
            "  --audio WHICH   audio tracks: first, all or a language code (fra)\n"
            "  --subtitles WHAT  subtitles: none, copy or burn (the first one into the picture)\n"
            "  --loudness LUFS|on|off  EBU R128 loudness normalisation to LUFS (-23 broadcast, -16 web,\n"
            "                  -14 streaming; on: the profile's target, else -23) or off\n"
            "  --audio-copy auto|never  auto: sound whose codec the container and the target take is copied\n"
            "                  as it is (the default); never: always encoded with the profile's codec\n"
            "  --watermark TEXT  draw TEXT on every picture (before crop and scale); repeat the\n"
            "                  option for more lines\n"
            "  --watermark-style STYLE  the look of the --watermark before it:\n"
            "                  x=X,y=Y,size=PIXELS,color=#RRGGBB,font=NAME,bold,italic; X and Y in\n"
            "                  source pixels or percent (x=95% is near the right edge); default\n"
            "                  x=10,y=10,size=24,color=#FFFFFF,font=Sans Serif\n"
            "  --watch DIR     convert every video file that arrives in DIR, once and only when it\n"
            "                  is complete, until SIGTERM or Ctrl-C (SIGUSR1: after the current file)\n"
            "  --recursive     with --watch: the folders below DIR too\n"
            "  --then ACTION   with --watch, for a source whose output was made and passed its\n"
            "                  checks: keep (the default), move:DIR or delete\n"
            "  --notify        a desktop notification when the files are done\n"
            "  --done-run PROGRAM  when the files are done, run PROGRAM with the finished outputs as its\n"
            "                  arguments (no shell)\n"
            "inputs are regular files; name a format or device with --input-options \"-f NAME\" for\n"
            "  anything else (a playlist, a pipe, a capture device)\n");
  // rfind with a start position of 0 tests whether the text begins with "usage:".
  EXPECT_EQ(usage.rfind("usage:\n", 0), 0u);
}

// The catalogue is built from the source tree, and profilelistcreat is called before any lookup.
// "AVI/MPEG-4 AVI" is a preset's listed name, yet it resolves to MPEG-4.xml. "AVI/mpeg-4" reaches
// the same file by its file name in another case.
TEST(CliProfiles, PresetsResolveByNameOrFileName) {
  TProfileCatalogue catalogue(SourceDir());
  catalogue.profilelistcreat();
  std::string path, error;
  ASSERT_TRUE(ResolvePreset(catalogue, "AVI/MPEG-4 AVI", path, error)) << error;
  EXPECT_EQ(fs::path(path).filename(), "MPEG-4.xml");
  ASSERT_TRUE(ResolvePreset(catalogue, "AVI/mpeg-4", path, error)) << error;
  EXPECT_EQ(fs::path(path).filename(), "MPEG-4.xml");
  const std::string file = SourceDir() + "/profile/AVI/Xvid.xml";
  // A path to an existing preset file is returned exactly as it was given.
  ASSERT_TRUE(ResolvePreset(catalogue, file, path, error));
  EXPECT_EQ(path, file);

  // A missing name, an unknown category and a word without a slash all fail. The first failure's
  // error names what was asked for.
  EXPECT_FALSE(ResolvePreset(catalogue, "AVI/No Such", path, error));
  EXPECT_NE(error.find("No Such"), std::string::npos);
  EXPECT_FALSE(ResolvePreset(catalogue, "Nowhere/MPEG-4", path, error));
  EXPECT_FALSE(ResolvePreset(catalogue, "plain", path, error));
}

// ProfileListing should give one line for each .xml file in the category folders of profile/. Any
// catalogue problem fails the test.
TEST(CliProfiles, ListingNamesEveryShippedPreset) {
  TProfileCatalogue catalogue(SourceDir());
  catalogue.profilelistcreat();
  std::vector<TCatalogueProblem> problems;
  const auto lines = ProfileListing(catalogue, problems);
  // A gtest message is evaluated only when the check fails, so front() runs only when there is a
  // problem to show.
  EXPECT_TRUE(problems.empty()) << problems.front().Message;
  size_t files = 0;
  for (const auto& entry : fs::directory_iterator(SourceDir() + "/profile"))
    if (entry.is_directory())
      for (const auto& f : fs::directory_iterator(entry.path())) files += f.path().extension() == ".xml";
  EXPECT_EQ(lines.size(), files);
  EXPECT_NE(std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("AVI/MPEG-4 AVI", 0) == 0; }),
            lines.end());
}

// Every output goes into `dest`, named after the input with the preset's extension. The third
// input, /other/a.mp4, has the same name as the first, so it gets a different file.
// RequestedOutput keeps the name it would have had before numbering.
TEST(CliBatchPlan, OutputsFollowThePresetAndTheArguments) {
  TProfileSettings settings;
  settings.LoadPreset(SourceDir() + "/profile/AVI/MPEG-4.xml");
  const std::string dest = TempDir();
  TCliArgs args;
  std::vector<TCliJob> jobs;
  std::string error;
  const std::vector<std::string> files = {"/in/a.mp4", "/in/b.mov", "/other/a.mp4"};
  ASSERT_TRUE(BuildBatchJobs(settings.Rows(), "p.xml", dest, files, args, jobs, error)) << error;
  ASSERT_EQ(jobs.size(), 3u);
  EXPECT_EQ(jobs[0].Output.FileName, dest + "/a.avi");
  EXPECT_EQ(jobs[1].Output.FileName, dest + "/b.avi");
  EXPECT_NE(jobs[2].Output.FileName, jobs[0].Output.FileName);  // never the same output twice
  EXPECT_EQ(jobs[2].RequestedOutput, dest + "/a.avi");           // the name before numbering
  EXPECT_EQ(jobs[0].PresetFile, "p.xml");                        // the option text is the preset's
  EXPECT_NE(jobs[0].Output.Options.find("mpeg4"), std::string::npos) << jobs[0].Output.Options;
  EXPECT_EQ(jobs[0].Inputs, (std::vector<std::string>{"/in/a.mp4"}));
  EXPECT_EQ(jobs[0].Name, "a.mp4");

  // The crop is added to the preset's option text as "-vf crop=W:H:X:Y". The input options are
  // copied into each job.
  args.HasCrop = true;
  args.Crop = {100, 80, 4, 6};
  args.InputOptions = "-ss 0.5";
  ASSERT_TRUE(BuildBatchJobs(settings.Rows(), "p.xml", dest, files, args, jobs, error));
  EXPECT_NE(jobs[1].Output.Options.find("-vf crop=100:80:4:6"), std::string::npos) << jobs[1].Output.Options;
  EXPECT_EQ(jobs[1].InputOptions, "-ss 0.5");

  // With HasOptions set, the user's text replaces the preset's, and the crop is still added with
  // ":exact=1". Join turns the three files into one job. That job holds every input and is named
  // after the first one. The `jobs` vector is replaced, not appended to, as the size of 1 shows.
  args.HasOptions = true;
  args.Options = "-c copy";
  args.Join = true;
  ASSERT_TRUE(BuildBatchJobs(settings.Rows(), "p.xml", dest, files, args, jobs, error));
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].Output.Options, "-c copy -vf crop=100:80:4:6:exact=1");  // the user's text, still cropped
  EXPECT_EQ(jobs[0].PresetFile, "");  // the user's own text
  EXPECT_EQ(jobs[0].Output.FileName, dest + "/a.avi");
  EXPECT_TRUE(jobs[0].Output.Join);
  EXPECT_EQ(jobs[0].Inputs, files);
}

// A preset without an extension gives outputs without one; a dot in a folder name (the
// destination's or an input's) is no extension and stays where it is when a name is taken.
TEST(CliBatchPlan, OutputsWithoutExtensionInAFolderWithADot) {
  // The preset's extension is cleared, and the destination folder "v1.0" holds a dot. Inputs 1 and
  // 2 both give "clip", because the dot of the "b.d" folder is not an extension. "take.x" loses
  // ".x" and collides with "take". The number goes at the end of the name, and "v1.0" is left as
  // it is.
  TProfileSettings settings;
  settings.LoadPreset(SourceDir() + "/profile/AVI/MPEG-4.xml");
  TSettingsRows presetRows = settings.Rows();
  ASSERT_TRUE(presetRows.SetValue(rows::FileExtensions, ""));
  const std::string dest = TempDir() + "/v1.0";
  fs::create_directory(dest);
  TCliArgs args;
  std::vector<TCliJob> jobs;
  std::string error;
  const std::vector<std::string> files = {"/in/a/clip.mp4", "/in/b.d/clip", "/in/v2.5/take", "/in/v2.5/take.x"};
  ASSERT_TRUE(BuildBatchJobs(presetRows, "p.xml", dest, files, args, jobs, error)) << error;
  ASSERT_EQ(jobs.size(), 4u);
  EXPECT_EQ(jobs[0].Output.FileName, dest + "/clip");
  EXPECT_EQ(jobs[1].Output.FileName, dest + "/clip (2)");
  EXPECT_EQ(jobs[2].Output.FileName, dest + "/take");
  EXPECT_EQ(jobs[3].Output.FileName, dest + "/take (2)");
}

// A "-Join" word in the option text sets Join on its own. Without it, only args.Join sets it.
// NullHook is what turns on the video input hook.
TEST(CliBatchPlan, SingleJobTakesTheWordsOfTheText) {
  TCliArgs args;
  args.Output = "o.mp4";
  args.Options = "-c copy -Join";
  args.Files = {"a.mp4", "b.mp4"};
  TCliJob job = BuildSingleJob(args);
  EXPECT_TRUE(job.Output.Join);
  EXPECT_EQ(job.Output.FileName, "o.mp4");
  EXPECT_EQ(job.Inputs, args.Files);
  args.Options = "-c copy";
  EXPECT_FALSE(BuildSingleJob(args).Output.Join);
  args.Join = true;
  EXPECT_TRUE(BuildSingleJob(args).Output.Join);
  EXPECT_FALSE(BuildSingleJob(args).Output.VideoInputHook);
  args.NullHook = true;
  EXPECT_TRUE(BuildSingleJob(args).Output.VideoInputHook);
}

// Durations are in microseconds: 10000000 is shown as 00:00:10. 2500000 of 10000000 is 25%, which
// fills 2 of the 8 bar cells. The percentage is padded to three characters.
TEST(CliProgress, TextShowsShareBarAndTimes) {
  TProgressInfo info;
  info.TotalDuration = 10000000;
  info.CurrentDuration = 2500000;
  info.FrameNumber = 62;
  info.FPS = 31;
  EXPECT_EQ(ProgressText(info, 8), " 25% [##------] 00:00:02/00:00:10 frame=62 fps=31");
  // 12 s of an expected 10 s is held at 100% with a full bar. The real time is still shown.
  info.CurrentDuration = 12000000;  // past the expected end
  EXPECT_EQ(ProgressText(info, 4), "100% [####] 00:00:12/00:00:10 frame=62 fps=31");
  // An unknown total gives "?%" and no bar. An unknown frame number drops the frame and fps
  // fields.
  info.TotalDuration = -1;
  info.FrameNumber = -1;
  EXPECT_EQ(ProgressText(info, 4), " ?%  00:00:12");
}

TEST(CliProgress, SummaryListsEveryResultAndEachFailure) {
  // The fields are the input, the output, the state, the message, the size in bytes (-1 when there
  // is none), the seconds taken and a last figure. 2*1024*1024 bytes prints as "2.0 MB". A last
  // figure of 4000000 over 2.00 s prints as "2.0x", which matches 4 s of media in the progress's
  // microsecond units.
  std::vector<TCliResult> results(3);
  results[0] = {"a.mp4", "/o/a.avi", TCliResult::TState::Finished, "", 2 * 1024 * 1024, 2.0, 4000000};
  results[1] = {"b.mp4", "/o/b.avi", TCliResult::TState::Failed, "Unknown encoder 'x'", -1, 0.5, 0};
  results[2] = {"c.mp4", "", TCliResult::TState::Skipped, "cannot be read: bad", -1, 0, 0};
  const std::string path = TempDir() + "/summary.txt";
  // PrintSummary writes to a C stream, so the text goes through a temporary file and is read back.
  FILE* f = std::fopen(path.c_str(), "w");
  PrintSummary(f, results);
  std::fclose(f);
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("a.mp4  finished      2.0 MB    2.00 s     2.0x"), std::string::npos) << text;
  EXPECT_NE(text.find("b.mp4  failed"), std::string::npos) << text;
  EXPECT_NE(text.find("c.mp4  skipped"), std::string::npos) << text;
  // Each failed or skipped file is listed again after the table, as "name: message".
  EXPECT_NE(text.find("b.mp4: Unknown encoder 'x'"), std::string::npos) << text;
  EXPECT_NE(text.find("c.mp4: cannot be read: bad"), std::string::npos) << text;
}
