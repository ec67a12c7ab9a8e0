// The newer output formats: encoder traits, rate control, picture size, tracks and two passes.
#include "profiles/OutputFormat.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "profiles/ProfileError.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
}

namespace tellamo {

namespace {

const std::vector<std::string> kX26xSpeeds = {"ultrafast", "superfast", "veryfast", "faster", "fast",
                                              "medium",    "slow",      "slower",   "veryslow"};

// mpeg4-family quantiser scale: 1 (best) .. 31.
TEncoderTraits QScaleTraits() {
  TEncoderTraits t;
  t.HasQuality = true;
  t.QualityLow = 1;
  t.QualityHigh = 31;
  t.QualityDefault = 4;
  t.TwoPass = true;
  return t;
}

TEncoderTraits CrfTraits(double low, double high, double def, std::vector<std::string> speeds, bool twoPass) {
  TEncoderTraits t;
  t.HasQuality = true;
  t.QualityLow = low;
  t.QualityHigh = high;
  t.QualityDefault = def;
  t.TwoPass = twoPass;
  t.Speeds = std::move(speeds);
  return t;
}

std::string LowerExtension(const std::string& extension) {
  std::string e = extension;
  for (char& c : e) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return e;
}

// A number as the option text writes it: no trailing zeros.
std::string NumberText(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// The "WxH" of a size text; false for anything else.
bool ReadSize(const std::string& size, int& w, int& h) {
  return std::sscanf(size.c_str(), "%dx%d", &w, &h) == 2 && w > 0 && h > 0;
}

// One word of the engine's option text holding any characters: quoted, with the backslashes
// before a quote doubled and the quotes inside escaped.
std::string QuoteOptionWord(const std::string& word) {
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : word) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  return out + "\"";
}

// Backslash before every character of `special`.
std::string EscapeWith(const std::string& text, std::string_view special) {
  std::string out;
  for (char c : text) {
    if (special.find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

TEncoderTraits NoRateControl() {
  TEncoderTraits t;
  t.HasBitrate = false;
  return t;
}

}  // namespace

TEncoderTraits VideoEncoderTraits(std::string_view videoCodecName) {
  const std::optional<TVCodec> codec = FindVideoCodec(videoCodecName);
  if (!codec) return NoRateControl();
  switch (*codec) {
    case TVCodec::H264: return CrfTraits(0, 51, 23, kX26xSpeeds, true);
    case TVCodec::H265: return CrfTraits(0, 51, 28, kX26xSpeeds, true);
    case TVCodec::AV1: return CrfTraits(1, 63, 35, {"12", "10", "8", "6", "4", "2"}, false);
    case TVCodec::VP9: return CrfTraits(0, 63, 31, {"8", "6", "5", "4", "2", "1", "0"}, true);
    case TVCodec::Libtheora: {
      TEncoderTraits t = QScaleTraits();
      t.QualityLow = 0;
      t.QualityHigh = 10;
      t.QualityDefault = 7;
      t.LowerIsBetter = false;
      t.TwoPass = false;
      return t;
    }
    case TVCodec::MPEG4: case TVCodec::MPEG2: case TVCodec::MPEG1: case TVCodec::XVID: case TVCodec::H263:
    case TVCodec::H263P: case TVCodec::MotionJPEG: case TVCodec::MicrosoftMPEG4: case TVCodec::MicrosoftMPEG4v2:
    case TVCodec::WMV7: case TVCodec::WMV8: case TVCodec::Divx:
      return QScaleTraits();
    case TVCodec::DVD: case TVCodec::VCD: return TEncoderTraits{};
    case TVCodec::DVVideo: case TVCodec::RealVideo: case TVCodec::ProRes: case TVCodec::DNxHR: case TVCodec::FFV1:
    case TVCodec::GIF:
      return NoRateControl();
  }
  return NoRateControl();
}

int64_t BitrateValue(const std::string& text) {
  if (text.empty() || text == "Auto") return 0;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (end == text.c_str() || value <= 0) return 0;
  const std::string unit = end;
  if (unit.empty()) return static_cast<int64_t>(value);
  if (unit == "k" || unit == "K") return static_cast<int64_t>(value * 1000);
  if (unit == "M") return static_cast<int64_t>(value * 1000000);
  return 0;
}

int64_t TargetVideoBitrate(double megabytes, int64_t durationUs, int64_t audioBitsPerSecond,
                           const std::string& extension) {
  if (megabytes <= 0 || durationUs <= 0) return 0;
  const double seconds = static_cast<double>(durationUs) / 1e6;
  // The muxer's share: about 1 % for MP4 and Matroska (indexes, headers), more for the packet
  // framing of MPEG and AVI; a rate-controlled encoder also strays by a few percent, so the aim
  // is somewhat below the size.
  const std::string ext = LowerExtension(extension);
  const double overhead = ext == ".mpg" || ext == ".mpeg" || ext == ".vob" || ext == ".ts" ? 0.05
                          : ext == ".avi"                                                    ? 0.03
                                                                                              : 0.015;
  const double usableBits = megabytes * 8e6 * (1.0 - overhead) * 0.96 - 64e3 * 8;
  const double video = usableBits / seconds - static_cast<double>(audioBitsPerSecond);
  return video < 1000 ? 0 : static_cast<int64_t>(video);
}

std::string PictureSizeFilter(const std::string& fit, const std::string& size, bool upscale,
                              const std::string& displayAspect) {
  int w = 0, h = 0;
  if (fit == "Exact" || !ReadSize(size, w, h)) return {};
  const std::string W = std::to_string(w), H = std::to_string(h);
  if (fit == "Pad") {
    // The frame's sample aspect ratio on a screen of displayAspect.
    int dw = w, dh = h;
    if (std::sscanf(displayAspect.c_str(), "%d:%d", &dw, &dh) != 2 || dw <= 0 || dh <= 0) {
      dw = w;
      dh = h;
    }
    const std::string sar = std::to_string(static_cast<int64_t>(dw) * h) + "/" + std::to_string(static_cast<int64_t>(dh) * w);
    // The picture's display aspect (iw*sar/ih) in frame pixels of that sample aspect ratio.
    const std::string a = "((iw*sar/ih)/(" + sar + "))";
    return "scale=w='max(2,2*trunc(min(" + W + "," + H + "*" + a + ")/2))':h='max(2,2*trunc(min(" + H + "," + W + "/" +
           a + ")/2))',setsar=1,pad=" + W + ":" + H + ":(ow-iw)/2:(oh-ih)/2,setsar=" + sar;
  }
  // Within: the factor that fits the display size (iw*sar x ih) into WxH, at most 1 unless
  // upscaling is allowed; even sizes, square pixels.
  const std::string fitFactor = "min(" + W + "/(iw*sar)," + H + "/ih)";
  const std::string f = upscale ? fitFactor : "min(1," + fitFactor + ")";
  return "scale=w='max(2,2*trunc(iw*sar*" + f + "/2+0.5))':h='max(2,2*trunc(ih*" + f + "/2+0.5))',setsar=1";
}

std::string BurnSubtitlesFilter(const std::string& fileName) {
  // The option value (escaped for the filter's own options), then the graph (its separators).
  const std::string value = EscapeWith(fileName, "\\':");
  return "subtitles=filename=" + EscapeWith(value, "\\'[],;") + ":si=0";
}

std::vector<std::string> WithoutOwnBurnFilter(std::vector<std::string> words, const std::string& inputFile) {
  const std::string burn = BurnSubtitlesFilter(inputFile);
  for (std::size_t i = 1; i < words.size(); ++i) {
    std::string& word = words[i];
    if (words[i - 1] != "-vf" || word.compare(0, burn.size(), burn) != 0) continue;
    if (word.size() == burn.size() || word[burn.size()] == ',') word.erase(0, std::min(word.size(), burn.size() + 1));
  }
  return words;
}

std::string QuoteOptionText(const std::string& word) {
  const bool plain = !word.empty() && word.find_first_of(" \t\"\\") == std::string::npos;
  return plain ? word : QuoteOptionWord(word);
}

bool UsesTwoPasses(const TFormatSettings& s) {
  if (s.NoVideo) return false;
  const TEncoderTraits traits = VideoEncoderTraits(s.VideoCodecName);
  if (!traits.TwoPass) return false;
  if (s.RateControl == "Size") return true;
  return (s.RateControl.empty() || s.RateControl == "Bitrate") && s.TwoPass;
}

std::string PassOptions(const TFormatSettings& s, int pass, const std::string& logPrefix) {
  const std::string quoted = QuoteOptionWord(logPrefix);
  if (s.VideoCodec == "libx265")
    return " -x265-params " + QuoteOptionWord("pass=" + std::to_string(pass) + ":stats='" +
                                              EscapeWith(logPrefix, "\\'") + "'");
  return " -pass " + std::to_string(pass) + " -passlogfile " + quoted;
}

std::string FirstPassText(const std::string& finalText) { return finalText + " -an -sn -f null"; }

namespace {

std::string StreamLanguage(const AVStream* st) {
  const AVDictionaryEntry* e = av_dict_get(st->metadata, "language", nullptr, 0);
  return e && e->value ? e->value : "";
}

// The clockwise rotation a player applies to the stream: 0, 90, 180 or 270.
int StreamRotation(const AVStream* st) {
  const uint8_t* matrix = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, nullptr);
  if (!matrix) return 0;
  const double angle = -av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
  if (std::isnan(angle)) return 0;
  const int quarter = static_cast<int>(std::lround(angle / 90.0));
  return ((quarter % 4) + 4) % 4 * 90;
}

}  // namespace

TSourceFacts SourceFactsOf(const AVFormatContext* ctx, const std::string& fileName) {
  TSourceFacts facts;
  facts.FileName = fileName;
  if (!ctx) return facts;
  facts.Probed = true;
  facts.Duration = ctx->duration > 0 ? ctx->duration : -1;
  for (unsigned i = 0; i < ctx->nb_streams; ++i) {
    const AVStream* st = ctx->streams[i];
    const AVCodecParameters* par = st->codecpar;
    if (par->codec_type == AVMEDIA_TYPE_VIDEO && facts.VideoIndex < 0 &&
        !(st->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
      facts.VideoIndex = static_cast<int>(i);
      facts.Width = par->width;
      facts.Height = par->height;
      const AVRational sar = st->sample_aspect_ratio.num ? st->sample_aspect_ratio : par->sample_aspect_ratio;
      if (sar.num > 0 && sar.den > 0) {
        facts.SarNum = sar.num;
        facts.SarDen = sar.den;
      }
      facts.Rotation = StreamRotation(st);
    } else if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
      facts.Audio.push_back({static_cast<int>(i), StreamLanguage(st), false, par->sample_rate});
    } else if (par->codec_type == AVMEDIA_TYPE_SUBTITLE) {
      const AVCodecDescriptor* d = avcodec_descriptor_get(par->codec_id);
      facts.Subtitles.push_back({static_cast<int>(i), StreamLanguage(st), d && (d->props & AV_CODEC_PROP_BITMAP_SUB)});
    }
  }
  return facts;
}

// ---- pieces of the option text ---------------------------------------------------------------

bool IsMp4Family(const std::string& extension) {
  const std::string e = LowerExtension(extension);
  return e == ".mp4" || e == ".m4v" || e == ".mov" || e == ".m4a" || e == ".3gp";
}

bool IsMatroska(const std::string& extension) {
  const std::string e = LowerExtension(extension);
  return e == ".mkv" || e == ".mka";
}

bool UsesNewerElements(const TFormatSettings& s) {
  const std::optional<TVCodec> video = FindVideoCodec(s.VideoCodecName);
  const bool newVideo = video && static_cast<int>(*video) >= static_cast<int>(TVCodec::H265);
  const std::optional<TACodec> audio = FindAudioCodecOfText(s.AudioCodec);
  const bool newAudio = audio && static_cast<int>(*audio) >= static_cast<int>(TACodec::Opus);
  return newVideo || newAudio || s.NoVideo || !s.RateControl.empty() || !s.Quality.empty() || !s.Speed.empty() ||
         !s.AudioTracks.empty() || !s.Subtitles.empty() || s.Loudness;
}

std::optional<TACodec> FindAudioCodecOfText(const std::string& codecText) {
  static const std::pair<const char*, TACodec> texts[] = {
      {"libopus", TACodec::Opus}, {"flac", TACodec::FLAC}, {"ac3", TACodec::AC3},
      {"eac3", TACodec::EAC3},    {"alac", TACodec::ALAC}, {"pcm_s24le", TACodec::pcm_s24le}};
  for (const auto& [text, codec] : texts)
    if (codecText == text) return codec;
  return std::nullopt;
}

std::string VideoCodecExtras(const TFormatSettings& s) {
  const std::string& c = s.VideoCodec;
  if (c == "libx265" && IsMp4Family(s.Extension)) return " -tag:v hvc1";
  if (c == "libvpx-vp9") return " -row-mt 1";
  if (c == "prores_ks") return " -profile:v 3";
  if (c == "dnxhd") return " -profile:v dnxhr_hq -pix_fmt yuv422p";
  if (c == "gif") return " -an";
  return {};
}

std::string QualityPieces(const TFormatSettings& s, const TEncoderTraits& traits) {
  std::string q = s.Quality;
  if (q.empty()) q = NumberText(traits.QualityDefault);
  const double value = std::clamp(std::strtod(q.c_str(), nullptr), traits.QualityLow, traits.QualityHigh);
  q = NumberText(value);
  const std::string& c = s.VideoCodec;
  if (c == "libx264" || c == "libx265" || c == "libsvtav1") return " -crf " + q;
  if (c == "libvpx-vp9") return " -crf " + q + " -b:v 0";
  return " -q:v " + q;
}

std::string SpeedPieces(const TFormatSettings& s) {
  if (s.Speed.empty()) return {};
  const std::string& c = s.VideoCodec;
  // x264 and x265 name their speeds, SVT-AV1 and VP9 number them. A speed of the other kind was
  // chosen for another encoder of the preset (the encoder was switched): the encoder's default.
  const std::size_t digits = s.Speed.find_first_not_of("0123456789", s.Speed[0] == '-' ? 1 : 0);
  const bool number = digits == std::string::npos && s.Speed != "-";
  if ((c == "libx264" || c == "libx265") && !number) return " -preset " + s.Speed;
  if (c == "libsvtav1" && number) return " -preset " + s.Speed;
  if (c == "libvpx-vp9" && number) return " -deadline good -cpu-used " + s.Speed;
  return {};
}

std::string KeyFramePieces(const TFormatSettings& s) {
  if (s.KeyInterval.empty()) return {};
  const double seconds = std::strtod(s.KeyInterval.c_str(), nullptr);
  if (!(seconds > 0) || !std::isfinite(seconds)) throw TProfileError("\"" + s.KeyInterval + "\" is not a key-frame interval");
  // A key frame on the first picture at or after each multiple of the interval. x264 and x265
  // would make a forced picture an I picture that is no key frame for players: IDR instead.
  const std::string& c = s.VideoCodec;
  const bool idr = c == "libx264" || c == "libx265";
  return " -force_key_frames expr:gte(t,n_forced*" + NumberText(seconds) + ")" + (idr ? " -forced-idr 1" : "");
}

int Ffv1SliceCount(int width, int height) {
  if (width <= 0 || height <= 0) return 16;
  const int64_t area = static_cast<int64_t>(width) * height;
  if (area <= 320 * 240) return 4;
  if (area <= 1024 * 576) return 9;
  if (area <= 2048 * 1152) return 16;
  return 24;
}

std::string ArchivalPieces(const TFormatSettings& s, const FileEffects& effects, const TSourceFacts* facts) {
  if (s.VideoCodec != "ffv1" || s.Archival == "0") return {};
  int width = 0, height = 0;
  if (effects.hasCrop) {
    width = effects.cropWidth;
    height = effects.cropHeight;
  } else if (facts && facts->Probed) {
    width = facts->Width;
    height = facts->Height;
  }
  int boundWidth = 0, boundHeight = 0;
  if (ReadSize(s.FrameSize, boundWidth, boundHeight)) {
    const bool bound = s.Fit.empty() || s.Fit == "Within";
    const int64_t boundArea = static_cast<int64_t>(boundWidth) * boundHeight;
    if (!bound || width <= 0 || static_cast<int64_t>(width) * height > boundArea) {
      width = boundWidth;
      height = boundHeight;
    }
  }
  std::string out = " -level 3 -slicecrc 1";
  if (s.KeyInterval.empty()) out += " -g 1";
  return out + " -slices " + std::to_string(Ffv1SliceCount(width, height));
}

std::string AudioExtras(const TFormatSettings& s) {
  // Opus takes 48 kHz (and a few lower rates); other rates are resampled.
  if (s.AudioCodec == "libopus" && s.SampleRate != "48000" && s.SampleRate != "24000" && s.SampleRate != "16000")
    return " -ar 48000";
  return {};
}

std::string LoudnessPieces(const TFormatSettings& s, const TSourceFacts* facts) {
  if (!s.Loudness || s.NoAudio || s.VideoCodec == "gif") return {};
  // loudnorm works at 192 kHz and hands that rate on; the output keeps the rate it would have
  // had without it. The rate the codec needs (Opus) or the preset's comes first, then the
  // source's (of the track a language choice picks), then the usual rate of EBU R128 material.
  std::string rate = s.SampleRate;
  if (const std::string extra = AudioExtras(s); !extra.empty()) rate = extra.substr(extra.rfind(' ') + 1);
  if (rate.empty() && facts && facts->Probed && !facts->Audio.empty()) {
    const TSourceTrack* track = &facts->Audio.front();
    if (s.AudioTracks == "Language")
      for (const TSourceTrack& t : facts->Audio)
        if (t.Language == s.Language) {
          track = &t;
          break;
        }
    if (track->SampleRate > 0) rate = std::to_string(track->SampleRate);
  }
  if (rate.empty()) rate = "48000";
  return " -af loudnorm=I=-23:LRA=7:TP=-2,aresample=" + rate;
}

std::string TrackPieces(const TFormatSettings& s, const TSourceFacts* facts) {
  std::string out;
  const bool burn = s.Subtitles == "Burn first";
  const bool copy = s.Subtitles == "Copy";
  const bool known = facts && facts->Probed;
  // Which audio tracks go out.
  std::vector<int> audio;
  bool mapAudio = false;
  if (known && (s.AudioTracks == "All" || s.AudioTracks == "Language")) {
    for (const TSourceTrack& t : facts->Audio)
      if (s.AudioTracks == "All" || t.Language == s.Language) audio.push_back(t.Index);
    if (audio.empty() && !facts->Audio.empty()) audio.push_back(facts->Audio.front().Index);
    mapAudio = true;
  }
  // Which subtitle tracks: text ones into MP4/MOV (as mov_text) and Matroska, pictures only into Matroska.
  std::vector<int> subtitles;
  std::string subtitleCodec;
  const bool matroska = IsMatroska(s.Extension);
  const bool mp4 = IsMp4Family(s.Extension);
  if (known && copy && (matroska || mp4)) {
    for (const TSourceTrack& t : facts->Subtitles)
      if (!t.Bitmap || matroska) subtitles.push_back(t.Index);
    subtitleCodec = mp4 ? "mov_text" : "copy";
  }
  const bool explicitMaps = mapAudio || !subtitles.empty();
  if (explicitMaps) {
    if (!s.NoVideo && facts->VideoIndex >= 0) out += " -map 0:" + std::to_string(facts->VideoIndex);
    if (!mapAudio && !facts->Audio.empty()) audio.push_back(facts->Audio.front().Index);
    for (int index : audio) out += " -map 0:" + std::to_string(index);
    for (int index : subtitles) out += " -map 0:" + std::to_string(index);
    if (!subtitles.empty()) out += " -c:s " + subtitleCodec;
  }
  if (burn || s.Subtitles == "None" || (copy && subtitles.empty())) out += " -sn";
  // The first audio and subtitle tracks out are the ones players pick.
  if (explicitMaps && audio.size() > 1) out += " -disposition:a:0 default";
  if (!subtitles.empty()) out += " -disposition:s:0 default";
  return out;
}

std::string ContainerPieces(const TFormatSettings& s) {
  if (IsMp4Family(s.Extension) && UsesNewerElements(s)) return " -movflags +faststart";
  return {};
}

}  // namespace tellamo
