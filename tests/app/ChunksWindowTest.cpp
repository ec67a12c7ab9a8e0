// Long files in chunks from the window: Tools > "Chunks" hands the files the command line would
// cut to tellamo-cli, whose output has every frame of the source; after a run that was cut short
// (its program killed) the next run offers to resume, and resuming reuses the finished chunks.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <QElapsedTimer>
#include <filesystem>
#include <fstream>

#include "RealWindow.h"
#include "app/LogPanel.h"
#include "app/RunChoicesMenu.h"
#include "common/Probe.h"

using namespace tellamo;

namespace tellamo::app::testing {
namespace {

namespace fs = std::filesystem;
using tellamo::testing::MakeMedia;

// 12 s with a key frame every 2 s, and sound.
std::string TwelveSeconds() {
  return MakeMedia("app-chunks-12s.mp4",
                   "-f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 "
                   "-t 12 -c:v libx264 -g 50 -keyint_min 50 -sc_threshold 0 -c:a aac");
}

// The window's tellamo-cli child (0 when none runs), found by its parent in /proc.
pid_t ChunkProgramChild() {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;  // no process
    std::ifstream in(entry.path() / "stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = stat.rfind(')');
    if (close == std::string::npos || stat.find("(tellamo-cli)") == std::string::npos) continue;
    // "pid (comm) state ppid ..."
    int ppid = 0;
    char state = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == getpid())
      return static_cast<pid_t>(std::stol(name));
  }
  return 0;
}

// The output's frames and length, as ffprobe counts them.
void ExpectWholeClip(const std::string& output) {
  const auto probe = tellamo::testing::Probe(output, true);
  ASSERT_TRUE(probe.ok) << probe.error;
  ASSERT_NE(probe.First("video"), nullptr);
  EXPECT_EQ(probe.First("video")->Int("nb_read_frames"), 300);
  EXPECT_NEAR(probe.Duration(), 12.0, 0.1);
  EXPECT_EQ(probe.Count("audio"), 1);
}

TEST(ChunksInTheWindow, FilesInChunksHaveEveryFrameOfTheSource) {
  RealWindow w;  // MPEG-4 AVI
  ASSERT_TRUE(w.Form->RunChoices->SetChunksText("4"));
  // Two files: the second starts when the first one's program has ended.
  const std::string second = tellamo::testing::TempDir() + "/second.mp4";
  fs::copy_file(TwelveSeconds(), second);
  w.Form->AddFiles({QString::fromStdString(TwelveSeconds()), QString::fromStdString(second)});
  w.Convert();
  ASSERT_TRUE(w.WaitForIdle(180000));
  const QString log = w.Form->LogPanel->Text();
  for (int row : {0, 1}) {
    SCOPED_TRACE(row);
    ASSERT_EQ(w.Form->RowState(row), TQueueRowState::Finished)
        << w.Form->FileList->item(row, MainWindow::ColProcess)->toolTip().toStdString();
    ExpectWholeClip(w.Output(row));
  }
  EXPECT_TRUE(log.contains("app-chunks-12s.mp4: 3 chunks, 3 encoded, 0 reused")) << log.toStdString();
  EXPECT_TRUE(log.contains("second.mp4: 3 chunks, 3 encoded, 0 reused")) << log.toStdString();
  // The work folders went with the publishing.
  EXPECT_TRUE(tellamo::testing::HiddenFiles(w.Destination.toStdString()).empty());
}

TEST(ChunksInTheWindow, WithChunksOffTheFileIsConvertedWhole) {
  RealWindow w;
  ASSERT_TRUE(w.Form->RunChoices->SetChunksText("off"));
  w.Form->AddFiles({QString::fromStdString(TwelveSeconds())});
  w.Convert();
  ASSERT_TRUE(w.WaitForIdle(180000));
  ASSERT_EQ(w.Form->RowState(0), TQueueRowState::Finished);
  EXPECT_FALSE(w.Form->LogPanel->Text().contains("in chunks")) << w.Form->LogPanel->Text().toStdString();
  EXPECT_FALSE(w.Form->LogPanel->Text().contains(" reused from an earlier run")) << w.Form->LogPanel->Text().toStdString();
}

// A run whose program is killed half-way leaves finished chunks; the next run asks, and Yes reuses
// them (No starts again).
TEST(ChunksInTheWindow, AResumeAfterACrashReusesTheFinishedChunks) {
  for (const bool resume : {true, false}) {
    SCOPED_TRACE(resume ? "resume" : "start again");
    RealWindow w;
    w.ChoosePreset("Web", "/WebM VP9 720p.xml");  // slow enough to be killed half-way
    ASSERT_TRUE(w.Form->RunChoices->SetChunksText("2"));
    w.Form->AddFiles({QString::fromStdString(TwelveSeconds())});
    w.Convert();
    const std::string folder = w.Destination.toStdString() + "/.app-chunks-12s.webm.tellamo-chunks";
    QElapsedTimer t;
    t.start();
    while (tellamo::testing::CountFinishedChunks(folder) < 2 && t.elapsed() < 120000) {
      CheckSynchronize(5);
      QApplication::processEvents();
    }
    const int finished = tellamo::testing::CountFinishedChunks(folder);
    ASSERT_GE(finished, 2);
    ASSERT_LT(finished, 6) << "the run ended before it could be killed";
    const pid_t pid = ChunkProgramChild();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    ASSERT_TRUE(w.WaitForIdle(30000));
    EXPECT_NE(w.Form->RowState(0), TQueueRowState::Finished);
    ASSERT_TRUE(fs::is_directory(folder));
    const int kept = tellamo::testing::CountFinishedChunks(folder);

    w.Messages.Answers.push_back(resume);
    w.Convert();
    ASSERT_TRUE(w.WaitForIdle(180000));
    ASSERT_FALSE(w.Messages.Shown.empty());
    EXPECT_EQ(w.Messages.Shown.back().Kind, TMessageKind::Question);
    EXPECT_TRUE(w.Messages.Shown.back().Text.contains("app-chunks-12s.mp4")) << w.Messages.Shown.back().Text.toStdString();
    ASSERT_EQ(w.Form->RowState(0), TQueueRowState::Finished)
        << w.Form->FileList->item(0, MainWindow::ColProcess)->toolTip().toStdString();
    const QString log = w.Form->LogPanel->Text();
    const QString line = resume ? QString("6 chunks, %1 encoded, %2 reused").arg(6 - kept).arg(kept)
                                : QString("6 chunks, 6 encoded, 0 reused");
    EXPECT_TRUE(log.contains(line)) << log.toStdString();
    ExpectWholeClip(w.Output(0));
  }
}

}  // namespace
}  // namespace tellamo::app::testing
