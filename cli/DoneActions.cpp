#include "cli/DoneActions.h"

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

#include "cli/TerminalText.h"

extern char** environ;

namespace tellamo {

std::string DoneSummary(const std::vector<TCliResult>& results, int status) {
  int converted = 0, failed = 0, notStarted = 0, other = 0;
  for (const TCliResult& r : results) {
    if (r.State == TCliResult::TState::Finished) ++converted;
    else if (r.State == TCliResult::TState::Failed || r.State == TCliResult::TState::Damaged) ++failed;
    else if (r.State == TCliResult::TState::Stopped && !r.Started) ++notStarted;
    else ++other;
  }
  std::string text = std::to_string(converted) + (converted == 1 ? " file converted" : " files converted");
  if (failed) text += ", " + std::to_string(failed) + " failed";
  if (other) text += ", " + std::to_string(other) + " stopped or skipped";
  if (notStarted) text += ", " + std::to_string(notStarted) + " not started";
  return (status == 130 ? "stopped: " : "") + text;
}

bool NotifyDesktop(const std::string& summary, const std::string& body) {
  // The library wants an application object for its bus connections; the watermark drawing may
  // have made one already.
  std::unique_ptr<QCoreApplication> app;
  static int argc = 1;
  static char name[] = "tellamo-cli";
  static char* argv[] = {name, nullptr};
  if (!QCoreApplication::instance()) app = std::make_unique<QCoreApplication>(argc, argv);
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return false;
  QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                                     "org.freedesktop.Notifications", "Notify");
  call << QString("Tellamo") << 0u << QString("tellamo") << QString::fromStdString(summary)
       << QString::fromStdString(body) << QStringList() << QVariantMap() << -1;
  const QDBusMessage reply = bus.call(call, QDBus::Block, 2000);
  return reply.type() == QDBusMessage::ReplyMessage;
}

int RunDoneProgram(const std::string& program, const std::vector<std::string>& arguments, std::string& error) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = program.find('/') == std::string::npos
                          ? posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ)
                          : posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
  if (spawned != 0) {
    error = std::strerror(spawned);
    return -1;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) {
      error = std::strerror(errno);
      return -1;
    }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void AnnounceDone(const TCliArgs& args, const std::vector<TCliResult>& results, int status) {
  if (args.Notify) {
    std::string body;
    for (const TCliResult& r : results)
      body += (body.empty() ? "" : "\n") + r.Name + ": " + ResultText(r.State);
    NotifyDesktop("Tellamo: " + DoneSummary(results, status), body);
  }
  if (!args.DoneProgram.empty()) {
    std::vector<std::string> outputs;
    for (const TCliResult& r : results)
      if (r.Published && r.State == TCliResult::TState::Finished && !r.Output.empty()) outputs.push_back(r.Output);
    std::string error;
    const int code = RunDoneProgram(args.DoneProgram, outputs, error);
    if (code < 0)
      std::fprintf(stderr, "tellamo-cli: --done-run %s: %s\n", TerminalText(args.DoneProgram).c_str(), error.c_str());
    else if (code != 0)
      std::fprintf(stderr, "tellamo-cli: --done-run %s ended with status %d\n", TerminalText(args.DoneProgram).c_str(), code);
  }
}

}  // namespace tellamo
