#include "app/PowerOff.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDateTime>

namespace tellamo {

bool TLogindPowerControl::RequestPowerOff(const QString& message, int delaySeconds, QString& error) {
  if (qEnvironmentVariableIsSet("TELLAMO_TESTING")) {
    error = "power-off requests are disabled while testing";
    return false;
  }
  QDBusConnection bus = QDBusConnection::systemBus();
  if (!bus.isConnected()) {
    error = bus.lastError().message();
    return false;
  }
  QDBusInterface logind("org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager", bus);
  if (!logind.isValid()) {
    error = logind.lastError().message();
    return false;
  }
  // The wall message is only a courtesy: a refusal does not stop the power-off request.
  logind.call("SetWallMessage", message, true);
  const quint64 when =
      static_cast<quint64>(QDateTime::currentMSecsSinceEpoch() + static_cast<qint64>(delaySeconds) * 1000) * 1000;
  QDBusReply<void> reply = logind.call("ScheduleShutdown", QString("poweroff"), when);
  if (!reply.isValid()) {
    error = reply.error().message();
    return false;
  }
  return true;
}

}  // namespace tellamo
