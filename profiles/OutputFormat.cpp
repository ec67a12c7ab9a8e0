// The newer output formats: encoder traits, rate control, picture size, tracks and two passes.
#include "profiles/OutputFormat.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "engine/FFmpegOptions.h"
#include "engine/LoudnessMeter.h"
#include "engine/OptionTrust.h"
#include "profiles/PresetLimits.h"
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

std::string FirstUntrustedPresetOption(const std::string& optionText, const std::string& inputFile,
                                       const std::vector<std::string>& sideSubtitleFiles) {
  std::vector<std::string> words = TFFmpegOptions::SplitOptionText(optionText);
  if (!inputFile.empty()) words = WithoutOwnBurnFilter(std::move(words), inputFile);
  for (const std::string& side : sideSubtitleFiles) words = WithoutOwnBurnFilter(std::move(words), side);
  return FirstUntrustedOption(words);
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
      facts.Audio.push_back({static_cast<int>(i), StreamLanguage(st), false, par->sample_rate,
                             avcodec_get_name(par->codec_id), par->ch_layout.nb_channels});
    } else if (par->codec_type == AVMEDIA_TYPE_SUBTITLE) {
      const AVCodecDescriptor* d = avcodec_descriptor_get(par->codec_id);
      facts.Subtitles.push_back({static_cast<int>(i), StreamLanguage(st), d && (d->props & AV_CODEC_PROP_BITMAP_SUB),
                                 0, avcodec_get_name(par->codec_id), 0});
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

namespace {

// Limiting to -2 dBTP leaves the encoder room to overshoot a little below -1 dBTP.
constexpr double kTruePeakCeiling = -2.0;

double LoudnessTargetOf(const TFormatSettings& s) {
  return s.LoudnessTarget.empty() ? -23.0 : std::strtod(s.LoudnessTarget.c_str(), nullptr);
}

// The sample rate the output keeps after loudness normalisation: the codec's (Opus) or the
// preset's first, then the track's, then the usual rate of EBU R128 material.
std::string LoudnessOutputRate(const TFormatSettings& s, const TSourceTrack* track) {
  std::string rate = s.SampleRate;
  if (const std::string extra = AudioExtras(s); !extra.empty()) rate = extra.substr(extra.rfind(' ') + 1);
  if (rate.empty() && track && track->SampleRate > 0) rate = std::to_string(track->SampleRate);
  return rate.empty() ? std::string("48000") : rate;
}

// The gain, then a limiter at four times the rate (where the peaks between the samples show)
// that holds the true peak at the ceiling, then the output's rate.
std::string LimitedGainFilter(double gain, const std::string& rate) {
  char text[160];
  std::snprintf(text, sizeof text,
                "volume=%.2fdB,aresample=192000,alimiter=limit=%.4f:level=0:latency=1:attack=1:release=50,aresample=%s",
                gain, std::pow(10.0, kTruePeakCeiling / 20.0), rate.c_str());
  return text;
}

// The gain alone lifts the true peak above the ceiling.
bool NeedsLimiter(const TSourceTrack& track, double gain) { return track.TruePeak + gain > kTruePeakCeiling; }

}  // namespace

std::string LoudnessPieces(const TFormatSettings& s, const TSourceFacts* facts) {
  if (!s.Loudness || s.NoAudio || s.VideoCodec == "gif") return {};
  const double target = LoudnessTargetOf(s);
  const std::vector<const TSourceTrack*> tracks = OutgoingAudioTracks(s, facts);
  const TSourceTrack* track = tracks.empty() ? nullptr : tracks.front();
  const std::string rate = LoudnessOutputRate(s, track);
  if (track && std::isfinite(track->Loudness) && std::isfinite(track->TruePeak)) {
    // Measured: the gain that brings the track to the target, limited where it would lift the
    // true peak above the ceiling (with the gain measured through the limiter, which takes
    // some loudness off).
    const double gain = target - track->Loudness;
    if (!NeedsLimiter(*track, gain)) {
      char text[48];
      std::snprintf(text, sizeof text, " -af volume=%.2fdB", gain);
      return text;
    }
    return " -af " + LimitedGainFilter(std::isfinite(track->LimitedGain) ? track->LimitedGain : gain, rate);
  }
  // Not measured: loudnorm in one pass, which works at 192 kHz and hands that rate on.
  return " -af loudnorm=I=" + NumberText(target) + ":LRA=7:TP=-2,aresample=" + rate;
}

namespace {

// The audio tracks a language or "All" choice maps (stream indexes), in output order; empty for
// the first track's choice (the engine's own pick) or without a probe.
std::vector<int> MappedAudioTracks(const TFormatSettings& s, const TSourceFacts* facts) {
  std::vector<int> audio;
  if (!facts || !facts->Probed || (s.AudioTracks != "All" && s.AudioTracks != "Language")) return audio;
  for (const TSourceTrack& t : facts->Audio)
    if (s.AudioTracks == "All" || t.Language == s.Language) audio.push_back(t.Index);
  if (audio.empty() && !facts->Audio.empty()) audio.push_back(facts->Audio.front().Index);
  return audio;
}

// The subtitle tracks copied: text ones into MP4/MOV (as mov_text) and Matroska, pictures only
// into Matroska.
std::vector<int> CopiedSubtitleTracks(const TFormatSettings& s, const TSourceFacts* facts) {
  std::vector<int> subtitles;
  const bool matroska = IsMatroska(s.Extension);
  if (!facts || !facts->Probed || s.Subtitles != "Copy" || (!matroska && !IsMp4Family(s.Extension))) return subtitles;
  for (const TSourceTrack& t : facts->Subtitles)
    if (!t.Bitmap || matroska) subtitles.push_back(t.Index);
  return subtitles;
}

// The codecs each container takes as they are, for sound that already fits.
bool ContainerTakesSound(const std::string& extension, const std::string& codec) {
  const std::string e = LowerExtension(extension);
  const auto one = [&codec](std::initializer_list<const char*> names) {
    for (const char* name : names)
      if (codec == name) return true;
    return false;
  };
  if (e == ".mkv" || e == ".mka") return one({"ac3", "eac3", "dts", "opus", "flac", "aac", "mp3", "vorbis"});
  if (e == ".webm") return one({"opus", "vorbis"});
  if (e == ".mp4" || e == ".m4v" || e == ".mov") return one({"aac", "ac3"});
  if (e == ".m4a") return one({"aac", "alac"});
  if (e == ".opus") return one({"opus"});
  if (e == ".flac") return one({"flac"});
  if (e == ".mp3") return one({"mp3"});
  return false;
}

}  // namespace

void SetTargetAudioLimits(TFormatSettings& s, const TPresetLimits& limits) {
  s.TargetAudioCodecs = limits.AudioCodecs;
  s.TargetMaxChannels = limits.MaxChannels ? static_cast<int>(limits.MaxChannels->Value) : 0;
  s.TargetMaxSampleRate = limits.MaxSampleRate ? static_cast<int>(limits.MaxSampleRate->Value) : 0;
}

bool CopiesAudioTrack(const TFormatSettings& s, const TSourceTrack& track) {
  const bool disc = s.VideoCodec == "dvd" || s.VideoCodec == "vcd";  // the disc decides its sound
  if (s.AudioCopy == "Never" || s.NoAudio || s.Loudness || disc || s.VideoCodec == "gif")
    return false;
  // The volume row at its neutral 256 (or none) changes nothing; any other value must be applied.
  if (!s.Volume.empty() && s.Volume != "256") return false;
  // A preset of lossless sound (editing, archives) wants that form whatever came in; a size
  // aimed at counts on the preset's own sound rate.
  const std::string& encoder = s.AudioCodec;
  if (encoder == "flac" || encoder == "alac" || encoder == "pcm_s16le" || encoder == "pcm_s24le") return false;
  if (s.RateControl == "Size") return false;
  if (track.Codec.empty() || !ContainerTakesSound(s.Extension, track.Codec)) return false;
  if (!s.TargetAudioCodecs.empty() &&
      std::find(s.TargetAudioCodecs.begin(), s.TargetAudioCodecs.end(), track.Codec) == s.TargetAudioCodecs.end())
    return false;
  if (s.TargetMaxChannels > 0 && (track.Channels <= 0 || track.Channels > s.TargetMaxChannels)) return false;
  if (s.TargetMaxSampleRate > 0 && (track.SampleRate <= 0 || track.SampleRate > s.TargetMaxSampleRate)) return false;
  // The preset's sample rate is what it makes: sound at another rate is resampled, so encoded.
  if (!s.SampleRate.empty() && std::to_string(track.SampleRate) != s.SampleRate) return false;
  return true;
}

std::vector<const TSourceTrack*> OutgoingAudioTracks(const TFormatSettings& s, const TSourceFacts* facts) {
  std::vector<const TSourceTrack*> tracks;
  if (!facts || !facts->Probed || facts->Audio.empty() || s.NoAudio) return tracks;
  const auto byIndex = [facts](int index) -> const TSourceTrack* {
    for (const TSourceTrack& t : facts->Audio)
      if (t.Index == index) return &t;
    return nullptr;
  };
  const std::vector<int> mapped = MappedAudioTracks(s, facts);
  if (!mapped.empty()) {
    for (int index : mapped) tracks.push_back(byIndex(index));
  } else if (!CopiedSubtitleTracks(s, facts).empty() || !SideSubtitleInputs(s, facts).empty()) {
    tracks.push_back(&facts->Audio.front());  // the subtitles' maps name the first track
  } else {
    // The engine's own pick: the first track of the most channels.
    const TSourceTrack* best = &facts->Audio.front();
    for (const TSourceTrack& t : facts->Audio)
      if (t.Channels > best->Channels) best = &t;
    tracks.push_back(best);
  }
  return tracks;
}

void MeasureOutgoingLoudness(const TFormatSettings& s, TSourceFacts& facts, const std::atomic<bool>* cancel) {
  if (!s.Loudness || s.NoAudio || s.VideoCodec == "gif" || facts.FileName.empty()) return;
  const std::vector<const TSourceTrack*> tracks = OutgoingAudioTracks(s, &facts);
  if (tracks.empty() || !tracks.front()) return;
  const int index = tracks.front()->Index;
  for (TSourceTrack& track : facts.Audio) {
    if (track.Index != index) continue;
    TLoudnessMeasure measure;
    std::string error;
    if (!MeasureLoudness(facts.FileName, index, measure, error, cancel)) return;
    track.Loudness = measure.Integrated;
    track.TruePeak = measure.TruePeak;
    // Through the limiter the sound comes out quieter than the gain says: the gain is corrected
    // by what the limited sound measures, a few times at most.
    const double target = LoudnessTargetOf(s);
    double gain = target - track.Loudness;
    if (!NeedsLimiter(track, gain)) return;
    const std::string rate = LoudnessOutputRate(s, &track);
    double nearest = std::numeric_limits<double>::infinity();
    for (int round = 0; round < 4; ++round) {
      TLoudnessMeasure limited;
      if (!MeasureLoudness(facts.FileName, index, limited, error, cancel, LimitedGainFilter(gain, rate))) return;
      const double missing = target - limited.Integrated;
      if (std::fabs(missing) < nearest) {
        nearest = std::fabs(missing);
        track.LimitedGain = gain;
      }
      if (std::fabs(missing) < 0.3) return;
      gain += missing;
    }
  }
}

std::string AudioCodecPieces(const TFormatSettings& s, const TSourceFacts* facts) {
  const std::string encoder = " -c:a " + s.AudioCodec;
  const std::vector<const TSourceTrack*> tracks = OutgoingAudioTracks(s, facts);
  std::vector<bool> copied;
  for (const TSourceTrack* t : tracks) copied.push_back(t && CopiesAudioTrack(s, *t));
  if (!copied.empty() && std::all_of(copied.begin(), copied.end(), [](bool c) { return c; })) return " -c:a copy";
  // The encoder for the tracks that do not fit; the ones that do are copied all the same.
  std::string out = encoder;
  for (std::size_t i = 0; i < copied.size(); ++i)
    if (copied[i]) out += " -c:a:" + std::to_string(i) + " copy";
  return out;
}

std::vector<TSideSubtitle> SideSubtitleInputs(const TFormatSettings& s, const TSourceFacts* facts) {
  if (!facts || s.Subtitles != "Copy" || (!IsMatroska(s.Extension) && !IsMp4Family(s.Extension))) return {};
  return facts->SideSubtitles;
}

std::string TrackPieces(const TFormatSettings& s, const TSourceFacts* facts) {
  std::string out;
  const bool burn = s.Subtitles == "Burn first";
  const bool copy = s.Subtitles == "Copy";
  // Which audio and subtitle tracks go out.
  std::vector<int> audio = MappedAudioTracks(s, facts);
  const bool mapAudio = facts && facts->Probed && (s.AudioTracks == "All" || s.AudioTracks == "Language");
  const std::vector<int> subtitles = CopiedSubtitleTracks(s, facts);
  const std::vector<TSideSubtitle> side = SideSubtitleInputs(s, facts);
  const std::string subtitleCodec = IsMp4Family(s.Extension) ? "mov_text" : "copy";
  const bool anySubtitles = !subtitles.empty() || !side.empty();
  const bool explicitMaps = mapAudio || anySubtitles;
  if (explicitMaps) {
    std::size_t streamsOut = 0;
    if (!s.NoVideo && facts->VideoIndex >= 0) {
      out += " -map 0:" + std::to_string(facts->VideoIndex);
      ++streamsOut;
    }
    if (!mapAudio && !facts->Audio.empty()) audio.push_back(facts->Audio.front().Index);
    for (int index : audio) out += " -map 0:" + std::to_string(index);
    for (int index : subtitles) out += " -map 0:" + std::to_string(index);
    streamsOut += audio.size() + subtitles.size();
    // The files beside the input follow it as inputs 1, 2, ...; their tracks come after the
    // input's own, each with the language its name gives (on the output stream's index).
    std::string languages;
    for (std::size_t k = 0; k < side.size(); ++k) {
      out += " -map " + std::to_string(k + 1) + ":0";
      if (!side[k].Language.empty())
        languages += " -metadata:s:" + std::to_string(streamsOut + k) + " language=" + side[k].Language;
    }
    out += languages;
    if (anySubtitles) out += " -c:s " + subtitleCodec;
  }
  if (burn || s.Subtitles == "None" || (copy && !anySubtitles)) out += " -sn";
  // The first audio and subtitle tracks out are the ones players pick.
  if (explicitMaps && audio.size() > 1) out += " -disposition:a:0 default";
  if (anySubtitles) out += " -disposition:s:0 default";
  return out;
}

std::string ContainerPieces(const TFormatSettings& s) { return FastStartPieces(s.Extension); }

std::string FastStartPieces(const std::string& extension) {
  // The index goes before the media, so that a player reading over the network starts at once
  // instead of fetching the whole file first.
  return IsMp4Family(extension) ? " -movflags +faststart" : std::string();
}

}  // namespace tellamo
