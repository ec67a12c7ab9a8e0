#pragma once
// Asking the computer to power off or to sleep when a run is over ("When the queue is done").
#include <QString>

namespace tellamo {

class TPowerControl {
 public:
  virtual ~TPowerControl() = default;
  // Asks the system to power off after `delaySeconds`, announcing `message` to logged-in users.
  // Returns false when the request was refused or could not be sent; `error` then says why.
  virtual bool RequestPowerOff(const QString& message, int delaySeconds, QString& error) = 0;
  // Asks the system to suspend now; false with the reason when it was refused or not sent.
  virtual bool RequestSuspend(QString& error) = 0;
};

// systemd-logind over the system bus: the message becomes the wall message and the power-off is
// scheduled `delaySeconds` ahead (ScheduleShutdown "poweroff"), so it can still be cancelled with
// "shutdown -c"; a suspend is logind's Suspend. Both refuse to do anything when TELLAMO_TESTING is
// set in the environment.
class TLogindPowerControl : public TPowerControl {
 public:
  bool RequestPowerOff(const QString& message, int delaySeconds, QString& error) override;
  bool RequestSuspend(QString& error) override;
};

}  // namespace tellamo
