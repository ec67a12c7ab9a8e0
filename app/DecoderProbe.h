#pragma once
// Probing a file for the queue with a decoder: LoadFile, its name, size, playing time and the
// facts the option builder uses, CloseFile.
#include <string>

#include "app/EncoderPort.h"

namespace tellamo {

class TCustomDecoder;

bool ProbeWithDecoder(TCustomDecoder& decoder, const std::string& fileName, TProbeInfo& info);

}  // namespace tellamo
