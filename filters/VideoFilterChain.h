#pragma once
// The video filter chain of one output stream, built from a -vf / -filter text. Runs of ordinary
// filters become libavfilter graphs; every element that names a registered native filter
// ("nativeeq", "nativehue", "rotate") becomes a stage of its own, with a pixel format conversion
// in front of it when the incoming format is not one it accepts. A text without native names is
// one libavfilter graph, labels and several chains included.
//
//   TVideoFilterChain chain;
//   if (chain.Configure(config) < 0) fail(chain.LastError());      // "Error opening filters: ..."
//   chain.Push(decoded);  while (chain.Pull(out) == 0) encode(out);
//   chain.Flush();        while (chain.Pull(out) == 0) encode(out);
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "filters/ChainStage.h"

namespace tellamo {

struct TVideoFilterChainConfig {
  TVideoProps Input;                       // what the decoder delivers
  std::string Description;                 // the filter text; empty passes pictures through
  std::string ScaleSwsOptions = "flags=bicubic";  // for the scalers libavfilter inserts
  std::vector<AVPixelFormat> OutFormats;   // what the encoder takes; empty = any
  int Threads = 0;                         // libavfilter threads; 0 = automatic
  // Rounds the output size down to whole chroma samples of the output format (one more crop
  // stage at the end when needed), as the library's crop filter does: encoders of subsampled
  // formats (H.264, WMV, ...) refuse odd sizes, which filters such as rotate may produce.
  bool WholeChromaSamples = false;
};

class TVideoFilterChain {
 public:
  TVideoFilterChain();
  ~TVideoFilterChain();
  TVideoFilterChain(const TVideoFilterChain&) = delete;
  TVideoFilterChain& operator=(const TVideoFilterChain&) = delete;

  // Builds the chain. Returns 0 or a negative code with LastError() set to
  // "Error opening filters: " and the reason, or, when the chain starts with a crop in plain
  // numbers that does not fit the picture, to "crop WxH+X+Y is larger than the picture PWxPH".
  int Configure(const TVideoFilterChainConfig& config);

  // Filters one picture; the chain takes the frame's reference (the frame is left blank).
  // A picture whose size or pixel format differs from the configured input makes the chain drain
  // what it holds and build itself anew for the new input (OutputProps() may change then).
  int Push(AVFrame* frame);
  // Moves the next filtered picture into `frame`: 0, AVERROR(EAGAIN) when more input is needed,
  // AVERROR_EOF when the chain was flushed and is empty.
  int Pull(AVFrame* frame);
  // Ends the input: everything still held comes out through Pull.
  int Flush();

  const TVideoProps& InputProps() const { return FConfig.Input; }
  const TVideoProps& OutputProps() const { return FOutput; }
  const std::string& LastError() const { return FLastError; }
  // The stages in order, e.g. {"scale=320:240", "nativeeq", "crop=100:100"}, for logs and tests.
  std::vector<std::string> StageNames() const;

 private:
  int Build(const TVideoProps& input);
  int AddLavfiStage(const TVideoProps& in, const std::string& text, std::span<const AVPixelFormat> outFormats);
  int Fail(int code, const std::string& reason);
  // The crop stage of WholeChromaSamples, when the output size needs it.
  int AddChromaCrop();
  // Moves frames from stage `from` onwards to the output queue.
  int Pump(size_t from);
  int Drain();

  TVideoFilterChainConfig FConfig;
  std::vector<std::unique_ptr<TChainStage>> FStages;
  std::deque<TFramePtr> FOut;
  TVideoProps FOutput;
  std::string FLastError;
  std::vector<bool> FEndSent;  // per stage: the end of the stream was sent to it
  bool FFlushed = false;
};

}  // namespace tellamo
