// libFuzzer target: the window's saved file list read from arbitrary bytes. A list that is read
// must hold only absolute file names and values within the limits, and must be read back the
// same after it is written again. Any crash, leak, hang, exception or broken check is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "profiles/QueueFile.h"

using namespace tellamo;

namespace {

void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "broken check: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<TQueueRow> rows;
  std::string error;
  if (!QueueFromText(text, rows, error)) {
    Check(rows.empty(), "a refused list left rows");
    Check(!error.empty(), "a refused list without a reason");
    return 0;
  }
  Check(rows.size() <= TQueueLimits::MaxRows, "too many rows");
  for (const TQueueRow& row : rows) {
    Check(!row.File.empty() && row.File.front() == '/', "a file name that is no absolute path");
    Check(row.Effects.lines.size() <= TQueueLimits::MaxLinesPerRow, "too many lines");
    Check(row.Effects.cropWidth >= 0 && row.Effects.cropHeight >= 0, "a negative crop");
    for (const WatermarkLine& line : row.Effects.lines)
      Check(line.font.Size >= 1 && line.font.Color <= 0xFFFFFF, "a font out of range");
  }
  std::vector<TQueueRow> again;
  Check(QueueFromText(QueueToText(rows), again, error), "a written list is not read back");
  Check(again == rows, "a written list reads back otherwise");
  return 0;
}
