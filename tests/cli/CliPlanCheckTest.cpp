// What tellamo-cli decides before it converts: output names under the existing-output policy,
// which files may be inputs, crops that do not fit, presets it may trust; and how it prints names
// and results.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "cli/BatchPlan.h"
#include "cli/CliRunner.h"
#include "cli/EngineSetup.h"
#include "cli/ProgressDisplay.h"
#include "cli/TerminalText.h"
#include "common/Fixtures.h"
#include "engine/FFEncode.h"
#include "engine/OptionTrust.h"
#include "profiles/PresetFolders.h"
#include "profiles/ProfileError.h"
#include "profiles/ProfileSettings.h"
#include "runtime/UnicodeProtocol.h"

using namespace tellamo;

namespace fs = std::filesystem;
using namespace tellamo::testing;

namespace {

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A job of `input` whose output is asked for as `output`.
TCliJob Job(const std::string& input, const std::string& output) {
  TCliJob job;
  job.Name = fs::path(input).filename().string();
  job.Inputs = {input};
  job.RequestedOutput = output;
  job.Output.FileName = output;
  return job;
}

std::string Summary(const std::vector<TCliResult>& results) {
  const std::string path = TempDir() + "/summary.txt";
  FILE* f = std::fopen(path.c_str(), "w");
  PrintSummary(f, results);
  std::fclose(f);
  return ReadText(path);
}

// The summary's row of `name` ("" when there is none).
std::string RowOf(const std::string& text, const std::string& name) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    if (line.rfind(name + " ", 0) == 0) return line;
    start = end + 1;
  }
  return {};
}

// A copy of a shipped preset with one field's text replaced.
std::string PresetWith(const std::string& folder, const std::string& name, const std::string& from,
                       const std::string& to) {
  std::string text = ReadText(SourceDir() + "/profile/AVI/MPEG-4.xml");
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  fs::create_directories(folder);
  WriteText(folder + "/" + name, text);
  return folder + "/" + name;
}

}  // namespace

// Each case pairs a raw name with its printed form: CR, LF and TAB become C-style escapes, other
// control bytes (ESC, BEL, NUL, DEL, 0x1f) become \xNN, and UTF-8 text and a literal backslash
// pass unchanged.
TEST(CliTerminalText, ControlCharactersAreEscaped) {
  const struct {
    std::string text, shown;
  } cases[] = {
      {"clip.mp4", "clip.mp4"},
      {"a\rb", "a\\rb"},
      {"a\nb\tc", "a\\nb\\tc"},
      {"\x1b[2Jclip\x1b]0;title\x07.mp4", "\\x1b[2Jclip\\x1b]0;title\\x07.mp4"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"del\x7f", "del\\x7f"},
      {"\x1f", "\\x1f"},
      {"Grüße ✓ back\\slash", "Grüße ✓ back\\slash"},  // UTF-8 and printable characters stay
  };
  for (const auto& c : cases) EXPECT_EQ(TerminalText(c.text), c.shown) << c.shown;
  // TerminalLines escapes within each line but keeps the "\n" line breaks, so multi-line probe
  // text keeps its shape.
  EXPECT_EQ(TerminalLines("File Name: a\x1b.mp4\n  title : x\ry\n"), "File Name: a\\x1b.mp4\n  title : x\\ry\n");
  EXPECT_EQ(TerminalLines("one"), "one");
  // A "\r\n" ending counts as a line break: in "a\r\r\n" only the first CR is escaped, and the
  // pair after it becomes a plain "\n".
  EXPECT_EQ(TerminalLines("File Name: a\r\r\nFormat: avi\r\n"), "File Name: a\\r\nFormat: avi\n");
}

// On disk, taken.avi and "taken (2).avi" exist and dangling.avi is a symlink to nothing, so Rename
// must go on to "(3)" for taken and must treat the dangling link as taken.
TEST(CliExistingOutputs, EachPolicyNamesOrSetsAsideAsTheDiskSays) {
  const std::string dir = TempDir();
  WriteText(dir + "/in.mp4", "input");
  WriteText(dir + "/taken.avi", "old");
  WriteText(dir + "/taken (2).avi", "old");
  ASSERT_EQ(symlink((dir + "/nowhere").c_str(), (dir + "/dangling.avi").c_str()), 0);
  // The jobs are rebuilt on every call because ChooseOutputNames rewrites Output.FileName and,
  // under Skip, removes jobs from the vector; it returns the results of the jobs it set aside.
  // Jobs 0 and 3 both ask for free.avi.
  const auto plan = [&](TExistingPolicy policy, std::vector<TCliJob>& jobs) {
    jobs = {Job(dir + "/in.mp4", dir + "/free.avi"), Job(dir + "/in.mp4", dir + "/taken.avi"),
            Job(dir + "/in.mp4", dir + "/dangling.avi"), Job(dir + "/in.mp4", dir + "/free.avi")};
    return ChooseOutputNames(jobs, policy, {dir + "/in.mp4"});
  };
  std::vector<TCliJob> jobs;
  // Rename: what is on disk (a dangling link too) and what an earlier job took are both taken.
  EXPECT_TRUE(plan(TExistingPolicy::Rename, jobs).empty());
  ASSERT_EQ(jobs.size(), 4u);
  EXPECT_EQ(jobs[0].Output.FileName, dir + "/free.avi");
  EXPECT_EQ(jobs[1].Output.FileName, dir + "/taken (3).avi");
  EXPECT_EQ(jobs[2].Output.FileName, dir + "/dangling (2).avi");
  EXPECT_EQ(jobs[3].Output.FileName, dir + "/free (2).avi");
  for (const TCliJob& job : jobs) EXPECT_EQ(job.Output.Existing, TExistingPolicy::Rename);
  // Overwrite: the names stay (the engine replaces at publish time); jobs still never share one.
  EXPECT_TRUE(plan(TExistingPolicy::Overwrite, jobs).empty());
  ASSERT_EQ(jobs.size(), 4u);
  EXPECT_EQ(jobs[1].Output.FileName, dir + "/taken.avi");
  EXPECT_EQ(jobs[2].Output.FileName, dir + "/dangling.avi");
  EXPECT_EQ(jobs[3].Output.FileName, dir + "/free (2).avi");
  EXPECT_EQ(jobs[1].Output.Existing, TExistingPolicy::Overwrite);
  // Skip: the jobs whose name is taken are set aside.
  const std::vector<TCliResult> skipped = plan(TExistingPolicy::Skip, jobs);
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[0].Output.FileName, dir + "/free.avi");
  EXPECT_EQ(jobs[1].Output.FileName, dir + "/free (2).avi");
  ASSERT_EQ(skipped.size(), 2u);
  for (const TCliResult& r : skipped) {
    EXPECT_EQ(r.State, TCliResult::TState::Exists);
    EXPECT_EQ(r.Message.rfind("skipped: exists", 0), 0u) << r.Message;
  }
  EXPECT_EQ(ReadText(dir + "/taken.avi"), "old");  // planning touches nothing
}

// in.avi is reachable as a hard link (o/in.avi), a symlink (o/sym.avi) and a "..", spelling, so
// the check must compare file identity rather than path text. OutputIsAnInput returns the refusal
// message, or "" when there is no clash.
TEST(CliExistingOutputs, AnInputIsNeverAnOutputWhateverItsSpelling) {
  const std::string dir = TempDir();
  fs::create_directories(dir + "/o");
  WriteText(dir + "/in.avi", "input");
  ASSERT_EQ(link((dir + "/in.avi").c_str(), (dir + "/o/in.avi").c_str()), 0);
  ASSERT_EQ(symlink((dir + "/in.avi").c_str(), (dir + "/o/sym.avi").c_str()), 0);
  const std::vector<std::string> inputs = {dir + "/other.mp4", dir + "/in.avi"};
  EXPECT_EQ(OutputIsAnInput(dir + "/o/in.avi", inputs), dir + "/o/in.avi is the same file as input " + dir + "/in.avi");
  EXPECT_NE(OutputIsAnInput(dir + "/o/sym.avi", inputs), "");
  EXPECT_NE(OutputIsAnInput(dir + "/o/../in.avi", inputs), "");
  // A name that does not exist yet cannot be an input, so there is no clash.
  EXPECT_EQ(OutputIsAnInput(dir + "/o/new.avi", inputs), "");

  // The hard link in the destination: Rename moves aside, Overwrite refuses, Skip skips.
  std::vector<TCliJob> jobs = {Job(dir + "/in.avi", dir + "/o/in.avi")};
  // Rename avoids the clash by choosing a free name, so the job is kept and nothing is set aside.
  EXPECT_TRUE(ChooseOutputNames(jobs, TExistingPolicy::Rename, {dir + "/in.avi"}).empty());
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].Output.FileName, dir + "/o/in (2).avi");
  jobs = {Job(dir + "/in.avi", dir + "/o/in.avi")};
  // Overwrite would replace the input itself, so the job is dropped and reported as Failed with
  // OutputIsAnInput's message, not renamed.
  std::vector<TCliResult> aside = ChooseOutputNames(jobs, TExistingPolicy::Overwrite, {dir + "/in.avi"});
  EXPECT_TRUE(jobs.empty());
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(aside[0].State, TCliResult::TState::Failed);
  EXPECT_EQ(aside[0].Message, dir + "/o/in.avi is the same file as input " + dir + "/in.avi");
  jobs = {Job(dir + "/in.avi", dir + "/o/in.avi")};
  aside = ChooseOutputNames(jobs, TExistingPolicy::Skip, {dir + "/in.avi"});
  EXPECT_TRUE(jobs.empty());
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(aside[0].State, TCliResult::TState::Exists);
  EXPECT_EQ(aside[0].Message, "skipped: exists (" + dir + "/o/in.avi)");
  // Another job's input counts as well.
  jobs = {Job(dir + "/x.mp4", dir + "/o/sym.avi")};
  aside = ChooseOutputNames(jobs, TExistingPolicy::Overwrite, {dir + "/x.mp4", dir + "/in.avi"});
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(aside[0].State, TCliResult::TState::Failed);
}

TEST(CliExistingOutputs, ProtocolOutputsAreLeftAsTheyAre) {
  std::vector<TCliJob> jobs = {Job("in.mp4", "rtp://127.0.0.1:5004"), Job("in.mp4", "pipe:1")};
  EXPECT_TRUE(ChooseOutputNames(jobs, TExistingPolicy::Skip, {"in.mp4"}).empty());
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[0].Output.FileName, "rtp://127.0.0.1:5004");
  EXPECT_EQ(jobs[1].Output.FileName, "pipe:1");
}

TEST(CliInputs, OnlyRegularFilesUnlessAFormatIsNamed) {
  const std::string dir = TempDir();
  WriteText(dir + "/clip.mp4", "x");
  // A FIFO under an .mp4 name shows that the check goes by file type, not by extension.
  ASSERT_EQ(mkfifo((dir + "/fifo.mp4").c_str(), 0600), 0);
  ASSERT_EQ(symlink((dir + "/clip.mp4").c_str(), (dir + "/link.mp4").c_str()), 0);
  // A symlink to a regular file passes, while a FIFO, a directory or a character device does not,
  // whatever other options are given. A missing file yields the system's error text. Only an
  // explicit "-f" lifts the check, and "-fflags" does not count as one.
  const struct {
    std::string path, options, problem;
  } cases[] = {
      {dir + "/clip.mp4", "", ""},
      {dir + "/link.mp4", "", ""},
      {dir + "/fifo.mp4", "", "not a regular file"},
      {dir, "", "not a regular file"},
      {"/dev/zero", "-ss 1", "not a regular file"},
      {dir + "/missing.mp4", "", "No such file or directory"},
      {dir + "/fifo.mp4", "-f mpegts", ""},  // the user names what the input is
      {"testsrc", "-re -f lavfi", ""},
      {dir + "/fifo.mp4", "-fflags +genpts", "not a regular file"},
  };
  for (const auto& c : cases) EXPECT_EQ(InputProblem(c.path, c.options), c.problem) << c.path << " " << c.options;
  // The runner's fd 0 may be a terminal, a pipe or a file, so the expected answer for "-" is
  // computed from what fstat reports for it.
  struct stat in {};
  ASSERT_EQ(fstat(0, &in), 0);
  EXPECT_EQ(InputProblem("-", ""), S_ISREG(in.st_mode) ? "" : "not a regular file");  // the standard input
  EXPECT_EQ(InputProblem("-", "-f mpegts"), "");
  // With repeated "-f", the last one wins; a trailing "-f" with no value names no format.
  EXPECT_EQ(ForcedInputFormat("-f hls -ss 2"), "hls");
  EXPECT_EQ(ForcedInputFormat("-f mpegts -f hls"), "hls");
  EXPECT_EQ(ForcedInputFormat("-ss 2 -f"), "");
  EXPECT_EQ(ForcedInputFormat(""), "");
}

TEST(CliInputs, FileNamesReachTheEngineAsThemselves) {
  // A name is never read as a protocol; a format that opens its name itself gets it as written.
  EXPECT_EQ(EngineInputName("file:ff.mp4", ""), LocalFileURL("file:ff.mp4"));
  EXPECT_EQ(EngineInputName("unicode:a:ff.mp4", "-f mpegts"), LocalFileURL("unicode:a:ff.mp4"));
  EXPECT_EQ(EngineInputName("testsrc=size=64x48", "-re -f lavfi"), "testsrc=size=64x48");
  EXPECT_EQ(EngineInputName("seq%03d.png", "-f image2"), "seq%03d.png");
  EXPECT_EQ(UnicodeURLPath(EngineInputName("-", "")), "/dev/stdin");
}

TEST(CliPresetTrust, ABareCategoryAndNameIsNoFileName) {
  const struct {
    const char* wanted;
    bool file;
  } cases[] = {{"AVI/MPEG-4", false},         {"Apple/iPad HD", false},   {"AVI/MPEG-4.xml", true},
               {"./AVI/MPEG-4", true},        {"../p/MPEG-4", true},      {"/abs/preset", true},
               {"mine.xml", true},            {"mine", true},             {"AVI/MPEG-4.XML", true}};
  // Only an exact "Category/Name" with one slash and no extension names a catalogue entry. A .xml
  // suffix in any case, a leading "./", "../" or "/", or no slash at all is taken as a file path.
  for (const auto& c : cases) EXPECT_EQ(NamesPresetFile(c.wanted), c.file) << c.wanted;
}

// A crop fits when X+W stays within the width and Y+H within the height: 160+160=320 fits a
// 320-wide picture, while 161+160=321 does not. A 0x0 picture size skips the check.
TEST(CliInputs, CropMustFitThePicture) {
  const struct {
    TCliCrop crop;
    int width, height;
    std::string problem;
  } cases[] = {
      {{99999, 99999, 0, 0}, 320, 240, "crop 99999x99999+0+0 is larger than the picture 320x240"},
      {{320, 240, 0, 0}, 320, 240, ""},
      {{160, 120, 160, 120}, 320, 240, ""},
      {{160, 120, 161, 0}, 320, 240, "crop 160x120+161+0 is larger than the picture 320x240"},
      {{160, 120, 0, 121}, 320, 240, "crop 160x120+0+121 is larger than the picture 320x240"},
      {{99999, 99999, 0, 0}, 0, 0, ""},  // no picture size known (no video)
  };
  for (const auto& c : cases)
    EXPECT_EQ(CropProblem(c.crop, c.width, c.height), c.problem) << c.crop.W << "x" << c.crop.H;
}

// Preset text is refused when it holds -vhook, a movie filter inside -vf, or -passlogfile, and the
// message is prefixed with the preset's path.
TEST(CliPresetTrust, PresetOptionTextMayNotLoadCodeOrTouchOtherFiles) {
  TCliJob job = Job("in.mp4", "o.avi");
  job.PresetFile = "/p/AVI/x.xml";
  const struct {
    std::string options, problem;
  } cases[] = {
      {"-c:v mpeg4 -b:v 1200k", ""},
      {"-c:v mpeg4 -b:v 1200k -vhook /tmp/marker.so", "/p/AVI/x.xml: option -vhook is not allowed in a preset"},
      {"-vf movie=/etc/passwd -c:v mpeg4", "/p/AVI/x.xml: option -vf movie is not allowed in a preset"},
      {"-c:v mpeg4 -passlogfile /tmp/x", "/p/AVI/x.xml: option -passlogfile is not allowed in a preset"},
  };
  for (const auto& c : cases) {
    job.Output.Options = c.options;
    EXPECT_EQ(PresetOptionProblem(job), c.problem) << c.options;
  }
  // With PresetFile empty the text counts as the user's own, so the same -vhook passes.
  job.PresetFile.clear();  // the user's own --options text may
  job.Output.Options = "-c:v mpeg4 -vhook /tmp/marker.so";
  EXPECT_EQ(PresetOptionProblem(job), "");
}

TEST(CliPresetTrust, PresetsPassTheGrammarOrAreRefused) {
  const std::string dir = TempDir();
  TProfileSettings settings;
  EXPECT_NO_THROW(LoadCheckedPreset(settings, SourceDir() + "/profile/AVI/MPEG-4.xml"));
  // The bit-rate element gets an option appended after its value, which must fail the grammar
  // check when the preset is loaded.
  const std::string bad = PresetWith(dir + "/Bad", "Evil.xml", ">1200k</bitrate>", ">1200k -vhook /tmp/m.so</bitrate>");
  try {
    LoadCheckedPreset(settings, bad);
    ADD_FAILURE() << "a preset with an option in its bit rate loaded";
  } catch (const TProfileError& e) {
    // The error names the file, the element path, the quoted value, and the grammar it broke.
    EXPECT_EQ(std::string(e.what()), bad + ": videosettings/bitrate: \"1200k -vhook /tmp/m.so\" is not a bit rate "
                                           "(a number with optional k or M)");
  }
  // The listing leaves the bad preset out and reports it; the good one of its category stays.
  PresetWith(dir + "/Bad", "Good.xml", "<name>MPEG-4 AVI</name>", "<name>Fine</name>");
  TProfileCatalogue catalogue(std::vector<std::string>{dir});
  // profilelistcreat builds the catalogue before ProfileListing reads it; the listing returns
  // "Category/Name  - description" lines and fills problems with each refused file.
  catalogue.profilelistcreat();
  std::vector<TCatalogueProblem> problems;
  EXPECT_EQ(ProfileListing(catalogue, problems), (std::vector<std::string>{"Bad/Fine  - MPEG-4 Part 2 with MP3 in an AVI file"}));
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].Path, bad);
  EXPECT_NE(problems[0].Message.find("is not a bit rate"), std::string::npos) << problems[0].Message;
}

TEST(CliPresetTrust, FoldersAreTheNamedOneTheUsersAndTheShippedOnes) {
  // With no folder named, the CLI uses exactly the shared preset folders. A named folder is put
  // first, ahead of them, and the working directory's "profile" folder is never added.
  EXPECT_EQ(CliPresetFolders(""), PresetFolders());
  std::vector<std::string> expected = PresetFolders();
  expected.insert(expected.begin(), "/my/presets");
  EXPECT_EQ(CliPresetFolders("/my/presets"), expected);
  for (const std::string& folder : CliPresetFolders("")) EXPECT_NE(folder, (fs::current_path() / "profile").string());
}

TEST(CliSummary, StoppedSkippedRenamedAndEscaped) {
  std::vector<TCliResult> results(5);
  results[0].Name = "a.mp4";
  results[0].State = TCliResult::TState::Stopped;
  results[0].Started = true;
  // The durations are in microseconds: 4200000 is 4.2 s, shown as 00:00:04 of 00:00:10, and 4.2 s
  // of media in Seconds=1 gives the 4.2x speed column.
  results[0].MediaDuration = 4200000;
  results[0].TotalDuration = 10000000;
  results[0].Message = StoppedText(results[0]);
  results[0].Seconds = 1;
  results[1].Name = "b.mp4";
  results[1].State = TCliResult::TState::Stopped;
  results[1].Message = StoppedText(results[1]);
  // c.mp4 was skipped for an existing output, and it must show "skipped" both in its row and in
  // its detail line.
  results[2] = {"c.mp4", "", TCliResult::TState::Exists, "skipped: exists (/o/c.avi)", -1, 0, 0};
  results[3] = {"d.mp4", "/o/d (2).avi", TCliResult::TState::Finished, "", 1000, 1.0, 2000000};
  // The output differs from RequestedOutput, so the summary reports the renamed file, by file name
  // only.
  results[3].RequestedOutput = "/o/d.avi";
  // The control bytes in both the name and the message must come out escaped in the row and in the
  // detail line, leaving no raw ESC or CR anywhere in the text.
  results[4] = {"e\x1b[2J\r.mp4", "", TCliResult::TState::Failed, "e\x1b[2J\r.mp4: Invalid data", -1, 0, 0};
  const std::string text = Summary(results);
  EXPECT_NE(text.find("a.mp4: stopped at 00:00:04 of 00:00:10\n"), std::string::npos) << text;
  EXPECT_NE(text.find("b.mp4: not started\n"), std::string::npos) << text;
  // A job that never started has no time and no speed.
  EXPECT_NE(RowOf(text, "b.mp4").find(" stopped            -         -        -"), std::string::npos) << text;
  EXPECT_NE(RowOf(text, "a.mp4").find(" stopped            -    1.00 s     4.2x"), std::string::npos) << text;
  EXPECT_NE(RowOf(text, "c.mp4").find(" skipped "), std::string::npos) << text;
  EXPECT_NE(text.find("c.mp4: skipped: exists (/o/c.avi)\n"), std::string::npos) << text;
  EXPECT_NE(text.find("d.mp4: saved as d (2).avi\n"), std::string::npos) << text;
  EXPECT_NE(RowOf(text, "e\\x1b[2J\\r.mp4").find(" failed "), std::string::npos) << text;
  EXPECT_NE(text.find("e\\x1b[2J\\r.mp4: e\\x1b[2J\\r.mp4: Invalid data"), std::string::npos) << text;
  EXPECT_EQ(text.find('\x1b'), std::string::npos);
  EXPECT_EQ(text.find('\r'), std::string::npos);

  // With TotalDuration left unset, StoppedText omits the "of" part; 61000000 microseconds is 61 s,
  // shown as 00:01:01.
  TCliResult unknownLength;
  unknownLength.Started = true;
  unknownLength.MediaDuration = 61000000;
  EXPECT_EQ(StoppedText(unknownLength), "stopped at 00:01:01");
}

// A stop asked for before the run starts no task: nothing is written and every job ends
// "not started".
TEST(CliRunnerStop, AStopBeforeTheRunStartsNothing) {
  const std::string dir = TempDir();
  TFFEncoder encoder;
  ASSERT_TRUE(PrepareEngine(encoder, ""));
  std::vector<TCliJob> jobs;
  for (const char* name : {"a", "b", "c"}) {
    TCliJob job = Job(VideoOnlyMp4(), dir + "/" + name + ".avi");
    job.Name = name;
    job.Output.Options = "-c:v mpeg4";
    jobs.push_back(job);
  }
  const std::string log = dir + "/display.txt";
  FILE* out = std::fopen(log.c_str(), "w");
  TProgressDisplay display(out, false);
  // The stop flag is already set when Run begins, so no job may be started.
  const std::atomic<bool> interrupted{true};
  TCliRunner runner(encoder, display, interrupted);
  // The test checks afterwards that the display file is empty and that the directory holds nothing
  // but display.txt, meaning no .avi output was created.
  const std::vector<TCliResult> results = runner.Run(jobs, 2);
  std::fclose(out);
  EXPECT_TRUE(runner.Stopped());
  ASSERT_EQ(results.size(), 3u);
  for (const TCliResult& r : results) {
    EXPECT_EQ(r.State, TCliResult::TState::Stopped) << r.Name;
    EXPECT_EQ(r.Message, "not started") << r.Name;
  }
  EXPECT_TRUE(fs::is_empty(dir + "/display.txt"));
  for (const auto& entry : fs::directory_iterator(dir)) EXPECT_EQ(entry.path().filename(), "display.txt");
}
