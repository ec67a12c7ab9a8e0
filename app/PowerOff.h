#pragma once
// Asking the computer to power off when a run is over ("Shutdown when work done").
#include <QString>

namespace tellamo {

class TPowerControl {
 public:
  virtual ~TPowerControl() = default;
  // Asks the system to power off after `delaySeconds`, announcing `message` to logged-in users.
  // Returns false when the request was refused or could not be sent; `error` then says why.
  virtual bool RequestPowerOff(const QString& message, int delaySeconds, QString& error) = 0;
};

// systemd-logind over the system bus: the message becomes the wall message and the power-off is
// scheduled `delaySeconds` ahead (ScheduleShutdown "poweroff"), so it can still be cancelled with
// "shutdown -c". Refuses to do anything when TELLAMO_TESTING is set in the environment.
class TLogindPowerControl : public TPowerControl {
 public:
  bool RequestPowerOff(const QString& message, int delaySeconds, QString& error) override;
};

}  // namespace tellamo
