/*
 * Measures the integrated loudness and true peak of one sound stream. MeasureLoudness opens the
 * file, discards every other stream, decodes the chosen one packet by packet and hands each
 * decoded frame to a TMeter. The meter builds its filter graph from the first frame's format, rate
 * and layout, runs the samples through the given filters and then ebur128, and keeps the figures
 * the filtered frames carry. After the end has been sent to both the decoder and the meter, a
 * result that is not finite or is at or below -70 LUFS counts as unmeasurable.
 */
#include "engine/LoudnessMeter.h"

#include <cmath>
#include <cstdlib>
#include <utility>

#include "engine/AudioFilterGraph.h"
#include "runtime/FFPointers.h"
#include "runtime/LookInput.h"
#include "runtime/UnicodeProtocol.h"

extern "C" {
#include <libavutil/dict.h>
}

namespace tellamo {

namespace {

// The meter: the decoded samples run through ebur128, whose frames carry the running figures.
class TMeter {
 public:
  explicit TMeter(std::string filtersBefore) : FFiltersBefore(std::move(filtersBefore)) {}

  // Feeds one decoded frame (nullptr: the end); false with `error` when the graph fails.
  bool Feed(AVFrame* frame, std::string& error) {
    // The graph can only be configured from a real frame, because the sample format and layout are
    // known only after decoding. metadata=1 makes ebur128 attach its figures to each output frame,
    // and peak=true asks for the true peak.
    if (frame && !FConfigured) {
      TAudioFilterConfig config;
      config.Input.Format = static_cast<AVSampleFormat>(frame->format);
      config.Input.SampleRate = frame->sample_rate;
      config.Input.Layout.Assign(frame->ch_layout);
      config.Description = (FFiltersBefore.empty() ? "" : FFiltersBefore + ",") + "ebur128=peak=true:metadata=1";
      if (FGraph.Configure(config, error) < 0) return false;
      FConfigured = true;
    }
    // An end that comes before any frame leaves no graph to flush. Result then stays NaN, which
    // MeasureLoudness reports as too quiet.
    if (!FConfigured) return true;
    // A frame of another form than the first (a stream that changes its layout mid-way) is
    // left out of the measure rather than misread.
    if (frame && (frame->sample_rate != FGraph.InputProps().SampleRate ||
                  frame->format != FGraph.InputProps().Format ||
                  frame->ch_layout.nb_channels != FGraph.InputProps().Layout.Channels()))
      return true;
    int ret = FGraph.Push(frame);
    if (ret < 0) {
      error = "loudness measure: " + AvErrorText(ret);
      return false;
    }
    // Every frame the graph has ready is read and then unreferenced so that FOut can be reused;
    // each read overwrites the figures, so the last frame's figures stand for everything fed.
    while ((ret = FGraph.Pull(FOut.get())) == 0) {
      Read(FOut.get());
      av_frame_unref(FOut.get());
    }
    return true;
  }

  const TLoudnessMeasure& Result() const { return FResult; }

 private:
  // The true peak arrives as a linear factor and is turned into decibels: 0.5 gives 20·log10(0.5)
  // ≈ -6.02 dBTP, and 0 gives minus infinity rather than a log error.
  void Read(const AVFrame* frame) {
    if (const AVDictionaryEntry* e = av_dict_get(frame->metadata, "lavfi.r128.I", nullptr, 0))
      FResult.Integrated = std::strtod(e->value, nullptr);
    if (const AVDictionaryEntry* e = av_dict_get(frame->metadata, "lavfi.r128.true_peak", nullptr, 0)) {
      const double linear = std::strtod(e->value, nullptr);
      FResult.TruePeak = linear > 0 ? 20 * std::log10(linear) : -std::numeric_limits<double>::infinity();
    }
  }

  std::string FFiltersBefore;
  TAudioFilterGraph FGraph;
  bool FConfigured = false;
  TFramePtr FOut{av_frame_alloc()};
  TLoudnessMeasure FResult;
};

}  // namespace

bool MeasureLoudness(const std::string& file, int streamIndex, TLoudnessMeasure& result, std::string& error,
                     const std::atomic<bool>* cancel, const std::string& filtersBefore) {
  // Resetting the result first means a failed call leaves NaN figures behind, never those of an
  // earlier measure.
  result = TLoudnessMeasure();
  TInputGuard guard;
  TInputFormatPtr ctx = OpenInputForLook(file, guard, cancel, error);
  if (!ctx) return false;
  int ret = 0;
  if (streamIndex < 0 || streamIndex >= static_cast<int>(ctx->nb_streams) ||
      ctx->streams[streamIndex]->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) {
    error = "stream " + std::to_string(streamIndex) + " is no sound stream";
    return false;
  }
  // With the other streams discarded, the demuxer spends no work on their packets; the
  // stream_index test below still filters out any that arrive.
  for (unsigned i = 0; i < ctx->nb_streams; ++i)
    if (static_cast<int>(i) != streamIndex) ctx->streams[i]->discard = AVDISCARD_ALL;
  const AVStream* st = ctx->streams[streamIndex];
  const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
  TCodecContextPtr dec(avcodec_alloc_context3(codec));
  if (!codec || !dec) {
    error = std::string("no decoder for ") + avcodec_get_name(st->codecpar->codec_id);
    return false;
  }
  if ((ret = avcodec_parameters_to_context(dec.get(), st->codecpar)) < 0 ||
      (ret = avcodec_open2(dec.get(), codec, nullptr)) < 0) {
    error = AvErrorText(ret);
    return false;
  }
  dec->pkt_timebase = st->time_base;

  TMeter meter(filtersBefore);
  TPacketPtr packet(av_packet_alloc());
  TFramePtr frame(av_frame_alloc());
  // Takes every frame the decoder has ready. When Feed fails, drain returns false and `error`
  // already holds the reason. The EAGAIN or EOF that ends the loop is not an error.
  const auto drain = [&]() {
    while ((ret = avcodec_receive_frame(dec.get(), frame.get())) == 0) {
      const bool fed = meter.Feed(frame.get(), error);
      av_frame_unref(frame.get());
      if (!fed) return false;
    }
    return true;
  };
  bool ended = false;
  while (!ended) {
    ret = av_read_frame(ctx.get(), packet.get());
    // AVERROR_EXIT is kept apart from other read errors, so a stopped measure fails with "stopped"
    // instead of passing for the end of the file with a partial result.
    if (ret == AVERROR_EXIT) {
      error = "stopped";
      return false;
    }
    if (ret < 0) {  // the end, or damage past which nothing more can be read
      ended = true;
      // Sending nullptr flushes the decoder, so the frames it still holds come out in the drain
      // that follows before the loop ends.
      avcodec_send_packet(dec.get(), nullptr);
    } else {
      // The send result is ignored, so a damaged packet loses only its own sound and decoding goes
      // on.
      if (packet->stream_index == streamIndex) avcodec_send_packet(dec.get(), packet.get());  // damage is skipped
      av_packet_unref(packet.get());
    }
    if (!drain()) return false;
  }
  // Pushing the end through the graph makes ebur128 give its final figures over the whole stream.
  if (!meter.Feed(nullptr, error)) return false;
  // A refusal the guard recorded while reading fails the measure even though decoding reached the
  // end.
  if (guard.Refused()) {
    error = guard.Message();
    return false;
  }
  result = meter.Result();
  // EBU R128 gates out blocks below -70 LUFS, so silence gives NaN or a figure at that gate.
  // Neither is a level a gain could be set from.
  if (!std::isfinite(result.Integrated) || result.Integrated <= -70.0) {
    error = "the sound is too quiet to measure its loudness";
    return false;
  }
  return true;
}

}  // namespace tellamo
