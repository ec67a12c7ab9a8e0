/*
 * Tests FrameSteps, which picks how many slider steps a file gets, and TFrameScrubber, which turns
 * slider changes into decoded preview pictures. TFakeSource implements TFrameSource with scripted
 * behaviour: it logs every call in Calls and every shown picture in Shown, so the tests compare
 * exact call sequences. A change of one step decodes the next or previous picture. A longer jump
 * seeks, trying Plain, Backward and then Any, and decodes forward until a picture reaches the
 * target time or has no time stamp, and only that picture is shown.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "effects/FrameScrubber.h"

using namespace tellamo;

using namespace tellamo::effects;

namespace {

// A 25 fps stream of `count` pictures with a key frame every 10, recording every call.
class TFakeSource : public TFrameSource {
 public:
  // FCount is the number of pictures the stream holds, numbered from 0.
  explicit TFakeSource(int count) : FCount(count) {}

  bool HasVideo() const override { return Video; }
  bool DecodeNext() override {
    Calls.push_back("next");
    // Decoding fails past the last picture, or at the picture named by DecodeFailsAt.
    if (Next >= FCount || DecodeFailsAt == Next) return false;
    Current = Next++;
    return true;
  }
  bool DecodePrevious() override {
    Calls.push_back("previous");
    // Going back resets Next, so a later DecodeNext continues right after the current picture.
    if (Current <= 0) return false;
    --Current;
    Next = Current + 1;
    return true;
  }
  bool Seek(int64_t targetUs, TScrubSeek how) override {
    Calls.push_back(std::string("seek:") + (how == TScrubSeek::Plain ? "plain"
                                            : how == TScrubSeek::Backward ? "backward" : "any") +
                    ":" + std::to_string(targetUs));
    const bool ok = how == TScrubSeek::Plain ? PlainWorks
                    : how == TScrubSeek::Backward ? BackwardWorks : AnyWorks;
    if (!ok) return false;
    // Maps the time to a picture at 40000 us each and rewinds Next to the multiple of ten at or
    // before it. Current changes only on the next decode.
    const int frame = static_cast<int>(targetUs / kFrameUs);
    Next = frame - frame % 10;  // the key frame at or before the target
    return true;
  }
  int64_t DecodedPts() const override {
    return Current >= NoPtsFrom ? kNoPts : static_cast<int64_t>(Current) * kFrameUs;
  }
  void ShowDecoded() override { Shown.push_back(Current); }

  static constexpr int64_t kFrameUs = 40000;
  bool Video = true;
  bool PlainWorks = true, BackwardWorks = true, AnyWorks = true;
  int DecodeFailsAt = -1;
  int NoPtsFrom = 1 << 30;  // pictures from here on carry no time stamp
  // Current -1 means nothing has been decoded yet, so the first DecodeNext yields picture 0.
  int Next = 0, Current = -1;
  std::vector<std::string> Calls;
  std::vector<int> Shown;

 private:
  int FCount;
};

}  // namespace

TEST(EffectsFrameSteps, OnePerFrameOrTenPerSecond) {
  struct Case { TFrameStepsInput in; int expected; };
  // The input fields in order are: has frame rate, rate numerator, rate denominator, stream
  // duration and container duration, in microseconds. When there is no usable rate, the
  // container's duration is used even if the stream has one.
  const Case cases[] = {
      {{true, 25, 1, 4000000, 5000000}, 100},      // the stream's own duration wins
      {{true, 30000, 1001, 0, 2000000}, 60},       // 59.94, container duration
      {{true, 25, 1, -5, 1000000}, 25},            // no stream duration
      {{false, 0, 0, 0, 2500000}, 25},             // no frame rate: ten per second
      {{true, 25, 0, 4000000, 3000000}, 30},       // denominator 0 counts as no frame rate
      {{false, 0, 0, 0, -1}, 0},                   // unknown duration
  };
  for (const Case& c : cases) EXPECT_EQ(FrameSteps(c.in), c.expected);
}

TEST(EffectsFrameScrubber, SetupSetsRangeTicksAndPage) {
  struct Case { int frames, max, tick, page; };
  // Zero or fewer frames fall back to 10 steps. The tick is a tenth of the range but never below
  // 1, as in 5 -> 1 and 250 -> 25.
  const Case cases[] = {{5, 5, 1, 2},     {9, 9, 1, 2},     {10, 10, 1, 5},  {11, 11, 1, 5},
                        {99, 99, 9, 5},   {100, 100, 10, 5}, {250, 250, 25, 12},
                        {0, 10, 1, 5},    {-3, 10, 1, 5}};
  for (const Case& c : cases) {
    TFakeSource src(10);
    TFrameScrubber s(&src, 1000000);
    s.Setup(c.frames);
    EXPECT_EQ(s.Max(), c.max) << c.frames;
    EXPECT_EQ(s.TickInterval(), c.tick) << c.frames;
    EXPECT_EQ(s.PageSize(), c.page) << c.frames;
    EXPECT_EQ(s.Position(), 0);
  }
}

TEST(EffectsFrameScrubber, SetupKeepsTheRelativePosition) {
  TFakeSource src(400);
  TFrameScrubber s(&src, 16000000);
  s.Setup(100);
  s.Change(50);
  s.Setup(200);
  // 50 of 100 steps becomes 100 of 200.
  EXPECT_EQ(s.Position(), 100);
  EXPECT_EQ(s.LastPosition(), 100);
}

TEST(EffectsFrameScrubber, OneStepDecodesTheNextOrPreviousPicture) {
  TFakeSource src(100);
  TFrameScrubber s(&src, 4000000);
  s.Setup(100);
  s.Change(1);
  s.Change(2);
  s.Change(1);
  // Each change is one step from the last, so there is no seek. The fake starts before picture 0,
  // so the first next shows 0 and the previous goes back to 0.
  EXPECT_EQ(src.Calls, (std::vector<std::string>{"next", "next", "previous"}));
  EXPECT_EQ(src.Shown, (std::vector<int>{0, 1, 0}));
  EXPECT_EQ(s.LastPosition(), 1);
}

TEST(EffectsFrameScrubber, AJumpSeeksAndDecodesUpToTheTarget) {
  TFakeSource src(100);
  TFrameScrubber s(&src, 4000000);
  s.Setup(100);
  s.Change(57);  // 2.28 s: key frame 50, pictures 50..57
  EXPECT_EQ(s.TargetTime(57), 2280000);
  ASSERT_FALSE(src.Calls.empty());
  EXPECT_EQ(src.Calls.front(), "seek:plain:2280000");
  // The seek lands on key frame 50, so pictures 50..57 take eight nexts. Picture 57's time,
  // 2280000, meets the target.
  EXPECT_EQ(src.Calls.size(), 1u + 8u);
  EXPECT_EQ(src.Shown, (std::vector<int>{57}));
  EXPECT_EQ(s.LastPosition(), 57);
}

TEST(EffectsFrameScrubber, SeekTriesTheFlagsInOrder) {
  TFakeSource src(100);
  src.PlainWorks = false;
  src.BackwardWorks = false;
  TFrameScrubber s(&src, 4000000);
  s.Setup(100);
  s.Change(20);
  ASSERT_GE(src.Calls.size(), 3u);
  EXPECT_EQ(src.Calls[0], "seek:plain:800000");
  EXPECT_EQ(src.Calls[1], "seek:backward:800000");
  EXPECT_EQ(src.Calls[2], "seek:any:800000");
  EXPECT_EQ(src.Shown, (std::vector<int>{20}));

  TFakeSource src2(100);
  src2.PlainWorks = false;
  TFrameScrubber s2(&src2, 4000000);
  s2.Setup(100);
  s2.Change(20);
  EXPECT_EQ(src2.Calls[1], "seek:backward:800000");
  // Once Backward succeeds, Any is not tried and decoding starts.
  EXPECT_EQ(src2.Calls[2], "next");
}

TEST(EffectsFrameScrubber, FailuresShowNothingButTheStepCounts) {
  TFakeSource src(100);
  src.PlainWorks = src.BackwardWorks = src.AnyWorks = false;
  TFrameScrubber s(&src, 4000000);
  s.Setup(100);
  s.Change(30);
  EXPECT_TRUE(src.Shown.empty());
  // The position is recorded even though nothing could be shown.
  EXPECT_EQ(s.LastPosition(), 30);
  EXPECT_EQ(src.Calls.size(), 3u);  // three seeks, no decode

  TFakeSource src2(100);
  src2.DecodeFailsAt = 33;
  TFrameScrubber s2(&src2, 4000000);
  s2.Setup(100);
  // The seek to 1.4 s lands on 30. 30, 31 and 32 decode, and 33 fails before the target, so no
  // picture is shown.
  s2.Change(35);  // decoding from 30 stops at 33
  EXPECT_TRUE(src2.Shown.empty());
  EXPECT_EQ(s2.LastPosition(), 35);
}

TEST(EffectsFrameScrubber, TargetZeroDecodesOnePicture) {
  TFakeSource src(100);
  TFrameScrubber s(&src, 4000000);
  s.Setup(100);
  s.Change(50);
  src.Calls.clear();
  src.Shown.clear();
  s.Change(0);
  // A jump of 50 steps seeks even though the target is 0. The first picture's time 0 meets the
  // target at once.
  EXPECT_EQ(src.Calls, (std::vector<std::string>{"seek:plain:0", "next"}));
  EXPECT_EQ(src.Shown, (std::vector<int>{0}));
}

TEST(EffectsFrameScrubber, UnknownDurationSeeksToTheStart) {
  TFakeSource src(100);
  TFrameScrubber s(&src, -1);
  s.Setup(100);
  s.Change(50);
  // With a negative duration every position targets time 0.
  EXPECT_EQ(src.Calls, (std::vector<std::string>{"seek:plain:0", "next"}));
}

TEST(EffectsFrameScrubber, WithoutVideoNothingIsDecoded) {
  TFakeSource src(100);
  src.Video = false;
  TFrameScrubber s(&src, 4000000);
  s.Setup(100);
  s.Change(5);
  s.Change(6);
  // A source without video gets no calls at all, and a null source is accepted. In both cases only
  // the position is tracked.
  EXPECT_TRUE(src.Calls.empty());
  EXPECT_EQ(s.LastPosition(), 6);

  TFrameScrubber none(nullptr, 4000000);
  none.Setup(100);
  none.Change(7);
  EXPECT_EQ(none.LastPosition(), 7);
}

TEST(EffectsFrameScrubber, APictureWithoutTimeStampEndsTheSearch) {
  TFakeSource src(100);
  src.NoPtsFrom = 52;
  TFrameScrubber s(&src, 4000000);
  s.Setup(100);
  s.Change(57);  // key frame 50: 50 and 51 are early, 52 has no time stamp
  // The picture without a time stamp is shown as the result: three nexts for 50, 51 and 52.
  EXPECT_EQ(src.Shown, (std::vector<int>{52}));
  EXPECT_EQ(src.Calls.size(), 1u + 3u);
}
