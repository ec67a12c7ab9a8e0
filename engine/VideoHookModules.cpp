// -vhook: loading frame-processing modules and keeping a job's chain of them.
#include "engine/VideoHookModules.h"

#include <dlfcn.h>

#include <map>
#include <mutex>

#include "engine/FFmpegOptions.h"

namespace tellamo {

namespace {

// The process's table of modules by path. A failed load is remembered (null handle) so that the
// same path is not tried again; entries are never removed and modules stay loaded.
struct TModuleTable {
  std::mutex lock;
  struct Entry {
    void* handle = nullptr;
    std::string error;
  };
  std::map<std::string, Entry> modules;
};

TModuleTable& Modules() {
  static TModuleTable table;
  return table;
}

constexpr size_t kMaxHookPieces = 255;

}  // namespace

std::vector<std::string> SplitHookArgs(const std::string& arg) {
  const bool pipes = arg.find('|') != std::string::npos;
  auto isSep = [pipes](char c) { return pipes ? c == '|' : (c == ' ' || c == '\t'); };
  std::vector<std::string> pieces;
  size_t i = 0;
  while (i < arg.size() && pieces.size() < kMaxHookPieces) {
    while (i < arg.size() && isSep(arg[i])) ++i;
    const size_t start = i;
    while (i < arg.size() && !isSep(arg[i])) ++i;
    if (i > start) pieces.push_back(arg.substr(start, i - start));
  }
  return pieces;
}

void* LoadFrameHookModule(const std::string& path, std::string* error) {
  TModuleTable& table = Modules();
  std::lock_guard<std::mutex> guard(table.lock);
  auto it = table.modules.find(path);
  if (it == table.modules.end()) {
    TModuleTable::Entry entry;
    // The path goes to the loader as written: a bare name is looked up only on the system's
    // library search path, never in the working folder (a module there is "./name").
    dlerror();
    entry.handle = path.empty() ? nullptr : dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!entry.handle) {
      const char* e = dlerror();
      entry.error = e ? e : "cannot load module \"" + path + "\"";
    }
    it = table.modules.emplace(path, std::move(entry)).first;
  }
  if (!it->second.handle && error) *error = it->second.error;
  return it->second.handle;
}

void* FrameHookSymbol(void* module, const char* name) {
  return module ? dlsym(module, name) : nullptr;
}

namespace {

// Loads the module and finds its entry points. False, with the text to log, when the module
// cannot be loaded, has no Process, or has no Configure although arguments were given.
bool ResolveHookEntry(const std::string& path, bool hasArguments, TFrameHookEntry& entry, std::string& error) {
  void* module = LoadFrameHookModule(path, &error);
  if (!module) return false;
  entry.Configure = reinterpret_cast<TFrameHookConfigureFn>(FrameHookSymbol(module, "Configure"));
  entry.Process = reinterpret_cast<TFrameHookProcessFn>(FrameHookSymbol(module, "Process"));
  entry.Release = reinterpret_cast<TFrameHookReleaseFn>(FrameHookSymbol(module, "Release"));
  if (!entry.Process) {
    error = "Failed to find Process entrypoint in " + path;
    return false;
  }
  if (!entry.Configure && hasArguments) {
    error = "Failed to find Configure entrypoint in " + path;
    return false;
  }
  return true;
}

// Calls the module's Configure (when it has one) with the pieces as argc/argv; false when it
// refuses.
bool ConfigureHook(TFrameHookEntry& entry, std::vector<std::string>& pieces) {
  if (!entry.Configure) return true;
  std::vector<char*> argv;
  argv.reserve(pieces.size() + 1);
  for (std::string& p : pieces) argv.push_back(p.data());
  argv.push_back(nullptr);
  return entry.Configure(&entry.ctx, static_cast<int>(pieces.size()), argv.data()) == 0;
}

}  // namespace

int TFFmpegOptions::opt_vhook(const std::string&, const std::string& arg) {
  std::vector<std::string> pieces = SplitHookArgs(arg);
  bool added = false;
  if (pieces.empty()) {
    Log(llError, "No video hook module given");
  } else {
    const std::string path = pieces[0];
    TFrameHookEntry entry;
    std::string error;
    if (!ResolveHookEntry(path, pieces.size() > 1, entry, error)) {
      Log(llError, error);
    } else if (!ConfigureHook(entry, pieces)) {
      LogF(llError, "Failed to Configure %s", path.c_str());
    } else {
      FFirstHook.push_back(entry);
      Fusing_vhook = true;
      added = true;
    }
  }
  if (!added) FatalError("Failed to add video hook function: " + arg);
  return 0;
}

void TFFmpegOptions::ReleaseFrameHooks() {
  for (TFrameHookEntry& e : FFirstHook)
    if (e.Release) e.Release(e.ctx);
  FFirstHook.clear();
}

}  // namespace tellamo
