// The frame decoder: stream selection, seeking, picture decoding and the picture as a bitmap.
#include "decoder/FFDecode.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <new>

#include "decoder/FFDecodeParts.h"
#include "runtime/TextFormat.h"

extern "C" {
#include <libavutil/avstring.h>
#include <libavutil/imgutils.h>
#include <libavutil/mathematics.h>
#include <libavutil/pixdesc.h>
#include <libavutil/time.h>
}

namespace tellamo {

using ffdecode::RepairTimeBase;

namespace {

// Text of both the warning and the exception that RequireOwnHandle raises when the decoder works
// on a handle it does not own.
constexpr const char* kReadonlyHandle = "file cannot be seeked, handle is readonly.";

// Gives the name of a frame's picture type for Decode's debug line; any value outside 1 to 7,
// including 0, gives "Unknown".
const char* PictureTypeName(int type) {
  switch (type) {
    case 1: return "Intra";
    case 2: return "Predicted";
    case 3: return "Bi-dir predicted";
    case 4: return "S(GMC)-VOP MPEG4";
    case 5: return "Switching Intra";
    case 6: return "Switching Predicted";
    case 7: return "BI type";
    default: return "Unknown";
  }
}

// Line-interpolating deinterlacer for one 8-bit plane: even lines are kept, odd lines are
// rebuilt from their neighbours with the (-1 4 2 4 -1)/8 vertical filter.
void DeinterlacePlane(uint8_t* dst, int dstStride, const uint8_t* src, int srcStride, int width, int height) {
  // Clamps the row into 0..height-1, so taps above the first line or below the last reuse the edge
  // rows; with height 2, row 1 reads rows 0, 0, 1, 1, 1. The height must be at least 1.
  auto row = [&](int y) { return src + static_cast<ptrdiff_t>(std::clamp(y, 0, height - 1)) * srcStride; };
  for (int y = 0; y < height; ++y) {
    uint8_t* out = dst + static_cast<ptrdiff_t>(y) * dstStride;
    // Even lines are copied unchanged, so only the odd field is rebuilt.
    if ((y & 1) == 0) {
      memcpy(out, row(y), width);
      continue;
    }
    const uint8_t *a = row(y - 2), *b = row(y - 1), *c = row(y), *d = row(y + 1), *e = row(y + 2);
    for (int x = 0; x < width; ++x) {
      // Adding 4 before the shift by 3 rounds the division by 8 to nearest: taps 10, 20, 30, 40,
      // 50 give (-10+80+60+160-50+4)>>3 = 244>>3 = 30.
      const int v = (-a[x] + 4 * b[x] + 2 * c[x] + 4 * d[x] - e[x] + 4) >> 3;
      // The negative taps can push the sum outside a byte: a=e=255 with the other taps 0 gives
      // -506>>3 = -64, which clamps to 0.
      out[x] = static_cast<uint8_t>(std::clamp(v, 0, 255));
    }
  }
}

// Lists only planar formats with one byte per sample, because DeinterlacePlane works byte by byte
// on each plane; any other format makes DeinterlacePicture turn deinterlacing off.
bool CanDeinterlace(AVPixelFormat fmt) {
  switch (fmt) {
    case AV_PIX_FMT_YUV420P: case AV_PIX_FMT_YUVJ420P: case AV_PIX_FMT_YUV422P: case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUV444P: case AV_PIX_FMT_YUVJ444P: case AV_PIX_FMT_YUV411P: case AV_PIX_FMT_GRAY8:
      return true;
    default:
      return false;
  }
}

}  // namespace

TFFDecoder::TFFDecoder()
    : FDecodedFrame(av_frame_alloc()), FPacket(av_packet_alloc()), FAudioDecodedFrame(av_frame_alloc()) {
  // If one allocation fails, the constructor throws and the members already built are destroyed,
  // so no partly allocated decoder survives.
  if (!FDecodedFrame || !FPacket || !FAudioDecodedFrame) throw std::bad_alloc();
}

TFFDecoder::~TFFDecoder() {
  // CloseFile is named with its class, so this class's closing runs before the base part is torn
  // down.
  TFFDecoder::CloseFile();
  // CloseFile releases only the audio layout, so the input layout is released here and nowhere
  // else in this code.
  av_channel_layout_uninit(&FInputChannelLayout);
  av_channel_layout_uninit(&FAudioChannelLayout);
}

void TFFDecoder::CloseFile() {
  FSeekIndex = FDesireVideoIndex = FDesireAudioIndex = -1;
  FFrameRate = AVRational{0, 0};
  FEOF = FEOFpkt = false;
  ResetPicture();
  // ResetPicture has just copied the old PTS into FLastPTS, and this overwrites it, so a closed
  // file leaves no last PTS behind.
  FLastPTS = AV_NOPTS_VALUE;
  ResetWaveInfo();
  FResampleChannels = FResampleSampleRate = FResampleSampleFormat = -1;
  av_channel_layout_uninit(&FAudioChannelLayout);
  FreeResampler();
  FRemainsAudioSize = 0;
  FCodec.reset();
  FCodecStream = -1;
  FAudioCodec.reset();
  FAudioCodecStream = -1;
  TCustomDecoder::CloseFile();
}

// Gives microseconds per frame. At 30000/1001 it is 1001000000/30000 = 33366, truncated. A zero
// numerator or denominator falls back to 40000, which is 25 fps.
int64_t TFFDecoder::FrameDuration(AVRational r) {
  if (r.num != 0 && r.den != 0) return 1000000LL * r.den / r.num;
  return 1000000 / 25;
}

// ---- stream selection and decoders ------------------------------------------------------------

bool TFFDecoder::RequireOwnHandle() {
  // No file gives a plain false. A borrowed handle throws instead, so seeking or decoding on a
  // handle set through SetFileHandle stops the caller.
  if (!FFileHandle) {
    ReportMessage(llWarning, "file not loaded.");
    return false;
  }
  if (!FOwnHandle) {
    ReportMessage(llWarning, kReadonlyHandle);
    throw std::runtime_error(kReadonlyHandle);
  }
  return true;
}

bool TFFDecoder::IsImage2() const {
  // Any missing piece of the format gives false; the name is compared without regard to case.
  return FFileHandle && FFileHandle->iformat && FFileHandle->iformat->name &&
         av_strcasecmp(FFileHandle->iformat->name, "image2") == 0;
}

bool TFFDecoder::CanSeek() {
  if (!RequireOwnHandle()) return false;
  if (IsImage2()) {
    ReportMessage(llInfo, "\"image2\" format cannot to be seeked.");
    return false;
  }
  return true;
}

int TFFDecoder::SelectStream(int AStreamIndex, AVMediaType type, int desired, int first, const char* noStream,
                             const char* notType) {
  // When no index is passed, the earlier choice wins over the first stream of the type, and that
  // pick is not type-checked again. An index that is passed must be in range and of the right
  // type. notType is a format string with one %d.
  if (!RequireOwnHandle()) return -1;
  int index = AStreamIndex;
  if (index < 0) {
    index = desired >= 0 ? desired : first;
    if (index < 0) {
      ReportMessage(llError, noStream);
      return -1;
    }
    return index;
  }
  if (index >= FStreamCount) {
    ReportF(llError, "stream index #%d is invalid.", index);
    return -1;
  }
  if (FFileHandle->streams[index]->codecpar->codec_type != type) {
    ReportMessage(llError, Format(notType, index));
    return -1;
  }
  return index;
}

int TFFDecoder::SelectVideoStream(int AStreamIndex) {
  const int index = SelectStream(AStreamIndex, AVMEDIA_TYPE_VIDEO, FDesireVideoIndex, FFirstVideoStreamIndex,
                                 "no video stream.", "stream #%d is not video stream.");
  if (index < 0) return -1;
  // Only a change of stream drops the stored picture and takes the new frame rate; reselecting the
  // same stream keeps both.
  if (index != FDesireVideoIndex) {
    ResetPicture();
    const AVStream* st = FFileHandle->streams[index];
    // Today's codec parameters carry no codec time base to compare the container's rate
    // with, so the real base frame rate is taken when the average one is unknown.
    if (st->avg_frame_rate.num != 0 && st->avg_frame_rate.den != 0)
      FFrameRate = st->avg_frame_rate;
    else
      FFrameRate = st->r_frame_rate;
  }
  FDesireVideoIndex = index;
  // Seeks use the chosen video stream, so their targets are rescaled to its time base in
  // SeekTarget.
  FSeekIndex = index;
  return index;
}

void TFFDecoder::ResetPicture() {
  // The last valid PTS is kept before clearing, so StorePictureTime and LastKnownPTS can still use
  // it. Buffer and Size stay, so StorePicture can reuse the memory.
  if (FPicture.PTS != AV_NOPTS_VALUE) FLastPTS = FPicture.PTS;
  FPicture.PixFmt = AV_PIX_FMT_NONE;
  FPicture.Width = FPicture.Height = -1;
  FPicture.IsKeyFrame = false;
  FPicture.PictureType = AV_PICTURE_TYPE_NONE;
  FPicture.PTS = FPicture.OriginalDTS = FPicture.OriginalPTS = AV_NOPTS_VALUE;
  FPicture.StreamIndex = -1;
  FPicture.Position = -1;
  FPicture.Ready = false;
}

bool TFFDecoder::OpenDecoder(int index, TCodecContextPtr& codec, int& codecStream, bool audio) {
  const AVStream* st = FFileHandle->streams[index];
  const AVCodecParameters* par = st->codecpar;
  // The frame-size check runs on every call, even when a decoder for this stream is already open.
  if (!audio && (par->width == 0 || par->height == 0)) {
    ReportMessage(llError, "frame size of codec is invalid.");
    return false;
  }
  if (codec && codecStream == index) return true;
  // The old decoder is dropped before the new one opens, so a failure leaves no decoder and the
  // stream is -1.
  codec.reset();
  codecStream = -1;
  const AVCodec* dec = avcodec_find_decoder(par->codec_id);
  if (!dec) {
    ReportF(llError, "Unsupported codec (id=%d) for input file stream #%d", static_cast<int>(par->codec_id), index);
    return false;
  }
  TCodecContextPtr ctx(avcodec_alloc_context3(dec));
  if (!ctx || avcodec_parameters_to_context(ctx.get(), par) < 0 ||
      (ctx->pkt_timebase = st->time_base, avcodec_open2(ctx.get(), dec, nullptr) < 0)) {
    ReportF(llError, "Error while opening codec for input file stream #%d", index);
    return false;
  }
  codec = std::move(ctx);
  codecStream = index;
  return true;
}

// The video decoder checks the frame size; the audio decoder skips that check.
bool TFFDecoder::OpenVideoDecoder(int index) { return OpenDecoder(index, FCodec, FCodecStream, false); }
bool TFFDecoder::OpenAudioDecoder(int index) { return OpenDecoder(index, FAudioCodec, FAudioCodecStream, true); }

// ---- seeking ----------------------------------------------------------------------------------

bool TFFDecoder::Seek(int64_t APTS, TSeekFlags ASeekFlags) { return SeekTo(APTS, ASeekFlags, false); }

bool TFFDecoder::SeekTo(int64_t APTS, TSeekFlags ASeekFlags, bool forwardOnly) {
  if (!CanSeek()) return false;
  AVFormatContext* ctx = FFileHandle;
  if (ctx->pb) ReportF(llDebug, "current position %" PRId64 " bytes", avio_tell(ctx->pb));
  const int64_t target = SeekTarget(APTS, ASeekFlags);

  // Both decoders are flushed, and the EOF flags, picture and wave information are cleared before
  // the seek, so nothing buffered from the old position comes out afterwards. These resets happen
  // even when the seek then fails.
  if (FCodec) avcodec_flush_buffers(FCodec.get());
  if (FAudioCodec) avcodec_flush_buffers(FAudioCodec.get());
  FEOF = FEOFpkt = false;
  ResetPicture();
  ResetWaveInfo();

  // Only the four seek flags are passed on; any other bits of ASeekFlags are dropped.
  const int flags = static_cast<int>(ASeekFlags & (sfBackward | sfByte | sfAny | sfFrame));
  // Over the whole range the library lands on the key frame at or before a target that is not
  // negative. Stepping to the next key frame needs the first one at or after the target instead.
  const int64_t minTs = forwardOnly ? target : INT64_MIN;
  int ret = avformat_seek_file(ctx, FSeekIndex, minTs, target, INT64_MAX, flags);
  // On failure it falls back to av_seek_frame in the asked direction, then in the opposite one.
  if (ret < 0) {
    ret = av_seek_frame(ctx, FSeekIndex, target, flags);
    if (ret < 0) ret = av_seek_frame(ctx, FSeekIndex, target, flags ^ AVSEEK_FLAG_BACKWARD);
  }
  if (ret < 0) {
    if (ASeekFlags & sfByte)
      ReportF(llError, "could not seek to position %" PRId64 " bytes", APTS);
    else
      ReportF(llError, "could not seek to position %0.3f seconds", APTS / 1000000.0);
    return false;
  }
  if (ctx->pb) ReportF(llDebug, "seek to position %" PRId64 " bytes", avio_tell(ctx->pb));
  return true;
}

int64_t TFFDecoder::SeekTarget(int64_t APTS, TSeekFlags ASeekFlags) {
  AVFormatContext* ctx = FFileHandle;
  int64_t target = APTS;
  const bool videoSeekStream = FSeekIndex >= 0 && FSeekIndex < FStreamCount &&
                               ctx->streams[FSeekIndex]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
  // Seeking to the start aims half a frame before it, so that the first picture is not missed.
  if (APTS == 0 && FFrameRate.den != 0 && videoSeekStream) target = -(FrameDuration(FFrameRate) / 2);
  if (ASeekFlags & sfByte) return target;

  int64_t offset;
  // Without a seek stream the target stays in microseconds and takes the file's start time, which
  // is in the same unit.
  if (FSeekIndex < 0) {
    offset = ctx->start_time;
  } else {
    AVStream* st = ctx->streams[FSeekIndex];
    RepairTimeBase(st);
    // With a time base of 1/90000, -20000 µs becomes -1800 ticks; a stream start of 3600 then
    // gives 1800.
    target = av_rescale_q(target, AV_TIME_BASE_Q, st->time_base);
    offset = st->start_time;
  }
  if (offset != AV_NOPTS_VALUE) target += offset;
  return target;
}

// ---- pictures ---------------------------------------------------------------------------------

bool TFFDecoder::ReadPacket(int streamIndex, TPacketPtr& pkt, bool& flush) {
  for (;;) {
    // Each read is stamped, so ReadInterrupt's timeout counts from the latest read rather than
    // from the open.
    FLastRead = av_gettime();
    const int ret = av_read_frame(FFileHandle, pkt.get());
    if (ret < 0) {
      // EAGAIN changes no flags, so a later call can try again.
      if (ret == AVERROR(EAGAIN)) {
        ReportMessage(llInfo, "no data, please try again.");
        return false;
      }
      // The first failure sets FEOFpkt and asks for a flush. Only a second failure after that
      // decides between end of stream, which sets FEOF, and an unknown error.
      if (FEOFpkt) {
        if (ret == AVERROR_EOF || ret == -32 || (FFileHandle->pb && avio_feof(FFileHandle->pb))) {
          ReportMessage(llInfo, "stream eof reached.");
          FEOF = true;
        } else {
          ReportF(llInfo, "unknown error #%d.", ret);
        }
        return false;
      }
      // The demuxer has run dry: one flush packet lets the decoder hand out what it still holds.
      FEOFpkt = true;
      flush = true;
      return true;
    }
    if (pkt->stream_index == streamIndex) {
      flush = false;
      return true;
    }
    // Packets of other streams are dropped, and reading goes on until one of streamIndex arrives.
    av_packet_unref(pkt.get());
  }
}

bool TFFDecoder::Decode(int AStreamIndex) {
  const int s = SelectVideoStream(AStreamIndex);
  if (s < 0) return false;
  // For an image2 file, a ready picture is returned again without reading, because that format
  // cannot seek.
  if (FPicture.Ready && IsImage2()) return true;
  // Both flags are set only after the flush packet has gone and reading has failed again, so
  // nothing can come out any more.
  if (FEOF && FEOFpkt) {
    ReportMessage(llInfo, "stream eof reached.");
    return false;
  }
  if (!OpenVideoDecoder(s)) return false;

  AVFrame* frame = FDecodedFrame.get();
  if (!ReceivePicture(s, frame)) return false;
  LogF(llDebug, "pkt.st_idx=%d, dts=%" PRId64 ", pts=%" PRId64 ", flags=%d, pict_type=%d(%s)", s, frame->pkt_dts,
       frame->pts, FLastPacketFlags, static_cast<int>(frame->pict_type), PictureTypeName(frame->pict_type));
  // StorePicture copies the pixels, so the frame can be unreferenced right after, even when the
  // source is FDeintBuf.
  StorePicture(frame, PictureToStore(frame), s);
  av_frame_unref(frame);
  return true;
}

bool TFFDecoder::ReceivePicture(int streamIndex, AVFrame* frame) {
  for (;;) {
    // A picture that the decoder already holds comes out before anything more is read.
    if (avcodec_receive_frame(FCodec.get(), frame) == 0) return true;
    bool flush = false;
    if (!ReadPacket(streamIndex, FPacket, flush)) return false;
    if (flush) {
      avcodec_send_packet(FCodec.get(), nullptr);
      continue;
    }
    // These are the flags of the last packet sent. That packet need not be the one that produced
    // the picture Decode logs.
    FLastPacketFlags = FPacket->flags;
    // A packet the decoder refuses is skipped, as a damaged one would be.
    avcodec_send_packet(FCodec.get(), FPacket.get());
    av_packet_unref(FPacket.get());
  }
}

TAVPicture TFFDecoder::PictureToStore(const AVFrame* frame) {
  TAVPicture picture;
  // Only the plane pointers and line sizes are taken, not pixels, so the result is valid while the
  // frame holds its buffers.
  for (int i = 0; i < 4; ++i) {
    picture.data[i] = frame->data[i];
    picture.linesize[i] = frame->linesize[i];
  }
  TAVPicture deinterlaced;
  // A deinterlaced result points into FDeintBuf and stays valid until the next call.
  if (FDeinterlace && DeinterlacePicture(frame, deinterlaced)) return deinterlaced;
  return picture;
}

bool TFFDecoder::DeinterlacePicture(const AVFrame* frame, TAVPicture& deinterlaced) {
  const AVPixelFormat fmt = static_cast<AVPixelFormat>(frame->format);
  const int size = av_image_get_buffer_size(fmt, frame->width, frame->height, 1);
  // The buffer only grows. A size of 0 or less skips the growth and is refused below.
  if (size > 0 && static_cast<size_t>(size) > FDeintBuf.size()) {
    try {
      FDeintBuf.resize(size);
    } catch (const std::bad_alloc&) {
      LogF(llError, "deinterlace buffer malloc error.");
      // A failed allocation turns deinterlacing off, so later pictures are stored as decoded.
      FDeinterlace = false;
      return false;
    }
  }
  // A picture that cannot be deinterlaced turns the deinterlacing off.
  if (size <= 0 || !CanDeinterlace(fmt) ||
      av_image_fill_arrays(deinterlaced.data, deinterlaced.linesize, FDeintBuf.data(), fmt, frame->width,
                           frame->height, 1) < 0) {
    LogF(llError, "deinterlacing failed.");
    FDeinterlace = false;
    return false;
  }
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(fmt);
  // At most three planes are filtered, stopping at the first missing one; GRAY8 has only the luma
  // plane.
  for (int p = 0; p < 3 && deinterlaced.data[p]; ++p) {
    // Chroma sizes round up: a width of 721 with log2_chroma_w 1 gives 361.
    const int w = p == 0 ? frame->width : AV_CEIL_RSHIFT(frame->width, desc->log2_chroma_w);
    const int h = p == 0 ? frame->height : AV_CEIL_RSHIFT(frame->height, desc->log2_chroma_h);
    DeinterlacePlane(deinterlaced.data[p], deinterlaced.linesize[p], frame->data[p], frame->linesize[p], w, h);
  }
  return true;
}

void TFFDecoder::StorePicture(const AVFrame* frame, const TAVPicture& picture, int streamIndex) {
  const AVPixelFormat fmt = static_cast<AVPixelFormat>(frame->format);
  const int size = av_image_get_buffer_size(fmt, frame->width, frame->height, 1);
  // FPicture.Size records the buffer's capacity, which only grows; smaller pictures reuse the
  // larger buffer.
  if (size > FPicture.Size) {
    FPicture.Buffer = std::vector<uint8_t>(size);
    FPicture.Size = size;
  }
  FPicture.PixFmt = fmt;
  FPicture.Width = frame->width;
  FPicture.Height = frame->height;
  // A key frame is recorded only when key_frame is exactly 1.
  FPicture.IsKeyFrame = frame->key_frame == 1;
  FPicture.PictureType = frame->pict_type;
  // Must run before the fields below and reads the previous FPicture.PTS, which gives the time of
  // the picture before this one.
  StorePictureTime(frame, streamIndex);
  FPicture.OriginalDTS = frame->pkt_dts;
  FPicture.OriginalPTS = frame->pts;
  FPicture.StreamIndex = streamIndex;
  FPicture.Position = frame->pkt_pos;
  // The planes are laid out in Buffer with alignment 1, the same layout that sized it, then filled
  // from picture.
  av_image_fill_arrays(FPicture.Picture.data, FPicture.Picture.linesize, FPicture.Buffer.data(), fmt, frame->width,
                       frame->height, 1);
  av_image_copy(FPicture.Picture.data, FPicture.Picture.linesize, const_cast<const uint8_t**>(picture.data),
                picture.linesize, fmt, frame->width, frame->height);
  FPicture.Ready = true;
}

void TFFDecoder::StorePictureTime(const AVFrame* frame, int streamIndex) {
  // The libraries' own best guess from the reordered PTS and the DTS of the picture; without one,
  // a picture flushed out at the end follows the last two at their distance.
  const int64_t p = frame->best_effort_timestamp;
  int64_t guess = AV_NOPTS_VALUE;
  if (p == AV_NOPTS_VALUE && FEOFpkt && FLastPTS != AV_NOPTS_VALUE && FPicture.PTS != AV_NOPTS_VALUE)
    guess = FPicture.PTS + (FPicture.PTS - FLastPTS);
  if (FPicture.PTS != AV_NOPTS_VALUE) FLastPTS = FPicture.PTS;
  if (p != AV_NOPTS_VALUE) {
    const AVStream* st = FFileHandle->streams[streamIndex];
    const int64_t fromStart = st->start_time != AV_NOPTS_VALUE ? p - st->start_time : p;
    // Times are made relative to the stream start: p = 93600, start 3600, time base 1/90000 gives
    // 90000 ticks, which is 1000000 µs.
    FPicture.PTS = av_rescale_q(fromStart, st->time_base, AV_TIME_BASE_Q);
    LogF(llDebug, "decode PTS: %0.3f", FPicture.PTS / 1000000.0);
  } else {
    FPicture.PTS = guess;
  }
}

// ---- stepping by key frames -------------------------------------------------------------------

int64_t TFFDecoder::LastKnownPTS(int64_t otherwise) const {
  // Prefers the current picture, then the one before it, then the fallback.
  if (FPicture.PTS != AV_NOPTS_VALUE) return FPicture.PTS;
  if (FLastPTS != AV_NOPTS_VALUE) return FLastPTS;
  return otherwise;
}

bool TFFDecoder::DecodeNextKeyFrame(int AStreamIndex) {
  if (SelectVideoStream(AStreamIndex) < 0) return false;
  const int64_t d = FrameDuration(FFrameRate);
  // Without a positive current PTS the target is one frame duration from the start.
  const int64_t target = FPicture.PTS != AV_NOPTS_VALUE && FPicture.PTS > 0 ? FPicture.PTS + d : d;
  // forwardOnly makes the seek land at or after the target, and Decode then returns the first
  // picture there.
  return SeekTo(target, 0, true) && Decode(AStreamIndex);
}

bool TFFDecoder::DecodePreviousKeyFrame(int AStreamIndex) {
  if (SelectVideoStream(AStreamIndex) < 0) return false;
  const int64_t d = FrameDuration(FFrameRate);
  // The reference r is the current PTS, else the last one, else the file duration, else 0.
  const int64_t r = LastKnownPTS(FFileHandle->duration != AV_NOPTS_VALUE ? FFileHandle->duration : 0);
  AVIOContext* pb = FFileHandle->pb;
  const int64_t s = pb ? avio_tell(pb) : -1;
  // Seeks back one frame duration further each round until a key frame before r comes out.
  for (int64_t n = 1;; ++n) {
    // b is the byte position before this round's seek and s the one before the first round. They
    // show whether the seek moved at all and whether it moved back before the starting point.
    const int64_t b = pb ? avio_tell(pb) : -1;
    Seek(r - n * d, sfBackward);
    if (pb) {
      const int64_t now = avio_tell(pb);
      if (now >= s && s > 0 && now != b && n * d <= r) continue;  // not yet before the current picture
    }
    if (Decode(AStreamIndex)) {
      const int64_t pts = FPicture.PTS;
      // The picture counts when it is earlier than r, at or before zero, or equal to r once the
      // target has gone below zero so nothing earlier can exist.
      if (pts < r || pts <= 0 || (pts == r && n * d > r)) return true;
    } else if (n * d > r || FEOF) {
      FLastErrMsg = "Could not seek to the previous key-frame. " + FLastErrMsg;
      return false;
    }
  }
}

bool TFFDecoder::DecodePreviousFrame(int AStreamIndex) {
  if (SelectVideoStream(AStreamIndex) < 0) return false;
  const int64_t d = FrameDuration(FFrameRate);
  // Example: c = 400000 and d = 40000 give limit 320000. The pictures from the key frame are
  // decoded until one lies after 320000, such as 360000.
  const int64_t c = LastKnownPTS(0);
  const int64_t limit = c - 2 * d;
  if (!DecodePreviousKeyFrame(AStreamIndex)) return false;
  for (;;) {
    if (FPicture.PTS > limit) return true;
    if (!Decode(AStreamIndex)) return false;
    // Reaching c itself means no picture lay between limit and c, so the key frame before c is
    // taken instead.
    if (FPicture.PTS == c && DecodePreviousKeyFrame(AStreamIndex)) return true;
  }
}

// ---- the picture as a bitmap ------------------------------------------------------------------

bool TFFDecoder::CopyToBitmap(TBitmap& ABitmap) {
  if (!FPicture.Ready) {
    ReportMessage(llError, "picture not ready, please decode first");
    return false;
  }
  // On failure the bitmap is still given the converter's format and the picture's size and then
  // zeroed, so callers get a blank of the right size along with false.
  if (!FFormatConv.PictureToRGB(FPicture.Picture, FPicture.PixFmt, FPicture.Width, FPicture.Height, true)) {
    ABitmap.SetPixelFormat(FFormatConv.BMPPixFmt());
    ABitmap.SetSize(FPicture.Width, FPicture.Height);
    if (!ABitmap.Empty()) memset(ABitmap.Data(), 0, static_cast<size_t>(ABitmap.Stride()) * ABitmap.Height());
    ReportMessage(llError, FFormatConv.LastErrMsg());
    return false;
  }
  ABitmap = FFormatConv.Bitmap();
  return true;
}

// Returns the converter's DIB pointer, or null when no picture is ready or conversion fails.
const TDIB* TFFDecoder::GetBitmapPtr() {
  if (!FPicture.Ready) {
    ReportMessage(llError, "picture not ready, please decode first");
    return nullptr;
  }
  if (!FFormatConv.PictureToRGB(FPicture.Picture, FPicture.PixFmt, FPicture.Width, FPicture.Height, false)) {
    ReportMessage(llError, FFormatConv.LastErrMsg());
    return nullptr;
  }
  return FFormatConv.DIB();
}

int64_t TFFDecoder::GetPosition() {
  if (!FFileHandle) {
    ReportMessage(llWarning, "file not loaded.");
    return -1;
  }
  // Without an I/O context there is no byte position, so -1 is returned as for a missing file.
  if (!FFileHandle->pb) {
    ReportMessage(llWarning, "cannot get position");
    return -1;
  }
  return avio_tell(FFileHandle->pb);
}

}  // namespace tellamo
