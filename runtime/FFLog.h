#pragma once
// The one log of Tellamo: the program's own messages and the FFmpeg libraries' messages.
#include <cstdarg>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace tellamo {

enum TLogLevel { llQuiet, llPanic, llFatal, llError, llWarning, llInfo, llVerbose, llDebug };

// llQuiet -8, llPanic 0, ... llDebug 48: (value - 1) * 8.
int LogLevelToAV(TLogLevel level);
// A library level L maps to L / 8 + 1 (truncating), limited to llQuiet..llDebug.
TLogLevel AVToLogLevel(int avLevel);

struct TLogInfo {
  const void* Sender = nullptr;
  uint32_t ThreadID = 0;
  TLogLevel LogLevel = llInfo;
  std::string LogMsg;
};

using TLogEvent = std::function<void(const void* Sender, uint32_t AThreadID, TLogLevel ALogLevel,
                                     const std::string& ALogMsg)>;

class Logger {
 public:
  // A second explicit logger is a programming error ("Allow creating only one instance of
  // Logger."); an auto-created one is freed silently and replaced.
  Logger();
  ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  TLogLevel LogLevel() const;
  void SetLogLevel(TLogLevel level);
  // "quiet" ... "debug" (any case) or a decimal library level; other text throws std::invalid_argument.
  void OptLogLevel(const std::string& text);

  bool TriggerEventInMainThread() const { return FTriggerEventInMainThread; }
  void SetTriggerEventInMainThread(bool v) { FTriggerEventInMainThread = v; }
  void SetOnLog(TLogEvent handler);
  bool HasOnLog() const;
  bool AutoCreated() const { return FAutoCreated; }

  void Log(const void* Sender, TLogLevel ALogLevel, const std::string& ALogMsg);
  void LogF(const void* Sender, TLogLevel ALogLevel, const char* format, ...)
      __attribute__((format(printf, 4, 5)));

  // Installs the library log callback and applies LogLevel to the library.
  static void InstallAVLogCallback();

 private:
  friend Logger& FFLogger();
  friend struct TLogDelivery;
  struct AutoTag {};
  explicit Logger(AutoTag);
  void Deliver(const void* Sender, uint32_t threadId, TLogLevel level, const std::string& msg);
  // Fills FLogInfo and calls OnLog on the calling thread.
  void DeliverNow(const void* Sender, uint32_t threadId, TLogLevel level, const std::string& msg);

  bool FAutoCreated = false;
  bool FTriggerEventInMainThread = true;
  TLogLevel FLogLevel = llInfo;
  TLogEvent FOnLog;
  mutable std::mutex FLock;     // guards FOnLog and the delivery record
  std::mutex FDeliverLock;      // one delivery at a time
  TLogInfo FLogInfo;
};

// The process's logger, created on demand (auto-created) when no logger exists.
Logger& FFLogger();

// The library callback (installed by InstallAVLogCallback); exposed for tests.
void FFLogCallback(void* avcl, int level, const char* fmt, va_list vl);

// Forgets the library callback's pending partial lines, previous line and repeat count
// (the engine's end-of-job flush is the normal way to let a repeat count out).
void FFLogClearPending();

// The library-side level (a library level, initially 32).
int FFLogLibraryLevel();

// Thread id used in log records.
uint32_t CurrentThreadID();

}  // namespace tellamo
