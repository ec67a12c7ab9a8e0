/*
 * Deleters for the input and output format pointers: an input goes to CloseInputFile, and an
 * output closes its file before its context is freed.
 */
#include "engine/TranscodeRecords.h"

#include "runtime/UnicodeProtocol.h"

namespace tellamo {

void TInputFormatDeleter::operator()(AVFormatContext* p) const {
  CloseInputFile(&p);
}

void TOutputFormatDeleter::operator()(AVFormatContext* p) const {
  if (!p) return;
  // Only a muxer without AVFMT_NOFILE has a file of its own in pb, and avformat_free_context does
  // not close it.
  if (p->oformat && !(p->oformat->flags & AVFMT_NOFILE) && p->pb) CloseIOFile(&p->pb);
  avformat_free_context(p);
}

}  // namespace tellamo
