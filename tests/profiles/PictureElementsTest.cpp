// The preset elements of the picture: <pixelformat> pins the output's pixel format and <hdr>
// chooses between keeping HDR and converting it to SDR. Both are optional; a preset without them
// gives the options it always gave.
#include <gtest/gtest.h>

#include <string>

#include "common/Fixtures.h"
#include "profiles/OptionBuilder.h"
#include "profiles/PresetGrammar.h"
#include "profiles/ProfileError.h"
#include "profiles/ProfileSettings.h"
#include "PresetFiles.h"

using namespace tellamo;

namespace {

// The two elements with selections other than Auto and SDR, so a preset built from them gives both
// -pix_fmt and -hdr. The later tests load this preset and then either replace it or save it.
constexpr const char* kPictureElements =
    "    <pixelformat items=\"Auto,yuv420p,yuv420p10le\">yuv420p10le</pixelformat>\n"
    "    <hdr items=\"Keep,SDR\">Keep</hdr>\n";

// Every call writes the same preset.xml in the test folder, so a later call overwrites the file an
// earlier LoadPreset read. The preset is named Picture, uses MPEG4 and gets `videoExtra` appended
// to its video settings.
std::string WritePreset(const std::string& videoExtra) {
  const std::string path = tellamo::testing::TempDir() + "/preset.xml";
  tellamo::testing::WriteText(path, tellamo::testing::PresetXml("Picture", "MPEG4", videoExtra));
  return path;
}

std::string OptionsOf(const TProfileSettings& settings) {
  // The callback answers false for every name it is given and FileEffects is empty, so the option
  // text depends on the preset's rows alone.
  return BuildOptionText(ReadFormatSettings(settings.Rows(), [](const char*) { return false; }), FileEffects());
}

bool Has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

TEST(PictureElements, GiveThePixelFormatAndHdrOptions) {
  struct Case {
    const char* pixelFormat;
    const char* hdr;
    const char* expectedFormat;  // the -pix_fmt piece, "" for none
    // Never empty: it is the selection lowercased behind " -hdr", as in Keep giving " -hdr keep".
    const char* expectedHdr;
  } cases[] = {
      {"yuv420p10le", "Keep", " -pix_fmt yuv420p10le", " -hdr keep"},
      {"yuv420p", "SDR", " -pix_fmt yuv420p", " -hdr sdr"},
      {"Auto", "SDR", "", " -hdr sdr"},
  };
  for (const Case& c : cases) {
    TProfileSettings settings;
    settings.LoadPreset(WritePreset(std::string("    <pixelformat items=\"Auto,yuv420p,yuv420p10le\">") +
                                    c.pixelFormat + "</pixelformat>\n    <hdr items=\"Keep,SDR\">" + c.hdr +
                                    "</hdr>\n"));
    EXPECT_TRUE(settings.Rows().Visible(rows::PixelFormat));
    EXPECT_TRUE(settings.Rows().Visible(rows::Hdr));
    const std::string options = OptionsOf(settings);
    // Comparing the first character with zero turns "" into false. So the Auto case requires that
    // no -pix_fmt appears at all, while the other cases require one.
    EXPECT_EQ(Has(options, "-pix_fmt"), *c.expectedFormat != 0) << options;
    if (*c.expectedFormat) {
      EXPECT_TRUE(Has(options, c.expectedFormat)) << options;
    }
    EXPECT_TRUE(Has(options, c.expectedHdr)) << options;
  }
}

// A preset loaded after one with the elements gets nothing of them.
TEST(PictureElements, APresetWithoutThemGivesNeither) {
  TProfileSettings settings;
  settings.LoadPreset(WritePreset(kPictureElements));
  // Checked first, so that the absence below shows the second load cleared the elements rather
  // than that they never took effect.
  ASSERT_TRUE(Has(OptionsOf(settings), "-hdr keep"));
  settings.LoadPreset(WritePreset(""));
  EXPECT_FALSE(settings.Rows().Visible(rows::PixelFormat));
  EXPECT_FALSE(settings.Rows().Visible(rows::Hdr));
  const std::string options = OptionsOf(settings);
  EXPECT_FALSE(Has(options, "-pix_fmt")) << options;
  EXPECT_FALSE(Has(options, "-hdr")) << options;
}

TEST(PictureElements, ASavedPresetKeepsThem) {
  TProfileSettings settings;
  settings.LoadPreset(WritePreset(kPictureElements));
  settings.savefilename = tellamo::testing::TempDir() + "/saved.xml";
  settings.filena = "Saved";
  // creatxml writes the current rows to savefilename under the name in filena; a fresh
  // TProfileSettings then reads that file back.
  settings.creatxml();
  TProfileSettings again;
  again.LoadPreset(settings.savefilename);
  EXPECT_EQ(again.Rows().Row(rows::PixelFormat).SelectedItem(), "yuv420p10le");
  EXPECT_EQ(again.Rows().Row(rows::Hdr).SelectedItem(), "Keep");
  EXPECT_EQ(again.Rows().Items(rows::Hdr), (std::vector<std::string>{"Keep", "SDR"}));
}

// Matching is exact and case-sensitive: "YUV420P" and "keep" fail, as do empty values and any
// value carrying more text after a known name.
TEST(PictureElements, GrammarTakesKnownNamesOnly) {
  struct Case {
    TPresetForm form;
    const char* value;
    bool ok;
  } cases[] = {
      {TPresetForm::PixelFormat, "Auto", true},        {TPresetForm::PixelFormat, "yuv420p10le", true},
      {TPresetForm::PixelFormat, "yuv422p", true},     {TPresetForm::PixelFormat, "yuv420p -vhook x.so", false},
      {TPresetForm::PixelFormat, "YUV420P", false},    {TPresetForm::PixelFormat, "nosuchformat", false},
      {TPresetForm::PixelFormat, "", false},           {TPresetForm::Hdr, "Keep", true},
      {TPresetForm::Hdr, "SDR", true},                 {TPresetForm::Hdr, "keep", false},
      {TPresetForm::Hdr, "HDR10", false},              {TPresetForm::Hdr, "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(MatchesPresetForm(c.form, c.value), c.ok) << c.value;
}

TEST(PictureElements, APresetWithABadValueDoesNotLoad) {
  TProfileSettings settings;
  // A load fails on a bad selected value. In the second call it fails on a bad entry in the items
  // list, even though the selection Auto is itself fine.
  EXPECT_THROW(settings.LoadPreset(WritePreset("    <hdr items=\"Keep,SDR\">Keep -vf x</hdr>\n")), TProfileError);
  EXPECT_THROW(settings.LoadPreset(WritePreset("    <pixelformat items=\"Auto,yuv420p;rm\">Auto</pixelformat>\n")),
               TProfileError);
}

}  // namespace
