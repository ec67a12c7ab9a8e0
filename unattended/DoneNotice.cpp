/*
 * Reports finished work in two ways: NotifyDesktop sends one Notify call to the freedesktop
 * notification service on the session D-Bus, and the program functions start a user program
 * directly with posix_spawn and collect its exit status. RunDoneProgram is StartDoneProgram
 * followed by a blocking WaitDoneProgram.
 */
#include "unattended/DoneNotice.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>
#include <cerrno>
#include <cstring>
#include <memory>

extern char** environ;

namespace tellamo {

bool NotifyDesktop(const std::string& summary, const std::string& body) {
  // The library wants an application object for its bus connections; the watermark drawing (or
  // the window) may have made one already.
  std::unique_ptr<QCoreApplication> app;
  // argc and argv are static because QCoreApplication needs them to stay valid for its whole
  // lifetime.
  static int argc = 1;
  static char name[] = "tellamo";
  static char* argv[] = {name, nullptr};
  // A temporary application is made only when none exists, and it is destroyed on return.
  if (!QCoreApplication::instance()) app = std::make_unique<QCoreApplication>(argc, argv);
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return false;
  QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                                     "org.freedesktop.Notifications", "Notify");
  // Arguments in Notify order: application name, replaces-id 0 (a new notification), icon,
  // summary, body, no actions, no hints, and expiry -1 (the server's default).
  call << QString("Tellamo") << 0u << QString("tellamo") << QString::fromStdString(summary)
       << QString::fromStdString(body) << QStringList() << QVariantMap() << -1;
  // Blocks for at most 2000 ms; an error reply or a timeout gives false.
  const QDBusMessage reply = bus.call(call, QDBus::Block, 2000);
  return reply.type() == QDBusMessage::ReplyMessage;
}

pid_t StartDoneProgram(const std::string& program, const std::vector<std::string>& arguments, std::string& error) {
  std::vector<char*> argv;
  // argv[0] is the program itself; the spawn signature needs non-const pointers, and the strings
  // outlive the call.
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  // A bare name is looked up in PATH through posix_spawnp; a name with a slash is used as given.
  const int spawned = program.find('/') == std::string::npos
                          ? posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ)
                          : posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
  if (spawned != 0) {
    // posix_spawn returns the error number rather than setting errno.
    error = std::strerror(spawned);
    return -1;
  }
  return pid;
}

int WaitDoneProgram(pid_t pid, bool block, std::string& error) {
  int status = 0;
  for (;;) {
    const pid_t ended = ::waitpid(pid, &status, block ? 0 : WNOHANG);
    if (ended == pid) break;
    // With WNOHANG, 0 means the child still runs.
    if (ended == 0) return -2;
    // An interrupted wait is retried; any other error ends it.
    if (errno != EINTR) {
      error = std::strerror(errno);
      return -1;
    }
  }
  // A death by signal maps to 128 plus the signal number, so SIGKILL (9) gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int RunDoneProgram(const std::string& program, const std::vector<std::string>& arguments, std::string& error) {
  const pid_t pid = StartDoneProgram(program, arguments, error);
  return pid < 0 ? -1 : WaitDoneProgram(pid, true, error);
}

}  // namespace tellamo
