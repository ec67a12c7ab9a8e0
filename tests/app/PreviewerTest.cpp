// The preview window: shown on first use with the frame's size and time, fed from a worker
// thread through the main thread, and closed by the user.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QWidget>
#include <atomic>
#include <thread>

#include "decoder/Previewer.h"
#include "runtime/Synchronize.h"

using namespace tellamo;

namespace {

// Builds a 24-bit bitmap of one colour; the bytes go blue, green, red, so Filled(w, h, 0, 0, 255)
// is red.
TBitmap Filled(int w, int h, uint8_t b, uint8_t g, uint8_t r) {
  TBitmap bm;
  bm.SetPixelFormat(pf24bit);
  bm.SetSize(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = bm.Row(y) + x * 3;
      p[0] = b;
      p[1] = g;
      p[2] = r;
    }
  return bm;
}

TEST(Previewer, FirstFrameOpensAnAlwaysOnTopToolWindowOfTheFramesSize) {
  TPreviewer previewer;
  EXPECT_EQ(previewer.Form(), nullptr);
  const TBitmap frame = Filled(96, 54, 0, 0, 255);
  // The time is in microseconds: 1500000 shows as 1.5 s in the title.
  ASSERT_TRUE(previewer.PaintFrame(&frame, 7, 1500000));
  QWidget* form = previewer.Form();
  ASSERT_NE(form, nullptr);
  EXPECT_TRUE(form->isVisible());
  EXPECT_EQ(form->size(), QSize(96, 54));
  EXPECT_EQ(form->windowTitle(), "00:00:01.500");
  EXPECT_TRUE(form->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_EQ(form->windowFlags() & Qt::WindowType_Mask, Qt::Tool);
  EXPECT_EQ(previewer.FrameNumber(), 7);
  const QImage shown = form->grab().toImage();
  // The frame's bytes 0, 0, 255 appear as red, which checks the blue-green-red order.
  EXPECT_EQ(QColor(shown.pixel(10, 10)), QColor(255, 0, 0));
  // A frame without time shows "N/A".
  ASSERT_TRUE(previewer.PaintFrame(&frame, 8, INT64_MIN));
  EXPECT_EQ(form->windowTitle(), "N/A");
}

// The worker paints while the main thread runs synchronized calls and Qt events until the worker
// is done, so the worker's frames can reach the window.
TEST(Previewer, FramesFromAWorkerAreShownOnTheMainThreadUntilTheWindowIsClosed) {
  TPreviewer previewer;
  const TBitmap green = Filled(64, 48, 0, 255, 0);
  std::atomic<int> shown{0};
  std::atomic<bool> done{false};
  std::atomic<bool> lastResult{true};
  std::thread worker([&] {
    for (int i = 0; i < 3; ++i) {
      // Times 0, 40000 and 80000 µs; the last one gives the title "00:00:00.080".
      lastResult = previewer.PaintFrame(&green, i, i * 40000);
      ++shown;
    }
    done = true;
  });
  while (!done) {
    CheckSynchronize(10);
    QApplication::processEvents();
  }
  worker.join();
  EXPECT_EQ(shown.load(), 3);
  EXPECT_TRUE(lastResult.load());
  ASSERT_NE(previewer.Form(), nullptr);
  EXPECT_EQ(previewer.Form()->windowTitle(), "00:00:00.080");
  EXPECT_EQ(QColor(previewer.Form()->grab().toImage().pixel(5, 5)), QColor(0, 255, 0));
  // Once the user closes the window, the previewer reports Closed and refuses any further frame.
  previewer.Form()->close();
  EXPECT_TRUE(previewer.Closed());
  EXPECT_FALSE(previewer.PaintFrame(&green, 4, 0));
}

}  // namespace
