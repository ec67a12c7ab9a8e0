#pragma once
// Owning smart pointers for the libraries' objects, shared by every subsystem.
#include <cstdio>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavfilter/avfilter.h>
#include <libavutil/fifo.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace tellamo {

struct TCodecContextDeleter {
  void operator()(AVCodecContext* p) const { avcodec_free_context(&p); }
};
struct TFrameDeleter {
  void operator()(AVFrame* p) const { av_frame_free(&p); }
};
struct TPacketDeleter {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct TFifoDeleter {
  void operator()(AVFifo* p) const { av_fifo_freep2(&p); }
};
struct TBSFDeleter {
  void operator()(AVBSFContext* p) const { av_bsf_free(&p); }
};
struct TSwrDeleter {
  void operator()(SwrContext* p) const { swr_free(&p); }
};
struct TSwsDeleter {
  void operator()(SwsContext* p) const { sws_freeContext(p); }
};
struct TFilterGraphDeleter {
  void operator()(AVFilterGraph* p) const { avfilter_graph_free(&p); }
};
struct TCFileDeleter {
  void operator()(FILE* f) const { std::fclose(f); }
};
struct TAVFreeDeleter {
  void operator()(void* p) const { av_free(p); }
};

using TCodecContextPtr = std::unique_ptr<AVCodecContext, TCodecContextDeleter>;
using TFramePtr = std::unique_ptr<AVFrame, TFrameDeleter>;
using TPacketPtr = std::unique_ptr<AVPacket, TPacketDeleter>;
using TFifoPtr = std::unique_ptr<AVFifo, TFifoDeleter>;
using TBSFPtr = std::unique_ptr<AVBSFContext, TBSFDeleter>;
using TSwrPtr = std::unique_ptr<SwrContext, TSwrDeleter>;
using TSwsPtr = std::unique_ptr<SwsContext, TSwsDeleter>;
using TFilterGraphPtr = std::unique_ptr<AVFilterGraph, TFilterGraphDeleter>;
using TCFilePtr = std::unique_ptr<FILE, TCFileDeleter>;

}  // namespace tellamo
