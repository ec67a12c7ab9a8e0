// The encoder component's hook relays: which texts enable them, the record they fill, StopHook.
#include <gtest/gtest.h>

#include <atomic>
#include <set>

#include "EncoderTestSupport.h"
#include "decoder/Bitmap.h"

using namespace tellamo;

using namespace tellamo::testing;

namespace {
// The static local is set on the first call only; kMainRecorded below makes that first call during
// static initialisation, on the main thread, so later calls from any thread still return the main
// thread's id.
const std::thread::id& mainThread() {
  static const std::thread::id id = std::this_thread::get_id();
  return id;
}
[[maybe_unused]] const std::thread::id& kMainRecorded = mainThread();
}  // namespace

// The hook is set in both cases, but only the output text that carries the word -VideoInputHook
// may make it run; the other case checks that the hook stays silent.
TEST(EncoderHooks, OutputTextWithTheWordEnablesTheInputVideoHook) {
  const struct {
    const char* text;
    bool called;
  } cases[] = {
      {"-c:v mpeg4 -b:v 800k -an -VideoInputHook", true},
      {"-c:v mpeg4 -b:v 800k -an", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TFFEncoder encoder;
    int calls = 0;
    std::set<int64_t> frameNumbers;
    std::thread::id hookThread;
    // On every call the hook checks that it gets this component, task 0, and a 160x120 bitmap of
    // 24 bits with Update set and StopHook clear. It records the frame number and the calling
    // thread.
    encoder.SetOnVideoInputHook([&](TCustomEncoder* sender, THookInfo* info) {
      EXPECT_EQ(sender, &encoder);
      EXPECT_EQ(info->TaskIndex, 0);
      ASSERT_NE(info->Bitmap, nullptr);
      EXPECT_EQ(info->Bitmap->Width(), 160);
      EXPECT_EQ(info->Bitmap->Height(), 120);
      EXPECT_EQ(info->Bitmap->BitsPixel(), 24);
      EXPECT_TRUE(info->Update);
      EXPECT_FALSE(info->StopHook);
      frameNumbers.insert(info->FrameNumber);
      hookThread = std::this_thread::get_id();
      ++calls;
    });
    ASSERT_EQ(AddConversion(encoder, SmallVideo(), TempDir() + "/hook.avi", c.text), 0);
    encoder.Start(1);
    // Start(1) converts on a job thread, so this thread has to pump until the run is Terminated.
    ASSERT_TRUE(PumpUntil([&] { return encoder.Terminated(); }));
    if (c.called) {
      // SmallVideo is expected to give 25 frames. Twenty-five distinct frame numbers show that no
      // frame is hooked twice.
      EXPECT_EQ(calls, 25);
      EXPECT_EQ(frameNumbers.size(), 25u);  // one call per frame
      EXPECT_NE(hookThread, std::this_thread::get_id());  // on the job's thread
    } else {
      EXPECT_EQ(calls, 0);
    }
  }
}

// The hook sets StopHook on its first call, so it is called once, although the clip has more
// frames. Start(0) runs on this thread, so the task has ended by the time Start returns.
TEST(EncoderHooks, StopHookEndsTheCallsForThatTask) {
  TFFEncoder encoder;
  int calls = 0;
  encoder.SetOnVideoInputHook([&](TCustomEncoder*, THookInfo* info) {
    ++calls;
    info->StopHook = true;
  });
  const std::string dir = TempDir();
  ASSERT_EQ(AddConversion(encoder, SmallVideo(), dir + "/stop.avi", std::string(kEncodeText) + " -VideoInputHook"), 0);
  encoder.Start(0);
  EXPECT_TRUE(encoder.Terminated());
  EXPECT_EQ(calls, 1);
}

// Here the hooks are bound by the flags of the TOutputOptions record, not by words in the text.
// VideoHookBitsPixel of 32 makes the output-side bitmap 32 bits.
TEST(EncoderHooks, RecordFlagsBindTheirHooks) {
  TFFEncoder encoder;
  std::atomic<int> videoOut{0}, frameIn{0}, frameOut{0}, audio{0};
  encoder.SetOnVideoOutputHook([&](TCustomEncoder*, THookInfo* info) {
    EXPECT_EQ(info->Bitmap->BitsPixel(), 32);
    ++videoOut;
  });
  encoder.SetOnFrameInputHook([&](TCustomEncoder*, TFrameHookInfo* info) {
    EXPECT_EQ(info->Width, 320);
    EXPECT_NE(info->Picture, nullptr);
    ++frameIn;
  });
  encoder.SetOnFrameOutputHook([&](TCustomEncoder*, TFrameHookInfo*) { ++frameOut; });
  encoder.SetOnAudioHook([&](TCustomEncoder*, int task, int64_t, uint8_t* sample, int size, int rate, int channels,
                             AVSampleFormat) {
    EXPECT_EQ(task, 0);
    EXPECT_NE(sample, nullptr);
    EXPECT_GT(size, 0);
    EXPECT_EQ(rate, 44100);
    EXPECT_EQ(channels, 2);
    ++audio;
  });
  const int task = encoder.AddTask(VideoAudioMp4());
  ASSERT_EQ(task, 0) << encoder.LastErrMsg();
  TOutputOptions out;
  out.Options = "-c:v mpeg4 -c:a mp2";
  out.VideoOutputHook = true;
  out.VideoHookBitsPixel = 32;
  out.FrameInputHook = true;
  out.FrameOutputHook = true;
  out.AudioHook = true;
  const std::string output = TempDir() + "/flags.avi";
  ASSERT_EQ(encoder.SetOutput(task, output, &out), 0) << encoder.LastErrMsg();
  // SetOutput writes the output's name back into the record it was given.
  EXPECT_EQ(out.FileName, output);
  encoder.Start(0);
  EXPECT_EQ(videoOut.load(), 50);
  EXPECT_EQ(frameIn.load(), 50);
  EXPECT_EQ(frameOut.load(), 50);
  EXPECT_GT(audio.load(), 0);
}

// The job runs on its own thread (Start(1)), yet every preview call must come on the main thread,
// where PumpUntil runs the queued calls.
TEST(EncoderHooks, PreviewBitmapsArriveOnTheMainThread) {
  TFFEncoder encoder;
  encoder.SetPreviewBitmap(true);
  int calls = 0;
  bool allOnMain = true;
  encoder.SetOnPreviewBitmap([&](TCustomEncoder*, const TPreviewInfo& info) {
    EXPECT_EQ(info.TaskIndex, 0);
    ASSERT_NE(info.Bitmap, nullptr);
    EXPECT_EQ(info.Bitmap->Width(), 160);
    allOnMain = allOnMain && std::this_thread::get_id() == mainThread();
    ++calls;
  });
  ASSERT_EQ(AddConversion(encoder, SmallVideo(), TempDir() + "/preview.avi", kEncodeText), 0);
  encoder.Start(1);
  ASSERT_TRUE(PumpUntil([&] { return encoder.Terminated(); }));
  EXPECT_GT(calls, 0);
  EXPECT_TRUE(allOnMain);
}
