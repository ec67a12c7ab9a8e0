#pragma once
// Why an encoder refused to open, in words the user can act on, where the settings show it: the
// picture sizes H.261, H.263 and DV take, the time base of MPEG-4 Part 2, whole chroma samples.
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace tellamo {

// The reason for an encoder context that failed to open ("H.263 takes only the picture sizes
// 128x96, 176x144, 352x288, 704x576 and 1408x1152; this picture is 320x240"), or "" when the
// settings show none.
std::string ExplainEncoderRefusal(const AVCodecContext& enc);

}  // namespace tellamo
