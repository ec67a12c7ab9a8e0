/*
 * Tests the logger that takes both the program's own lines and the libraries' av_log output. It
 * covers the mapping between the two level scales, parsing of the level option, filtering, the
 * rule of one explicit instance, and how library output is built into whole lines, with repeats
 * collapsed, context prefixes added and long messages kept whole. LoggerTest makes an explicit
 * Logger whose handler records each line, clears pending state and installs the library callback.
 * TearDown drops the logger and clears pending state again, so a partial line or repeat count from
 * one test cannot reach the next.
 */
#include "runtime/FFLog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "runtime/Synchronize.h"

extern "C" {
#include <libavutil/log.h>
#include <libavutil/version.h>
}

using namespace tellamo;

namespace {

// One delivered line: the handler's arguments, plus whether it ran on the main thread.
struct TLine {
  const void* Sender;
  uint32_t ThreadID;
  TLogLevel Level;
  std::string Msg;
  bool OnMainThread;
};

// An explicit logger with a recording handler and the library callback installed.
class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logger_ = std::make_unique<Logger>();
    logger_->SetLogLevel(llInfo);
    logger_->SetOnLog([this](const void* sender, uint32_t tid, TLogLevel level, const std::string& msg) {
      // Recorded under Lock, which Texts takes as well.
      std::lock_guard<std::mutex> guard(Lock);
      Lines.push_back({sender, tid, level, msg, IsMainThread()});
    });
    FFLogClearPending();
    Logger::InstallAVLogCallback();
  }
  void TearDown() override {
    // The callback stays installed, as it does in the program; without a handler lines are dropped.
    logger_.reset();
    FFLogClearPending();
  }
  std::vector<std::string> Texts() {
    std::lock_guard<std::mutex> guard(Lock);
    std::vector<std::string> out;
    for (const auto& l : Lines) out.push_back(l.Msg);
    return out;
  }

  std::unique_ptr<Logger> logger_;
  std::mutex Lock;
  std::vector<TLine> Lines;
};

// FlushCallLetsTheRepeatCountOut shows what this call does: the pending repeat note comes out.
void FlushRepeats() {
  const char* volatile none = nullptr;  // opaque to the compiler's format checks
  av_log(nullptr, AV_LOG_QUIET, "%s", none);
}

TEST(LogLevels, MapBothWays) {
  const struct {
    TLogLevel Level;
    int AV;
  } table[] = {{llQuiet, -8}, {llPanic, 0},  {llFatal, 8},    {llError, 16},
               {llWarning, 24}, {llInfo, 32}, {llVerbose, 40}, {llDebug, 48}};
  // Library values are 8 apart and divided by 8. For example, 20 / 8 truncates to 2, which is
  // llError, the level at 16.
  for (const auto& row : table) {
    EXPECT_EQ(LogLevelToAV(row.Level), row.AV);
    EXPECT_EQ(AVToLogLevel(row.AV), row.Level);
  }
  // Truncating division, then limited to llQuiet..llDebug.
  EXPECT_EQ(AVToLogLevel(20), llError);
  // -1 / 8 truncates to 0, llPanic; -9 gives -1, llQuiet. Values past either end are held at
  // llQuiet or llDebug.
  EXPECT_EQ(AVToLogLevel(-1), llPanic);
  EXPECT_EQ(AVToLogLevel(-9), llQuiet);
  EXPECT_EQ(AVToLogLevel(-100), llQuiet);
  EXPECT_EQ(AVToLogLevel(56), llDebug);
  EXPECT_EQ(AVToLogLevel(1000), llDebug);
}

TEST_F(LoggerTest, OptLogLevelNamesAndNumbers) {
  // A name sets both the logger's level and the library's level.
  logger_->OptLogLevel("verbose");
  EXPECT_EQ(logger_->LogLevel(), llVerbose);
  EXPECT_EQ(FFLogLibraryLevel(), 40);
  EXPECT_EQ(av_log_get_level(), 40);

  // A number is read on the library scale: 20 falls into llError, and the library level becomes
  // 16.
  logger_->OptLogLevel("20");
  EXPECT_EQ(logger_->LogLevel(), llError);
  EXPECT_EQ(av_log_get_level(), 16);

  logger_->OptLogLevel("DeBuG");
  EXPECT_EQ(logger_->LogLevel(), llDebug);
  logger_->OptLogLevel("quiet");
  EXPECT_EQ(logger_->LogLevel(), llQuiet);
  EXPECT_EQ(av_log_get_level(), -8);

  // Empty input, a leading space, trailing letters and a value too large are refused. The level
  // stays as it was, llQuiet.
  for (const char* bad : {"loud", "", "20x", " 20", "99999999999999"})
    EXPECT_THROW(logger_->OptLogLevel(bad), std::invalid_argument) << bad;
  EXPECT_EQ(logger_->LogLevel(), llQuiet);
}

TEST_F(LoggerTest, LogBelowTheLevelIsNotDelivered) {
  logger_->SetLogLevel(llError);
  // Log and LogF are both filtered before any formatting is delivered.
  logger_->Log(this, llDebug, "hidden");
  logger_->LogF(this, llWarning, "hidden %d", 1);
  EXPECT_TRUE(Texts().empty());

  logger_->Log(this, llError, "shown");
  logger_->LogF(this, llFatal, "value %d of %s", 7, "x");
  ASSERT_EQ(Texts(), (std::vector<std::string>{"shown", "value 7 of x"}));
  // The sender and the calling thread's ID are passed through to the handler.
  EXPECT_EQ(Lines[0].Sender, this);
  EXPECT_EQ(Lines[0].ThreadID, CurrentThreadID());
  EXPECT_EQ(Lines[0].Level, llError);
  EXPECT_EQ(Lines[1].Level, llFatal);
}

TEST_F(LoggerTest, LongFormattedLogIsWhole) {
  std::string big(10000, 'x');
  // A 10000-character result is delivered in one piece.
  logger_->LogF(this, llInfo, "<%s>", big.c_str());
  ASSERT_EQ(Texts().size(), 1u);
  EXPECT_EQ(Texts()[0], "<" + big + ">");
}

TEST(LoggerInstances, SecondExplicitLoggerIsRefused) {
  Logger first;
  EXPECT_EQ(&FFLogger(), &first);
  try {
    // Constructing a second explicit Logger throws, and FFLogger still points to the first.
    Logger second;
    FAIL() << "a second logger was created";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "Allow creating only one instance of Logger.");
  }
  EXPECT_EQ(&FFLogger(), &first);
}

TEST(LoggerInstances, AutoCreatedLoggerIsReplacedSilently) {
  Logger& automatic = FFLogger();
  // An automatic logger has no handler and delivers on the main thread.
  EXPECT_TRUE(automatic.AutoCreated());
  EXPECT_FALSE(automatic.HasOnLog());
  EXPECT_TRUE(automatic.TriggerEventInMainThread());
  {
    Logger form;
    EXPECT_FALSE(form.AutoCreated());
    // An explicit logger replaces the automatic one for as long as it lives.
    EXPECT_EQ(&FFLogger(), &form);
  }
  // With the form's logger gone the accessor makes a new one on demand.
  EXPECT_TRUE(FFLogger().AutoCreated());
}

TEST(LoggerInstances, NewLoggerTakesTheLibraryLevel) {
  {
    Logger first;
    first.SetLogLevel(llWarning);
    EXPECT_EQ(FFLogLibraryLevel(), 24);
  }
  Logger second;
  // The library level outlives the logger, so the next logger starts at warning.
  EXPECT_EQ(second.LogLevel(), llWarning);
  // Sets info again, since the level would otherwise carry over to later tests in this process.
  second.SetLogLevel(llInfo);
}

TEST_F(LoggerTest, LibraryLineInTwoCallsIsDeliveredOnce) {
  av_log(nullptr, AV_LOG_INFO, "abc");
  // A library line without a line feed is held until the rest arrives.
  EXPECT_TRUE(Texts().empty());
  av_log(nullptr, AV_LOG_INFO, "def\n");
  ASSERT_EQ(Texts(), (std::vector<std::string>{"abcdef"}));
  // Library lines carry the logger itself as sender.
  EXPECT_EQ(Lines[0].Sender, logger_.get());
  EXPECT_EQ(Lines[0].ThreadID, CurrentThreadID());
  EXPECT_EQ(Lines[0].Level, llInfo);
}

TEST_F(LoggerTest, LibraryLinesSplitAtLineFeedsAndKeepCarriageReturn) {
  av_log(nullptr, AV_LOG_WARNING, "one\ntwo\r\nthr");
  av_log(nullptr, AV_LOG_WARNING, "ee\n\n");
  // Lines split at line feeds only, so "\r" stays. "thr" and "ee" join into one line, and the
  // second line feed gives an empty line.
  EXPECT_EQ(Texts(), (std::vector<std::string>{"one", "two\r", "three", ""}));
  EXPECT_EQ(Lines[0].Level, llWarning);
}

TEST_F(LoggerTest, LibraryLevelAboveTheLoggerLevelIsDropped) {
  logger_->SetLogLevel(llWarning);
  av_log(nullptr, AV_LOG_INFO, "info\n");
  av_log(nullptr, AV_LOG_ERROR, "error\n");
  // Library lines above the logger's level are dropped; the kept line has the level mapped from
  // AV_LOG_ERROR.
  EXPECT_EQ(Texts(), (std::vector<std::string>{"error"}));
  EXPECT_EQ(Lines[0].Level, llError);
}

TEST_F(LoggerTest, RepeatedLibraryLines) {
  const struct {
    int Copies;
    std::vector<std::string> Expected;
  } cases[] = {
      {1, {"same", "other"}},
      {2, {"same", "other"}},  // one repeat is swallowed without a note
      {3, {"same", "    Last message repeated 2 times", "other"}},
      {10, {"same", "    Last message repeated 9 times", "other"}},
  };
  for (const auto& c : cases) {
    Lines.clear();
    FFLogClearPending();
    // The repeat note appears only once a different line arrives. Its count is copies minus one,
    // so 10 copies give 9, and with 2 copies the single repeat gives no note.
    for (int i = 0; i < c.Copies; ++i) av_log(nullptr, AV_LOG_INFO, "same\n");
    av_log(nullptr, AV_LOG_INFO, "other\n");
    EXPECT_EQ(Texts(), c.Expected) << c.Copies << " copies";
  }
}

TEST_F(LoggerTest, FlushCallLetsTheRepeatCountOut) {
  for (int i = 0; i < 4; ++i) av_log(nullptr, AV_LOG_ERROR, "again\n");
  EXPECT_EQ(Texts(), (std::vector<std::string>{"again"}));
  FlushRepeats();
  EXPECT_EQ(Texts(), (std::vector<std::string>{"again", "    Last message repeated 3 times"}));
  // The note carries the level of the flushing call.
  EXPECT_EQ(Lines[1].Level, llQuiet);
  // After the flush the same line counts as new.
  av_log(nullptr, AV_LOG_ERROR, "again\n");
  // The fresh "again" is delivered as a third line.
  EXPECT_EQ(Texts().size(), 3u);
}

TEST_F(LoggerTest, LongLibraryMessagesAreDeliveredWhole) {
  // The lengths sit around 2048 and 4096, so messages cross those sizes and must still arrive as
  // one line each.
  for (size_t length : {100u, 2046u, 2047u, 2048u, 2049u, 4095u, 4096u, 5000u, 9000u}) {
    Lines.clear();
    std::string text(length, 'a' + static_cast<char>(length % 26));
    av_log(nullptr, AV_LOG_INFO, "%s|\n", text.c_str());
    ASSERT_EQ(Texts().size(), 1u) << length;
    EXPECT_EQ(Texts()[0], text + "|") << length;
  }
}

// A context in the libraries' layout: its class first, then a pointer to a parent context.
struct TFakeContext {
  const AVClass* Class;
  void* Parent;
};

// A nonzero parent_log_context_offset tells av_log where to find the parent pointer; 0 means no
// parent.
AVClass MakeClass(const char* name, int parentOffset) {
  AVClass c{};
  c.class_name = name;
  c.item_name = av_default_item_name;
  c.version = LIBAVUTIL_VERSION_INT;
  c.parent_log_context_offset = parentOffset;
  return c;
}

const AVClass kParentClass = MakeClass("parentctx", 0);
const AVClass kChildClass = MakeClass("childctx", offsetof(TFakeContext, Parent));

std::string Address(const void* p) {
  char buf[64];
  // Formats with "%p" so the expected prefixes match the logger's address text.
  std::snprintf(buf, sizeof buf, "%p", p);
  return buf;
}

TEST_F(LoggerTest, ContextPrefixAtTheStartOfALineOnly) {
  TFakeContext parent{&kParentClass, nullptr};
  TFakeContext child{&kChildClass, &parent};
  TFakeContext orphan{&kChildClass, nullptr};

  // The second call continues the same line, so it gets no prefix of its own.
  av_log(&child, AV_LOG_INFO, " first");
  av_log(&child, AV_LOG_INFO, " rest\n");
  av_log(&orphan, AV_LOG_INFO, " alone\n");
  av_log(&parent, AV_LOG_INFO, " top\n");
  // The parent's prefix comes before the child's; the orphan, whose parent pointer is null, shows
  // only its own.
  EXPECT_EQ(Texts(), (std::vector<std::string>{
                         "[parentctx @ " + Address(&parent) + "] [childctx @ " + Address(&child) + "] first rest",
                         "[childctx @ " + Address(&orphan) + "] alone",
                         "[parentctx @ " + Address(&parent) + "] top",
                     }));
}

TEST_F(LoggerTest, PrefixNearTheBufferLimitKeepsTheMessageWhole) {
  TFakeContext child{&kChildClass, nullptr};
  const std::string prefix = "[childctx @ " + Address(&child) + "]";
  // The lengths put prefix plus text just under, at and over 2048, and then well past it.
  for (size_t length : {2048 - prefix.size() - 2, 2048 - prefix.size() - 1, 2048 - prefix.size(), 3000ul}) {
    Lines.clear();
    std::string text(length, 'q');
    av_log(&child, AV_LOG_INFO, "%s\n", text.c_str());
    ASSERT_EQ(Texts().size(), 1u);
    EXPECT_EQ(Texts()[0], prefix + text) << length;
  }
}

// Lines sent with no handler are dropped, not kept for later.
TEST_F(LoggerTest, WithoutHandlerNothingIsDeliveredAndNothingIsKept) {
  logger_->SetOnLog(nullptr);
  av_log(nullptr, AV_LOG_INFO, "lost\n");
  logger_->Log(this, llError, "lost too");
  EXPECT_TRUE(Lines.empty());
  logger_->SetOnLog([this](const void*, uint32_t, TLogLevel, const std::string& msg) { Lines.push_back({nullptr, 0, llInfo, msg, true}); });
  av_log(nullptr, AV_LOG_INFO, "found\n");
  // Once a handler is set, only the new line arrives; the lost ones do not come back.
  EXPECT_EQ(Texts(), (std::vector<std::string>{"found"}));
}

}  // namespace
