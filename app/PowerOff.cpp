#include "app/PowerOff.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDateTime>
#include <memory>

namespace tellamo {

namespace {

// logind's manager on the system bus; null with the reason when it cannot be reached (or while
// testing, when nothing may reach it).
std::unique_ptr<QDBusInterface> Logind(const char* what, QString& error) {
  if (qEnvironmentVariableIsSet("TELLAMO_TESTING")) {
    error = QString("%1 requests are disabled while testing").arg(what);
    return nullptr;
  }
  QDBusConnection bus = QDBusConnection::systemBus();
  if (!bus.isConnected()) {
    error = bus.lastError().message();
    return nullptr;
  }
  auto logind = std::make_unique<QDBusInterface>("org.freedesktop.login1", "/org/freedesktop/login1",
                                                 "org.freedesktop.login1.Manager", bus);
  if (!logind->isValid()) {
    error = logind->lastError().message();
    return nullptr;
  }
  return logind;
}

}  // namespace

bool TLogindPowerControl::RequestPowerOff(const QString& message, int delaySeconds, QString& error) {
  const std::unique_ptr<QDBusInterface> found = Logind("power-off", error);
  if (!found) return false;
  QDBusInterface& logind = *found;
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

bool TLogindPowerControl::RequestSuspend(QString& error) {
  const std::unique_ptr<QDBusInterface> logind = Logind("suspend", error);
  if (!logind) return false;
  // Not interactive: a system that wants a password for it refuses instead of asking.
  QDBusReply<void> reply = logind->call("Suspend", false);
  if (!reply.isValid()) {
    error = reply.error().message();
    return false;
  }
  return true;
}

}  // namespace tellamo
