// A crop with a disc preset, whose picture is padded into the disc's frame, gives the window the
// same picture as tellamo-cli: the crop cuts the source before the frame is fitted, with the
// disc's aspect chosen from the cropped picture.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "RealWindow.h"
#include "common/Fixtures.h"
#include "common/Probe.h"

namespace fs = std::filesystem;

namespace tellamo::app::testing {
namespace {

using tellamo::testing::MakeMedia;

TEST(DiscCrop, WindowGivesTheSamePictureAsTheCommandLine) {
  // The left half black, the right half white: the crop keeps the white half, 16:9 on its own.
  const std::string halves = MakeMedia("app_disc_halves.mp4",
                                       "-f lavfi -i color=black:size=640x360:rate=10,pad=1280:360:0:0:white -f lavfi -i "
                                       "sine=frequency=440:sample_rate=44100 -t 0.4 -c:v libx264 -preset ultrafast "
                                       "-pix_fmt yuv420p -c:a aac -ac 2 -shortest");
  const std::string dir = tellamo::testing::TempDir();
  fs::copy_file(halves, dir + "/clip.mp4");

  RealWindow w;
  w.ChoosePreset("DVD", "/DVD PAL.xml");
  w.Form->AddFiles({QString::fromStdString(dir + "/clip.mp4")});
  FileEffects& effects = w.Form->Queue().effects[0];
  effects.hasCrop = true;
  effects.cropWidth = 640;
  effects.cropHeight = 360;
  effects.cropTopLeft = {640, 0};
  w.Convert();
  ASSERT_TRUE(w.WaitForIdle());
  ASSERT_EQ(w.Process(0), 100) << w.Form->FileList->item(0, MainWindow::ColProcess)->toolTip().toStdString();
  const std::string window = w.Output(0);

  std::string log;
  ASSERT_EQ(tellamo::testing::RunCommand("cd " + tellamo::testing::ShellQuote(dir) + " && XDG_DATA_HOME=" +
                                             tellamo::testing::ShellQuote(dir + "/data") + " " +
                                             tellamo::testing::ShellQuote(tellamo::testing::BinDir() + "/tellamo-cli") +
                                             " --profile 'DVD/DVD PAL' --crop 640:360:640:0 -o cli clip.mp4 </dev/null",
                                         &log),
            0)
      << log;
  const std::string cli = dir + "/cli/clip.mpg";

  const auto a = tellamo::testing::Probe(window), b = tellamo::testing::Probe(cli);
  ASSERT_TRUE(a.ok && b.ok) << a.error << b.error;
  ASSERT_NE(a.First("video"), nullptr);
  ASSERT_NE(b.First("video"), nullptr);
  for (const char* field : {"width", "height", "sample_aspect_ratio", "display_aspect_ratio"})
    EXPECT_EQ(a.First("video")->Str(field), b.First("video")->Str(field)) << field;
  int aw = 0, ah = 0, bw = 0, bh = 0;
  const std::vector<uint8_t> fa = tellamo::testing::DecodeFrame(window, 0.2, "gray", &aw, &ah);
  const std::vector<uint8_t> fb = tellamo::testing::DecodeFrame(cli, 0.2, "gray", &bw, &bh);
  ASSERT_EQ(aw, bw);
  ASSERT_EQ(ah, bh);
  ASSERT_FALSE(fa.empty());
  const tellamo::testing::TPixelBox boxA = tellamo::testing::BrightBox(fa, aw, ah),
                                    boxB = tellamo::testing::BrightBox(fb, bw, bh);
  EXPECT_NEAR(boxA.Left, boxB.Left, 2);
  EXPECT_NEAR(boxA.Top, boxB.Top, 2);
  EXPECT_NEAR(boxA.Width, boxB.Width, 2);
  EXPECT_NEAR(boxA.Height, boxB.Height, 2);
  // The white half fills the frame's picture: nothing of the black half is left in it.
  EXPECT_GT(boxA.Width, aw / 2) << boxA.Left << "," << boxA.Top << " " << boxA.Width << "x" << boxA.Height;
}

}  // namespace
}  // namespace tellamo::app::testing
