// tellamo-cli --report: the results as JSON, read back with an independent parser (Qt's) and
// matched against the summary table and the files on disk.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/CliRun.h"
#include "cli/RunReport.h"
#include "common/Fixtures.h"
#include "common/Probe.h"

#ifdef TELLAMO_TEST_QT_JSON
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#endif

using namespace tellamo;
using namespace tellamo::testing;

namespace fs = std::filesystem;

TEST(CliReport, JsonStringsEscapeWhatJsonCannotHold) {
  const struct {
    std::string text, json;
  } cases[] = {
      {"clip.mp4", "\"clip.mp4\""},
      {"", "\"\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"t\tn\nr\r\b\f", "\"t\\tn\\nr\\r\\b\\f\""},
      {std::string("nul\0x", 5), "\"nul\\u0000x\""},
      {"\x1b[31m\x7f", "\"\\u001b[31m\\u007f\""},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
       "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},         // kept as they are
      {std::string("a\xff") + "b", "\"a\\ufffdb\""},             // no UTF-8 lead byte
      {"\xc3", "\"\\ufffd\""},                                   // cut short at the end
      {"\xc3(", "\"\\ufffd(\""},                                 // a lead byte without its follower
      {"\xc0\xaf", "\"\\ufffd\\ufffd\""},                        // overlong "/"
      {"\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},             // a UTF-16 surrogate
      {"\xf4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},  // above U+10FFFF
  };
  for (const auto& c : cases) EXPECT_EQ(JsonString(c.text), c.json) << c.json;
}

TEST(CliReport, PathsThatWouldReplaceAFileOfTheRunAreRefused) {
  const std::string dir = TempDir();
  const std::string input = dir + "/in.mp4";
  WriteText(input, "media");
  fs::create_symlink(input, dir + "/link.json");
  fs::create_hard_link(input, dir + "/hard.json");
  const std::vector<std::string> inputs = {input}, outputs = {dir + "/out/a.avi"};
  EXPECT_EQ(ReportPathProblem("-", inputs, outputs), "");
  EXPECT_EQ(ReportPathProblem(dir + "/report.json", inputs, outputs), "");
  EXPECT_NE(ReportPathProblem(input, inputs, outputs), "");
  EXPECT_NE(ReportPathProblem(dir + "/./in.mp4", inputs, outputs), "");
  EXPECT_NE(ReportPathProblem(dir + "/link.json", inputs, outputs), "");
  EXPECT_NE(ReportPathProblem(dir + "/hard.json", inputs, outputs), "");
  EXPECT_NE(ReportPathProblem(dir + "/out/../out/a.avi", inputs, outputs), "");  // an output not written yet
  EXPECT_NE(ReportPathProblem(dir + "/nowhere/report.json", inputs, outputs), "");
}

TEST(CliReport, WrittenWholeUnderItsNameOnly) {
  const std::string dir = TempDir();
  const std::string path = dir + "/r.json";
  WriteText(path, "an older report that is longer than the new one");
  std::string error;
  ASSERT_TRUE(WriteReport(path, "[]\n", error)) << error;
  EXPECT_EQ(ReadFile(path), "[]\n");
  size_t files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir)) ++files;
  EXPECT_EQ(files, 1u);  // no temporary file is left
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  const mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);  // not the temporary file's private mode
  EXPECT_FALSE(WriteReport(dir + "/nowhere/r.json", "[]\n", error));
  EXPECT_NE(error.find("nowhere"), std::string::npos) << error;
  fs::create_directory(dir + "/folder");
  EXPECT_FALSE(WriteReport(dir + "/folder", "[]\n", error));  // a folder is never replaced
  EXPECT_TRUE(fs::is_directory(dir + "/folder"));
}

#ifdef TELLAMO_TEST_QT_JSON

namespace {

QJsonArray ParseReport(const std::string& text) {
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(text), &error);
  EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString() << "\n" << text;
  EXPECT_TRUE(doc.isArray()) << text;
  return doc.array();
}

std::string Str(const QJsonObject& o, const char* name) { return o.value(name).toString().toStdString(); }

}  // namespace

TEST(CliReport, EveryResultBecomesOneObject) {
  std::vector<TCliResult> results(4);
  results[0].Input = "/in/a.mp4";
  results[0].Output = "/out/a.avi";
  results[0].State = TCliResult::TState::Finished;
  results[0].OutputSize = 12345;
  results[0].Seconds = 0.5;
  results[0].MediaDuration = 2000000;
  results[0].Started = true;
  results[0].HasOptions = true;
  results[0].Options = " -c:v mpeg4 -an";
  results[0].ReportMembers = {{"conformance", "{\"pass\": true, \"checks\": []}"}};
  // A name with every byte there is but NUL and '/'.
  std::string odd = "/in/";
  for (int b = 1; b < 256; ++b)
    if (b != '/') odd += static_cast<char>(b);
  results[1].Input = odd;
  results[1].State = TCliResult::TState::Exists;
  results[1].Message = "skipped: exists (\"x\")";
  results[2].Input = "/in/c.mp4";
  results[2].State = TCliResult::TState::Stopped;
  results[2].Started = false;
  results[2].Message = "not started";
  // Stopped while it ran: the part it wrote is kept and plays.
  results[3].Input = "/in/d.mp4";
  results[3].Output = "/out/d (2).avi";
  results[3].State = TCliResult::TState::Stopped;
  results[3].Started = true;
  results[3].OutputSize = 4096;
  results[3].Seconds = 1.0;
  results[3].Message = "stopped at 00:00:03 of 00:00:06";

  const QJsonArray report = ParseReport(ReportJson(results));
  ASSERT_EQ(report.size(), 4);
  const QJsonObject a = report[0].toObject();
  EXPECT_EQ(Str(a, "input"), "/in/a.mp4");
  EXPECT_EQ(Str(a, "output"), "/out/a.avi");
  EXPECT_EQ(Str(a, "result"), "finished");
  EXPECT_EQ(Str(a, "message"), "");
  EXPECT_EQ(a.value("output_bytes").toInteger(), 12345);
  EXPECT_DOUBLE_EQ(a.value("duration").toDouble(), 2.0);
  EXPECT_DOUBLE_EQ(a.value("seconds").toDouble(), 0.5);
  EXPECT_DOUBLE_EQ(a.value("speed").toDouble(), 4.0);
  EXPECT_EQ(Str(a, "options"), "-c:v mpeg4 -an");
  EXPECT_TRUE(a.value("conformance").toObject().value("pass").toBool());
  EXPECT_FALSE(a.contains("partial"));

  const QJsonObject b = report[1].toObject();
  const std::string input = Str(b, "input");
  EXPECT_EQ(input.substr(0, 4), "/in/");
  std::string ascii, replaced;
  for (int b = 1; b < 128; ++b)
    if (b != '/') ascii += static_cast<char>(b);
  for (int b = 128; b < 256; ++b) replaced += "\xef\xbf\xbd";  // no byte above 127 forms UTF-8 with its neighbour
  EXPECT_EQ(input, "/in/" + ascii + replaced);
  EXPECT_EQ(Str(b, "result"), "skipped");
  EXPECT_EQ(Str(b, "message"), "skipped: exists (\"x\")");
  for (const char* name : {"output", "output_bytes", "duration", "seconds", "speed", "options"})
    EXPECT_TRUE(b.value(name).isNull()) << name;

  const QJsonObject c = report[2].toObject();
  EXPECT_EQ(Str(c, "result"), "stopped");
  EXPECT_TRUE(c.value("seconds").isNull());  // never started
  EXPECT_FALSE(c.contains("partial")) << "nothing was kept";

  const QJsonObject d = report[3].toObject();
  EXPECT_EQ(Str(d, "result"), "stopped");
  EXPECT_EQ(Str(d, "output"), "/out/d (2).avi");
  EXPECT_EQ(d.value("output_bytes").toInteger(), 4096);
  EXPECT_TRUE(d.value("partial").isBool() && d.value("partial").toBool());

  EXPECT_EQ(ReportJson({}), "[]\n");
}

namespace {

// The summary row's result word of the file named `name` ("" when it has no row).
std::string TableResult(const std::string& table, const std::string& name) {
  for (const char* result : {"finished", "failed", "skipped", "stopped"})
    if (HasRow(table, name, result)) return result;
  return {};
}

}  // namespace

// The report of a batch with a finished, a skipped (unreadable) and an existing output lists
// what the table lists, and its sizes are the files'.
TEST(CliReport, BatchReportMatchesTheTableAndTheFiles) {
  const std::string dir = Workspace({{"a.mp4", VideoAudioMp4()}, {"b\"\n\x01.mp4", VideoOnlyMp4()}});
  WriteText(dir + "/notes.mp4", "not a video");
  fs::create_directories(dir + "/out");
  WriteText(dir + "/out/b\"\n\x01.avi", "taken");  // an earlier output
  std::string table;
  const int status = RunCli(
      dir,
      "--profile AVI/MPEG-4 --existing skip -o out --report r.json a.mp4 " + ShellQuote("b\"\n\x01.mp4") + " notes.mp4",
      &table);
  EXPECT_EQ(status, 1) << table;  // the unreadable file
  const QJsonArray report = ParseReport(ReadFile(dir + "/r.json"));
  ASSERT_EQ(report.size(), 3) << table;
  int finished = 0;
  for (const QJsonValue& value : report) {
    const QJsonObject o = value.toObject();
    const std::string input = Str(o, "input"), result = Str(o, "result");
    SCOPED_TRACE(input);
    const std::string name =
        input.find('\n') != std::string::npos ? "b\"\\n\\x01.mp4" : input;  // as the table escapes it
    EXPECT_EQ(TableResult(table, name), result) << table;
    if (result == "finished") {
      ++finished;
      EXPECT_EQ(input, "a.mp4");
      const std::string output = Str(o, "output");
      EXPECT_EQ(output, dir + "/out/a.avi");
      EXPECT_EQ(o.value("output_bytes").toInteger(), static_cast<qint64>(fs::file_size(output)));
      const ProbeResult p = Probe(output);
      ASSERT_TRUE(p.ok) << p.error;
      EXPECT_NEAR(o.value("duration").toDouble(), p.Duration(), 0.1);
      const double seconds = o.value("seconds").toDouble(), duration = o.value("duration").toDouble();
      ASSERT_GT(seconds, 0);
      // Both times are rounded to milliseconds before they are written, the speed from the
      // unrounded ones: each rounding moves the quotient by at most half a millisecond's share.
      const double speed = duration / seconds;
      EXPECT_NEAR(o.value("speed").toDouble(), speed, speed * (0.0005 / seconds + 0.0005 / duration) + 0.0005);
      EXPECT_NE(Str(o, "options").find("-c:v mpeg4"), std::string::npos);
    } else if (input == "notes.mp4") {
      EXPECT_EQ(result, "skipped");
      EXPECT_NE(Str(o, "message").find("cannot be read"), std::string::npos);
    } else {
      EXPECT_EQ(input, "b\"\n\x01.mp4");
      EXPECT_EQ(result, "skipped");
      EXPECT_NE(Str(o, "message").find("exists"), std::string::npos);
      EXPECT_EQ(ReadFile(dir + "/out/b\"\n\x01.avi"), "taken");
    }
  }
  EXPECT_EQ(finished, 1);
}

// "--report -": the JSON alone on the standard output, the table on the standard error; the
// single-job form reports too.
TEST(CliReport, ToTheStandardOutputAndFromTheSingleForm) {
  const std::string dir = Workspace({{"a.mp4", VideoOnlyMp4()}});
  std::string out;
  // The shell's redirections inside parentheses, as RunCommand sends the standard error on.
  ASSERT_EQ(
      RunCommand("cd " + ShellQuote(dir) + " && (XDG_DATA_HOME=" + ShellQuote(EmptyDataHome()) + " " +
                     ShellQuote(Cli()) + " --profile AVI/MPEG-4 --report - a.mp4 >json.txt 2>table.txt </dev/null)",
                 &out),
      0)
      << out;
  const QJsonArray report = ParseReport(ReadFile(dir + "/json.txt"));
  ASSERT_EQ(report.size(), 1);
  EXPECT_EQ(Str(report[0].toObject(), "result"), "finished");
  EXPECT_TRUE(HasRow(ReadFile(dir + "/table.txt"), "a.mp4", "finished")) << ReadFile(dir + "/table.txt");

  ASSERT_EQ(RunCli(dir, "--options '-c:v mpeg4 -an' --report single.json --output one.avi a.mp4", &out), 0) << out;
  const QJsonArray single = ParseReport(ReadFile(dir + "/single.json"));
  ASSERT_EQ(single.size(), 1);
  EXPECT_EQ(Str(single[0].toObject(), "output"), "one.avi");  // as the user named it
  EXPECT_EQ(Str(single[0].toObject(), "options"), "-c:v mpeg4 -an");
}

#endif  // TELLAMO_TEST_QT_JSON

// A report path that is an input (however spelled) or has no folder is refused before anything
// is converted; the input stays as it was.
TEST(CliReport, ReportOntoAnInputIsRefused) {
  const std::string dir = Workspace({{"a.mp4", VideoOnlyMp4()}});
  const std::string before = ReadFile(dir + "/a.mp4");
  fs::create_symlink(dir + "/a.mp4", dir + "/alias.json");
  for (const std::string report : {"a.mp4", "./a.mp4", "alias.json", "nowhere/r.json"}) {
    SCOPED_TRACE(report);
    std::string out;
    EXPECT_EQ(RunCli(dir, "--profile AVI/MPEG-4 -o out --report " + report + " a.mp4", &out), 1) << out;
    EXPECT_TRUE(Contains(out, "report")) << out;
    EXPECT_FALSE(fs::exists(dir + "/out/a.avi"));
    EXPECT_EQ(ReadFile(dir + "/a.mp4"), before);
    EXPECT_EQ(RunCli(dir, "--options '-c:v mpeg4' --report " + report + " --output o.avi a.mp4", &out), 1) << out;
    EXPECT_FALSE(fs::exists(dir + "/o.avi"));
    EXPECT_EQ(ReadFile(dir + "/a.mp4"), before);
  }
}

// A conversion that fails under --existing overwrite leaves the older file alone, and neither
// the table nor the report passes that file off as the job's output.
TEST(CliReport, AFailedJobHasNoOutputEvenWhenItsNameIsTaken) {
  const std::string dir = Workspace({{"a.mp4", VideoAudioMp4()}});
  fs::create_directories(dir + "/out");
  WriteText(dir + "/out/a.mp4", "older file");
  std::string out;
  // PCM audio cannot go into MP4: the header cannot be written.
  EXPECT_EQ(
      RunCli(dir, "--existing overwrite --options '-c:v mpeg4 -c:a pcm_s16le' -e .mp4 -o out --report r.json a.mp4",
             &out),
      1)
      << out;
  EXPECT_TRUE(HasRow(out, "a.mp4", "failed")) << out;
  EXPECT_FALSE(Contains(out, " B ")) << out;  // no size in the row
  const std::string report = ReadFile(dir + "/r.json");
  EXPECT_TRUE(Contains(report, "\"output\": null")) << report;
  EXPECT_TRUE(Contains(report, "\"output_bytes\": null")) << report;
  EXPECT_EQ(ReadFile(dir + "/out/a.mp4"), "older file");
}
