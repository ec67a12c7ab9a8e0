// -vhook: loading modules, entry points, the chain and its release.
#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "OptionsTestSupport.h"
#include "common/Fixtures.h"

using namespace tellamo;

using namespace tellamo::testing;

namespace {

// One row of the table: the raw -vhook argument and the pieces it must split into.
struct SplitCase {
  const char* arg;
  std::vector<std::string> pieces;
};
void PrintTo(const SplitCase& c, std::ostream* os) { *os << "[" << c.arg << "]"; }

class HookArgs : public ::testing::TestWithParam<SplitCase> {};

TEST_P(HookArgs, Split) {
  EXPECT_EQ(SplitHookArgs(GetParam().arg), GetParam().pieces);
}

// Pieces are split on whitespace unless the argument contains '|'. In that case '|' is the
// separator and spaces stay inside a piece, so "m.so|a b||c|" gives "m.so", "a b", "c". Empty
// pieces are dropped, so "||" gives nothing.
INSTANTIATE_TEST_SUITE_P(Cases, HookArgs,
                         ::testing::Values(SplitCase{"", {}}, SplitCase{"   ", {}}, SplitCase{"m.so", {"m.so"}},
                                           SplitCase{" m.so  a\tb ", {"m.so", "a", "b"}},
                                           SplitCase{"m.so|a b||c|", {"m.so", "a b", "c"}},
                                           SplitCase{"||", {}}));

// The argument has 301 pieces, the module name plus 300 "x", and the result is cut to 255.
TEST(HookArgs, AtMost255Pieces) {
  std::string arg = "m.so";
  for (int i = 0; i < 300; ++i) arg += " x";
  EXPECT_EQ(SplitHookArgs(arg).size(), 255u);
}

// The module's own test entry points, through the same (process-wide) handle.
template <typename F>
F ModuleFunction(const char* path, const char* name) {
  // RTLD_NOLOAD returns a handle only if the module is already loaded, so the job's instance is
  // found and no second one is loaded. The dlclose undoes only the count this call added.
  void* h = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
  F f = h ? reinterpret_cast<F>(dlsym(h, name)) : nullptr;
  if (h) dlclose(h);
  return f;
}

TEST(VideoHook, ConfiguresProcessesAndReleases) {
  TLogRecorder log;
  const std::string path = TELLAMO_TEST_HOOK;
  TTestOptionsJob job;
  // The first hook is split on whitespace. The second contains '|', so "x y" stays one piece.
  job.ParseOptions("-vhook \"" + path + " a b\" -vhook \"" + path + "|x y\"");
  ASSERT_EQ(job.FFirstHook.size(), 2u);
  EXPECT_TRUE(job.Fusing_vhook);
  auto args = ModuleFunction<const char* (*)(void*)>(path.c_str(), "TestHookArgs");
  auto released = ModuleFunction<int (*)()>(path.c_str(), "TestHookReleased");
  ASSERT_NE(args, nullptr);
  ASSERT_NE(released, nullptr);
  // The module's first piece is its own path, followed by the arguments in order.
  EXPECT_EQ(std::string(args(job.FFirstHook[0].ctx)), path + "|a|b");
  EXPECT_EQ(std::string(args(job.FFirstHook[1].ctx)), path + "|x y");

  // The chain runs in load order: the second module writes last.
  uint8_t row[8] = {};
  // A one-row picture of 8 bytes; only plane 0 is set.
  TPicture pic;
  pic.data[0] = row;
  pic.linesize[0] = 8;
  for (const TFrameHookEntry& e : job.FFirstHook) {
    ASSERT_NE(e.Process, nullptr);
    e.Process(e.ctx, &pic, 0, 8, 1, 0);
    if (&e == &job.FFirstHook[0]) {
      EXPECT_EQ(row[0], 3);  // three pieces
    }
  }
  // After the whole chain, the value 2 equals the number of pieces of the second hook.
  EXPECT_EQ(row[7], 2);

  // The release counter is process-wide and earlier tests may already have raised it, so only the
  // difference is checked.
  const int before = released();
  job.ReleaseFrameHooks();
  EXPECT_EQ(released(), before + 2);
  EXPECT_TRUE(job.FFirstHook.empty());
}

TEST(VideoHook, DestroyingTheJobReleasesItsModules) {
  const std::string path = TELLAMO_TEST_HOOK;
  {
    TTestOptionsJob warmup;  // makes sure the module is loaded in this process
    warmup.ParseOptions("-vhook " + path);
  }
  auto released = ModuleFunction<int (*)()>(path.c_str(), "TestHookReleased");
  ASSERT_NE(released, nullptr);
  // The count is taken after warmup has been destroyed, so only the next job's release is counted.
  const int before = released();
  {
    TTestOptionsJob job;
    job.ParseOptions("-vhook " + path);
  }
  // The job's destructor releases its single hook even though ReleaseFrameHooks was never called.
  EXPECT_EQ(released(), before + 1);
}

struct HookFailure {
  std::string arg;
  std::string logged;  // error logged before the fatal message
};

// Every failure gives the same fatal message. The specific cause appears only in the error logged
// before it. No hook entry stays behind and the hook flag stays off.
void ExpectHookFailure(const HookFailure& c) {
  TLogRecorder log;
  TTestOptionsJob job;
  job.HaltOnInvalidOption = false;  // fatal whatever the option mode
  EXPECT_THROW(job.ParseOptions("-vhook \"" + c.arg + "\""), FFmpegException);
  EXPECT_EQ(job.LastErrMsg(), "Failed to add video hook function: " + c.arg);
  EXPECT_TRUE(log.Has(llError, c.logged)) << c.logged;
  EXPECT_TRUE(job.FFirstHook.empty());
  EXPECT_FALSE(job.Fusing_vhook);
}

TEST(VideoHook, Failures) {
  const std::string noProcess = TELLAMO_TEST_HOOK_NOPROCESS;
  const std::string processOnly = TELLAMO_TEST_HOOK_PROCESSONLY;
  const std::string full = TELLAMO_TEST_HOOK;
  // In order: a module without Process; a Process-only module given arguments, which needs
  // Configure; an argument that makes Configure fail; an empty argument; and a path that does not
  // exist.
  ExpectHookFailure({noProcess, "Failed to find Process entrypoint in " + noProcess});
  ExpectHookFailure({processOnly + " arg", "Failed to find Configure entrypoint in " + processOnly});
  ExpectHookFailure({full + " fail", "Failed to Configure " + full});
  ExpectHookFailure({"", "No video hook module given"});
  ExpectHookFailure({"/nonexistent/hook.so", "/nonexistent/hook.so"});
}

TEST(VideoHook, ProcessOnlyModuleWithoutArguments) {
  const std::string processOnly = TELLAMO_TEST_HOOK_PROCESSONLY;
  TTestOptionsJob job;
  // With no arguments a module that exports only Process is accepted, and its optional entries
  // stay null.
  job.ParseOptions("-vhook " + processOnly);
  ASSERT_EQ(job.FFirstHook.size(), 1u);
  EXPECT_EQ(job.FFirstHook[0].Configure, nullptr);
  EXPECT_EQ(job.FFirstHook[0].Release, nullptr);
  EXPECT_EQ(job.FFirstHook[0].ctx, nullptr);
  uint8_t row[4] = {};
  TPicture pic;
  pic.data[0] = row;
  // A null context is passed because the module has none.
  job.FFirstHook[0].Process(nullptr, &pic, 0, 4, 1, 0);
  EXPECT_EQ(row[3], 0xEE);
}

TEST(VideoHook, AFailedLoadIsRememberedForTheProcess) {
  const std::string dir = TempDir();
  const std::string path = dir + "/late.so";
  // The first attempt fails because the file does not exist yet.
  ExpectHookFailure({path, "late.so"});
  // The module appears afterwards, but this process does not try that path again.
  std::filesystem::copy_file(TELLAMO_TEST_HOOK, path);
  // The failure is remembered for this path, so the second attempt fails the same way although the
  // file now exists.
  ExpectHookFailure({path, "late.so"});
}

// Restores the working folder when the test ends.
class TWorkingFolder {
 public:
  // The previous folder is saved before switching, so the destructor can restore it.
  explicit TWorkingFolder(const std::filesystem::path& dir) : FPrevious(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~TWorkingFolder() { std::filesystem::current_path(FPrevious); }

 private:
  std::filesystem::path FPrevious;
};

// True when LD_LIBRARY_PATH itself names the working folder ("." or an empty entry).
bool LibraryPathHasWorkingFolder() {
  const char* v = std::getenv("LD_LIBRARY_PATH");
  if (!v) return false;
  // Colons are added at both ends so that any empty entry shows up as "::" and "." as ":.:". For
  // example, "/lib:" becomes ":/lib::".
  const std::string list = std::string(":") + v + ":";
  return list.find("::") != std::string::npos || list.find(":.:") != std::string::npos;
}

TEST(VideoHook, ABareNameIsNotLookedUpInTheWorkingFolder) {
  // With the working folder on the search path a bare name would be found, so the test would prove
  // nothing.
  if (LibraryPathHasWorkingFolder()) GTEST_SKIP() << "LD_LIBRARY_PATH names the working folder";
  const std::string dir = TempDir();
  const std::string name = "tellamo_workdir_hook.so";
  std::filesystem::copy_file(TELLAMO_TEST_HOOK, dir + "/" + name);
  TWorkingFolder inDir(dir);
  // A name without a slash goes to the loader's search, not to the working folder.
  ExpectHookFailure({name, name});
  // Said where it is, the same file loads.
  TTestOptionsJob job;
  // With "./" the name has a slash and is opened relative to the working folder.
  job.ParseOptions("-vhook ./" + name);
  ASSERT_EQ(job.FFirstHook.size(), 1u);
  EXPECT_NE(job.FFirstHook[0].Process, nullptr);
}

TEST(VideoHook, NotAModule) {
  const std::string dir = TempDir();
  const std::string path = dir + "/text.so";
  { std::ofstream(path) << "not a shared object"; }
  // A text file with a .so name fails to load; the logged error names the file.
  ExpectHookFailure({path, "text.so"});
}

}  // namespace
