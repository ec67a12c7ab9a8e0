#include "runtime/FFLog.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "runtime/Synchronize.h"
#include "runtime/TextFormat.h"

extern "C" {
#include <libavutil/log.h>
}

namespace tellamo {

namespace {

// ---------------------------------------------------------------------------------------------
// Process-wide state. Both records are created on first use and deliberately never destroyed, so
// that worker threads may still log while the process is ending.

struct TLoggerRegistry {
  std::mutex Lock;
  Logger* Current = nullptr;
  std::unique_ptr<Logger> AutoOwned;  // the logger created on demand, if that is the current one
};

TLoggerRegistry& Registry() {
  static auto* registry = new TLoggerRegistry;
  return *registry;
}

// A completed library line waiting to be handed to OnLog.
struct TPendingLine {
  uint32_t ThreadID;
  TLogLevel Level;
  std::string Msg;
};

struct TCallbackState {
  // The callback lock: per-thread partial lines, previous line and repeat count.
  std::mutex Lock;
  std::unordered_map<uint32_t, std::string> Partial;
  std::string Previous;
  int RepeatCount = 0;

  // Completed lines in the order they were produced. Filled under `Lock`, emptied by whoever
  // delivers. `DeliveryOrder` serialises delivering threads; it is only ever taken by a thread that
  // calls OnLog itself, never by one that waits for the main thread.
  std::mutex QueueLock;
  std::deque<TPendingLine> Queue;
  std::recursive_mutex DeliveryOrder;
};

TCallbackState& CallbackState() {
  static auto* state = new TCallbackState;
  return *state;
}

std::atomic<int> gLibraryLevel{AV_LOG_INFO};

void ApplyLibraryLevel(TLogLevel level) {
  gLibraryLevel = LogLevelToAV(level);
  av_log_set_level(gLibraryLevel);
}

// Depth of OnLog calls on this thread: a handler that logs again must not wait for itself.
thread_local int tDeliveryDepth = 0;

struct TDepthGuard {
  TDepthGuard() { ++tDeliveryDepth; }
  ~TDepthGuard() { --tDeliveryDepth; }
};

// ---------------------------------------------------------------------------------------------
// Formatting of one library message.

constexpr size_t kLineBuffer = 2048;
constexpr size_t kLargeBuffer = 4096;
constexpr size_t kLargeStep = 2048;

std::string ContextPrefix(void* avcl) {
  if (!avcl) return {};
  const AVClass* avc = *static_cast<const AVClass**>(avcl);
  if (!avc) return {};
  char buf[kLineBuffer];
  size_t used = 0;
  auto put = [&](const char* fmt, const char* name, const void* address) {
    int n = std::snprintf(buf + used, sizeof buf - used, fmt, name ? name : "NULL", address);
    if (n > 0) used = std::min(sizeof buf - 1, used + static_cast<size_t>(n));
  };
  if (avc->parent_log_context_offset) {
    auto** parent = *reinterpret_cast<const AVClass***>(static_cast<uint8_t*>(avcl) + avc->parent_log_context_offset);
    if (parent && *parent)
      put("[%s @ %p] ", (*parent)->item_name ? (*parent)->item_name(parent) : nullptr, parent);
  }
  put("[%s @ %p]", avc->item_name ? avc->item_name(avcl) : nullptr, avcl);
  return std::string(buf, used);
}

// True for the flush call: format "%s" with a null argument.
bool IsFlushCall(const char* fmt, va_list vl) {
  if (!fmt || std::strcmp(fmt, "%s") != 0) return false;
  va_list copy;
  va_copy(copy, vl);
  const char* arg = va_arg(copy, const char*);
  va_end(copy);
  return arg == nullptr;
}

// The message goes into the rest of the 2048-byte line buffer after the prefix; one that does not
// fit is formatted into a buffer of 4096 bytes grown in steps of 2048 and delivered whole.
std::string FormatMessage(const std::string& prefix, const char* fmt, va_list vl) {
  if (!fmt || IsFlushCall(fmt, vl)) return prefix;
  char line[kLineBuffer];
  size_t room = prefix.size() < kLineBuffer ? kLineBuffer - prefix.size() : 0;
  va_list copy;
  va_copy(copy, vl);
  int n = std::vsnprintf(line, room, fmt, copy);
  va_end(copy);
  if (n < 0) return prefix;
  if (static_cast<size_t>(n) < room) return prefix + std::string(line, static_cast<size_t>(n));

  size_t size = kLargeBuffer;
  while (size <= static_cast<size_t>(n)) size += kLargeStep;
  std::vector<char> large(size);
  va_copy(copy, vl);
  int m = std::vsnprintf(large.data(), large.size(), fmt, copy);
  va_end(copy);
  if (m < 0) return prefix;
  return prefix + std::string(large.data(), std::min(static_cast<size_t>(m), large.size() - 1));
}

std::string RepeatedText(int count) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "    Last message repeated %d times", count);
  return buf;
}

}  // namespace

// Hands completed library lines to OnLog in the order they were produced.
struct TLogDelivery {
  // Delivers every queued line on this thread.
  static void DeliverQueued() {
    auto& state = CallbackState();
    std::unique_lock<std::recursive_mutex> order(state.DeliveryOrder);
    for (;;) {
      TPendingLine line;
      {
        std::lock_guard<std::mutex> guard(state.QueueLock);
        if (state.Queue.empty()) return;
        line = std::move(state.Queue.front());
        state.Queue.pop_front();
      }
      Logger& logger = FFLogger();
      logger.DeliverNow(&logger, line.ThreadID, line.Level, line.Msg);
    }
  }

  // With main-thread delivery a worker has the main thread empty the queue and waits for it; the
  // worker holds no lock meanwhile, so the main thread may log (and deliver) at the same time.
  static void Flush() {
    Logger& logger = FFLogger();
    if (!logger.HasOnLog()) {
      // Nobody listens: the lines are dropped here rather than making the worker wait.
      auto& state = CallbackState();
      std::lock_guard<std::mutex> guard(state.QueueLock);
      state.Queue.clear();
      return;
    }
    if (logger.TriggerEventInMainThread() && !IsMainThread())
      Synchronize(&TLogDelivery::DeliverQueued);
    else
      DeliverQueued();
  }
};

// ---------------------------------------------------------------------------------------------

int LogLevelToAV(TLogLevel level) { return (static_cast<int>(level) - 1) * 8; }

TLogLevel AVToLogLevel(int avLevel) {
  int value = avLevel / 8 + 1;
  return static_cast<TLogLevel>(std::clamp(value, static_cast<int>(llQuiet), static_cast<int>(llDebug)));
}

uint32_t CurrentThreadID() {
  thread_local const uint32_t id = static_cast<uint32_t>(::gettid());
  return id;
}

int FFLogLibraryLevel() { return gLibraryLevel; }

Logger::Logger() {
  std::unique_ptr<Logger> retired;  // freed after the registry lock is released
  auto& registry = Registry();
  std::lock_guard<std::mutex> guard(registry.Lock);
  if (registry.Current && registry.Current->FAutoCreated) {
    retired = std::move(registry.AutoOwned);
    registry.Current = nullptr;
  }
  if (registry.Current) throw std::logic_error("Allow creating only one instance of Logger.");
  FLogLevel = AVToLogLevel(gLibraryLevel);
  registry.Current = this;
}

Logger::Logger(AutoTag) : FAutoCreated(true) { FLogLevel = AVToLogLevel(gLibraryLevel); }

Logger::~Logger() {
  auto& registry = Registry();
  std::lock_guard<std::mutex> guard(registry.Lock);
  if (registry.Current == this) registry.Current = nullptr;
}

Logger& FFLogger() {
  auto& registry = Registry();
  std::lock_guard<std::mutex> guard(registry.Lock);
  if (!registry.Current) {
    registry.AutoOwned.reset(new Logger(Logger::AutoTag{}));
    registry.Current = registry.AutoOwned.get();
  }
  return *registry.Current;
}

TLogLevel Logger::LogLevel() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FLogLevel;
}

void Logger::SetLogLevel(TLogLevel level) {
  {
    std::lock_guard<std::mutex> guard(FLock);
    FLogLevel = level;
  }
  ApplyLibraryLevel(level);
}

void Logger::OptLogLevel(const std::string& text) {
  static const struct {
    const char* Name;
    int Level;
  } names[] = {{"quiet", AV_LOG_QUIET}, {"panic", AV_LOG_PANIC},     {"fatal", AV_LOG_FATAL},
               {"error", AV_LOG_ERROR}, {"warning", AV_LOG_WARNING}, {"info", AV_LOG_INFO},
               {"verbose", AV_LOG_VERBOSE}, {"debug", AV_LOG_DEBUG}};
  std::string lower = text;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const auto& n : names) {
    if (lower == n.Name) {
      SetLogLevel(AVToLogLevel(n.Level));
      return;
    }
  }
  const std::string notNumber = "'" + text + "' is not a valid integer value";
  if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) throw std::invalid_argument(notNumber);
  size_t used = 0;
  int level;
  try {
    level = std::stoi(text, &used, 10);
  } catch (const std::exception&) {
    throw std::invalid_argument(notNumber);
  }
  if (used != text.size()) throw std::invalid_argument(notNumber);
  SetLogLevel(AVToLogLevel(level));
}

void Logger::SetOnLog(TLogEvent handler) {
  std::lock_guard<std::mutex> guard(FLock);
  FOnLog = std::move(handler);
}

bool Logger::HasOnLog() const {
  std::lock_guard<std::mutex> guard(FLock);
  return static_cast<bool>(FOnLog);
}

void Logger::Log(const void* Sender, TLogLevel ALogLevel, const std::string& ALogMsg) {
  if (!HasOnLog() || ALogLevel > LogLevel()) return;
  Deliver(Sender, CurrentThreadID(), ALogLevel, ALogMsg);
}

void Logger::LogF(const void* Sender, TLogLevel ALogLevel, const char* format, ...) {
  if (!HasOnLog() || ALogLevel > LogLevel() || !format) return;
  va_list vl;
  va_start(vl, format);
  const std::string text = FormatV(format, vl);
  va_end(vl);
  Deliver(Sender, CurrentThreadID(), ALogLevel, text);
}

void Logger::Deliver(const void* Sender, uint32_t threadId, TLogLevel level, const std::string& msg) {
  if (TriggerEventInMainThread() && !IsMainThread())
    Synchronize([&] { DeliverNow(Sender, threadId, level, msg); });
  else
    DeliverNow(Sender, threadId, level, msg);
}

void Logger::DeliverNow(const void* Sender, uint32_t threadId, TLogLevel level, const std::string& msg) {
  TLogEvent handler;
  {
    std::lock_guard<std::mutex> guard(FLock);
    handler = FOnLog;
  }
  if (!handler) return;
  // One delivery at a time fills FLogInfo; a handler that logs again on its own thread nests.
  std::unique_lock<std::mutex> order(FDeliverLock, std::defer_lock);
  if (tDeliveryDepth == 0) order.lock();
  TDepthGuard depth;
  FLogInfo.Sender = Sender;
  FLogInfo.ThreadID = threadId;
  FLogInfo.LogLevel = level;
  FLogInfo.LogMsg = msg;
  const TLogInfo info = FLogInfo;
  try {
    handler(info.Sender, info.ThreadID, info.LogLevel, info.LogMsg);
  } catch (...) {
    // Logging never raises: a failing handler loses this one line.
  }
}

void Logger::InstallAVLogCallback() {
  av_log_set_callback(&FFLogCallback);
  TLogLevel level = AVToLogLevel(gLibraryLevel);
  {
    auto& registry = Registry();
    std::lock_guard<std::mutex> guard(registry.Lock);
    if (registry.Current) level = registry.Current->LogLevel();
  }
  ApplyLibraryLevel(level);
}

void FFLogClearPending() {
  auto& state = CallbackState();
  std::lock_guard<std::mutex> guard(state.Lock);
  state.Partial.clear();
  state.Previous.clear();
  state.RepeatCount = 0;
}

void FFLogCallback(void* avcl, int level, const char* fmt, va_list vl) {
  if (level > gLibraryLevel) return;
  auto& state = CallbackState();
  const uint32_t threadId = CurrentThreadID();
  bool completed = false;
  {
    std::lock_guard<std::mutex> guard(state.Lock);
    auto item = state.Partial.try_emplace(threadId).first;
    std::string& partial = item->second;
    const std::string line = FormatMessage(partial.empty() ? ContextPrefix(avcl) : std::string(), fmt, vl);

    auto queue = [&](std::string text, TLogLevel lineLevel) {
      std::lock_guard<std::mutex> q(state.QueueLock);
      state.Queue.push_back({threadId, lineLevel, std::move(text)});
      completed = true;
    };

    // Only a piece that starts a line can repeat the previous one: a piece that completes this
    // thread's partial line must not be swallowed because another thread just logged the same text.
    if (partial.empty() && !line.empty() && line.back() == '\n' && line == state.Previous) {
      ++state.RepeatCount;
    } else {
      if (state.RepeatCount > 1) queue(RepeatedText(state.RepeatCount), AVToLogLevel(level));
      state.RepeatCount = 0;
      state.Previous = line;

      partial += line;
      size_t feed;
      while ((feed = partial.find('\n')) != std::string::npos) {
        queue(partial.substr(0, feed), AVToLogLevel(level));
        partial.erase(0, feed + 1);
      }
    }
    if (partial.empty()) state.Partial.erase(item);
  }
  if (completed) TLogDelivery::Flush();
}

}  // namespace tellamo
