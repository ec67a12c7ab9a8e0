/*
 * Runs one libavfilter graph as a chain stage. Configure builds it in order: a "buffer" source
 * described by the input properties, then a "buffersink" that may be limited to some pixel
 * formats, then the chain text parsed between the two, and finally graph configuration. After
 * that, the sink's negotiated properties become Output(). Send and Receive pass frames into the
 * source and out of the sink; before the source and sink exist, both return EINVAL. A new
 * Configure replaces the earlier graph.
 */
#include "filters/LavfiStage.h"

#include <vector>

#include "filters/FilterGraphEnds.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
}

namespace tellamo {

TLavfiStage::TLavfiStage() = default;
TLavfiStage::~TLavfiStage() = default;

int TLavfiStage::Configure(const TVideoProps& in, const std::string& chainText,
                           const TLavfiStageOptions& options, std::string& error) {
  // Blank chain text becomes "null", a pass-through filter, so the source is still linked to the
  // sink through some filter.
  FText = chainText.find_first_not_of(" \t\r\n") == std::string::npos ? "null" : chainText;
  FGraph.reset(avfilter_graph_alloc());
  if (!FGraph) {
    error = "cannot allocate a filter graph";
    return AVERROR(ENOMEM);
  }
  // The thread count is set before any filter is created in the graph.
  FGraph->nb_threads = options.Threads;
  if (!options.ScaleSwsOptions.empty()) {
    FGraph->scale_sws_opts = av_strdup(options.ScaleSwsOptions.c_str());
    if (!FGraph->scale_sws_opts) return AVERROR(ENOMEM);
  }

  // The pixel format goes in as its number. With the defaults, a 640x480 yuv420p input gives
  // "video_size=640x480:pix_fmt=0:time_base=1/25:pixel_aspect=0/1". A zero aspect denominator is
  // written as 1.
  std::string args = "video_size=" + std::to_string(in.Width) + "x" + std::to_string(in.Height) +
                     ":pix_fmt=" + std::to_string(static_cast<int>(in.PixFmt)) +
                     ":time_base=" + std::to_string(in.TimeBase.num) + "/" + std::to_string(in.TimeBase.den) +
                     ":pixel_aspect=" + std::to_string(in.SampleAspect.num) + "/" +
                     std::to_string(in.SampleAspect.den == 0 ? 1 : in.SampleAspect.den);
  // The frame rate is left out when unknown, as with the 0/1 default.
  if (in.FrameRate.num > 0 && in.FrameRate.den > 0)
    args += ":frame_rate=" + std::to_string(in.FrameRate.num) + "/" + std::to_string(in.FrameRate.den);
  int ret = avfilter_graph_create_filter(&FSource, avfilter_get_by_name("buffer"), "in", args.c_str(),
                                         nullptr, FGraph.get());
  if (ret < 0) {
    error = "cannot create the buffer source (" + args + "): " + FilterErrorText(ret);
    return ret;
  }

  // The sink is allocated but not initialised yet, so pix_fmts can be set before
  // avfilter_init_str.
  FSink = avfilter_graph_alloc_filter(FGraph.get(), avfilter_get_by_name("buffersink"), "out");
  if (!FSink) return AVERROR(ENOMEM);
  if (!options.OutFormats.empty()) {
    // The formats are copied into an int array, because the option is set as raw bytes of ints.
    std::vector<int> formats(options.OutFormats.begin(), options.OutFormats.end());
    ret = av_opt_set_bin(FSink, "pix_fmts", reinterpret_cast<const uint8_t*>(formats.data()),
                         static_cast<int>(formats.size() * sizeof(int)), AV_OPT_SEARCH_CHILDREN);
    if (ret < 0) {
      error = "cannot set the sink's pixel formats: " + FilterErrorText(ret);
      return ret;
    }
  }
  ret = avfilter_init_str(FSink, nullptr);
  if (ret < 0) {
    error = "cannot initialise the buffer sink: " + FilterErrorText(ret);
    return ret;
  }

  // The chain's open input is fed by the source, its open output feeds the sink.
  TFilterInOutPtr outputs = MakeFilterEnd("in", FSource);
  TFilterInOutPtr inputs = MakeFilterEnd("out", FSink);
  if (!outputs || !inputs) return AVERROR(ENOMEM);
  // avfilter_graph_parse_ptr takes the lists and may consume or replace them. What it leaves is
  // put back into the owning pointers, so it is freed.
  AVFilterInOut* rawInputs = inputs.release();
  AVFilterInOut* rawOutputs = outputs.release();
  ret = avfilter_graph_parse_ptr(FGraph.get(), FText.c_str(), &rawInputs, &rawOutputs, nullptr);
  inputs.reset(rawInputs);
  outputs.reset(rawOutputs);
  if (ret < 0) {
    // Only the text is reported here; libavfilter logs the reason itself.
    error = FText;
    return ret;
  }
  ret = avfilter_graph_config(FGraph.get(), nullptr);
  if (ret < 0) {
    error = FilterErrorText(ret);
    return ret;
  }

  // After configuration, the sink holds the negotiated size, format, aspect, time base and rate.
  FOutput.Width = av_buffersink_get_w(FSink);
  FOutput.Height = av_buffersink_get_h(FSink);
  FOutput.PixFmt = static_cast<AVPixelFormat>(av_buffersink_get_format(FSink));
  FOutput.SampleAspect = av_buffersink_get_sample_aspect_ratio(FSink);
  FOutput.TimeBase = av_buffersink_get_time_base(FSink);
  FOutput.FrameRate = av_buffersink_get_frame_rate(FSink);
  return 0;
}

int TLavfiStage::Send(AVFrame* frame) {
  if (!FSource) return AVERROR(EINVAL);
  return av_buffersrc_add_frame_flags(FSource, frame, 0);
}

int TLavfiStage::Receive(AVFrame* frame) {
  if (!FSink) return AVERROR(EINVAL);
  return av_buffersink_get_frame(FSink, frame);
}

}  // namespace tellamo
