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

#include "profiles/ProfileError.h"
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
constexpr std::array<TVideoCodecName, 18> kVideoCodecs = {{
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
}};

struct TAudioCodecName {
  TACodec Codec;
  const char* Name;
};

constexpr std::array<TAudioCodecName, 6> kAudioCodecs = {{
    {TACodec::MP3, "MP3"},
    {TACodec::AAC, "AAC"},
    {TACodec::MP2, "MP2"},
    {TACodec::WMA8, "WMA8"},
    {TACodec::pcm_s16le, "pcm_s16le"},
    {TACodec::Libvorbis, "Libvorbis"},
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
  }
  return {};
}

std::string BuildCropFilter(const FileEffects& effects) {
  char text[80];
  std::snprintf(text, sizeof text, "crop=%d:%d:%d:%d", effects.cropWidth, effects.cropHeight,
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
  if (rows.Checked(rows::DisableAudio)) s.H264 += " -an";

  s.AudioBitrate = rows.Value(rows::AudioBitrate);
  s.SampleRate = rows.Value(rows::SampleRate);
  s.Channels = std::to_string(rows.ItemIndex(rows::Channels) + 1);
  s.Volume = CutVolumeUnit(rows.Value(rows::Volume));
  s.TVSystem = rows.Value(rows::TVSystem);
  s.Extension = rows.Value(rows::FileExtensions);
  // Pick-from-list rows of elements a preset may leave out: the chosen item of a shown row.
  if (rows.Visible(rows::PixelFormat)) s.PixelFormat = UnlessAuto(rows.Row(rows::PixelFormat).SelectedItem());
  if (rows.Visible(rows::Hdr)) s.Hdr = rows.Row(rows::Hdr).SelectedItem();
  return s;
}

std::string BuildOptionText(const TFormatSettings& s, const FileEffects& effects) {
  std::string options;
  const auto piece = [&options](const std::string& text) { options += ' ' + text; };

  if (s.VideoCodec == "divx") {
    piece("-c:v mpeg4 -tag:v DIVX -vstrict unofficial");
    if (s.FrameRate.empty()) piece("-r 15000/1001");
  } else if (IsDiscTarget(s.VideoCodec)) {
    piece("-target " + LowerCase(s.TVSystem) + "-" + s.VideoCodec);
  } else {
    piece("-c:v " + s.VideoCodec);
  }

  // The crop is in source pixels. The engine scales to the -s size before the -vf chain, so with
  // a frame size the crop would cut the scaled picture (another area, or a crop larger than the
  // picture that fails the conversion): the scale follows the crop inside the chain instead.
  const bool scaleAfterCrop = effects.hasCrop && !s.FrameSize.empty() && !IsDiscTarget(s.VideoCodec);

  if (!IsDiscTarget(s.VideoCodec)) {
    piece("-c:a " + s.AudioCodec);
    if (!s.FrameRate.empty()) piece("-r " + s.FrameRate);
    if (!s.VideoBitrate.empty()) piece("-b:v " + s.VideoBitrate);
    if (!s.H264.empty()) piece(s.H264);
    if (!s.FrameSize.empty() && !scaleAfterCrop) piece("-s " + s.FrameSize);
    if (!s.Aspect.empty()) piece("-aspect " + s.Aspect);
    if (!s.PixelFormat.empty()) piece("-pix_fmt " + s.PixelFormat);
  }
  if (s.Hdr == "Keep") piece("-hdr keep");
  if (s.Hdr == "SDR") piece("-hdr sdr");

  if (!s.AudioBitrate.empty()) piece("-b:a " + s.AudioBitrate);
  if (!s.SampleRate.empty()) piece("-ar " + s.SampleRate);
  piece("-ac " + s.Channels);
  if (!s.Volume.empty()) piece("-vol " + s.Volume);

  if (effects.hasCrop)
    piece("-vf " + BuildCropFilter(effects) + (scaleAfterCrop ? ",scale=size=" + s.FrameSize : std::string()));
  return options;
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
               const TEncoderLookup& lookup) {
  const std::string folder = DestinationFolder(destination);
  if (folder.empty()) return false;
  const TFormatSettings settings = ReadFormatSettings(rows, lookup);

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
    out.Options = BuildOptionText(settings, effects);
    if (effects.hasWatermarks) out.VideoInputHook = true;
  }
  return true;
}

}  // namespace tellamo
