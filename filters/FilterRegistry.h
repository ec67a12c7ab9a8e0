#pragma once
// The process-wide list of Tellamo's own video filters. A filter chain text that names one of them
// runs it as a stage of its own; every other name goes to libavfilter. A registered name takes
// precedence over a libavfilter filter of the same name (libavfilter has a "rotate" of its own).
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "filters/NativeFilter.h"

namespace tellamo {

using TNativeFilterFactory = std::function<std::unique_ptr<TNativeFilter>()>;

struct TNativeFilterRecord {
  std::string Name;
  std::string Description;
  TNativeFilterFactory Create;
};

// Registers `record` unless a filter of the same name is registered already. Returns true when
// it was added. Safe to call from any thread, any number of times.
bool RegisterFilterOnce(const TNativeFilterRecord& record);

// The registered filter of that name, if any.
std::optional<TNativeFilterRecord> FindNativeFilter(std::string_view name);
bool IsNativeFilter(std::string_view name);
// Names in order of registration.
std::vector<std::string> RegisteredNativeFilterNames();

// The records of the three filters.
TNativeFilterRecord NativeEqRecord();
TNativeFilterRecord NativeHueRecord();
TNativeFilterRecord RotateRecord();

// "nativeeq" and "nativehue": what the window registers at start-up.
void RegisterEqualizerFilters();
// "rotate": the library loader's avfilter after-load service.
void RegisterRotateFilter();
// Hooks RegisterRotateFilter to the process's library loader as the avfilter after-load service
// "rotate" (it runs at once when avfilter is loaded already). Call once at start-up, before the
// libraries are loaded; returns false when the service was hooked before.
bool RegisterFilterLoadServices();
// All three (headless programs, tests).
void RegisterNativeFilters();

}  // namespace tellamo
