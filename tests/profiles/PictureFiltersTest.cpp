// The picture settings: the preset elements and rows, what the fields plan does with each kind of
// source, and where each filter lands in the option text's chain.
#include <gtest/gtest.h>

#include <string>

#include "PresetFiles.h"
#include "common/Fixtures.h"
#include "profiles/OptionBuilder.h"
#include "profiles/PictureFilters.h"
#include "profiles/PresetDocument.h"
#include "profiles/PresetGrammar.h"
#include "profiles/ProfileError.h"
#include "profiles/ProfileSettings.h"

using namespace tellamo;

namespace {

// A finished survey of a 720x576 source at rateNum/rateDen frames per second, 25/1 unless given.
// Picture spans the whole frame from the origin, so there are no borders to crop unless a test
// changes it.
TPictureSurvey Survey(TScanKind scan, int flaggedOrder = 0, bool topFirst = true, int rateNum = 25, int rateDen = 1) {
  TPictureSurvey s;
  s.Done = true;
  s.Width = 720;
  s.Height = 576;
  s.RateNum = rateNum;
  s.RateDen = rateDen;
  s.Scan = scan;
  s.FlaggedOrder = flaggedOrder;
  s.TopFieldFirst = topFirst;
  s.Picture = {720, 576, 0, 0};
  return s;
}

// Settings with only the deinterlace mode set, where "" stands for a preset without the element;
// every other picture setting keeps its default.
TPictureSettings Deinterlace(const std::string& mode) {
  TPictureSettings p;
  p.Deinterlace = mode;
  return p;
}

TEST(PictureFilters, FieldPlanForEachKindOfSource) {
  const TPictureSurvey progressive = Survey(TScanKind::Progressive);
  const TPictureSurvey combedBff = Survey(TScanKind::Interlaced, 0, false);
  const TPictureSurvey flagged = Survey(TScanKind::Progressive, 1, true);  // flags say interlaced, nothing moved
  const TPictureSurvey film = Survey(TScanKind::Telecined, 0, true, 30000, 1001);
  struct TCase {
    const char* Label;
    std::string Mode;
    const TPictureSurvey* Source;
    bool Disc;
    std::string Filters, Rate;
    bool Keep;
  };
  // Parity follows the source: combedBff has its top field second and gives bff, and the flagged
  // source gives auto. On with the progressive survey gives tff from its TopFieldFirst, and
  // without a survey On uses auto. Film at 30000/1001 is field-matched and decimated; keeping four
  // frames of five gives 30000/1001 × 4/5 = 24000/1001. Bob sends one frame per field, so 25
  // becomes 50. On a disc, interlaced or flagged sources keep their fields unless the mode is On,
  // while a progressive source is not made interlaced.
  const TCase cases[] = {
      {"auto leaves progressive alone", "Auto", &progressive, false, "", "", false},
      {"auto without a survey does nothing", "Auto", nullptr, false, "", "", false},
      {"auto deinterlaces combing in the order seen", "Auto", &combedBff, false,
       "bwdif=mode=send_frame:parity=bff:deint=all", "", false},
      {"auto believes the flags, order per picture", "Auto", &flagged, false,
       "bwdif=mode=send_frame:parity=auto:deint=all", "", false},
      {"auto restores film", "Auto", &film, false,
       "fieldmatch=order=tff:combmatch=full,bwdif=mode=send_frame:parity=tff:deint=interlaced,decimate", "24000/1001",
       false},
      {"on deinterlaces even progressive", "On", &progressive, false, "bwdif=mode=send_frame:parity=tff:deint=all", "",
       false},
      {"on without a survey", "On", nullptr, false, "bwdif=mode=send_frame:parity=auto:deint=all", "", false},
      {"bob doubles the rate", "Bob", &combedBff, false, "bwdif=mode=send_field:parity=bff:deint=all", "50", false},
      {"off leaves the fields", "Off", &combedBff, false, "", "", false},
      {"no element is off", "", &combedBff, false, "", "", false},
      {"a disc keeps interlaced fields", "Off", &combedBff, true, "", "", true},
      {"a disc keeps flagged fields", "", &flagged, true, "", "", true},
      {"a disc does not make progressive interlaced", "Off", &progressive, true, "", "", false},
      {"a disc deinterlaces when asked", "On", &combedBff, true, "bwdif=mode=send_frame:parity=bff:deint=all", "", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Label);
    // The survey pointer may be null, and the third argument marks a disc encoder.
    const TFieldPlan plan = PlanFields(Deinterlace(c.Mode), c.Source, c.Disc);
    EXPECT_EQ(plan.Filters, c.Filters);
    EXPECT_EQ(plan.FrameRate, c.Rate);
    EXPECT_EQ(plan.KeepInterlaced, c.Keep);
    // Every case that keeps fields has a survey, so Source is not null here; the kept order must
    // be the source's.
    if (c.Keep) {
      EXPECT_EQ(plan.TopFieldFirst, c.Source->TopFieldFirst);
    }
  }
}

// The letterbox frame has 140 rows above and below the picture: 140 + 800 + 140 = 1080.
// WithAutoCrop copies that rectangle into the crop fields. Each of these leaves the input
// unchanged: a crop the file already has, auto-crop off, no survey, or a survey without borders.
TEST(PictureFilters, AutoCropTakesTheSurveysCropUnlessTheFileHasOne) {
  TPictureSurvey letterbox = Survey(TScanKind::Progressive);
  letterbox.Width = 1920;
  letterbox.Height = 1080;
  letterbox.Picture = {1920, 800, 0, 140};
  TPictureSettings on;
  on.AutoCrop = true;
  const FileEffects cropped = WithAutoCrop(FileEffects(), on, &letterbox);
  EXPECT_TRUE(cropped.hasCrop);
  EXPECT_EQ(cropped.cropWidth, 1920);
  EXPECT_EQ(cropped.cropHeight, 800);
  EXPECT_EQ(cropped.cropTopLeft.Y, 140);

  FileEffects own;
  own.hasCrop = true;
  own.cropWidth = 100;
  own.cropHeight = 100;
  EXPECT_EQ(WithAutoCrop(own, on, &letterbox), own);
  EXPECT_EQ(WithAutoCrop(FileEffects(), TPictureSettings(), &letterbox), FileEffects());  // off
  EXPECT_EQ(WithAutoCrop(FileEffects(), on, nullptr), FileEffects());                     // not surveyed
  const TPictureSurvey full = Survey(TScanKind::Progressive);
  EXPECT_EQ(WithAutoCrop(FileEffects(), on, &full), FileEffects());  // no borders
}

TEST(PictureFilters, CleaningAndFinishingFilters) {
  TPictureSettings p;
  // With nothing enabled, both stages give no filter at all.
  EXPECT_EQ(CleaningFilters(p, false), "");
  EXPECT_EQ(FinishingFilters(p), "");
  p.Denoise = "Medium";
  EXPECT_EQ(CleaningFilters(p, false), "hqdn3d=4:3:6:4.5");
  // The second argument picks nlmeans instead of hqdn3d for the same Medium level.
  EXPECT_EQ(CleaningFilters(p, true), "nlmeans=s=3:p=7:r=9");
  p.Deblock = true;
  // Deblocking is placed before denoising in the cleaning stage.
  EXPECT_EQ(CleaningFilters(p, false), "deblock=filter=strong:block=8,hqdn3d=4:3:6:4.5");
  p.Sharpen = "Strong";
  p.Grayscale = true;
  p.Flip = "Vertical";
  // Finishing runs sharpen first, then grayscale as zero saturation, then the flip.
  EXPECT_EQ(FinishingFilters(p), "unsharp=5:5:1.2:5:5:0,hue=s=0,vflip");
  // The named presets slow, veryslow and placebo and the numbers 4 and 0 count as slow. Empty
  // text, faster names, 8, 12 and unknown text do not.
  for (const char* slow : {"slow", "veryslow", "placebo", "4", "0"}) EXPECT_TRUE(IsSlowSpeed(slow)) << slow;
  for (const char* fast : {"", "veryfast", "medium", "8", "12", "x"}) EXPECT_FALSE(IsSlowSpeed(fast)) << fast;
}

// Like the helper of the elements test, but defaulting to H.264 and writing picture.xml.
std::string WritePreset(const std::string& videoExtra, const std::string& encoder = "H.264") {
  const std::string path = tellamo::testing::TempDir() + "/picture.xml";
  tellamo::testing::WriteText(path, tellamo::testing::PresetXml("Picture", encoder, videoExtra));
  return path;
}

// Facts for a probed source with video at stream index 0, the survey's dimensions, and the survey
// itself attached for the planning code.
TSourceFacts Facts(const TPictureSurvey& survey) {
  TSourceFacts f;
  f.Probed = true;
  f.VideoIndex = 0;
  f.Width = survey.Width;
  f.Height = survey.Height;
  f.Picture = survey;
  return f;
}

// Everything after " -vf " (five characters long) to the end of the text, so any later options
// follow the chain; "" when there is no -vf.
std::string ChainOf(const std::string& options) {
  const size_t at = options.find(" -vf ");
  return at == std::string::npos ? std::string() : options.substr(at + 5);
}

// Every picture filter is turned on against an interlaced source whose picture is 720x432 at y 72
// (72 + 432 + 72 = 576), so the chain holds all stages.
TEST(PictureFilters, ChainOrderFieldsCleanCropSizeFinish) {
  TProfileSettings settings;
  settings.LoadPreset(WritePreset(std::string(tellamo::testing::H264Extra()) +
                                  "    <deinterlace items=\"Auto,On,Off,Bob\">Auto</deinterlace>\n"
                                  "    <autocrop>1</autocrop>\n"
                                  "    <denoise items=\"Off,Light,Medium,Strong\">Light</denoise>\n"
                                  "    <deblock>1</deblock>\n"
                                  "    <sharpen items=\"Off,Light,Medium,Strong\">Light</sharpen>\n"
                                  "    <grayscale>1</grayscale>\n"
                                  "    <flip items=\"Off,Horizontal,Vertical\">Horizontal</flip>\n"));
  TPictureSurvey source = Survey(TScanKind::Interlaced);
  source.Picture = {720, 432, 0, 72};
  const TSourceFacts facts = Facts(source);
  const std::string options = BuildOptionText(ReadFormatSettings(settings.Rows()), FileEffects(), &facts);
  const std::string chain = ChainOf(options);
  const std::vector<std::string> order = {"bwdif=", "deblock=", "hqdn3d=", "crop=720:432:0:72", "scale=",
                                          "unsharp=", "hue=s=0", "hflip"};
  // Each piece must exist and be found at or after the previous one. This checks fields, cleaning,
  // crop, scaling and finishing in that order.
  size_t last = 0;
  for (const std::string& piece : order) {
    const size_t at = chain.find(piece);
    ASSERT_NE(at, std::string::npos) << piece << " in " << chain;
    EXPECT_GE(at, last) << piece << " in " << chain;
    last = at;
  }
}

// On a progressive full-frame source, Auto deinterlacing has nothing to do and auto-crop finds no
// border. So the text must equal that of a preset with neither element.
TEST(PictureFilters, ProgressiveFullFrameSourcesGetTheOptionsOfOldPresets) {
  TProfileSettings automatic, plain;
  automatic.LoadPreset(WritePreset(std::string(tellamo::testing::H264Extra()) +
                                   "    <deinterlace items=\"Auto,On,Off,Bob\">Auto</deinterlace>\n"
                                   "    <autocrop>1</autocrop>\n"));
  plain.LoadPreset(WritePreset(tellamo::testing::H264Extra()));
  const TSourceFacts facts = Facts(Survey(TScanKind::Progressive));
  EXPECT_EQ(BuildOptionText(ReadFormatSettings(automatic.Rows()), FileEffects(), &facts),
            BuildOptionText(ReadFormatSettings(plain.Rows()), FileEffects(), &facts));
}

// The preset's framerate row is set to Auto first, so the film rate of the field plan becomes -r
// 24000/1001. Once 25 fps is named, that rate is used and the film rate is gone.
TEST(PictureFilters, TelecinedFilmGetsTheFilmRateUnlessThePresetNamesOne) {
  TProfileSettings settings;
  settings.LoadPreset(WritePreset(std::string(tellamo::testing::H264Extra()) +
                                  "    <deinterlace items=\"Auto,On,Off,Bob\">Auto</deinterlace>\n"));
  const TSourceFacts facts = Facts(Survey(TScanKind::Telecined, 0, true, 30000, 1001));
  ASSERT_TRUE(settings.Rows().SetValue(rows::FrameRate, "Auto"));
  std::string options = BuildOptionText(ReadFormatSettings(settings.Rows()), FileEffects(), &facts);
  EXPECT_NE(options.find(" -r 24000/1001"), std::string::npos) << options;
  EXPECT_NE(options.find("decimate"), std::string::npos) << options;
  ASSERT_TRUE(settings.Rows().SetValue(rows::FrameRate, "25 fps"));
  options = BuildOptionText(ReadFormatSettings(settings.Rows()), FileEffects(), &facts);
  EXPECT_NE(options.find(" -r 25 "), std::string::npos) << options;
  EXPECT_EQ(options.find("24000/1001"), std::string::npos) << options;
}

// Exact fit with deinterlacing On: the preset's 320x240 must reach the chain as a scale after
// bwdif, and no -s may appear.
TEST(PictureFilters, AnExactSizeIsScaledAfterTheFields) {
  TProfileSettings settings;
  settings.LoadPreset(WritePreset(std::string(tellamo::testing::H264Extra()) +
                                  "    <fit items=\"Within,Exact,Pad\">Exact</fit>\n"
                                  "    <deinterlace items=\"Auto,On,Off,Bob\">On</deinterlace>\n"));
  const TSourceFacts facts = Facts(Survey(TScanKind::Interlaced));
  const std::string options = BuildOptionText(ReadFormatSettings(settings.Rows()), FileEffects(), &facts);
  // The engine would scale to -s before the chain and so mix the fields.
  EXPECT_EQ(options.find(" -s "), std::string::npos) << options;
  const std::string chain = ChainOf(options);
  EXPECT_LT(chain.find("bwdif="), chain.find("scale=size=320x240")) << options;
}

// A DVD preset with the PAL element, checked for both field orders. An interlaced source keeps
// interlaced encoding flags, an interlace-aware scale and a setfield in its own field order. A
// progressive source gets neither the flags nor setfield.
TEST(PictureFilters, ADvdKeepsAnInterlacedSourceInterlacedInItsOrder) {
  TProfileSettings settings;
  settings.LoadPreset(WritePreset(tellamo::testing::DiscExtra(), "DVD"));
  for (bool topFirst : {true, false}) {
    const TSourceFacts facts = Facts(Survey(TScanKind::Interlaced, 0, topFirst));
    const std::string options = BuildOptionText(ReadFormatSettings(settings.Rows()), FileEffects(), &facts);
    EXPECT_NE(options.find("-flags:v +ildct+ilme"), std::string::npos) << options;
    const std::string chain = ChainOf(options);
    EXPECT_NE(chain.find("scale=interl=1:"), std::string::npos) << options;
    EXPECT_NE(chain.find(topFirst ? "setfield=tff" : "setfield=bff"), std::string::npos) << options;
  }
  const TSourceFacts progressive = Facts(Survey(TScanKind::Progressive));
  const std::string options = BuildOptionText(ReadFormatSettings(settings.Rows()), FileEffects(), &progressive);
  EXPECT_EQ(options.find("ildct"), std::string::npos) << options;
  EXPECT_EQ(options.find("setfield"), std::string::npos) << options;
}

TEST(PictureFilters, PresetElementsRowsAndSaving) {
  TProfileSettings settings;
  settings.LoadPreset(WritePreset("    <deinterlace items=\"Auto,Off\">Auto</deinterlace>\n"
                                  "    <autocrop>1</autocrop>\n"
                                  "    <flip items=\"Off,Vertical\">Vertical</flip>\n",
                                  "MPEG4"));
  const TSettingsRows& r = settings.Rows();
  EXPECT_EQ(r.Value(rows::Deinterlace), "Auto");
  // The items attribute limits the list to the two named modes.
  EXPECT_EQ(r.Items(rows::Deinterlace), (std::vector<std::string>{"Auto", "Off"}));
  EXPECT_TRUE(r.Checked(rows::AutoCrop));
  EXPECT_EQ(r.Value(rows::Flip), "Vertical");
  // Rows without an element offer every level and start off.
  EXPECT_EQ(r.Value(rows::Denoise), "Off");
  // Denoise offers four levels here, matching the Off,Light,Medium,Strong list used in the chain
  // test.
  EXPECT_EQ(r.Items(rows::Denoise).size(), 4u);
  EXPECT_FALSE(r.Checked(rows::Grayscale));
  for (std::string_view row : {rows::Deinterlace, rows::AutoCrop, rows::Denoise, rows::Flip})
    EXPECT_TRUE(r.Visible(row)) << row;

  // Saved and read back, the settings stay; a preset without them gets none of the elements.
  settings.Rows().SetValue(rows::Sharpen, "Medium");
  settings.savefilename = tellamo::testing::TempDir() + "/saved.xml";
  settings.filena = "Saved";
  settings.creatxml();
  // The raw text is kept so the file can be searched for elements that were not written.
  const std::string saved = tellamo::testing::ReadText(settings.savefilename);
  TProfileSettings again;
  again.LoadPreset(settings.savefilename);
  const TPictureSettings p = ReadPictureSettings(again.Rows());
  EXPECT_EQ(p.Deinterlace, "Auto");
  EXPECT_TRUE(p.AutoCrop);
  EXPECT_EQ(p.Flip, "Vertical");
  EXPECT_EQ(p.Sharpen, "Medium");
  // Denoise and grayscale, left at Off and unchecked, are not written, while Sharpen changed to
  // Medium is.
  EXPECT_EQ(saved.find("<denoise"), std::string::npos) << saved;
  EXPECT_EQ(saved.find("<grayscale"), std::string::npos) << saved;

  // Loading another preset leaves nothing of the first one behind.
  TProfileSettings& plain = again;
  plain.LoadPreset(WritePreset("", "MPEG4"));
  EXPECT_EQ(ReadPictureSettings(plain.Rows()).Deinterlace, "Off");
  EXPECT_EQ(ReadPictureSettings(plain.Rows()).Flip, "Off");
  EXPECT_FALSE(ReadPictureSettings(plain.Rows()).AutoCrop);
}

// Opening checks each element: only the named values pass, both in the selection and in every
// entry of items. The preset is refused for a raw filter name, filter text in an item, an unknown
// level, a short flip name, or yes for a checkbox element.
TEST(PictureFilters, TheGrammarTakesOnlyTheNamedValues) {
  struct TCase {
    std::string Element;
    bool Good;
  };
  const TCase cases[] = {
      {"<deinterlace items=\"Auto,On,Off,Bob\">Bob</deinterlace>", true},
      {"<deinterlace>yadif</deinterlace>", false},
      {"<deinterlace items=\"Auto,bwdif=mode=1\">Auto</deinterlace>", false},
      {"<denoise>Strong</denoise>", true},
      {"<denoise>hqdn3d,movie=x</denoise>", false},
      {"<sharpen>Extreme</sharpen>", false},
      {"<flip>Horizontal</flip>", true},
      {"<flip>h</flip>", false},
      {"<autocrop>yes</autocrop>", false},
      {"<grayscale>1</grayscale>", true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Element);
    // Each case is placed in an otherwise complete H.264 preset, overwriting the same file.
    const std::string path = WritePreset("    " + c.Element + "\n");
    TPresetDocument doc;
    if (c.Good) {
      EXPECT_NO_THROW(doc.Open(path));
    } else {
      EXPECT_THROW(doc.Open(path), TProfileError);
    }
  }
}

}  // namespace
