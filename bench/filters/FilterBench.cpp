// Frames per second of the filter stages alone on decoded 1080p pictures: the native chain
// "nativeeq=20:10,rotate=30" and each native filter against libavfilter's eq, hue and rotate
// doing comparable work on the same pictures. Decoding and the copy that gives every iteration a
// fresh writable picture are outside the timing.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "filters/FilterRegistry.h"
#include "filters/LavfiStage.h"
#include "filters/VideoFilterChain.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

using namespace tellamo;

namespace {

// This is the length of the generated clip. RunFrames cycles through the decoded pictures, so a
// run can go on longer than the clip.
constexpr int kFrames = 12;

// These deleters let unique_ptr release libav objects, whose free functions take the address of
// the pointer.
struct TInputCloser {
  void operator()(AVFormatContext* ctx) const { avformat_close_input(&ctx); }
};
struct TCodecFreer {
  void operator()(AVCodecContext* ctx) const { avcodec_free_context(&ctx); }
};
struct TPacketFreer {
  void operator()(AVPacket* pkt) const { av_packet_free(&pkt); }
};

// An existing file at the path is reused without checking its contents. Otherwise the ffmpeg
// command-line tool generates a 1920x1080, 25 fps H.264 clip, and a nonzero exit status throws.
std::string ClipPath() {
  const char* dir = std::getenv("TMPDIR");
  std::string path = std::string(dir ? dir : "/tmp") + "/tellamo-bench-1080p.mp4";
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    std::fclose(f);
    return path;
  }
  std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 "
                    "-frames:v " + std::to_string(kFrames) + " -pix_fmt yuv420p -c:v libx264 -preset ultrafast '" +
                    path + "'";
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("cannot generate " + path);
  return path;
}

// The clip's pictures, decoded once.
const std::vector<TFramePtr>& Pictures() {
  // A function-local static is built once, on the first call. If building throws, the exception
  // propagates and the next call tries again.
  static std::vector<TFramePtr> pictures = [] {
    std::vector<TFramePtr> out;
    std::string path = ClipPath();
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) throw std::runtime_error("open " + path);
    std::unique_ptr<AVFormatContext, TInputCloser> fmt(raw);
    avformat_find_stream_info(fmt.get(), nullptr);
    const AVCodec* codec = nullptr;
    int stream = av_find_best_stream(fmt.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (stream < 0) throw std::runtime_error("no video in " + path);
    std::unique_ptr<AVCodecContext, TCodecFreer> dec(avcodec_alloc_context3(codec));
    avcodec_parameters_to_context(dec.get(), fmt->streams[stream]->codecpar);
    if (avcodec_open2(dec.get(), codec, nullptr) < 0) throw std::runtime_error("cannot open the decoder");
    std::unique_ptr<AVPacket, TPacketFreer> pkt(av_packet_alloc());
    // Pictures are received until the decoder reports that it needs more input or has ended. Each
    // received picture is kept in `out`.
    auto drain = [&] {
      for (;;) {
        TFramePtr frame = MakeFrame();
        if (avcodec_receive_frame(dec.get(), frame.get()) < 0) break;
        out.push_back(std::move(frame));
      }
    };
    while (av_read_frame(fmt.get(), pkt.get()) >= 0) {
      // Packets of other streams are only released, never sent to the decoder.
      if (pkt->stream_index == stream) avcodec_send_packet(dec.get(), pkt.get());
      av_packet_unref(pkt.get());
      drain();
    }
    // The null packet puts the decoder into draining, so pictures it still holds, such as
    // reordered ones, are received by the final drain.
    avcodec_send_packet(dec.get(), nullptr);
    drain();
    if (out.empty()) throw std::runtime_error("no pictures decoded");
    return out;
  }();
  return pictures;
}

// The size and pixel format come from the first picture. The 1/25 time base and 25/1 rate match
// the generated clip's rate.
TVideoProps PictureProps() {
  const AVFrame& f = *Pictures().front();
  TVideoProps props;
  props.Width = f.width;
  props.Height = f.height;
  props.PixFmt = static_cast<AVPixelFormat>(f.format);
  props.SampleAspect = {1, 1};
  props.TimeBase = {1, 25};
  props.FrameRate = {25, 1};
  return props;
}

// A writable deep copy, as a decoder hands its picture over.
TFramePtr FreshCopy(const AVFrame& src) {
  // Alignment 0 lets libav choose the buffer alignment. The copied properties include pts, which
  // RunFrames overwrites.
  TFramePtr copy = MakeFrame();
  copy->format = src.format;
  copy->width = src.width;
  copy->height = src.height;
  if (av_frame_get_buffer(copy.get(), 0) < 0 || av_frame_copy(copy.get(), &src) < 0 ||
      av_frame_copy_props(copy.get(), &src) < 0)
    throw std::runtime_error("cannot copy a picture");
  return copy;
}

// Runs `push`/`pull` over the pictures; one iteration is one picture through the stages.
template <typename TStages>
void RunFrames(benchmark::State& state, TStages& stages) {
  const auto& pictures = Pictures();
  // pts both numbers the frames and picks the picture. With 12 pictures, pts 12 reuses picture 0
  // but keeps the timestamps rising.
  int64_t pts = 0;
  TFramePtr out = MakeFrame();
  for (auto _ : state) {
    // The copy is made with timing paused, so only Push and the Pull loop are measured.
    state.PauseTiming();
    TFramePtr in = FreshCopy(*pictures[pts % pictures.size()]);
    in->pts = pts++;
    state.ResumeTiming();
    if (stages.Push(in.get()) < 0) {
      state.SkipWithError("push failed");
      break;
    }
    // Pull returns 0 while a frame is ready, and stages may hold frames back, so outputs can lag
    // the input. Each frame is unreferenced so `out` can be reused.
    while (stages.Pull(out.get()) == 0) {
      benchmark::DoNotOptimize(out->data[0]);
      av_frame_unref(out.get());
    }
  }
  // One iteration is one picture, so the rate counter divides the iteration count by the elapsed
  // time to give frames per second.
  state.SetItemsProcessed(state.iterations());
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// The native chain, as the engine builds it.
void NativeChain(benchmark::State& state, const std::string& text) {
  // The native filters are registered before Configure parses the description.
  RegisterNativeFilters();
  TVideoFilterChain chain;
  TVideoFilterChainConfig config;
  config.Input = PictureProps();
  config.Description = text;
  config.Threads = 1;
  // A configuration failure skips this benchmark and reports the chain's error text.
  if (chain.Configure(config) < 0) {
    state.SkipWithError(chain.LastError().c_str());
    return;
  }
  RunFrames(state, chain);
}

// A plain libavfilter graph (one thread, like the native stages).
struct TLibraryGraph {
  // Send and Receive are adapted to the Push/Pull calls that RunFrames expects.
  TLavfiStage Stage;
  int Push(AVFrame* f) { return Stage.Send(f); }
  int Pull(AVFrame* f) { return Stage.Receive(f); }
};

void LibraryGraph(benchmark::State& state, const std::string& text) {
  TLibraryGraph graph;
  TLavfiStageOptions options;
  options.Threads = 1;
  std::string error;
  if (graph.Stage.Configure(PictureProps(), text, options, error) < 0) {
    state.SkipWithError(error.c_str());
    return;
  }
  RunFrames(state, graph);
}

// Brightness 20 / contrast 10 of nativeeq is an offset of about 0.2 and a contrast of 1.1 in eq;
// hue 30 / saturation 20 is 54 degrees and 1.2 in hue.
const char* kLibraryRotate30 = "rotate=30*PI/180:ow=rotw(30*PI/180):oh=roth(30*PI/180)";

}  // namespace

// Each native entry is paired with a libavfilter entry doing comparable work, and all of them
// report times in milliseconds.
BENCHMARK_CAPTURE(NativeChain, nativeeq_rotate, std::string("nativeeq=20:10,rotate=30"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LibraryGraph, eq_rotate,
                  std::string("eq=brightness=0.2:contrast=1.1,") + kLibraryRotate30)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(NativeChain, nativeeq, std::string("nativeeq=20:10"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LibraryGraph, eq, std::string("eq=brightness=0.2:contrast=1.1"))->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(NativeChain, nativehue, std::string("nativehue=30:20"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LibraryGraph, hue, std::string("hue=h=54:s=1.2"))->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(NativeChain, rotate, std::string("rotate=30"))->Unit(benchmark::kMillisecond);
// libavfilter's rotate interpolates bilinearly by default, and bilinear=0 switches it to
// nearest-neighbour, so the native rotate is timed against both.
BENCHMARK_CAPTURE(LibraryGraph, rotate_bilinear, std::string(kLibraryRotate30))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LibraryGraph, rotate_nearest, std::string(kLibraryRotate30) + ":bilinear=0")
    ->Unit(benchmark::kMillisecond);

// This macro supplies main, which runs the registered benchmarks.
BENCHMARK_MAIN();
