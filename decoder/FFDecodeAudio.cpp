// The frame decoder's audio: decoding a stream's packets and converting the samples into the
// wanted channels, rate and sample format as one byte stream.
#include "decoder/FFDecode.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <new>

#include "decoder/FFDecodeParts.h"

extern "C" {
#include <libavutil/mathematics.h>
#include <libswresample/swresample.h>
}

namespace tellamo {

using ffdecode::ErrorText;

namespace {

// Output samples to make room for when t bytes of input are converted: the converted count with
// ample room for what the resampler held back before, never fewer than t.
int64_t ResampleRoom(int t, int inBps, int inCh, int inRate, int outRate) {
  // Bytes of one sample frame over all channels, e.g. 2-byte samples in stereo give 4.
  const int64_t inFrameBytes = static_cast<int64_t>(inBps) * inCh;
  // Rounds a partial sample frame up to a whole one.
  int64_t n = (t + inFrameBytes - 1) / inFrameBytes;
  // Scales the count to the output rate; adding inRate before dividing adds one sample. Example:
  // t=4096, S16 stereo, 44100 to 48000 Hz: n=1024, then (1024×48000+44100)/44100 = 1115.
  n = (n * outRate + inRate) / inRate;
  // Doubles the count and adds 10000 to leave room for samples the resampler held back, so 1115
  // becomes 12230.
  n = n * 2 + 10000;
  // The result is a sample count per channel; ConvertAudio multiplies it by the output sample size
  // and channel count to get bytes.
  return std::max<int64_t>(n, t);
}

}  // namespace

void TFFDecoder::SetDesireAudioChannels(int v) {
  if (v == FDesireAudioChannels) return;
  FDesireAudioChannels = v;
  // The resampler is built for the old output settings, so it is dropped; OpenResampler makes a
  // new one at the next conversion.
  FreeResampler();
}

void TFFDecoder::SetDesireAudioSampleRate(int v) {
  if (v == FDesireAudioSampleRate) return;
  FDesireAudioSampleRate = v;
  FreeResampler();
}

void TFFDecoder::SetDesireAudioSampleFormat(AVSampleFormat v) {
  // ReadAudio hands out one interleaved byte stream, so a planar choice such as AV_SAMPLE_FMT_FLTP
  // is stored as its packed form AV_SAMPLE_FMT_FLT. A format with no packed form is ignored.
  const AVSampleFormat packed = av_get_packed_sample_fmt(v);
  if (packed == AV_SAMPLE_FMT_NONE || packed == FDesireAudioSampleFormat) return;
  FDesireAudioSampleFormat = packed;
  FreeResampler();
}

int TFFDecoder::SelectAudioStream(int AStreamIndex) {
  const int index = SelectStream(AStreamIndex, AVMEDIA_TYPE_AUDIO, FDesireAudioIndex, FFirstAudioStreamIndex,
                                 "no audio stream.", "stream #%d is not audio stream.");
  if (index < 0) return -1;
  // Switching to another stream drops the current block and the resampler, because both belong to
  // the old stream.
  if (index != FDesireAudioIndex) {
    ResetWaveInfo();
    FreeResampler();
  }
  FDesireAudioIndex = index;
  // Seek then uses this audio stream for its target time.
  FSeekIndex = index;
  return index;
}

void TFFDecoder::ResetWaveInfo() {
  FWaveInfo = TWaveInfo();
  // The block's bytes are gone, so nothing of it may be handed out any more.
  FRemainsAudioSize = 0;
}

void TFFDecoder::FreeResampler() { FAudioSwrCtx.reset(); }

// ---- decoding ---------------------------------------------------------------------------------

bool TFFDecoder::DecodeAudio(int AStreamIndex) {
  const int s = SelectAudioStream(AStreamIndex);
  if (s < 0) return false;
  // The end is reported only when both end flags are set.
  if (FEOF && FEOFpkt) {
    ReportMessage(llInfo, "stream eof reached.");
    return false;
  }
  if (!OpenAudioDecoder(s)) return false;
  FLastPTS = AV_NOPTS_VALUE;

  AVPacket* pkt = FPacket.get();
  for (;;) {
    bool flush = false;
    // With flush set, the packet is null and DecodeAudioPacket drains the decoder's remaining
    // frames.
    if (!ReadPacket(s, FPacket, flush)) return false;
    // The previous block is dropped before decoding, which also sets FRemainsAudioSize to 0.
    ResetWaveInfo();
    FDecodedAudioSize = 0;
    DecodeAudioPacket(s, flush ? nullptr : pkt);
    // A decoder may need several packets before it gives samples, so the loop reads on until a
    // packet yields some.
    if (FDecodedAudioSize == 0) {
      // Nothing came out of this packet (yet): on to the next one.
      av_packet_unref(pkt);
      continue;
    }
    LogF(llDebug, "pkt.st_idx=%d, dts=%" PRId64 ", pts=%" PRId64 ", flags=%d, samples data size=%d", s, pkt->dts,
         pkt->pts, pkt->flags, FDecodedAudioSize);
    // The wave facts are stored only for a converted block; the packet is released either way.
    const bool converted = ConvertAudio(s);
    if (converted) StoreWaveInfo(pkt, s);
    av_packet_unref(pkt);
    return converted;
  }
}

void TFFDecoder::DecodeAudioPacket(int streamIndex, const AVPacket* pkt) {
  AVFrame* frame = FAudioDecodedFrame.get();
  // A null packet asks the decoder to drain. AVERROR_EOF here means the decoder was already
  // drained, so the loop below still collects any frames it holds.
  int ret = avcodec_send_packet(FAudioCodec.get(), pkt);
  if (ret < 0 && ret != AVERROR_EOF) {
    LogF(llError, "Error while decoding audio stream #%d: %s", streamIndex, ErrorText(ret).c_str());
    return;
  }
  // Receives every frame the packet produced. EAGAIN means the decoder needs more input, and
  // AVERROR_EOF means it is fully drained.
  for (int frames = 0;; ++frames) {
    ret = avcodec_receive_frame(FAudioCodec.get(), frame);
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return;
    if (ret < 0) {
      LogF(llError, "Error while decoding audio stream #%d: %s", streamIndex, ErrorText(ret).c_str());
      return;
    }
    // Further frames are still appended, so one block can span several frames.
    if (frames > 0) LogF(llWarning, "Multiple frames in a packet from stream %d", streamIndex);
    AppendAudioFrame(frame);
    // Unreferences the frame so the same AVFrame can be reused for the next receive.
    av_frame_unref(frame);
  }
}

void TFFDecoder::AppendAudioFrame(const AVFrame* frame) {
  const AVSampleFormat fmt = static_cast<AVSampleFormat>(frame->format);
  const int channels = frame->ch_layout.nb_channels;
  const int bps = av_get_bytes_per_sample(fmt);
  const bool planar = av_sample_fmt_is_planar(fmt) != 0;
  // Planar samples keep one buffer per channel and packed samples one interleaved buffer. For 1024
  // FLTP stereo samples this gives 2 planes of 4096 bytes; for 1024 S16 stereo samples, 1 plane of
  // 4096 bytes.
  const size_t planes = planar ? channels : 1;
  const size_t planeBytes = static_cast<size_t>(bps) * frame->nb_samples * (planar ? 1 : channels);
  // A change of layout inside one packet starts the gathering afresh with the new layout.
  if (FDecodedAudioSize > 0 && (fmt != FDecodedFormat || frame->sample_rate != FDecodedRate ||
                                av_channel_layout_compare(&frame->ch_layout, &FInputChannelLayout) != 0)) {
    FDecodedAudioSize = 0;
  }
  // The first frame of a block fixes the plane count and the format, rate and channel layout the
  // later frames are checked against.
  if (FDecodedAudioSize == 0) {
    FDecodedAudioPlanes.resize(planes);
    for (auto& p : FDecodedAudioPlanes) p.clear();
    FDecodedFormat = fmt;
    FDecodedRate = frame->sample_rate;
    // The old layout is uninitialised before the copy so that any channel map it held is released.
    av_channel_layout_uninit(&FInputChannelLayout);
    av_channel_layout_copy(&FInputChannelLayout, &frame->ch_layout);
  }
  for (size_t p = 0; p < planes; ++p) {
    auto& buf = FDecodedAudioPlanes[p];
    buf.insert(buf.end(), frame->extended_data[p], frame->extended_data[p] + planeBytes);
  }
  FDecodedAudioSize += static_cast<int>(planeBytes * planes);
}

void TFFDecoder::StoreWaveInfo(const AVPacket* pkt, int streamIndex) {
  const AVStream* st = FFileHandle->streams[streamIndex];
  // The block is described in the wanted output form, because ConvertAudio delivers it in that
  // form, whether unchanged or resampled.
  FWaveInfo.Channels = FDesireAudioChannels;
  FWaveInfo.SampleRate = FDesireAudioSampleRate;
  FWaveInfo.SampleFormat = FDesireAudioSampleFormat;
  FWaveInfo.BytesPerSample = av_get_bytes_per_sample(FDesireAudioSampleFormat);
  FWaveInfo.BytesPerSecond = FWaveInfo.SampleRate * FWaveInfo.Channels * FWaveInfo.BytesPerSample;
  // The DTS is preferred, with the PTS as fallback. The time is made relative to the stream start
  // and rescaled: with a time base of 1/44100 and a start of 0, a DTS of 44100 gives 1000000 µs.
  int64_t p = pkt->dts != AV_NOPTS_VALUE ? pkt->dts : pkt->pts;
  if (p != AV_NOPTS_VALUE) {
    if (st->start_time != AV_NOPTS_VALUE) p -= st->start_time;
    FWaveInfo.PTS = av_rescale_q(p, st->time_base, AV_TIME_BASE_Q);
    LogF(llDebug, "decode PTS: %0.3f", FWaveInfo.PTS / 1000000.0);
  } else {
    FWaveInfo.PTS = AV_NOPTS_VALUE;
  }
  FWaveInfo.OriginalDTS = pkt->dts;
  FWaveInfo.OriginalPTS = pkt->pts;
  FWaveInfo.StreamIndex = streamIndex;
  FWaveInfo.Ready = true;
  // Size is set by ConvertAudio, which must run first. For 4096 bytes of S16 stereo at 44100 Hz:
  // 500000 × 4096 / 88200 = 23219 µs.
  FWaveInfo.Duration = static_cast<int64_t>(1000000 / FWaveInfo.BytesPerSample) * FWaveInfo.Size /
                       (static_cast<int64_t>(FWaveInfo.SampleRate) * FWaveInfo.Channels);
}

// ---- conversion -------------------------------------------------------------------------------

bool TFFDecoder::ConvertAudio(int streamIndex) {
  // Must run first, because a change of layout drops the resampler here before OpenResampler is
  // asked for one.
  NoteDecodedLayout(streamIndex);
  const int inCh = FInputChannelLayout.nb_channels;
  const int inRate = FDecodedRate;
  const AVSampleFormat inFmt = FDecodedFormat;
  const int t = FDecodedAudioSize;
  const int outCh = FDesireAudioChannels;
  const int outRate = FDesireAudioSampleRate;
  const AVSampleFormat outFmt = FDesireAudioSampleFormat;
  // The wanted format is always packed, so an equal format means the samples sit in a single
  // interleaved plane that can be handed out without a copy.
  if (inCh == outCh && inRate == outRate && inFmt == outFmt) {
    FWaveInfo.Buffer = FDecodedAudioPlanes[0].data();
    FWaveInfo.Size = t;
    return true;
  }
  const int inBps = av_get_bytes_per_sample(inFmt);
  const int outBps = av_get_bytes_per_sample(outFmt);
  // Rejects unknown values before they are used as divisors in the room and sample-count
  // computations.
  if (inCh <= 0 || inRate <= 0 || inBps <= 0 || outCh <= 0 || outRate <= 0 || outBps <= 0) {
    ReportF(llError, "Can not resample %d channels @ %d Hz to %d channels @ %d Hz", inCh, inRate, outCh, outRate);
    return false;
  }
  const int64_t bytes = ResampleRoom(t, inBps, inCh, inRate, outRate) * outBps * outCh;
  if (!ReserveResampledAudio(bytes) || !OpenResampler()) return false;

  // One input pointer per plane, as the resampler expects for planar input; the packed output
  // needs only one pointer.
  std::vector<const uint8_t*> in(FDecodedAudioPlanes.size());
  for (size_t i = 0; i < in.size(); ++i) in[i] = FDecodedAudioPlanes[i].data();
  uint8_t* out[1] = {FResampledAudioBuffer.data()};
  // Samples per channel. This works for both planar and packed input, because t counts the bytes
  // of all planes together.
  const int inSamples = static_cast<int>(t / (static_cast<int64_t>(inBps) * inCh));
  const int got = swr_convert(FAudioSwrCtx.get(), out, static_cast<int>(bytes / (outBps * outCh)), in.data(),
                              inSamples);
  if (got < 0) {
    ReportF(llError, "Can not resample %d channels @ %d Hz to %d channels @ %d Hz", inCh, inRate, outCh, outRate);
    return false;
  }
  FWaveInfo.Buffer = FResampledAudioBuffer.data();
  // got can be smaller than the input or even 0 while the resampler holds samples back; ReadAudio
  // skips such empty blocks.
  FWaveInfo.Size = got * outCh * outBps;
  return true;
}

void TFFDecoder::NoteDecodedLayout(int streamIndex) {
  const int inCh = FInputChannelLayout.nb_channels;
  const int inRate = FDecodedRate;
  const AVSampleFormat inFmt = FDecodedFormat;
  if (inCh == FResampleChannels && inRate == FResampleSampleRate && inFmt == FResampleSampleFormat) return;
  // The samples changed their layout within the stream: the resampler is set up afresh.
  if (FResampleChannels != -1) {
    const char* oldName = av_get_sample_fmt_name(static_cast<AVSampleFormat>(FResampleSampleFormat));
    const char* newName = av_get_sample_fmt_name(inFmt);
    LogF(llInfo, "Audio stream #%d frame changed from rate:%d fmt:%s ch:%d to rate:%d fmt:%s ch:%d", streamIndex,
         FResampleSampleRate, oldName ? oldName : "?", FResampleChannels, inRate, newName ? newName : "?", inCh);
    FreeResampler();
  }
  FResampleChannels = inCh;
  FResampleSampleRate = inRate;
  FResampleSampleFormat = inFmt;
  av_channel_layout_uninit(&FAudioChannelLayout);
  // The input layout is kept as the output layout only when the channel count already matches and
  // the channel order is known; otherwise OpenResampler uses the default layout for the wanted
  // count.
  if (inCh == FDesireAudioChannels && FInputChannelLayout.order != AV_CHANNEL_ORDER_UNSPEC)
    av_channel_layout_copy(&FAudioChannelLayout, &FInputChannelLayout);
}

bool TFFDecoder::ReserveResampledAudio(int64_t bytes) {
  // Keeps the buffer size within int, since sizes and sample counts are handled as int.
  if (bytes > INT32_MAX) {
    ReportMessage(llError, "Buffer sizes too large in DecodeAudio");
    return false;
  }
  // The buffer only grows, so later blocks reuse the largest allocation made so far.
  if (FResampledAudioBuffer.size() < static_cast<size_t>(bytes)) {
    try {
      FResampledAudioBuffer.resize(bytes);
    } catch (const std::bad_alloc&) {
      ReportMessage(llError, "Out of memory in DecodeAudio");
      return false;
    }
  }
  FResampledAudioSize = static_cast<uint32_t>(FResampledAudioBuffer.size());
  return true;
}

bool TFFDecoder::OpenResampler() {
  // An existing resampler is reused until a setter, a stream switch or a layout change frees it.
  if (FAudioSwrCtx) return true;
  const int inCh = FInputChannelLayout.nb_channels;
  const int inRate = FDecodedRate;
  const int outCh = FDesireAudioChannels;
  const int outRate = FDesireAudioSampleRate;
  // The kept layout only serves while it still has the wanted number of channels.
  AVChannelLayout outLayout{};
  if (FAudioChannelLayout.nb_channels == outCh)
    av_channel_layout_copy(&outLayout, &FAudioChannelLayout);
  else
    av_channel_layout_default(&outLayout, outCh);
  AVChannelLayout inLayout{};
  if (FInputChannelLayout.order != AV_CHANNEL_ORDER_UNSPEC)
    av_channel_layout_copy(&inLayout, &FInputChannelLayout);
  else
    av_channel_layout_default(&inLayout, inCh);
  SwrContext* swr = nullptr;
  // When initialisation fails, the context is freed so that the reset below stores null and the
  // failure is reported.
  if (swr_alloc_set_opts2(&swr, &outLayout, FDesireAudioSampleFormat, outRate, &inLayout, FDecodedFormat, inRate, 0,
                          nullptr) >= 0 &&
      swr_init(swr) < 0) {
    LogF(llFatal, "swr_init() failed");
    swr_free(&swr);
  }
  FAudioSwrCtx.reset(swr);
  av_channel_layout_uninit(&outLayout);
  av_channel_layout_uninit(&inLayout);
  if (!FAudioSwrCtx) {
    ReportF(llError, "Can not resample %d channels @ %d Hz to %d channels @ %d Hz", inCh, inRate, outCh, outRate);
    return false;
  }
  LogF(llInfo, "need resample %d channels @ %d Hz to %d channels @ %d Hz", inCh, inRate, outCh, outRate);
  return true;
}

int TFFDecoder::ReadAudio(uint8_t* ABuffer, int ACount, int AStreamIndex) {
  // A new block is decoded only when the current one is used up.
  if (FRemainsAudioSize <= 0) {
    // The resampler may hold a block's samples back; such an empty block is skipped.
    do {
      // -1 on any decode failure, including the end of the stream.
      if (!DecodeAudio(AStreamIndex)) return -1;
    } while (FWaveInfo.Size <= 0);
    FRemainsAudioSize = FWaveInfo.Size;
  }
  // Clamps the count to the bytes left; a negative ACount gives 0. Example: with Size 4096 and
  // ACount 1000, the first call copies bytes 0–999 and the next call starts at offset 1000.
  const int n = std::max(0, std::min(ACount, FRemainsAudioSize));
  // With a null buffer, the count is returned but no bytes are consumed.
  if (ABuffer && n > 0) {
    memcpy(ABuffer, FWaveInfo.Buffer + (FWaveInfo.Size - FRemainsAudioSize), n);
    FRemainsAudioSize -= n;
  }
  return n;
}

}  // namespace tellamo
