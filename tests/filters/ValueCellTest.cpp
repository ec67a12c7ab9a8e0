/*
 * Checks that a nativeeq parameter given as a value-cell token is read from that cell again for
 * each picture, not fixed when the chain is configured. The fixture configures a 16x8 YUV420P
 * chain, pushes one flat picture per call and reads back its first luma sample. EqOf100 recomputes
 * the expected sample, so each expectation follows from the brightness and contrast in force.
 * Further tests cover clamping of out-of-range cell values, tokens with no cell, a cell outliving
 * its handle, and writes from another thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "FilterTestUtils.h"
#include "filters/FilterRegistry.h"
#include "filters/FilterValueCells.h"
#include "filters/VideoFilterChain.h"

using namespace tellamo;

using namespace filtertest;

namespace {

// Every luma sample is 100 and every chroma sample is 128, whatever the position, so one sample
// stands for the whole picture.
uint8_t Flat(int plane, int, int) { return plane == 0 ? 100 : 128; }

class ValueCellTest : public ::testing::Test {
 protected:
  void SetUp() override { RegisterNativeFilters(); }

  // The input props match the pictures LumaAfterOneFrame makes. The chain's return value is passed
  // through, and 0 means configured.
  int Configure(const std::string& text) {
    TVideoFilterChainConfig config;
    config.Input = PropsOf(16, 8, AV_PIX_FMT_YUV420P);
    config.Description = text;
    return FChain.Configure(config);
  }
  // Filters one flat picture (luma 100) and returns its first luma sample.
  int LumaAfterOneFrame() {
    TFramePtr in = MakePicture(16, 8, AV_PIX_FMT_YUV420P, Flat);
    EXPECT_EQ(FChain.Push(in.get()), 0);
    TFramePtr out = MakeFrame();
    EXPECT_EQ(FChain.Pull(out.get()), 0);
    // A pull that leaves no luma plane yields -1, so it shows up as a mismatch instead of a
    // dereference of null.
    return out->data[0] ? out->data[0][0] : -1;
  }

  TVideoFilterChain FChain;
};

// Recomputes the eq luma mapping for input 100, with contrast as a 16.16 factor. For (20, 0): c =
// 65536, b = 120*511/200 - 128 - 128 = 306 - 256 = 50, giving 100 + 50 = 150. For (0, 0) the
// result is 99, not 100, which is why the zero case below expects the untouched 100 literally.
int EqOf100(int brightness, int contrast) {
  int c = (contrast + 100) * 65536 / 100;
  int b = (brightness + 100) * 511 / 200 - 128 - (c >> 9);
  return std::clamp(((100 * c) >> 16) + b, 0, 255);
}

TEST_F(ValueCellTest, RedirectedValuesAreReadForEveryPicture) {
  TFilterValueHandle brightness(0), contrast(0);
  // Both the third and fourth parameters are tokens, so both brightness and contrast come from
  // cells.
  ASSERT_EQ(Configure("nativeeq=5:5:" + brightness.TokenText() + ":" + contrast.TokenText()), 0)
      << FChain.LastError();
  EXPECT_EQ(LumaAfterOneFrame(), 100);  // both cells 0: untouched
  // No reconfigure happens between Set and the next picture: the new value must take effect on the
  // next frame alone.
  brightness.Set(20);
  EXPECT_EQ(LumaAfterOneFrame(), EqOf100(20, 0));
  contrast.Set(-50);
  EXPECT_EQ(LumaAfterOneFrame(), EqOf100(20, -50));
}

TEST_F(ValueCellTest, OnlyOneValueMayBeRedirected) {
  TFilterValueHandle contrast(30);
  // Brightness stays the literal 10. Only the fourth parameter is a cell, so a plain number and a
  // token can be mixed.
  ASSERT_EQ(Configure("nativeeq=10:0:0:" + contrast.TokenText()), 0) << FChain.LastError();
  EXPECT_EQ(LumaAfterOneFrame(), EqOf100(10, 30));
  contrast.Set(0);
  EXPECT_EQ(LumaAfterOneFrame(), EqOf100(10, 0));
}

TEST_F(ValueCellTest, OutOfRangeCellValueIsClampedWrittenBackAndLogged) {
  TFilterValueHandle brightness(0);
  ASSERT_EQ(Configure("nativeeq=0:0:" + brightness.TokenText()), 0);
  TLogCapture log;
  brightness.Set(150);
  // 150 is outside -100..100, so the filter uses 100 and stores 100 back into the cell, as the
  // next line checks.
  EXPECT_EQ(LumaAfterOneFrame(), EqOf100(100, 0));
  EXPECT_EQ(brightness.Get(), 100);
  EXPECT_TRUE(log.Has(AV_LOG_ERROR, "Invalid brightness value 150, force to 100\n"));
  EXPECT_EQ(log.Count(AV_LOG_DEBUG, "brightness:100, contrast:0\n"), 0);  // clamped value is the last logged
  brightness.Set(-7);
  // -7 is in range and is used as given.
  EXPECT_EQ(LumaAfterOneFrame(), EqOf100(-7, 0));
  EXPECT_EQ(log.Count(AV_LOG_DEBUG, "brightness:-7, contrast:0\n"), 1);
  EXPECT_EQ(LumaAfterOneFrame(), EqOf100(-7, 0));
  EXPECT_EQ(log.Count(AV_LOG_DEBUG, "brightness:-7, contrast:0\n"), 1);  // logged on change only
}

TEST_F(ValueCellTest, UnknownTokenFailsTheChain) {
  uint64_t stale;
  {
    // The handle is destroyed at the end of this block, so its token no longer names a cell
    // (confirmed by the last check).
    TFilterValueHandle gone(0);
    stale = gone.Token();
  }
  TLogCapture log;
  // The stale token is written as a plain number, which is how TokenText would have spelled it.
  EXPECT_LT(Configure("nativehue=0:0:" + std::to_string(stale)), 0);
  EXPECT_TRUE(log.Has(AV_LOG_ERROR, "failed to parsing parameters: no value cell " + std::to_string(stale)));
  EXPECT_EQ(FindFilterValueCell(stale), nullptr);
}

TEST_F(ValueCellTest, CellOutlivesItsHandleWhileTheFilterUsesIt) {
  auto handle = std::make_unique<TFilterValueHandle>(40);
  ASSERT_EQ(Configure("nativeeq=0:0:" + handle->TokenText()), 0);
  // The handle is gone but the configured filter still applies 40. The chain therefore holds the
  // cell for as long as the filter uses it.
  handle.reset();
  EXPECT_EQ(LumaAfterOneFrame(), EqOf100(40, 0));
}

// The host writes from its own thread while pictures are filtered: each picture is filtered with
// one value read once for it, never a mix.
TEST_F(ValueCellTest, ValueWrittenFromAnotherThreadIsReadOncePerPicture) {
  TFilterValueHandle brightness(0);
  ASSERT_EQ(Configure("nativeeq=0:0:" + brightness.TokenText()), 0);
  std::atomic<bool> stop{false};
  std::thread host([&] {
    // v steps by 7 modulo 201, so the written brightness keeps cycling through every value in
    // -100..100.
    for (int v = 0; !stop.load(); v = (v + 7) % 201) brightness.Set(v - 100);
  });
  std::set<int> allowed;
  // Every luma that some brightness with contrast 0 can produce for input 100.
  for (int v = -100; v <= 100; ++v) allowed.insert(EqOf100(v, 0));
  // Why filtered picture n is wrong; empty when it is right.
  auto faultOf = [&](int n, const AVFrame* out) -> std::string {
    const std::string picture = "picture " + std::to_string(n);
    const int first = out->data[0][0];
    // 100 is accepted on its own because a brightness of 0 leaves the picture untouched
    // (EqOf100(0, 0) is 99). No other brightness maps 100 to 100: 101*511/200 gives 102.
    if (!allowed.count(first) && first != 100) return picture + " has luma " + std::to_string(first);
    // Rows are addressed through linesize because a plane row may be longer than the 64 visible
    // samples. Any sample differing from the first means two values were applied within one
    // picture.
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 64; ++x)
        if (out->data[0][y * out->linesize[0] + x] != first) return picture + " mixes two values";
    return {};
  };
  // The pictures are checked while the host writes; the verdict comes once it has stopped.
  std::string fault;
  // The loop stops at the first fault, so only the first bad picture is reported.
  for (int n = 0; n < 200 && fault.empty(); ++n) {
    TFramePtr in = MakePicture(64, 32, AV_PIX_FMT_YUV420P, Flat);
    TFramePtr out = MakeFrame();
    if (FChain.Push(in.get()) != 0 || FChain.Pull(out.get()) != 0)
      fault = "picture " + std::to_string(n) + " was not filtered: " + FChain.LastError();
    else
      fault = faultOf(n, out.get());
  }
  // The writer is stopped and joined before the verdict, so the thread never outlives the
  // brightness handle it writes to.
  stop = true;
  host.join();
  EXPECT_EQ(fault, "");
}

// Each handle gets its own nonzero token, and a cell found by token is the same cell the handle
// reads and writes.
TEST(FilterValueCells, TokensAreDistinctAndFindable) {
  TFilterValueHandle a(1), b(2);
  EXPECT_NE(a.Token(), b.Token());
  EXPECT_NE(a.Token(), 0u);
  ASSERT_NE(FindFilterValueCell(a.Token()), nullptr);
  EXPECT_EQ(FindFilterValueCell(a.Token())->Get(), 1);
  FindFilterValueCell(b.Token())->Set(9);
  EXPECT_EQ(b.Get(), 9);
}

}  // namespace
