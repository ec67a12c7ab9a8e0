// The frame decoder: seeking, stepping, key frames, bitmaps and audio, checked against ffprobe
// and ffmpeg's own decoding of the same files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "DecoderFixtures.h"
#include "LogCapture.h"
#include "common/Fixtures.h"
#include "common/Probe.h"
#include "decoder/FFDecode.h"

using namespace tellamo;

using namespace tellamo::testing;
using namespace decoder_fixtures;

namespace {

// One picture as ffprobe reports it: the time converted to microseconds and whether ffprobe marks
// it as a key frame.
struct FrameFact {
  int64_t pts;  // microseconds
  bool key;
};

// Every picture of the first video stream in presentation order, as ffprobe decodes it.
std::vector<FrameFact> VideoFrames(const std::string& path) {
  std::vector<FrameFact> frames;
  // Each CSV row holds key_frame first and then the timestamp in seconds, so row[0] is the key
  // flag and row[1] is the time, e.g. "0.400000" becomes 400000.
  for (const auto& row : ProbeCsv(path, "-show_frames", "frame=best_effort_timestamp_time,key_frame",
                                  "-select_streams v:0")) {
    // Rows with fewer than two fields carry no timestamp to convert and are skipped.
    if (row.size() < 2) continue;
    frames.push_back({std::llround(std::stod(row[1]) * 1000000.0), row[0] == "1"});
  }
  // Sorting by time puts the list in presentation order, which the index-based expectations below
  // rely on.
  std::sort(frames.begin(), frames.end(), [](const FrameFact& a, const FrameFact& b) { return a.pts < b.pts; });
  return frames;
}

// Scans the sorted list and returns the time of the first key picture at or after t, or -1 when
// none is left.
int64_t FirstKeyAtOrAfter(const std::vector<FrameFact>& frames, int64_t t) {
  for (const auto& f : frames)
    if (f.key && f.pts >= t) return f.pts;
  return -1;
}

// Returns the time of the last key picture strictly before t, or -1. Callers pass t + 1 to get "at
// or before t": with t = 400000 the search bound 400001 yields the key at 400000 itself.
int64_t LastKeyBefore(const std::vector<FrameFact>& frames, int64_t t) {
  int64_t best = -1;
  for (const auto& f : frames)
    if (f.key && f.pts < t) best = f.pts;
  return best;
}

// Runs fn and returns the message of any std::exception it throws, or a fixed marker when nothing
// is thrown, so tests can compare thrown text with EXPECT_EQ.
std::string ThrownText(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(nothing thrown)";
}

// Decodes forward until the picture at `pts` (microseconds) is current.
bool DecodeUntil(TFFDecoder& dec, int64_t pts) {
  // The guard stops a decoder that never reaches pts from looping forever. The result is true only
  // when a picture lands exactly on pts; overshooting it returns false.
  for (int guard = 0; guard < 500; ++guard) {
    // A picture already current at or past pts is judged as it is, without decoding another.
    if (dec.FrameInfo().Ready && dec.FrameInfo().PTS >= pts) return dec.FrameInfo().PTS == pts;
    if (!dec.Decode()) return false;
  }
  return false;
}

}  // namespace

// Builds the key-frame fixture file and probes it once for the whole suite. Every test compares
// the decoder against this shared ffprobe list.
class FrameDecoder : public ::testing::Test {
 protected:
  // The statics are heap pointers created here and deleted in TearDownTestSuite, so the file and
  // probe cost are paid once per suite.
  static void SetUpTestSuite() {
    gop = new std::string(GopMp4());
    frames = new std::vector<FrameFact>(VideoFrames(*gop));
  }
  static void TearDownTestSuite() {
    delete gop;
    delete frames;
  }
  static std::string* gop;
  static std::vector<FrameFact>* frames;
};
std::string* FrameDecoder::gop = nullptr;
std::vector<FrameFact>* FrameDecoder::frames = nullptr;

// 50 pictures with a key every tenth, and index 10 at 400000 µs, means 40000 µs per picture (25
// fps). The keys are at 0, 0.4, 0.8, 1.2 and 1.6 s, the last picture is at 1.96 s, and the other
// tests' numbers rest on this.
TEST_F(FrameDecoder, FixtureHasKeyFramesEveryTenPictures) {
  ASSERT_EQ(frames->size(), 50u);
  int keys = 0;
  for (const auto& f : *frames) keys += f.key;
  EXPECT_EQ(keys, 5);
  EXPECT_TRUE((*frames)[10].key);
  EXPECT_EQ((*frames)[10].pts, 400000);
}

TEST_F(FrameDecoder, DecodesEveryPictureInOrderThenReportsTheEnd) {
  LogCapture log;
  TFFDecoder dec;
  ASSERT_TRUE(dec.LoadFile(*gop));
  // 40000 µs per picture matches the 25 fps spacing established by the fixture test.
  EXPECT_EQ(dec.FrameDuration(dec.FirstVideoStreamInfo().FrameRate), 40000);
  std::vector<int64_t> seen;
  while (dec.Decode()) {
    const TFrameInfo& f = dec.FrameInfo();
    ASSERT_TRUE(f.Ready);
    EXPECT_EQ(f.Width, 320);
    EXPECT_EQ(f.Height, 240);
    EXPECT_EQ(f.PixFmt, AV_PIX_FMT_YUV420P);
    EXPECT_EQ(f.StreamIndex, dec.FirstVideoStreamIndex());
    seen.push_back(f.PTS);
    // Stops a decoder that never reports the end before the loop runs away.
    ASSERT_LT(seen.size(), 200u);
  }
  ASSERT_EQ(seen.size(), frames->size());
  for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], (*frames)[i].pts) << i;
  // After the last picture the decoder reports end of stream, and a further Decode keeps failing
  // with the same message. Each failing call logs it, hence at least two log entries.
  EXPECT_TRUE(dec.IsEOF());
  EXPECT_EQ(dec.LastErrMsg(), "stream eof reached.");
  EXPECT_FALSE(dec.Decode());
  EXPECT_EQ(dec.LastErrMsg(), "stream eof reached.");
  EXPECT_GE(log.Count("stream eof reached.", llInfo), 2);
}

TEST_F(FrameDecoder, SeekLandsOnTheKeyPictureAtOrBeforeTheTime) {
  TFFDecoder dec;
  ASSERT_TRUE(dec.LoadFile(*gop));
  // The times are not in order, so 300000 after 1210000 also checks a backward jump. For example
  // 790000 lands on the key at 400000, and 1210000 lands on the one at 1200000.
  for (int64_t t : {0LL, 400000LL, 500000LL, 790000LL, 1200000LL, 1210000LL, 300000LL}) {
    SCOPED_TRACE(t);
    ASSERT_TRUE(dec.Seek(t)) << dec.LastErrMsg();
    EXPECT_FALSE(dec.FrameInfo().Ready) << "a seek resets the picture";
    ASSERT_TRUE(dec.Decode()) << dec.LastErrMsg();
    EXPECT_EQ(dec.FrameInfo().PTS, LastKeyBefore(*frames, t + 1));
    EXPECT_TRUE(dec.FrameInfo().IsKeyFrame);
    EXPECT_EQ(dec.FrameInfo().PictureType, AV_PICTURE_TYPE_I);
  }
}

TEST_F(FrameDecoder, SeekThenDecodingOnShowsTheFirstPictureAtOrAfterTheTime) {
  // What the preview does when it jumps to a time.
  TFFDecoder dec;
  ASSERT_TRUE(dec.LoadFile(*gop));
  // For a target between pictures the expected one is the next: 1950000 gives 1960000, the last
  // picture. 1960000 itself is exact, and decoding past the end would fail the ASSERT inside the
  // loop.
  for (int64_t t : {1210000LL, 500000LL, 790000LL, 0LL, 1950000LL, 1960000LL, 400000LL}) {
    SCOPED_TRACE(t);
    int64_t expected = -1;
    // The first probed picture at or after t; the list is sorted, so the first match is the
    // earliest.
    for (const auto& f : *frames)
      if (f.pts >= t) {
        expected = f.pts;
        break;
      }
    ASSERT_TRUE(dec.Seek(t));
    // Decoding starts from the key picture the seek landed on, so pictures before t are skipped
    // until the target is current.
    do {
      ASSERT_TRUE(dec.Decode()) << dec.LastErrMsg();
    } while (dec.FrameInfo().PTS < t);
    EXPECT_EQ(dec.FrameInfo().PTS, expected);
  }
}

TEST_F(FrameDecoder, BackwardSeekLandsOnTheKeyPictureBefore) {
  TFFDecoder dec;
  ASSERT_TRUE(dec.LoadFile(*gop));
  // A picture is decoded first so the backward seeks start from an open position rather than a
  // fresh file.
  ASSERT_TRUE(dec.Decode());
  for (int64_t t : {500000LL, 1199000LL, 1900000LL}) {
    SCOPED_TRACE(t);
    ASSERT_TRUE(dec.Seek(t, sfBackward));
    ASSERT_TRUE(dec.Decode());
    EXPECT_EQ(dec.FrameInfo().PTS, LastKeyBefore(*frames, t + 1));
  }
}

TEST_F(FrameDecoder, SeekPastTheLastKeyPictureFallsBackToIt) {
  TFFDecoder dec;
  ASSERT_TRUE(dec.LoadFile(*gop));
  ASSERT_TRUE(dec.Decode());
  // No key picture exists after 1600000, so a seek to 1700000 must land on the key at 1600000.
  ASSERT_TRUE(dec.Seek(1700000)) << dec.LastErrMsg();
  ASSERT_TRUE(dec.Decode());
  EXPECT_EQ(dec.FrameInfo().PTS, LastKeyBefore(*frames, 1700000));
}

TEST_F(FrameDecoder, PreviousFrameStepsBackOnePicture) {
  TFFDecoder dec;
  ASSERT_TRUE(dec.LoadFile(*gop));
  ASSERT_TRUE(dec.Seek(800000));
  // 800000 is a key picture; decoding on reaches 1000000, the sixth picture of that group.
  ASSERT_TRUE(DecodeUntil(dec, 1000000));
  ASSERT_TRUE(dec.DecodePreviousFrame()) << dec.LastErrMsg();
  // One step back is one picture duration: 1000000 − 40000 = 960000.
  EXPECT_EQ(dec.FrameInfo().PTS, 960000);
  ASSERT_TRUE(dec.DecodePreviousFrame());
  EXPECT_EQ(dec.FrameInfo().PTS, 920000);
  // Across a key picture: from the key picture at 0.8 s to the last picture of the group before.
  ASSERT_TRUE(dec.Seek(800000));
  ASSERT_TRUE(dec.Decode());
  ASSERT_EQ(dec.FrameInfo().PTS, 800000);
  ASSERT_TRUE(dec.DecodePreviousFrame()) << dec.LastErrMsg();
  // 760000 lies in the group that starts at 400000, so this step needs pictures decoded from an
  // earlier key than the current one.
  EXPECT_EQ(dec.FrameInfo().PTS, 760000);
  // Next picture after a step back is the one we came from.
  ASSERT_TRUE(dec.Decode());
  EXPECT_EQ(dec.FrameInfo().PTS, 800000);
}

TEST_F(FrameDecoder, NextKeyFrameFromTheStartAndOnwards) {
  TFFDecoder dec;
  ASSERT_TRUE(dec.LoadFile(*gop));
  // Right after opening there is no picture: the search starts one frame into the file.
  ASSERT_TRUE(dec.DecodeNextKeyFrame()) << dec.LastErrMsg();
  // Searching from 40000 skips the key at 0 and finds 400000.
  EXPECT_EQ(dec.FrameInfo().PTS, FirstKeyAtOrAfter(*frames, 40000));
  EXPECT_EQ(dec.FrameInfo().PTS, 400000);
  ASSERT_TRUE(dec.DecodeNextKeyFrame());
  EXPECT_EQ(dec.FrameInfo().PTS, 800000);
  EXPECT_TRUE(dec.FrameInfo().IsKeyFrame);
  ASSERT_TRUE(DecodeUntil(dec, 1000000));
  ASSERT_TRUE(dec.DecodeNextKeyFrame());
  // From 1000000 the search starts one picture later, at 1040000, and finds the key at 1200000.
  EXPECT_EQ(dec.FrameInfo().PTS, FirstKeyAtOrAfter(*frames, 1040000));
}

TEST_F(FrameDecoder, PreviousKeyFrame) {
  TFFDecoder dec;
  ASSERT_TRUE(dec.LoadFile(*gop));
  ASSERT_TRUE(dec.Seek(800000));
  ASSERT_TRUE(DecodeUntil(dec, 1000000));
  ASSERT_TRUE(dec.DecodePreviousKeyFrame()) << dec.LastErrMsg();
  // From 1000000 the previous key is the start of the current group, 800000. Each later call moves
  // one group back.
  EXPECT_EQ(dec.FrameInfo().PTS, 800000);
  ASSERT_TRUE(dec.DecodePreviousKeyFrame());
  EXPECT_EQ(dec.FrameInfo().PTS, 400000);
  ASSERT_TRUE(dec.DecodePreviousKeyFrame());
  EXPECT_EQ(dec.FrameInfo().PTS, 0);
  // On the first key picture there is nothing before it: the same picture again, not a failure.
  ASSERT_TRUE(dec.DecodePreviousKeyFrame()) << dec.LastErrMsg();
  EXPECT_EQ(dec.FrameInfo().PTS, 0);
}

TEST_F(FrameDecoder, OddSizedPictureBecomesTheSameBitmapAsFfmpegMakes) {
  const std::string path = OddSizeMp4();
  int w = 0, h = 0;
  // ffmpeg's own BGR24 decoding of the first picture is the reference; the width and height are
  // read back from it.
  const std::vector<uint8_t> expected = DecodeFrame(path, 0, "bgr24", &w, &h);
  ASSERT_EQ(w, 161);
  ASSERT_EQ(h, 97);
  ASSERT_EQ(expected.size(), static_cast<size_t>(w * h * 3));

  TFFDecoder dec;
  ASSERT_TRUE(dec.LoadFile(path));
  ASSERT_TRUE(dec.Seek(0));
  ASSERT_TRUE(dec.Decode());
  TBitmap bmp;
  ASSERT_TRUE(dec.CopyToBitmap(bmp)) << dec.LastErrMsg();
  ASSERT_EQ(bmp.Width(), 161);
  ASSERT_EQ(bmp.Height(), 97);
  // 161 pixels × 3 bytes = 483, and each row is padded up to a multiple of 4, giving a stride of
  // 484.
  ASSERT_EQ(bmp.Stride(), 484);
  ASSERT_EQ(bmp.PixelFormat(), pf24bit);
  int worst = 0;
  double total = 0;
  // Only the w × 3 image bytes of each row are compared, so the padding byte never counts.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w * 3; ++x) {
      const int d = std::abs(bmp.Row(y)[x] - expected[static_cast<size_t>(y) * w * 3 + x]);
      worst = std::max(worst, d);
      total += d;
    }
  // Conversion rounding may differ by a few levels per byte, but the average must stay well under
  // one level. A shifted row or swapped channel would break both limits.
  EXPECT_LE(worst, 3) << "row or colour mismatch against ffmpeg's own picture";
  EXPECT_LT(total / (w * h * 3), 0.5);

  // The DIB view must describe the same picture and point at the same pixels as the copied bitmap.
  // Only the 483 image bytes of row 0 are compared.
  const TDIB* dib = dec.GetBitmapPtr();
  ASSERT_NE(dib, nullptr);
  EXPECT_EQ(dib->bmWidth, 161);
  EXPECT_EQ(dib->bmHeight, 97);
  EXPECT_EQ(dib->bmBitsPixel, 24);
  EXPECT_EQ(memcmp(dib->bmBits, bmp.Row(0), 161 * 3), 0);
}

TEST_F(FrameDecoder, BitmapInAnotherLayout) {
  const std::string path = VideoOnlyMp4();
  std::vector<uint8_t> expected = DecodeFrame(path, 0, "bgra");
  ASSERT_EQ(expected.size(), 320u * 240u * 4u);
  TFFDecoder dec;
  // The bit depth is set before LoadFile and reported back unchanged.
  dec.SetBitmapBitsPixel(32);
  EXPECT_EQ(dec.BitmapBitsPixel(), 32);
  ASSERT_TRUE(dec.LoadFile(path));
  ASSERT_TRUE(dec.Decode());
  EXPECT_EQ(dec.FrameInfo().PTS, 0);
  TBitmap bmp;
  ASSERT_TRUE(dec.CopyToBitmap(bmp));
  ASSERT_EQ(bmp.PixelFormat(), pf32bit);
  // 320 pixels × 4 bytes = 1280, already a multiple of 4, so there is no padding.
  ASSERT_EQ(bmp.Stride(), 1280);
  int worst = 0;
  // Only the three colour bytes of each pixel are compared; the fourth byte is skipped.
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320 * 4; x += 4)
      for (int c = 0; c < 3; ++c)
        worst = std::max(worst, std::abs(bmp.Row(y)[x + c] - expected[static_cast<size_t>(y) * 1280 + x + c]));
  EXPECT_LE(worst, 3);
}

TEST_F(FrameDecoder, BitmapBeforeAnyPictureFails) {
  TFFDecoder dec;
  TBitmap bmp;
  EXPECT_FALSE(dec.CopyToBitmap(bmp));
  EXPECT_EQ(dec.LastErrMsg(), "picture not ready, please decode first");
  EXPECT_EQ(dec.GetBitmapPtr(), nullptr);
  // Loading a file alone does not make a picture ready; only Decode does.
  ASSERT_TRUE(dec.LoadFile(*gop));
  EXPECT_FALSE(dec.CopyToBitmap(bmp));
  EXPECT_EQ(dec.LastErrMsg(), "picture not ready, please decode first");
}

TEST_F(FrameDecoder, DeinterlacedPictureKeepsEvenLines) {
  TFFDecoder plain, deint;
  deint.SetDeinterlace(true);
  ASSERT_TRUE(plain.LoadFile(*gop));
  ASSERT_TRUE(deint.LoadFile(*gop));
  ASSERT_TRUE(plain.Decode());
  ASSERT_TRUE(deint.Decode());
  EXPECT_TRUE(deint.Deinterlace());
  const TFrameInfo& a = plain.FrameInfo();
  const TFrameInfo& b = deint.FrameInfo();
  // Only the first plane is compared, one byte per pixel across the width. Deinterlacing must
  // leave every even line as it was and change at least one odd line.
  ASSERT_EQ(a.PixFmt, b.PixFmt);
  bool oddLineChanged = false;
  for (int y = 0; y < a.Height; ++y) {
    const uint8_t* ra = a.Picture.data[0] + y * a.Picture.linesize[0];
    const uint8_t* rb = b.Picture.data[0] + y * b.Picture.linesize[0];
    if (y % 2 == 0)
      ASSERT_EQ(memcmp(ra, rb, a.Width), 0) << "even line " << y;
    else
      oddLineChanged |= memcmp(ra, rb, a.Width) != 0;
  }
  EXPECT_TRUE(oddLineChanged);
}

TEST_F(FrameDecoder, NothingOpenOrNoVideo) {
  TFFDecoder dec;
  EXPECT_FALSE(dec.Decode());
  EXPECT_EQ(dec.LastErrMsg(), "file not loaded.");
  // With nothing loaded, seeking fails and the position reads -1.
  EXPECT_FALSE(dec.Seek(0));
  EXPECT_EQ(dec.GetPosition(), -1);
  ASSERT_TRUE(dec.LoadFile(AudioOnlyWav()));
  EXPECT_FALSE(dec.Decode());
  EXPECT_EQ(dec.LastErrMsg(), "no video stream.");
  // Stream 0 of the WAV file is audio, and index 3 is outside its stream list; each case has its
  // own message.
  EXPECT_FALSE(dec.Decode(0));
  EXPECT_EQ(dec.LastErrMsg(), "stream #0 is not video stream.");
  EXPECT_FALSE(dec.Decode(3));
  EXPECT_EQ(dec.LastErrMsg(), "stream index #3 is invalid.");
  EXPECT_GE(dec.GetPosition(), 0);
}

TEST_F(FrameDecoder, AttachedHandleAnswersQueriesButRefusesSeekAndDecode) {
  // A context opened elsewhere, read through an I/O layer that can seek from the start or the
  // current position but cannot tell its size.
  const std::string path = *gop;
  // Holds the open file that the I/O callbacks read from through their opaque pointer.
  struct Source {
    std::ifstream in;
  } source{std::ifstream(path, std::ios::binary)};
  const int bufSize = 4096;
  uint8_t* ioBuf = static_cast<uint8_t*>(av_malloc(bufSize));
  // Read-only I/O: no write callback, a read callback, and a seek callback.
  AVIOContext* io = avio_alloc_context(
      ioBuf, bufSize, 0, &source,
      [](void* opaque, uint8_t* buf, int size) -> int {
        auto* s = static_cast<Source*>(opaque);
        s->in.read(reinterpret_cast<char*>(buf), size);
        const auto n = s->in.gcount();
        // A read of zero bytes is reported as AVERROR_EOF rather than 0.
        return n > 0 ? static_cast<int>(n) : AVERROR_EOF;
      },
      nullptr,
      [](void* opaque, int64_t offset, int whence) -> int64_t {
        auto* s = static_cast<Source*>(opaque);
        // Refusing AVSEEK_SIZE and SEEK_END leaves the size unknown, which is checked after
        // opening.
        if (whence != SEEK_SET && whence != SEEK_CUR) return -1;  // no AVSEEK_SIZE, no SEEK_END
        // After a read hits the end of the file the stream's fail bits are set, and seekg would
        // fail unless they are cleared first.
        s->in.clear();
        s->in.seekg(offset, whence == SEEK_SET ? std::ios::beg : std::ios::cur);
        return s->in ? static_cast<int64_t>(s->in.tellg()) : -1;
      });
  ASSERT_NE(io, nullptr);
  AVFormatContext* ctx = avformat_alloc_context();
  ctx->pb = io;
  ctx->flags |= AVFMT_FLAG_CUSTOM_IO;
  // The format context is opened here and stays owned by the test, not by the decoder.
  ASSERT_EQ(avformat_open_input(&ctx, path.c_str(), nullptr, nullptr), 0);
  ASSERT_GE(avformat_find_stream_info(ctx, nullptr), 0);
  ASSERT_LE(avio_size(io), 0) << "the I/O layer should not know the size";

  {
    LogCapture log;
    TFFDecoder dec;
    dec.SetFileHandle(ctx);
    EXPECT_EQ(dec.FileHandle(), ctx);
    EXPECT_FALSE(dec.OwnHandle());
    // The I/O layer cannot give a size, so the decoder must get the 14-byte-independent size from
    // the file on disk instead.
    EXPECT_EQ(dec.FileSize(), static_cast<int64_t>(std::filesystem::file_size(path))) << "size from the disk";
    EXPECT_EQ(dec.VideoStreamCount(), 1);
    EXPECT_EQ(dec.FirstVideoStreamInfo().Width, 320);
    const std::string readonly = "file cannot be seeked, handle is readonly.";
    // On a borrowed handle, seeking and both decode calls throw the read-only message. Each also
    // stores it as the last error and logs it as a warning, three in all.
    EXPECT_EQ(ThrownText([&] { dec.Seek(0); }), readonly);
    EXPECT_EQ(ThrownText([&] { dec.Decode(); }), readonly);
    EXPECT_EQ(ThrownText([&] { dec.DecodeAudio(); }), readonly);
    EXPECT_EQ(dec.LastErrMsg(), readonly);
    EXPECT_EQ(log.Count(readonly, llWarning), 3);
    dec.SetFileHandle(ctx);  // the same handle again changes nothing
    EXPECT_EQ(dec.FileHandle(), ctx);
  }
  // The decoder is gone and the context is still ours and usable.
  AVPacket* pkt = av_packet_alloc();
  EXPECT_EQ(av_read_frame(ctx, pkt), 0);
  av_packet_free(&pkt);
  // The context does not free the custom I/O, so the test frees it. io->buffer is freed rather
  // than ioBuf because the I/O layer may have replaced its buffer.
  avformat_close_input(&ctx);
  av_freep(&io->buffer);
  avio_context_free(&io);
}

TEST_F(FrameDecoder, CloseFileForgetsThePicture) {
  TFFDecoder dec;
  ASSERT_TRUE(dec.LoadFile(*gop));
  ASSERT_TRUE(dec.Decode());
  ASSERT_TRUE(dec.FrameInfo().Ready);
  dec.CloseFile();
  // Closing resets the frame info to its empty values: not ready, no PTS and width -1.
  EXPECT_FALSE(dec.FrameInfo().Ready);
  EXPECT_EQ(dec.FrameInfo().PTS, AV_NOPTS_VALUE);
  EXPECT_EQ(dec.FrameInfo().Width, -1);
  // And a new file decodes from its start.
  ASSERT_TRUE(dec.LoadFile(OddSizeMp4()));
  ASSERT_TRUE(dec.Decode());
  EXPECT_EQ(dec.FrameInfo().Width, 161);
  EXPECT_EQ(dec.FrameInfo().PTS, 0);
}

// ---- audio ----

namespace {

// Zero crossings per second of a mono signal give its frequency.
template <typename T>
double EstimateFrequency(const std::vector<T>& samples, int rate, int channels, int channel) {
  int crossings = 0;
  // Walks one channel of interleaved samples, starting at its second sample so i − channels is its
  // first. It counts each sign change between neighbours.
  for (size_t i = channel + channels; i < samples.size(); i += channels)
    crossings += (samples[i - channels] < 0) != (samples[i] < 0);
  // Seconds are frames (samples / channels) over the rate. A full cycle crosses zero twice, so 880
  // crossings in 1 s gives 440 Hz.
  const double seconds = static_cast<double>(samples.size() / channels) / rate;
  return crossings / 2.0 / seconds;
}

std::vector<uint8_t> ReadAll(TFFDecoder& dec) {
  std::vector<uint8_t> all;
  uint8_t buf[3000];
  // Reads 3000-byte pieces until ReadAudio returns 0 or a negative result.
  for (int n; (n = dec.ReadAudio(buf, sizeof buf)) > 0;) all.insert(all.end(), buf, buf + n);
  return all;
}

}  // namespace

TEST(AudioDecoder, ConvertsToTheRequestedChannelsRateAndFormat) {
  // 48 kHz stereo AAC (planar float) to 22050 Hz mono signed 16-bit.
  const std::string path = AudioOnlyM4a();
  const double seconds = Probe(path).Duration();
  TFFDecoder dec;
  dec.SetDesireAudioChannels(1);
  dec.SetDesireAudioSampleRate(22050);
  ASSERT_TRUE(dec.LoadFile(path));
  uint8_t first[4];
  // The first small read makes the decoder produce a block, so WaveInfo then describes the
  // converted output.
  ASSERT_EQ(dec.ReadAudio(first, 4), 4);
  const TWaveInfo w = dec.WaveInfo();
  std::vector<uint8_t> bytes(first, first + 4);
  const std::vector<uint8_t> rest = ReadAll(dec);
  bytes.insert(bytes.end(), rest.begin(), rest.end());
  EXPECT_TRUE(dec.IsEOF());
  EXPECT_EQ(w.Channels, 1);
  EXPECT_EQ(w.SampleRate, 22050);
  EXPECT_EQ(w.SampleFormat, AV_SAMPLE_FMT_S16);
  EXPECT_EQ(w.BytesPerSample, 2);
  // 22050 samples per second × 1 channel × 2 bytes = 44100 bytes per second.
  EXPECT_EQ(w.BytesPerSecond, 44100);
  std::vector<int16_t> samples(bytes.size() / 2);
  memcpy(samples.data(), bytes.data(), samples.size() * 2);
  // The sample count may differ from the probed duration by up to 3%.
  EXPECT_NEAR(static_cast<double>(samples.size()), seconds * 22050, seconds * 22050 * 0.03);
  EXPECT_NEAR(EstimateFrequency(samples, 22050, 1, 0), 440.0, 440 * 0.02);
  const int16_t peak = *std::max_element(samples.begin(), samples.end());
  EXPECT_GT(peak, 2000) << "the tone must be there, not silence";
}

TEST(AudioDecoder, StereoFloatOutputKeepsBothChannels) {
  const std::string path = VideoAudioMp4();  // 44.1 kHz stereo AAC beside a video stream
  TFFDecoder dec;
  dec.SetDesireAudioSampleFormat(AV_SAMPLE_FMT_FLTP);  // taken in its packed form
  // The planar format is reported as its packed form, so both channels stay interleaved in one
  // buffer.
  EXPECT_EQ(dec.DesireAudioSampleFormat(), AV_SAMPLE_FMT_FLT);
  ASSERT_TRUE(dec.LoadFile(path));
  ASSERT_TRUE(dec.DecodeAudio());
  // Four bytes per sample of one channel: one float.
  ASSERT_EQ(dec.WaveInfo().BytesPerSample, 4);
  ASSERT_EQ(dec.WaveInfo().Channels, 2);
  ASSERT_EQ(dec.WaveInfo().SampleRate, 44100);
  // DecodeAudio already produced the first block; seeking to 0 lets ReadAll collect the stream
  // from its start.
  ASSERT_TRUE(dec.Seek(0));
  const std::vector<uint8_t> bytes = ReadAll(dec);
  std::vector<float> samples(bytes.size() / 4);
  memcpy(samples.data(), bytes.data(), samples.size() * 4);
  // More than one second of stereo samples is needed for a steady frequency estimate.
  ASSERT_GT(samples.size(), 44100u * 2);
  for (int ch = 0; ch < 2; ++ch) {
    SCOPED_TRACE(ch);
    EXPECT_NEAR(EstimateFrequency(samples, 44100, 2, ch), 440.0, 440 * 0.02);
    float peak = 0;
    for (size_t i = ch; i < samples.size(); i += 2) peak = std::max(peak, std::fabs(samples[i]));
    EXPECT_GT(peak, 0.05f);
    // Float samples stay within ±1, with a small margin for decoder overshoot.
    EXPECT_LE(peak, 1.01f);
  }
}

TEST(AudioDecoder, MatchingFormatIsHandedOutUnchanged) {
  // Mono 16-bit 44.1 kHz asked as such: the bytes are exactly ffmpeg's raw PCM.
  const std::string path = AudioOnlyWav();
  const std::string raw = TempDir() + "/pcm.raw";
  // ffmpeg's raw signed 16-bit little-endian output is the byte-exact reference.
  ASSERT_EQ(RunCommand("ffmpeg -nostdin -v error -y -i " + ShellQuote(path) + " -f s16le -c:a pcm_s16le " +
                       ShellQuote(raw)),
            0);
  std::ifstream f(raw, std::ios::binary);
  const std::vector<uint8_t> expected((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  TFFDecoder dec;
  dec.SetDesireAudioChannels(1);
  ASSERT_TRUE(dec.LoadFile(path));
  ASSERT_TRUE(dec.DecodeAudio());
  EXPECT_EQ(dec.WaveInfo().PTS, 0);
  // Duration is in microseconds: Size / 2 bytes per sample / 44100 per second × 1000000. For
  // example, a Size of 4410 gives 500000 × 4410 / 44100 = 50000 µs. Multiplying before dividing
  // keeps the integer result exact.
  EXPECT_EQ(dec.WaveInfo().Duration,
            (1000000 / 2) * static_cast<int64_t>(dec.WaveInfo().Size) / (44100 * 1));
  // Reopening the file makes ReadAll start from the first block again, not after the one already
  // decoded.
  dec.CloseFile();
  ASSERT_TRUE(dec.LoadFile(path));
  EXPECT_EQ(ReadAll(dec), expected);
}

TEST(AudioDecoder, ReadAudioServesOneBlockInPieces) {
  TFFDecoder dec;
  ASSERT_TRUE(dec.LoadFile(AudioOnlyWav()));
  // A null buffer only asks how many bytes the current block holds. A count larger than the block
  // returns just the block, not more.
  const int peek = dec.ReadAudio(nullptr, 1 << 30);
  ASSERT_GT(peek, 0);
  EXPECT_EQ(peek, dec.WaveInfo().Size) << "a larger count gives what the block holds";
  EXPECT_EQ(dec.ReadAudio(nullptr, 1 << 30), peek) << "without a buffer nothing is consumed";
  std::vector<uint8_t> first(10);
  EXPECT_EQ(dec.ReadAudio(first.data(), 10), 10);
  // Reading 10 bytes advances the position in the block by 10; peeking again shows what is left.
  EXPECT_EQ(dec.ReadAudio(nullptr, 1 << 30), peek - 10);
  EXPECT_EQ(memcmp(first.data(), dec.WaveInfo().Buffer, 10), 0);
  std::vector<uint8_t> rest(peek);
  // Asking for more than remains returns only the rest of the current block.
  EXPECT_EQ(dec.ReadAudio(rest.data(), peek), peek - 10);
  EXPECT_EQ(memcmp(rest.data(), dec.WaveInfo().Buffer + 10, peek - 10), 0);
}

TEST(AudioDecoder, SeekDropsTheRestOfTheBlock) {
  TFFDecoder dec;
  ASSERT_TRUE(dec.LoadFile(AudioOnlyWav()));
  uint8_t buf[16];
  ASSERT_EQ(dec.ReadAudio(buf, sizeof buf), 16);
  ASSERT_TRUE(dec.Seek(1000000));
  // A seek discards the partly read block, so no audio is ready until the next decode.
  EXPECT_FALSE(dec.WaveInfo().Ready);
  ASSERT_TRUE(dec.DecodeAudio());
  // The first block after the seek starts within 50 ms of 1 s.
  EXPECT_NEAR(static_cast<double>(dec.WaveInfo().PTS), 1000000.0, 50000.0);
  EXPECT_GT(dec.ReadAudio(buf, sizeof buf), 0);
}

TEST(AudioDecoder, NoAudioStream) {
  TFFDecoder dec;
  ASSERT_TRUE(dec.LoadFile(VideoOnlyMp4()));
  EXPECT_FALSE(dec.DecodeAudio());
  EXPECT_EQ(dec.LastErrMsg(), "no audio stream.");
  // Without an audio stream ReadAudio returns -1 rather than 0.
  EXPECT_EQ(dec.ReadAudio(nullptr, 100), -1);
}

TEST(AudioDecoder, ChangingTheChannelCountMidwayRebuildsTheConversion) {
  // Stereo input kept as stereo first, then asked as mono: the output must really be mono.
  TFFDecoder dec;
  ASSERT_TRUE(dec.LoadFile(AudioOnlyM4a()));
  // The rate is set after loading to the input's own 48 kHz, so the later change touches only the
  // channel count.
  dec.SetDesireAudioSampleRate(48000);
  ASSERT_TRUE(dec.DecodeAudio());
  EXPECT_EQ(dec.WaveInfo().Channels, 2);
  // Changing the channel count between blocks; every following block must come out mono.
  dec.SetDesireAudioChannels(1);
  EXPECT_EQ(dec.DesireAudioChannels(), 1);
  std::vector<int16_t> mono;
  for (int i = 0; i < 40 && dec.DecodeAudio(); ++i) {
    const TWaveInfo& w = dec.WaveInfo();
    ASSERT_EQ(w.Channels, 1);
    ASSERT_EQ(w.Size % 2, 0);
    // One AAC frame is 1024 samples; with the resampler's own delay a block holds about that many.
    ASSERT_LE(w.Size, 2 * 1024 * 2) << "a mono block cannot hold stereo's worth of bytes";
    const size_t at = mono.size();
    mono.resize(at + w.Size / 2);
    memcpy(mono.data() + at, w.Buffer, w.Size);
  }
  // About 40 blocks of roughly 1024 samples each give well over 20000 mono samples for the
  // frequency check.
  ASSERT_GT(mono.size(), 20000u);
  EXPECT_NEAR(EstimateFrequency(mono, 48000, 1, 0), 440.0, 440 * 0.03);
}

TEST(StillImage, Image2IsDecodedOnceAndCannotSeek) {
  const std::string png = MakeMedia("dec-still.png", "-f lavfi -i testsrc=size=64x48:rate=1 -frames:v 1");
  LogCapture log;
  TFFDecoder dec;
  // The image2 format is named explicitly when loading the PNG.
  ASSERT_TRUE(dec.LoadFile(png, "image2")) << dec.LastErrMsg();
  EXPECT_EQ(dec.FormatName(), "image2");
  EXPECT_FALSE(dec.Seek(0));
  // An image2 source refuses seeking, with a message that is also logged once at info level.
  EXPECT_EQ(dec.LastErrMsg(), "\"image2\" format cannot to be seeked.");
  EXPECT_EQ(log.Count("\"image2\" format cannot to be seeked.", llInfo), 1);
  ASSERT_TRUE(dec.Decode());
  TBitmap first;
  ASSERT_TRUE(dec.CopyToBitmap(first));
  EXPECT_EQ(first.Width(), 64);
  ASSERT_TRUE(dec.Decode()) << "a still image gives the same picture again";
  TBitmap second;
  ASSERT_TRUE(dec.CopyToBitmap(second));
  // Both bitmaps are compared in full, padding included, to show the second decode repeats the
  // same picture.
  EXPECT_EQ(std::vector<uint8_t>(first.Data(), first.Data() + first.Stride() * first.Height()),
            std::vector<uint8_t>(second.Data(), second.Data() + second.Stride() * second.Height()));
}
