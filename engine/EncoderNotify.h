#pragma once
// Delivery of the encoder's terminate notifications away from the thread that ended a task.
//
// A job's thread hands its record over and goes on at once (it may start the next task); one
// delivery thread per encoder hands the records to the application in the order they were
// given, on the main thread when events go there. So a task's notification is never overtaken
// by a later task's, and the run-ended notification always comes after the last task's.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "engine/TaskRecords.h"

namespace tellamo {

class TTerminateNotifier {
 public:
  using THandler = std::function<void(const TTerminateInfo&)>;

  TTerminateNotifier() = default;
  ~TTerminateNotifier() { Close(); }
  TTerminateNotifier(const TTerminateNotifier&) = delete;
  TTerminateNotifier& operator=(const TTerminateNotifier&) = delete;

  // Queues one notification; handler(info) runs on the delivery thread, or through Synchronize on
  // the main thread when inMainThread.
  void Post(THandler handler, const TTerminateInfo& info, bool inMainThread);

  // Drops the notifications not yet delivered, waits for the one being delivered (running the
  // main thread's queued calls meanwhile when called there) and ends the delivery thread. Later
  // posts are ignored.
  void Close();

  // True when nothing is queued and nothing is being delivered.
  bool Idle() const;
  // Returns when Idle; on the main thread it runs the queued main-thread calls meanwhile.
  void WaitIdle();

 private:
  struct TItem {
    THandler Handler;
    TTerminateInfo Info;
    bool InMainThread = false;
  };
  void Execute();

  mutable std::mutex FLock;
  std::condition_variable FChanged;
  std::deque<TItem> FQueue;
  bool FBusy = false;
  bool FClosing = false;
  bool FThreadDone = false;
  std::thread FThread;
};

}  // namespace tellamo
