#pragma once
// Values a host steers while a conversion runs. The equalizer filters can read their two values
// from cells instead of their own arguments: the host creates a cell, writes the current value
// into it from any thread, and names the cell's token in the filter's argument text
// (e.g. "nativeeq=0:0:<token>:<token>"). A token is only a number to look up here; the filter holds
// a share of the cell, so the cell stays valid for the filter's whole life even when the host
// lets go of its handle earlier.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace tellamo {

class TFilterValueCell {
 public:
  explicit TFilterValueCell(int32_t initial) : FValue(initial) {}
  int32_t Get() const { return FValue.load(std::memory_order_relaxed); }
  void Set(int32_t value) { FValue.store(value, std::memory_order_relaxed); }
  // Replaces the value only when it still is `expected` (a filter writing back a clamped value
  // must not undo a newer value from the host).
  bool Replace(int32_t expected, int32_t value) {
    return FValue.compare_exchange_strong(expected, value, std::memory_order_relaxed);
  }

 private:
  std::atomic<int32_t> FValue;
};

// Owns a registered cell; the token is valid until the handle is destroyed. Tokens are never
// reused within a process.
class TFilterValueHandle {
 public:
  explicit TFilterValueHandle(int32_t initial = 0);
  ~TFilterValueHandle();
  TFilterValueHandle(const TFilterValueHandle&) = delete;
  TFilterValueHandle& operator=(const TFilterValueHandle&) = delete;

  uint64_t Token() const { return FToken; }
  std::string TokenText() const { return std::to_string(FToken); }
  int32_t Get() const { return FCell->Get(); }
  void Set(int32_t value) { FCell->Set(value); }
  const std::shared_ptr<TFilterValueCell>& Cell() const { return FCell; }

 private:
  uint64_t FToken;
  std::shared_ptr<TFilterValueCell> FCell;
};

// The cell registered under `token`, or nullptr when there is none (never registered, or its
// handle is gone).
std::shared_ptr<TFilterValueCell> FindFilterValueCell(uint64_t token);

}  // namespace tellamo
