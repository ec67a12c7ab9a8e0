// "Preview result": five seconds from the middle converted on a worker into a temporary folder
// with the settings and effects, nothing in the destination; the window goes on meanwhile, Cancel
// and closing the window leave nothing behind; the preview window shows the same moment of the
// source and of the clip side by side, each in its displayed shape, with the estimated size of
// the whole file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressDialog>
#include <QPushButton>
#include <QSlider>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "RealWindow.h"
#include "app/FileListText.h"
#include "app/ResultPreview.h"
#include "app/ResultPreviewDialog.h"
#include "app/ResultPreviewJob.h"
#include "app/SpanFrames.h"
#include "common/Probe.h"
#include "profiles/PrivateFolders.h"
#include "profiles/SettingsRows.h"

using namespace tellamo;

namespace tellamo::app::testing {
namespace {

namespace fs = std::filesystem;
using tellamo::testing::MakeMedia;

// Runs the event loop until the preview being made has ended (the limit only keeps a broken
// build from hanging; it is no assertion on time).
bool WaitForPreview(MainWindow& form) {
  QElapsedTimer t;
  t.start();
  while (form.PreviewRunning() && t.elapsed() < 120000) QApplication::processEvents(QEventLoop::AllEvents, 20);
  return !form.PreviewRunning();
}

// The temporary folder of the preview clips points into a fresh folder while it lives.
struct TOwnTemporaryFolder {
  std::string Folder = tellamo::testing::TempDir() + "/tmp";
  QByteArray Before = qgetenv("TMPDIR");
  bool Had = qEnvironmentVariableIsSet("TMPDIR");
  TOwnTemporaryFolder() {
    fs::create_directories(Folder);
    qputenv("TMPDIR", QByteArray::fromStdString(Folder));
  }
  ~TOwnTemporaryFolder() {
    if (Had)
      qputenv("TMPDIR", Before);
    else
      qunsetenv("TMPDIR");
  }
  size_t Entries() const {
    return static_cast<size_t>(std::distance(fs::directory_iterator(Folder), fs::directory_iterator()));
  }
};

// Where a bright vertical bar is across the picture, 0 … 1 of its width (-1 without one).
double BarPosition(const QImage& picture) {
  if (picture.isNull()) return -1;
  double sum = 0, weight = 0;
  for (int x = 0; x < picture.width(); ++x) {
    int bright = 0;
    for (int y = 0; y < picture.height(); ++y) bright += qGray(picture.pixel(x, y)) > 128;
    if (bright * 2 > picture.height()) {
      sum += x + 0.5;
      weight += 1;
    }
  }
  return weight > 0 ? sum / weight / picture.width() : -1;
}

TEST(ResultPreview, TheSpanAndTheEstimate) {
  const struct {
    int64_t FileUs, Start, Length;
  } spans[] = {{60'000'000, 27'500'000, 5'000'000}, {5'000'000, 0, 5'000'000}, {3'000'000, 0, 3'000'000},
               {8'000'000, 1'500'000, 5'000'000}, {-1, 0, 5'000'000}};
  for (const auto& c : spans) {
    int64_t start = -7, length = -7;
    ResultPreviewSpan(c.FileUs, start, length);
    EXPECT_EQ(start, c.Start) << c.FileUs;
    EXPECT_EQ(length, c.Length) << c.FileUs;
  }
  EXPECT_EQ(EstimatedOutputBytes(500'000, 5'000'000, 60'000'000), 6'000'000);
  EXPECT_EQ(EstimatedOutputBytes(123, 3'000'000, 3'000'000), 123);
  EXPECT_EQ(EstimatedOutputBytes(0, 5'000'000, 60'000'000), 0);
  EXPECT_EQ(EstimatedOutputBytes(100, 0, 60'000'000), 0);
  EXPECT_EQ(EstimatedOutputBytes(100, 5'000'000, -1), 0);
  EXPECT_EQ(EstimatedOutputBytes(INT64_MAX / 2, 1, 1'000'000), INT64_MAX);
}

TEST(ResultPreview, PicturesAreKeptInTheirDisplayedShapeWithinTheBoundAndTheBudget) {
  const struct {
    const char* Name;
    QSize Coded;
    double Aspect;
    QSize Bound;
    int64_t Frames, Budget;
    QSize Expected;
  } cases[] = {
      {"square pixels, small", {320, 240}, 0, {480, 360}, 50, 64'000'000, {320, 240}},
      {"wide pixels", {160, 120}, 320.0 / 120, {480, 360}, 50, 64'000'000, {320, 120}},
      {"anamorphic DVD", {720, 576}, 16.0 / 9, {480, 360}, 125, 64'000'000, {480, 270}},
      {"HD into the bound", {1920, 1080}, 0, {480, 360}, 125, 64'000'000, {480, 270}},
      // 100 frames of 480x270 take 38.9 MB: a quarter of that budget halves each side.
      {"over the budget", {1920, 1080}, 0, {480, 360}, 100, 9'720'000, {240, 135}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(SpanFrameSize(c.Coded, c.Aspect, c.Bound, c.Frames, c.Budget), c.Expected);
  }
  EXPECT_TRUE(SpanFrameSize({0, 0}, 0, {480, 360}, 1, 1).isEmpty());

  std::vector<TSpanFrame> frames{{0, {}}, {40000, {}}, {80000, {}}};
  const struct {
    int64_t Us;
    int Index;
  } at[] = {{-5, 0}, {0, 0}, {39999, 0}, {40000, 1}, {79999, 1}, {80000, 2}, {5'000'000, 2}};
  for (const auto& c : at) EXPECT_EQ(SpanFrameAt(frames, c.Us), c.Index) << c.Us;
  EXPECT_EQ(SpanFrameAt({}, 0), -1);
}

TEST(ResultPreview, FiveSecondsFromTheMiddleGoToATemporaryFolderNotTheDestination) {
  RealWindow w;
  const std::string clip =
      MakeMedia("preview_20s.mp4", "-f lavfi -i testsrc=size=320x240:rate=25 -t 20 -c:v mpeg4 -q:v 3");
  w.Form->AddFiles({QString::fromStdString(clip)});
  FileEffects& effects = w.Form->Queue().effects[0];
  effects.hasCrop = true;
  effects.cropTopLeft = {0, 0};
  effects.cropWidth = 160;
  effects.cropHeight = 120;
  w.Form->PreviewResult(0);
  ASSERT_TRUE(WaitForPreview(*w.Form));
  const TResultPreview& p = w.Form->LastPreview();
  ASSERT_TRUE(p.Error.empty()) << p.Error;
  EXPECT_EQ(p.ClipStartUs, 7'500'000);
  EXPECT_EQ(p.ClipUs, 5'000'000);
  EXPECT_TRUE(p.Output.starts_with(p.Folder + "/")) << p.Output;
  EXPECT_FALSE(p.Output.starts_with(w.Destination.toStdString()));
  EXPECT_FALSE(fs::exists(w.Destination.toStdString()) && !fs::is_empty(w.Destination.toStdString()))
      << "something landed in the destination";
  const auto probe = tellamo::testing::Probe(p.Output);
  ASSERT_TRUE(probe.ok) << probe.error;
  EXPECT_NEAR(probe.Duration(), 5.0, 0.3);
  ASSERT_NE(probe.First("video"), nullptr);
  EXPECT_EQ(probe.First("video")->Int("width"), 160) << "the crop applies";
  EXPECT_EQ(p.OutputBytes, static_cast<int64_t>(fs::file_size(p.Output)));
  EXPECT_EQ(p.EstimatedBytes, p.OutputBytes * 4);
  EXPECT_TRUE(w.Messages.Shown.empty()) << w.Messages.Shown.front().Text.toStdString();
  // The preview window, not the player, shows it; the player is a click away.
  TResultPreviewDialog* shown = w.Form->ResultWindow;
  ASSERT_NE(shown, nullptr);
  EXPECT_TRUE(shown->isVisible());
  EXPECT_EQ(shown->EstimateLabel->text(),
            "Estimated output size for the whole file: " + BytesToStr(p.EstimatedBytes).simplified());
  EXPECT_TRUE(shown->ClipLabel->text().contains(BytesToStr(p.OutputBytes).simplified()));
  EXPECT_TRUE(w.Opened.empty());
  shown->OpenButton->click();
  ASSERT_EQ(w.Opened.size(), 1u);
  EXPECT_EQ(w.Opened[0].toLocalFile().toStdString(), p.Output);
  EXPECT_TRUE(w.Messages.Shown.empty());
  // Without a player the click says so.
  w.OpenResult = false;
  shown->OpenButton->click();
  ASSERT_EQ(w.Messages.Shown.size(), 1u);
  EXPECT_TRUE(w.Messages.Shown[0].Text.startsWith("No player could be started for the preview clip"));
  EXPECT_TRUE(w.Messages.Shown[0].Text.contains(QString::fromStdString(p.Output)));
  // The temporary folder goes with the window.
  const std::string folder = p.Folder;
  w.Form.reset();
  EXPECT_FALSE(fs::exists(folder));
}

// Both sides show the picture of the same moment: a bar that moves three pixels a frame is at the
// same place across the source and the clip, and where the source's frame number puts it.
TEST(ResultPreview, BothSidesShowTheSameMomentAtEveryPosition) {
  RealWindow w;
  const std::string clip = MakeMedia(
      "preview_bar.mp4",
      "-f lavfi -i color=c=black:s=320x240:r=10 -t 10 -vf \"geq=lum='if(between(X,N*3,N*3+5),235,16)':cb=128:cr=128\" "
      "-c:v mpeg4 -q:v 2");
  w.Form->AddFiles({QString::fromStdString(clip)});
  w.Form->PreviewResult(0);
  ASSERT_TRUE(WaitForPreview(*w.Form));
  ASSERT_TRUE(w.Form->LastPreview().Error.empty()) << w.Form->LastPreview().Error;
  EXPECT_EQ(w.Form->LastPreview().ClipStartUs, 2'500'000);
  TResultPreviewDialog* d = w.Form->ResultWindow;
  ASSERT_NE(d, nullptr);
  for (const int64_t at : {50'000, 1'050'000, 2'550'000, 4'950'000}) {
    SCOPED_TRACE(at);
    d->ShowAt(at);
    const int frame = static_cast<int>((2'500'000 + at) / 100'000);  // of the source file
    const double source = BarPosition(d->SourcePane->Picture());
    const double result = BarPosition(d->ResultPane->Picture());
    EXPECT_NEAR(source, (frame * 3 + 3) / 320.0, 0.004);
    EXPECT_NEAR(result, source, 0.004) << "a frame apart is 0.009";
    EXPECT_NEAR(d->ResultPane->PictureUs(), d->SourcePane->PictureUs(), 1000);
    EXPECT_EQ(d->Position->value(), at / 1000);
  }
  // The slider moves both sides; a step is one frame on both.
  d->Position->setValue(2000);
  EXPECT_EQ(d->PositionUs(), 2'000'000);
  const double before = BarPosition(d->ResultPane->Picture());
  d->StepForwardButton->click();
  EXPECT_EQ(d->PositionUs(), 2'100'000);
  EXPECT_NEAR(BarPosition(d->SourcePane->Picture()) - before, 3 / 320.0, 0.004);
  EXPECT_NEAR(BarPosition(d->ResultPane->Picture()) - before, 3 / 320.0, 0.004);
  d->StepBackButton->click();
  d->StepBackButton->click();
  EXPECT_EQ(d->PositionUs(), 1'900'000);
  d->PlayButton->click();
  EXPECT_TRUE(d->Playing());
  EXPECT_EQ(d->PlayButton->text(), "Pause");
  d->PlayButton->click();
  EXPECT_FALSE(d->Playing());
}

// The source picture number a pane's picture carries (see below), -1 when it carries none.
int PictureNumber(const QImage& picture) {
  if (picture.isNull()) return -1;
  // The mean grey of a square in the middle of each half; a luma step of 14 shows as 14 × 255 / 219.
  const auto digit = [&picture](double centreX) {
    const int side = std::max(2, picture.height() / 4);
    const int x0 = static_cast<int>(centreX * picture.width()) - side / 2, y0 = picture.height() / 2 - side / 2;
    double sum = 0;
    for (int y = y0; y < y0 + side; ++y)
      for (int x = x0; x < x0 + side; ++x) sum += qGray(picture.pixel(x, y));
    const double d = sum / (side * side) / (14.0 * 255 / 219);
    return std::fabs(d - std::round(d)) < 0.3 ? static_cast<int>(std::lround(d)) : -100;
  };
  const int low = digit(0.25), high = digit(0.75);
  return low < 0 || high < 0 ? -1 : high * 16 + low;
}

// At 25 fps a span that starts between two pictures: both sides show the same source picture at
// every position, the first one being the picture after the span's start. Each picture carries
// its number: the left half's grey is 16 + 14 × (n mod 16), the right half's 16 + 14 × (n / 16
// mod 16). Once with the pictures from the file's start, once with the sound ahead of them (the
// start is on the file's clock, where the pictures begin later).
TEST(ResultPreview, BetweenTwoPicturesBothSidesShowTheSameSourcePicture) {
  const std::string numbered =
      "-f lavfi -i \"color=black:size=160x120:rate=25,format=yuv420p,"
      "geq=lum='if(lt(X,W/2),16+mod(N,16)*14,16+mod(floor(N/16),16)*14)':cb=128:cr=128\" ";
  const struct {
    const char* Name;
    std::string Args;
    bool SoundFirst;
  } files[] = {
      {"preview_numbered_25fps.mp4", numbered + "-t 20 -c:v mpeg4 -q:v 2 -g 50", false},
      {"preview_numbered_later.mkv",
       "-f lavfi -i sine=f=440:sample_rate=44100 -itsoffset 0.13 " + numbered +
           "-map 0:a -map 1:v -t 20 -c:v mpeg4 -q:v 2 -g 50 -c:a pcm_s16le",
       true},
  };
  for (const auto& f : files) {
    SCOPED_TRACE(f.Name);
    RealWindow w;
    const std::string clip = MakeMedia(f.Name, f.Args);
    // Where picture 0 lies on the file's clock.
    const auto probe = tellamo::testing::Probe(clip);
    ASSERT_TRUE(probe.ok && probe.First("video")) << probe.error;
    const int64_t picturesFromUs =
        std::llround((probe.First("video")->Num("start_time", 0) - probe.format.Num("start_time", 0)) * 1e6);
    ASSERT_EQ(picturesFromUs > 0, f.SoundFirst) << picturesFromUs;
    w.Form->AddFiles({QString::fromStdString(clip)});
    w.Form->PreviewResult(0);
    ASSERT_TRUE(WaitForPreview(*w.Form));
    const TResultPreview& p = w.Form->LastPreview();
    ASSERT_TRUE(p.Error.empty()) << p.Error;
    // The first picture at or after the start; the spans chosen lie between two pictures.
    const int64_t sinceFirst = p.ClipStartUs - picturesFromUs;
    ASSERT_NE(sinceFirst % 40'000, 0) << p.ClipStartUs;
    const int first = static_cast<int>(sinceFirst / 40'000) + 1;
    TResultPreviewDialog* d = w.Form->ResultWindow;
    ASSERT_NE(d, nullptr);
    int mismatches = 0;
    for (int64_t at = 0; at < 5'000'000; at += 10'000) {
      d->ShowAt(at);
      const int source = PictureNumber(d->SourcePane->Picture());
      const int result = PictureNumber(d->ResultPane->Picture());
      const int expected = (first + static_cast<int>(at / 40'000)) % 256;  // the pattern counts to 255
      if (source == expected && result == expected && d->ResultPane->PictureUs() == d->SourcePane->PictureUs())
        continue;
      if (++mismatches <= 5)
        ADD_FAILURE() << "at " << at << " µs: source picture " << source << ", result picture " << result
                      << ", expected " << expected << " (shown from " << d->SourcePane->PictureUs() << " and "
                      << d->ResultPane->PictureUs() << " µs)";
    }
    EXPECT_EQ(mismatches, 0);
  }
}

// A picture of wide pixels is shown wide; the clip in the shape its own file gives it.
TEST(ResultPreview, EachSideKeepsItsDisplayAspect) {
  RealWindow w;
  const std::string clip =
      MakeMedia("preview_sar2.mp4", "-f lavfi -i testsrc=size=160x120:rate=10 -t 6 -vf setsar=2 -c:v mpeg4 -q:v 3");
  w.Form->AddFiles({QString::fromStdString(clip)});
  w.Form->PreviewResult(0);
  ASSERT_TRUE(WaitForPreview(*w.Form));
  const TResultPreview& p = w.Form->LastPreview();
  ASSERT_TRUE(p.Error.empty()) << p.Error;
  const auto probe = tellamo::testing::Probe(p.Output);
  ASSERT_TRUE(probe.ok) << probe.error;
  const auto* video = probe.First("video");
  ASSERT_NE(video, nullptr);
  double resultAspect = static_cast<double>(video->Int("width")) / video->Int("height");
  const std::string sar = video->Str("sample_aspect_ratio");
  if (const auto colon = sar.find(':'); colon != std::string::npos && sar != "0:1")
    resultAspect *= std::stod(sar.substr(0, colon)) / std::stod(sar.substr(colon + 1));
  TResultPreviewDialog* d = w.Form->ResultWindow;
  ASSERT_NE(d, nullptr);
  const QImage source = d->SourcePane->Picture(), result = d->ResultPane->Picture();
  ASSERT_FALSE(source.isNull());
  ASSERT_FALSE(result.isNull());
  EXPECT_NEAR(static_cast<double>(source.width()) / source.height(), 320.0 / 120, 0.05);
  EXPECT_NEAR(static_cast<double>(result.width()) / result.height(), resultAspect, 0.05) << sar;
  // Drawn in the pane with the same shape.
  d->resize(900, 500);
  QApplication::processEvents();
  const QRect drawn = d->SourcePane->PictureRect();
  ASSERT_FALSE(drawn.isEmpty());
  EXPECT_NEAR(static_cast<double>(drawn.width()) / drawn.height(), 320.0 / 120, 0.05);
}

// The window's event loop runs while the clip is made: something queued before the preview
// starts is delivered while it is still being made, with the progress dialog up.
TEST(ResultPreview, TheWindowGoesOnWhileTheClipIsMade) {
  RealWindow w;
  const std::string clip =
      MakeMedia("preview_20s.mp4", "-f lavfi -i testsrc=size=320x240:rate=25 -t 20 -c:v mpeg4 -q:v 3");
  w.Form->AddFiles({QString::fromStdString(clip)});
  bool delivered = false, whileRunning = false, progressShown = false;
  QMetaObject::invokeMethod(
      w.Form.get(),
      [&] {
        delivered = true;
        whileRunning = w.Form->PreviewRunning();
        progressShown = w.Form->PreviewProgress && w.Form->PreviewProgress->isVisible();
      },
      Qt::QueuedConnection);
  w.Form->PreviewResult(0);
  EXPECT_TRUE(w.Form->PreviewRunning()) << "PreviewResult returns before the clip is made";
  EXPECT_FALSE(delivered);
  w.Form->PreviewResult(0);  // a second one while the first runs is not started
  ASSERT_TRUE(WaitForPreview(*w.Form));
  EXPECT_TRUE(delivered);
  EXPECT_TRUE(whileRunning);
  EXPECT_TRUE(progressShown);
  EXPECT_EQ(w.Form->PreviewProgress, nullptr);
  EXPECT_NE(w.Form->ResultWindow, nullptr);
  EXPECT_EQ(TResultPreviewJob::WorkersAtWork(), 0);
}

// Cancel during the work: nothing is shown, no message, no folder, no worker.
TEST(ResultPreview, CancelStopsTheWorkAndLeavesNothing) {
  TOwnTemporaryFolder temporary;
  RealWindow w;
  const std::string clip =
      MakeMedia("preview_20s.mp4", "-f lavfi -i testsrc=size=320x240:rate=25 -t 20 -c:v mpeg4 -q:v 3");
  w.Form->AddFiles({QString::fromStdString(clip)});
  w.Form->PreviewResult(0);
  ASSERT_NE(w.Form->PreviewJob(), nullptr);
  size_t entriesWhileWorking = 0;
  // Cancelled as the first share of work is reported: the clip's folder exists by then.
  QObject::connect(w.Form->PreviewJob(), &TResultPreviewJob::Progress, w.Form.get(), [&](int percent, const QString&) {
    if (percent == 0 || !w.Form->PreviewProgress) return;
    entriesWhileWorking = temporary.Entries();
    QPushButton* cancel = w.Form->PreviewProgress->findChild<QPushButton*>();
    ASSERT_NE(cancel, nullptr);
    cancel->click();
  });
  ASSERT_TRUE(WaitForPreview(*w.Form));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(entriesWhileWorking, 1u) << "the clip's folder while it was made";
  EXPECT_EQ(temporary.Entries(), 0u);
  EXPECT_EQ(TResultPreviewJob::WorkersAtWork(), 0);
  EXPECT_EQ(w.Form->ResultWindow, nullptr);
  EXPECT_EQ(w.Form->PreviewProgress, nullptr);
  EXPECT_TRUE(w.Messages.Shown.empty());
  // The next preview works as ever.
  w.Form->PreviewResult(0);
  ASSERT_TRUE(WaitForPreview(*w.Form));
  EXPECT_NE(w.Form->ResultWindow, nullptr);
}

// Closing or destroying the window while a clip is made stops its worker and removes its folder.
TEST(ResultPreview, ClosingTheWindowDuringAPreviewStopsIt) {
  const std::string clip =
      MakeMedia("preview_20s.mp4", "-f lavfi -i testsrc=size=320x240:rate=25 -t 20 -c:v mpeg4 -q:v 3");
  for (const bool destroy : {false, true}) {
    SCOPED_TRACE(destroy ? "destroyed" : "closed");
    TOwnTemporaryFolder temporary;
    RealWindow w;
    w.Form->show();
    w.Form->AddFiles({QString::fromStdString(clip)});
    w.Form->PreviewResult(0);
    ASSERT_TRUE(w.Form->PreviewRunning());
    if (destroy) {
      w.Form.reset();
    } else {
      EXPECT_TRUE(w.Form->close());
      EXPECT_FALSE(w.Form->PreviewRunning());
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    EXPECT_EQ(TResultPreviewJob::WorkersAtWork(), 0);
    EXPECT_EQ(temporary.Entries(), 0u);
  }
}

// The names in `folder`.
std::set<std::string> NamesIn(const std::string& folder) {
  std::set<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) names.insert(entry.path().filename().string());
  return names;
}


// A preview made to the end: while the window lives its folder names this process as its maker
// and is not taken for stale; what it held at any time is what a start after a killed window
// removes; and the folder goes with the window.
TEST(ResultPreview, AFinishedPreviewLeavesNoFolderAndAKilledWindowsFolderGoesAtTheNextStart) {
  TOwnTemporaryFolder temporary;
  const std::string clip =
      MakeMedia("preview_20s.mp4", "-f lavfi -i testsrc=size=320x240:rate=25 -t 20 -c:v mpeg4 -q:v 3");
  std::set<std::string> seen;  // every name seen in the clip's folder while it was made
  {
    RealWindow w;
    w.Form->AddFiles({QString::fromStdString(clip)});
    w.Form->PreviewResult(0);
    ASSERT_NE(w.Form->PreviewJob(), nullptr);
    QObject::connect(w.Form->PreviewJob(), &TResultPreviewJob::Progress, w.Form.get(), [&](int, const QString&) {
      for (const std::string& folder : NamesIn(temporary.Folder))
        for (const std::string& name : NamesIn(temporary.Folder + "/" + folder)) seen.insert(name);
    });
    ASSERT_TRUE(WaitForPreview(*w.Form));
    const TResultPreview& p = w.Form->LastPreview();
    ASSERT_TRUE(p.Error.empty()) << p.Error;
    ASSERT_EQ(fs::path(p.Folder).parent_path().string(), temporary.Folder);
    EXPECT_TRUE(fs::path(p.Folder).filename().string().starts_with(PreviewFolderKind().Prefix)) << p.Folder;
    std::ifstream markerFile(p.Folder + "/" + kFolderOwnerMarker);
    const std::string marker((std::istreambuf_iterator<char>(markerFile)), std::istreambuf_iterator<char>());
    EXPECT_EQ(marker, FolderOwnerMarkerText(::getpid()));
    EXPECT_EQ(RemoveStalePrivateFolders(PreviewFolderKind(), temporary.Folder), 0) << "this window still uses it";
    ASSERT_TRUE(fs::is_regular_file(p.Output));
    const std::set<std::string> finished = NamesIn(p.Folder);
    EXPECT_EQ(finished, (std::set<std::string>{kFolderOwnerMarker, fs::path(p.Output).filename().string()}));
    seen.insert(finished.begin(), finished.end());

    // The same names in a folder whose maker is gone, as a killed window leaves it.
    const std::string base = tellamo::testing::TempDir();
    const std::string left = base + "/" + PreviewFolderKind().Prefix + "killed";
    fs::create_directory(left);
    for (const std::string& name : seen) tellamo::testing::WriteText(left + "/" + name, "data");
    tellamo::testing::WriteText(left + "/" + kFolderOwnerMarker, FolderOwnerMarkerText(tellamo::testing::DeadProcessId()));
    std::string listed;
    for (const std::string& name : seen) listed += " " + name;
    EXPECT_EQ(RemoveStalePrivateFolders(PreviewFolderKind(), base), 1) << "left:" << listed;
    EXPECT_FALSE(fs::exists(left));
    EXPECT_TRUE(fs::is_directory(p.Folder));

    w.Form.reset();
  }
  EXPECT_EQ(TResultPreviewJob::WorkersAtWork(), 0);
  EXPECT_EQ(temporary.Entries(), 0u) << "the window took its preview folder with it";
}

TEST(ResultPreview, AFileThatCannotBeReadGivesAMessageAndNoWindow) {
  RealWindow w;
  const std::string dir = tellamo::testing::TempDir();
  const std::string file = dir + "/gone_bad.mp4";
  fs::copy_file(MakeMedia("preview_bad_src.mp4", "-f lavfi -i testsrc=size=160x120:rate=10 -t 2 -c:v mpeg4"), file);
  w.Form->AddFiles({QString::fromStdString(file)});
  ASSERT_TRUE(WaitForAddProbes(*w.Form));
  ASSERT_EQ(w.Form->RowCount(), 1);
  tellamo::testing::WriteText(file, "no longer a video");
  w.Form->PreviewResult(0);
  ASSERT_TRUE(WaitForPreview(*w.Form));
  EXPECT_FALSE(w.Form->LastPreview().Error.empty());
  ASSERT_EQ(w.Messages.Shown.size(), 1u);
  EXPECT_TRUE(w.Messages.Shown[0].Text.startsWith("No preview: ")) << w.Messages.Shown[0].Text.toStdString();
  EXPECT_EQ(w.Form->ResultWindow, nullptr);
}

// An audio-only target: the clip has no picture, its pane says so; the source is shown and the
// estimate is there.
TEST(ResultPreview, AnAudioOnlyTargetShowsTheSourceAndSaysTheClipHasNoPicture) {
  RealWindow w;
  w.ChoosePreset("Audio only", "/MP3.xml");
  const std::string clip = MakeMedia(
      "preview_av.mkv", "-f lavfi -i testsrc=size=160x120:rate=10 -f lavfi -i sine=frequency=440 -t 8 -c:v mpeg4 -c:a pcm_s16le");
  w.Form->AddFiles({QString::fromStdString(clip)});
  w.Form->PreviewResult(0);
  ASSERT_TRUE(WaitForPreview(*w.Form));
  const TResultPreview& p = w.Form->LastPreview();
  ASSERT_TRUE(p.Error.empty()) << p.Error;
  EXPECT_GT(p.EstimatedBytes, p.OutputBytes);
  TResultPreviewDialog* d = w.Form->ResultWindow;
  ASSERT_NE(d, nullptr);
  EXPECT_FALSE(d->SourcePane->Picture().isNull());
  EXPECT_TRUE(d->ResultPane->Picture().isNull());
  EXPECT_EQ(d->ResultPane->PictureUs(), -1);
  // Steps walk the source's pictures.
  d->StepForwardButton->click();
  EXPECT_EQ(d->PositionUs(), 100'000);
}

// Without any preset there is nothing to preview with: the same message as Convert's, no work.
TEST(ResultPreview, WithoutAProfileSaysSoAsConvertDoes) {
  TWindowFixture w(false);
  w.Form->AddFiles(ThreeClips());
  ASSERT_EQ(w.Form->RowCount(), 3);
  w.Messages.Shown.clear();
  w.Form->PreviewResult(0);
  EXPECT_FALSE(w.Form->PreviewRunning());
  ASSERT_EQ(w.Messages.Shown.size(), 1u);
  EXPECT_TRUE(w.Messages.Shown[0].Text.startsWith("There is no profile to convert with"))
      << w.Messages.Shown[0].Text.toStdString();
  w.Convert();
  ASSERT_EQ(w.Messages.Shown.size(), 2u);
  EXPECT_EQ(w.Messages.Shown[1].Text, w.Messages.Shown[0].Text);
}

// The picture's shape as ffprobe reads it: "WxH SAR DAR" of the first video stream.
std::string PictureShape(const std::string& file) {
  const auto probe = tellamo::testing::Probe(file);
  const auto* video = probe.ok ? probe.First("video") : nullptr;
  if (!video) return "no picture: " + probe.error;
  return std::to_string(video->Int("width")) + "x" + std::to_string(video->Int("height")) + " SAR " +
         video->Str("sample_aspect_ratio") + " DAR " + video->Str("display_aspect_ratio");
}

// The preview is built from what the file holds as the conversion is: through presets whose
// picture depends on the source (a size bound without upscaling, a picture stood up from its
// side, a disc frame whose aspect follows the source's shape), the clip has the output's shape.
TEST(ResultPreview, TheClipHasTheShapeOfTheRealOutput) {
  const struct {
    const char* Name;
    const char* Category;
    const char* Preset;
    const char* Clip;
    const char* ClipArgs;
  } cases[] = {
      {"portrait through a size bound", "General", "/H.264 480p Fast.xml", "preview_portrait.mp4",
       "-f lavfi -i testsrc=size=180x320:rate=10 -t 6 -c:v mpeg4 -q:v 3"},
      {"stored on its side", "General", "/H.264 480p Fast.xml", "preview_side.mp4",
       "-f lavfi -i testsrc=size=320x180:rate=10 -t 6 -c:v mpeg4 -q:v 3 -metadata:s:v:0 rotate=90"},
      {"widescreen onto a disc", "DVD", "/DVD PAL.xml", "preview_wide.mp4",
       "-f lavfi -i testsrc=size=320x180:rate=10 -t 6 -c:v mpeg4 -q:v 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    RealWindow w;
    w.ChoosePreset(c.Category, c.Preset);
    w.Form->AddFiles({QString::fromStdString(MakeMedia(c.Clip, c.ClipArgs))});
    ASSERT_EQ(w.Form->RowCount(), 1);
    w.Form->PreviewResult(0);
    ASSERT_TRUE(WaitForPreview(*w.Form));
    const TResultPreview& p = w.Form->LastPreview();
    ASSERT_TRUE(p.Error.empty()) << p.Error;
    w.Convert();
    ASSERT_TRUE(w.WaitForIdle());
    ASSERT_EQ(w.Process(0), 100) << w.Form->FileList->item(0, MainWindow::ColProcess)->text().toStdString();
    const std::string output = w.Output(0);
    EXPECT_EQ(PictureShape(p.Output), PictureShape(output));
  }
}

// A size to aim at needs the file's length: the preview's options carry the same bit rate as the
// conversion's.
TEST(ResultPreview, TheClipIsMadeWithTheConversionsOptions) {
  TWindowFixture w;
  auto& cat = w.Form->Session().Catalogue();
  ASSERT_TRUE(cat.SelectCategory("General"));
  for (size_t i = 0; i < cat.xmlfilelist().size(); ++i)
    if (cat.xmlfilelist()[i].ends_with("/H.264 480p Fast.xml")) w.Form->ChoosePreset(static_cast<int>(i));
  TSettingsRows& rows = w.Form->Session().Rows();
  ASSERT_TRUE(rows.SetValue(rows::RateControl, "Size"));
  ASSERT_TRUE(rows.SetValue(rows::TargetSize, "0.5"));
  w.Form->AddFiles({ThreeClips()[2]});
  w.Form->SetDestination(QString::fromStdString(tellamo::testing::TempDir()));
  w.Form->PreviewResult(0);
  ASSERT_TRUE(WaitForPreview(*w.Form));
  ASSERT_TRUE(w.Form->LastPreview().Error.empty()) << w.Form->LastPreview().Error;
  w.Convert();
  ASSERT_EQ(w.Encoder.Tasks.size(), 1u);
  const std::string& run = w.Form->Queue().outputs[0].Options;
  EXPECT_NE(run.find(" -b:v "), std::string::npos) << run;
  EXPECT_EQ(w.Form->LastPreview().Options, run);
}

}  // namespace
}  // namespace tellamo::app::testing
