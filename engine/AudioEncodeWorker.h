#pragma once
// One audio encoder run on a thread of its own, so that a job encodes its sound while it decodes
// and encodes its pictures. The job's thread hands the frames over in order and takes the packets
// back in order, and writes them itself; from the first frame handed over until the worker has
// drained the encoder (or is destroyed) only the worker calls the encoder.
//
// The packets are those the encoder makes on the job's thread, in the same order; the muxer
// interleaves by time, so the file is the same whether a packet comes back at once or a few
// frames later.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "runtime/FFPointers.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace tellamo {

class TAudioEncodeWorker {
 public:
  // Frames handed over wait in a queue of at most this many; Send waits while it is full.
  static constexpr size_t kMaxWaiting = 8;

  // Starts the thread; `encoder` is open and stays so until the worker is destroyed.
  explicit TAudioEncodeWorker(AVCodecContext* encoder);
  // Stops at once: frames not yet encoded are dropped. Returns when the thread has ended.
  ~TAudioEncodeWorker();
  TAudioEncodeWorker(const TAudioEncodeWorker&) = delete;
  TAudioEncodeWorker& operator=(const TAudioEncodeWorker&) = delete;

  // Hands a frame over; an empty one ends the stream (the encoder is drained). False when the
  // encoder has failed or the stream has ended: nothing is taken then.
  bool Send(TFramePtr frame);
  // Moves the packets made so far into `packets`, oldest first. With `all` it first waits until
  // every frame handed over has been encoded. False when the encoder has failed.
  bool Take(std::vector<TPacketPtr>& packets, bool all);

 private:
  void Run();
  // Sends one frame (nullptr: the end) and receives every packet ready; false on a failure.
  bool Encode(const AVFrame* frame, std::vector<TPacketPtr>& made);

  AVCodecContext* FEncoder;
  std::mutex FLock;
  std::condition_variable FChanged;
  std::deque<TFramePtr> FWaiting;  // an empty frame ends the stream
  std::deque<TPacketPtr> FMade;
  bool FBusy = false;    // the worker has a frame in hand
  bool FFailed = false;
  bool FDone = false;    // the worker takes no more frames: the stream ended or the encoder failed
  bool FStopping = false;
  std::thread FThread;
};

}  // namespace tellamo
