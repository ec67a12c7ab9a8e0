// What Tools > "Quality check", "Quality floor…", "Size cap…" and "Chunks" ask of a window run:
// the figure measured or not, a floor or a cap on every output of the run, the chunk length as
// the command line reads it. (RememberedSettingsTest: they are remembered.)
#include <gtest/gtest.h>

#include <QAction>

#include "AppTestSupport.h"
#include "app/RunChoicesMenu.h"

using namespace tellamo;

namespace tellamo::app::testing {
namespace {

struct GoalsFixture : TWindowFixture {
  GoalsFixture() {
    Form->AddFiles(ThreeClips().mid(0, 1));
    Form->SetDestination(QString::fromStdString(tellamo::testing::TempDir()));
  }
  // The row's output record, which its (last) run takes.
  const TOutputOptions& RowOutput() { return Form->Queue().outputs.at(0); }
};

TEST(RunChoices, TheQualityCheckAndTheGoalsReachTheTask) {
  const struct {
    bool Check;
    const char* Floor;
    const char* Cap;
    bool Measured;
    int64_t MaxSize;
  } cases[] = {
      {true, "", "", true, 0},
      {false, "", "", false, 0},
      // A floor needs the figure, whatever the check says.
      {false, "0.96", "", true, 0},
      {false, "", "20M", false, 20'000'000},
      {true, "0.9", "1.5M", true, 1'500'000},
  };
  for (const auto& c : cases) {
    GoalsFixture w;
    w.Form->RunChoices->SetQualityCheck(c.Check);
    ASSERT_TRUE(w.Form->RunChoices->SetMinSsimText(c.Floor));
    ASSERT_TRUE(w.Form->RunChoices->SetMaxSizeText(c.Cap));
    w.Convert();
    ASSERT_EQ(w.Encoder.Tasks.size(), 1u) << c.Floor << c.Cap;
    EXPECT_EQ(w.RowOutput().QualityCheck, c.Measured) << c.Check << c.Floor << c.Cap;
    EXPECT_EQ(w.RowOutput().MaxSize, c.MaxSize) << c.Cap;
    const TOutputOptions& task = w.Encoder.Tasks.at(0).OutputOptions;
    if (c.MaxSize > 0) {
      // A cap aims the profile at a size: its first run only measures, and is held to nothing.
      EXPECT_NE(task.FileName, w.RowOutput().FileName);
      EXPECT_FALSE(task.QualityCheck);
      EXPECT_EQ(task.MaxSize, 0);
    } else {
      EXPECT_EQ(task.QualityCheck, c.Measured);
      EXPECT_EQ(task.MaxSize, 0);
    }
    EXPECT_EQ(w.Form->RunChoices->QualityCheckAction->isChecked(), c.Check);
  }
}

TEST(RunChoices, AValueThatDoesNotReadChangesNothing) {
  GoalsFixture w;
  ASSERT_TRUE(w.Form->RunChoices->SetMinSsimText("0.95"));
  ASSERT_TRUE(w.Form->RunChoices->SetMaxSizeText("10M"));
  for (const char* text : {"1.5", "0", "abc", "0.9x"}) EXPECT_FALSE(w.Form->RunChoices->SetMinSsimText(text)) << text;
  for (const char* text : {"5K", "-1M", "ten"}) EXPECT_FALSE(w.Form->RunChoices->SetMaxSizeText(text)) << text;
  EXPECT_EQ(w.Form->RunChoices->Choices().Goals.MinSsim, 0.95);
  EXPECT_EQ(w.Form->RunChoices->Choices().Goals.MaxSize, 10'000'000);
  EXPECT_EQ(w.Form->RunChoices->FloorAction->text(), "Quality floor (SSIM 0.95)…");
  EXPECT_EQ(w.Form->RunChoices->CapAction->text(), "Size cap (10M)…");
  // Empty gives the preset's back.
  ASSERT_TRUE(w.Form->RunChoices->SetMaxSizeText(" "));
  EXPECT_EQ(w.Form->RunChoices->Choices().Goals.MaxSize, 0);
  EXPECT_EQ(w.Form->RunChoices->CapAction->text(), "Size cap…");
}

TEST(RunChoices, TheChunksChoiceTakesWhatTheCommandLineTakes) {
  GoalsFixture w;
  EXPECT_TRUE(w.Form->RunChoices->ChunksAutoAction->isChecked());  // auto unless changed
  const struct {
    const char* Text;
    bool Valid;
    int64_t Length;
    QAction* TRunChoicesMenu::*Checked;
  } cases[] = {
      {"off", true, -1, &TRunChoicesMenu::ChunksOffAction},
      {"30", true, 30'000'000, &TRunChoicesMenu::ChunksEveryAction},
      {"1", false, 30'000'000, &TRunChoicesMenu::ChunksEveryAction},
      {"ten", false, 30'000'000, &TRunChoicesMenu::ChunksEveryAction},
      {"auto", true, 0, &TRunChoicesMenu::ChunksAutoAction},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(w.Form->RunChoices->SetChunksText(c.Text), c.Valid) << c.Text;
    EXPECT_EQ(w.Form->RunChoices->Choices().ChunkLength, c.Length) << c.Text;
    EXPECT_EQ(w.Form->Controller().Choices.ChunkLength, c.Length) << c.Text;
    EXPECT_TRUE((w.Form->RunChoices->*c.Checked)->isChecked()) << c.Text;
  }
}

}  // namespace
}  // namespace tellamo::app::testing
