#pragma once
// The per-file option record that option parsing fills, and the values of per-stream options.
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace tellamo {

// One occurrence of a per-stream option. The option's value type decides which member is used.
struct TSpecOptUnion {
  std::string str;
  int i = 0;
  int64_t i64 = 0;
  float f = 0;
  double dbl = 0;
};

struct TSpecifierOpt {
  std::string specifier;  // what followed the first ":" of the option name, empty if none
  TSpecOptUnion u;
};

using TSpecArray = std::vector<TSpecifierOpt>;

// -map: one selected (or disabled) input stream.
struct TStreamMap {
  int disabled = 0;
  int file_index = 0;
  int stream_index = 0;
  int sync_file_index = 0;
  int sync_stream_index = 0;
};

// -map_channel: -1 means "not given" (or a muted channel for the input side).
struct TAudioChannelMap {
  int file_idx = -1;
  int stream_idx = -1;
  int channel_idx = -1;
  int ofile_idx = -1;
  int ostream_idx = -1;
};

// -map_metadata: one side of a metadata map. type_ is 'g', 's', 'c' or 'p'.
struct TMetadataMap {
  int file_idx = 0;
  char type_ = 'g';
  int index = 0;
};

// meta_data_maps entry: [0] the output side, [1] the input side.
struct TMetadataMapPair {
  TMetadataMap out;
  TMetadataMap in;
};

struct TOptionsContext {
  int64_t start_time = 0;
  std::string format;
  TSpecArray codec_names;
  TSpecArray audio_channels;
  TSpecArray audio_sample_rate;
  TSpecArray rematrix_volume;
  TSpecArray frame_rates;
  TSpecArray frame_sizes;
  TSpecArray frame_pix_fmts;
  int64_t input_ts_offset = 0;
  int rate_emu = 0;
  TSpecArray ts_scale;
  TSpecArray autorotate;
  TSpecArray dump_attachment;
  std::vector<TStreamMap> stream_maps;
  std::vector<TAudioChannelMap> audio_channel_maps;
  std::vector<TMetadataMapPair> meta_data_maps;
  int metadata_global_manual = 0;
  int metadata_streams_manual = 0;
  int metadata_chapters_manual = 0;
  std::vector<std::string> attachments;
  int chapters_input_file = std::numeric_limits<int>::max();
  int64_t recording_time = std::numeric_limits<int64_t>::max();
  int64_t limit_filesize = std::numeric_limits<int64_t>::max();
  float mux_preload = 0;
  float mux_max_delay = 0.7f;
  int video_disable = 0;
  int audio_disable = 0;
  int subtitle_disable = 0;
  int data_disable = 0;
  std::vector<int> streamid_map;
  TSpecArray metadata;
  TSpecArray max_frames;
  TSpecArray bitstream_filters;
  TSpecArray codec_tags;
  TSpecArray sample_fmts;
  TSpecArray qscale;
  TSpecArray forced_key_frames;
  TSpecArray force_fps;
  TSpecArray frame_aspect_ratios;
  TSpecArray rc_overrides;
  TSpecArray intra_matrices;
  TSpecArray inter_matrices;
  TSpecArray top_field_first;
  TSpecArray copy_initial_nonkeyframes;
  TSpecArray filters;
  TSpecArray dispositions;
  TSpecArray hdr_modes;
};

}  // namespace tellamo
