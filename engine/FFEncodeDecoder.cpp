// The encoder component's probe decoder. This unit sees the decoder's header only: the decoder's
// and the job's headers both define helpers of the same names and cannot meet in one unit.
#include "decoder/FFDecode.h"
#include "engine/FFEncode.h"

namespace tellamo {

void TFFDecoderDeleter::operator()(TFFDecoder* decoder) const { delete decoder; }

TCustomEncoder::TCustomEncoder() : FDecoder(new TFFDecoder) {}

}  // namespace tellamo
