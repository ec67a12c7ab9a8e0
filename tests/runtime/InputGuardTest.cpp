// A guarded input opens only itself: a playlist that names other files is refused.
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/Fixtures.h"
#include "runtime/InputGuard.h"
#include "runtime/UnicodeProtocol.h"

using namespace tellamo;
namespace fs = std::filesystem;

namespace {

struct OpenResult {
  int ret = 0;
  bool refused = false;
  std::string message;
  std::string format;
  std::string refusedFormat;  // the format the content asked for and OpenInputFile refused
};

OpenResult OpenGuarded(const std::string& path, bool guard, const char* format = nullptr) {
  OpenResult r;
  AVFormatContext* ctx = avformat_alloc_context();
  TInputGuard inputGuard;
  if (guard) inputGuard.Guard(ctx, path);
  const AVInputFormat* refused = nullptr;
  r.ret = OpenInputFile(&ctx, path, format ? av_find_input_format(format) : nullptr, nullptr, &refused);
  if (refused) r.refusedFormat = refused->name;
  if (r.ret >= 0) {
    r.ret = avformat_find_stream_info(ctx, nullptr);
    r.format = ctx->iformat->name;
    // Reading packets is where segment files would be opened.
    AVPacket* packet = av_packet_alloc();
    while (r.ret >= 0 && av_read_frame(ctx, packet) >= 0) av_packet_unref(packet);
    av_packet_free(&packet);
    CloseInputFile(&ctx);
  }
  r.refused = inputGuard.Refused();
  r.message = inputGuard.Message();
  return r;
}

class InputGuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tellamo-guard-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir = pattern;
    const std::string segment = tellamo::testing::MakeMedia(
        "guard_segment.ts", "-f lavfi -i testsrc=size=64x48:rate=10 -t 0.5 -c:v mpeg2video -f mpegts");
    fs::copy_file(segment, dir + "/secret.ts");
    std::ofstream(dir + "/innocent.avi") << "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:0.5,\n"
                                         << dir << "/secret.ts\n#EXT-X-ENDLIST\n";
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string dir;
};

TEST_F(InputGuardTest, APlaylistNamedLikeAVideoDoesNotOpenOtherFiles) {
  // By content, a format that opens further files is refused before it reads anything.
  for (const std::string& name : {dir + "/innocent.avi", LocalFileURL(dir + "/innocent.avi")}) {
    const OpenResult probed = OpenGuarded(name, false);
    EXPECT_EQ(probed.ret, AVERROR(EPERM)) << name;
    EXPECT_EQ(probed.refusedFormat, "hls") << name;
  }
  // With its format named, a guarded context still opens nothing but the input.
  const OpenResult guarded = OpenGuarded(dir + "/innocent.avi", true, "hls");
  EXPECT_TRUE(guarded.refused);
  EXPECT_NE(guarded.message.find(kPlaylistRefused), std::string::npos) << guarded.message;
  EXPECT_NE(guarded.message.find("secret.ts"), std::string::npos) << guarded.message;

  // Unguarded, the same file really is read as a playlist of the other file: the guard matters.
  const OpenResult open = OpenGuarded(dir + "/innocent.avi", false, "hls");
  EXPECT_GE(open.ret, 0);
  EXPECT_EQ(open.format, "hls");
}

TEST_F(InputGuardTest, OrdinaryFilesOpenAsBefore) {
  const OpenResult ts = OpenGuarded(dir + "/secret.ts", true);
  EXPECT_GE(ts.ret, 0);
  EXPECT_FALSE(ts.refused);
  EXPECT_EQ(ts.format, "mpegts");
  const std::string mp4 = tellamo::testing::MakeMedia(
      "guard_clip.mp4", "-f lavfi -i testsrc=size=64x48:rate=10 -f lavfi -i sine -t 0.5 -c:v mpeg4 -c:a aac");
  const OpenResult m = OpenGuarded(mp4, true);
  EXPECT_GE(m.ret, 0);
  EXPECT_FALSE(m.refused);
}

TEST_F(InputGuardTest, OtherProtocolsAreNotOpened) {
  const std::string list = "concat:" + dir + "/secret.ts|" + dir + "/secret.ts";
  const OpenResult r = OpenGuarded(list, true);
  EXPECT_LT(r.ret, 0);
}

TEST_F(InputGuardTest, OnlyRegularFilesAreInputs) {
  const std::string fifo = dir + "/pipe.mp4";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_symlink(dir + "/secret.ts", dir + "/link.ts");
  EXPECT_EQ(InputFileProblem(fifo), "not a regular file");
  EXPECT_EQ(InputFileProblem("/dev/zero"), "not a regular file");
  EXPECT_EQ(InputFileProblem(dir), "not a regular file");
  EXPECT_EQ(InputFileProblem(dir + "/missing.mp4"), "No such file or directory");
  EXPECT_EQ(InputFileProblem(dir + "/secret.ts"), "");
  EXPECT_EQ(InputFileProblem(dir + "/link.ts"), "");
}

TEST(InputFormats, FormatsThatOpenFurtherFilesAreKnown) {
  struct TCase {
    const char* format;
    bool opensOthers;
  };
  for (const TCase& c : {TCase{"concat", true}, TCase{"hls", true}, TCase{"dash", true}, TCase{"image2", true},
                         TCase{"sdp", true}, TCase{"lavfi", true}, TCase{"mov", false}, TCase{"mpegts", false},
                         TCase{"matroska", false}, TCase{"image2pipe", false}, TCase{"wav", false}}) {
    const AVInputFormat* fmt = av_find_input_format(c.format);
    if (!fmt) continue;  // not in this build of the libraries
    EXPECT_EQ(OpensFurtherFiles(fmt), c.opensOthers) << c.format;
  }
  EXPECT_FALSE(OpensFurtherFiles(nullptr));
}

TEST_F(InputGuardTest, AConcatListNamedLikeAVideoIsRefusedByContent) {
  // The list names a FIFO: following it would wait for ever.
  ASSERT_EQ(::mkfifo((dir + "/other.mp4").c_str(), 0600), 0);
  std::ofstream(dir + "/upload.mp4") << "ffconcat version 1.0\nfile other.mp4\n";
  for (const std::string& name : {dir + "/upload.mp4", LocalFileURL(dir + "/upload.mp4")}) {
    const OpenResult r = OpenGuarded(name, true);
    EXPECT_EQ(r.ret, AVERROR(EPERM)) << name;
    EXPECT_EQ(r.refusedFormat, "concat") << name;
  }
  EXPECT_EQ(RefusedFormatMessage("upload.mp4", av_find_input_format("concat")),
            std::string("upload.mp4: ") + kPlaylistRefused + " (concat opens further files: -f concat in the input options)");
}

// Tellamo's own URL of a file opens exactly that file: a name that looks like a protocol URL is a
// file name too.
TEST_F(InputGuardTest, AProtocolLikeNameOpensItself) {
  ASSERT_EQ(::mkfifo((dir + "/ff.ts").c_str(), 0600), 0);
  for (const char* name : {"file:ff.ts", "unicode:a:ff.ts"}) {
    fs::copy_file(dir + "/secret.ts", dir + "/" + name);
    const OpenResult r = OpenGuarded(LocalFileURL(dir + "/" + name), true);
    EXPECT_GE(r.ret, 0) << name;
    EXPECT_EQ(r.format, "mpegts") << name;
  }
  EXPECT_EQ(LocalFileURL("-"), LocalFileURL("/dev/stdin"));
  EXPECT_EQ(UnicodeURLPath(LocalFileURL("unicode:a:ff.ts")), "unicode:a:ff.ts");
}

// A FIFO without a writer waits; the context's interrupt callback ends that wait.
TEST_F(InputGuardTest, AWaitForAPipeEndsWhenTheCallbackAsks) {
  const std::string fifo = dir + "/pipe.ts";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::atomic<bool> stop{false};
  auto opening = std::async(std::launch::async, [&] {
    AVFormatContext* ctx = avformat_alloc_context();
    ctx->interrupt_callback = {[](void* flag) { return static_cast<std::atomic<bool>*>(flag)->load() ? 1 : 0; }, &stop};
    int ret = OpenInputFile(&ctx, LocalFileURL(fifo), av_find_input_format("mpegts"), nullptr);
    // The demuxer may take a read that ended as an empty stream; the context keeps why it ended.
    if (ret >= 0) {
      ret = ctx->pb ? ctx->pb->error : 0;
      CloseInputFile(&ctx);
    }
    return ret;
  });
  // Still waiting: nobody writes.
  EXPECT_EQ(opening.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
  stop = true;
  if (opening.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    // A writer that comes and goes frees the wait, so that the test ends even when it failed.
    std::ofstream(fifo) << "";
    ADD_FAILURE() << "the wait did not end on the stop request";
  }
  EXPECT_EQ(opening.get(), AVERROR_EXIT);
}

}  // namespace
