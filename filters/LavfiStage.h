#pragma once
// A run of libavfilter filters as one chain stage: buffer -> <chain text> -> buffersink.
#include <memory>
#include <span>
#include <string>

#include "filters/ChainStage.h"
#include "filters/FrameTypes.h"
#include "runtime/FFPointers.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

namespace tellamo {

struct TLavfiStageOptions {
  std::string ScaleSwsOptions;               // for the scalers the graph inserts, e.g. "flags=0x4"
  std::span<const AVPixelFormat> OutFormats; // formats the sink may deliver; empty = any
  int Threads = 0;                           // libavfilter threads; 0 = automatic
};

class TLavfiStage final : public TChainStage {
 public:
  TLavfiStage();
  ~TLavfiStage() override;

  // Builds and configures the graph for pictures of `in`. Returns 0 or a negative code; on
  // failure `error` tells what went wrong (libavfilter also logs its reason).
  int Configure(const TVideoProps& in, const std::string& chainText, const TLavfiStageOptions& options,
                std::string& error);

  int Send(AVFrame* frame) override;
  int Receive(AVFrame* frame) override;
  const TVideoProps& Output() const override { return FOutput; }
  std::string Describe() const override { return FText; }

 private:
  TFilterGraphPtr FGraph;
  AVFilterContext* FSource = nullptr;  // owned by FGraph
  AVFilterContext* FSink = nullptr;    // owned by FGraph
  std::string FText;
  TVideoProps FOutput;
};

}  // namespace tellamo
