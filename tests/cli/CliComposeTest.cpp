// The user's own option text (--options) stands for a profile's codec settings, never for the
// effects: the crop still applies, first in the video filter chain, as in the window.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/CliRun.h"
#include "common/Fixtures.h"
#include "common/Probe.h"
#include "engine/FFmpegOptions.h"
#include "profiles/OptionBuilder.h"
#include "profiles/ProfileError.h"

using namespace tellamo;
using namespace tellamo::testing;

namespace {

FileEffects Cropped(int w, int h, int x, int y) {
  FileEffects effects;
  effects.hasCrop = true;
  effects.cropWidth = w;
  effects.cropHeight = h;
  effects.cropTopLeft = {x, y};
  return effects;
}

std::vector<std::string> Words(const std::string& text) { return TFFmpegOptions::SplitOptionText(text); }

// Mean absolute difference of two pictures of the same size; a large number when the sizes differ.
double MeanDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.empty() || a.size() != b.size()) return 1e9;
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += std::abs(int(a[i]) - int(b[i]));
  return sum / static_cast<double>(a.size());
}

}  // namespace

TEST(CliCompose, CropGoesFirstInTheUsersChain) {
  const FileEffects crop = Cropped(160, 120, 0, 60);
  const struct {
    std::string text, expected;
  } cases[] = {
      {"-c:v mpeg4 -an", "-c:v mpeg4 -an -vf crop=160:120:0:60:exact=1"},
      {"", "-vf crop=160:120:0:60:exact=1"},
      // The engine scales to -s before the -vf chain: the size becomes a scale behind the crop.
      {"-c:v mpeg4 -s 320x240 -b:v 1M", "-c:v mpeg4 -b:v 1M -vf crop=160:120:0:60:exact=1,scale=size=320x240"},
      {"-s:v 64x48 -an", "-an -vf crop=160:120:0:60:exact=1,scale=size=64x48"},
      // The user's filters follow the crop (and the scale), the last -vf counting as for the engine.
      {"-vf vflip -c:v mpeg4 -vf hflip", "-c:v mpeg4 -vf crop=160:120:0:60:exact=1,hflip"},
      {"-filter:v \"drawbox=w=4:h=4, hflip\" -s 80x60",
       "-vf \"crop=160:120:0:60:exact=1,scale=size=80x60,drawbox=w=4:h=4, hflip\""},
      // Values of other options are no options, even when they look like one; flags take none.
      {"-metadata \"title=-s 1x1\" -shortest -s 80x60",
       "-metadata \"title=-s 1x1\" -shortest -vf crop=160:120:0:60:exact=1,scale=size=80x60"},
      {"-crf -s -an", "-crf -s -an -vf crop=160:120:0:60:exact=1"},
      // Audio sizes and filters stay with the audio.
      {"-af volume=2 -filter:a anull", "-af volume=2 -filter:a anull -vf crop=160:120:0:60:exact=1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string composed = ComposeUserOptions(c.text, crop);
    EXPECT_EQ(composed, c.expected);
  }
  // Without a crop the text is the user's, word for word.
  EXPECT_EQ(ComposeUserOptions("-c:v mpeg4  -s 80x60 -vf \"a b\"", FileEffects()), "-c:v mpeg4  -s 80x60 -vf \"a b\"");
}

TEST(CliCompose, TextsTheCropCannotJoinAreRefused) {
  const FileEffects crop = Cropped(16, 16, 0, 0);
  for (const std::string text : {"-filter_complex \"[0:v]hflip[v]\" -map [v]", "-vf \"[in]hflip[out]\"",
                                 "-vf \"split[a][b];[a][b]hstack\"", "-c:v mpeg4 \"-an"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(ComposeUserOptions(text, crop), TProfileError);
  }
}

TEST(CliCompose, JoinedWordsSplitBackIntoTheSameWords) {
  const std::vector<std::string> words = {"-metadata", "title=a \"b\" c", "x\\y",  "tail\\", "q\\\"",
                                          "",          "two  spaces",     "plain", ""};
  const std::string text = JoinOptionWords(words);
  EXPECT_EQ(Words(text), words) << text;
  EXPECT_EQ(JoinOptionWords(Words("-c:v mpeg4 -an")), "-c:v mpeg4 -an");
}

// End to end: the crop applies with the user's text, before the text's size and filters.
TEST(CliCompose, CropAppliesWithTheUsersOptions) {
  const std::string dir = Workspace({{"a.mp4", VideoOnlyMp4()}, {"b.mp4", VideoOnlyMp4()}});
  std::string out;
  ASSERT_EQ(
      RunCli(dir, "--profile AVI/MPEG-4 --crop 160:120:0:60 --options '-c:v mpeg4 -an' -o plain a.mp4 b.mp4", &out), 0)
      << out;
  for (const char* name : {"a", "b"}) {
    const ProbeResult p = Probe(dir + "/plain/" + name + ".avi");
    ASSERT_TRUE(p.ok) << p.error;
    ASSERT_EQ(p.Count("video"), 1);
    EXPECT_EQ(p.First("video")->Int("width"), 160);
    EXPECT_EQ(p.First("video")->Int("height"), 120);
  }
  // Cropped to 160x120, then scaled to the text's 320x240 (scaling first would crop the scaled
  // picture and give 160x120).
  ASSERT_EQ(
      RunCli(dir, "--profile AVI/MPEG-4 --crop 160:120:0:60 --options '-c:v mpeg4 -an -s 320x240' -o scaled a.mp4",
             &out),
      0)
      << out;
  const ProbeResult scaled = Probe(dir + "/scaled/a.avi");
  ASSERT_TRUE(scaled.ok) << scaled.error;
  EXPECT_EQ(scaled.First("video")->Int("width"), 320);
  EXPECT_EQ(scaled.First("video")->Int("height"), 240);
}

// The picture is the crop's area, turned by the user's filter afterwards: compared with the
// ffmpeg program's output of both chain orders.
TEST(CliCompose, CropComesBeforeTheUsersFilter) {
  const std::string dir = Workspace({{"a.mp4", VideoOnlyMp4()}});
  std::string out;
  ASSERT_EQ(
      RunCli(dir, "--profile AVI/MPEG-4 --crop 160:120:0:60 --options '-c:v mpeg4 -q:v 2 -an -vf hflip' -o t a.mp4",
             &out),
      0)
      << out;
  for (const char* chain : {"crop=160:120:0:60:exact=1,hflip", "hflip,crop=160:120:0:60:exact=1"}) {
    const std::string name = std::string(chain).substr(0, 4) + ".avi";
    ASSERT_EQ(RunCommand("ffmpeg -nostdin -v error -y -i " + ShellQuote(dir + "/a.mp4") + " -vf " + chain +
                             " -c:v mpeg4 -q:v 2 -an " + ShellQuote(dir + "/" + name),
                         &out),
              0)
        << out;
  }
  const std::vector<uint8_t> ours = DecodeFrame(dir + "/t/a.avi", 0.5, "gray");
  const std::vector<uint8_t> cropFirst = DecodeFrame(dir + "/crop.avi", 0.5, "gray");
  const std::vector<uint8_t> flipFirst = DecodeFrame(dir + "/hfli.avi", 0.5, "gray");
  ASSERT_FALSE(ours.empty());
  EXPECT_LT(MeanDifference(ours, cropFirst), 3.0);
  EXPECT_GT(MeanDifference(ours, flipFirst), 10.0);
}

// --extension names the container of the batch form's outputs, whatever the profile's is.
TEST(CliCompose, ExtensionNamesTheContainerWithTheUsersOptions) {
  const std::string dir =
      Workspace({{"a.mp4", VideoAudioMp4()}, {"b.mp4", VideoAudioMp4()}, {"c.mov", VideoAudioMp4()}});
  std::string out;
  // The default profile's extension is no AVI; the user's codecs need one.
  ASSERT_EQ(
      RunCli(dir, "--jobs 2 --extension .avi --options '-c:v mpeg4 -c:a libmp3lame' -o out a.mp4 b.mp4 c.mov", &out), 0)
      << out;
  for (const char* name : {"a", "b", "c"}) {
    SCOPED_TRACE(name);
    const ProbeResult p = Probe(dir + "/out/" + name + ".avi");
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.format.Str("format_name"), "avi");
    ASSERT_EQ(p.Count("video"), 1);
    EXPECT_EQ(p.First("video")->Codec(), "mpeg4");
    ASSERT_EQ(p.Count("audio"), 1);
    EXPECT_EQ(p.First("audio")->Codec(), "mp3");
  }
  // With a profile: its codecs in the named container (-e), nothing under the profile's name.
  ASSERT_EQ(RunCli(dir, "--profile AVI/MPEG-4 -e .mkv -o mkv a.mp4", &out), 0) << out;
  const ProbeResult mkv = Probe(dir + "/mkv/a.mkv");
  ASSERT_TRUE(mkv.ok) << mkv.error;
  EXPECT_EQ(mkv.format.Str("format_name"), "matroska,webm");
  EXPECT_EQ(mkv.First("video")->Codec(), "mpeg4");
  EXPECT_FALSE(std::filesystem::exists(dir + "/mkv/a.avi"));
}

// Every MP4/QuickTime output of the batch form puts its index (moov) before the media (mdat),
// also where --extension names the container or the user's text stands for the profile's
// codecs; a text that sets the container's flags itself is left as it is.
TEST(CliCompose, Mp4FamilyOutputsOfEveryFormHaveTheirIndexFirst) {
  struct TCase {
    const char* Args;
    const char* Output;
    bool IndexFirst;
  };
  const TCase cases[] = {
      {"--profile AVI/MPEG-4 -e .mov -o a", "a/clip.mov", true},
      {"--profile AVI/MPEG-4 -e .mp4 -o b", "b/clip.mp4", true},
      {"--options '-c:v mpeg4 -c:a aac' -e .m4v -o c", "c/clip.m4v", true},
      {"--options '-c:v mpeg4 -an' -e .mp4 -o d", "d/clip.mp4", true},
      // The user's own flags decide.
      {"--options '-c:v mpeg4 -an -movflags +use_metadata_tags' -e .mp4 -o e", "e/clip.mp4", false},
  };
  const std::string dir = Workspace({{"clip.mp4", VideoAudioMp4()}});
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Args);
    std::string out;
    ASSERT_EQ(RunCli(dir, c.Args + std::string(" clip.mp4"), &out), 0) << out;
    const std::vector<std::string> boxes = TopLevelBoxes(dir + "/" + c.Output);
    const auto moov = std::find(boxes.begin(), boxes.end(), "moov");
    const auto mdat = std::find(boxes.begin(), boxes.end(), "mdat");
    ASSERT_TRUE(moov != boxes.end() && mdat != boxes.end()) << c.Output;
    EXPECT_EQ(moov < mdat, c.IndexFirst);
  }
}
