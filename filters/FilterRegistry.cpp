/*
 * Keeps one process-wide list of native filter records behind a mutex; the list is created on
 * first use. Registration refuses empty names, missing factories and duplicates, so the first
 * record of a name wins. Lookups return copies, so callers use a record without holding the lock.
 */
#include "filters/FilterRegistry.h"

#include <algorithm>
#include <mutex>

#include "runtime/FFLoad.h"

namespace tellamo {

namespace {

struct TRegistry {
  std::mutex Lock;
  std::vector<TNativeFilterRecord> Records;
};

TRegistry& Registry() {
  static TRegistry registry;
  return registry;
}

}  // namespace

bool RegisterFilterOnce(const TNativeFilterRecord& record) {
  if (record.Name.empty() || !record.Create) return false;
  TRegistry& reg = Registry();
  std::lock_guard lock(reg.Lock);
  auto same = [&](const TNativeFilterRecord& r) { return r.Name == record.Name; };
  // The duplicate check and the insertion run under the same lock, so two threads registering one
  // name add it once.
  if (std::any_of(reg.Records.begin(), reg.Records.end(), same)) return false;
  reg.Records.push_back(record);
  return true;
}

std::optional<TNativeFilterRecord> FindNativeFilter(std::string_view name) {
  TRegistry& reg = Registry();
  std::lock_guard lock(reg.Lock);
  // A linear search in registration order that returns a copy of the record.
  for (const auto& r : reg.Records)
    if (r.Name == name) return r;
  return std::nullopt;
}

bool IsNativeFilter(std::string_view name) { return FindNativeFilter(name).has_value(); }

std::vector<std::string> RegisteredNativeFilterNames() {
  TRegistry& reg = Registry();
  std::lock_guard lock(reg.Lock);
  std::vector<std::string> names;
  for (const auto& r : reg.Records) names.push_back(r.Name);
  return names;
}

void RegisterEqualizerFilters() {
  // Return values are ignored: a repeated call is refused as a duplicate and changes nothing.
  RegisterFilterOnce(NativeEqRecord());
  RegisterFilterOnce(NativeHueRecord());
}

void RegisterRotateFilter() { RegisterFilterOnce(RotateRecord()); }

void RegisterNativeFilters() {
  RegisterEqualizerFilters();
  RegisterRotateFilter();
}

// Hands RegisterRotateFilter to the loader as the avfilter service named "rotate".
bool RegisterFilterLoadServices() { return RegisterAfterLoadService(avFilter, "rotate", RegisterRotateFilter); }

}  // namespace tellamo
