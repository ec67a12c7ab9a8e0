#pragma once
// What both programs do when their files are done: a desktop notification over the session's
// D-Bus (the freedesktop notification service; nothing at all when there is no session bus or no
// service), and a program of the user's started with the outputs as its arguments, never through
// a shell.
#include <sys/types.h>

#include <string>
#include <vector>

namespace tellamo {

// Sends the notification; false when no session bus or notification service took it.
bool NotifyDesktop(const std::string& summary, const std::string& body);

// Starts `program` (looked up in PATH when it has no "/") with `arguments`; its process id, or -1
// with the reason in `error` when it could not be started.
pid_t StartDoneProgram(const std::string& program, const std::vector<std::string>& arguments, std::string& error);

// Waits for a program StartDoneProgram started (at once with `block` false): its exit status
// (128 + the signal that ended it), -2 while it still runs without `block`, -1 with the reason in
// `error` when it cannot be waited for.
int WaitDoneProgram(pid_t pid, bool block, std::string& error);

// StartDoneProgram, then waits for the program; its exit status, or -1 with the reason in `error`.
int RunDoneProgram(const std::string& program, const std::vector<std::string>& arguments, std::string& error);

}  // namespace tellamo
