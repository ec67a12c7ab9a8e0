#pragma once
// Actions > "Start at…": the run begins at a time of day (the next time the clock shows it), as a
// press of Convert then. One start is scheduled at a time; asking again replaces it, Cancel ends it.
#include <QDateTime>
#include <QObject>
#include <QTime>
#include <functional>

class QTimer;

namespace tellamo {

class TRunScheduler : public QObject {
 public:
  // `start` is Convert; `changed` tells the window to show the new state.
  TRunScheduler(std::function<void()> start, std::function<void()> changed, QObject* parent = nullptr);

  // Schedules the start at the next `time` of day (today when it is still ahead, else tomorrow).
  void StartAt(const QTime& time);
  void Cancel();
  bool Scheduled() const;
  // When the run will start (invalid without one).
  QDateTime When() const { return FWhen; }
  // The clock (the system's unless a test sets one).
  std::function<QDateTime()> Now = [] { return QDateTime::currentDateTime(); };

 private:
  void Fire();
  std::function<void()> FStart, FChanged;
  QTimer* FTimer;
  QDateTime FWhen;
};

}  // namespace tellamo
