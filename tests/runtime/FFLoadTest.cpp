/*
 * Tests the loader that opens the FFmpeg shared libraries with dlopen. It covers the library sets
 * and their order, Linux file names built from the build's major versions, loading and unloading a
 * set as a whole, error messages, version checks, after-load services and the LD_LIBRARY_PATH
 * search folder. Failure tests compare LastErrMsg with the text dlerror gives for the same file,
 * so the system's wording never has to be written out. Some tests use the process-wide FFLoader()
 * and change its state; SearchPathGuard puts the environment variable back when a test ends.
 */
#include "runtime/FFLoad.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "common/Fixtures.h"
#include "runtime/FFLog.h"
#include "runtime/UnicodeProtocol.h"

extern "C" {
#include <libavcodec/version.h>
#include <libavformat/version.h>
#include <libavutil/log.h>
#include <libavutil/version.h>
}

using namespace tellamo;

namespace fs = std::filesystem;
using namespace tellamo::testing;

namespace {

// What the system says when `file` cannot be opened.
std::string OpenErrorOf(const std::string& file) {
  // Clears any pending error so the dlerror call below reports this dlopen only.
  dlerror();
  void* h = dlopen(file.c_str(), RTLD_NOW);
  EXPECT_EQ(h, nullptr);
  const char* text = dlerror();
  // dlerror returns null when no error is pending.
  return text ? text : "";
}

// Restores LD_LIBRARY_PATH when a test ends (programs started later must not see our fakes).
class SearchPathGuard {
 public:
  // Records whether the variable was set at all, because restoring must tell "unset" apart from
  // "set to empty".
  SearchPathGuard() {
    const char* v = std::getenv("LD_LIBRARY_PATH");
    FHad = v != nullptr;
    if (v) FOld = v;
  }
  ~SearchPathGuard() {
    if (FHad) setenv("LD_LIBRARY_PATH", FOld.c_str(), 1);
    else unsetenv("LD_LIBRARY_PATH");
  }

 private:
  bool FHad = false;
  std::string FOld;
};

TEST(LibrarySets, ComponentsAndOrder) {
  // The encoder set holds all eight libraries; the decoder set holds the six listed, in this
  // order.
  EXPECT_EQ(EncoderLibraries.Items().size(), 8u);
  EXPECT_EQ(DecoderLibraries.Items(),
            (std::vector<TLibrary>{avCodec, avFormat, avUtil, swResample, swScale, myUtil}));
  EXPECT_FALSE(DecoderLibraries.Contains(avFilter));
  EXPECT_FALSE(DecoderLibraries.Contains(avDevice));
  // The difference leaves only the two libraries the decoder set lacks.
  EXPECT_EQ(EncoderLibraries - DecoderLibraries, (TLibraries{avDevice, avFilter}));
  // Items comes in a fixed library order, not the order of adding: {avUtil} | {avCodec} lists
  // avCodec first.
  EXPECT_EQ((TLibraries{avUtil} | TLibraries{avCodec}).Items(), (std::vector<TLibrary>{avCodec, avUtil}));
  EXPECT_TRUE(TLibraries{}.Empty());
}

TEST(LibraryItems, LinuxFileNames) {
  auto items = TFFLoader::StandardLibraryItems();
  ASSERT_EQ(items.size(), 8u);
  // Names are "lib<name>.so.<major>", with the major version taken from the headers this test is
  // built against.
  EXPECT_EQ(items[avCodec].FileName(), "libavcodec.so." + std::to_string(LIBAVCODEC_VERSION_MAJOR));
  EXPECT_EQ(items[avFormat].FileName(), "libavformat.so." + std::to_string(LIBAVFORMAT_VERSION_MAJOR));
  EXPECT_EQ(items[avUtil].FileName(), "libavutil.so." + std::to_string(LIBAVUTIL_VERSION_MAJOR));
  EXPECT_EQ(items[myUtil].FileName(), "libc.so.6");
  EXPECT_TRUE(items[myUtil].SysLib);
  // The items are indexed by TLibrary, so each entry's Lib must match its position.
  for (int i = 0; i < kLibraryCount; ++i) {
    EXPECT_EQ(items[i].Lib, static_cast<TLibrary>(i));
    EXPECT_EQ(items[i].Name, TFFLoader::BaseName(static_cast<TLibrary>(i)));
    EXPECT_FALSE(items[i].Symbols.empty());
  }
}

TEST(FFLoader, LoadsTheEncoderSetAndUnloads) {
  TFFLoader loader;
  EXPECT_TRUE(loader.InstallLogger());
  EXPECT_FALSE(loader.Loaded(avCodec));
  ASSERT_TRUE(loader.Load(EncoderLibraries)) << loader.LastErrMsg();
  EXPECT_TRUE(loader.Loaded(EncoderLibraries));
  EXPECT_NO_THROW(loader.CheckLibAV(EncoderLibraries));
  for (TLibrary lib : EncoderLibraries.Items()) {
    EXPECT_NE(loader.Status(lib).Handle, nullptr);
    // Every library in the loaded set has a handle and is marked Fixuped; unloading clears both.
    EXPECT_TRUE(loader.Status(lib).Fixuped);
  }
  loader.Unload(EncoderLibraries);
  EXPECT_FALSE(loader.Loaded(avCodec));
  EXPECT_EQ(loader.Status(avFormat).Handle, nullptr);
  EXPECT_FALSE(loader.Status(avFormat).Fixuped);
}

TEST(FFLoader, MissingLibraryFailsTheSetAndUnloadsWhatLoaded) {
  TFFLoader loader;
  loader.SetLibraryPath("/opt/tellamo/LibAV");
  loader.SetLibraryFileName(avFilter, "libavfilter.so.1");
  // avfilter cannot be found, so the whole encoder set fails.
  EXPECT_FALSE(loader.Load(EncoderLibraries));
  // The message names the folder joined to the file name, followed by dlopen's own text.
  EXPECT_EQ(loader.LastErrMsg(),
            "Load library /opt/tellamo/LibAV/libavfilter.so.1 error: " + OpenErrorOf("libavfilter.so.1"));
  // avCodec and avDevice may have loaded before avfilter failed, but none of them is left loaded.
  for (TLibrary lib : {avCodec, avDevice, avFilter}) {
    EXPECT_EQ(loader.Status(lib).Handle, nullptr) << lib;
    EXPECT_FALSE(loader.Loaded(lib)) << lib;
  }
  // The decoder's set does not need avfilter.
  EXPECT_TRUE(loader.Load(DecoderLibraries)) << loader.LastErrMsg();
  EXPECT_TRUE(loader.Loaded(DecoderLibraries));
}

TEST(FFLoader, SystemLibraryIsNotLookedForInTheFolder) {
  TFFLoader loader;
  loader.SetLibraryPath("/opt/tellamo/LibAV");
  loader.SetLibraryFileName(myUtil, "libc-missing.so.6");
  EXPECT_FALSE(loader.Load(myUtil));
  // The SysLib item is opened by its bare name, so the message shows no folder.
  EXPECT_EQ(loader.LastErrMsg(), "Load library libc-missing.so.6 error: " + OpenErrorOf("libc-missing.so.6"));
}

TEST(FFLoader, MissingSymbolLeavesTheLibraryUnloaded) {
  const struct {
    bool IsData;
    const char* Text;
  } cases[] = {{false, "Load function %s@%s error: "}, {true, "Load variable %s@%s error: "}};
  for (const auto& c : cases) {
    auto items = TFFLoader::StandardLibraryItems();
    // Adds a symbol that no library exports; the two cases differ only in the word "function" or
    // "variable".
    items[avUtil].Symbols.push_back({"av_no_such_entry_point", c.IsData});
    TFFLoader loader(items);
    EXPECT_FALSE(loader.Load(DecoderLibraries));
    void* h = dlopen(items[avUtil].FileName().c_str(), RTLD_NOW);
    ASSERT_NE(h, nullptr);
    // Clears errors so the dlerror text appended below comes from this dlsym alone.
    dlerror();
    EXPECT_EQ(dlsym(h, "av_no_such_entry_point"), nullptr);
    std::string expected = c.Text;
    // The first %s takes the symbol, the second the file name, and the real lookup error is
    // appended.
    expected.replace(expected.find("%s"), 2, "av_no_such_entry_point");
    expected.replace(expected.find("%s"), 2, items[avUtil].FileName());
    expected += dlerror();
    dlclose(h);
    EXPECT_EQ(loader.LastErrMsg(), expected);
    EXPECT_EQ(loader.Status(avUtil).Handle, nullptr);
    EXPECT_FALSE(loader.Loaded(avCodec));  // loaded before avutil in the set, unloaded again
  }
}

TEST(FFLoader, MajorVersionMismatchIsALoadError) {
  auto items = TFFLoader::StandardLibraryItems();
  const std::string realName = items[avCodec].FileName();
  // The item expects one major version more than the library actually on disk.
  items[avCodec].Version = LIBAVCODEC_VERSION_MAJOR + 1;
  TFFLoader loader(items);
  loader.SetLibraryFileName(avCodec, realName);  // the build's library, expected one version later
  EXPECT_FALSE(loader.Load(avCodec));
  const std::string msg = loader.LastErrMsg();
  EXPECT_EQ(msg.rfind("Load library " + realName + " error: version " + std::to_string(LIBAVCODEC_VERSION_MAJOR) + ".", 0), 0u)
      << msg;
  // It also names the expected major version.
  EXPECT_NE(msg.find("major version " + std::to_string(LIBAVCODEC_VERSION_MAJOR + 1)), std::string::npos) << msg;
  EXPECT_FALSE(loader.Loaded(avCodec));
}

TEST(FFLoader, CheckLibAVNamesTheFirstMissingLibrary) {
  TFFLoader loader;
  ASSERT_TRUE(loader.Load(DecoderLibraries));
  try {
    // With only the decoder set loaded, avdevice is the first library of the encoder set that is
    // missing.
    loader.CheckLibAV(EncoderLibraries);
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Library avdevice not loaded.");
  }
  loader.Unload(avUtil);
  try {
    loader.CheckLibAV(DecoderLibraries);
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    // After unloading only avutil, avutil is the one named.
    EXPECT_STREQ(e.what(), "Library avutil not loaded.");
  }
}

TEST(FFLoader, AfterLoadServicesRunOncePerProcess) {
  TFFLoader& loader = FFLoader();
  loader.Unload(EncoderLibraries);
  // Static, so a repeated run in one process registers a name not used before.
  static int round = 0;  // a fresh service name when the test is repeated in one process
  const std::string name = "rotate filter " + std::to_string(++round);
  int rotate = 0;
  ASSERT_TRUE(RegisterAfterLoadService(avFilter, name, [&] { ++rotate; }));
  // A second registration under the same name on the same library is refused, and its callback is
  // dropped.
  EXPECT_FALSE(RegisterAfterLoadService(avFilter, name, [&] { rotate += 100; }));
  EXPECT_EQ(rotate, 0);  // avfilter is not loaded yet

  ASSERT_TRUE(loader.Load(EncoderLibraries)) << loader.LastErrMsg();
  ASSERT_TRUE(loader.Load(EncoderLibraries)) << loader.LastErrMsg();
  loader.Unload(EncoderLibraries);
  ASSERT_TRUE(loader.Load(EncoderLibraries)) << loader.LastErrMsg();
  // Two loads, an unload and another load ran the service once.
  EXPECT_EQ(rotate, 1);
  EXPECT_EQ(UnicodeProtocolRegistrations(), 1);

  // Each service, the built-in log callback and unicode protocol included, appears exactly once in
  // the list.
  auto ran = AfterLoadServicesRun();
  for (const std::string& service : {std::string("log callback"), std::string("unicode protocol"), name})
    EXPECT_EQ(std::count(ran.begin(), ran.end(), service), 1) << service;

  // A service hooked in after its library has loaded runs at once.
  int late = 0;
  // avformat is already loaded, so registering runs the service at once, and a later Load does not
  // run it again.
  ASSERT_TRUE(RegisterAfterLoadService(avFormat, "late service " + std::to_string(round), [&] { ++late; }));
  EXPECT_EQ(late, 1);
  loader.Load(avFormat);
  EXPECT_EQ(late, 1);
}

TEST(FFLoader, LoadingAvutilInstallsTheLogCallback) {
  FFLogClearPending();  // a previous identical line would count as a repeat
  Logger logger;
  std::vector<std::string> lines;
  logger.SetOnLog([&](const void*, uint32_t, TLogLevel, const std::string& msg) { lines.push_back(msg); });
  logger.SetLogLevel(llWarning);
  TFFLoader loader;
  ASSERT_TRUE(loader.Load(avUtil));
  // Loading avutil sets the library's level to the logger's warning level.
  EXPECT_EQ(av_log_get_level(), AV_LOG_WARNING);
  av_log(nullptr, AV_LOG_ERROR, "from the library\n");
  av_log(nullptr, AV_LOG_INFO, "too chatty\n");
  // The info line is filtered out; the error line arrives without its line feed.
  EXPECT_EQ(lines, (std::vector<std::string>{"from the library"}));
}

TEST(LibraryFolder, PrependSearchFolderOnce) {
  const struct {
    const char* List;
    const char* Folder;
    const char* Expected;
  } cases[] = {
      {"", "/w/LibAV", "/w/LibAV"},
      {"/usr/lib", "/w/LibAV", "/w/LibAV:/usr/lib"},
      {"/w/LibAV:/usr/lib", "/w/LibAV", "/w/LibAV:/usr/lib"},
      {"/usr/lib:/w/LibAV", "/w/LibAV", "/usr/lib:/w/LibAV"},
      {"/w/LibAVX:/usr/lib", "/w/LibAV", "/w/LibAV:/w/LibAVX:/usr/lib"},
      {"/w/LibAV/sub", "/w/LibAV", "/w/LibAV:/w/LibAV/sub"},
      {"/usr/lib", "", "/usr/lib"},
  };
  // Entries are compared whole, not as prefixes: "/w/LibAVX" and "/w/LibAV/sub" do not count as
  // the folder. A folder already anywhere in the list is left in place, an empty list gets no
  // colon, and an empty folder changes nothing.
  for (const auto& c : cases) {
    EXPECT_EQ(PrependSearchFolder(c.List, c.Folder), c.Expected) << c.List << " + " << c.Folder;
    // Prepending a second time gives the same list.
    EXPECT_EQ(PrependSearchFolder(PrependSearchFolder(c.List, c.Folder), c.Folder), c.Expected);
  }
}

TEST(LibraryFolder, LoadingFromTheFolderPutsItOnceAtTheFront) {
  SearchPathGuard guard;
  setenv("LD_LIBRARY_PATH", "/usr/local/lib", 1);
  const std::string work = TempDir();
  const std::string folder = work + "/LibAV";
  fs::create_directories(folder);
  auto items = TFFLoader::StandardLibraryItems();
  std::ofstream(folder + "/" + items[avCodec].FileName()) << "";

  TFFLoader loader;
  loader.SetLibraryPath(folder);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(loader.Load(DecoderLibraries)) << loader.LastErrMsg();
    loader.Unload(DecoderLibraries);
  }
  // Three load and unload rounds put the folder in front only once.
  EXPECT_EQ(std::string(std::getenv("LD_LIBRARY_PATH")), folder + ":/usr/local/lib");
}

TEST(LibraryFolder, UseLibAVFolderOnlyWhenItExists) {
  SearchPathGuard guard;
  unsetenv("LD_LIBRARY_PATH");
  const std::string work = TempDir();
  // Without a LibAV folder, it returns false and leaves the variable unset.
  EXPECT_FALSE(UseLibAVFolder(work));
  EXPECT_EQ(std::getenv("LD_LIBRARY_PATH"), nullptr);
  fs::create_directories(work + "/LibAV");
  EXPECT_TRUE(UseLibAVFolder(work));
  EXPECT_TRUE(UseLibAVFolder(work));
  // With the folder present, repeated calls still set it only once.
  EXPECT_EQ(std::string(std::getenv("LD_LIBRARY_PATH")), work + "/LibAV");
}

}  // namespace
