#pragma once
// The video path of a conversion job: decoding, the input hooks (frame hook, bitmap hook,
// -vhook modules), the output's filter chain, frame-rate control, the output and preview hooks,
// encoding, the statistics file and the final drain of a video encoder.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/FFmpegOptions.h"
#include "engine/PathHost.h"
#include "engine/TaskRecords.h"
#include "engine/TranscodeRecords.h"
#include "filters/VideoFilterChain.h"
#include "runtime/FFPointers.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

namespace tellamo {

class TEncodeWorker;

// Linear-blend deinterlacing of an 8-bit planar YUV or grey picture: every line becomes
// (1, 2, 1) / 4 of itself and its neighbours, so both fields blend without a frame of delay.
// Negative (AVERROR(EINVAL)) for other pixel formats.
int DeinterlacePicture(uint8_t* const dst[4], const int dstLinesize[4], const uint8_t* const src[4],
                       const int srcLinesize[4], AVPixelFormat pixFmt, int width, int height);

// The filters that stand a picture up as a player shows it, from a stream's display matrix
// (nine 16.16 / 2.30 fixed-point values): "transpose=clock", "transpose=cclock", "hflip,vflip",
// a mirror ("hflip" or "vflip") after the turn, "rotate=..." for an angle off the quarter turns;
// "" for no matrix or one that changes nothing. `quarterTurns` becomes the clockwise quarter
// turns the filters make (0 to 3; odd ones swap the picture's width and height).
std::string UprightFilters(const int32_t* displayMatrix, int& quarterTurns);

// Gives `out` the display matrix of `in`, so that players turn its pictures as they turned the
// input's: for a copied stream and for pictures encoded as stored (-noautorotate). False only
// when memory runs out.
bool CarryDisplayMatrix(const AVStream& in, AVStream& out);

// Encoder parameter helper for transcode initialisation: when the encoder lists pixel formats
// and the context's is not among them, the best listed one (with the incompatibility warning).
void ChoosePixelFormat(TFFmpegOptions& job, AVCodecContext* enc_ctx, const AVCodec* codec);

// The pictures an H.264 profile named in the encoder options takes: the widest bit depth and
// whether 4:2:2 is allowed (4:2:0 always is). Title is empty when the profile sets no limit
// (other codecs, no profile, High 4:4:4).
struct TProfileFormatLimit {
  std::string Title;  // "H.264 Main"
  int MaxDepth = 0;
  bool Allows422 = false;
};
TProfileFormatLimit ProfileFormatLimit(AVCodecID codecId, const char* profile);

// Whether a pixel format fits the profile: planar YUV within its depth and chroma subsampling.
bool ProfileTakesFormat(const TProfileFormatLimit& limit, AVPixelFormat fmt);

// "10-bit 4:2:0", "8-bit 4:4:4", "8-bit grey", "8-bit RGB": the words a message uses for a format.
std::string DescribePixelFormat(AVPixelFormat fmt);

// When the encoder's profile limits the pictures and the context's format is beyond it, the
// closest format the encoder lists within the limit (full range only for a full-range source).
// False, with a message naming the profile and the format, when an explicit format is beyond it.
bool FitPixelFormatToProfile(TFFmpegOptions& job, AVCodecContext* enc_ctx, const AVCodec* codec,
                             const TProfileFormatLimit& limit, bool explicitFormat, std::string& error);

// The frame-rate control of EncodeVideoFrame: how many times a picture is written.
// `sync_opts` may move (variable frame rate, pass-through). The sync method must be resolved
// (0, 1 or 2).
int VideoSyncFrameCount(int method, double sync_ipts, double duration, int64_t& sync_opts);

// The time (encoder ticks) frame-rate control places a picture at: `sync_ipts` less the lag the
// output's first picture had behind a tick of the grid. The first call (`set` false) measures the
// lag (0 for a first picture before the output's start) and sets `set`.
double OutputGridTime(double& lag, bool& set, double sync_ipts);

class TVideoPath {
 public:
  explicit TVideoPath(TPathHost& host);
  ~TVideoPath();
  TVideoPath(const TVideoPath&) = delete;
  TVideoPath& operator=(const TVideoPath&) = delete;

  // The video part of transcode initialisation for an encoded stream: pixel format (the input's
  // when none was asked for, then one the encoder lists), size, resampling fields, frame rate
  // (the input's, or 25; the nearest the encoder lists unless forced) and time base, the
  // high-rate warning, forced key frame times in encoder ticks, then the filter chain. Returns 0,
  // or a negative code with `error` set ("Error opening filters: ..." for the chain).
  int SetUpEncoder(TInputStream& ist, TOutputStream& ost, const AVOutputFormat* ofmt, std::string& error);
  // What the path itself does to the stream's pictures on their way to the encoder, in words:
  // "rotated" (stood up by the display matrix), "colours converted" (tone mapping, a disc's
  // matrix). Empty when the pictures reach the encoder as decoded.
  std::vector<std::string> PictureChanges(const TInputStream& ist, const TOutputStream& ost) const;

  // Builds the output's filter chain: buffer → [scale to the encoder size] → the stream's
  // filter text (native stages included) → sink in the encoder's pixel format. Sets the
  // encoder's size and sample aspect ratio from the chain's output. On failure returns a
  // negative code with `error` = "Error opening filters: " and the reason.
  int BuildVideoFilterGraph(TInputStream& ist, TOutputStream& ost, std::string& error);

  // Sends the packet (nullptr or empty drains the decoder) and runs every decoded picture
  // through the input hooks, the filter chains and EncodeVideoFrame of the accepting outputs.
  // pktPts / pktDts are the packet times carried by the loop (µs) and are updated for the next
  // call. Returns the bytes consumed (the whole packet) or a negative code.
  int DecodeVideoPacket(TInputStream& ist, const AVPacket* pkt, bool& gotOutput, int64_t& pktPts, int64_t& pktDts);

  // Deinterlacing and the input hooks; when a copy was made it replaces the frame's picture.
  void pre_process_video_frame(TInputStream& ist, AVFrame* picture);

  // Bitmap round trip of a video hook. Returns the ready flag: the converter's bitmap matches
  // the picture. The rows of the bitmap that the handler changed are written back into the
  // picture, or, when `target` is given, into the picture it returns (a writable copy of
  // `picture`, made only then; nullptr when it could not be made).
  bool RunVideoHook(THookSide side, TPicture& picture, AVPixelFormat pixFmt, int width, int height, int frameNumber,
                    int64_t pts, const std::function<TPicture*()>& target = nullptr);

  // Frame-rate control, output and post hooks, encoding. frameSize receives the bytes written.
  void EncodeVideoFrame(TOutputFile& of, TOutputStream& ost, TInputStream& ist, AVFrame* picture, int& frameSize,
                        double quality);

  // Output hooks on a copy of the picture, which then replaces it. Returns the ready flag.
  bool RunOutputHooks(AVFrame* picture, AVCodecContext* enc, int frameNumber, int64_t pts);
  void RunPostHooks(AVFrame* picture, AVCodecContext* enc, bool ready, int64_t pts, int frameNumber);

  void WriteVideoStats(TOutputFile& of, TOutputStream& ost, int frameSize);

  // End of the stream: filters out what the chain still holds, encodes it, then drains the
  // encoder.
  void FlushVideoEncoder(TOutputFile& of, TOutputStream& ost);

  // Frees the chain and the frames the path keeps for an output stream.
  void ReleaseStream(const TOutputStream& ost);

  // Stops the threads that encode pictures (pictures not encoded yet are dropped): after this
  // only the caller's thread uses the video encoders, which may then be closed. The end of a
  // stream (FlushVideoEncoder) stops its thread itself.
  void StopEncodeWorkers();

  // The output's chain, or nullptr before BuildVideoFilterGraph.
  TVideoFilterChain* FilterChain(const TOutputStream& ost);

 private:
  struct TOutState {
    std::unique_ptr<TVideoFilterChain> chain;
    TVideoFilterChainConfig config;  // as first built, for the decoder's first picture size
    std::string swsFlags;            // "flags=0x..." of the output
    std::string colourFilters;       // the colour plan's conversion, put in front of the filters
    TFramePtr filtered;
    TFramePtr work;
    // Frame-rate control of a span with a start (-ss): how far (in encoder ticks, less than one)
    // the first picture lay after a tick of the output's grid. Every picture is placed that much
    // earlier, so that the pictures fall on the grid and the first one on its tick (a start
    // between two pictures would otherwise put each picture half-way between two ticks).
    double gridLag = 0;
    bool gridSet = false;
    // What the encoder reported for its last packet, for the statistics file.
    int quality = 0;
    int pict_type = AV_PICTURE_TYPE_NONE;
    uint64_t error0 = 0;
    // The two-pass statistics written last: encoders that hand theirs over only at the end
    // (libvpx) are written once more then, the others not twice.
    std::string statsWritten;
  };
  // The colours of the output (see engine/ColourPlan.h): the conversion its chain gets, the
  // description the encoder writes, and for kept HDR the metadata the encoder and muxer get.
  void PlanOutputColours(const TInputStream& ist, TOutputStream& ost, const AVOutputFormat* ofmt);
  // Kept HDR: the source's mastering display and content light metadata (from the container,
  // else from the first picture) to the encoder's parameters and the output stream.
  void PassHdrMetadata(const TInputStream& ist, TOutputStream& ost);
  // The output's frame rate and the encoder's time base (with the high-rate warning).
  void SetUpFrameRate(const TInputStream& ist, TOutputStream& ost, const AVOutputFormat* ofmt);
  // A pool-backed frame with the layout of (fmt, w, h), or nullptr when out of memory. With
  // `linesizes` its planes have those row lengths (non-negative), else the format's own.
  TFramePtr HookCopyFrame(TBufferPoolPtr& pool, int& poolSize, AVPixelFormat fmt, int width, int height,
                          const int* linesizes = nullptr);
  // A writable copy of a decoded picture and its properties from the input pool, laid out as the
  // picture is so that each plane is copied in one piece; nullptr when it cannot be made.
  TFramePtr PictureCopy(const AVFrame& picture);
  // The input hooks: the video hook alone on the decoded picture (copied only when the handler
  // drew), or deinterlacing and every hook on a copy.
  void RunInputVideoHook(TInputStream& ist, AVFrame* picture);
  void RunInputHooksOnCopy(TInputStream& ist, AVFrame* picture);
  // The input hook's drawer on the picture in its own format (on a copy when the picture is not
  // writable). False when there is no drawer or it refuses the picture: the bitmap hook runs.
  bool DrawInputPicture(TInputStream& ist, AVFrame* picture);
  // The chain's configuration for the stream (buffer, scaler to the encoder size, filter text).
  TVideoFilterChainConfig ChainConfigFor(const TInputStream& ist, const TOutputStream& ost, const std::string& swsFlags);
  // Whether the picture just decoded lies before the start the input was sought to (-ss): such
  // pictures are not converted. The first one at or after it ends the check for the stream.
  bool BeforeSeekPoint(TInputStream& ist);
  // Sends the packet (nullptr drains) with the loop's carried times; `duration` is one picture's
  // length in µs, and pktPts / pktDts become the times carried to the next packet.
  int SendVideoPacket(TInputStream& ist, const AVPacket* pkt, int64_t& pktPts, int64_t& pktDts, int64_t& duration);
  // The output encodes video and takes pictures of this input now.
  bool EncodesVideoOf(TInputStream& ist, TOutputStream& ost);
  void PushToFilterChains(TInputStream& ist, AVFrame* frame);
  // The stream's input was started at a point (-ss).
  bool InputSought(const TInputStream& ist);
  // OutputGridTime for the output's pictures.
  double OnOutputGrid(TOutState& state, double sync_ipts);
  // The drop and duplicate counters of the progress line.
  void CountDropOrDup(int64_t copies);
  // One copy of the picture: forced key frame, output and post hooks, encoding.
  void EncodePictureCopy(TOutputFile& of, TOutputStream& ost, AVFrame* picture, AVFrame* work, int& frameSize,
                         double quality);
  // The encoder's thread (engine/EncodeWorker.h), started with its first picture; none for
  // pictures stored as they are (rawvideo) and none while -vstats wants each picture's packet
  // at once.
  TEncodeWorker* WorkerFor(TOutputStream& ost);
  // Writes what the worker has made (with `all`, once it has encoded everything handed over)
  // and the first-pass statistics it kept.
  void WriteWorkerPackets(TOutputFile& of, TOutputStream& ost, TEncodeWorker& worker, bool all, int& frameSize);
  void ReceiveVideoPackets(TOutputFile& of, TOutputStream& ost, int& frameSize);
  // One encoded packet to the muxer: its quality for the statistics, timed in the stream's time
  // base; `frameSize` becomes its size.
  void WriteVideoPacket(TOutputFile& of, TOutputStream& ost, AVPacket* pkt, int& frameSize);
  void FilterAndEncode(TInputStream& ist, TOutputStream& ost, TOutState& state, double decodedQuality);
  // A picture of another size than the chain was built for: what the chain holds is encoded,
  // then the chain is built anew with a scaler in front that brings pictures back to the first
  // size, so the filters and the encoder keep seeing what they were set up for.
  void AdaptChainToPictureSize(TInputStream& ist, TOutputStream& ost, TOutState& state, const AVFrame& picture);
  TFFmpegOptions& Job() { return FHost.Options(); }

  TPathHost& FHost;
  TPacketPtr FPacket;      // the decoder's packet with the carried times
  TPacketPtr FOutPacket;   // encoder output
  TFramePtr FPushFrame;
  // Hook copies come from pools that only grow, so no picture is allocated per frame.
  TBufferPoolPtr FInputPool;
  int FInputPoolSize = 0;
  TBufferPoolPtr FOutputPool;
  int FOutputPoolSize = 0;
  // The drawer's answer for the pictures of FDrawerFormat; FDrawerAsked is false before the first.
  TPictureFormat FDrawerFormat;
  TPictureDrawer::TAnswer FDrawerAnswer = TPictureDrawer::TAnswer::Refuses;
  bool FDrawerAsked = false;
  TCFilePtr FVstatsFile;
  std::unordered_map<const TOutputStream*, TOutState> FStreams;
  // By encoder: in join mode the parts' output streams share theirs.
  std::unordered_map<const AVCodecContext*, std::unique_ptr<TEncodeWorker>> FWorkers;
};

}  // namespace tellamo
