#pragma once

#include <string_view>

namespace tellamo {

// How many files to convert at once when the user leaves it to Tellamo ("Auto").
//
// Encoders that spread one picture over many threads (x264, x265, SVT-AV1, VP9 with row
// threading, AOM) keep about two cores busy each, so running more files than half the cores
// only makes them fight over caches. The older encoders (MPEG-4 Part 2, MPEG-1/2, MJPEG,
// H.263, WMV, Theora, Xvid, DV) use one core or slice threads that scale poorly, and the
// demuxer, decoder and muxer threads of a job rarely fill a second core either: running one
// file per core is what keeps such a batch CPU-bound.
//
// videoEncoder is the FFmpeg encoder name ("libx264", "mpeg4"); an empty name (stream copy,
// audio-only output) counts as a light job. cores is the number of usable cores (0 counts
// as 1). The result is between 1 and cores.
unsigned AutoJobCount(std::string_view videoEncoder, unsigned cores);

// Whether the encoder threads well across one picture (see AutoJobCount).
bool EncoderThreadsWell(std::string_view videoEncoder);

// The usable cores of this machine (at least 1).
unsigned UsableCores();

}  // namespace tellamo
