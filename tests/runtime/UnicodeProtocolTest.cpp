/*
 * Tests the unicode: protocol, whose URLs take the form unicode:<tag>:<path>, through its raw
 * open, read, write and seek calls and through the OpenInputFile and OpenIOFile wrappers that hand
 * it to libavformat. Helpers write and read files directly and wrap protocol handles in a
 * unique_ptr that closes them. The tests cover URL parsing, open flags (reading never creates,
 * writing truncates or creates), seek modes including the size request, error codes, one-time
 * registration, and full demux and remux runs on names that no 8-bit code page holds.
 */
#include "runtime/UnicodeProtocol.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "common/Fixtures.h"
#include "common/Probe.h"

using namespace tellamo;

namespace fs = std::filesystem;
using namespace tellamo::testing;

namespace {

// A name that no 8-bit code page holds: Latin, Greek, CJK and an emoji.
const std::string kWideName = "Grüße-Ωμέγα-日本語-\xF0\x9F\x8E\xAC.bin";

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct FileCloser {
  // UnicodeClose takes the handle's address, so the deleter passes &f.
  void operator()(UnicodeFile* f) const { UnicodeClose(&f); }
};
using FilePtr = std::unique_ptr<UnicodeFile, FileCloser>;

// Opens through the protocol; null with *result < 0 on failure.
FilePtr Open(const std::string& url, int flags, int* result = nullptr) {
  UnicodeFile* h = nullptr;
  int r = UnicodeOpen(&h, url, flags);
  if (result) *result = r;
  // FilePtr owns h even when it stays null; unique_ptr runs no deleter for null.
  return FilePtr(h);
}

std::string ReadAll(UnicodeFile* h) {
  std::string out;
  // A 7-byte buffer forces many short reads, so reads that cross buffer boundaries get exercised.
  uint8_t buf[7];
  int n;
  while ((n = UnicodeRead(h, buf, sizeof buf)) > 0) out.append(reinterpret_cast<char*>(buf), n);
  // The loop stops at the first non-positive return, which must be 0 (end of file) and not an
  // error.
  EXPECT_EQ(n, 0);
  return out;
}

TEST(UnicodeURL, RecognisedFormAndPath) {
  // Only the exact lowercase prefix followed by a second colon counts. The tag ends at the first
  // colon after the prefix, so colons in the path stay, and an empty tag is allowed. For any URL
  // that is not recognised, UnicodeURLPath returns it whole.
  const struct {
    const char* Url;
    bool IsUnicode;
    const char* Path;
  } cases[] = {
      {"unicode:a:/tmp/x.mp4", true, "/tmp/x.mp4"},
      {"unicode:tag:/tmp/with:colon.mp4", true, "/tmp/with:colon.mp4"},
      {"unicode::/tmp/empty-tag", true, "/tmp/empty-tag"},
      {"unicode:/tmp/no-tag", false, "unicode:/tmp/no-tag"},
      {"/tmp/plain.mp4", false, "/tmp/plain.mp4"},
      {"file:/tmp/plain.mp4", false, "file:/tmp/plain.mp4"},
      {"Unicode:a:/tmp/x", false, "Unicode:a:/tmp/x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsUnicodeURL(c.Url), c.IsUnicode) << c.Url;
    EXPECT_EQ(UnicodeURLPath(c.Url), c.Path) << c.Url;
  }
}

TEST(UnicodeProtocol, OpensAndReadsAWideFileName) {
  const std::string path = TempDir() + "/" + kWideName;
  WriteFile(path, "hello, wide world");
  int result = 99;
  // result starts at 99, so a success must overwrite it with 0.
  FilePtr f = Open("unicode:x:" + path, AVIO_FLAG_READ, &result);
  ASSERT_EQ(result, 0);
  ASSERT_TRUE(f);
  EXPECT_EQ(ReadAll(f.get()), "hello, wide world");
}

TEST(UnicodeProtocol, ReadOnlyNeverCreatesOrTruncates) {
  const std::string dir = TempDir();
  const std::string missing = dir + "/" + kWideName;
  int result = 0;
  FilePtr none = Open("unicode:x:" + missing, AVIO_FLAG_READ, &result);
  // -2 is AVERROR(ENOENT) here, and the failed open must leave no file behind.
  EXPECT_EQ(result, -2);
  EXPECT_EQ(result, AVERROR(ENOENT));
  EXPECT_FALSE(none);
  EXPECT_FALSE(fs::exists(missing));

  const std::string existing = dir + "/keep.bin";
  WriteFile(existing, "keep me");
  { FilePtr f = Open("unicode:x:" + existing, AVIO_FLAG_READ, &result); }
  EXPECT_EQ(ReadFile(existing), "keep me");
}

TEST(UnicodeProtocol, WriteAccessCreatesAnew) {
  const std::string dir = TempDir();
  const struct {
    int Flags;
    const char* Name;
  } cases[] = {{AVIO_FLAG_WRITE, "w.bin"}, {AVIO_FLAG_READ_WRITE, "rw.bin"}};
  for (const auto& c : cases) {
    const std::string path = dir + "/" + c.Name;
    // The older, longer content shows truncation: after 3 bytes are written the file holds only
    // "new".
    WriteFile(path, "an older and longer content");
    int result = 1;
    FilePtr f = Open("unicode:t:" + path, c.Flags, &result);
    ASSERT_EQ(result, 0) << c.Name;
    const std::string text = "new";
    EXPECT_EQ(UnicodeWrite(f.get(), reinterpret_cast<const uint8_t*>(text.data()), 3), 3);
    // Closes the handle before the file is read back.
    f.reset();
    EXPECT_EQ(ReadFile(path), "new") << c.Name;
  }
  // Write access to a file that does not exist yet creates it.
  const std::string fresh = dir + "/" + kWideName;
  int result = 1;
  EXPECT_TRUE(Open("unicode:t:" + fresh, AVIO_FLAG_WRITE, &result));
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(fs::exists(fresh));
  // A folder that does not exist gives the missing-file code, not a crash.
  EXPECT_FALSE(Open("unicode:t:" + dir + "/no/such/dir/f.bin", AVIO_FLAG_WRITE, &result));
  EXPECT_EQ(result, -2);
}

TEST(UnicodeProtocol, SizeRequestLeavesThePosition) {
  const std::string path = TempDir() + "/" + kWideName;
  WriteFile(path, "0123456789");
  FilePtr f = Open("unicode:s:" + path, AVIO_FLAG_READ);
  ASSERT_TRUE(f);
  uint8_t buf[3];
  ASSERT_EQ(UnicodeRead(f.get(), buf, 3), 3);
  // AVSEEK_SIZE returns the size (10) without moving the position, which stays at 3 after the
  // read.
  EXPECT_EQ(UnicodeSeek(f.get(), 0, AVSEEK_SIZE), 10);
  EXPECT_EQ(UnicodeSeek(f.get(), 0, SEEK_CUR), 3);
  ASSERT_EQ(UnicodeRead(f.get(), buf, 1), 1);
  EXPECT_EQ(buf[0], '3');
}

TEST(UnicodeProtocol, SeekModesAndFailures) {
  const std::string path = TempDir() + "/seek.bin";
  WriteFile(path, "abcdefghij");
  FilePtr f = Open("unicode:s:" + path, AVIO_FLAG_READ);
  ASSERT_TRUE(f);
  // SEEK_SET to 4, then +2 from there gives 6, then -1 from the end of the 10-byte file gives 9.
  EXPECT_EQ(UnicodeSeek(f.get(), 4, SEEK_SET), 4);
  EXPECT_EQ(UnicodeSeek(f.get(), 2, SEEK_CUR), 6);
  EXPECT_EQ(UnicodeSeek(f.get(), -1, SEEK_END), 9);
  uint8_t buf[4];
  // Only one byte, 'j', is left at offset 9.
  EXPECT_EQ(UnicodeRead(f.get(), buf, 4), 1);
  EXPECT_EQ(buf[0], 'j');
  EXPECT_EQ(UnicodeRead(f.get(), buf, 4), 0);  // end of file
  // A negative target and an unknown whence value (7) both fail with -1.
  EXPECT_EQ(UnicodeSeek(f.get(), -100, SEEK_SET), -1);
  EXPECT_EQ(UnicodeSeek(f.get(), 0, 7), -1);
  // Writing to a file opened for reading fails with -1.
  EXPECT_EQ(UnicodeWrite(f.get(), buf, 1), -1);
}

TEST(UnicodeProtocol, ReadFromWriteOnlyFails) {
  const std::string path = TempDir() + "/wo.bin";
  // Write access creates the missing file, so the open succeeds but reading is refused.
  FilePtr f = Open("unicode:s:" + path, AVIO_FLAG_WRITE);
  ASSERT_TRUE(f);
  uint8_t buf[4];
  EXPECT_EQ(UnicodeRead(f.get(), buf, 4), -1);
}

TEST(UnicodeProtocol, RegisteredOnce) {
  // Earlier tests may already have registered, so the first call's result is ignored; any later
  // call returns false and the count stays 1.
  RegisterUnicodeProtocol();
  EXPECT_FALSE(RegisterUnicodeProtocol());
  EXPECT_EQ(UnicodeProtocolRegistrations(), 1);
}

// Copies a generated media file to a name that needs the wide calls.
std::string WideCopyOfMedia() {
  const std::string path = TempDir() + "/Видео-動画-" + "\xF0\x9F\x8E\xA5.mp4";
  fs::copy_file(VideoAudioMp4(), path);
  return path;
}

TEST(OpenInputFile, OpensAUnicodeURLAndAPlainPath) {
  const std::string path = WideCopyOfMedia();
  // The unicode: form and the plain path must demux the same two-stream file alike.
  for (const std::string& name : {"unicode:v:" + path, path}) {
    AVFormatContext* ctx = nullptr;
    ASSERT_EQ(OpenInputFile(&ctx, name, nullptr, nullptr), 0) << name;
    ASSERT_NE(ctx, nullptr);
    EXPECT_GE(avformat_find_stream_info(ctx, nullptr), 0);
    EXPECT_EQ(ctx->nb_streams, 2u);
    // duration is in AV_TIME_BASE units (microseconds), so this asks for more than 1.9 s.
    EXPECT_GT(ctx->duration, 1900000);
    AVPacket* pkt = av_packet_alloc();
    int packets = 0;
    while (av_read_frame(ctx, pkt) >= 0) {
      ++packets;
      av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    EXPECT_GT(packets, 50);
    // Seeking back to the start works through our I/O too.
    EXPECT_GE(av_seek_frame(ctx, -1, 0, AVSEEK_FLAG_BACKWARD), 0);
    CloseInputFile(&ctx);
    EXPECT_EQ(ctx, nullptr);
  }
}

TEST(OpenInputFile, MissingOrUnreadableFile) {
  const std::string dir = TempDir();
  AVFormatContext* ctx = nullptr;
  // A missing file gives -2, leaves ctx null and creates nothing.
  EXPECT_EQ(OpenInputFile(&ctx, "unicode:v:" + dir + "/" + kWideName, nullptr, nullptr), -2);
  EXPECT_EQ(ctx, nullptr);
  EXPECT_FALSE(fs::exists(dir + "/" + kWideName));

  // A preallocated context is freed on failure, as the library does.
  ctx = avformat_alloc_context();
  EXPECT_EQ(OpenInputFile(&ctx, "unicode:v:" + dir + "/missing.mp4", nullptr, nullptr), -2);
  EXPECT_EQ(ctx, nullptr);

  // A file that is no media at all fails in the demuxer and frees our I/O.
  WriteFile(dir + "/junk.mp4", std::string(100, '\0'));
  // Only a negative code is required, since the exact value comes from libavformat's probing.
  EXPECT_LT(OpenInputFile(&ctx, "unicode:v:" + dir + "/junk.mp4", nullptr, nullptr), 0);
  EXPECT_EQ(ctx, nullptr);
}

TEST(OpenIOFile, WritesAndClosesThroughTheProtocol) {
  const std::string path = TempDir() + "/" + kWideName;
  AVIOContext* pb = nullptr;
  ASSERT_EQ(OpenIOFile(&pb, "unicode:o:" + path, AVIO_FLAG_WRITE, nullptr, nullptr), 0);
  std::string text(100000, 'z');
  // The trailing "end" marks the last bytes, so the read-back can check the tail after a seek.
  text += "end";
  avio_write(pb, reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  // avio_tell counts buffered bytes too, so it already equals the full length before the close.
  EXPECT_EQ(avio_tell(pb), static_cast<int64_t>(text.size()));
  // The read-back after this shows that every byte reached the file; CloseIOFile also sets pb to
  // null.
  CloseIOFile(&pb);
  EXPECT_EQ(pb, nullptr);
  EXPECT_EQ(ReadFile(path), text);

  ASSERT_EQ(OpenIOFile(&pb, "unicode:o:" + path, AVIO_FLAG_READ, nullptr, nullptr), 0);
  EXPECT_EQ(avio_size(pb), static_cast<int64_t>(text.size()));
  EXPECT_EQ(avio_seek(pb, static_cast<int64_t>(text.size()) - 3, SEEK_SET), static_cast<int64_t>(text.size()) - 3);
  unsigned char tail[8] = {};
  // Asking for 8 bytes 3 before the end yields 3 and sets end-of-file.
  EXPECT_EQ(avio_read(pb, tail, 8), 3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(tail), 3), "end");
  EXPECT_TRUE(avio_feof(pb));
  CloseIOFile(&pb);

  // Plain paths go through the library's own file protocol.
  const std::string plain = TempDir() + "/plain.bin";
  ASSERT_EQ(OpenIOFile(&pb, plain, AVIO_FLAG_WRITE, nullptr, nullptr), 0);
  avio_write(pb, reinterpret_cast<const unsigned char*>("abc"), 3);
  CloseIOFile(&pb);
  EXPECT_EQ(ReadFile(plain), "abc");
}

TEST(OpenIOFile, RemuxToAWideNameGivesAValidFile) {
  const std::string input = VideoAudioMp4();
  const std::string output = TempDir() + "/Ausgabe-出力.mkv";
  AVFormatContext* in = nullptr;
  ASSERT_EQ(OpenInputFile(&in, "unicode:i:" + input, nullptr, nullptr), 0);
  ASSERT_GE(avformat_find_stream_info(in, nullptr), 0);
  AVFormatContext* out = nullptr;
  ASSERT_GE(avformat_alloc_output_context2(&out, nullptr, "matroska", nullptr), 0);
  for (unsigned i = 0; i < in->nb_streams; ++i) {
    AVStream* s = avformat_new_stream(out, nullptr);
    ASSERT_GE(avcodec_parameters_copy(s->codecpar, in->streams[i]->codecpar), 0);
    // Tags from the MP4 input need not be valid in Matroska, so 0 lets the muxer choose its own.
    s->codecpar->codec_tag = 0;
    s->time_base = in->streams[i]->time_base;
  }
  ASSERT_EQ(OpenIOFile(&out->pb, "unicode:o:" + output, AVIO_FLAG_WRITE, nullptr, nullptr), 0);
  ASSERT_GE(avformat_write_header(out, nullptr), 0);
  AVPacket* pkt = av_packet_alloc();
  while (av_read_frame(in, pkt) >= 0) {
    // Packets move from each input stream's time base to the output stream's, which the muxer may
    // have changed in avformat_write_header.
    av_packet_rescale_ts(pkt, in->streams[pkt->stream_index]->time_base, out->streams[pkt->stream_index]->time_base);
    ASSERT_GE(av_interleaved_write_frame(out, pkt), 0);
  }
  av_packet_free(&pkt);
  ASSERT_GE(av_write_trailer(out), 0);
  // The output I/O came from OpenIOFile, so it is closed through CloseIOFile before the context is
  // freed.
  CloseIOFile(&out->pb);
  avformat_free_context(out);
  CloseInputFile(&in);

  // Probe reads the finished file on its own; one video, one audio and about 2 s match the input.
  ProbeResult probe = Probe(output);
  ASSERT_TRUE(probe.ok) << probe.error;
  EXPECT_EQ(probe.Count("video"), 1);
  EXPECT_EQ(probe.Count("audio"), 1);
  EXPECT_NEAR(probe.Duration(), 2.0, 0.2);
}

}  // namespace
