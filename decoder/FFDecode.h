#pragma once
// TCustomDecoder opens a media file and answers questions about it and its streams;
// TFFDecoder adds seeking, picture decoding into bitmaps and audio decoding into PCM blocks.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "decoder/Bitmap.h"
#include "decoder/FFBaseComponent.h"
#include "decoder/FFUtils.h"
#include "runtime/FFLog.h"
#include "runtime/FFPointers.h"
#include "runtime/InputGuard.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
}

struct SwrContext;

namespace tellamo {

// ---- information records ---------------------------------------------------------------------

struct TFileStreamInfo {
  int64_t StartTime = AV_NOPTS_VALUE;
  int64_t Duration = -1;
  int32_t BitRate = -1;
  int64_t TimeStamp = -1;
  int32_t Year = -1;
  int32_t Track = -1;
  std::string Title, Author, Copyright, Comment, Album, Genre;
};

struct TAudioStreamInfo {
  std::string Language;
  std::string CodecName;
  int64_t StartTime = -1;
  int64_t StartTimeScaled = -1;
  int64_t Duration = -1;
  int64_t DurationScaled = -1;
  int32_t BitRate = -1;
  int32_t Channels = -1;
  int32_t SampleRate = -1;
  int32_t SampleFormat = -1;  // AVSampleFormat
};

struct TVideoStreamInfo {
  std::string Language;
  std::string CodecName;
  int64_t StartTime = -1;
  int64_t StartTimeScaled = -1;
  int64_t Duration = -1;
  int64_t DurationScaled = -1;
  int32_t BitRate = -1;
  int32_t Height = -1;
  int32_t Width = -1;
  float AspectRatio = -1.0f;
  int32_t PixFmt = -1;  // AVPixelFormat
  AVRational FrameRate = {-1, -1};
};

struct TSubtitleStreamInfo {
  std::string Language;
  std::string CodecName;
};

// ---- decoded data records --------------------------------------------------------------------

struct TFrameInfo {
  AVPixelFormat PixFmt = AV_PIX_FMT_NONE;
  int Width = -1;
  int Height = -1;
  bool IsKeyFrame = false;
  AVPictureType PictureType = AV_PICTURE_TYPE_NONE;
  int64_t PTS = AV_NOPTS_VALUE;          // microseconds from the stream start
  int64_t OriginalDTS = AV_NOPTS_VALUE;  // stream time base
  int64_t OriginalPTS = AV_NOPTS_VALUE;  // stream time base
  int StreamIndex = -1;
  int64_t Position = -1;                 // byte position of the packet, -1 unknown
  bool Ready = false;
  TAVPicture Picture;                    // planes point into Buffer
  std::vector<uint8_t> Buffer;           // only grows
  int Size = 0;                          // capacity of Buffer
};

struct TWaveInfo {
  int Channels = -1;
  int SampleRate = -1;
  AVSampleFormat SampleFormat = AV_SAMPLE_FMT_NONE;
  int BytesPerSample = -1;
  int BytesPerSecond = -1;
  int64_t PTS = AV_NOPTS_VALUE;
  int64_t OriginalDTS = AV_NOPTS_VALUE;
  int64_t OriginalPTS = AV_NOPTS_VALUE;
  int StreamIndex = -1;
  bool Ready = false;
  const uint8_t* Buffer = nullptr;  // not owned
  int Size = 0;
  int64_t Duration = 0;             // microseconds
};

enum TSeekFlag : unsigned { sfBackward = 1, sfByte = 2, sfAny = 4, sfFrame = 8 };
using TSeekFlags = unsigned;  // a set of TSeekFlag bits; the values are the library's seek flags

// ---- texts of the information dump ------------------------------------------------------------

namespace ffinfo {
// "%.2d:%.2d:%.2d.%.3d" of a microsecond value, "N/A" for no value.
std::string TimeText(int64_t us);
// The same for a value in the time base tb.
std::string TimeText(int64_t value, AVRational tb);
// "%d.%.6d" seconds of a value in the time base tb (negative values keep their sign).
std::string TimestampText(int64_t value, AVRational tb);
// "%.2f GB", "%.2f MB", "%.2f KB" or "%d Byte".
std::string SizeText(int64_t size);
// ", 25 fps", ", 29.97 fps", ", 90k tbn".
std::string RateText(double rate, const char* suffix);
}  // namespace ffinfo

// ---- the probe --------------------------------------------------------------------------------

class TCustomDecoder : public TFFBaseComponent {
 public:
  // Called with the demuxer context before the stream facts are read. (A member type: the
  // conversion job has its own event of this name, with the job as sender.)
  using TBeforeFindStreamInfoEvent = std::function<void(TCustomDecoder* Sender, AVFormatContext* AFormatContext)>;

  // Library option sets for the next open: scaler options, format options, codec options.
  struct TFFOptions {
    TSwsPtr sws_opts;
    AVDictionary* format_opts = nullptr;  // owned, freed by Reset and the destructor
    AVDictionary* codec_opts = nullptr;   // owned
    TFFOptions() = default;
    TFFOptions(const TFFOptions&) = delete;
    TFFOptions& operator=(const TFFOptions&) = delete;
    ~TFFOptions();
    void Reset(int swsFlags);  // frees all three, makes a fresh 16x16 scaler holder
  };

  TCustomDecoder();
  ~TCustomDecoder() override;
  TCustomDecoder(const TCustomDecoder&) = delete;
  TCustomDecoder& operator=(const TCustomDecoder&) = delete;

  // The process's loader has every library the decoder needs (not the device and filter ones).
  static bool AVLibLoaded();
  // Loads that library set from a folder; on failure LastErrMsg is the loader's text.
  bool LoadAVLib(const std::string& APath);
  static void UnloadAVLib();

  bool LoadFile(const std::string& AFileName, const std::string& AFormatName = "");
  virtual void CloseFile();
  // Attaches a demuxer context opened elsewhere; it is never closed by this object.
  virtual void SetFileHandle(AVFormatContext* Value);
  AVFormatContext* FileHandle() const { return FFileHandle; }
  bool OwnHandle() const { return FOwnHandle; }

  // Stores one library option (codec, format or scaler option) for the next LoadFile.
  bool opt_default(const std::string& opt, const std::string& arg);

  bool TriggerEventInMainThread() const { return FTriggerEventInMainThread; }
  void SetTriggerEventInMainThread(bool v) { FTriggerEventInMainThread = v; }
  void SetOnBeforeFindStreamInfo(TBeforeFindStreamInfoEvent handler) { FOnBeforeFindStreamInfo = std::move(handler); }

  std::string FileName();
  std::string FormatName();
  std::string FormatLongName();
  const std::string& ForceFormat() const { return FForceFormat; }
  int64_t FileSize() const { return FFileSize; }
  int StreamCount() const { return FStreamCount; }
  int ProgramCount() const { return FProgramCount; }
  int AudioStreamCount() const { return FAudioStreamCount; }
  int VideoStreamCount() const { return FVideoStreamCount; }
  int SubtitleStreamCount() const { return FSubtitleStreamCount; }
  int FirstAudioStreamIndex() const { return FFirstAudioStreamIndex; }
  int FirstVideoStreamIndex() const { return FFirstVideoStreamIndex; }
  int FirstSubtitleStreamIndex() const { return FFirstSubtitleStreamIndex; }

  TFileStreamInfo FileStreamInfo();
  std::string FileInfoText();

  TAudioStreamInfo GetAudioStreamInfo(int AStreamIndex);
  TVideoStreamInfo GetVideoStreamInfo(int AStreamIndex);
  TSubtitleStreamInfo GetSubtitleStreamInfo(int AStreamIndex);
  TAudioStreamInfo FirstAudioStreamInfo() { return GetAudioStreamInfo(-1); }
  TVideoStreamInfo FirstVideoStreamInfo() { return GetVideoStreamInfo(-1); }
  TSubtitleStreamInfo FirstSubtitleStreamInfo() { return GetSubtitleStreamInfo(-1); }

  bool IsAudioStream(int AStreamIndex);
  bool IsVideoStream(int AStreamIndex);
  bool IsSubtitleStream(int AStreamIndex);

  // Codec name text of a stream: "h264(H.264 / AVC / ...)", "mpeg2ts", a tag text.
  static std::string CodecName(const AVStream* st);

  const std::string& LastErrMsg() const { return FLastErrMsg; }

  // The demuxer's interrupt answer (1 aborts the blocking I/O).
  int ReadInterrupt();
  // Wall-clock microseconds at which the current blocking read began. 0 cancels the read,
  // INT64_MAX disables the time-out.
  int64_t LastRead() const { return FLastRead.load(); }
  void SetLastRead(int64_t us) { FLastRead.store(us); }

 protected:
  virtual void UpdateStreamCounts();
  void ReportMessage(TLogLevel level, const std::string& text);
  void ReportF(TLogLevel level, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
  void LogF(TLogLevel level, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
  void DoBeforeFindStreamInfo();
  // Looks the stream index up for a query: -1 (with a report) when it cannot be used.
  int CheckStreamIndex(int AStreamIndex, AVMediaType type, int firstIndex);
  bool IsStreamOfType(int AStreamIndex, AVMediaType type, const char* typeName);
  void ResetOptions();

  AVFormatContext* FFileHandle = nullptr;  // the open file, owned (FOwnedHandle) or attached
  int Fsws_flags = 4;
  TFFOptions FOptions;
  bool FLoading = false;
  bool FOwnHandle = false;
  std::string FLastErrMsg;
  std::string FForceFormat;
  int64_t FFileSize = -1;
  int FStreamCount = -1;
  int FProgramCount = -1;
  int FAudioStreamCount = -1, FVideoStreamCount = -1, FSubtitleStreamCount = -1;
  int FFirstAudioStreamIndex = -1, FFirstVideoStreamIndex = -1, FFirstSubtitleStreamIndex = -1;
  bool FTriggerEventInMainThread = true;
  std::atomic<int64_t> FLastRead{0};
  TBeforeFindStreamInfoEvent FOnBeforeFindStreamInfo;

 private:
  // LoadFile's steps: closing the file before (keeping the stored options), opening the
  // demuxer, reading the stream facts. False with FLastErrMsg set.
  void CloseBeforeLoading();
  bool OpenDemuxer(const std::string& AFileName, const AVInputFormat* fmt);
  bool GuardRefused() const { return FInputGuard && FInputGuard->Refused(); }
  bool FindStreamInfo(const std::string& AFileName);

  // The guard of a file opened without a named format (it opens no other file); declared before
  // the handle, which it must outlive.
  std::unique_ptr<TInputGuard> FInputGuard;
  TInputFormatPtr FOwnedHandle;
};

// ---- the frame decoder ------------------------------------------------------------------------

class TFFDecoder : public TCustomDecoder {
 public:
  TFFDecoder();
  ~TFFDecoder() override;

  void CloseFile() override;

  // Positions the demuxer: with no flags on the key frame at or before APTS (microseconds, or a
  // byte offset with sfByte); the next Decode gives that key frame.
  bool Seek(int64_t APTS, TSeekFlags ASeekFlags = 0);
  bool Decode(int AStreamIndex = -1);
  bool DecodeNextKeyFrame(int AStreamIndex = -1);
  bool DecodePreviousFrame(int AStreamIndex = -1);
  bool DecodePreviousKeyFrame(int AStreamIndex = -1);
  bool CopyToBitmap(TBitmap& ABitmap);
  const TDIB* GetBitmapPtr();
  bool DecodeAudio(int AStreamIndex = -1);
  int ReadAudio(uint8_t* ABuffer, int ACount, int AStreamIndex = -1);
  int64_t GetPosition();
  int64_t Position() { return GetPosition(); }

  int BitmapBitsPixel() const { return FFormatConv.BitsPixel(); }
  void SetBitmapBitsPixel(int bits) { FFormatConv.SetBitsPixel(bits); }
  bool Deinterlace() const { return FDeinterlace; }
  void SetDeinterlace(bool v) { FDeinterlace = v; }
  bool IsEOF() const { return FEOF; }
  const TFrameInfo& FrameInfo() const { return FPicture; }
  const TWaveInfo& WaveInfo() const { return FWaveInfo; }
  AVRational FrameRate() const { return FFrameRate; }
  int DesireAudioChannels() const { return FDesireAudioChannels; }
  void SetDesireAudioChannels(int v);
  int DesireAudioSampleRate() const { return FDesireAudioSampleRate; }
  void SetDesireAudioSampleRate(int v);
  AVSampleFormat DesireAudioSampleFormat() const { return FDesireAudioSampleFormat; }
  // ReadAudio serves one byte stream, so a planar format is taken in its packed form.
  void SetDesireAudioSampleFormat(AVSampleFormat v);

  // Microseconds of one frame at rate r: 1000000 × den div num, 40000 when unknown.
  static int64_t FrameDuration(AVRational r);

 private:
  // Seek's work; forwardOnly keeps the demuxer from landing before the target.
  bool SeekTo(int64_t APTS, TSeekFlags ASeekFlags, bool forwardOnly);
  // The demuxer's target for a Seek: the seek stream's time base and start, or a byte offset.
  int64_t SeekTarget(int64_t APTS, TSeekFlags ASeekFlags);
  bool RequireOwnHandle();
  bool CanSeek();
  bool IsImage2() const;
  int SelectVideoStream(int AStreamIndex);
  int SelectAudioStream(int AStreamIndex);
  int SelectStream(int AStreamIndex, AVMediaType type, int desired, int first, const char* noStream,
                   const char* notType);
  void ResetPicture();
  void ResetWaveInfo();
  void FreeResampler();
  bool OpenVideoDecoder(int index);
  bool OpenAudioDecoder(int index);
  bool OpenDecoder(int index, TCodecContextPtr& codec, int& codecStream, bool audio);
  // The packet step shared by Decode and DecodeAudio: a packet of the selected stream, or the
  // flush packet (returned as null with flush = true). False ends the decode with its message.
  bool ReadPacket(int streamIndex, TPacketPtr& pkt, bool& flush);
  // Decode's steps: the next picture out of the decoder, the planes to keep (deinterlaced when
  // asked for and possible) and the copy into FPicture with its time.
  bool ReceivePicture(int streamIndex, AVFrame* frame);
  TAVPicture PictureToStore(const AVFrame* frame);
  // False (with deinterlacing turned off) when the picture cannot be deinterlaced.
  bool DeinterlacePicture(const AVFrame* frame, TAVPicture& deinterlaced);
  void StorePicture(const AVFrame* frame, const TAVPicture& picture, int streamIndex);
  void StorePictureTime(const AVFrame* frame, int streamIndex);
  // The current picture's time, else the last one known, else `otherwise`.
  int64_t LastKnownPTS(int64_t otherwise) const;

  // DecodeAudio's steps: one packet's samples gathered in FDecodedAudioPlanes, converted, and
  // the block's facts in FWaveInfo.
  void DecodeAudioPacket(int streamIndex, const AVPacket* pkt);
  void AppendAudioFrame(const AVFrame* frame);
  bool ConvertAudio(int streamIndex);
  // Notes the decoded samples' layout; a change from the last one drops the resampler.
  void NoteDecodedLayout(int streamIndex);
  bool ReserveResampledAudio(int64_t bytes);
  bool OpenResampler();
  void StoreWaveInfo(const AVPacket* pkt, int streamIndex);

  TFormatConverter FFormatConv;
  TCodecContextPtr FCodec;
  int FCodecStream = -1;
  int FSeekIndex = -1;
  int FDesireVideoIndex = -1;
  AVRational FFrameRate = {0, 0};
  bool FDeinterlace = false;
  std::vector<uint8_t> FDeintBuf;
  bool FEOF = false;
  bool FEOFpkt = false;
  TFrameInfo FPicture;
  int64_t FLastPTS = AV_NOPTS_VALUE;
  TFramePtr FDecodedFrame;
  TPacketPtr FPacket;
  int FLastPacketFlags = 0;

  TWaveInfo FWaveInfo;
  int FDesireAudioChannels = 2;
  int FDesireAudioSampleRate = 44100;
  AVSampleFormat FDesireAudioSampleFormat = AV_SAMPLE_FMT_S16;
  int FDesireAudioIndex = -1;
  TCodecContextPtr FAudioCodec;
  int FAudioCodecStream = -1;
  TFramePtr FAudioDecodedFrame;
  // Decoded samples of one packet, one buffer per plane (one for packed formats).
  std::vector<std::vector<uint8_t>> FDecodedAudioPlanes;
  int FDecodedAudioSize = 0;  // bytes over all planes
  AVSampleFormat FDecodedFormat = AV_SAMPLE_FMT_NONE;
  int FDecodedRate = 0;
  std::vector<uint8_t> FResampledAudioBuffer;
  uint32_t FResampledAudioSize = 0;
  int FResampleChannels = -1, FResampleSampleRate = -1, FResampleSampleFormat = -1;
  AVChannelLayout FInputChannelLayout{};
  AVChannelLayout FAudioChannelLayout{};  // no channels = derive from the channel count
  TSwrPtr FAudioSwrCtx;
  int FRemainsAudioSize = 0;
};

}  // namespace tellamo
