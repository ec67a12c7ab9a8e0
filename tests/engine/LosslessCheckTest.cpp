// The pieces of the lossless proof: frame digests in the rawvideo/PCM layout, which encoders count
// as lossless, the words a filter chain's changes get, the comparison, the framemd5 text and the
// WebM header's version.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "common/Fixtures.h"
#include "engine/LosslessCheck.h"
#include "engine/WebmHeader.h"
#include "runtime/FFPointers.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/md5.h>
#include <libavutil/opt.h>
}

using namespace tellamo;

namespace {

// Builds the reference digest as one MD5 over the whole vector. A hasher result equal to it proves
// the hasher fed exactly these bytes, in this order.
TFrameDigest Md5Of(const std::vector<uint8_t>& bytes) {
  TFrameDigest d{};
  av_md5_sum(d.data(), bytes.data(), bytes.size());
  return d;
}

// Allocates a YUV420P frame with rows aligned to `align` bytes. It fills every byte of each row up
// to its line size, padding included, with a pattern that depends on plane, column and row. The
// chroma planes get (height + 1) / 2 rows, so a height of 6 gives 3.
TFramePtr VideoFrame(int width, int height, int align) {
  TFramePtr f(av_frame_alloc());
  f->format = AV_PIX_FMT_YUV420P;
  f->width = width;
  f->height = height;
  EXPECT_GE(av_frame_get_buffer(f.get(), align), 0);
  for (int p = 0; p < 3; ++p) {
    const int rows = p ? (height + 1) / 2 : height;
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < f->linesize[p]; ++x) f->data[p][y * f->linesize[p] + x] = static_cast<uint8_t>(p * 50 + x * 3 + y);
  }
  return f;
}

TEST(FrameHasherTest, PictureDigestIgnoresLinePaddingAndIsTheMd5OfThePackedPlanes) {
  // 10x6 with rows padded to 64 bytes: the padding holds bytes that are no part of the picture.
  TFramePtr padded = VideoFrame(10, 6, 64);
  // The test needs real padding: with align 64 a 10-byte luma row gets a line size above 10, and
  // the bytes past column 9 are the ones the later checks flip.
  ASSERT_GT(padded->linesize[0], 10);
  std::vector<uint8_t> packed;
  for (int p = 0; p < 3; ++p) {
    // Packs only the visible samples, row by row: 10x6 luma, then two 5x3 chroma planes. That is
    // 60 + 15 + 15 = 90 bytes, which is also the count Digest must return.
    const int w = p ? 5 : 10, h = p ? 3 : 6;
    for (int y = 0; y < h; ++y)
      packed.insert(packed.end(), padded->data[p] + y * padded->linesize[p], padded->data[p] + y * padded->linesize[p] + w);
  }
  TFrameHasher hasher;
  TFrameDigest digest{};
  EXPECT_EQ(hasher.Digest(*padded, AVMEDIA_TYPE_VIDEO, digest), 10 * 6 + 2 * 5 * 3);
  EXPECT_EQ(digest, Md5Of(packed));
  // One changed sample inside the picture changes the digest; one in the padding does not.
  TFrameDigest again{};
  // The last byte of luma row 0 lies in the padding, since the line size is above 10. Flipping all
  // its bits must leave the digest as it was.
  padded->data[0][padded->linesize[0] - 1] ^= 0xFF;
  hasher.Digest(*padded, AVMEDIA_TYPE_VIDEO, again);
  EXPECT_EQ(again, digest);
  // Byte 3 of row 0 is a visible luma sample, so a one-bit change there must show in the digest.
  padded->data[0][3] ^= 1;
  hasher.Digest(*padded, AVMEDIA_TYPE_VIDEO, again);
  EXPECT_NE(again, digest);
}

TEST(FrameHasherTest, PlanarSoundHashesAsItsInterleavedSamples) {
  const int samples = 5;
  TFramePtr planar(av_frame_alloc()), packed(av_frame_alloc());
  for (AVFrame* f : {planar.get(), packed.get()}) {
    f->nb_samples = samples;
    f->sample_rate = 48000;
    av_channel_layout_default(&f->ch_layout, 2);
  }
  planar->format = AV_SAMPLE_FMT_S16P;
  packed->format = AV_SAMPLE_FMT_S16;
  ASSERT_GE(av_frame_get_buffer(planar.get(), 0), 0);
  ASSERT_GE(av_frame_get_buffer(packed.get(), 0), 0);
  auto* left = reinterpret_cast<int16_t*>(planar->extended_data[0]);
  auto* right = reinterpret_cast<int16_t*>(planar->extended_data[1]);
  auto* both = reinterpret_cast<int16_t*>(packed->extended_data[0]);
  // Writes each sample into its planar channel and into the packed buffer at 2s (left) and 2s+1
  // (right). This is the interleaved order the planar digest is expected to use.
  for (int s = 0; s < samples; ++s) {
    left[s] = static_cast<int16_t>(100 + s);
    right[s] = static_cast<int16_t>(-7 * s);
    both[2 * s] = left[s];
    both[2 * s + 1] = right[s];
  }
  TFrameHasher hasher;
  TFrameDigest a{}, b{};
  // Both layouts hash the same samples: 5 samples x 2 channels x 2 bytes = 20 bytes each, so both
  // give one digest.
  EXPECT_EQ(hasher.Digest(*planar, AVMEDIA_TYPE_AUDIO, a), samples * 2 * 2);
  EXPECT_EQ(hasher.Digest(*packed, AVMEDIA_TYPE_AUDIO, b), samples * 2 * 2);
  EXPECT_EQ(a, b);
  // The packed buffer's first 20 bytes are the exact input the planar digest must equal.
  std::vector<uint8_t> bytes(reinterpret_cast<uint8_t*>(both), reinterpret_cast<uint8_t*>(both) + samples * 4);
  EXPECT_EQ(a, Md5Of(bytes));
}

struct TEncoderCase {
  const char* Encoder;
  const char* Option;  // "name=value" set on the encoder's private options, or ""
  bool Lossless;
};

TEST(LosslessEncodingTest, CodecsAndLosslessModes) {
  const TEncoderCase cases[] = {
      {"ffv1", "", true},
      {"flac", "", true},
      {"alac", "", true},
      {"pcm_s16le", "", true},
      {"pcm_s24le", "", true},
      {"pcm_mulaw", "", false},
      {"aac", "", false},
      {"mpeg4", "", false},
      {"libx264", "", false},
      {"libx264", "qp=0", true},
      {"libx264", "crf=0", true},
      {"libx264", "crf=18", false},
      {"libx265", "x265-params=lossless=1", true},
      {"libx265", "x265-params=crf=20:lossless=0", false},
      {"libx265", "x265-params=crf=28", false},
      {"libvpx-vp9", "lossless=1", true},
      {"libvpx-vp9", "", false},
  };
  // For each encoder only a context is allocated and the private option set, and nothing is
  // opened. So IsLosslessEncoding has to decide from the codec and its option values alone; an
  // encoder missing from the libraries fails the assert.
  for (const TEncoderCase& c : cases) {
    SCOPED_TRACE(std::string(c.Encoder) + " " + c.Option);
    const AVCodec* codec = avcodec_find_encoder_by_name(c.Encoder);
    ASSERT_NE(codec, nullptr);
    TCodecContextPtr ctx(avcodec_alloc_context3(codec));
    ASSERT_TRUE(ctx);
    if (*c.Option) {
      const std::string option = c.Option;
      // Splits at the first '=' only, so "x265-params=crf=20:lossless=0" sets x265-params to
      // "crf=20:lossless=0".
      const size_t eq = option.find('=');
      ASSERT_GE(av_opt_set(ctx->priv_data, option.substr(0, eq).c_str(), option.substr(eq + 1).c_str(), 0), 0);
    }
    EXPECT_EQ(IsLosslessEncoding(*ctx), c.Lossless);
  }
}

TEST(FilterChainChangesTest, NamesWhatTheFiltersDo) {
  const struct {
    const char* Chain;
    std::vector<std::string> Changes;
  } cases[] = {
      {"", {}},
      {"crop=100:100:10:10:exact=1", {"cropped"}},
      {"crop=100:100:10:10,scale=size=64x64", {"cropped", "scaled"}},
      {"setsar=1,null", {}},
      {"[in]pad=w=400:h=300:x=(ow-iw)/2[p];[p]crop=10:10[out]", {"padded", "cropped"}},
      {"subtitles=filename='a,b;c.srt':si=0,crop=2:2", {"subtitles burned in", "cropped"}},
      {"hue=s=0,hue=h=10", {"filtered"}},
      {"volume=2", {"filtered"}},
      {"anull,asetpts=N/SR/TB", {}},
  };
  // Each chain maps to its change words in the order first met, with no word twice. The two hue
  // filters give one "filtered", while setsar, null, anull and asetpts give none. In the subtitles
  // case, the commas and semicolon inside the quoted argument do not split the chain.
  for (const auto& c : cases) EXPECT_EQ(FilterChainChanges(c.Chain), c.Changes) << c.Chain;
}

TEST(LosslessCheckTest, ComparesEachStreamFrameByFrame) {
  TFrameDigest a{}, b{}, c{};
  a[0] = 1;
  b[0] = 2;
  c[0] = 3;
  TLosslessCheck check;
  // Sent holds, per stream, the digests of the frames handed to the encoder: three video frames
  // for stream 0 and two audio frames for stream 1.
  check.AddStream(0, AVMEDIA_TYPE_VIDEO).Sent = {a, b, c};
  check.AddStream(1, AVMEDIA_TYPE_AUDIO).Sent = {c, c};
  TDecodedFile file;
  file.Streams.resize(2);
  // FileIndex ties each decoded stream to the sent stream with that index.
  file.Streams[0].FileIndex = 0;
  file.Streams[1].FileIndex = 1;
  const struct {
    std::vector<TFrameDigest> Video, Audio;
    const char* Verdict;
  } cases[] = {
      {{a, b, c}, {c, c}, "verified"},
      {{a, c, c}, {c, c}, "differs at frame 1"},
      {{a, b}, {c, c}, "differs at frame 2"},        // a frame lost
      {{a, b, c, c}, {c, c}, "differs at frame 3"},  // one too many
      {{a, b, c}, {c, a}, "differs at frame 1"},     // the sound differs
      {{a, b, c}, {}, "differs at frame 0"},
  };
  // The verdict names the first frame index where decoded and sent digests differ, or where one
  // list ends. With {a, b} decoded against {a, b, c} sent, frame 2 is the missing one. The detail
  // text is filled exactly when the verdict is not "verified".
  for (const auto& k : cases) {
    file.Streams[0].Digests = k.Video;
    file.Streams[1].Digests = k.Audio;
    std::string detail;
    EXPECT_EQ(check.Compare(file, detail), k.Verdict);
    EXPECT_EQ(detail.empty(), std::string(k.Verdict) == "verified") << detail;
  }
  // Sound decoded in the container's own packets is compared in the pieces the encoder got.
  file.Streams[0].Digests = {a, b, c};
  file.Streams[1].Digests = {a, b, a};
  // With HasPieces set, Pieces rather than Digests are compared to the sent frames. So the decoded
  // {a, b, a} does not matter as long as Pieces matches the sent {c, c}.
  file.Streams[1].HasPieces = true;
  file.Streams[1].Pieces = {c, c};
  std::string pieces;
  EXPECT_EQ(check.Compare(file, pieces), "verified") << pieces;
  file.Streams[1].Pieces = {c, c, a};  // a rest that made no whole piece
  EXPECT_EQ(check.Compare(file, pieces), "differs at frame 2");
  // A stream missing from the decoded file differs from its first frame.
  file.Streams.pop_back();
  std::string detail;
  EXPECT_EQ(check.Compare(file, detail), "differs at frame 0");
  EXPECT_NE(detail.find("stream #1 (audio)"), std::string::npos) << detail;
}

TEST(LosslessCheckTest, ChangesMakeTheVerdictOnceEach) {
  TLosslessCheck check;
  EXPECT_EQ(check.ChangeVerdict(), "");
  // Each change word is kept once, in the order first added; the second "cropped" adds nothing.
  // With no words, the verdict is empty.
  check.AddChange("cropped");
  check.AddChange("volume changed");
  check.AddChange("cropped");
  EXPECT_EQ(check.ChangeVerdict(), "not lossless: cropped, volume changed");
}

TEST(FrameMd5TextTest, HeaderAndLinesInTheFramemd5Layout) {
  TDecodedFile file;
  TDecodedStream video;
  video.FileIndex = 0;
  video.SidecarIndex = 0;
  video.Type = AVMEDIA_TYPE_VIDEO;
  video.TimeBase = {1, 25};
  video.CodecName = "rawvideo";
  video.Width = 320;
  video.Height = 240;
  video.Sar = {1, 1};
  TDecodedStream audio;
  audio.FileIndex = 1;
  audio.SidecarIndex = 1;
  audio.Type = AVMEDIA_TYPE_AUDIO;
  audio.TimeBase = {1, 44100};
  audio.CodecName = "pcm_s16le";
  audio.SampleRate = 44100;
  audio.LayoutName = "mono";
  file.Streams = {video, audio};
  TFrameDigest d{};
  d[15] = 0xab;
  // Each line holds the stream index, one timestamp printed as both dts and pts, the duration, the
  // size and the digest. Lines print in the order given, not grouped by stream.
  file.Lines = {{0, 0, 1, 115200, d}, {1, 0, 4608, 9216, d}, {0, 1, 1, 115200, d}};
  // The header lists, per stream, its time base, type and codec, then dimensions and aspect for
  // video, or sample rate and layout name for sound. Columns are right-aligned, and the digest
  // prints as 32 hex digits, so d[15] = 0xab ends in "ab".
  const std::string expected =
      "#format: frame checksums\n#version: 2\n#hash: MD5\n#software: " LIBAVFORMAT_IDENT "\n"
      "#tb 0: 1/25\n#media_type 0: video\n#codec_id 0: rawvideo\n#dimensions 0: 320x240\n#sar 0: 1/1\n"
      "#tb 1: 1/44100\n#media_type 1: audio\n#codec_id 1: pcm_s16le\n#sample_rate 1: 44100\n"
      "#channel_layout_name 1: mono\n"
      "#stream#, dts,        pts, duration,     size, hash\n"
      "0,          0,          0,        1,   115200, 000000000000000000000000000000ab\n"
      "1,          0,          0,     4608,     9216, 000000000000000000000000000000ab\n"
      "0,          1,          1,        1,   115200, 000000000000000000000000000000ab\n";
  EXPECT_EQ(FrameMd5Text(file), expected);
}

// Reads the whole file as bytes; a file that cannot be opened reads as an empty string.
std::string Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(WebmHeaderTest, RaisesOnlyAWebmHeadersDocTypeVersion) {
  using tellamo::testing::TempDir;
  const std::string dir = TempDir();
  // The header as the libraries' WebM muxer writes it, then the start of a segment.
  const std::string webm = std::string("\x1a\x45\xdf\xa3\x9f\x42\x86\x81\x01\x42\xf7\x81\x01\x42\xf2\x81\x04\x42\xf3\x81"
                                       "\x08\x42\x82\x84webm\x42\x87\x81\x02\x42\x85\x81\x02\x18\x53\x80\x67\x01\x02\x03",
                                       43);
  std::string raised = webm;
  // Builds the expected result for the webm case: the same bytes with byte 31 set to 4.
  raised[31] = '\x04';
  std::string matroska = webm;
  // Overwrites four bytes at offset 24, giving the header the other doc type this case stands for.
  matroska.replace(24, 4, "mkvx");
  const struct {
    const char* Name;
    std::string Before, After;
  } cases[] = {
      {"webm", webm, raised},          // version 2 becomes 4; the read version stays 2
      {"raised", raised, raised},      // already 4: untouched
      {"matroska", matroska, matroska},  // another doc type: untouched
      {"short", webm.substr(0, 20), webm.substr(0, 20)},
  };
  // Each case writes its bytes to a fresh file and expects 0 from the raise, also where the file
  // is left untouched. The 20-byte cut, which ends inside the header, is such a case.
  for (const auto& c : cases) {
    const std::string path = dir + "/" + c.Name;
    std::ofstream(path, std::ios::binary) << c.Before;
    EXPECT_EQ(RaiseWebmDocTypeVersion(path), 0) << c.Name;
    EXPECT_EQ(Bytes(path), c.After) << c.Name;
  }
  // Only a file that cannot be opened makes the call return a negative value.
  EXPECT_LT(RaiseWebmDocTypeVersion(dir + "/missing"), 0);
}

}  // namespace
