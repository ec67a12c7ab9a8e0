#pragma once
// Owners of the libraries' objects, shared by every subsystem: one deleter per kind of object,
// the owning smart pointers built on them, and owners of the few structures the libraries hand
// out by value (dictionaries, decoded subtitles).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "runtime/UnicodeProtocol.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavfilter/avfilter.h>
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/buffer.h>
#include <libavutil/dict.h>
#include <libavutil/fifo.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace tellamo {

// ---- deleters -------------------------------------------------------------------------------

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
struct TFilterInOutDeleter {
  void operator()(AVFilterInOut* p) const { avfilter_inout_free(&p); }
};
struct TBufferPoolDeleter {
  // Buffers taken from the pool stay valid until they are released.
  void operator()(AVBufferPool* p) const { av_buffer_pool_uninit(&p); }
};
struct TCFileDeleter {
  void operator()(FILE* f) const { std::fclose(f); }
};
struct TAVFreeDeleter {
  void operator()(void* p) const { av_free(p); }
};
// A chapter made for a muxer and not yet handed to it (with its metadata).
struct TChapterDeleter {
  void operator()(AVChapter* p) const {
    av_dict_free(&p->metadata);
    av_free(p);
  }
};
// An input opened with OpenInputFile (also a context from avformat_alloc_context that was never
// opened) is closed with CloseInputFile, which frees our own AVIOContext of a unicode URL too.
struct TInputFormatDeleter {
  void operator()(AVFormatContext* p) const { CloseInputFile(&p); }
};
// An output context: closes its AVIOContext (CloseIOFile) unless the muxer has no file or the
// context belongs to someone else (AVFMT_FLAG_CUSTOM_IO), then frees the context.
struct TOutputFormatDeleter {
  void operator()(AVFormatContext* p) const {
    if (p->oformat && !(p->oformat->flags & AVFMT_NOFILE) && !(p->flags & AVFMT_FLAG_CUSTOM_IO) && p->pb)
      CloseIOFile(&p->pb);
    avformat_free_context(p);
  }
};
// A file opened with OpenIOFile.
struct TIOFileDeleter {
  void operator()(AVIOContext* p) const { CloseIOFile(&p); }
};

// ---- owning pointers ------------------------------------------------------------------------

using TCodecContextPtr = std::unique_ptr<AVCodecContext, TCodecContextDeleter>;
using TFramePtr = std::unique_ptr<AVFrame, TFrameDeleter>;
using TPacketPtr = std::unique_ptr<AVPacket, TPacketDeleter>;
using TFifoPtr = std::unique_ptr<AVFifo, TFifoDeleter>;
using TBSFPtr = std::unique_ptr<AVBSFContext, TBSFDeleter>;
using TSwrPtr = std::unique_ptr<SwrContext, TSwrDeleter>;
using TSwsPtr = std::unique_ptr<SwsContext, TSwsDeleter>;
using TFilterGraphPtr = std::unique_ptr<AVFilterGraph, TFilterGraphDeleter>;
using TFilterInOutPtr = std::unique_ptr<AVFilterInOut, TFilterInOutDeleter>;
using TBufferPoolPtr = std::unique_ptr<AVBufferPool, TBufferPoolDeleter>;
using TCFilePtr = std::unique_ptr<FILE, TCFileDeleter>;
using TAVMemoryPtr = std::unique_ptr<uint8_t, TAVFreeDeleter>;
using TChapterPtr = std::unique_ptr<AVChapter, TChapterDeleter>;
using TInputFormatPtr = std::unique_ptr<AVFormatContext, TInputFormatDeleter>;
using TOutputFormatPtr = std::unique_ptr<AVFormatContext, TOutputFormatDeleter>;
using TIOFilePtr = std::unique_ptr<AVIOContext, TIOFileDeleter>;

// Shared ownership with the kind's deleter: in join mode the stream copies of the later inputs
// share the first input's encoders and muxer. Unlike std::shared_ptr, reset(p) always takes the
// deleter along.
template <typename T, typename Deleter>
class TSharedPtr {
 public:
  TSharedPtr() = default;
  explicit TSharedPtr(T* p) { reset(p); }
  void reset(T* p = nullptr) {
    if (p)
      FPtr.reset(p, Deleter());
    else
      FPtr.reset();
  }
  T* get() const { return FPtr.get(); }
  T* operator->() const { return FPtr.get(); }
  T& operator*() const { return *FPtr; }
  explicit operator bool() const { return static_cast<bool>(FPtr); }

 private:
  std::shared_ptr<T> FPtr;
};

using TSharedCodecContextPtr = TSharedPtr<AVCodecContext, TCodecContextDeleter>;
using TSharedOutputFormatPtr = TSharedPtr<AVFormatContext, TOutputFormatDeleter>;

// ---- owned structures -----------------------------------------------------------------------

// An owned AVDictionary (null when empty, as the libraries keep it).
class TDictionary {
 public:
  TDictionary() = default;
  explicit TDictionary(AVDictionary* adopt) : FDict(adopt) {}
  TDictionary(const TDictionary& other) { av_dict_copy(&FDict, other.FDict, 0); }
  TDictionary& operator=(const TDictionary& other) {
    if (this != &other) {
      Clear();
      av_dict_copy(&FDict, other.FDict, 0);
    }
    return *this;
  }
  TDictionary(TDictionary&& other) noexcept : FDict(other.FDict) { other.FDict = nullptr; }
  TDictionary& operator=(TDictionary&& other) noexcept {
    if (this != &other) {
      Clear();
      FDict = other.FDict;
      other.FDict = nullptr;
    }
    return *this;
  }
  ~TDictionary() { Clear(); }

  void Clear() { av_dict_free(&FDict); }
  int Set(const std::string& key, const std::string& value, int flags = 0) {
    return av_dict_set(&FDict, key.c_str(), value.c_str(), flags);
  }
  // The value of key, or nullptr.
  const char* Get(const std::string& key) const {
    const AVDictionaryEntry* e = av_dict_get(FDict, key.c_str(), nullptr, 0);
    return e ? e->value : nullptr;
  }
  int Count() const { return av_dict_count(FDict); }
  bool Empty() const { return Count() == 0; }
  const AVDictionary* Get() const { return FDict; }
  // For library calls that take AVDictionary** (they may consume entries or replace the set).
  AVDictionary** Addr() { return &FDict; }

 private:
  AVDictionary* FDict = nullptr;
};

// One owned dictionary per stream, laid out as the calls that take an array of them want it
// (avformat_find_stream_info, which may replace each set).
class TDictionaryArray {
 public:
  TDictionaryArray() = default;
  TDictionaryArray(const TDictionaryArray&) = delete;
  TDictionaryArray& operator=(const TDictionaryArray&) = delete;
  ~TDictionaryArray() { Clear(); }

  // Appends a copy of `dict`; throws std::bad_alloc when out of memory.
  void Append(const AVDictionary* dict) {
    FDicts.push_back(nullptr);
    if (dict && av_dict_copy(&FDicts.back(), dict, 0) < 0) throw std::bad_alloc();
  }
  void Clear() {
    for (AVDictionary*& d : FDicts) av_dict_free(&d);
    FDicts.clear();
  }
  // The array, or nullptr when it is empty.
  AVDictionary** Data() { return FDicts.empty() ? nullptr : FDicts.data(); }

 private:
  std::vector<AVDictionary*> FDicts;
};

// A decoded subtitle: the structure is ours, the rectangles it points to are freed with it.
class TSubtitle {
 public:
  TSubtitle() = default;
  TSubtitle(const TSubtitle&) = delete;
  TSubtitle& operator=(const TSubtitle&) = delete;
  ~TSubtitle() { avsubtitle_free(&FSub); }
  AVSubtitle& operator*() { return FSub; }
  AVSubtitle* operator->() { return &FSub; }
  AVSubtitle* get() { return &FSub; }

 private:
  AVSubtitle FSub{};
};

}  // namespace tellamo
