#pragma once
// Measures one video stream's quality figure while its job runs. The job keeps a reference to
// each picture it hands to the encoder and passes on each packet the encoder makes; a thread of
// the meter's own decodes the packets and compares every decoded picture with the kept one of
// the same time, then lets it go. Kept pictures are only those the encoder and the decoder still
// hold back (plus a few packets not decoded yet: the job waits when the meter falls behind), and
// never more than kMaxKept.
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "engine/QualityFigures.h"
#include "runtime/FFPointers.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace tellamo {

class TQualityMeter {
 public:
  // A meter for the opened `encoder`'s stream; null, with the reason in `why`, when its packets
  // cannot be decoded here.
  static std::unique_ptr<TQualityMeter> Open(const AVCodecContext& encoder, std::string& why);
  ~TQualityMeter();
  TQualityMeter(const TQualityMeter&) = delete;
  TQualityMeter& operator=(const TQualityMeter&) = delete;

  // A picture handed to the encoder (its pts on the encoder's time base).
  void Keep(const AVFrame& picture);
  // A packet the encoder made, its times still on the encoder's time base.
  void Decode(const AVPacket& packet);
  // Decodes what is left and returns the figures (Measured false when nothing could be
  // compared); `problem` says why the measuring stopped early, "" when it did not.
  TQualityFigures Finish(std::string& problem);

  // Pictures kept at most: beyond that the oldest are let go (and not measured).
  static constexpr size_t kMaxKept = 256;
  // Packets waiting for the decoder at most before Decode waits.
  static constexpr size_t kMaxWaiting = 2;

 private:
  TQualityMeter(TCodecContextPtr decoder, AVRational timeBase);
  void Run();
  // Decodes one packet (null: the end) and scores what comes out; false on a decoder error.
  bool DecodeOne(const AVPacket* packet);
  void Score(AVFrame& decoded);
  // The kept picture of `pts` taken out of the list (pictures before it are let go); null when
  // there is none.
  TFramePtr TakeKept(int64_t pts);
  // `frame` in a scorable format of the size `width` x `height`; frame itself when it is already.
  AVFrame* Scorable(AVFrame& frame, int format, int width, int height, TFramePtr& holder, TSwsPtr& scaler);

  TCodecContextPtr FDecoder;
  AVRational FTimeBase;
  TFramePtr FDecoded;
  TSwsPtr FReferenceScaler, FDecodedScaler;
  TQualityTally FTally;
  int64_t FFirstPts = AV_NOPTS_VALUE;
  std::string FProblem;  // the worker's own until it ends

  std::mutex FLock;
  std::condition_variable FChanged;
  std::deque<TFramePtr> FKept;
  std::deque<TPacketPtr> FWaiting;  // an empty packet ends the stream
  bool FEnded = false;               // the end was handed over
  bool FDone = false;                // the worker has ended
  bool FStopping = false;
  std::thread FThread;
};

}  // namespace tellamo
