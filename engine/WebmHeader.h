#pragma once
// The WebM muxer of the FFmpeg 5.1 libraries writes elements that Matroska defines from version 4
// on (Colour, CueRelativePosition) but declares DocTypeVersion 2 in the file's EBML header; players
// read the file either way, conformance checkers reject it. The header of a written file is put
// right before the file is published.
#include <string>

namespace tellamo {

// Raises the DocTypeVersion of the WebM file at `path` to 4 when its EBML header declares less
// (one byte in place; the file's size and everything else stay). Returns 0 when the header is
// right now or was not a WebM header with a one-byte version, else a negative errno.
int RaiseWebmDocTypeVersion(const std::string& path);

}  // namespace tellamo
