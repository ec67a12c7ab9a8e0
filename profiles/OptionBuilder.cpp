#include "profiles/OptionBuilder.h"

#include <array>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <set>
#include <system_error>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "engine/FFmpegException.h"
#include "engine/FFmpegOptions.h"
#include "profiles/ProfileError.h"
#include "profiles/OutputFormat.h"
#include "profiles/PresetLimits.h"
#include "profiles/ProfileSettings.h"
#include "runtime/OutputFiles.h"

namespace tellamo {

namespace fs = std::filesystem;

namespace {

struct TVideoCodecName {
  TVCodec Codec;
  const char* Name;
  const char* Text;
};

// In the order of TVCodec; the first equal name wins.
constexpr std::array<TVideoCodecName, 25> kVideoCodecs = {{
    {TVCodec::H264, "H264", "libx264"},
    {TVCodec::MPEG4, "MPEG4", "mpeg4"},
    {TVCodec::MPEG2, "MPEG2", "mpeg2video"},
    {TVCodec::MPEG1, "MPEG1", "mpeg1video"},
    {TVCodec::XVID, "XVID", "libxvid"},
    {TVCodec::H263, "H263", "h263"},
    {TVCodec::H263P, "H263P", "h263p"},
    {TVCodec::MotionJPEG, "MotionJPEG", "mjpeg"},
    {TVCodec::RealVideo, "RealVideo", ""},
    {TVCodec::MicrosoftMPEG4, "MicrosoftMPEG4", "msmpeg4v1"},
    {TVCodec::MicrosoftMPEG4v2, "MicrosoftMPEG4v2", "msmpeg4v2"},
    {TVCodec::WMV7, "WMV7", "wmv1"},
    {TVCodec::WMV8, "WMV8", "wmv2"},
    {TVCodec::DVVideo, "DVVideo", "dvvideo"},
    {TVCodec::Divx, "Divx", "divx"},
    {TVCodec::Libtheora, "Libtheora", "libtheora"},
    {TVCodec::DVD, "DVD", "dvd"},
    {TVCodec::VCD, "VCD", "vcd"},
    {TVCodec::H265, "H265", "libx265"},
    {TVCodec::AV1, "AV1", "libsvtav1"},
    {TVCodec::VP9, "VP9", "libvpx-vp9"},
    {TVCodec::ProRes, "ProRes", "prores_ks"},
    {TVCodec::DNxHR, "DNxHR", "dnxhd"},
    {TVCodec::FFV1, "FFV1", "ffv1"},
    {TVCodec::GIF, "GIF", "gif"},
}};

struct TAudioCodecName {
  TACodec Codec;
  const char* Name;
};

constexpr std::array<TAudioCodecName, 12> kAudioCodecs = {{
    {TACodec::MP3, "MP3"},
    {TACodec::AAC, "AAC"},
    {TACodec::MP2, "MP2"},
    {TACodec::WMA8, "WMA8"},
    {TACodec::pcm_s16le, "pcm_s16le"},
    {TACodec::Libvorbis, "Libvorbis"},
    {TACodec::Opus, "Opus"},
    {TACodec::FLAC, "FLAC"},
    {TACodec::AC3, "AC3"},
    {TACodec::EAC3, "E-AC3"},
    {TACodec::ALAC, "ALAC"},
    {TACodec::pcm_s24le, "pcm_s24le"},
}};

bool SameTextIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

std::string LowerCase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// "Auto" means that the engine decides: no option.
std::string UnlessAuto(const std::string& value) { return value == "Auto" ? std::string() : value; }

// A frame rate ends in a three-character unit ("25 fps"); shorter values stay whole.
std::string CutFrameRateUnit(const std::string& value) {
  if (value == "Auto") return {};
  if (value.size() < 3) return value;
  return value.substr(0, value.size() - 3);
}

// A volume ends in one character ("256%").
std::string CutVolumeUnit(const std::string& value) {
  return value.empty() ? value : value.substr(0, value.size() - 1);
}

bool IsDiscTarget(const std::string& codecText) { return codecText == "dvd" || codecText == "vcd"; }

// Identity of a path for comparisons: resolved where it exists, normalised otherwise.
std::string PathKey(const std::string& path) {
  std::error_code error;
  fs::path resolved = fs::weakly_canonical(fs::path(path), error);
  if (error) resolved = fs::absolute(fs::path(path), error).lexically_normal();
  return resolved.string();
}

// `path` itself when neither another output nor an input of the queue has it, else the first
// free "name (n).ext".
std::string FreeOutputName(const std::string& path, const std::set<std::string>& taken) {
  return FirstFreeName(path, [&taken](const std::string& candidate) { return taken.count(PathKey(candidate)) > 0; });
}

}  // namespace

bool LibraryHasEncoder(const char* name) { return avcodec_find_encoder_by_name(name) != nullptr; }

std::string NormaliseVideoCodecName(std::string_view name) {
  std::string result;
  for (char c : name)
    if (c != ' ' && c != '.' && c != '-') result += c;
  return result;
}

std::optional<TVCodec> FindVideoCodec(std::string_view name) {
  const std::string normalised = NormaliseVideoCodecName(name);
  for (const TVideoCodecName& entry : kVideoCodecs)
    if (SameTextIgnoringCase(normalised, entry.Name)) return entry.Codec;
  return std::nullopt;
}

std::string VideoCodecText(std::string_view name) {
  const std::optional<TVCodec> codec = FindVideoCodec(name);
  if (!codec) return {};
  return kVideoCodecs[static_cast<std::size_t>(*codec)].Text;
}

std::optional<TACodec> FindAudioCodec(std::string_view name) {
  for (const TAudioCodecName& entry : kAudioCodecs)
    if (SameTextIgnoringCase(name, entry.Name)) return entry.Codec;
  return std::nullopt;
}

std::string AudioCodecText(std::string_view name, const TEncoderLookup& lookup) {
  const std::optional<TACodec> codec = FindAudioCodec(name);
  if (!codec) return {};
  switch (*codec) {
    case TACodec::MP3: return "libmp3lame";
    case TACodec::AAC: return lookup && lookup("libfaac") ? "libfaac" : "aac";
    case TACodec::MP2: return "mp2";
    case TACodec::WMA8: return "wmav2";
    case TACodec::pcm_s16le: return "pcm_s16le";
    case TACodec::Libvorbis: return "libvorbis";
    case TACodec::Opus: return "libopus";
    case TACodec::FLAC: return "flac";
    case TACodec::AC3: return "ac3";
    case TACodec::EAC3: return "eac3";
    case TACodec::ALAC: return "alac";
    case TACodec::pcm_s24le: return "pcm_s24le";
  }
  return {};
}

std::string BuildCropFilter(const FileEffects& effects) {
  // exact=1: the library's crop would otherwise move an odd left or top edge to the chroma
  // sample before it (one source pixel off on 4:2:0 video). The engine's chain still ends on
  // whole chroma samples of the output, so an odd size loses its last column or row there.
  char text[96];
  std::snprintf(text, sizeof text, "crop=%d:%d:%d:%d:exact=1", effects.cropWidth, effects.cropHeight,
                effects.cropTopLeft.X, effects.cropTopLeft.Y);
  return text;
}

std::string BuildCropFilter(const TQueue& queue, int n) {
  if (n < 0 || n >= static_cast<int>(queue.effects.size()))
    throw std::out_of_range("No queue entry " + std::to_string(n));
  return BuildCropFilter(queue.effects[static_cast<std::size_t>(n)]);
}

std::string BuildLevelText(const std::string& level) {
  float value = 0;
  const char* first = level.data();
  const char* last = level.data() + level.size();
  const auto [end, error] = std::from_chars(first, last, value, std::chars_format::general);
  if (first == last || error != std::errc() || end != last)
    throw TProfileError("\"" + level + "\" is not a valid level");
  const float tenfold = value * 10.0f;
  char text[32];
  const auto printed = std::to_chars(text, text + sizeof text, tenfold);
  return "-level " + std::string(text, printed.ptr);
}

std::string BuildH264Text(int profileIndex, const std::string& levelText) {
  const std::string level = levelText.empty() ? std::string() : " " + levelText;
  switch (profileIndex) {
    case 0: return level;
    case 1:
      return "-subq 1 -refs 1 -me_range 16 -g 300 -keyint_min 25 -i_qfactor 0.71 -qdiff 4" + level +
             " -profile:v baseline";
    case 2: return "-profile:v baseline" + level;
    case 3: return "-profile:v main" + level;
    case 4: return "-profile:v high" + level;
    default: return {};
  }
}

namespace {

// The rows of the newer elements (a model without them reads as an old preset).
void ReadNewerSettings(const TSettingsRows& rows, TFormatSettings& s) {
  const auto value = [&rows](std::string_view component) {
    return rows.Has(component) ? rows.Value(component) : std::string();
  };
  const auto checked = [&rows](std::string_view component) { return rows.Has(component) && rows.Checked(component); };
  s.VideoCodecName = rows.Row(rows::VideoCodec).SelectedItem();
  s.NoVideo = checked(rows::DisableVideo);
  s.RateControl = value(rows::RateControl);
  s.Quality = value(rows::Quality);
  s.Speed = value(rows::Speed);
  s.KeyInterval = value(rows::KeyInterval);
  s.TargetSize = value(rows::TargetSize);
  s.Fit = value(rows::Fit);
  s.Upscale = checked(rows::Upscale);
  s.TwoPass = checked(rows::TwoPass);
  s.AudioTracks = value(rows::AudioTracks);
  s.Language = value(rows::Language);
  s.Loudness = checked(rows::Loudness);
  s.LoudnessTarget = value(rows::LoudnessTarget);
  s.Subtitles = value(rows::Subtitles);
  s.AudioCopy = value(rows::AudioCopy);
}

}  // namespace

TFormatSettings ReadFormatSettings(const TSettingsRows& rows, const TEncoderLookup& lookup) {
  TFormatSettings s;
  s.VideoCodec = VideoCodecText(rows.Row(rows::VideoCodec).SelectedItem());
  s.AudioCodec = AudioCodecText(rows.Row(rows::AudioCodec).SelectedItem(), lookup);
  s.VideoBitrate = UnlessAuto(rows.Value(rows::VideoBitrate));
  s.FrameRate = CutFrameRateUnit(rows.Value(rows::FrameRate));
  s.FrameSize = UnlessAuto(rows.Value(rows::VideoSize));
  s.Aspect = UnlessAuto(rows.Value(rows::AspectRatio));

  if (IsH264Codec(rows.Value(rows::VideoCodec))) {
    const std::string& level = rows.Value(rows::Level);
    // An empty "Level" (a preset without levels) gives no level, like "Auto".
    const std::string levelText = level == "Auto" || level.empty() ? std::string() : BuildLevelText(level);
    s.H264 = BuildH264Text(rows.ItemIndex(rows::Profile), levelText);
  }
  if (rows.Checked(rows::SameQuality)) s.H264 += " -sameq";
  s.NoAudio = rows.Checked(rows::DisableAudio);
  if (s.NoAudio) s.H264 += " -an";

  s.AudioBitrate = rows.Value(rows::AudioBitrate);
  s.SampleRate = rows.Value(rows::SampleRate);
  // "Source" keeps the source's channels; the other items are counted from one (Mono, Stereo).
  s.Channels = rows.Row(rows::Channels).SelectedItem() == "Source" ? std::string()
                                                                     : std::to_string(rows.ItemIndex(rows::Channels) + 1);
  s.Volume = CutVolumeUnit(rows.Value(rows::Volume));
  s.TVSystem = rows.Value(rows::TVSystem);
  s.Extension = rows.Value(rows::FileExtensions);
  ReadNewerSettings(rows, s);
  // Pick-from-list rows of elements a preset may leave out: the chosen item of a shown row.
  if (rows.Visible(rows::PixelFormat)) s.PixelFormat = UnlessAuto(rows.Row(rows::PixelFormat).SelectedItem());
  if (rows.Visible(rows::Hdr)) s.Hdr = rows.Row(rows::Hdr).SelectedItem();
  if (rows.Has(rows::Archival) && rows.Visible(rows::Archival)) s.Archival = rows.Checked(rows::Archival) ? "1" : "0";
  s.Picture = ReadPictureSettings(rows);
  return s;
}

namespace {

// The disc target's frame size for its TV system ("720x576" for a PAL DVD).
std::string DiscFrameSize(const std::string& codecText, const std::string& tvSystem) {
  const std::string system = LowerCase(tvSystem);
  const bool pal = system == "pal";
  if (!pal && system != "ntsc" && system != "film") return {};
  if (codecText == "dvd") return pal ? "720x576" : "720x480";
  return pal ? "352x288" : "352x240";
}

// The display aspect ratio of a disc frame: the preset's, else for a DVD the nearer of 4:3 and
// 16:9 to the picture's shape after the rotation and the crop (4:3 when it is not known); a VCD
// is 4:3. The picture is padded to it and the stream says it, so that the engine does not choose
// another one for the DVD.
std::string DiscDisplayAspect(const TFormatSettings& s, const FileEffects& effects, const TSourceFacts* facts) {
  if (!s.Aspect.empty()) return s.Aspect;
  if (s.VideoCodec != "dvd" || !facts || !facts->Probed || facts->Width <= 0 || facts->Height <= 0) return "4:3";
  const bool turned = facts->Rotation == 90 || facts->Rotation == 270;
  double sar = facts->SarNum > 0 && facts->SarDen > 0 ? static_cast<double>(facts->SarNum) / facts->SarDen : 1.0;
  if (turned) sar = 1.0 / sar;
  const double width = effects.hasCrop ? effects.cropWidth : turned ? facts->Height : facts->Width;
  const double height = effects.hasCrop ? effects.cropHeight : turned ? facts->Width : facts->Height;
  if (width <= 0 || height <= 0) return "4:3";
  const double shape = width * sar / height;
  return shape < (4.0 / 3.0 + 16.0 / 9.0) / 2 ? "4:3" : "16:9";
}

// The rate words: the preset's bit rate, or the quality or target size words where the preset
// asks for them and the encoder has them.
std::string RatePieces(const TFormatSettings& s, const TSourceFacts* facts) {
  const TEncoderTraits traits = VideoEncoderTraits(s.VideoCodecName);
  std::string out;
  if (s.RateControl == "Quality" && traits.HasQuality) {
    out = QualityPieces(s, traits);
  } else if (s.RateControl == "Size" && traits.HasBitrate && facts && facts->Duration > 0) {
    // A source without sound gets none: its share of the size goes to the picture.
    const bool silent = s.H264.find(" -an") != std::string::npos || (facts->Probed && facts->Audio.empty());
    const int64_t audio = silent                                  ? 0
                          : BitrateValue(s.AudioBitrate) > 0      ? BitrateValue(s.AudioBitrate)
                                                                   : 128000;
    const int64_t video =
        TargetVideoBitrate(std::strtod(s.TargetSize.c_str(), nullptr), facts->Duration, audio, s.Extension);
    if (video > 0) out = " -b:v " + std::to_string(video / 1000) + "k";
    if (video > 0 && s.VideoCodec == "libvpx-vp9") out += " -minrate " + std::to_string(video / 2000) + "k";
  } else if (!s.VideoBitrate.empty()) {
    out = " -b:v " + s.VideoBitrate;
  }
  return out + SpeedPieces(s);
}

// A size filter that scales each field on its own ("scale=" + "interl=1:" + the rest).
std::string InterlacedScale(const std::string& sizeFilter) {
  return sizeFilter.rfind("scale=", 0) == 0 ? "scale=interl=1:" + sizeFilter.substr(6) : sizeFilter;
}

// The -vf chain: the fields put right and the source cleaned up, subtitles burned in, the crop,
// the picture size, the finishing filters, the GIF palette. A source stored on its side is stood
// up by the engine before this chain, so the chain sees the pictures as they are shown (the crop
// and the size bound apply to the standing picture).
std::string FilterChain(const TFormatSettings& s, const FileEffects& effects, const TSourceFacts* facts,
                        const std::string& fit, const std::string& frameSize, bool scaleAfterCrop,
                        const TFieldPlan& fields) {
  std::vector<std::string> filters;
  if (std::string front = JoinFilters(fields.Filters, CleaningFilters(s.Picture, IsSlowSpeed(s.Speed))); !front.empty())
    filters.push_back(front);
  if (s.Subtitles == "Burn first" && facts && !facts->FileName.empty() &&
      (!facts->Probed || !facts->Subtitles.empty()))
    filters.push_back(BurnSubtitlesFilter(facts->FileName));
  else if (s.Subtitles == "Burn first" && facts && facts->Probed && !facts->SideSubtitles.empty())
    filters.push_back(BurnSubtitlesFilter(facts->SideSubtitles.front().Path));  // the file beside it
  if (effects.hasCrop) filters.push_back(BuildCropFilter(effects));
  if (scaleAfterCrop) filters.push_back("scale=size=" + frameSize);
  // Discs show their frame at 4:3 or 16:9, whichever fits the picture; DV on a 4:3 screen unless
  // the preset names another aspect.
  const std::string aspect = fit == "Pad" && IsDiscTarget(s.VideoCodec)                  ? DiscDisplayAspect(s, effects, facts)
                             : fit == "Pad" && s.VideoCodec == "dvvideo" && s.Aspect.empty() ? std::string("4:3")
                                                                                             : s.Aspect;
  if (std::string size = PictureSizeFilter(fit, frameSize, s.Upscale, aspect); !size.empty())
    filters.push_back(fields.KeepInterlaced ? InterlacedScale(size) : size);
  if (std::string finish = FinishingFilters(s.Picture); !finish.empty()) filters.push_back(finish);
  if (fields.KeepInterlaced) filters.push_back(fields.TopFieldFirst ? "setfield=tff" : "setfield=bff");
  if (s.VideoCodec == "gif") filters.push_back("split[tellamo_a][tellamo_b];[tellamo_a]palettegen[tellamo_p];[tellamo_b][tellamo_p]paletteuse");
  std::string chain;
  for (const std::string& f : filters) chain += (chain.empty() ? "" : ",") + f;
  return chain;
}

}  // namespace

std::string BuildOptionText(const TFormatSettings& s, const FileEffects& fileEffects, const TSourceFacts* facts) {
  const TPictureSurvey* survey = facts && facts->Probed ? &facts->Picture : nullptr;
  const FileEffects effects = WithAutoCrop(fileEffects, s.Picture, survey);
  const TFieldPlan fields = PlanFields(s.Picture, survey, s.VideoCodec == "dvd");
  std::string options;
  const auto piece = [&options](const std::string& text) { options += ' ' + text; };
  const bool disc = IsDiscTarget(s.VideoCodec);
  // A preset's size is a bound unless it says otherwise; disc targets and the codecs of a few
  // fixed frame sizes (H.263, DV) need their exact frame.
  const bool fixedFrame = disc || s.VideoCodec == "h263" || s.VideoCodec == "dvvideo";
  const std::string fit = !s.Fit.empty() ? s.Fit : fixedFrame ? "Pad" : "Within";
  const std::string frameSize = disc ? DiscFrameSize(s.VideoCodec, s.TVSystem) : s.FrameSize;

  if (s.NoVideo) {
    piece("-vn");
  } else if (s.VideoCodec == "divx") {
    piece("-c:v mpeg4 -tag:v DIVX -vstrict unofficial");
    if (s.FrameRate.empty()) piece("-r 15000/1001");
  } else if (disc) {
    piece("-target " + LowerCase(s.TVSystem) + "-" + s.VideoCodec);
    // The target sets the disc's frame size, which the engine would scale to before the -vf
    // chain, so that the crop would cut the scaled picture. The decoded size in its place leaves
    // the picture to the chain: crop first, then fit and pad into the disc frame.
    if (facts && facts->Probed && facts->Width > 0 && facts->Height > 0)
      piece("-s " + std::to_string(facts->Width) + "x" + std::to_string(facts->Height));
    if (fit == "Pad") piece("-aspect " + DiscDisplayAspect(s, effects, facts));
    if (fields.KeepInterlaced) piece("-flags:v +ildct+ilme");
  } else {
    piece("-c:v " + s.VideoCodec);
  }
  if (!s.NoVideo) options += VideoCodecExtras(s) + KeyFramePieces(s) + ArchivalPieces(s, effects, facts);

  // The crop is in source pixels. The engine scales to the -s size before the -vf chain, so with
  // a frame size the crop would cut the scaled picture (another area, or a crop larger than the
  // picture that fails the conversion): the scale follows the crop inside the chain instead.
  const bool exact = fit == "Exact";
  // The same for the fields and the filters that work on the source's own lines and blocks: they
  // come before any scaling.
  const bool sourceFilters = !fields.Filters.empty() || !CleaningFilters(s.Picture, false).empty();
  const bool scaleAfterCrop = exact && (effects.hasCrop || sourceFilters) && !s.FrameSize.empty() && !disc;

  // Sound copied as it is takes none of the words that shape encoded sound.
  const std::string audioCodec = AudioCodecPieces(s, facts);
  const bool soundCopied = audioCodec == " -c:a copy";
  if (!disc) {
    options += audioCodec;
    if (!s.NoVideo) {
      if (!s.FrameRate.empty()) piece("-r " + s.FrameRate);
      else if (!fields.FrameRate.empty()) piece("-r " + fields.FrameRate);
      options += RatePieces(s, facts);
    }
    if (!s.H264.empty()) piece(s.H264);
    if (!s.NoVideo && exact) {
      if (!s.FrameSize.empty() && !scaleAfterCrop) piece("-s " + s.FrameSize);
      if (!s.Aspect.empty()) piece("-aspect " + s.Aspect);
    } else if (!s.NoVideo && fit == "Pad" && !s.Aspect.empty()) {
      piece("-aspect " + s.Aspect);
    }
    if (!s.NoVideo && !s.PixelFormat.empty()) piece("-pix_fmt " + s.PixelFormat);
  }
  if (s.Hdr == "Keep") piece("-hdr keep");
  if (s.Hdr == "SDR") piece("-hdr sdr");

  if (!soundCopied) {
    if (!s.AudioBitrate.empty()) piece("-b:a " + s.AudioBitrate);
    if (!s.SampleRate.empty()) piece("-ar " + s.SampleRate);
    if (!s.Channels.empty()) piece("-ac " + s.Channels);
    if (!s.Volume.empty()) piece("-vol " + s.Volume);
    options += AudioExtras(s);
    options += LoudnessPieces(s, facts);
  }
  options += TrackPieces(s, facts);
  options += ContainerPieces(s);

  if (!s.NoVideo) {
    const std::string chain = FilterChain(s, effects, facts, fit, frameSize, scaleAfterCrop, fields);
    if (!chain.empty()) piece("-vf " + QuoteOptionText(chain));
  }
  return options;
}

std::vector<TOptionWord> OptionWords(const std::vector<std::string>& words) {
  std::vector<TOptionWord> options;
  const std::size_t count = words.empty() ? 0 : words.size() - 1;  // without the closing empty word
  for (std::size_t i = 0; i < count; ++i) {
    const std::string& word = words[i];
    if (word.size() < 2 || word[0] != '-') continue;
    TOptionWord option;
    option.Index = i;
    std::string name = word.substr(1);
    const std::size_t colon = name.find(':');
    if (colon != std::string::npos) {
      option.Specifier = name.substr(colon + 1);
      name.erase(colon);
    }
    const TOptionDef* row = &TFFmpegOptions::FindOption(name);
    if (!row->name[0] && name.rfind("no", 0) == 0) {
      const TOptionDef* flag = &TFFmpegOptions::FindOption(name.substr(2));
      if (flag->name[0] && (flag->flags & IsBool)) row = flag;
    }
    // A name without a row goes to the libraries' options, with a value.
    option.TakesValue = !row->name[0] || (row->flags & HasArg);
    option.Name = std::move(name);
    options.push_back(option);
    if (option.TakesValue) ++i;
  }
  return options;
}

namespace {

// A word as the option text's splitter reads it back: quoted when it is empty or has a blank or
// a quote; inside quotes a quote is written \" and the backslashes before one are doubled.
std::string QuotedOptionWord(const std::string& word) {
  if (!word.empty() && word.find_first_of(" \t\"") == std::string::npos) return word;
  std::string text = "\"";
  std::size_t backslashes = 0;
  for (char c : word) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      text.append(2 * backslashes + 1, '\\');
      text += '"';
    } else {
      text.append(backslashes, '\\');
      text += c;
    }
    backslashes = 0;
  }
  text.append(2 * backslashes, '\\');
  return text + "\"";
}

bool IsVideoSpecifier(const std::string& specifier) { return specifier.empty() || specifier[0] == 'v'; }

}  // namespace

std::string JoinOptionWords(const std::vector<std::string>& words) {
  std::string text;
  const std::size_t count = words.empty() ? 0 : words.size() - 1;
  for (std::size_t i = 0; i < count; ++i) text += (text.empty() ? "" : " ") + QuotedOptionWord(words[i]);
  return text;
}

std::string ComposeUserOptions(const std::string& userText, const FileEffects& effects) {
  if (!effects.hasCrop) return userText;
  std::vector<std::string> words;
  try {
    words = TFFmpegOptions::SplitOptionText(userText);
  } catch (const FFmpegException& e) {
    throw TProfileError(e.what());
  }
  // The text's frame size and video filters move into the chain behind the crop; the last of
  // each counts, as for the engine.
  std::string frameSize, filters;
  std::vector<bool> moved(words.size(), false);
  for (const TOptionWord& option : OptionWords(words)) {
    const bool size = option.Name == "s" && IsVideoSpecifier(option.Specifier);
    const bool chain = (option.Name == "vf" && option.Specifier.empty()) ||
                       (option.Name == "filter" && !option.Specifier.empty() && option.Specifier[0] == 'v');
    if (option.Name == "filter_complex" || option.Name == "lavfi")
      throw TProfileError("the crop cannot be combined with -" + option.Name + " in the option text");
    if (!size && !chain) continue;
    const std::string& value = words[option.Index + 1];
    if (chain && (value.find('[') != std::string::npos || value.find(';') != std::string::npos))
      throw TProfileError("the crop cannot be put in front of the filter graph \"" + value +
                          "\" of the option text (a graph with labels)");
    (size ? frameSize : filters) = value;
    moved[option.Index] = moved[option.Index + 1] = true;
  }
  std::string chain = BuildCropFilter(effects);
  if (!frameSize.empty()) chain += ",scale=size=" + frameSize;
  if (!filters.empty()) chain += "," + filters;
  std::vector<std::string> kept;
  for (std::size_t i = 0; i + 1 < words.size(); ++i)
    if (!moved[i]) kept.push_back(words[i]);
  kept.emplace_back();  // the closing empty word
  const std::string rest = JoinOptionWords(kept);
  return (rest.empty() ? "" : rest + " ") + "-vf " + QuotedOptionWord(chain);
}

std::vector<TTargetValue> DiscTargetValues(const TSettingsRows& rows) {
  const std::string codec = VideoCodecText(rows.Row(rows::VideoCodec).SelectedItem());
  if (!IsDiscTarget(codec)) return {};
  const bool dvd = codec == "dvd";
  std::vector<TTargetValue> values{{rows::AudioCodec, dvd ? "AC3" : "MP2"}, {rows::AspectRatio, "Auto"}};
  const std::string system = LowerCase(rows.Value(rows::TVSystem));
  if (system == "pal" || system == "ntsc" || system == "film") {
    const bool pal = system == "pal";
    values.push_back({rows::VideoSize, dvd ? (pal ? "720x576" : "720x480") : (pal ? "352x288" : "352x240")});
    values.push_back({rows::FrameRate, pal ? "25 fps" : system == "ntsc" ? "29.97 fps" : "23.976 fps"});
    values.push_back({rows::VideoBitrate, dvd ? "6000k" : "1150k"});
  }
  return values;
}

std::string DestinationFolder(const std::string& destination) {
  if (destination.empty()) return {};
  std::error_code error;
  std::string folder = fs::absolute(fs::path(destination), error).string();
  if (error) folder = destination;
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

std::string OutputFileName(const std::string& destinationFolder, const std::string& inputFileName,
                           const std::string& extension) {
  const std::size_t slash = inputFileName.rfind('/');
  std::string name = slash == std::string::npos ? inputFileName : inputFileName.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.erase(dot);
  return destinationFolder + name + extension;
}

bool setformat(const TSettingsRows& rows, const std::string& destination, TQueue& queue,
               const TEncoderLookup& lookup, const std::vector<TSourceFacts>* facts, const TPresetLimits* limits) {
  const std::string folder = DestinationFolder(destination);
  if (folder.empty()) return false;
  TFormatSettings settings = ReadFormatSettings(rows, lookup);
  if (limits) SetTargetAudioLimits(settings, *limits);

  const std::size_t count = queue.Count();
  if (queue.outputs.size() < count) queue.outputs.resize(count);

  // No output may overwrite an input of the queue or the output of an earlier entry.
  std::set<std::string> taken;
  for (const TInputOptions& input : queue.inputs) taken.insert(PathKey(input.FileName));

  const FileEffects noEffects;
  for (std::size_t i = 0; i < count; ++i) {
    const FileEffects& effects = i < queue.effects.size() ? queue.effects[i] : noEffects;
    TOutputOptions& out = queue.outputs[i];
    out.Reset();
    out.FileName = FreeOutputName(OutputFileName(folder, queue.inputs[i].FileName, settings.Extension), taken);
    taken.insert(PathKey(out.FileName));
    TSourceFacts known;
    if (facts && i < facts->size()) known = (*facts)[i];
    known.FileName = queue.inputs[i].FileName;
    out.Options = BuildOptionText(settings, effects, &known);
    if (effects.hasWatermarks) out.VideoInputHook = true;
  }
  return true;
}

}  // namespace tellamo
