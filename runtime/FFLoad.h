#pragma once
// The library loader. FFmpeg is linked when Tellamo is built; "loading" a library opens the
// shared object the process already uses (by its Linux file name), checks that its major version
// is the one Tellamo was built against, binds the entry points we rely on, and runs the
// process-wide services that belong to it (the log callback, the "unicode" protocol and whatever
// other subsystems hook in, such as the native filters).
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

namespace tellamo {

enum TLibrary { avCodec, avDevice, avFilter, avFormat, avUtil, swResample, swScale, myUtil };
constexpr int kLibraryCount = 8;

// A set of libraries; iteration order is always the index order above.
class TLibraries {
 public:
  constexpr TLibraries() = default;
  constexpr TLibraries(std::initializer_list<TLibrary> libs) {
    for (TLibrary l : libs) FBits |= Bit(l);
  }
  constexpr bool Contains(TLibrary l) const { return FBits & Bit(l); }
  constexpr bool Empty() const { return FBits == 0; }
  constexpr TLibraries operator|(TLibraries o) const { return FromBits(FBits | o.FBits); }
  constexpr TLibraries operator-(TLibraries o) const { return FromBits(FBits & ~o.FBits); }
  constexpr bool operator==(const TLibraries&) const = default;
  std::vector<TLibrary> Items() const;

 private:
  static constexpr uint8_t Bit(TLibrary l) { return static_cast<uint8_t>(1u << static_cast<int>(l)); }
  static constexpr TLibraries FromBits(uint8_t bits) {
    TLibraries s;
    s.FBits = bits;
    return s;
  }
  uint8_t FBits = 0;
};

// The libraries of the encoder component (all eight) and of the decoder components.
constexpr TLibraries AllLibraries = {avCodec, avDevice, avFilter, avFormat, avUtil, swResample, swScale, myUtil};
constexpr TLibraries EncoderLibraries = AllLibraries;
constexpr TLibraries DecoderLibraries = {avCodec, avFormat, avUtil, swResample, swScale, myUtil};

// One entry point a library must export.
struct TLibrarySymbol {
  const char* Name;
  bool IsData = false;  // a variable rather than a function
};

// Static description of a library.
struct TLibraryItem {
  TLibrary Lib;
  std::string Name;           // base name: "avcodec", ..., "c" for the C runtime
  bool SysLib = false;        // never looked for in the library folder
  int Version = -1;           // major version built against (the file name's number)
  const char* VersionSymbol;  // "avcodec_version" ...; null when the library has none to check
  std::vector<TLibrarySymbol> Symbols;
  // Extra work once the symbols are bound (avdevice registers its devices), and its undoing.
  std::function<void()> Fixup;
  std::function<void()> Unfix;

  // "libavcodec.so.59", ..., "libc.so.6".
  std::string FileName() const;
};

// Run-time state of a library.
struct TLibraryStatus {
  TLibrary Lib;
  std::string Name;        // optional file-name override (a bare name or a path)
  void* Handle = nullptr;  // the opened shared object
  bool Fixuped = false;    // all symbols bound
};

class TFFLoader {
 public:
  TFFLoader();                                    // the standard eight libraries
  explicit TFFLoader(std::vector<TLibraryItem> items);  // other descriptions (tests)
  ~TFFLoader();
  TFFLoader(const TFFLoader&) = delete;
  TFFLoader& operator=(const TFFLoader&) = delete;

  static std::vector<TLibraryItem> StandardLibraryItems();
  static const char* BaseName(TLibrary lib);

  bool Load(TLibrary lib);
  bool Load(TLibraries libs);  // in index order; at the first failure the whole set is unloaded
  bool Loaded(TLibrary lib) const;
  bool Loaded(TLibraries libs) const;
  // Throws std::runtime_error "Library %s not loaded." for the first library of the set that is not.
  void CheckLibAV(TLibraries libs) const;
  void Unload(TLibrary lib);
  void Unload(TLibraries libs);

  std::string LibraryPath() const;
  void SetLibraryPath(const std::string& path);
  std::string LastErrMsg() const;
  bool InstallLogger() const;
  void SetInstallLogger(bool install);

  TLibraryStatus Status(TLibrary lib) const;
  // Sets the file-name override of a library (empty: the standard name); only while it is not loaded.
  void SetLibraryFileName(TLibrary lib, const std::string& fileName);

 private:
  void* OpenModule(const TLibraryItem& item, const std::string& folder, const std::string& fileName,
                   std::string& error);
  void RunAfterLoadServices(TLibrary lib);
  // Load's steps: opening the library file and finding every symbol it must have (then its
  // fix-up runs). False with FLastErrMsg set.
  bool OpenLibrary(TLibrary lib);
  bool FindSymbols(TLibrary lib);

  mutable std::recursive_mutex FLock;
  std::vector<TLibraryItem> FItems;
  std::vector<TLibraryStatus> FStatus;
  std::string FLibraryPath;
  std::string FLastErrMsg;
  bool FInstallLogger = true;
};

// The process's loader.
TFFLoader& FFLoader();

// Hooks a process-wide service to a library: it runs once per process, after the first successful
// load of that library (at once when the process's loader has it loaded already). A second service
// of the same name for the same library is ignored; returns false then.
bool RegisterAfterLoadService(TLibrary lib, const std::string& name, std::function<void()> service);
// Names of the services that have run so far, in the order they ran.
std::vector<std::string> AfterLoadServicesRun();

// Search path for a private FFmpeg build. A `LibAV` folder below the working directory holds it;
// the dynamic linker reads LD_LIBRARY_PATH when a program starts, so the folder is put at the front
// of LD_LIBRARY_PATH for programs this process launches (and for a launcher that re-executes
// Tellamo). `PrependSearchFolder` adds `folder` at the front of a ':'-separated list unless it is
// already one of its entries; the list is otherwise left as it is.
std::string PrependSearchFolder(const std::string& list, const std::string& folder);
// Puts `folder` at the front of LD_LIBRARY_PATH (once). Returns false when it is not a folder.
bool AddLibrarySearchFolder(const std::string& folder);
// AddLibrarySearchFolder(workDir + "/LibAV") when that folder exists.
bool UseLibAVFolder(const std::string& workDir);

}  // namespace tellamo
