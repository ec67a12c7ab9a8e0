#pragma once
// The proof that a lossless output holds what went into its encoders. While a job encodes, the
// MD5 of every frame handed to a lossless encoder is kept; once the file is written it is decoded
// again and the decoded frames' MD5s must be the same ones, in the same order. A job that changed
// the pictures or the sound on purpose (a crop, a scale, a downmix, ...) is "not lossless" and
// says why. The same decoding gives the framemd5 sidecar.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/md5.h>
#include <libavutil/rational.h>
}

struct AVCodecContext;
struct AVFrame;

namespace tellamo {

using TFrameDigest = std::array<uint8_t, 16>;

// MD5 of a decoded frame's samples in the layout the rawvideo and PCM codecs give them (what
// the framemd5 muxer hashes): a picture's planes row by row without padding, sound interleaved.
class TFrameHasher {
 public:
  TFrameHasher();
  ~TFrameHasher();
  TFrameHasher(const TFrameHasher&) = delete;
  TFrameHasher& operator=(const TFrameHasher&) = delete;
  // The byte count of the laid-out frame, or -1 for a frame that has no such layout.
  int Digest(const AVFrame& frame, AVMediaType type, TFrameDigest& digest);
  // The bytes the last Digest hashed.
  const std::vector<uint8_t>& Bytes() const { return FBytes; }

 private:
  struct TMd5Deleter {
    void operator()(AVMD5* p) const { av_free(p); }
  };
  std::unique_ptr<AVMD5, TMd5Deleter> FMd5;
  std::vector<uint8_t> FBytes;
};

// "d41d8cd98f00b204e9800998ecf8427e"
std::string DigestText(const TFrameDigest& digest);

// Whether the opened encoder makes a lossless stream: codecs that are lossless by nature (FFV1,
// FLAC, ALAC, PCM, PNG, ...), x264 at quantiser 0 (qp 0 or crf 0), x265 with lossless=1 in its
// parameters, and the encoders with a lossless switch (libvpx-vp9, libaom-av1) when it is on.
bool IsLosslessEncoding(const AVCodecContext& enc);

// The changes a filter chain ("-vf"/"-af" text) makes on purpose, in the words of the result
// ("cropped", "scaled", "padded", "subtitles burned in", "filtered"); filters that only retag
// the frames (setsar, setdar, null, anull, copy, setpts, asetpts) change nothing.
std::vector<std::string> FilterChainChanges(const std::string& chain);

// What one output stream under check got: the digests of its encoder's frames.
struct TCheckedStream {
  int OutputIndex = 0;  // stream index in the output file
  AVMediaType Type = AVMEDIA_TYPE_UNKNOWN;
  std::vector<TFrameDigest> Sent;
  std::vector<int> Sizes;  // the bytes of each frame as hashed
};

// Per audio stream of a file (by stream index): the byte counts of its encoder's frames. A
// container may cut sound into packets of its own (WAV does), so the decoded sound is hashed
// again in the pieces the encoder got.
using TAudioPieces = std::map<int, std::vector<int>>;

// The decoded video and audio frames of a written file, in the framemd5 muxer's terms.
struct TDecodedStream {
  int FileIndex = 0;       // stream index in the file
  int SidecarIndex = 0;    // the stream's number in the sidecar: video streams first, then audio
  AVMediaType Type = AVMEDIA_TYPE_UNKNOWN;
  AVRational TimeBase{1, 1};  // of the sidecar's timestamps
  std::string CodecName;   // "rawvideo", "pcm_s16le", ...
  int Width = 0, Height = 0;
  AVRational Sar{0, 1};
  int SampleRate = 0;
  std::string LayoutName;  // "stereo"
  std::vector<TFrameDigest> Digests;
  // Sound hashed in the encoder's pieces (TAudioPieces), when asked for; a rest that makes no
  // whole piece is one last digest.
  std::vector<TFrameDigest> Pieces;
  bool HasPieces = false;
};
struct TDecodedLine {
  int Stream = 0;  // position in TDecodedFile::Streams
  int64_t Pts = 0, Duration = 0;
  int Size = 0;
  TFrameDigest Digest{};
};
struct TDecodedFile {
  std::vector<TDecodedStream> Streams;
  std::vector<TDecodedLine> Lines;  // in the framemd5 muxer's order: by time, then by stream
  std::string Error;                // why decoding stopped early; "" when it reached the end
};

// Decodes every video and audio stream of `path`. `stopped` is asked between packets; when it
// answers true decoding ends with Error "stopped".
// `pieces` names the audio streams whose sound is also hashed in the encoder's pieces.
TDecodedFile DecodeFileChecksums(const std::string& path, const std::function<bool()>& stopped,
                                 const TAudioPieces& pieces = {});

// The file's frame checksums in the framemd5 format of the ffmpeg program (version 2, MD5).
std::string FrameMd5Text(const TDecodedFile& file);

// The check of one output file.
class TLosslessCheck {
 public:
  // A stream whose encoder is lossless: its frames are recorded.
  TCheckedStream& AddStream(int outputIndex, AVMediaType type);
  // A deliberate change ("cropped"); each reason counts once, in the order given.
  void AddChange(const std::string& reason);
  // Records the digest of a frame handed to the encoder of `stream`.
  void Record(TCheckedStream& stream, const AVFrame& frame);

  bool Empty() const { return FStreams.empty(); }
  // The pieces of every checked audio stream.
  TAudioPieces AudioPieces() const;
  // "not lossless: <reasons>" when a change was made, else "" (the file must be compared).
  std::string ChangeVerdict() const;
  // "verified" when every stream under check decodes to the frames its encoder got, else
  // "differs at frame N" (N counted from 0 within the first stream that differs); `detail`
  // names the stream and what differed.
  std::string Compare(const TDecodedFile& file, std::string& detail) const;

 private:
  std::vector<std::unique_ptr<TCheckedStream>> FStreams;
  std::vector<std::string> FChanges;
  TFrameHasher FHasher;
};

}  // namespace tellamo
