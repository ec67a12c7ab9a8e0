#pragma once
// Where a long video is cut into chunks that are encoded as jobs of their own.
//
// A chunk starts at a frame of the source: a key frame near every chunk length when there is one
// (the source's encoder put it there, often at a scene cut, and decoding starts there without
// decoding anything before it), else the frame nearest to that time. The engine's input seek
// drops every decoded frame before the chunk's start, and the chunk's length ends it just before
// the next chunk's first frame, so the chunks hold each frame of the source exactly once.
#include <cstdint>
#include <string>
#include <vector>

namespace tellamo {

// The presentation times of a video's frames, microseconds from the start of the file (the
// engine's time zero for -ss), in display order, and which frames are key frames.
struct TVideoFrameTimes {
  std::vector<int64_t> Times;
  std::vector<bool> Key;
  int64_t End = -1;  // the end of the last frame (its time plus its duration); -1 when unknown
  int OtherStreams = 0;  // the file's sound and subtitle streams
};

// Reads the frame times of the only video stream of `path` (packets only, nothing is decoded).
// False with the reason in `problem` when the file has no or several video streams (a cover
// picture counts), a packet without time, a container without an index to seek by (MPEG-TS),
// or cannot be read.
bool ReadVideoFrameTimes(const std::string& path, TVideoFrameTimes& times, std::string& problem);

// One chunk: its first frame's time and the time of the next chunk's first frame (-1 for the last
// chunk, which runs to the end of the source), and its number of source frames.
struct TChunkSpan {
  int64_t Start = 0;
  int64_t Next = -1;
  int64_t Frames = 0;
};

// The chunks of a video cut near every `chunkLength` microseconds: a key frame within half a chunk
// length of each target time (the nearest one), else the frame nearest to the target. No chunk is
// shorter than half a chunk length (a short end joins the chunk before). One chunk when the video
// is shorter than one and a half chunk lengths or has no frames.
std::vector<TChunkSpan> PlanChunks(const TVideoFrameTimes& times, int64_t chunkLength);

// The smallest gap between two frames in microseconds (at least 1); 1 with fewer than two frames.
int64_t SmallestFrameGap(const TVideoFrameTimes& times);

// "12.040000": a time in microseconds as the engine's time options take it.
std::string SecondsText(int64_t microseconds);

}  // namespace tellamo
