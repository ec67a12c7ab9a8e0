#pragma once
// The audio filter graph of one output stream, built from its -af / -filter:a text:
// abuffer (the decoded samples) -> the text's filters -> a format stage (the encoder's sample
// format, rate and channel layout) -> abuffersink, which hands out frames of the encoder's frame
// size when it has a fixed one.
//
//   TAudioFilterGraph graph;
//   if (graph.Configure(config, error) < 0) fail(error);             // "Error opening filters: ..."
//   graph.Push(frame);   while (graph.Pull(out) == 0) encode(out);
//   graph.Push(nullptr); while (graph.Pull(out) == 0) encode(out);   // the end: nothing stays behind
#include <string>

#include "runtime/FFPointers.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/rational.h>
#include <libavutil/samplefmt.h>
}

namespace tellamo {

// An owned channel layout (a layout in a custom order holds memory of its own).
class TChannelLayout {
 public:
  TChannelLayout() = default;
  explicit TChannelLayout(const AVChannelLayout& layout) { Assign(layout); }
  TChannelLayout(const TChannelLayout& other) { Assign(other.FLayout); }
  TChannelLayout& operator=(const TChannelLayout& other) {
    if (this != &other) Assign(other.FLayout);
    return *this;
  }
  ~TChannelLayout() { av_channel_layout_uninit(&FLayout); }

  // A copy of `layout`; a layout that names no channels ("2 channels") becomes the usual layout
  // of its count where there is one. Throws std::bad_alloc when out of memory.
  void Assign(const AVChannelLayout& layout);
  const AVChannelLayout& Get() const { return FLayout; }
  int Channels() const { return FLayout.nb_channels; }
  std::string Describe() const;  // "stereo", "5.1(side)", "3 channels"
  bool operator==(const TChannelLayout& other) const {
    return av_channel_layout_compare(&FLayout, &other.FLayout) == 0;
  }

 private:
  AVChannelLayout FLayout{};
};

// The form of audio samples on one side of the graph.
struct TAudioProps {
  AVSampleFormat Format = AV_SAMPLE_FMT_NONE;
  int SampleRate = 0;
  TChannelLayout Layout;
  bool operator==(const TAudioProps& other) const {
    return Format == other.Format && SampleRate == other.SampleRate && Layout == other.Layout;
  }
};

struct TAudioFilterConfig {
  TAudioProps Input;        // the samples pushed; their times count samples (time base 1 / rate)
  std::string Description;  // the filter text; empty passes the samples through
  // The format stage: what the sink delivers. A field left empty (no format, rate 0, no
  // channels) is whatever the filters give.
  TAudioProps Output;
  int FrameSize = 0;        // > 1: frames of exactly this many samples (the last may be shorter)
};

class TAudioFilterGraph {
 public:
  TAudioFilterGraph();
  ~TAudioFilterGraph();
  TAudioFilterGraph(const TAudioFilterGraph&) = delete;
  TAudioFilterGraph& operator=(const TAudioFilterGraph&) = delete;

  // Builds the graph. Returns 0, or a negative code with `error` = "Error opening filters: " and
  // the reason (an unknown filter or one that takes no audio is named).
  int Configure(const TAudioFilterConfig& config, std::string& error);

  // Filters one frame of the configured input form; the graph takes the frame's reference (the
  // frame is left blank). nullptr ends the input: what the filters hold comes out through Pull.
  int Push(AVFrame* frame);
  // Moves the next filtered frame into `frame`: 0, AVERROR(EAGAIN) when more input is needed,
  // AVERROR_EOF when the input has ended and everything came out.
  int Pull(AVFrame* frame);

  const TAudioProps& InputProps() const { return FConfig.Input; }
  // What the sink delivers (known after Configure).
  const TAudioProps& OutputProps() const { return FOutput; }
  AVRational OutputTimeBase() const { return FOutputTimeBase; }
  bool Ended() const { return FEnded; }

 private:
  // abuffer, the format stage and abuffersink, linked from the format stage on; `last` is the
  // format stage, where the text's output goes.
  int CreateEnds(AVFilterContext*& last, std::string& error);
  int CreateSource(std::string& error);
  int CreateFormatStage(AVFilterContext*& last, std::string& error);
  // What the sink delivers, once the graph is configured.
  int ReadOutput(std::string& error);

  TAudioFilterConfig FConfig;
  TFilterGraphPtr FGraph;
  AVFilterContext* FSource = nullptr;  // owned by FGraph
  AVFilterContext* FSink = nullptr;    // owned by FGraph
  TAudioProps FOutput;
  AVRational FOutputTimeBase{0, 1};
  bool FEnded = false;
};

// Checks the filter names of an audio filter text: "" when every element names a filter that
// takes and gives audio, else the reason ("no such filter \"foo\"", "the filter \"scale\" is
// not an audio filter").
std::string CheckAudioFilterNames(const std::string& description);

}  // namespace tellamo
