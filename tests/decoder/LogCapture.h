/*
 * Records every message the global logger passes to its handler, with its level, while an instance
 * lives, so a test can count lines containing a text at one level. The constructor installs the
 * handler and sets the level; the destructor removes the handler and restores the earlier level.
 */
#pragma once
// Collects what the decoder logs while a test runs.
#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/FFLog.h"

using namespace tellamo;

class LogCapture {
 public:
  LogCapture() {
    // With main-thread delivery off the handler runs on the logging thread itself, which is why
    // FLines is guarded by FLock.
    FFLogger().SetTriggerEventInMainThread(false);
    FOldLevel = FFLogger().LogLevel();
    FFLogger().SetLogLevel(llInfo);
    FFLogger().SetOnLog([this](const void*, uint32_t, TLogLevel level, const std::string& msg) {
      std::lock_guard<std::mutex> g(FLock);
      FLines.push_back({level, msg});
    });
  }
  ~LogCapture() {
    FFLogger().SetOnLog(nullptr);
    FFLogger().SetLogLevel(FOldLevel);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  int Count(const std::string& text, TLogLevel level) {
    std::lock_guard<std::mutex> g(FLock);
    return static_cast<int>(std::count_if(FLines.begin(), FLines.end(), [&](const Line& l) {
      return l.level == level && l.msg.find(text) != std::string::npos;
    }));
  }
  void Clear() {
    std::lock_guard<std::mutex> g(FLock);
    FLines.clear();
  }

 private:
  struct Line {
    TLogLevel level;
    std::string msg;
  };
  std::mutex FLock;
  std::vector<Line> FLines;
  TLogLevel FOldLevel = llInfo;
};
