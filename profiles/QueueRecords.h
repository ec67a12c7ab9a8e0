#pragma once
// The conversion queue's per-entry records: the engine input and output option records, the
// effects record (crop frame and watermark lines) and the run's task-to-row map.
//
// Row r of the file list, element r of inputs, outputs and effects always describe the same file.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/TaskRecords.h"

namespace tellamo {

// Two 32-bit integers, as the window toolkit's point.
struct TPoint {
  int32_t X = 0;
  int32_t Y = 0;

  friend bool operator==(const TPoint&, const TPoint&) = default;
};

// A watermark line's font as a plain value; the GUI maps it onto its own font object.
struct TFontValue {
  std::string Name = "Sans Serif";  // face name
  int Size = 12;                    // pixel height of the font (QFont::setPixelSize), source pixels
  uint32_t Color = 0x000000;        // 0xRRGGBB
  bool Bold = false;
  bool Italic = false;
  bool Underline = false;
  bool StrikeOut = false;

  friend bool operator==(const TFontValue&, const TFontValue&) = default;
};

// One watermark text line, in pixels of the SOURCE picture: the decoded frame before crop and
// scale. The output draws the text on the decoded frame with its top-left at sourcePos and a
// font font.Size pixels high, then the crop and the scale apply to text and picture alike; the
// effects editor's preview draws the same line scaled by its preview factor. So a line shows
// where it is relative to the picture in both, and a crop may cut it.
struct WatermarkLine {
  std::string text;   // the text of the line
  TFontValue font;    // its font; Size is the pixel height in source pixels
  TPoint sourcePos;   // top-left of the text on the source frame, source pixels
  TPoint previewPos;  // where the editor's preview showed that point at Apply (nothing draws from it)

  friend bool operator==(const WatermarkLine&, const WatermarkLine&) = default;
};

// The nine handles of a crop frame in the effects editor's preview coordinates: the corners,
// the middles of the edges and the centre.
struct CropHandles {
  TPoint topLeft, topMiddle, topRight;
  TPoint middleLeft, centre, middleRight;
  TPoint bottomLeft, bottomMiddle, bottomRight;

  friend bool operator==(const CropHandles&, const CropHandles&) = default;
};

// The effects record of one queue entry. A new entry has every field zero, false or empty.
struct FileEffects {
  std::vector<WatermarkLine> lines;  // watermark lines, in the editor's list order
  CropHandles cropHandles;  // the frame as the editor's preview showed it at Apply (nothing reads it back)
  bool hasCrop = false;        // a crop differing from the whole frame is set
  bool hasWatermarks = false;  // at least one watermark line: the engine calls the input video hook
  int32_t cropWidth = 0;       // kept area, source-video pixels
  int32_t cropHeight = 0;
  TPoint cropTopLeft;          // left and top of the kept area, source-video pixels

  friend bool operator==(const FileEffects&, const FileEffects&) = default;
};

// The window's parallel queue arrays.
struct TQueue {
  std::vector<TInputOptions> inputs;   // only FileName is set
  std::vector<TOutputOptions> outputs;  // rebuilt by the option builder; may be longer than the queue
  std::vector<FileEffects> effects;  // effects records
  std::vector<int> rowOfTask;            // element k: the row of engine task k in the current run

  // Number of queue entries (the length of inputs and effects).
  std::size_t Count() const { return inputs.size(); }

  // Appends one entry for `fileName`: one element in inputs, outputs and effects.
  void Add(const std::string& fileName) {
    TInputOptions in;
    in.FileName = fileName;
    inputs.push_back(std::move(in));
    outputs.emplace_back();
    effects.emplace_back();
  }

  // Removes entry `index` from inputs and effects; later entries move down by one so that rows and
  // records stay aligned. outputs keeps its length: the option builder rebuilds it before each run.
  // Out-of-range indexes are ignored.
  void Remove(std::size_t index) {
    if (index >= inputs.size()) return;
    inputs.erase(inputs.begin() + static_cast<std::ptrdiff_t>(index));
    if (index < effects.size()) effects.erase(effects.begin() + static_cast<std::ptrdiff_t>(index));
  }

  // Removes every entry; outputs keeps its length, as with Remove.
  void RemoveAll() {
    inputs.clear();
    effects.clear();
  }

  void Clear() {
    inputs.clear();
    outputs.clear();
    effects.clear();
    rowOfTask.clear();
  }
};

}  // namespace tellamo
