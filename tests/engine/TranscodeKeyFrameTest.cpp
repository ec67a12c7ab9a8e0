// "-force_key_frames": key frames at the listed times or wherever an expression asks for one.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "JobTestSupport.h"

using namespace tellamo;

namespace tellamo::testing {
namespace {

// Presentation times (seconds) of the key frames of the first video stream, ascending.
std::vector<double> KeyFrameTimes(const std::string& file) {
  std::string text;
  RunCommand("ffprobe -v error -select_streams v:0 -show_entries packet=pts_time,flags -of csv=p=0 " +
                 ShellQuote(file),
             &text);
  std::vector<double> times;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t comma = line.find(',');
    if (comma == std::string::npos || line.find('K', comma) == std::string::npos) continue;
    times.push_back(std::stod(line.substr(0, comma)));
  }
  std::sort(times.begin(), times.end());
  return times;
}

std::string Clip() {
  // 10 pictures a second for 4 s; the encoder's own key frames only every 1000 pictures.
  return MakeMedia("engine-keyframes.mp4", "-f lavfi -i testsrc=size=64x48:rate=10 -t 4 -c:v mpeg4");
}

TEST(TranscodeKeyFrameTest, KeyFramesFallWhereTheOptionAsks) {
  struct TCase {
    const char* option;
    std::vector<double> keys;
  } cases[] = {
      {"", {0}},
      {"-force_key_frames 1.5,3", {0, 1.5, 3}},
      {"-force_key_frames expr:gte(t,n_forced*1)", {0, 1, 2, 3}},
      // The first picture at or after each 0.75 s step (pictures are 0.1 s apart).
      {"-force_key_frames expr:gte(t,n_forced*0.75)", {0, 0.8, 1.5, 2.3, 3.0, 3.8}},
      {"-force_key_frames expr:eq(n,25)", {0, 2.5}},
      {"-force_key_frames expr:if(isnan(prev_forced_t),eq(n,5),gte(t-prev_forced_t,2))", {0, 0.5, 2.5}},
  };
  for (const TCase& c : cases) {
    const std::string out = TempDir() + "/keys.mp4";
    TTestJob job;
    ASSERT_EQ(job.AddInput(Clip()), 0) << job.LastErrMsg();
    ASSERT_EQ(job.SetOutput(out, std::string("-c:v mpeg4 -g 1000 ") + c.option), 0) << job.LastErrMsg();
    RunToEnd(job);
    ASSERT_TRUE(job.Finished()) << c.option << ": " << job.FatalMessage();
    const std::vector<double> keys = KeyFrameTimes(out);
    ASSERT_EQ(keys.size(), c.keys.size()) << c.option;
    for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_NEAR(keys[i], c.keys[i], 0.01) << c.option << " key " << i;
  }
}

TEST(TranscodeKeyFrameTest, AnExpressionThatDoesNotParseFailsTheJobAndNamesIt) {
  const std::string out = TempDir() + "/bad-keys.mp4";
  TTestJob job;
  ASSERT_EQ(job.AddInput(Clip()), 0) << job.LastErrMsg();
  std::string message;
  try {
    if (job.SetOutput(out, "-c:v mpeg4 -force_key_frames expr:gte(t,n_forced*") != 0) message = job.LastErrMsg();
  } catch (const FFmpegException& e) {  // a fatal error of the defining calls
    message = e.what();
  }
  EXPECT_NE(message.find("Invalid force_key_frames expression 'gte(t,n_forced*'"), std::string::npos) << message;
  EXPECT_FALSE(std::filesystem::exists(out));
}

}  // namespace
}  // namespace tellamo::testing
