/*
 * Runs one encoder on a thread of its own, fed by a bounded queue of frames. Send blocks while the
 * queue is full, Run pops one frame at a time, encodes it outside the lock and publishes packets
 * and statistics under the lock, and Take collects them. FDone closes the queue after the end
 * frame or a failure, which also releases Send's waiters with false. FBusy lets Take with `all`
 * wait for the frame in hand, not just an empty queue.
 */
#include "engine/EncodeWorker.h"

#include <algorithm>

namespace tellamo {

TEncodeWorker::TEncodeWorker(AVCodecContext* encoder, size_t maxWaiting, bool keepStats)
    : FEncoder(encoder), FMaxWaiting(std::max<size_t>(maxWaiting, 1)), FKeepStats(keepStats) {
  FThread = std::thread([this] { Run(); });
}

TEncodeWorker::~TEncodeWorker() {
  {
    std::lock_guard<std::mutex> guard(FLock);
    FStopping = true;
  }
  FChanged.notify_all();
  FThread.join();
}

bool TEncodeWorker::Send(TFramePtr frame) {
  std::unique_lock<std::mutex> guard(FLock);
  FChanged.wait(guard, [this] { return FDone || FWaiting.size() < FMaxWaiting; });
  if (FDone) return false;  // failed, or the stream has ended already
  FWaiting.push_back(std::move(frame));
  guard.unlock();
  FChanged.notify_all();
  return true;
}

bool TEncodeWorker::Take(std::vector<TPacketPtr>& packets, bool all, std::string* stats) {
  std::unique_lock<std::mutex> guard(FLock);
  // Without `all` it returns at once with whatever is ready; with it, it also stops waiting when
  // the worker is done, so a failure cannot hang it.
  if (all) FChanged.wait(guard, [this] { return FDone || (FWaiting.empty() && !FBusy); });
  for (TPacketPtr& p : FMade) packets.push_back(std::move(p));
  FMade.clear();
  if (stats) *stats += FStats;
  FStats.clear();
  return !FFailed;
}

void TEncodeWorker::Run() {
  std::vector<TPacketPtr> made;
  std::string stats;
  for (;;) {
    TFramePtr frame;
    {
      std::unique_lock<std::mutex> guard(FLock);
      FChanged.wait(guard, [this] { return FStopping || !FWaiting.empty(); });
      if (FStopping) return;
      frame = std::move(FWaiting.front());
      FWaiting.pop_front();
      FBusy = true;
    }
    FChanged.notify_all();  // a place in the queue is free
    const bool ended = !frame;
    // Encoding runs without the lock so Send and Take proceed meanwhile; results gather in the
    // locals and are published in one step below.
    const bool ok = Encode(frame.get(), made, stats);
    frame.reset();
    {
      std::lock_guard<std::mutex> guard(FLock);
      for (TPacketPtr& p : made) FMade.push_back(std::move(p));
      FStats += stats;
      FBusy = false;
      if (!ok) FFailed = true;
      // After a failure or the end nothing more reaches the encoder.
      if (!ok || ended) {
        FDone = true;
        FWaiting.clear();
      }
    }
    made.clear();
    stats.clear();
    FChanged.notify_all();
    if (!ok || ended) return;
  }
}

bool TEncodeWorker::Encode(const AVFrame* frame, std::vector<TPacketPtr>& made, std::string& stats) {
  const int sent = avcodec_send_frame(FEncoder, frame);
  // For the null end frame, AVERROR_EOF from sending means the encoder is already draining, which
  // is not a failure.
  if (sent < 0 && !(frame == nullptr && sent == AVERROR_EOF)) return false;
  for (;;) {
    TPacketPtr pkt(av_packet_alloc());
    if (!pkt) return false;
    const int ret = avcodec_receive_packet(FEncoder, pkt.get());
    // Statistics are kept at the end as well, before returning, so the last change to stats_out is
    // not lost.
    if (ret == AVERROR_EOF) KeepStats(stats);
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return true;
    if (ret < 0) return false;
    made.push_back(std::move(pkt));
    KeepStats(stats);
  }
}

void TEncodeWorker::KeepStats(std::string& stats) {
  // Comparing with the text last kept means an unchanged stats_out is appended only once.
  if (!FKeepStats || !FEncoder->stats_out || FLastStats == FEncoder->stats_out) return;
  FLastStats = FEncoder->stats_out;
  stats += FLastStats;
}

}  // namespace tellamo
