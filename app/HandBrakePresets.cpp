/*
 * Converts a HandBrake JSON preset file into Tellamo XML presets and imports them.
 * ReadHandBrakePresets parses the document and walks PresetList, descending into folders, and
 * hands each preset object to a TConverter. The converter reads the HandBrake keys section by
 * section and writes settings through TPresetWriter; each key it cannot carry over goes into a
 * NotTaken list with its reason. ImportHandBrakePresetFile writes the converted presets into the
 * user folder one by one, so a failing preset does not stop the others, and gathers a summary of
 * what was imported, left out and refused. The container chosen first decides which encoders and
 * subtitle modes later sections allow.
 */
#include "app/HandBrakePresets.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <cmath>
#include <optional>
#include <pugixml.hpp>
#include <sstream>

#include "profiles/PresetGrammar.h"
#include "profiles/ProfileError.h"

namespace tellamo {

namespace {

// Item lists written beside a setting as its "items" attribute. TPresetWriter::Set adds the chosen
// value when it is not among them.
constexpr const char* kRateControls = "Quality,Bitrate,Size";
constexpr const char* kX26xSpeeds = "ultrafast,superfast,veryfast,faster,fast,medium,slow,slower,veryslow";
constexpr const char* kH264Profiles = "Auto,Baseline (fast),Baseline,Main,High";
constexpr const char* kH264Levels = "Auto,1.3,2,2.1,3,3.1,3.2,4,4.1,4.2,5,5.1,5.2";
constexpr const char* kFrameRates = "Auto,15 fps,23.976 fps,24 fps,25 fps,29.97 fps,30 fps,50 fps,59.94 fps,60 fps";
constexpr const char* kFilterLevels = "Off,Light,Medium,Strong";
// Tellamo's volume scale: 256 % leaves the sound as it is.
constexpr double kUnchangedVolume = 256.0;

// A missing key or a non-string value gives an empty string, which the callers treat as not set.
std::string Text(const QJsonObject& o, const char* key) { return o.value(key).toString().toStdString(); }

// One line of printable text: control characters become spaces, at most `limit` bytes of whole
// characters.
std::string OneLine(const QString& text, int limit) {
  QString line;
  // Control characters and the Unicode line and paragraph separators become spaces. simplified()
  // then trims the ends and collapses runs of whitespace into one space.
  for (const QChar c : text) line += (c.category() == QChar::Other_Control || c == u'\u2028' || c == u'\u2029') ? u' ' : c;
  line = line.simplified();
  std::string bytes = line.toStdString();
  if (bytes.size() <= static_cast<std::size_t>(limit)) return bytes;
  // Cutting at `limit` would split a UTF-8 sequence if bytes[limit] is a continuation byte
  // (10xxxxxx), so the cut steps back to the sequence's first byte. With limit 5 on "abcdéf", é
  // fills bytes 4 and 5, bytes[5] is a continuation, so the cut becomes 4 and "abcd" is returned.
  std::size_t cut = static_cast<std::size_t>(limit);
  while (cut > 0 && (static_cast<unsigned char>(bytes[cut]) & 0xC0) == 0x80) --cut;
  return bytes.substr(0, cut);
}

// A number as the presets write it: no trailing zeros ("22", "22.5", "29.97").
std::string Number(double value) { return QString::number(value, 'g', 6).toStdString(); }

// Adds `value` to a comma-separated list unless it is there.
std::string WithItem(const std::string& items, const std::string& value) {
  // Compares each comma-separated item in place with `value`. The loop runs while at <= size, so a
  // trailing empty item is checked too. Items "Auto,Within" and value "Exact" give
  // "Auto,Within,Exact"; an empty list gives just the value.
  for (std::size_t at = 0; at <= items.size();) {
    const std::size_t end = std::min(items.find(',', at), items.size());
    if (items.compare(at, end - at, value) == 0) return items;
    at = end + 1;
  }
  return items.empty() ? value : items + "," + value;
}

class TPresetWriter {
 public:
  TPresetWriter() {
    FDoc.append_child(pugi::node_declaration).append_attribute("version") = "1.0";
    FRoot = FDoc.append_child("preset");
  }

  // Walks the slash-separated path from the root, reusing the first child of each name and
  // creating missing ones, so calls on "videosettings/..." share one element. A later call on the
  // same path overwrites the leaf's text. A non-empty `items` sets the leaf's items attribute to
  // that list, with `value` added when absent.
  void Set(const char* path, const std::string& value, const std::string& items = {}) {
    pugi::xml_node node = FRoot;
    std::string rest = path;
    for (std::size_t slash; (slash = rest.find('/')) != std::string::npos; rest = rest.substr(slash + 1)) {
      const std::string part = rest.substr(0, slash);
      pugi::xml_node child = node.child(part.c_str());
      node = child ? child : node.append_child(part.c_str());
    }
    pugi::xml_node leaf = node.child(rest.c_str());
    if (!leaf) leaf = node.append_child(rest.c_str());
    if (!items.empty()) {
      pugi::xml_attribute attribute = leaf.attribute("items");
      if (!attribute) attribute = leaf.append_attribute("items");
      attribute = WithItem(items, value).c_str();
    }
    leaf.text().set(value.c_str());
  }

  std::string Xml() const {
    std::ostringstream out;
    // Indents with two spaces and writes UTF-8; the declaration appended in the constructor comes
    // first.
    FDoc.save(out, "  ", pugi::format_default, pugi::encoding_utf8);
    return out.str();
  }

 private:
  pugi::xml_document FDoc;
  pugi::xml_node FRoot;
};

struct TVideoEncoder {
  std::string Codec;        // ours: "H.264", "H.265", ...
  std::string PixelFormat;  // for the 10- and 12-bit encoders
  bool Hardware = false;    // a graphics card's encoder, replaced by the software one
};

// Maps a HandBrake video encoder name by prefix and suffix. A "10bit" or "12bit" ending picks the
// pixel format. A hardware prefix lets a name ending in h264, or containing h265, hevc or av1, map
// to the software codec. "nvenc_h265_10bit" gives H.265, yuv420p10le and Hardware true;
// "x264_10bit" gives H.264 with yuv420p10le. A name that matches nothing gives nullopt.
std::optional<TVideoEncoder> VideoEncoderOf(const std::string& name) {
  const auto endsWith = [&name](const char* tail) { return name.ends_with(tail); };
  TVideoEncoder e;
  if (endsWith("10bit")) e.PixelFormat = "yuv420p10le";
  if (endsWith("12bit")) e.PixelFormat = "yuv420p12le";
  const bool hardware = name.starts_with("nvenc_") || name.starts_with("qsv_") || name.starts_with("vce_") ||
                        name.starts_with("mf_") || name.starts_with("vt_");
  if (name.starts_with("x264") || (hardware && endsWith("h264"))) {
    e.Codec = "H.264";
  } else if (name.starts_with("x265") || (hardware && (name.find("h265") != std::string::npos ||
                                                        name.find("hevc") != std::string::npos))) {
    e.Codec = "H.265";
  } else if (name.starts_with("svt_av1") || (hardware && name.find("av1") != std::string::npos)) {
    e.Codec = "AV1";
  } else if (name.starts_with("vp9")) {
    e.Codec = "VP9";
  } else if (name == "mpeg4") {
    e.Codec = "MPEG4";
  } else if (name == "mpeg2") {
    e.Codec = "MPEG-2";
  } else if (name == "theora") {
    e.Codec = "Libtheora";
  } else {
    return std::nullopt;
  }
  e.Hardware = hardware;
  return e;
}

// Ours for HandBrake's audio encoder; empty for one with no counterpart.
std::string AudioEncoderOf(const std::string& name) {
  // A substring test, so any name containing "aac" maps to AAC. The starts_with test for flac also
  // takes names with a suffix after it.
  if (name.find("aac") != std::string::npos) return "AAC";
  if (name == "mp3" || name == "lame") return "MP3";
  if (name == "mp2") return "MP2";
  if (name == "ac3") return "AC3";
  if (name == "eac3") return "E-AC3";
  if (name == "opus") return "Opus";
  if (name == "vorbis") return "Libvorbis";
  if (name.starts_with("flac")) return "FLAC";
  return {};
}

// Folds HandBrake's filter presets onto three levels. Any other preset, empty included, gives
// empty, which FilterLevel notes and replaces with Medium.
std::string Level3(const std::string& preset) {
  if (preset == "ultralight" || preset == "light") return "Light";
  if (preset == "medium") return "Medium";
  if (preset == "strong" || preset == "stronger" || preset == "verystrong") return "Strong";
  return {};
}

// One converter per preset object, used once by Collect. It reads only FIn and builds its XML in
// FOut.
class TConverter {
 public:
  explicit TConverter(const QJsonObject& preset) : FIn(preset) {}

  THandBrakePreset Convert() {
    THandBrakePreset out;
    // Name and description are flattened to one line and cut to 100 and 300 bytes; an empty one
    // gets a fixed text.
    out.Name = OneLine(FIn.value("PresetName").toString(), 100);
    if (out.Name.empty()) out.Name = "HandBrake preset";
    FOut.Set("name", out.Name);
    std::string description = OneLine(FIn.value("PresetDescription").toString(), 300);
    FOut.Set("description", description.empty() ? "Imported from HandBrake" : description);
    FOut.Set("imgindex", "1");
    // Order matters: Container sets FExtension and Video sets FCodec, which later sections use to
    // pick defaults and refuse what the container cannot hold.
    Container();
    Video();
    Picture();
    Audio();
    Subtitles();
    Unused();
    out.Xml = FOut.Xml();
    out.NotTaken = std::move(FNotTaken);
    return out;
  }

 private:
  void NotTaken(const char* key, const std::string& why) { FNotTaken.push_back(std::string(key) + " (" + why + ")"); }

  void Container() {
    const std::string format = Text(FIn, "FileFormat");
    // Only MP4, WebM and Matroska are kept; any other or missing format is written as .mkv and
    // noted. The extension is also its own items list.
    std::string extension = ".mkv";
    if (format == "av_mp4") extension = ".mp4";
    else if (format == "av_webm") extension = ".webm";
    else if (format != "av_mkv") NotTaken("FileFormat", (format.empty() ? "none" : format) + ", Matroska used");
    FOut.Set("generalsettings/fileextensions", extension, extension);
    FExtension = extension;
  }

  void Video() {
    const std::string name = Text(FIn, "VideoEncoder");
    std::optional<TVideoEncoder> encoder = VideoEncoderOf(name);
    if (!encoder) {
      NotTaken("VideoEncoder", (name.empty() ? "none" : name) + ", H.264 used");
      encoder = TVideoEncoder{"H.264", {}, false};
    }
    // WebM takes only VP9 or AV1 here, so any other codec, including the H.264 fallback for an
    // unknown name, becomes VP9.
    if (FExtension == ".webm" && encoder->Codec != "VP9" && encoder->Codec != "AV1") {
      NotTaken("VideoEncoder", name + " does not go into WebM, VP9 used");
      encoder = TVideoEncoder{"VP9", {}, false};
    }
    // A hardware name still maps to its codec; the note says the software encoder replaces the
    // card's.
    if (encoder->Hardware) NotTaken("VideoEncoder", name + ": the software " + encoder->Codec + " encoder used");
    FCodec = encoder->Codec;
    FOut.Set("videosettings/encoder", FCodec, FCodec);
    // The pixel-format list offers Auto beside the format chosen, e.g. "Auto,yuv420p10le".
    if (!encoder->PixelFormat.empty())
      FOut.Set("videosettings/pixelformat", encoder->PixelFormat, "Auto," + encoder->PixelFormat);

    // Type 1 with a positive VideoAvgBitrate is taken as an average bitrate. A missing type counts
    // as 2 (constant quality). Any other type, or 1 without a bitrate, falls back to constant
    // quality with a note.
    const int qualityType = FIn.value("VideoQualityType").toInt(2);
    const double bitrate = FIn.value("VideoAvgBitrate").toDouble();
    if (qualityType == 1 && bitrate > 0) {
      FOut.Set("videosettings/ratecontrol", "Bitrate", kRateControls);
      // Rounded and suffixed with k: 2500.4 gives "2500k".
      FOut.Set("videosettings/bitrate", Number(std::round(bitrate)) + "k", "Auto");
      FOut.Set("videosettings/pass2", FIn.value("VideoTwoPass").toBool() ? "1" : "0");
    } else {
      if (qualityType != 2) NotTaken("VideoQualityType", "a target size by HandBrake's old rule, constant quality used");
      FOut.Set("videosettings/ratecontrol", "Quality", kRateControls);
      // A slider value in 0..100 is written as given, e.g. 20.5 as "20.5". A missing value
      // (default -1) or one out of range gets 32 for AV1 and VP9 and 22 otherwise.
      const double quality = FIn.value("VideoQualitySlider").toDouble(-1);
      if (quality >= 0 && quality <= 100)
        FOut.Set("videosettings/quality", Number(quality));
      else
        FOut.Set("videosettings/quality", FCodec == "AV1" || FCodec == "VP9" ? "32" : "22");
    }

    // x264 and x265 take their preset names, SVT-AV1 and VP9 a number; a graphics card's
    // presets ("p4") mean nothing to either.
    const std::string speed = Text(FIn, "VideoPreset");
    const bool numericSpeed = FCodec == "AV1" || FCodec == "VP9";
    const bool x26x = FCodec == "H.264" || FCodec == "H.265";
    // For AV1 and VP9 the preset must be one or two digits. For H.264 and H.265 it must be in
    // kX26xSpeeds, since WithItem returns the list unchanged only when the name is already there,
    // or be placebo, which Set then appends to the items. Any other codec never fits, so a
    // non-empty preset is noted.
    const bool speedFits = numericSpeed ? !speed.empty() && speed.size() <= 2 &&
                                              speed.find_first_not_of("0123456789") == std::string::npos
                                        : x26x && (WithItem(kX26xSpeeds, speed) == kX26xSpeeds || speed == "placebo");
    if (speedFits)
      FOut.Set("videosettings/speed", speed, numericSpeed ? speed : kX26xSpeeds);
    else if (!speed.empty())
      NotTaken("VideoPreset", speed);

    const QString profile = FIn.value("VideoProfile").toString().toLower();
    // Only H.264 takes a profile; the name is lowered first, so "High" matches. An unknown H.264
    // profile, or any profile but auto for another codec, is noted instead.
    if (FCodec == "H.264" && !profile.isEmpty()) {
      const std::string ours = profile == "auto" ? "Auto" : profile == "baseline" ? "Baseline" : profile == "main" ? "Main"
                               : profile == "high" ? "High" : "";
      if (!ours.empty()) FOut.Set("videosettings/profile", ours, kH264Profiles);
      else NotTaken("VideoProfile", profile.toStdString());
    } else if (!profile.isEmpty() && profile != "auto") {
      NotTaken("VideoProfile", profile.toStdString());
    }
    std::string level = Text(FIn, "VideoLevel");
    // So "4.0" becomes "4" and matches kH264Levels, while "4.1" stays as it is.
    if (level.ends_with(".0")) level.resize(level.size() - 2);  // HandBrake writes "4.0" for level 4
    // Written only for H.264 and only when the value is auto or has the level form; anything else
    // but auto is noted.
    if (FCodec == "H.264" && (level == "auto" || MatchesPresetForm(TPresetForm::Level, level)))
      FOut.Set("videosettings/level", level == "auto" ? "Auto" : level, kH264Levels);
    else if (!level.empty() && level != "auto")
      NotTaken("VideoLevel", level);

    const std::string tune = Text(FIn, "VideoTune");
    if (!tune.empty() && tune != "none") NotTaken("VideoTune", tune);
    if (!Text(FIn, "VideoOptionExtra").empty()) NotTaken("VideoOptionExtra", "encoder options are not taken");
  }

  void Picture() {
    const std::string rate = Text(FIn, "VideoFramerate");
    // Empty, auto or "Same as source" keep the source rate. A rate of the frame-rate form gets "
    // fps" appended, e.g. "29.97" gives "29.97 fps", as kFrameRates lists it.
    if (rate.empty() || rate == "auto" || rate == "Same as source") {
      FOut.Set("videosettings/framerate", "Auto", kFrameRates);
    } else if (MatchesPresetForm(TPresetForm::FrameRate, rate)) {
      FOut.Set("videosettings/framerate", rate + " fps", kFrameRates);
      if (Text(FIn, "VideoFramerateMode") == "pfr") NotTaken("VideoFramerateMode", "a peak rate, kept as a constant rate");
    } else {
      NotTaken("VideoFramerate", rate);
    }

    const int width = FIn.value("PictureWidth").toInt(), height = FIn.value("PictureHeight").toInt();
    // Both sides must be positive and at most 16384. The size is then a box the picture fits
    // within, enlarged only if HandBrake allowed upscaling. Otherwise the source size is kept,
    // with a note when either side was set.
    if (width > 0 && height > 0 && width <= 16384 && height <= 16384) {
      const std::string size = std::to_string(width) + "x" + std::to_string(height);
      FOut.Set("videosettings/size", size, "Auto");
      FOut.Set("videosettings/fit", "Within", "Within,Exact,Pad");
      FOut.Set("videosettings/upscale", FIn.value("PictureAllowUpscaling").toBool() ? "1" : "0");
    } else {
      if (width > 0 || height > 0) NotTaken("PictureWidth/PictureHeight", "a limit on one side only, the source's size kept");
      FOut.Set("videosettings/size", "Auto", "Auto");
    }

    const std::string deinterlace = Text(FIn, "PictureDeinterlaceFilter");
    // Stays Auto when no deinterlace filter is named. A named filter becomes Bob when its preset
    // mentions bob, and On when comb detection is off. The result is read again by the detelecine
    // check at the end.
    std::string ours = "Auto";
    if (deinterlace == "off") {
      ours = "Off";
    } else if (!deinterlace.empty()) {
      const std::string preset = Text(FIn, "PictureDeinterlacePreset");
      if (preset.find("bob") != std::string::npos) ours = "Bob";
      else if (Text(FIn, "PictureCombDetectPreset") == "off") ours = "On";
    }
    FOut.Set("videosettings/deinterlace", ours, "Auto,On,Off,Bob");

    // HandBrake's crop modes: 0 automatic, 1 conservative, 2 none, 3 custom; older files say
    // PictureAutoCrop.
    const QJsonValue cropMode = FIn.value("PictureCropMode");
    // When PictureCropMode is present, modes 0 and 1 mean automatic crop and 2 or 3 do not.
    // Without it, PictureAutoCrop decides, defaulting to true when missing.
    bool autoCrop = cropMode.isUndefined() ? FIn.value("PictureAutoCrop").toBool(true) : cropMode.toInt() <= 1;
    if (!cropMode.isUndefined() && cropMode.toInt() == 3) NotTaken("PictureCropMode", "a custom crop: set it per file in the effects editor");
    FOut.Set("videosettings/autocrop", autoCrop ? "1" : "0");

    FilterLevel("PictureDenoiseFilter", "PictureDenoisePreset", "videosettings/denoise");
    FilterLevel("PictureSharpenFilter", "PictureSharpenPreset", "videosettings/sharpen");
    const std::string deblock = Text(FIn, "PictureDeblockPreset");
    if (!deblock.empty()) FOut.Set("videosettings/deblock", deblock == "off" ? "0" : "1");
    if (FIn.value("VideoGrayScale").toBool()) FOut.Set("videosettings/grayscale", "1");
    const std::string rotate = Text(FIn, "PictureRotate");
    if (!rotate.empty() && rotate != "angle=0:hflip=0" && rotate != "0") NotTaken("PictureRotate", rotate);
    const std::string detelecine = Text(FIn, "PictureDetelecine");
    // Noted only when deinterlacing stayed Auto.
    if (detelecine == "off" && ours == "Auto") NotTaken("PictureDetelecine", "off: telecined film is still put back together");
  }

  // A missing filter key leaves the setting unwritten, and "off" writes Off. Any other filter maps
  // its preset through Level3, and an unknown preset is noted and becomes Medium. E.g. filter
  // "nlmeans" with preset "ultralight" gives Light.
  void FilterLevel(const char* filterKey, const char* presetKey, const char* path) {
    const std::string filter = Text(FIn, filterKey);
    if (filter.empty()) return;
    std::string level = filter == "off" ? "Off" : Level3(Text(FIn, presetKey));
    if (level.empty()) {
      NotTaken(presetKey, Text(FIn, presetKey) + ", Medium used");
      level = "Medium";
    }
    FOut.Set(path, level, kFilterLevels);
  }

  void Audio() {
    const std::string tracks = Text(FIn, "AudioTrackSelectionBehavior");
    const QJsonArray list = FIn.value("AudioList").toArray();
    // With no tracks selected or no audio setting listed, the default encoder is still written and
    // audio is disabled.
    if (tracks == "none" || list.isEmpty()) {
      FOut.Set("audiosettings/audioencoder", DefaultAudio(), DefaultAudio());
      FOut.Set("audiosettings/disable", "1");
      return;
    }
    const QJsonObject first = list.first().toObject();
    std::string encoderName = Text(first, "AudioEncoder");
    // A passthrough ("copy..." name) takes the fallback encoder and sets audiocopy to Auto instead
    // of Never.
    const bool copy = encoderName.starts_with("copy");
    if (copy) encoderName = Text(FIn, "AudioEncoderFallback");
    std::string encoder = AudioEncoderOf(encoderName);
    // An unknown encoder, or one the container cannot hold, falls back to Opus for WebM and AAC
    // otherwise; FLAC in an MP4 becomes AAC.
    if (encoder.empty() || !FitsContainer(encoder)) {
      NotTaken("AudioEncoder", (encoderName.empty() ? "none" : encoderName) + ", " + DefaultAudio() + " used");
      encoder = DefaultAudio();
    }
    FOut.Set("audiosettings/audioencoder", encoder, encoder);
    FOut.Set("audiosettings/audiocopy", copy ? "Auto" : "Never", "Auto,Never");
    if (list.size() > 1) NotTaken("AudioList", "only the first audio setting is used, " + std::to_string(list.size() - 1) + " more");

    const double bitrate = first.value("AudioBitrate").toDouble();
    // FLAC gets no bitrate; others get the value rounded and suffixed with k.
    if (bitrate > 0 && encoder != "FLAC") FOut.Set("audiosettings/audiobitrate", Number(std::round(bitrate)) + "k", "96k,128k,160k,192k,256k,320k");

    const std::string mixdown = Text(first, "AudioMixdown");
    std::string channels = "Source";
    // left_only and right_only become Mono, and the dpl1 and dpl2 mixes become plain stereo. Any
    // other mixdown keeps the source's channels.
    if (mixdown == "mono" || mixdown == "left_only" || mixdown == "right_only") channels = "Mono";
    else if (mixdown == "stereo" || mixdown == "dpl1" || mixdown == "dpl2") channels = "Stereo";
    if (mixdown == "dpl1" || mixdown == "dpl2") NotTaken("AudioMixdown", mixdown + ", plain stereo used");
    FOut.Set("audiosettings/channel", channels, "Mono,Stereo,Source");

    // HandBrake gives kHz ("48", "44.1") or "auto".
    const QString rate = first.value("AudioSamplerate").toString();
    bool ok = false;
    const double kHz = rate.toDouble(&ok);
    // kHz to Hz, e.g. "44.1" gives 44100. "auto" fails to parse and leaves the rate unwritten.
    if (ok && kHz >= 8 && kHz <= 192) FOut.Set("audiosettings/samplerate", std::to_string(static_cast<int>(std::lround(kHz * 1000))), "44100,48000");
    const double gain = first.value("AudioTrackGainSlider").toDouble();
    // Decibels to the percent scale where 256% is unchanged: 256·10^(gain/20). +6 dB gives about
    // 511% and -6 dB about 128%. A gain of zero, or one outside ±20 dB, writes nothing.
    if (gain != 0 && gain >= -20 && gain <= 20)
      FOut.Set("audiosettings/volume", std::to_string(std::lround(kUnchangedVolume * std::pow(10.0, gain / 20))) + "%", "256%");

    const QJsonArray languages = FIn.value("AudioLanguageList").toArray();
    const std::string language = languages.isEmpty() ? std::string() : languages.first().toString().toStdString();
    // All tracks when HandBrake picks all. Otherwise the first listed language, if it has the
    // language form and is not "und", selects by language; else the first track.
    if (tracks == "all") {
      FOut.Set("audiosettings/audiotracks", "All", "First,All,Language");
    } else if (!language.empty() && language != "und" && MatchesPresetForm(TPresetForm::Language, language)) {
      FOut.Set("audiosettings/audiotracks", "Language", "First,All,Language");
      FOut.Set("audiosettings/language", language, language);
    } else {
      FOut.Set("audiosettings/audiotracks", "First", "First,All,Language");
    }
    FOut.Set("audiosettings/disable", "0");
  }

  std::string DefaultAudio() const { return FExtension == ".webm" ? "Opus" : "AAC"; }

  // WebM holds only Opus or Vorbis, MP4 anything but Vorbis and FLAC, and Matroska anything.
  bool FitsContainer(const std::string& encoder) const {
    if (FExtension == ".webm") return encoder == "Opus" || encoder == "Libvorbis";
    if (FExtension == ".mp4") return encoder != "Libvorbis" && encoder != "FLAC";
    return true;
  }

  void Subtitles() {
    const std::string tracks = Text(FIn, "SubtitleTrackSelectionBehavior");
    const std::string burn = Text(FIn, "SubtitleBurnBehavior");
    std::string ours = "None";
    // Burning wins over copying. Copying is not offered for WebM, which then gets None.
    if (burn == "first" || burn == "foreign_first") ours = "Burn first";
    else if (tracks == "first" || tracks == "all") ours = FExtension == ".webm" ? "None" : "Copy";
    if (burn == "foreign" || burn == "foreign_first") NotTaken("SubtitleBurnBehavior", "foreign-audio subtitles are not searched");
    FOut.Set("generalsettings/subtitles", ours, "None,Copy,Burn first");
  }

  // Settings that change the output and have no counterpart here.
  void Unused() {
    if (FIn.value("ChapterMarkers").toBool() && FExtension == ".webm") NotTaken("ChapterMarkers", "WebM keeps no chapters");
    if (FIn.value("VideoTurboTwoPass").toBool()) NotTaken("VideoTurboTwoPass", "the first pass runs at the chosen speed");
    const QString custom = FIn.value("VideoColorMatrixCode").toString();
    // toInt gives 0 for a missing or non-numeric value, so only a non-zero numeric code is noted.
    if (FIn.value("VideoColorMatrixCode").toInt() != 0) NotTaken("VideoColorMatrixCode", custom.toStdString());
    const std::string colorspace = Text(FIn, "PictureColorspacePreset");
    if (!colorspace.empty() && colorspace != "off") NotTaken("PictureColorspacePreset", colorspace);
    const std::string chroma = Text(FIn, "PictureChromaSmoothPreset");
    if (!chroma.empty() && chroma != "off") NotTaken("PictureChromaSmoothPreset", chroma);
  }

  // A reference, so the converter must not outlive the preset object it was given.
  const QJsonObject& FIn;
  TPresetWriter FOut;
  std::vector<std::string> FNotTaken;
  std::string FExtension, FCodec;
};

// Walks the list depth first in file order. It descends into entries marked Folder and converts
// every other non-empty object; non-object entries become empty objects and are skipped.
void Collect(const QJsonArray& list, int depth, std::vector<THandBrakePreset>& out) {
  if (depth > 16) return;  // folders nested deeper than anyone makes them
  for (const QJsonValue& entry : list) {
    const QJsonObject o = entry.toObject();
    if (o.isEmpty()) continue;
    if (o.value("Folder").toBool()) {
      Collect(o.value("ChildrenArray").toArray(), depth + 1, out);
      continue;
    }
    out.push_back(TConverter(o).Convert());
  }
}

}  // namespace

bool LooksLikeHandBrakePresets(const QByteArray& bytes) {
  // A quick sniff only: whether the first 256 bytes, once whitespace is trimmed, start with '{'.
  // ReadHandBrakePresets does the real parse.
  const QByteArray start = bytes.left(256).trimmed();
  return start.startsWith('{');
}

std::vector<THandBrakePreset> ReadHandBrakePresets(const QByteArray& bytes, const std::string& shownName) {
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
  // A parse failure reports QJsonParseError's byte offset. A document whose root object has no
  // PresetList array, or whose lists yield no preset, is refused too.
  if (doc.isNull())
    throw TProfileError(shownName + ": no HandBrake preset file (JSON error at byte " + std::to_string(error.offset) +
                        ": " + error.errorString().toStdString() + ")");
  const QJsonObject root = doc.object();
  if (!root.value("PresetList").isArray()) throw TProfileError(shownName + ": no HandBrake preset file (no \"PresetList\")");
  std::vector<THandBrakePreset> presets;
  Collect(root.value("PresetList").toArray(), 0, presets);
  if (presets.empty()) throw TProfileError(shownName + ": the HandBrake preset file holds no preset");
  return presets;
}

THandBrakeImport ImportHandBrakePresetFile(const std::string& userFolder, const std::string& file,
                                           const TConfirmReplace& confirm) {
  const std::string bytes = ReadPresetBytes(file);
  const std::vector<THandBrakePreset> presets =
      ReadHandBrakePresets(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())), file);
  THandBrakeImport result;
  std::string imported, notTaken, failed;
  // Each preset is written on its own: a TProfileError from one is collected in `failed` and the
  // loop goes on.
  for (const THandBrakePreset& preset : presets) {
    try {
      // The shown name joins file and preset name, so messages point at the preset.
      result.Written.push_back(ImportPresetBytes(userFolder, preset.Xml, file + " (" + preset.Name + ")", confirm));
      imported += (imported.empty() ? "" : ", ") + preset.Name;
      if (!preset.NotTaken.empty()) {
        notTaken += "\n" + preset.Name + ": ";
        for (std::size_t i = 0; i < preset.NotTaken.size(); ++i) notTaken += (i ? "; " : "") + preset.NotTaken[i];
      }
    } catch (const TProfileError& e) {
      failed += std::string("\n") + e.what();
    }
  }
  // Throws only when none was written, listing every failure. Otherwise the message lists the
  // imported names, then each preset's notes, then the failures.
  if (result.Written.empty()) throw TProfileError("No preset of " + file + " was imported:" + failed);
  result.Message = "Imported from HandBrake into \"User Defined\": " + imported + ".";
  if (!notTaken.empty()) result.Message += "\n\nSettings without a counterpart in Tellamo, left out:" + notTaken;
  if (!failed.empty()) result.Message += "\n\nNot imported:" + failed;
  return result;
}

}  // namespace tellamo
