/*
 * Builds and runs one audio filter graph: Configure checks the names, creates the abuffer source,
 * a format stage and abuffersink, parses the user's text between source and format stage,
 * configures and reads what the sink negotiated. Push feeds the source and Pull drains the sink,
 * both after a successful Configure. TChannelLayout keeps its own copy of a layout.
 */
#include "engine/AudioFilterGraph.h"

#include <memory>
#include <new>

#include "filters/FilterChainText.h"
#include "filters/FilterGraphEnds.h"

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

namespace tellamo {

namespace {

// Frees buffer-source parameters, with the channel layout copied into them, on every return of
// CreateSource.
struct TSourceParametersDeleter {
  void operator()(AVBufferSrcParameters* p) const {
    av_channel_layout_uninit(&p->ch_layout);
    av_free(p);
  }
};
using TSourceParametersPtr = std::unique_ptr<AVBufferSrcParameters, TSourceParametersDeleter>;

// Whether pad 0 of the filter's inputs (or outputs) carries something other than audio. Filters
// of a variable number of pads (amix, amerge) list none and pass.
bool TakesOtherMedia(const AVFilter* filter, bool outputs) {
  // Asks for input pads with 0 and output pads with 1; a filter whose pad 0 carries video, such as
  // scale, is rejected.
  if (avfilter_filter_pad_count(filter, outputs ? 1 : 0) == 0) return false;
  return avfilter_pad_get_type(outputs ? filter->outputs : filter->inputs, 0) != AVMEDIA_TYPE_AUDIO;
}

}  // namespace

void TChannelLayout::Assign(const AVChannelLayout& layout) {
  av_channel_layout_uninit(&FLayout);
  // A layout with only a count, e.g. 2 channels in unspecified order, becomes the library's
  // default for 2, stereo; other layouts are copied whole.
  if (layout.order == AV_CHANNEL_ORDER_UNSPEC && layout.nb_channels > 0) {
    av_channel_layout_default(&FLayout, layout.nb_channels);
    return;
  }
  if (av_channel_layout_copy(&FLayout, &layout) < 0) throw std::bad_alloc();
}

std::string TChannelLayout::Describe() const {
  char text[128] = "";
  // A failed description gives an empty string.
  if (av_channel_layout_describe(&FLayout, text, sizeof text) < 0) return {};
  return text;
}

std::string CheckAudioFilterNames(const std::string& description) {
  TChainText parsed;
  std::string error;
  if (!SplitChainText(description, parsed, error)) return error;
  // A leading "name=value;" part of a graph text is not a filter; leave such texts to the parser.
  if (parsed.MultiChain) return {};
  for (const TChainElement& element : parsed.Elements) {
    // Each element must name a registered filter whose first input and output pads, where it lists
    // any, carry audio.
    if (element.Name.empty()) return "an empty filter in \"" + description + "\"";
    const AVFilter* filter = avfilter_get_by_name(element.Name.c_str());
    if (!filter) return "no such filter \"" + element.Name + "\"";
    if (TakesOtherMedia(filter, false) || TakesOtherMedia(filter, true))
      return "the filter \"" + element.Name + "\" is not an audio filter";
  }
  return {};
}

TAudioFilterGraph::TAudioFilterGraph() = default;
TAudioFilterGraph::~TAudioFilterGraph() = default;

int TAudioFilterGraph::Configure(const TAudioFilterConfig& config, std::string& error) {
  FConfig = config;
  // Clears what a previous Configure set; those filters belong to the graph freed below.
  FSource = FSink = nullptr;
  FEnded = false;
  const auto fail = [&error](int code, const std::string& reason) {
    error = "Error opening filters: " + reason;
    return code;
  };
  // Text of only spaces, tabs or line breaks counts as empty: e.g. " \n" becomes anull and skips
  // the name check.
  const bool passThrough = config.Description.find_first_not_of(" \t\r\n") == std::string::npos;
  const std::string text = passThrough ? std::string("anull") : config.Description;
  if (!passThrough) {
    const std::string names = CheckAudioFilterNames(text);
    if (!names.empty()) return fail(AVERROR(EINVAL), names);
  }
  FGraph.reset(avfilter_graph_alloc());
  if (!FGraph) return fail(AVERROR(ENOMEM), "cannot allocate a filter graph");

  std::string reason;
  AVFilterContext* last = nullptr;
  // The source and format stage exist before parsing, so the text's open ends can be bound to
  // them.
  int ret = CreateEnds(last, reason);
  if (ret < 0) return fail(ret, reason);

  // The text's open input is fed by the source, its open output feeds the format stage.
  TFilterInOutPtr outputs = MakeFilterEnd("in", FSource);
  TFilterInOutPtr inputs = MakeFilterEnd("out", last);
  if (!outputs || !inputs) return fail(AVERROR(ENOMEM), "out of memory");
  // The parser frees or replaces the lists it is given and leaves the unlinked rest in them, so
  // ownership passes to it for the call and back to the smart pointers afterwards.
  AVFilterInOut* rawInputs = inputs.release();
  AVFilterInOut* rawOutputs = outputs.release();
  ret = avfilter_graph_parse_ptr(FGraph.get(), text.c_str(), &rawInputs, &rawOutputs, nullptr);
  inputs.reset(rawInputs);
  outputs.reset(rawOutputs);
  if (ret < 0) return fail(ret, "\"" + text + "\": " + FilterErrorText(ret));
  // Negotiates formats over the whole graph; a failure names the input form, e.g. "s16 44100 Hz
  // stereo".
  ret = avfilter_graph_config(FGraph.get(), nullptr);
  if (ret < 0) return fail(ret, "\"" + text + "\" cannot be set up for " + av_get_sample_fmt_name(config.Input.Format) +
                                    " " + std::to_string(config.Input.SampleRate) + " Hz " +
                                    config.Input.Layout.Describe() + ": " + FilterErrorText(ret));
  // Set after configuration; a size of 0 or 1 leaves frames as the filters make them.
  if (config.FrameSize > 1) av_buffersink_set_frame_size(FSink, static_cast<unsigned>(config.FrameSize));
  // Output fields left empty take whatever the filters negotiated.
  ret = ReadOutput(reason);
  return ret < 0 ? fail(ret, reason) : 0;
}

int TAudioFilterGraph::CreateEnds(AVFilterContext*& last, std::string& error) {
  int ret = CreateSource(error);
  if (ret < 0) return ret;
  ret = CreateFormatStage(last, error);
  if (ret < 0) return ret;
  ret = avfilter_graph_create_filter(&FSink, avfilter_get_by_name("abuffersink"), "out", nullptr, nullptr,
                                     FGraph.get());
  if (ret < 0) {
    error = "cannot create the buffer sink: " + FilterErrorText(ret);
    return ret;
  }
  // Only the format stage is linked to the sink here; the source's output is linked by the parsed
  // text.
  ret = avfilter_link(last, 0, FSink, 0);
  if (ret < 0) error = "cannot link the buffer sink: " + FilterErrorText(ret);
  return ret;
}

int TAudioFilterGraph::ReadOutput(std::string& error) {
  FOutput.Format = static_cast<AVSampleFormat>(av_buffersink_get_format(FSink));
  FOutput.SampleRate = av_buffersink_get_sample_rate(FSink);
  AVChannelLayout layout{};
  const int ret = av_buffersink_get_ch_layout(FSink, &layout);
  if (ret < 0) {
    error = "cannot read the filters' channel layout: " + FilterErrorText(ret);
    return ret;
  }
  FOutput.Layout.Assign(layout);
  av_channel_layout_uninit(&layout);
  FOutputTimeBase = av_buffersink_get_time_base(FSink);
  return 0;
}

int TAudioFilterGraph::CreateSource(std::string& error) {
  const TAudioProps& in = FConfig.Input;
  // The source cannot guess any of the three input fields, so each must be set.
  if (in.Format == AV_SAMPLE_FMT_NONE || in.SampleRate <= 0 || in.Layout.Channels() <= 0) {
    error = "the input's audio format is unknown";
    return AVERROR(EINVAL);
  }
  FSource = avfilter_graph_alloc_filter(FGraph.get(), avfilter_get_by_name("abuffer"), "in");
  if (!FSource) {
    error = "cannot create the buffer source";
    return AVERROR(ENOMEM);
  }
  TSourceParametersPtr params(av_buffersrc_parameters_alloc());
  if (!params) {
    error = "out of memory";
    return AVERROR(ENOMEM);
  }
  params->format = in.Format;
  params->sample_rate = in.SampleRate;
  // Timestamps count samples: at 48000 Hz the time base is 1/48000, and a frame of 1024 samples
  // advances pts by 1024.
  params->time_base = AVRational{1, in.SampleRate};
  int ret = av_channel_layout_copy(&params->ch_layout, &in.Layout.Get());
  // Each step runs only if the one before succeeded; the first failure is reported.
  if (ret >= 0) ret = av_buffersrc_parameters_set(FSource, params.get());
  if (ret >= 0) ret = avfilter_init_str(FSource, nullptr);
  if (ret < 0) error = "cannot set up the buffer source: " + FilterErrorText(ret);
  return ret;
}

int TAudioFilterGraph::CreateFormatStage(AVFilterContext*& last, std::string& error) {
  const TAudioProps& out = FConfig.Output;
  std::string args;
  // Options are joined with colons, e.g.
  // "sample_fmts=fltp:sample_rates=48000:channel_layouts=stereo".
  const auto add = [&args](const std::string& option) { args += (args.empty() ? "" : ":") + option; };
  if (out.Format != AV_SAMPLE_FMT_NONE) add(std::string("sample_fmts=") + av_get_sample_fmt_name(out.Format));
  if (out.SampleRate > 0) add("sample_rates=" + std::to_string(out.SampleRate));
  if (out.Layout.Channels() > 0) add("channel_layouts=" + out.Layout.Describe());
  // Nothing to pin: a pass-through stage, so the text always ends at the same place.
  AVFilterContext* format = nullptr;
  const int ret = avfilter_graph_create_filter(&format, avfilter_get_by_name(args.empty() ? "anull" : "aformat"),
                                               "format", args.empty() ? nullptr : args.c_str(), nullptr, FGraph.get());
  if (ret < 0) {
    error = "cannot create the format stage (" + args + "): " + FilterErrorText(ret);
    return ret;
  }
  last = format;
  return 0;
}

int TAudioFilterGraph::Push(AVFrame* frame) {
  if (!FSource) return AVERROR(EINVAL);
  // A second end returns 0 without reaching the source, so callers may end more than once.
  if (!frame) {
    if (FEnded) return 0;
    FEnded = true;
  }
  // With flags 0 the source takes the frame's reference and leaves the frame blank.
  return av_buffersrc_add_frame_flags(FSource, frame, 0);
}

int TAudioFilterGraph::Pull(AVFrame* frame) {
  if (!FSink) return AVERROR(EINVAL);
  // Hands back the sink's 0, AVERROR(EAGAIN) or AVERROR_EOF; gives EINVAL while no sink exists.
  return av_buffersink_get_frame(FSink, frame);
}

}  // namespace tellamo
