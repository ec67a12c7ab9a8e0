/*
 * Decodes the encoder's packets again on a worker thread and scores each decoded picture against
 * the kept reference with the same pts. The job calls Keep and Decode; Decode blocks while
 * kMaxWaiting packets wait, and Finish queues a null packet and waits for the worker to end. Run
 * pops packets, DecodeOne feeds the decoder, and Score pairs frames through TakeKept, converts
 * both with Scorable and adds them to FTally. FLock guards the queues, the flags and FFirstPts;
 * FTally and FProblem belong to the worker until FDone, after which Finish reads them.
 */
#include "engine/QualityMeter.h"

extern "C" {
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace tellamo {

namespace {

// The format both sides are compared in when the encoder's is not scorable: full-resolution
// planes of the same family.
AVPixelFormat ComparisonFormat(int format) {
  // Otherwise RGB and paletted formats become gbrp, one-component ones gray8 and the rest yuv444p,
  // all with 8-bit samples, so the tally's maximum is then 255.
  if (ScorablePixelFormat(format)) return static_cast<AVPixelFormat>(format);
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(format));
  if (desc && (desc->flags & AV_PIX_FMT_FLAG_RGB || desc->flags & AV_PIX_FMT_FLAG_PAL)) return AV_PIX_FMT_GBRP;
  if (desc && desc->nb_components == 1) return AV_PIX_FMT_GRAY8;
  return AV_PIX_FMT_YUV444P;
}

}  // namespace

std::unique_ptr<TQualityMeter> TQualityMeter::Open(const AVCodecContext& encoder, std::string& why) {
  const AVCodec* codec = avcodec_find_decoder(encoder.codec_id);
  if (!codec) {
    why = std::string("no decoder for ") + avcodec_get_name(encoder.codec_id);
    return nullptr;
  }
  TCodecContextPtr decoder(avcodec_alloc_context3(codec));
  if (!decoder) {
    why = "out of memory";
    return nullptr;
  }
  // The encoder's own parameters (its extradata among them) describe the packets.
  AVCodecParameters* par = avcodec_parameters_alloc();
  // A failed allocation counts as ENOMEM; ret carries the first failure through every later step
  // to the single check before returning.
  int ret = par ? avcodec_parameters_from_context(par, &encoder) : AVERROR(ENOMEM);
  if (ret >= 0) ret = avcodec_parameters_to_context(decoder.get(), par);
  avcodec_parameters_free(&par);
  // Decoded frames then keep their timestamps on the encoder's time base, which Score converts
  // with FTimeBase.
  decoder->pkt_timebase = encoder.time_base;
  // One thread: frame threads would hold more pictures back, and the job's other threads keep
  // the cores busy anyway.
  decoder->thread_count = 1;
  if (ret >= 0) ret = avcodec_open2(decoder.get(), codec, nullptr);
  if (ret < 0) {
    why = std::string("the ") + codec->name + " decoder cannot be opened";
    return nullptr;
  }
  return std::unique_ptr<TQualityMeter>(new TQualityMeter(std::move(decoder), encoder.time_base));
}

TQualityMeter::TQualityMeter(TCodecContextPtr decoder, AVRational timeBase)
    : FDecoder(std::move(decoder)), FTimeBase(timeBase), FDecoded(av_frame_alloc()) {
  // The body runs after every member is set, so the worker never sees an unset one.
  FThread = std::thread([this] { Run(); });
}

TQualityMeter::~TQualityMeter() {
  {
    std::lock_guard<std::mutex> guard(FLock);
    // Set under the lock so Run, which checks it before taking a packet, leaves even with packets
    // still queued; the join keeps members alive until it has.
    FStopping = true;
  }
  FChanged.notify_all();
  FThread.join();
}

void TQualityMeter::Keep(const AVFrame& picture) {
  TFramePtr kept(av_frame_alloc());
  // The reference is taken before locking; a picture that cannot be kept is simply not measured.
  if (!kept || av_frame_ref(kept.get(), &picture) < 0) return;  // not measured: no memory
  std::lock_guard<std::mutex> guard(FLock);
  if (FDone) return;
  // The first kept picture's pts becomes time zero for the tally's seconds.
  if (FFirstPts == AV_NOPTS_VALUE) FFirstPts = picture.pts;
  FKept.push_back(std::move(kept));
  // Dropping the oldest means its decoded picture later finds no match in TakeKept and is not
  // scored.
  if (FKept.size() > kMaxKept) FKept.pop_front();
}

void TQualityMeter::Decode(const AVPacket& packet) {
  TPacketPtr copy(av_packet_alloc());
  if (!copy || av_packet_ref(copy.get(), &packet) < 0) return;
  std::unique_lock<std::mutex> guard(FLock);
  // Back-pressure: the job waits until the worker takes a packet or ends.
  FChanged.wait(guard, [this] { return FDone || FWaiting.size() < kMaxWaiting; });
  // Packets after Finish or after the worker ended are dropped.
  if (FDone || FEnded) return;
  FWaiting.push_back(std::move(copy));
  guard.unlock();
  FChanged.notify_all();
}

TQualityFigures TQualityMeter::Finish(std::string& problem) {
  std::unique_lock<std::mutex> guard(FLock);
  // The null end marker is queued once; a second Finish only waits.
  if (!FEnded && !FDone) {
    FEnded = true;
    FWaiting.push_back(nullptr);
    FChanged.notify_all();
  }
  FChanged.wait(guard, [this] { return FDone; });
  problem = FProblem;
  return FTally.Figures();
}

void TQualityMeter::Run() {
  for (;;) {
    TPacketPtr packet;
    {
      std::unique_lock<std::mutex> guard(FLock);
      FChanged.wait(guard, [this] { return FStopping || !FWaiting.empty(); });
      if (FStopping) break;
      packet = std::move(FWaiting.front());
      FWaiting.pop_front();
    }
    // Wakes a Decode waiting for room.
    FChanged.notify_all();  // a place is free
    const bool end = !packet;
    // A null packet drains the decoder through DecodeOne, then the loop ends; a decoder error ends
    // it too.
    if (!DecodeOne(packet.get()) || end) break;
  }
  std::lock_guard<std::mutex> guard(FLock);
  FDone = true;
  // Emptying both queues here releases their packets and pictures, since Keep and Decode add
  // nothing once FDone is set.
  FWaiting.clear();
  FKept.clear();
  FChanged.notify_all();
}

bool TQualityMeter::DecodeOne(const AVPacket* packet) {
  int ret = avcodec_send_packet(FDecoder.get(), packet);
  // AVERROR_EOF from sending means the decoder is already draining, which is not an error.
  if (ret < 0 && ret != AVERROR_EOF) {
    FProblem = "the output's packets could not be decoded";
    return false;
  }
  for (;;) {
    ret = avcodec_receive_frame(FDecoder.get(), FDecoded.get());
    // EAGAIN wants more input and EOF means fully drained; both end this packet's work normally.
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return true;
    if (ret < 0) {
      FProblem = "the output's packets could not be decoded";
      return false;
    }
    Score(*FDecoded);
    av_frame_unref(FDecoded.get());
  }
}

TFramePtr TQualityMeter::TakeKept(int64_t pts) {
  std::lock_guard<std::mutex> guard(FLock);
  // A picture without a time stands for the oldest kept one.
  while (!FKept.empty() && pts != AV_NOPTS_VALUE && FKept.front()->pts != AV_NOPTS_VALUE &&
         FKept.front()->pts < pts)
    FKept.pop_front();  // the encoder dropped it
  if (FKept.empty()) return nullptr;
  if (pts != AV_NOPTS_VALUE && FKept.front()->pts != AV_NOPTS_VALUE && FKept.front()->pts != pts) return nullptr;
  TFramePtr kept = std::move(FKept.front());
  FKept.pop_front();
  return kept;
}

AVFrame* TQualityMeter::Scorable(AVFrame& frame, int format, int width, int height, TFramePtr& holder,
                                 TSwsPtr& scaler) {
  if (frame.format == format && frame.width == width && frame.height == height) return &frame;
  // The cached context is reused while the sizes and formats stay the same.
  scaler.reset(sws_getCachedContext(scaler.release(), frame.width, frame.height,
                                    static_cast<AVPixelFormat>(frame.format), width, height,
                                    static_cast<AVPixelFormat>(format), SWS_BICUBIC | SWS_ACCURATE_RND, nullptr,
                                    nullptr, nullptr));
  if (!scaler) return nullptr;
  holder.reset(av_frame_alloc());
  if (!holder) return nullptr;
  holder->format = format;
  holder->width = width;
  holder->height = height;
  if (av_frame_get_buffer(holder.get(), 0) < 0) return nullptr;
  // sws_scale returns the number of output rows; anything but the full height counts as failure.
  if (sws_scale(scaler.get(), frame.data, frame.linesize, 0, frame.height, holder->data, holder->linesize) != height)
    return nullptr;
  return holder.get();
}

void TQualityMeter::Score(AVFrame& decoded) {
  const int64_t pts = decoded.pts != AV_NOPTS_VALUE ? decoded.pts : decoded.best_effort_timestamp;
  TFramePtr reference = TakeKept(pts);
  if (!reference) return;
  // Both sides are converted to the reference's comparison format and size, so a decoded picture
  // of another size is scaled to the reference's.
  const AVPixelFormat format = ComparisonFormat(reference->format);
  TFramePtr referenceCopy, decodedCopy;
  AVFrame* a = Scorable(*reference, format, reference->width, reference->height, referenceCopy, FReferenceScaler);
  AVFrame* b = Scorable(decoded, format, reference->width, reference->height, decodedCopy, FDecodedScaler);
  if (!a || !b) return;
  int64_t first;
  {
    std::lock_guard<std::mutex> guard(FLock);
    // Read under the lock because Keep writes it on the job's thread.
    first = FFirstPts;
  }
  const int64_t at = reference->pts != AV_NOPTS_VALUE && first != AV_NOPTS_VALUE ? reference->pts - first : 0;
  // Recreated on the first frame with the comparison format's maximum, e.g. 1023 for 10 bits.
  if (FTally.Frames() == 0) {
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
    FTally = TQualityTally((1 << desc->comp[0].depth) - 1);
  }
  // E.g. an offset of 3003 on a 1/30000 time base is 0.1001 seconds.
  FTally.Add(ScoreFrames(*a, *b), static_cast<double>(at) * av_q2d(FTimeBase));
}

}  // namespace tellamo
