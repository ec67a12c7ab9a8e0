#pragma once
// The records of a job's opened inputs and outputs and the job-wide transcode state.
// Every FFmpeg object is held by an owning smart pointer; raw pointers here never own.
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/ColourPlan.h"
#include "engine/KeyFrameExpression.h"
#include "engine/LosslessCheck.h"
#include "engine/QualityMeter.h"
#include "filters/FrameTypes.h"
#include "runtime/FFPointers.h"
#include "runtime/InputGuard.h"
#include "runtime/OutputFiles.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

namespace tellamo {

// A work buffer that only grows (av_malloc'ed, so suitably aligned for the libraries).
struct TWorkBuffer {
  TAVMemoryPtr data;
  unsigned size = 0;

  // Makes the buffer at least `wanted` bytes long (contents are not kept); false when out of memory.
  bool Grow(unsigned wanted) {
    if (wanted <= size && data) return true;
    data.reset(static_cast<uint8_t*>(av_malloc(wanted ? wanted : 1)));
    size = data ? wanted : 0;
    return data != nullptr;
  }
  void Free() {
    data.reset();
    size = 0;
  }
  uint8_t* get() const { return data.get(); }
};

// ---- records --------------------------------------------------------------------------------

struct TInputFile {
  // Declared before the context, which it must outlive: the guard sees every file the demuxer
  // opens (null when the user named the input's format).
  std::unique_ptr<TInputGuard> guard;
  TInputFormatPtr ctx;  // the opened input
  int eof_reached = 0;
  int ist_index = 0;    // index in Finput_streams of this file's first stream
  int buffer_size = 0;
  int64_t ts_offset = 0;
  // Where "-ss" put the input's start (file time, AV_TIME_BASE); the pictures the seek brings
  // before it are decoded but not converted. AV_NOPTS_VALUE without a start.
  int64_t seek_timestamp = AV_NOPTS_VALUE;
  int nb_streams = 0;
  // Where the input's start lies on the stream clock (µs, the input's offset applied): the first
  // picture and the first sample converted. AV_NOPTS_VALUE without a start.
  int64_t SeekPoint() const { return seek_timestamp == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : seek_timestamp + ts_offset; }
  int rate_emu = 0;
  // What reading found out about the input's soundness (µs on the file's own clock): the
  // demuxer's error (0 when it ended cleanly), where the packets read so far end, and the longest
  // distance between two key pictures of its first video stream.
  int read_error = 0;
  int64_t read_end = AV_NOPTS_VALUE;
  int gop_stream = -1;
  int64_t last_key = AV_NOPTS_VALUE;
  int64_t longest_gop = 0;
};

struct TInputStream {
  int file_index = 0;
  AVStream* st = nullptr;          // owned by the file's context
  TCodecContextPtr dec_ctx;        // our decoder context (from st->codecpar)
  int discard = 1;
  int decoding_needed = 0;
  const AVCodec* avdec = nullptr;  // decoder chosen at input setup, may be null
  TFramePtr decoded_frame;
  TFramePtr filtered_frame;
  int64_t start = 0;
  bool seek_reached = false;       // a picture or sample at or after the input's -ss start has come
  int64_t next_pts = AV_NOPTS_VALUE;
  int64_t pts = 0;
  double ts_scale = 1.0;
  int autorotate = 1;              // stand the pictures up by the stream's display matrix
  int is_start = 1;
  int showed_multi_packet_warning = 0;
  TDictionary opts;
  int frame_number = 0;
  int decoder_flushed = 0;
  int join_used = 0;
};

// How an output's trailer went.
enum class TTrailerState {
  NotWritten,  // the run did not get that far (or has not run)
  Written,
  Failed,      // av_write_trailer returned an error (trailerResult)
};

struct TOutputFile {
  // A local file is written under a temporary name (the muxer writes into its context) and
  // published when the job ends; null for other protocols and, in join mode, for the records
  // that share the first one's muxer. Declared before the muxer, which must go first.
  std::unique_ptr<TPartialOutput> partial;
  // The muxer's own opener: a muxer that reads its file back by name (mov's faststart) is led to
  // the partial file instead.
  int (*muxerOpen)(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) = nullptr;
  TExistingPolicy existing = TExistingPolicy::Rename;
  // The proof of a lossless output (null when no stream has a lossless encoder) and whether a
  // framemd5 sidecar goes next to the published file.
  std::unique_ptr<TLosslessCheck> lossless;
  bool frameMd5 = false;
  // The quality figure of the file's first video stream (null without the check) and the size
  // the file may have at most (0: any).
  std::unique_ptr<TQualityMeter> quality;
  int64_t maxSize = 0;
  TTrailerState trailer = TTrailerState::NotWritten;
  int trailerResult = 0;
  int64_t packetsMuxed = 0;   // packets the muxer accepted
  TSharedOutputFormatPtr ctx;  // in join mode the records of the later inputs share the first one's
  TDictionary opts;
  int ost_index = 0;
  int64_t recording_time = std::numeric_limits<int64_t>::max();
  int64_t start_time = 0;
  int64_t limit_filesize = std::numeric_limits<int64_t>::max();
};

constexpr int MAX_AUDIO_CHANNEL_MAP = 16;

struct TOutputStream {
  int file_index = 0;
  int index = 0;
  int source_index = -1;
  AVStream* st = nullptr;              // owned by the output's context
  TSharedCodecContextPtr enc_ctx;      // our encoder context (copied to st->codecpar); shared by
                                       // the join copies of the stream
  int encoding_needed = 0;
  int frame_number = 0;
  TInputStream* sync_ist = nullptr;    // stable: Finput_streams holds its records by pointer
  int64_t sync_opts = 0;
  std::vector<TBSFPtr> bitstream_filters;  // the chain, applied in order
  const AVCodec* enc = nullptr;
  int64_t max_frames = std::numeric_limits<int64_t>::max();
  int video_resample = 0;
  TFramePtr resample_frame;
  TSwsPtr img_resample_ctx;
  int resample_height = 0;
  int resample_width = 0;
  int resample_pix_fmt = 0;
  AVRational frame_rate{0, 0};
  int force_fps = 0;
  int top_field_first = -1;
  float frame_aspect_ratio = 0;
  std::vector<int64_t> forced_kf_pts;
  int forced_kf_count = 0;
  int forced_kf_index = 0;
  // "-force_key_frames expr:…": asked for each picture with the variables of TKeyFrameExpression.
  std::shared_ptr<TKeyFrameExpression> forced_kf_expr;
  int audio_resample = 0;
  int audio_channels_map[MAX_AUDIO_CHANNEL_MAP] = {};
  int audio_channels_mapped = 0;
  int resample_sample_fmt = 0;
  int resample_channels = 0;
  int resample_sample_rate = 0;
  float rematrix_volume = 0;
  TFifoPtr fifo;
  TCFilePtr logfile;
  TSwrPtr swr;
  AVFilterContext* output_video_filter = nullptr;  // owned by graph
  AVFilterContext* input_video_filter = nullptr;   // owned by graph
  TFramePtr picref;
  std::string avfilter;
  std::string disposition;  // -disposition: replaces the input stream's when set
  THdrMode hdr_mode = THdrMode::Auto;  // -hdr
  TFilterGraphPtr graph;
  int64_t sws_flags = 0;
  TDictionary opts;
  int is_past_recording_time = 0;
  int stream_copy = 0;
  std::string attachment_filename;
  int copy_initial_nonkeyframes = 0;
  AVCodecID codec_id_join = AV_CODEC_ID_NONE;
  int max_b_frames_join = -1;  // as set before the first opening, which may rewrite it
  TDictionary opts_join;
  int not_show_fps = 0;
  int64_t packets_muxed = 0;  // packets the muxer took for this stream
  int encoder_flushed = 0;
  int64_t last_dts = AV_NOPTS_VALUE;
  TCheckedStream* checked = nullptr;  // the digests of the encoder's frames; owned by the output file's check
  TLosslessCheck* checkedBy = nullptr;  // that check (the first output file's for every joined input)
  TQualityMeter* quality = nullptr;   // measures the stream; owned by the output file
};

// The job-wide transcode state, reset for every job.
struct TTranscodeState {
  int64_t Fvideo_size = 0;
  int64_t Faudio_size = 0;
  int64_t Fextra_size = 0;
  int Fnb_frames_dup = 0;
  int Fnb_frames_drop = 0;
  TWorkBuffer Faudio_buf;     // .size is Fallocated_audio_buf_size
  TWorkBuffer Faudio_out;     // .size is Fallocated_audio_out_size
  TWorkBuffer Finput_tmp;
  TWorkBuffer Fsubtitle_out;  // 1 MiB, allocated on first use
  TWorkBuffer Fbit_buffer;    // video encoder output
  unsigned Fbit_buffer_size = 262144;
  int Fqp_histogram[52] = {};
  std::vector<AVCodecContext*> FEncoderList;  // opened and not yet closed; not owning
  std::vector<AVCodecContext*> FDecoderList;
  TWorkBuffer FInputPictureBuf;   // .size is FInputPictureBufSize
  TWorkBuffer FOutputPictureBuf;  // .size is FOutputPictureBufSize
  bool FShowDupOrDrop = false;
  bool FJoinMode = false;
  int Fnb_output_streams_join = 0;
};

}  // namespace tellamo
