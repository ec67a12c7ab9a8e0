/*
 * Loads the FFmpeg libraries and the C library with dlopen on demand: each library is opened, its
 * major version compared with the headers', every listed symbol looked up, and only then are its
 * after-load services run. The process-wide loader from FFLoader keeps one status per library,
 * indexed by the library enum, under a recursive mutex. After-load services live in a separate
 * registry with its own lock, and each runs at most once per process, whether registered before or
 * after its library loads.
 */
#include "runtime/FFLoad.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "runtime/FFLog.h"
#include "runtime/UnicodeProtocol.h"

extern "C" {
#include <libavcodec/version.h>
#include <libavdevice/avdevice.h>
#include <libavdevice/version.h>
#include <libavfilter/version.h>
#include <libavformat/version.h>
#include <libavutil/version.h>
#include <libswresample/version.h>
#include <libswscale/version.h>
}

namespace tellamo {

namespace fs = std::filesystem;

namespace {

// printf-style filling of our fixed texts with strings (no length limits).
std::string Fill(const std::string& pattern, std::initializer_list<std::string> args) {
  // Each "%s" takes the next argument; once they run out, further "%s" stay as they are, so
  // Fill("%s at %s", {"x"}) gives "x at %s". Other "%" signs are copied.
  std::string out;
  auto arg = args.begin();
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == 's' && arg != args.end()) {
      out += *arg++;
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

std::string DlError(const char* fallback) {
  // dlerror returns null when nothing failed since the last call, and the fallback names the
  // failure then.
  const char* text = dlerror();
  return text ? text : fallback;
}

// ---------------------------------------------------------------------------------------------
// Services that run once per process after a library has loaded.

struct TAfterLoadService {
  TLibrary Lib;
  std::string Name;
  std::function<void()> Run;
  // Set under the registry lock before the service is called, so a service runs at most once even
  // when two loads race.
  bool Ran = false;
};

struct TServiceRegistry {
  std::recursive_mutex Lock;
  std::vector<TAfterLoadService> Services;
  // Names of everything run after a load, in order, including the log callback and the unicode
  // protocol; AfterLoadServicesRun returns a copy.
  std::vector<std::string> RunOrder;
};

TServiceRegistry& Services() {
  static TServiceRegistry registry;
  return registry;
}

// Marks the services of `lib` that have not run yet as run and returns them.
std::vector<std::function<void()>> TakeServices(TLibrary lib) {
  auto& registry = Services();
  std::lock_guard<std::recursive_mutex> guard(registry.Lock);
  // The functions are returned rather than called, so they run after this lock is released.
  std::vector<std::function<void()>> due;
  for (auto& s : registry.Services) {
    if (s.Lib != lib || s.Ran) continue;
    s.Ran = true;
    registry.RunOrder.push_back(s.Name);
    due.push_back(s.Run);
  }
  return due;
}

// Guarded by the service registry's lock.
bool gLogCallbackInstalled = false;
bool gUnicodeProtocolRegistered = false;

}  // namespace

std::vector<TLibrary> TLibraries::Items() const {
  std::vector<TLibrary> items;
  for (int i = 0; i < kLibraryCount; ++i)
    if (Contains(static_cast<TLibrary>(i))) items.push_back(static_cast<TLibrary>(i));
  return items;
}

std::string TLibraryItem::FileName() const {
  std::string name = "lib" + Name + ".so";
  // A negative version leaves the name unversioned; "avcodec" with 60 gives "libavcodec.so.60",
  // and "c" with 6 gives "libc.so.6".
  if (Version >= 0) name += "." + std::to_string(Version);
  return name;
}

const char* TFFLoader::BaseName(TLibrary lib) {
  static const char* const names[kLibraryCount] = {"avcodec", "avdevice", "avfilter", "avformat",
                                                   "avutil",  "swresample", "swscale", "c"};
  return names[static_cast<int>(lib)];
}

std::vector<TLibraryItem> TFFLoader::StandardLibraryItems() {
  std::vector<TLibraryItem> items;
  // Each item gives the library, its base name, the major version of the headers built against and
  // the entry point that reports the loaded version, then the symbols that must be present.
  items.push_back({avCodec, "avcodec", false, LIBAVCODEC_VERSION_MAJOR, "avcodec_version",
                   {{"avcodec_find_decoder"}, {"avcodec_find_decoder_by_name"}, {"avcodec_find_encoder"},
                    {"avcodec_find_encoder_by_name"}, {"avcodec_alloc_context3"}, {"avcodec_free_context"},
                    {"avcodec_parameters_to_context"}, {"avcodec_parameters_from_context"}, {"avcodec_open2"},
                    {"avcodec_send_packet"}, {"avcodec_receive_frame"}, {"avcodec_send_frame"},
                    {"avcodec_receive_packet"}, {"avcodec_flush_buffers"}, {"avcodec_get_name"},
                    {"avcodec_decode_subtitle2"}, {"avcodec_encode_subtitle"}, {"avsubtitle_free"},
                    {"avcodec_get_class"}, {"av_codec_iterate"}, {"av_packet_alloc"}, {"av_packet_free"},
                    {"av_packet_ref"}, {"av_packet_unref"}, {"av_packet_rescale_ts"}, {"av_parser_init"},
                    {"av_bsf_get_by_name"}, {"av_bsf_alloc"}, {"av_bsf_init"}, {"av_bsf_send_packet"},
                    {"av_bsf_receive_packet"}, {"av_bsf_free"}},
                   nullptr, nullptr});
  items.push_back({avDevice, "avdevice", false, LIBAVDEVICE_VERSION_MAJOR, "avdevice_version",
                   {{"avdevice_register_all"}},
                   [] { avdevice_register_all(); }, nullptr});
  items.push_back({avFilter, "avfilter", false, LIBAVFILTER_VERSION_MAJOR, "avfilter_version",
                   {{"avfilter_get_by_name"}, {"avfilter_graph_alloc"}, {"avfilter_graph_create_filter"},
                    {"avfilter_graph_parse_ptr"}, {"avfilter_graph_config"}, {"avfilter_graph_free"},
                    {"avfilter_inout_alloc"}, {"avfilter_inout_free"}, {"avfilter_link"},
                    {"av_buffersrc_add_frame_flags"}, {"av_buffersink_get_frame"}},
                   nullptr, nullptr});
  items.push_back({avFormat, "avformat", false, LIBAVFORMAT_VERSION_MAJOR, "avformat_version",
                   {{"avformat_alloc_context"}, {"avformat_free_context"}, {"avformat_open_input"},
                    {"avformat_close_input"}, {"avformat_find_stream_info"}, {"avformat_alloc_output_context2"},
                    {"avformat_new_stream"}, {"avformat_write_header"}, {"av_interleaved_write_frame"},
                    {"av_write_trailer"}, {"av_read_frame"}, {"av_seek_frame"}, {"avformat_seek_file"},
                    {"av_find_input_format"}, {"av_guess_format"}, {"av_guess_codec"}, {"av_find_best_stream"},
                    {"av_dump_format"}, {"av_sdp_create"}, {"av_demuxer_iterate"}, {"av_muxer_iterate"},
                    {"avio_open2"}, {"avio_closep"}, {"avio_alloc_context"}, {"avio_context_free"},
                    {"avio_size"}, {"avio_seek"}, {"avio_read"}, {"avio_write"}, {"avio_flush"},
                    {"avformat_network_init"}, {"avformat_network_deinit"}},
                   nullptr, nullptr});
  items.push_back({avUtil, "avutil", false, LIBAVUTIL_VERSION_MAJOR, "avutil_version",
                   {{"av_log"}, {"av_log_set_callback"}, {"av_log_set_level"}, {"av_log_get_level"},
                    {"av_log_default_callback"}, {"av_dict_get"}, {"av_dict_set"}, {"av_dict_copy"},
                    {"av_dict_free"}, {"av_malloc"}, {"av_mallocz"}, {"av_free"}, {"av_freep"}, {"av_strdup"},
                    {"av_opt_set"}, {"av_opt_set_int"}, {"av_opt_find"}, {"av_frame_alloc"}, {"av_frame_free"},
                    {"av_frame_unref"}, {"av_rescale_q"}, {"av_rescale"}, {"av_compare_ts"},
                    {"av_parse_video_size"}, {"av_parse_video_rate"}, {"av_parse_time"}, {"av_get_pix_fmt"},
                    {"av_get_pix_fmt_name"}, {"av_pix_fmt_desc_get"}, {"av_get_sample_fmt"},
                    {"av_get_sample_fmt_name"}, {"av_get_bytes_per_sample"}, {"av_samples_get_buffer_size"},
                    {"av_image_copy"}, {"av_image_check_size"}, {"av_strerror"}, {"av_channel_layout_default"},
                    {"av_audio_fifo_alloc"}, {"av_fifo_alloc2"}},
                   nullptr, nullptr});
  items.push_back({swResample, "swresample", false, LIBSWRESAMPLE_VERSION_MAJOR, "swresample_version",
                   {{"swr_alloc_set_opts2"}, {"swr_init"}, {"swr_convert"}, {"swr_free"}, {"swr_set_compensation"},
                    {"swr_set_channel_mapping"}},
                   nullptr, nullptr});
  items.push_back({swScale, "swscale", false, LIBSWSCALE_VERSION_MAJOR, "swscale_version",
                   {{"sws_getContext"}, {"sws_getCachedContext"}, {"sws_scale"}, {"sws_freeContext"}, {"sws_get_class"}},
                   nullptr, nullptr});
  // The C library has no private folder, a fixed version 6 and no version entry point, so only its
  // file name and symbols are checked.
  items.push_back({myUtil, "c", true, 6, nullptr,
                   {{"atoi"}, {"fclose"}, {"ferror"}, {"fopen"}, {"fprintf"}, {"fread"}, {"fseek"}, {"ftell"},
                    {"fwrite"}, {"snprintf"}, {"sscanf"}, {"strchr"}, {"strcmp"}, {"strncmp"}, {"strrchr"},
                    {"strtod"}, {"strtok"}, {"strtol"}, {"vsprintf"}, {"vsnprintf"}},
                   nullptr, nullptr});
  return items;
}

TFFLoader::TFFLoader() : TFFLoader(StandardLibraryItems()) {}

TFFLoader::TFFLoader(std::vector<TLibraryItem> items) : FItems(std::move(items)) {
  // FItems and FStatus are indexed by the library enum, so the constructor insists on one item per
  // library in enum order.
  if (FItems.size() != static_cast<size_t>(kLibraryCount))
    throw std::invalid_argument("TFFLoader needs a description of each of the eight libraries");
  for (int i = 0; i < kLibraryCount; ++i) {
    if (FItems[i].Lib != static_cast<TLibrary>(i))
      throw std::invalid_argument("TFFLoader's library descriptions are out of order");
    FStatus.push_back({static_cast<TLibrary>(i), {}, nullptr, false});
  }
}

TFFLoader::~TFFLoader() { Unload(AllLibraries); }

void* TFFLoader::OpenModule(const TLibraryItem& item, const std::string& folder, const std::string& fileName,
                            std::string& error) {
  // A private build in the library folder is found by the dynamic linker through the search path
  // that the launcher sets up; here the folder is put in front of it for the programs we start.
  std::error_code ec;
  if (!folder.empty() && fs::exists(fs::path(folder) / fs::path(fileName).filename(), ec))
    AddLibrarySearchFolder(folder);

  // Clears any earlier error, so the message after a failed dlopen is this call's.
  dlerror();
  // RTLD_NOW resolves all of the library's references at once, so a library with unmet
  // dependencies fails here and not at a later call.
  void* handle = dlopen(fileName.c_str(), RTLD_NOW);
  if (!handle) {
    error = DlError("cannot open shared object");
    return nullptr;
  }
  if (item.VersionSymbol && item.Version >= 0) {
    dlerror();
    auto version = reinterpret_cast<unsigned (*)()>(dlsym(handle, item.VersionSymbol));
    if (!version) {
      error = DlError("no version entry point");
      dlclose(handle);
      return nullptr;
    }
    const unsigned v = version();
    // AV_VERSION_MAJOR takes the top part of the reported number; a library reporting 60.3.100
    // where Version is 61 is closed and refused.
    if (static_cast<int>(AV_VERSION_MAJOR(v)) != item.Version) {
      char text[160];
      std::snprintf(text, sizeof text, "version %u.%u.%u found where major version %d is needed",
                    AV_VERSION_MAJOR(v), AV_VERSION_MINOR(v), AV_VERSION_MICRO(v), item.Version);
      error = text;
      dlclose(handle);
      return nullptr;
    }
  }
  return handle;
}

bool TFFLoader::Load(TLibrary lib) {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  // FLock is recursive: Load of a set holds it and calls this, and Unload below locks it again.
  TLibraryStatus& status = FStatus[lib];
  // An open handle is kept and resolved symbols are not looked up again; a symbol failure unloads
  // the library, so Load leaves no library open with unresolved symbols.
  if (!status.Handle && !OpenLibrary(lib)) return false;
  if (!status.Fixuped) status.Fixuped = FindSymbols(lib);
  if (!status.Fixuped) Unload(lib);
  // Also runs for a library that was loaded already; only services that have not run yet are
  // started.
  if (status.Fixuped) RunAfterLoadServices(lib);
  return status.Fixuped;
}

bool TFFLoader::OpenLibrary(TLibrary lib) {
  const TLibraryItem& item = FItems[lib];
  TLibraryStatus& status = FStatus[lib];
  // A name set by SetLibraryFileName takes the place of the standard file name.
  const std::string fileName = status.Name.empty() ? item.FileName() : status.Name;
  std::string folder = fs::path(fileName).parent_path().string();
  // Without a folder in the name, non-system libraries use FLibraryPath: "/opt/ff" becomes
  // "/opt/ff/", which OpenModule puts on the search path when the file is there.
  if (folder.empty() && !item.SysLib && !FLibraryPath.empty()) folder = FLibraryPath;
  if (!folder.empty() && folder.back() != '/') folder += '/';
  std::string error;
  void* handle = OpenModule(item, folder, fileName, error);
  if (!handle) {
    const std::string shown = fileName.find('/') != std::string::npos ? fileName : folder + fileName;
    FLastErrMsg = Fill("Load library %s error: %s", {shown, error});
    return false;
  }
  status.Handle = handle;
  return true;
}

bool TFFLoader::FindSymbols(TLibrary lib) {
  const TLibraryItem& item = FItems[lib];
  const TLibraryStatus& status = FStatus[lib];
  const std::string fileName = status.Name.empty() ? item.FileName() : status.Name;
  try {
    for (const auto& symbol : item.Symbols) {
      dlerror();
      // A symbol counts as found when dlsym returns non-null; the first missing one ends the loop
      // with a message naming the symbol and the file, as a variable or a function.
      if (!dlsym(status.Handle, symbol.Name))
        throw std::runtime_error(Fill(symbol.IsData ? "Load variable %s@%s error: %s" : "Load function %s@%s error: %s",
                                      {symbol.Name, fileName, DlError("symbol not found")}));
    }
    // The library's own function runs only when every symbol is present; an exception from it is
    // caught below like a missing symbol.
    if (item.Fixup) item.Fixup();
    return true;
  } catch (const std::exception& e) {
    FLastErrMsg = e.what();
    return false;
  }
}

bool TFFLoader::Load(TLibraries libs) {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  for (TLibrary lib : libs.Items()) {
    // All or nothing: at the first failure every library of the set is unloaded, also those loaded
    // before this call, and LastErrMsg keeps the failing library's message.
    if (!Load(lib)) {
      Unload(libs);
      return false;
    }
  }
  return true;
}

bool TFFLoader::Loaded(TLibrary lib) const {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  // Loaded means both opened and resolved.
  return FStatus[lib].Handle && FStatus[lib].Fixuped;
}

bool TFFLoader::Loaded(TLibraries libs) const {
  // Each library is checked under its own lock, one after another.
  for (TLibrary lib : libs.Items())
    if (!Loaded(lib)) return false;
  return true;
}

void TFFLoader::CheckLibAV(TLibraries libs) const {
  for (TLibrary lib : libs.Items())
    if (!Loaded(lib)) throw std::runtime_error(Fill("Library %s not loaded.", {FItems[lib].Name}));
}

void TFFLoader::Unload(TLibrary lib) {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  TLibraryStatus& status = FStatus[lib];
  // Unfix runs only for a resolved library, before its handle is closed; a library that is not
  // open is left as it is.
  if (status.Fixuped) {
    if (FItems[lib].Unfix) FItems[lib].Unfix();
    status.Fixuped = false;
  }
  if (status.Handle) {
    dlclose(status.Handle);
    status.Handle = nullptr;
  }
}

void TFFLoader::Unload(TLibraries libs) {
  for (TLibrary lib : libs.Items()) Unload(lib);
}

std::string TFFLoader::LibraryPath() const {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  return FLibraryPath;
}

void TFFLoader::SetLibraryPath(const std::string& path) {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  FLibraryPath = path;
}

std::string TFFLoader::LastErrMsg() const {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  return FLastErrMsg;
}

bool TFFLoader::InstallLogger() const {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  return FInstallLogger;
}

void TFFLoader::SetInstallLogger(bool install) {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  FInstallLogger = install;
}

TLibraryStatus TFFLoader::Status(TLibrary lib) const {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  return FStatus[lib];
}

void TFFLoader::SetLibraryFileName(TLibrary lib, const std::string& fileName) {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  // The name is used at the next open, so it cannot change while a handle is held.
  if (FStatus[lib].Handle) throw std::logic_error("Cannot rename a loaded library.");
  FStatus[lib].Name = fileName;
}

void TFFLoader::RunAfterLoadServices(TLibrary lib) {
  // The log callback is installed once per process, only when the loader is set to install it and
  // avutil has loaded; the flag lives in the shared registry, so a second loader does not install
  // it again.
  if (lib == avUtil && FInstallLogger) {
    auto& registry = Services();
    std::lock_guard<std::recursive_mutex> guard(registry.Lock);
    if (!gLogCallbackInstalled) {
      gLogCallbackInstalled = true;
      registry.RunOrder.push_back("log callback");
      Logger::InstallAVLogCallback();
    }
  }
  // The unicode protocol waits for avformat; the flag and the run-order entry are set before the
  // call, under the registry lock.
  if (lib == avFormat) {
    auto& registry = Services();
    std::lock_guard<std::recursive_mutex> guard(registry.Lock);
    if (!gUnicodeProtocolRegistered) {
      gUnicodeProtocolRegistered = true;
      registry.RunOrder.push_back("unicode protocol");
      RegisterUnicodeProtocol();  // does nothing when "unicode" is registered already
    }
  }
  // Called from Load with FLock held; the registered services run after TakeServices has released
  // the registry lock.
  for (auto& run : TakeServices(lib)) run();
}

TFFLoader& FFLoader() {
  // One loader per process, built on first use; its destructor unloads every library at exit.
  static TFFLoader loader;
  return loader;
}

bool RegisterAfterLoadService(TLibrary lib, const std::string& name, std::function<void()> service) {
  auto& registry = Services();
  {
    std::lock_guard<std::recursive_mutex> guard(registry.Lock);
    for (const auto& s : registry.Services)
      if (s.Lib == lib && s.Name == name) return false;
    registry.Services.push_back({lib, name, std::move(service), false});
  }
  // A service for a library already loaded runs at once; otherwise it waits for the next
  // successful Load.
  if (FFLoader().Loaded(lib))
    for (auto& run : TakeServices(lib)) run();
  return true;
}

std::vector<std::string> AfterLoadServicesRun() {
  auto& registry = Services();
  std::lock_guard<std::recursive_mutex> guard(registry.Lock);
  return registry.RunOrder;
}

std::string PrependSearchFolder(const std::string& list, const std::string& folder) {
  if (folder.empty()) return list;
  size_t start = 0;
  // Walks the colon-separated entries, including an empty last one, and returns the list unchanged
  // when one equals the folder exactly: with "/a:/b", folder "/b" changes nothing, "/c" gives
  // "/c:/a:/b", and an empty list gives "/c".
  while (start <= list.size()) {
    size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    if (list.compare(start, end - start, folder) == 0 && end - start == folder.size()) return list;
    start = end + 1;
  }
  return list.empty() ? folder : folder + ":" + list;
}

bool AddLibrarySearchFolder(const std::string& folder) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return false;
  std::string clean = folder;
  while (clean.size() > 1 && clean.back() == '/') clean.pop_back();
  const char* current = std::getenv("LD_LIBRARY_PATH");
  // Overwrites the variable for this process; programs started later inherit it.
  setenv("LD_LIBRARY_PATH", PrependSearchFolder(current ? current : "", clean).c_str(), 1);
  return true;
}

bool UseLibAVFolder(const std::string& workDir) { return AddLibrarySearchFolder(workDir + "/LibAV"); }

}  // namespace tellamo
