#pragma once
// One encoder run on a thread of its own, so that a job encodes its sound and its pictures while
// it reads and decodes what comes next. The job's thread hands the frames over in order and takes
// the packets back in order, and writes them itself; from the first frame handed over until the
// worker has drained the encoder (or is destroyed) only the worker calls the encoder.
//
// The packets are those the encoder makes on the job's thread, in the same order; the muxer
// interleaves by time, so the file is the same whether a packet comes back at once or a few
// frames later.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/FFPointers.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace tellamo {

class TEncodeWorker {
 public:
  // Starts the thread; `encoder` is open and stays so until the worker is destroyed. Frames
  // handed over wait in a queue of at most `maxWaiting` (at least 1); Send waits while it is
  // full. With `keepStats` the worker keeps the encoder's first-pass statistics (stats_out) each
  // time they change, for Take to hand on.
  TEncodeWorker(AVCodecContext* encoder, size_t maxWaiting, bool keepStats = false);
  // Stops at once: frames not yet encoded are dropped. Returns when the thread has ended.
  ~TEncodeWorker();
  TEncodeWorker(const TEncodeWorker&) = delete;
  TEncodeWorker& operator=(const TEncodeWorker&) = delete;

  // Hands a frame over; an empty one ends the stream (the encoder is drained). False when the
  // encoder has failed or the stream has ended: nothing is taken then.
  bool Send(TFramePtr frame);
  // Moves the packets made so far into `packets`, oldest first, and the statistics kept since the
  // last Take to the end of `stats`. With `all` it first waits until every frame handed over has
  // been encoded. False when the encoder has failed.
  bool Take(std::vector<TPacketPtr>& packets, bool all, std::string* stats = nullptr);

 private:
  void Run();
  // Sends one frame (nullptr: the end) and receives every packet ready, and the statistics when
  // kept; false on a failure.
  bool Encode(const AVFrame* frame, std::vector<TPacketPtr>& made, std::string& stats);
  // The encoder's statistics, added to `stats` when they differ from the last kept.
  void KeepStats(std::string& stats);

  AVCodecContext* FEncoder;
  const size_t FMaxWaiting;
  const bool FKeepStats;
  std::string FLastStats;  // the worker's own
  std::string FStats;      // kept, not taken yet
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
