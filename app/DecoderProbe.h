#pragma once
// Probing a file for the queue with a decoder: LoadFile, its name, size and playing time, CloseFile.
#include <string>

#include "app/EncoderPort.h"

namespace tellamo {

class TCustomDecoder;

bool ProbeWithDecoder(TCustomDecoder& decoder, const std::string& fileName, TProbeInfo& info);

}  // namespace tellamo
