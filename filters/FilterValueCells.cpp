/*
 * Maps tokens to cells through a mutex-guarded table of weak pointers. A handle creates its cell,
 * takes the next token and enters it in the table; destroying the handle erases the entry. A
 * lookup yields a shared share only while some owner still keeps the cell alive.
 */
#include "filters/FilterValueCells.h"

#include <map>
#include <mutex>

namespace tellamo {

namespace {

struct TCellTable {
  std::mutex Lock;
  // Starts at 1 and only ever grows, so token 0 is never handed out.
  uint64_t NextToken = 1;
  std::map<uint64_t, std::weak_ptr<TFilterValueCell>> Cells;
};

TCellTable& Table() {
  static TCellTable table;
  return table;
}

}  // namespace

TFilterValueHandle::TFilterValueHandle(int32_t initial)
    : FCell(std::make_shared<TFilterValueCell>(initial)) {
  TCellTable& t = Table();
  std::lock_guard lock(t.Lock);
  FToken = t.NextToken++;
  t.Cells.emplace(FToken, FCell);
}

TFilterValueHandle::~TFilterValueHandle() {
  TCellTable& t = Table();
  std::lock_guard lock(t.Lock);
  t.Cells.erase(FToken);
}

std::shared_ptr<TFilterValueCell> FindFilterValueCell(uint64_t token) {
  TCellTable& t = Table();
  std::lock_guard lock(t.Lock);
  auto it = t.Cells.find(token);
  // lock() gives null once every share of the cell is gone.
  return it == t.Cells.end() ? nullptr : it->second.lock();
}

}  // namespace tellamo
