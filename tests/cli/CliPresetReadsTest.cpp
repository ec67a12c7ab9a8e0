// tellamo-cli reads each preset file at most once: the preset it converts with is the document
// its listing read. Seen by tracing the files the program opens (strace); skipped where the
// tracer cannot run.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "cli/CliRun.h"
#include "common/Fixtures.h"

using namespace tellamo::testing;

namespace fs = std::filesystem;

namespace {

bool TracerWorks() {
  static const bool works = RunCommand("strace -f -qq -o /dev/null true") == 0;
  return works;
}

// A shipped preset under another name.
std::string PresetNamed(const std::string& name) {
  std::string text = ReadFile(SourceDir() + "/profile/AVI/MPEG-4.xml");
  const std::size_t from = text.find("<name>") + 6;
  text.replace(from, text.find("</name>") - from, name);
  return text;
}

// How often each preset file (".xml") was opened, from a trace of successful openat calls.
std::map<std::string, int> PresetOpens(const std::string& trace) {
  std::map<std::string, int> opens;
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t call = line.find("openat(");
    const std::size_t first = line.find('"', call);
    const std::size_t last = first == std::string::npos ? first : line.find('"', first + 1);
    if (call == std::string::npos || last == std::string::npos || Contains(line, "= -1")) continue;
    const std::string path = line.substr(first + 1, last - first - 1);
    if (path.ends_with(".xml")) ++opens[path];
  }
  return opens;
}

TEST(CliPresetReads, EachPresetFileIsReadOnceAndTheListedDocumentIsConverted) {
  if (!TracerWorks()) GTEST_SKIP() << "strace cannot trace here";
  const std::string dir = Workspace({{"in.mp4", VideoOnlyMp4()}});
  // Two categories of our own, listed before the shipped ones; the first holds a broken preset.
  const std::string profiles = dir + "/profiles";
  fs::create_directories(profiles + "/AAA");
  fs::create_directories(profiles + "/AAB");
  WriteText(profiles + "/AAA/a.xml", PresetNamed("First"));
  WriteText(profiles + "/AAA/b.xml", "<preset><name>broken</preset>");
  WriteText(profiles + "/AAA/c.xml", PresetNamed("Third"));
  WriteText(profiles + "/AAB/d.xml", PresetNamed("Other"));
  const struct {
    const char* Name;
    std::string Profile;  // the --profile argument, "" for none
    std::string Loaded;   // the file whose preset converts
  } cases[] = {
      {"the first preset", "", profiles + "/AAA/a.xml"},
      {"named in the first category", "AAA/Third", profiles + "/AAA/c.xml"},
      {"named in another category", "AAB/Other", profiles + "/AAB/d.xml"},
      {"a file", profiles + "/AAB/d.xml", profiles + "/AAB/d.xml"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string trace = dir + "/trace";
    const std::string out = dir + "/out-" + std::to_string(&c - cases);
    std::string log;
    const std::string profile = c.Profile.empty() ? "" : " --profile " + ShellQuote(c.Profile);
    const int rc = RunCommand("cd " + ShellQuote(dir) + " && XDG_DATA_HOME=" + ShellQuote(EmptyDataHome()) +
                                  " strace -f -qq -e trace=openat -o " + ShellQuote(trace) + " " + ShellQuote(Cli()) +
                                  " --profile-dir " + ShellQuote(profiles) + profile + " -o " + ShellQuote(out) +
                                  " in.mp4 </dev/null",
                              &log);
    ASSERT_EQ(rc, 0) << log;
    EXPECT_TRUE(fs::is_regular_file(out + "/in.avi")) << log;
    const std::map<std::string, int> opens = PresetOpens(ReadFile(trace));
    ASSERT_TRUE(opens.contains(c.Loaded)) << "the trace shows no read of the preset converted with";
    for (const auto& [path, count] : opens) EXPECT_EQ(count, 1) << path;
    // The broken preset of the first category is said once, as before.
    std::size_t said = 0;
    for (std::size_t at = log.find("b.xml"); at != std::string::npos; at = log.find("b.xml", at + 1)) ++said;
    EXPECT_EQ(said, 1u) << log;
  }
}

}  // namespace
