// The planning of a quality floor's and a size cap's tries: the preset's elements, the option
// text of the next try, the bit rates under a cap and the smallest cap that could work.
#include <gtest/gtest.h>

#include <string>

#include "PresetFiles.h"
#include "common/Fixtures.h"
#include "profiles/ProfileError.h"
#include "profiles/ProfileSettings.h"
#include "profiles/QualityGoals.h"
#include "profiles/SettingsRows.h"

using namespace tellamo;
using namespace tellamo::testing;

namespace {

std::string PresetWith(const std::string& general, const std::string& video) {
  std::string xml = PresetXml("Goals", "H.264", std::string(H264Extra()) + video);
  if (!general.empty()) xml.insert(xml.find("</generalsettings>"), general);
  const std::string path = TempDir() + "/goals.xml";
  WriteText(path, xml);
  return path;
}

TEST(QualityGoals, ThePresetsFloorAndCapAreReadAndHeldToTheirForms) {
  TProfileSettings settings;
  settings.LoadPreset(PresetWith("    <maxsize>10</maxsize>\n", "    <minssim>0.95</minssim>\n"));
  EXPECT_DOUBLE_EQ(settings.Goals().MinSsim, 0.95);
  EXPECT_EQ(settings.Goals().MaxSize, 10'000'000);
  settings.LoadPreset(PresetWith("", ""));
  EXPECT_TRUE(settings.Goals().Empty());
  for (const auto& [general, video] : {std::pair<std::string, std::string>{"", "    <minssim>1.5</minssim>\n"},
                                       {"", "    <minssim>0.9 -vf x</minssim>\n"},
                                       {"    <maxsize>10M</maxsize>\n", ""},
                                       {"    <maxsize>0</maxsize>\n", ""}}) {
    TProfileSettings refused;
    EXPECT_THROW(refused.LoadPreset(PresetWith(general, video)), TProfileError) << general << video;
  }
}

TEST(QualityGoals, TheNextTryRaisesTheQualityTheTextHas) {
  const struct {
    const char* Options;
    double Ssim, Floor;
    const char* Next;  // "" when nothing can be raised
  } cases[] = {
      // A small gap: the smallest CRF step; a large one: a larger step.
      {"-c:v libx264 -crf 30 -an", 0.955, 0.96, "-c:v libx264 -crf 28 -an"},
      {"-c:v libx264 -crf 30 -an", 0.80, 0.96, "-c:v libx264 -crf 18 -an"},
      {"-c:v libx264 -crf 1", 0.90, 0.99, "-c:v libx264 -crf 0"},
      {"-c:v libx264 -crf 0", 0.90, 0.99, ""},
      {"-c:v libvpx-vp9 -crf 33 -b:v 0", 0.94, 0.95, "-c:v libvpx-vp9 -crf 30 -b:v 0"},
      // A quantiser: about halved for each 1.5 dB, at least one step.
      {"-c:v mpeg4 -q:v 10", 0.90, 0.95, "-c:v mpeg4 -q:v 3"},
      {"-c:v mpeg4 -q:v 4", 0.949, 0.95, "-c:v mpeg4 -q:v 2"},
      {"-c:v mpeg4 -q:v 1", 0.90, 0.95, ""},
      // Bit rate: at least a quarter more, at most four times.
      {"-c:v libx264 -b:v 1000k", 0.959, 0.96, "-c:v libx264 -b:v 1250k"},
      {"-c:v libx264 -b:v 1000k", 0.50, 0.99, "-c:v libx264 -b:v 4000k"},
      {"-c:v libx264 -an", 0.5, 0.9, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(HigherQualityOptions(c.Options, c.Ssim, c.Floor), c.Next) << c.Options;
}

TEST(QualityGoals, BitRatesUnderTheCap) {
  // 10 s with 128 kb/s audio (160 kB): a 2 MB file over a 1 MB cap keeps the audio's share and
  // scales the video's from 1.84 MB to 0.77 MB.
  const int64_t next = BitrateTowardsCap(1'000'000, 2'000'000, 1'000'000, 128'000, 10'000'000);
  EXPECT_NEAR(static_cast<double>(next), 1e6 * (930'000.0 - 160'000) / (2'000'000 - 160'000), 1);
  // A file well below the cap gets more: never below a tenth nor above four times what it was;
  // nothing when the audio alone fills the cap.
  EXPECT_EQ(BitrateTowardsCap(1'000'000, 400'000, 1'000'000, 0, 10'000'000), 2'325'000);
  EXPECT_EQ(BitrateTowardsCap(1'000'000, 100'000, 1'000'000, 0, 10'000'000), 4'000'000);
  EXPECT_EQ(BitrateTowardsCap(1'000'000, 100'000'000, 1'000'000, 0, 10'000'000), 100'000);
  EXPECT_NEAR(static_cast<double>(BitrateTowardsCap(1'000'000, 1'000'001, 1'000'000, 0, 10'000'000)), 930'000, 1);
  EXPECT_EQ(BitrateTowardsCap(1'000'000, 2'000'000, 100'000, 128'000, 10'000'000), 0);

  // The plan aims at 94 % of the cap, less the container's share; the smallest cap is where
  // the plan leaves exactly the lowest useful bit rate.
  const int64_t video = VideoBitrateForCap(10'000'000, 60'000'000, 128'000, 30);
  const double bytes = (video + 128'000) * 60.0 / 8 + 1000 + 16 * 30 * 60;
  EXPECT_NEAR(bytes / 10'000'000, 0.94 * 0.985, 1e-6);
  EXPECT_EQ(VideoBitrateForCap(10'000, 60'000'000, 128'000, 30), 0);
  const int64_t lowest = LowestUsefulVideoBitrate(1920, 1080, 30);
  EXPECT_EQ(lowest, 124'416);
  EXPECT_EQ(LowestUsefulVideoBitrate(160, 120, 25), 16'000);
  const int64_t smallest = SmallestSizeFor(60'000'000, 128'000, lowest, 30);
  EXPECT_GE(VideoBitrateForCap(smallest, 60'000'000, 128'000, 30), lowest);
  EXPECT_LT(VideoBitrateForCap(smallest - 2000, 60'000'000, 128'000, 30), lowest);
}

TEST(QualityGoals, RowsAimAtASizeUnderTheCap) {
  const struct {
    const char* Rate;
    const char* Target;
    const char* WantedRate;
    const char* WantedTarget;
  } cases[] = {
      {"Quality", "", "Size", "10"},
      {"Bitrate", "25", "Size", "10"},
      {"Size", "25", "Size", "10"},
      {"Size", "8", "Size", "8"},  // aims under the cap already
  };
  for (const auto& c : cases) {
    TSettingsRows rows;
    rows.SetValue(rows::RateControl, c.Rate);
    rows.SetValue(rows::TargetSize, c.Target);
    AimRowsAtSizeCap(rows, 10'000'000);
    EXPECT_EQ(rows.Value(rows::RateControl), c.WantedRate) << c.Rate << " " << c.Target;
    EXPECT_EQ(rows.Value(rows::TargetSize), c.WantedTarget) << c.Rate << " " << c.Target;
  }
  EXPECT_EQ(BelowFloorText(0.95123, 0.96), "finished, but below the quality floor (SSIM 0.951 < 0.96)");
}

}  // namespace
