/*
 * Runs an encoder on its own thread: Send queues frames under FLock, Run encodes them one at a
 * time and appends the packets to FMade, and Take moves them out; FChanged wakes every waiter on
 * each change.
 */
#include "engine/AudioEncodeWorker.h"

namespace tellamo {

TAudioEncodeWorker::TAudioEncodeWorker(AVCodecContext* encoder) : FEncoder(encoder) {
  FThread = std::thread([this] { Run(); });
}

TAudioEncodeWorker::~TAudioEncodeWorker() {
  {
    std::lock_guard<std::mutex> guard(FLock);
    FStopping = true;
  }
  FChanged.notify_all();
  FThread.join();
}

bool TAudioEncodeWorker::Send(TFramePtr frame) {
  std::unique_lock<std::mutex> guard(FLock);
  // Blocks while eight frames wait, unless the worker is done.
  FChanged.wait(guard, [this] { return FDone || FWaiting.size() < kMaxWaiting; });
  if (FDone) return false;  // failed, or the stream has ended already
  FWaiting.push_back(std::move(frame));
  guard.unlock();
  FChanged.notify_all();
  return true;
}

bool TAudioEncodeWorker::Take(std::vector<TPacketPtr>& packets, bool all) {
  std::unique_lock<std::mutex> guard(FLock);
  // FBusy covers a frame taken off the queue but not yet encoded, so an empty queue alone does not
  // mean everything is finished.
  if (all) FChanged.wait(guard, [this] { return FDone || (FWaiting.empty() && !FBusy); });
  for (TPacketPtr& p : FMade) packets.push_back(std::move(p));
  FMade.clear();
  return !FFailed;
}

void TAudioEncodeWorker::Run() {
  std::vector<TPacketPtr> made;
  for (;;) {
    TFramePtr frame;
    {
      std::unique_lock<std::mutex> guard(FLock);
      FChanged.wait(guard, [this] { return FStopping || !FWaiting.empty(); });
      // Stopping wins over waiting frames, which are dropped.
      if (FStopping) return;
      frame = std::move(FWaiting.front());
      FWaiting.pop_front();
      FBusy = true;
    }
    FChanged.notify_all();  // a place in the queue is free
    const bool ended = !frame;
    const bool ok = Encode(frame.get(), made);
    frame.reset();
    {
      std::lock_guard<std::mutex> guard(FLock);
      for (TPacketPtr& p : made) FMade.push_back(std::move(p));
      FBusy = false;
      if (!ok) FFailed = true;
      // After a failure or the end nothing more reaches the encoder.
      if (!ok || ended) {
        FDone = true;
        FWaiting.clear();
      }
    }
    made.clear();
    FChanged.notify_all();
    // After the end or a failure the thread ends; later Sends see FDone and return false.
    if (!ok || ended) return;
  }
}

bool TAudioEncodeWorker::Encode(const AVFrame* frame, std::vector<TPacketPtr>& made) {
  const int sent = avcodec_send_frame(FEncoder, frame);
  // Sending the end to an encoder already drained gives AVERROR_EOF, which counts as success.
  if (sent < 0 && !(frame == nullptr && sent == AVERROR_EOF)) return false;
  for (;;) {
    TPacketPtr pkt(av_packet_alloc());
    if (!pkt) return false;
    const int ret = avcodec_receive_packet(FEncoder, pkt.get());
    // EAGAIN means the encoder wants more input; EOF means it is drained.
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return true;
    if (ret < 0) return false;
    made.push_back(std::move(pkt));
  }
}

}  // namespace tellamo
