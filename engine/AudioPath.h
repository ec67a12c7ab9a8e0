#pragma once
// The audio path of a conversion job: decoding, the audio hook, volume, resampling, audio sync,
// framing to the encoder's frame size, encoding and the final drain of an audio encoder.
//
// Samples travel interleaved: planar decoder output is interleaved before the hook and the
// volume see it, the resampler and the FIFO work in the packed form of the encoder's sample
// format, and a planar encoder gets its planes only when a frame is handed to it.
//
// An output with an audio filter text (-af, -filter:a) takes its samples, after the hook and the
// volume, through its own filter graph (engine/AudioFilterGraph.h), which ends in the encoder's
// packed format, rate and layout; do_audio_out then frames and encodes what comes out, timed
// by the filtered frames. Outputs without one never touch a graph.
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "engine/AudioFilterGraph.h"
#include "engine/FFmpegOptions.h"
#include "engine/PathHost.h"
#include "engine/TranscodeRecords.h"
#include "runtime/FFPointers.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
}

namespace tellamo {

class TEncodeWorker;

// Decoded audio as do_audio_out takes it: interleaved samples of a packed format.
struct TAudioInput {
  uint8_t* data = nullptr;
  int nb_samples = 0;
  AVSampleFormat sample_fmt = AV_SAMPLE_FMT_NONE;  // packed
  int sample_rate = 0;
  const AVChannelLayout* ch_layout = nullptr;
  int channels() const { return ch_layout ? ch_layout->nb_channels : 0; }
};

// Changes interleaved samples in place by volume / 256 (256 leaves them unchanged). False for a
// sample format without a rule (planar formats and 64-bit integers).
bool AdjustAudioVolume(uint8_t* samples, int64_t count, AVSampleFormat fmt, int volume);

// The packed sample format the audio path works in for a decoder or encoder format.
inline AVSampleFormat PackedSampleFormat(AVSampleFormat fmt) { return av_get_packed_sample_fmt(fmt); }

// Encoder parameter helpers for transcode initialisation (they log through the job).
// When the encoder lists sample formats and the context's is not among them: the first listed
// one, with "Conversion will not be lossless." / the incompatibility warning.
void ChooseSampleFormat(TFFmpegOptions& job, AVCodecContext* enc_ctx, const AVCodec* codec);
// When the encoder lists sample rates: the nearest listed rate (the first on ties), with a
// warning when it is not exact.
void ChooseSampleRate(TFFmpegOptions& job, AVCodecContext* enc_ctx, const AVCodec* codec);
// When the encoder lists channel layouts and the context's (taken from the input) is not among
// them: the listed layout with the most channels in common, then the nearest channel count (the
// first on ties), with a warning; the resampler downmixes or upmixes to it. 5.1 to an MP3
// encoder becomes stereo. A layout that names no channels ("2 channels") takes the usual
// layout of its count when the encoder lists that. A count the options asked for is left alone.
void ChooseChannelLayout(TFFmpegOptions& job, AVCodecContext* enc_ctx, const AVCodec* codec);

// The part of a block of `count` samples at `rate` that starts at `start` (µs on the stream
// clock) and lies within [from, to): `skip` samples at the front go, the `keep` after them stay.
// Each bound falls on the sample nearest to it; INT64_MIN / INT64_MAX leave a side open.
struct TSampleWindow {
  int skip = 0;
  int keep = 0;
};
TSampleWindow SamplesWithin(int64_t start, int count, int rate, int64_t from, int64_t to);

class TAudioPath {
 public:
  explicit TAudioPath(TPathHost& host);
  ~TAudioPath();
  TAudioPath(const TAudioPath&) = delete;
  TAudioPath& operator=(const TAudioPath&) = delete;

  // The audio part of transcode initialisation for an encoded stream: FIFO, sample rate (the
  // input's when none was asked for, then the nearest the encoder lists) and time base, sample
  // format, channel count and layout (mapped channels included), the resampling flag and the
  // resampler's notion of its input. With a filter text "the input" is what the filters make of
  // the decoded samples, found by building the graph once; a text that does not build fails
  // here ("Error opening filters: ..."). Returns 0, or a negative code with `error` set.
  int SetUpEncoder(TInputStream& ist, TOutputStream& ost, std::string& error);

  // Sends the packet (nullptr or an empty packet drains the decoder) and runs every frame the
  // decoder gives through the hook, the volume and do_audio_out of the accepting outputs.
  // Returns the bytes consumed (the whole packet) or a negative code; gotOutput tells whether a
  // frame came out. While a frame is processed the stream clock (ist.pts) is that frame's time.
  int DecodeAudioPacket(TInputStream& ist, const AVPacket* pkt, bool& gotOutput);

  // Converts, synchronises, frames and encodes one block of decoded samples for one output.
  // Encoder frames are timed by the count of samples handed to the encoder (ost.sync_opts);
  // the input clock places the first block and, with -async, decides where silence goes in or
  // samples are dropped.
  void do_audio_out(TOutputFile& of, TOutputStream& ost, TInputStream& ist, const TAudioInput& in);

  // End of the stream: drains the output's filter graph into the encoder, encodes what waits
  // in the FIFO (a short last frame when the encoder takes one, else padded with silence) and
  // drains the encoder. Encoders with a frame size of 1 or less (PCM) hold nothing themselves.
  void FlushAudioEncoder(TOutputFile& of, TOutputStream& ost);

  // Frees what the path keeps for an output stream (its encoder frame and filter graph).
  void ReleaseStream(const TOutputStream& ost);

  // Stops the threads that encode sound (frames not encoded yet are dropped): after this only
  // the caller's thread uses the audio encoders, which may then be closed. The end of a stream
  // (FlushAudioEncoder) stops its thread itself.
  void StopEncodeWorkers();

 private:
  struct TOutState {
    TFramePtr frame;      // reused encoder input
    bool placed = false;  // the output position has been taken from the input clock
    // The filter graph of an output with a filter text, built for the first decoded frame (and
    // again when the decoded form changes), and the input stream it filters.
    std::unique_ptr<TAudioFilterGraph> graph;
    TInputStream* source = nullptr;
    TFramePtr pushed;     // samples on their way into the graph
    TFramePtr filtered;   // samples out of it
  };
  // SetUpEncoder for an output with a filter text: the encoder's form from the filters' output.
  int SetUpFilteredEncoder(TInputStream& ist, TOutputStream& ost, std::string& error);
  // The decoded block through the output's filter graph, then do_audio_out for what comes out.
  void FilterAudioOut(TOutputFile& of, TOutputStream& ost, TInputStream& ist, const TAudioInput& in);
  // A graph for samples of `in`'s form ending in the encoder's; a fatal error when it fails.
  void BuildAudioGraph(TOutputStream& ost, TInputStream& ist, const TAudioInput& in, TOutState& state);
  // Encodes every frame the graph has ready; each frame's time is the stream clock meanwhile.
  void EncodeFilteredFrames(TOutputFile& of, TOutputStream& ost, TOutState& state);
  // Ends the graph's input and encodes everything it still holds.
  void DrainAudioGraph(TOutputFile& of, TOutputStream& ost);
  // The sample layouts do_audio_out converts between (bytes per sample, channels, rates of the
  // encoder's packed format and of the input) and the encoder's bits per coded sample.
  struct TAudioFormats {
    AVSampleFormat encFmt = AV_SAMPLE_FMT_NONE;
    int osize = 0, isize = 0;
    int encCh = 0, decCh = 0;
    int encRate = 0, decRate = 0;
    int codedBps = 0;
  };
  // Interleaved samples on their way through do_audio_out.
  struct TAudioBlock {
    const uint8_t* data = nullptr;
    int64_t size = 0;  // bytes
  };
  struct TAudioBufferSizes {
    int64_t buf = 0;  // the resampler's output (FState.Faudio_buf)
    int64_t out = 0;  // the encoder's output (FState.Faudio_out)
  };
  // What the audio sync step leaves do_audio_out to do.
  enum class TSyncStep { Go, NothingLeft, GrowBuffers };

  // The frame's samples in the interleaved form, in a buffer the path may change.
  int InterleavedSamples(AVFrame* frame, unsigned size, uint8_t*& samples);
  // The hook, the volume and do_audio_out of the accepting outputs for one decoded frame, less
  // its first `skip` samples (those before the input's start).
  int ProcessDecodedFrame(TInputStream& ist, AVFrame* frame, int rate, int skip);
  // How many samples at the front of a decoded frame lie before the start the input was sought
  // to (-ss): they are decoded only. The whole frame when it ends before the start.
  int SamplesBeforeSeekPoint(TInputStream& ist, int count, int rate);
  // The block cut to the output's span (its -ss and -t), then on to do_audio_out or the output's
  // filters; while it goes, the stream clock is the time of its first sample.
  void SendToOutput(TOutputStream& ost, TInputStream& ist, const TAudioInput& in);
  // The steps of do_audio_out.
  TAudioFormats FormatsOf(const AVCodecContext& enc, const TAudioInput& in);
  TAudioBufferSizes GrowAudioBuffers(const TAudioFormats& f, int64_t reserve, int frameSize);
  TSyncStep SyncAudio(const TOutputFile& of, TOutputStream& ost, TInputStream& ist, const TAudioInput& in,
                      const TAudioFormats& f, TAudioBlock& block, int64_t& reserve);
  void PutSilenceInFront(const TAudioInput& in, TAudioBlock& block, int64_t silenceBytes);
  void EncodeWholeBlock(TOutputFile& of, TOutputStream& ost, const TAudioFormats& f, const TAudioBlock& out,
                        int64_t outSize);
  void EncodeThroughFifo(TOutputFile& of, TOutputStream& ost, const TAudioFormats& f, const TAudioBlock& out);
  // Hands `nb_samples` packed samples to the encoder (pts in samples) and writes what comes out.
  // An encoder of whole frames runs on a thread of its own (engine/EncodeWorker.h): what it
  // has made is written here each time a frame is handed over, and all of it at the end.
  void EncodeAudioFrame(TOutputFile& of, TOutputStream& ost, const uint8_t* packed, int nb_samples, int64_t pts);
  // The encoder's thread, started with its first frame; none for sample-by-sample encoders.
  TEncodeWorker* WorkerFor(AVCodecContext* enc);
  // Writes what the worker has made (with `all`, once it has encoded everything handed over).
  void WriteWorkerPackets(TOutputFile& of, TOutputStream& ost, TEncodeWorker& worker, bool all);
  void ReceiveAudioPackets(TOutputFile& of, TOutputStream& ost);
  // One encoded packet to the muxer: counted, timed in the stream's time base, a key packet.
  void WriteAudioPacket(TOutputFile& of, TOutputStream& ost, AVPacket* pkt);
  void SetUpResampler(TOutputStream& ost, TInputStream& ist, const TAudioInput& in);
  // A resampler from the input's layout to the encoder's (with the channel map); ost.swr stays
  // empty when it cannot be made.
  void CreateResampler(TOutputStream& ost, const TAudioInput& in);
  TFFmpegOptions& Job() { return FHost.Options(); }

  TPathHost& FHost;
  TWorkBuffer FInterleaved;  // planar decoder output, interleaved
  TPacketPtr FPacket;
  std::unordered_map<const TOutputStream*, TOutState> FStreams;
  // By encoder: in join mode the parts' output streams share theirs.
  std::unordered_map<const AVCodecContext*, std::unique_ptr<TEncodeWorker>> FWorkers;
};

}  // namespace tellamo
