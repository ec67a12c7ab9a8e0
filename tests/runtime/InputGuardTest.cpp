// A guarded input opens only itself: a playlist that names other files is refused.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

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
};

OpenResult OpenGuarded(const std::string& path, bool guard) {
  OpenResult r;
  AVFormatContext* ctx = avformat_alloc_context();
  TInputGuard inputGuard;
  if (guard) inputGuard.Guard(ctx, path);
  r.ret = OpenInputFile(&ctx, path, nullptr, nullptr);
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
  const OpenResult guarded = OpenGuarded(dir + "/innocent.avi", true);
  EXPECT_TRUE(guarded.refused);
  EXPECT_NE(guarded.message.find(kPlaylistRefused), std::string::npos) << guarded.message;
  EXPECT_NE(guarded.message.find("secret.ts"), std::string::npos) << guarded.message;

  // Unguarded, the same file really is read as a playlist of the other file: the guard matters.
  const OpenResult open = OpenGuarded(dir + "/innocent.avi", false);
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

}  // namespace
