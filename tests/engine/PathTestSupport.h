/*
 * A fake TPathHost that lets the video and audio path tests run without a real muxer. WritePacket
 * copies each packet's stream index, pts, flags and bytes into `packets`. Each hook is a
 * std::function member, and the matching Has... method reports whether it is set. AddInput puts a
 * one-stream context into the options job, and AddOutput attaches an encoder stream to a single
 * output file created on first use. Inputs must be added before the outputs that read them,
 * because AddOutput finds the source index by looking it up.
 */
#pragma once
// A fake job for the video and audio path tests: it records the packets handed to the muxer
// and the hook events, and builds hand-made input and output streams around real codecs.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "OptionsTestSupport.h"
#include "engine/PathHost.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/time.h>
}

using namespace tellamo;

namespace tellamo::testing {

class TFakePathHost : public TPathHost {
 public:
  // One recorded packet. Its bytes are copied, so later checks do not depend on the packet's
  // buffer after WritePacket returns.
  struct TWritten {
    int stream = 0;
    int64_t pts = 0;
    int flags = 0;
    std::vector<uint8_t> data;
  };

  TTestOptionsJob job;
  std::vector<TWritten> packets;
  bool broken = false;
  std::function<void(int64_t, uint8_t*, int, int, int, AVSampleFormat)> audioHook;
  // Each array holds two hooks: index 0 is the input side and index 1 the other side, as chosen by
  // Side().
  std::function<void(TBitmap&, int, int64_t, bool&, bool&)> videoHook[2];
  std::function<void(TPicture&, AVPixelFormat, int, int, int, int64_t)> frameHook[2];
  std::function<void(TBitmap&, int, int64_t)> previewBitmap;
  std::function<bool(TBitmap&, int, int64_t)> paintPreview;
  int releasePreviewerCalls = 0;
  TFormatConverter inputConverter;
  TPostHookContext postContext;
  TPostHooks postHooks;
  bool postHooksChanged = false;
  int64_t previewInterval = 100000;

  TFFmpegOptions& Options() override { return job; }
  bool Broken() override { return broken; }
  // Accepts an input only when the output's source_index is in range and points at this exact
  // input object. An output with source_index -1 accepts none.
  bool OutputAcceptsInput(TInputStream& ist, TOutputStream& ost) override {
    return ost.source_index >= 0 && ost.source_index < job.Fnb_input_streams() &&
           job.Finput_streams[ost.source_index].get() == &ist;
  }
  void PaceInput(TInputStream&) override {}
  void WritePacket(TOutputFile&, TOutputStream&, AVPacket* pkt) override {
    TWritten w;
    w.stream = pkt->stream_index;
    w.pts = pkt->pts;
    w.flags = pkt->flags;
    w.data.assign(pkt->data, pkt->data + pkt->size);
    packets.push_back(std::move(w));
  }
  bool HasAudioHook() const override { return static_cast<bool>(audioHook); }
  void AudioHook(int64_t pts, uint8_t* s, int size, int rate, int ch, AVSampleFormat fmt) override {
    audioHook(pts, s, size, rate, ch, fmt);
  }
  bool HasVideoHook(THookSide side) const override { return static_cast<bool>(videoHook[Side(side)]); }
  void VideoHook(THookSide side, TBitmap& bmp, int number, int64_t pts, bool& update, bool& stop) override {
    videoHook[Side(side)](bmp, number, pts, update, stop);
  }
  // Clearing the function makes HasVideoHook false for that side afterwards.
  void StopVideoHook(THookSide side) override { videoHook[Side(side)] = nullptr; }
  // The input side has its own converter, while the other side shares the converter held in the
  // post-hook context.
  TFormatConverter& HookConverter(THookSide side) override {
    return side == THookSide::Input ? inputConverter : postContext.Converter;
  }
  bool HasFrameHook(THookSide side) const override { return static_cast<bool>(frameHook[Side(side)]); }
  void FrameHook(THookSide side, TPicture& pic, AVPixelFormat fmt, int number, int w, int h, int64_t pts) override {
    frameHook[Side(side)](pic, fmt, number, w, h, pts);
  }
  bool HasPreviewBitmap() const override { return static_cast<bool>(previewBitmap); }
  void PreviewBitmap(TBitmap& bmp, int number, int64_t pts) override { previewBitmap(bmp, number, pts); }
  TPostHooks& PostHooks() override { return postHooks; }
  bool& PostHooksChanged() override { return postHooksChanged; }
  TPostHookContext& PostHookContext() override { return postContext; }
  int64_t PreviewInterval() const override { return previewInterval; }
  bool PaintPreview(TBitmap& bmp, int number, int64_t pts) override {
    // With no callback set, nothing is painted and the result is false.
    return paintPreview ? paintPreview(bmp, number, pts) : false;
  }
  // Only counts calls, so a test can check how often the previewer was released.
  void ReleasePreviewer() override { ++releasePreviewerCalls; }

  // ---- building streams -----------------------------------------------------------------------
  // An input with one stream of `type` (time base `tb`, average rate `rate` for video); the
  // decoder `decoder` is opened when given.
  TInputStream& AddInput(AVMediaType type, AVRational tb, const char* decoder = nullptr, AVRational rate = {25, 1}) {
    // The stream's time base is set to `tb` and its start time to 0. When a decoder name is given,
    // a decoder context is allocated with the same packet time base. Every input added here is
    // marked for decoding and not discarded, whether or not a decoder was given.
    AVFormatContext* ctx = MakeContext({type}, rate);
    ctx->streams[0]->time_base = tb;
    ctx->streams[0]->start_time = 0;
    job.AddInput(ctx);
    TInputStream& ist = *job.Finput_streams.back();
    if (decoder) {
      const AVCodec* codec = avcodec_find_decoder_by_name(decoder);
      EXPECT_NE(codec, nullptr) << decoder;
      ist.dec_ctx.reset(avcodec_alloc_context3(codec));
      ist.dec_ctx->pkt_timebase = tb;
      ist.avdec = codec;
    }
    ist.decoding_needed = 1;
    ist.discard = 0;
    return ist;
  }
  // Searches by address and returns -1 for a stream that is not one of this job's inputs.
  int IndexOf(const TInputStream& ist) const {
    for (int i = 0; i < job.Fnb_input_streams(); ++i)
      if (job.Finput_streams[i].get() == &ist) return i;
    return -1;
  }
  // An output stream (in a file of its own without a muxer) encoding with `encoder`; `setUp`
  // fills the encoder context before it is opened (or not, with open = false).
  TOutputStream& AddOutput(TInputStream& src, const char* encoder, const std::function<void(AVCodecContext*)>& setUp,
                           bool open = true) {
    // The first call creates the only output file, and every output stream gets file_index 0.
    if (job.Foutput_files.empty()) job.Foutput_files.push_back(std::make_unique<TOutputFile>());
    auto ost = std::make_unique<TOutputStream>();
    ost->file_index = 0;
    // The index is the count before the push, so outputs are numbered 0, 1, 2 in the order they
    // are added.
    ost->index = job.Fnb_output_streams();
    ost->source_index = IndexOf(src);
    ost->sync_ist = &src;
    ost->encoding_needed = 1;
    ost->rematrix_volume = 1.0f;
    ost->enc = avcodec_find_encoder_by_name(encoder);
    EXPECT_NE(ost->enc, nullptr) << encoder;
    ost->enc_ctx.reset(avcodec_alloc_context3(ost->enc));
    // setUp runs before avcodec_open2 so that it can fill the fields the encoder needs to open.
    // With open = false the context stays unopened for tests that open it later.
    setUp(ost->enc_ctx.get());
    if (open) {
      int ret = avcodec_open2(ost->enc_ctx.get(), ost->enc, nullptr);
      EXPECT_GE(ret, 0) << "opening " << encoder;
    }
    job.Foutput_streams.push_back(std::move(ost));
    // The stream lives in a unique_ptr, so the returned reference stays valid when later outputs
    // grow the vector.
    return *job.Foutput_streams.back();
  }
  // Valid only after AddOutput has created the file.
  TOutputFile& File() { return *job.Foutput_files[0]; }

 private:
  static int Side(THookSide side) { return side == THookSide::Input ? 0 : 1; }
};

}  // namespace tellamo::testing
