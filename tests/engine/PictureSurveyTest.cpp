// The survey of a source's pictures: scan kind, field order and black borders of generated clips
// whose making is known, and the frame measures on hand-made pictures.
#include <gtest/gtest.h>

#include "common/Fixtures.h"
#include "engine/PictureSurvey.h"

namespace tellamo {
namespace {

using testing::MakeMedia;
using testing::MovingWavesSource;

// Moving pictures at 50 pictures a second woven into 25 interlaced frames.
std::string InterlacedClip(const std::string& name, const std::string& source, const std::string& scan,
                           const std::string& codec) {
  return MakeMedia(name, "-f lavfi -i " + source + " -t 3 -vf interlace=scan=" + scan + ",format=yuv420p " + codec);
}

struct TScanCase {
  const char* Label;
  std::string File;
  TScanKind Scan;
  bool TopFirst;  // checked for interlaced and telecined clips
  int FlaggedOrder;
};

std::vector<TScanCase> ScanCases() {
  return {
      {"progressive pattern",
       MakeMedia("survey_prog.mp4",
                 "-f lavfi -i testsrc2=size=320x240:rate=25 -t 3 -c:v libx264 -crf 18 -pix_fmt yuv420p"),
       TScanKind::Progressive, true, 0},
      {"progressive fractal",
       MakeMedia("survey_prog_mandel.mp4",
                 "-f lavfi -i mandelbrot=size=320x240:rate=25 -t 3 -c:v libx264 -crf 18 -pix_fmt yuv420p"),
       TScanKind::Progressive, true, 0},
      {"progressive waves",
       MakeMedia("survey_prog_waves.mp4", "-f lavfi -i \"" + MovingWavesSource("320x240", "25") +
                                              "\" -t 3 -c:v libx264 -crf 18 -pix_fmt yuv420p"),
       TScanKind::Progressive, true, 0},
      {"interlaced waves",
       InterlacedClip("survey_tff_waves.mp4", "\"" + MovingWavesSource("320x240", "50") + "\"", "tff",
                      "-c:v libx264 -crf 16"),
       TScanKind::Interlaced, true, 0},
      // Combed frames in a stream that says nothing of fields: found by looking.
      {"interlaced, unflagged, top first",
       InterlacedClip("survey_tff_unflagged.mp4", "testsrc2=size=320x240:rate=50", "tff", "-c:v libx264 -crf 16"),
       TScanKind::Interlaced, true, 0},
      {"interlaced, unflagged, bottom first",
       InterlacedClip("survey_bff_unflagged.mp4", "testsrc2=size=320x240:rate=50", "bff", "-c:v libx264 -crf 16"),
       TScanKind::Interlaced, false, 0},
      // An interlaced MPEG-2 stream that says so.
      {"interlaced MPEG-2, flagged bottom first",
       InterlacedClip("survey_bff_mpeg2.ts", "testsrc2=size=352x288:rate=50", "bff",
                      "-c:v mpeg2video -q:v 3 -flags +ildct+ilme -top 0"),
       TScanKind::Interlaced, false, 2},
      {"telecined film",
       MakeMedia("survey_telecine.mp4",
                 "-f lavfi -i testsrc2=size=320x240:rate=24000/1001 -t 4 -vf "
                 "telecine=first_field=top:pattern=23,format=yuv420p -c:v libx264 -crf 14"),
       TScanKind::Telecined, true, 0},
  };
}

TEST(PictureSurvey, TellsHowTheSourceWasScanned) {
  for (const TScanCase& c : ScanCases()) {
    SCOPED_TRACE(c.Label);
    const TPictureSurvey s = SurveyPicture(c.File);
    ASSERT_TRUE(s.Done);
    SCOPED_TRACE("frames " + std::to_string(s.Fields.Frames) + " moving " + std::to_string(s.Fields.MovingFrames) +
                 " combed " + std::to_string(s.Fields.CombedFrames) + " repeated " +
                 std::to_string(s.Fields.RepeatedFields) + " tff " + std::to_string(s.Fields.TopFirstVotes) + " bff " +
                 std::to_string(s.Fields.BottomFirstVotes));
    EXPECT_EQ(s.Scan, c.Scan) << SurveyText(s);
    EXPECT_EQ(s.FlaggedOrder, c.FlaggedOrder);
    if (c.Scan != TScanKind::Progressive) {
      EXPECT_EQ(s.TopFieldFirst, c.TopFirst) << SurveyText(s);
    }
    EXPECT_FALSE(s.HasBorders()) << SurveyText(s);
    EXPECT_GE(s.Fields.Frames, 30);  // a dozen places, several frames each
  }
}

TEST(PictureSurvey, FindsTheBordersThatEverySampleHas) {
  // A 2.4:1 picture in a 320x240 frame: 67 black lines above and below (an odd count, so that the
  // rounding shows), and a pillarboxed one with 40 black columns on each side.
  const std::string letterbox = MakeMedia(
      "survey_letterbox_testsrc.mp4",
      "-f lavfi -i testsrc=size=320x133:rate=25 -t 4 -vf pad=320:240:0:67:black,format=yuv420p -c:v libx264 -crf 18");
  TPictureSurvey s = SurveyPicture(letterbox);
  ASSERT_TRUE(s.Done);
  EXPECT_TRUE(s.HasBorders());
  EXPECT_EQ(s.Picture, (TPictureRect{320, 240 - 66 - 40, 0, 66})) << SurveyText(s);  // 67 -> 66 on top, 40 below
  EXPECT_GE(s.BorderSamples, 10);

  const std::string pillarbox = MakeMedia(
      "survey_pillarbox.mp4",
      "-f lavfi -i smptebars=size=240x240:rate=25 -t 3 -vf pad=320:240:40:0:black,format=yuv420p -c:v libx264 -crf 18");
  s = SurveyPicture(pillarbox);
  ASSERT_TRUE(s.Done);
  EXPECT_EQ(s.Picture, (TPictureRect{240, 240, 40, 0})) << SurveyText(s);
}

TEST(PictureSurvey, KeepsWhatAnySampleShowsInTheBorder) {
  // The picture fills the frame only for the first second, letterboxed afterwards: the samples of
  // the first second show picture where the others have bars, so nothing is cut.
  const std::string file = MakeMedia(
      "survey_changing_bars.mp4",
      "-f lavfi -i testsrc2=size=320x240:rate=25 -t 4 -vf "
      "\"drawbox=x=0:y=0:w=iw:h=40:color=black:t=fill:enable='gte(t,1)',"
      "drawbox=x=0:y=200:w=iw:h=40:color=black:t=fill:enable='gte(t,1)',format=yuv420p\" -c:v libx264 -crf 18");
  const TPictureSurvey s = SurveyPicture(file);
  ASSERT_TRUE(s.Done);
  EXPECT_FALSE(s.HasBorders()) << SurveyText(s);
}

TEST(PictureSurvey, ADarkPictureIsNoBorder) {
  // A small bright box moving on black: less than half the frame is ever lit, so nothing is cut.
  const std::string file = MakeMedia(
      "survey_dark.mp4",
      "-f lavfi -i color=c=black:s=320x240:r=25 -t 3 -vf "
      "\"drawbox=x='40+20*t':y=100:w=60:h=40:color=white:t=fill,format=yuv420p\" -c:v libx264 -crf 18");
  const TPictureSurvey s = SurveyPicture(file);
  ASSERT_TRUE(s.Done);
  EXPECT_FALSE(s.HasBorders()) << SurveyText(s);
}

TEST(PictureSurvey, AFileWithoutPicturesIsNotSurveyed) {
  EXPECT_FALSE(SurveyPicture(testing::AudioOnlyWav()).Done);
  EXPECT_FALSE(SurveyPicture(testing::TempDir() + "/missing.mp4").Done);
  EXPECT_FALSE(SurveyPicture("/dev/zero").Done);  // never read: not a regular file
}

TLumaPicture Flat(int w, int h, uint8_t level) {
  TLumaPicture p;
  p.Width = w;
  p.Height = h;
  p.Samples.assign(static_cast<size_t>(w) * h, level);
  return p;
}

void FillBox(TLumaPicture& p, int x0, int y0, int w, int h, uint8_t level, int lineStep = 1, int firstLine = 0) {
  for (int y = y0 + firstLine; y < y0 + h; y += lineStep)
    for (int x = x0; x < x0 + w; ++x) p.Samples[static_cast<size_t>(y) * p.Width + x] = level;
}

// A frame whose top field shows a bright area up to column `topEdge` and whose bottom field up
// to `bottomEdge`.
TLumaPicture Fields(int topEdge, int bottomEdge) {
  TLumaPicture p = Flat(64, 64, 40);
  FillBox(p, 0, 0, topEdge, 64, 200, 2, 0);
  FillBox(p, 0, 0, bottomEdge, 64, 200, 2, 1);
  return p;
}

TEST(PictureSurvey, CombingIsFieldsOfTwoMoments) {
  // An edge moving right 4 pixels a field (8 a frame).
  struct TCase {
    const char* Label;
    TLumaPicture Previous, Current, Next;
    int Combed;
  };
  const TCase cases[] = {
      {"whole pictures", Fields(20, 20), Fields(28, 28), Fields(36, 36), 0},
      {"top field first", Fields(20, 24), Fields(28, 32), Fields(36, 40), 1},
      {"bottom field first", Fields(24, 20), Fields(32, 28), Fields(40, 36), 2},
      {"nothing moves", Fields(20, 24), Fields(20, 24), Fields(20, 24), 0},
      // Film in a 3:2 cadence: the frame of two film frames after a clean one.
      {"telecined", Fields(20, 20), Fields(20, 28), Fields(28, 36), 1},
  };
  for (const TCase& c : cases) EXPECT_EQ(CombedOrder(FieldFitOf(c.Previous, c.Current, c.Next)), c.Combed) << c.Label;
  // Frames of another size say nothing.
  EXPECT_EQ(CombedOrder(FieldFitOf(Flat(32, 32, 40), Fields(28, 32), Fields(36, 40))), 0);
}

TEST(PictureSurvey, RepeatedFields) {
  TLumaPicture a = Flat(64, 64, 40);
  FillBox(a, 0, 0, 20, 64, 200);
  TLumaPicture b = a;
  FillBox(b, 20, 0, 10, 64, 200, 2, 1);  // only the bottom field moved on
  EXPECT_EQ(RepeatedField(a, b), 1);     // the top field is the same
  EXPECT_EQ(RepeatedField(b, Fields(30, 30)), 2);
  EXPECT_EQ(RepeatedField(a, a), -1);  // nothing moved
  TLumaPicture c = Flat(64, 64, 40);
  FillBox(c, 0, 0, 40, 64, 200);
  EXPECT_EQ(RepeatedField(a, c), 0);
}

TEST(PictureSurvey, BorderAreaAndEvenCrop) {
  TLumaPicture p = Flat(100, 80, 16);
  EXPECT_EQ(NonBlackArea(p).Width, 0);  // black throughout
  FillBox(p, 7, 11, 80, 50, 120);
  EXPECT_EQ(NonBlackArea(p), (TPictureRect{80, 50, 7, 11}));
  // Cuts of 7, 11, 13 (right) and 19 (bottom) pixels become 6, 10, 12, 18.
  EXPECT_EQ(EvenCropOf({80, 50, 7, 11}, 100, 80), (TPictureRect{100 - 6 - 12, 80 - 10 - 18, 6, 10}));
  // Borders under 4 pixels stay.
  EXPECT_EQ(EvenCropOf({97, 80, 3, 0}, 100, 80), (TPictureRect{100, 80, 0, 0}));
  // A grainy black border (levels up to 30) is still border; a dim picture edge (level 60) is not.
  TLumaPicture grain = Flat(100, 80, 16);
  for (size_t i = 0; i < grain.Samples.size(); i += 7) grain.Samples[i] = 30;
  FillBox(grain, 0, 20, 100, 40, 60);
  EXPECT_EQ(NonBlackArea(grain), (TPictureRect{100, 40, 0, 20}));
}

TEST(PictureSurvey, Verdicts) {
  struct TCase {
    TFieldCounts Counts;
    TScanKind Scan;
  };
  const TCase cases[] = {
      {{.Frames = 60, .MovingFrames = 2, .FieldChecks = 2, .CombedFrames = 2}, TScanKind::Unknown},  // too little moved
      {{.Frames = 60, .MovingFrames = 50, .FieldChecks = 40, .CombedFrames = 1}, TScanKind::Progressive},
      {{.Frames = 60, .MovingFrames = 50, .FieldChecks = 40, .CombedFrames = 20}, TScanKind::Progressive},  // half
      {{.Frames = 60, .MovingFrames = 50, .FieldChecks = 40, .CombedFrames = 36}, TScanKind::Interlaced},
      {{.Frames = 60, .MovingFrames = 50, .FieldChecks = 40, .CombedFrames = 24, .RepeatedFields = 20},
       TScanKind::Telecined},
      // Repeated fields without combing: duplicated frames of a slow pan, not a 3:2 cadence.
      {{.Frames = 60, .MovingFrames = 50, .FieldChecks = 40, .CombedFrames = 2, .RepeatedFields = 20},
       TScanKind::Progressive},
  };
  for (const TCase& c : cases) EXPECT_EQ(JudgeScan(c.Counts), c.Scan);
}

}  // namespace
}  // namespace tellamo
