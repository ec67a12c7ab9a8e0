#pragma once
// "Preview result": five seconds from the middle of one file converted with the current settings
// and effects into a temporary folder of its own (never the destination), and from its size the
// size the whole file would get.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "profiles/OptionBuilder.h"
#include "profiles/QueueRecords.h"
#include "profiles/SettingsRows.h"

namespace tellamo {

struct TResultPreview {
  std::string Folder;        // the temporary folder that holds the clip
  std::string Output;        // the converted clip
  int64_t ClipStartUs = 0;   // where the clip starts in the file
  int64_t ClipUs = 0;        // its length
  int64_t OutputBytes = 0;   // size of the converted clip
  int64_t EstimatedBytes = 0;  // the whole file's output, estimated
  std::string Options;       // the output options the conversion of the file gets (before the clip's span)
  std::string Source;        // what the look at the source's pictures found ("interlaced, ..."); "" without one
  std::string Error;         // why there is no clip
};

constexpr int64_t kResultPreviewUs = 5'000'000;

// The part of a file of `fileUs` the preview converts: at most five seconds around its middle.
void ResultPreviewSpan(int64_t fileUs, int64_t& startUs, int64_t& lengthUs);

// The whole file's output size from a clip of `clipUs` that gave `clipBytes`: clipBytes ×
// fileUs / clipUs (0 when either length is not positive).
int64_t EstimatedOutputBytes(int64_t clipBytes, int64_t clipUs, int64_t fileUs);

// What the caller of MakeResultPreview follows and may stop, from the converting thread.
struct TResultPreviewControl {
  std::function<void(int percent)> Progress;  // the share of the clip converted, 0 … 100
  const std::atomic<bool>* Cancel = nullptr;  // once set, the conversion stops
};

constexpr const char* kResultPreviewCancelled = "cancelled";

// Converts the clip of `input` (of `fileUs`) with the rows' settings and `effects` (crop and
// watermark lines) into a new folder under the temporary folder, on the calling thread. Its
// options are built as a conversion of the file builds them, from what its probe found (`facts`),
// so that the clip's picture has the output's shape. False with the reason in preview.Error
// (kResultPreviewCancelled when stopped through `control`).
bool MakeResultPreview(const std::string& input, int64_t fileUs, const TSourceFacts& facts, const FileEffects& effects,
                       const TSettingsRows& rows, TResultPreview& preview,
                       const TResultPreviewControl& control = {});

}  // namespace tellamo
