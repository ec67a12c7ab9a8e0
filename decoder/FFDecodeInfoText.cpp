// The probe's information text: the file, its chapters, programs and streams, one line each with
// their metadata below.
#include "decoder/FFDecode.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numeric>

#include "decoder/FFDecodeParts.h"
#include "runtime/TextFormat.h"

extern "C" {
#include <libavutil/mathematics.h>
}

namespace tellamo {

// ---- texts ------------------------------------------------------------------------------------

namespace ffinfo {

// Truncates to whole milliseconds: 3723456789 µs gives 3723 s and 456 ms, so "01:02:03.456".
std::string TimeText(int64_t us) {
  if (us == AV_NOPTS_VALUE) return "N/A";
  const int64_t secs = us / AV_TIME_BASE;
  const int64_t ms = (us % AV_TIME_BASE) * 1000 / AV_TIME_BASE;
  return Format("%.2d:%.2d:%.2d.%.3d", static_cast<int>(secs / 3600), static_cast<int>(secs / 60 % 60),
                static_cast<int>(secs % 60), static_cast<int>(ms));
}

std::string TimeText(int64_t value, AVRational tb) {
  if (value == AV_NOPTS_VALUE) return "N/A";
  // Unknown values print "N/A" before any rescaling is tried.
  return TimeText(av_rescale_q(value, tb, AV_TIME_BASE_Q));
}

std::string TimestampText(int64_t value, AVRational tb) {
  int64_t v = value;
  // Values already in microseconds are not rescaled.
  if (tb.num != 1 || tb.den != AV_TIME_BASE) v = av_rescale_q(value, tb, AV_TIME_BASE_Q);
  const int64_t secs = v / AV_TIME_BASE;
  const int64_t frac = std::llabs(v % AV_TIME_BASE);
  // -0.5 s has no whole seconds to carry the sign.
  const char* sign = v < 0 && secs == 0 ? "-" : "";
  return Format("%s%" PRId64 ".%.6d", sign, secs, static_cast<int>(frac));
}

std::string SizeText(int64_t s) {
  // The limits are strict, so exactly 1024 prints "1024 Byte".
  if (s > 1073741824) return Format("%.2f GB", s / 1073741824.0);
  if (s > 1048576) return Format("%.2f MB", s / 1048576.0);
  if (s > 1024) return Format("%.2f KB", s / 1024.0);
  return Format("%" PRId64 " Byte", s);
}

std::string RateText(double d, const char* suffix) {
  // Works on hundredths: 29.97 gives ", 29.97 fps", 25 gives ", 25 fps", and 90000 gives ", 90k
  // tbn".
  const int64_t v = std::llround(d * 100);
  if (v % 100 != 0) return Format(", %3.2f %s", d, suffix);
  if (v % 100000 != 0) return Format(", %1.0f %s", d, suffix);
  return Format(", %1.0fk %s", d / 1000, suffix);
}

}  // namespace ffinfo

namespace {

using TLines = std::vector<std::string>;

AVRational Reduced(AVRational r) {
  // Reduces the ratio, so 2/180000 becomes 1/90000. The gcd is 0 only when both parts are 0, and
  // then the ratio is left as it is.
  int64_t g = std::gcd<int64_t>(r.num, r.den);
  if (g == 0) g = 1;
  return AVRational{static_cast<int>(r.num / g), static_cast<int>(r.den / g)};
}

// "Metadata:" block of a dictionary; nothing when it is missing or holds only the language.
void TagBlock(TLines& lines, const AVDictionary* dict, const std::string& indent) {
  if (!dict) return;
  const int count = av_dict_count(dict);
  if (count == 0) return;
  // The language already shows in the stream's head line, so a dictionary holding only it adds no
  // block.
  if (count == 1 && av_dict_get(dict, "language", nullptr, 0)) return;
  lines.push_back(indent + "Metadata:");
  const AVDictionaryEntry* e = nullptr;
  while ((e = av_dict_get(dict, "", e, AV_DICT_IGNORE_SUFFIX))) {
    if (strcmp(e->key, "language") == 0) continue;
    std::string value = std::string(e->value ? e->value : "").substr(0, 255);
    // Values are cut to 255 characters, and carriage returns become spaces, so a value cannot
    // break the CRLF joining in FileInfoText.
    std::replace(value.begin(), value.end(), '\r', ' ');
    lines.push_back(Format("%s  %-16s: %s", indent.c_str(), e->key, value.c_str()));
  }
}

// The library's one-line description of a stream's codec, decoder side.
std::string CodecDescription(const AVStream* st) {
  // The context is allocated without a codec and freed on return; any failure gives an empty
  // description.
  TCodecContextPtr ctx(avcodec_alloc_context3(nullptr));
  if (!ctx || avcodec_parameters_to_context(ctx.get(), st->codecpar) < 0) return std::string();
  char buf[256] = {0};
  avcodec_string(buf, sizeof buf, ctx.get(), 0);
  return buf;
}

// "  Stream #1[0x1e0](eng), 1/90000: <codec description>, SAR 1:1 DAR 4:3"
std::string StreamHeadText(const AVFormatContext* ctx, const AVStream* st, int index) {
  const AVCodecParameters* par = st->codecpar;
  std::string text = Format("  Stream #%d", index);
  // Stream ids are shown only for formats that flag them.
  if (ctx->iformat && (ctx->iformat->flags & AVFMT_SHOW_IDS)) text += Format("[0x%x]", st->id);
  if (const AVDictionaryEntry* lang = av_dict_get(st->metadata, "language", nullptr, 0))
    text += Format("(%s)", lang->value);
  const AVRational tb = Reduced(st->time_base);
  text += Format(", %d/%d", tb.num, tb.den);
  text += ": " + CodecDescription(st);
  // DAR is shown only when the stream's SAR is set and differs from the codec's. 720x576 with SAR
  // 16:15 gives 11520:8640, which reduces to 4:3.
  if (st->sample_aspect_ratio.num != 0 && av_cmp_q(st->sample_aspect_ratio, par->sample_aspect_ratio) != 0) {
    AVRational dar;
    av_reduce(&dar.num, &dar.den, static_cast<int64_t>(par->width) * st->sample_aspect_ratio.num,
              static_cast<int64_t>(par->height) * st->sample_aspect_ratio.den, 1024 * 1024);
    text += Format(", SAR %d:%d DAR %d:%d", st->sample_aspect_ratio.num, st->sample_aspect_ratio.den, dar.num,
                   dar.den);
  }
  return text;
}

// ", 25 fps, 25 tbr, 12800 tbn" of a video stream.
std::string VideoRatesText(const AVStream* st) {
  std::string text;
  if (st->avg_frame_rate.num != 0 && st->avg_frame_rate.den != 0)
    text += ffinfo::RateText(av_q2d(st->avg_frame_rate), "fps");
  if (st->r_frame_rate.num != 0 && st->r_frame_rate.den != 0) text += ffinfo::RateText(av_q2d(st->r_frame_rate), "tbr");
  // The tbn value is the inverse of the time base, so 1/90000 shows as ", 90k tbn".
  if (st->time_base.num != 0 && st->time_base.den != 0) text += ffinfo::RateText(1 / av_q2d(st->time_base), "tbn");
  // Today's codec parameters carry no codec time base, so "tbc" has nothing to show.
  return text;
}

// " (default) (forced)" of a stream's disposition flags.
std::string DispositionText(int disposition) {
  static const struct {
    int flag;
    const char* text;
  } kDispositions[] = {
      {AV_DISPOSITION_DEFAULT, " (default)"},
      {AV_DISPOSITION_DUB, " (dub)"},
      {AV_DISPOSITION_ORIGINAL, " (original)"},
      {AV_DISPOSITION_COMMENT, " (comment)"},
      {AV_DISPOSITION_LYRICS, " (lyrics)"},
      {AV_DISPOSITION_KARAOKE, " (karaoke)"},
      {AV_DISPOSITION_FORCED, " (forced)"},
      {AV_DISPOSITION_HEARING_IMPAIRED, " (hearing impaired)"},
      {AV_DISPOSITION_VISUAL_IMPAIRED, " (visual impaired)"},
      {AV_DISPOSITION_CLEAN_EFFECTS, " (clean effects)"},
  };
  std::string text;
  // The table's order sets the order of the texts.
  for (const auto& d : kDispositions)
    if (disposition & d.flag) text += d.text;
  return text;
}

// One stream's line and its metadata.
void StreamLines(TLines& lines, const AVFormatContext* ctx, int index) {
  const AVStream* st = ctx->streams[index];
  std::string line = StreamHeadText(ctx, st, index);
  if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) line += VideoRatesText(st);
  line += DispositionText(st->disposition);
  // The start shows as a signed timestamp, the duration as clock time.
  if (st->start_time != AV_NOPTS_VALUE) line += ", start: " + ffinfo::TimestampText(st->start_time, st->time_base);
  if (st->duration != AV_NOPTS_VALUE) line += ", duration: " + ffinfo::TimeText(st->duration, st->time_base);
  lines.push_back(line);
  TagBlock(lines, st->metadata, "  ");
}

// File name, format, size, the file's metadata and the duration line.
void FileLines(TLines& lines, AVFormatContext* ctx) {
  lines.push_back(Format("File Name: %s", ctx->url ? ctx->url : ""));
  lines.push_back(Format("Format Name: %s", ctx->iformat->name));
  if (ctx->iformat->long_name) lines.push_back(Format("Format Long Name: %s", ctx->iformat->long_name));
  lines.push_back("File Size: " + ffinfo::SizeText(ffdecode::KnownFileSize(ctx)));
  TagBlock(lines, ctx->metadata, "");

  std::string duration = "Duration: " + ffinfo::TimeText(ctx->duration);
  if (ctx->start_time != AV_NOPTS_VALUE)
    duration += ", start: " + ffinfo::TimestampText(ctx->start_time, AV_TIME_BASE_Q);
  duration += ", bitrate: ";
  // Bits per second are shown as whole kb/s, truncated.
  duration += ctx->bit_rate > 0 ? Format("%" PRId64 " kb/s", ctx->bit_rate / 1000) : std::string("N/A");
  lines.push_back(duration);
}

void ChapterLines(TLines& lines, const AVFormatContext* ctx) {
  for (unsigned c = 0; c < ctx->nb_chapters; ++c) {
    const AVChapter* ch = ctx->chapters[c];
    // Chapter bounds are shown in seconds of the chapter's own time base.
    lines.push_back(Format("Chapter #%u: ", c) + Format("start %.6f, ", ch->start * av_q2d(ch->time_base)) +
                    Format("end %.6f", ch->end * av_q2d(ch->time_base)));
    TagBlock(lines, ch->metadata, "  ");
  }
}

// The streams of every program under it, then the streams that no program lists.
void ProgramAndStreamLines(TLines& lines, const AVFormatContext* ctx) {
  std::vector<bool> written(ctx->nb_streams, false);
  if (ctx->nb_programs > 0) {
    unsigned listed = 0;
    for (unsigned p = 0; p < ctx->nb_programs; ++p) {
      const AVProgram* prog = ctx->programs[p];
      lines.push_back(Format("Program %d %s", prog->id, ffdecode::Tag(prog->metadata, "name").c_str()));
      TagBlock(lines, prog->metadata, "  ");
      for (unsigned k = 0; k < prog->nb_stream_indexes; ++k) {
        const unsigned si = prog->stream_index[k];
        // Indexes outside the stream list are skipped.
        if (si >= ctx->nb_streams) continue;
        StreamLines(lines, ctx, static_cast<int>(si));
        written[si] = true;
      }
      listed += prog->nb_stream_indexes;
    }
    // Compares the number of indexes the programs list with the stream count to decide on the "No
    // Program" heading.
    if (listed < ctx->nb_streams) lines.push_back("No Program");
  }
  for (unsigned i = 0; i < ctx->nb_streams; ++i)
    if (!written[i]) StreamLines(lines, ctx, static_cast<int>(i));
}

}  // namespace

std::string TCustomDecoder::FileInfoText() {
  if (!FFileHandle) {
    ReportMessage(llWarning, "file not loaded.");
    return std::string();
  }
  TLines lines;
  FileLines(lines, FFileHandle);
  ChapterLines(lines, FFileHandle);
  ProgramAndStreamLines(lines, FFileHandle);
  std::string text;
  // Every line, including the last, ends in CRLF.
  for (const std::string& l : lines) text += l + "\r\n";
  return text;
}

}  // namespace tellamo
