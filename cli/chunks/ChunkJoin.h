#pragma once
// Joins the encoded chunks of a video and the separately encoded rest of the file (the sound,
// the subtitles) into the final container by stream copy: nothing is decoded or encoded again.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/OutputFiles.h"

namespace tellamo {

// One encoded chunk: its file, and how far (microseconds) its first picture comes after the first
// chunk's first picture. Each chunk starts at its own time zero; the first chunk's own start (the
// encode in one piece would have the same) places them all.
struct TJoinPart {
  std::string Path;
  int64_t Offset = 0;
};

struct TJoinRequest {
  std::vector<TJoinPart> Video;  // in order; the first one's streams and settings lead
  std::string Rest;              // the file with every other stream ("": none)
  std::string Output;            // the final name; written through its partial file
  std::string Format;            // the muxer named by the option text (-f), "" to guess it from the name
  std::string MuxerFlags;        // the option text's -movflags, "" for none
  TExistingPolicy Existing = TExistingPolicy::Rename;
  const std::atomic<bool>* Stop = nullptr;
};

struct TJoinResult {
  bool Published = false;
  std::string Path;   // the name the output got
  std::string Error;  // why it was not made
  int64_t VideoPackets = 0;
};

// Writes the joined file and publishes it (TPartialOutput: a taken name is replaced only under
// Overwrite, else the output takes the first free "name (n).ext"). The chunks' pictures keep their
// times shifted by their offsets; the rest keeps its times as they are. A stop, a chunk whose
// pictures do not follow the one before, or a write error leaves no file.
TJoinResult JoinChunks(const TJoinRequest& request);

}  // namespace tellamo
