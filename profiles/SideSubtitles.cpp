#include "profiles/SideSubtitles.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "runtime/FFPointers.h"
#include "runtime/InputGuard.h"
#include "runtime/UnicodeProtocol.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace tellamo {

namespace fs = std::filesystem;

namespace {

// Subtitle files are text: anything larger is no subtitle file of a film.
constexpr std::uintmax_t kLargestSubtitleFile = 20 * 1024 * 1024;

// The demuxer of a subtitle extension ("srt" -> "srt"), "" for other extensions.
std::string SubtitleFormatOf(std::string extension) {
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (extension == "srt") return "srt";
  if (extension == "ass" || extension == "ssa") return "ass";
  if (extension == "vtt") return "webvtt";
  return {};
}

bool LowerLetters(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

// Whether `path` opens as `format` with exactly one stream, a text subtitle one. The demuxer is
// the one the extension names (never guessed from the content) and may open no other file.
bool HoldsTextSubtitles(const std::string& path, const std::string& format) {
  const AVInputFormat* demuxer = av_find_input_format(format.c_str());
  if (!demuxer) return false;
  const std::string url = "file:" + path;
  AVFormatContext* raw = avformat_alloc_context();
  if (!raw) return false;
  TInputGuard guard;
  guard.Guard(raw, url);
  if (OpenInputFile(&raw, url, demuxer, nullptr) < 0) return false;  // frees the context
  TInputFormatPtr ctx(raw);
  if (avformat_find_stream_info(ctx.get(), nullptr) < 0 || guard.Refused() || ctx->nb_streams != 1) return false;
  const AVCodecParameters* par = ctx->streams[0]->codecpar;
  const AVCodecDescriptor* d = avcodec_descriptor_get(par->codec_id);
  if (par->codec_type != AVMEDIA_TYPE_SUBTITLE || !d || !(d->props & AV_CODEC_PROP_TEXT_SUB)) return false;
  // A text demuxer takes any text: at least one subtitle must be in it.
  TPacketPtr packet(av_packet_alloc());
  if (!packet || av_read_frame(ctx.get(), packet.get()) < 0) return false;
  return packet->size > 0;
}

}  // namespace

std::string SubtitleLanguageCode(const std::string& code) {
  if (!LowerLetters(code)) return {};
  if (code.size() == 3) return code;
  if (code.size() != 2) return {};
  static const std::pair<const char*, const char*> kCodes[] = {
      {"ar", "ara"}, {"cs", "cze"}, {"da", "dan"}, {"de", "ger"}, {"el", "gre"}, {"en", "eng"}, {"es", "spa"},
      {"fi", "fin"}, {"fr", "fre"}, {"he", "heb"}, {"hi", "hin"}, {"hu", "hun"}, {"it", "ita"}, {"ja", "jpn"},
      {"ko", "kor"}, {"nl", "dut"}, {"no", "nor"}, {"pl", "pol"}, {"pt", "por"}, {"ro", "rum"}, {"ru", "rus"},
      {"sv", "swe"}, {"th", "tha"}, {"tr", "tur"}, {"uk", "ukr"}, {"vi", "vie"}, {"zh", "chi"}};
  for (const auto& [two, three] : kCodes)
    if (code == two) return three;
  return {};
}

std::vector<TSideSubtitle> FindSideSubtitles(const std::string& inputPath) {
  std::vector<TSideSubtitle> found;
  const fs::path input(inputPath);
  const std::string stem = input.stem().string();
  if (stem.empty()) return found;
  const fs::path folder = input.has_parent_path() ? input.parent_path() : fs::path(".");
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  if (error) return found;
  for (const fs::directory_entry& entry : entries) {
    const std::string name = entry.path().filename().string();
    // "<stem>.<ext>" or "<stem>.<lang>.<ext>", nothing else.
    if (name.size() <= stem.size() + 1 || name.compare(0, stem.size(), stem) != 0 || name[stem.size()] != '.')
      continue;
    const std::string rest = name.substr(stem.size() + 1);
    const std::size_t dot = rest.find('.');
    const std::string language = dot == std::string::npos ? std::string() : rest.substr(0, dot);
    const std::string extension = dot == std::string::npos ? rest : rest.substr(dot + 1);
    const std::string format = SubtitleFormatOf(extension);
    if (format.empty() || extension.find('.') != std::string::npos) continue;
    const std::string code = language.empty() ? std::string() : SubtitleLanguageCode(language);
    if (!language.empty() && code.empty()) continue;
    // The file itself, not what a link points at; of a subtitle file's size.
    const fs::file_status status = entry.symlink_status(error);
    if (error || !fs::is_regular_file(status)) continue;
    const std::uintmax_t size = entry.file_size(error);
    if (error || size == 0 || size > kLargestSubtitleFile) continue;
    const std::string path = (folder / name).string();
    if (!HoldsTextSubtitles(path, format)) continue;
    found.push_back({path, format, code});
  }
  std::sort(found.begin(), found.end(), [](const TSideSubtitle& a, const TSideSubtitle& b) {
    return a.Language != b.Language ? a.Language < b.Language : a.Path < b.Path;
  });
  return found;
}

}  // namespace tellamo
