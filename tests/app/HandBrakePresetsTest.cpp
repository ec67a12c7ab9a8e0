// HandBrake's preset files (JSON, written here in HandBrake's documented layout) imported as
// presets of ours: the settings that have a counterpart reach the preset and the converted file,
// the others are named in the import message, and untrusted values never reach the option text.
#include <gtest/gtest.h>

#include <QFile>
#include <filesystem>
#include <pugixml.hpp>

#include "AppTestSupport.h"
#include "app/HandBrakePresets.h"
#include "common/Fixtures.h"
#include "common/Probe.h"
#include "profiles/ProfileError.h"

using namespace tellamo;

namespace tellamo::app::testing {
namespace {

namespace fs = std::filesystem;
using tellamo::testing::RunCommand;
using tellamo::testing::ShellQuote;

// A preset file of HandBrake's with one preset whose fields are `fields` (JSON members).
std::string HandBrakeFile(const std::string& fields) {
  // Wraps the given members in a one-entry "PresetList" array, with the version keys after the
  // list, so `fields` must be JSON members joined by commas with no trailing comma.
  return "{\n  \"PresetList\": [\n    {\n" + fields +
         "\n    }\n  ],\n  \"VersionMajor\": 47,\n  \"VersionMicro\": 0,\n  \"VersionMinor\": 0\n}\n";
}

// One mapping case: a label for the trace, the preset's JSON members, the values the imported XML
// must hold, and the HandBrake keys the import must report as left out.
struct TMapping {
  const char* Label;
  std::string Fields;
  // Each path is read with Field, starting at the document element, so "videosettings/encoder"
  // means <preset><videosettings><encoder>.
  std::vector<std::pair<const char*, const char*>> Expected;  // path below <preset> -> value
  // Must match the import's NotTaken list in count, and each key must start one of its entries,
  // followed by " (".
  std::vector<const char*> NotTaken;                          // the keys named as left out
};

// Follows the slash-separated path from the document element and returns that element's text; a
// missing element is pugixml's null node, so an absent setting compares as an empty string rather
// than failing here.
std::string Field(const pugi::xml_document& doc, const std::string& path) {
  return doc.document_element().first_element_by_path(path.c_str()).text().as_string();
}

TEST(HandBrakePresets, SettingsMapToTheirCounterparts) {
  const std::vector<TMapping> cases = {
      {"x264 constant quality in MP4",
       R"("PresetName": "Fast 1080p30", "FileFormat": "av_mp4", "VideoEncoder": "x264",
          "VideoQualityType": 2, "VideoQualitySlider": 22.0, "VideoPreset": "fast", "VideoProfile": "main",
          "VideoLevel": "4.0", "VideoFramerate": "30", "VideoFramerateMode": "pfr",
          "PictureWidth": 1920, "PictureHeight": 1080, "PictureDeinterlaceFilter": "decomb",
          "PictureCombDetectPreset": "default", "PictureCropMode": 0,
          "AudioTrackSelectionBehavior": "first", "AudioList": [{"AudioEncoder": "av_aac", "AudioBitrate": 160,
          "AudioMixdown": "stereo", "AudioSamplerate": "auto"}], "SubtitleTrackSelectionBehavior": "none")",
       {{"generalsettings/fileextensions", ".mp4"}, {"videosettings/encoder", "H.264"},
        {"videosettings/ratecontrol", "Quality"}, {"videosettings/quality", "22"}, {"videosettings/speed", "fast"},
        {"videosettings/profile", "Main"}, {"videosettings/level", "4"}, {"videosettings/framerate", "30 fps"},
        {"videosettings/size", "1920x1080"}, {"videosettings/fit", "Within"}, {"videosettings/deinterlace", "Auto"},
        {"videosettings/autocrop", "1"}, {"audiosettings/audioencoder", "AAC"}, {"audiosettings/audiobitrate", "160k"},
        {"audiosettings/channel", "Stereo"}, {"audiosettings/audiotracks", "First"},
        {"generalsettings/subtitles", "None"}},
       {"VideoFramerateMode"}},
      {"x265 10-bit at an average bit rate in two passes, Matroska, all tracks",
       R"("PresetName": "HEVC archive", "FileFormat": "av_mkv", "VideoEncoder": "x265_10bit",
          "VideoQualityType": 1, "VideoAvgBitrate": 4000, "VideoTwoPass": true, "VideoPreset": "slow",
          "VideoOptionExtra": "pools=none:--output /etc/passwd", "PictureDeinterlaceFilter": "off",
          "PictureCropMode": 2, "PictureDenoiseFilter": "nlmeans", "PictureDenoisePreset": "ultralight",
          "AudioTrackSelectionBehavior": "all", "AudioList": [{"AudioEncoder": "opus", "AudioBitrate": 256,
          "AudioMixdown": "5point1", "AudioSamplerate": "48", "AudioTrackGainSlider": -6.0},
          {"AudioEncoder": "copy:ac3"}], "SubtitleTrackSelectionBehavior": "all")",
       {{"generalsettings/fileextensions", ".mkv"}, {"videosettings/encoder", "H.265"},
        {"videosettings/pixelformat", "yuv420p10le"}, {"videosettings/ratecontrol", "Bitrate"},
        {"videosettings/bitrate", "4000k"}, {"videosettings/pass2", "1"}, {"videosettings/speed", "slow"},
        {"videosettings/deinterlace", "Off"}, {"videosettings/autocrop", "0"}, {"videosettings/denoise", "Light"},
        {"audiosettings/audioencoder", "Opus"}, {"audiosettings/channel", "Source"},
        {"audiosettings/samplerate", "48000"}, {"audiosettings/volume", "128%"}, {"audiosettings/audiotracks", "All"},
        {"generalsettings/subtitles", "Copy"}},
       {"VideoOptionExtra", "AudioList"}},
      {"SVT-AV1 in WebM, by language, copy with a fallback",
       R"("PresetName": "AV1 web", "FileFormat": "av_webm", "VideoEncoder": "svt_av1", "VideoQualityType": 2,
          "VideoQualitySlider": 30, "VideoPreset": "8", "AudioLanguageList": ["deu", "eng"],
          "AudioList": [{"AudioEncoder": "copy", "AudioBitrate": 128, "AudioMixdown": "mono"}],
          "AudioEncoderFallback": "opus", "SubtitleBurnBehavior": "first", "SubtitleTrackSelectionBehavior": "first")",
       {{"generalsettings/fileextensions", ".webm"}, {"videosettings/encoder", "AV1"}, {"videosettings/speed", "8"},
        {"videosettings/quality", "30"}, {"audiosettings/audioencoder", "Opus"}, {"audiosettings/audiocopy", "Auto"},
        {"audiosettings/channel", "Mono"}, {"audiosettings/audiotracks", "Language"}, {"audiosettings/language", "deu"},
        {"generalsettings/subtitles", "Burn first"}},
       {}},
      {"a graphics card's encoder and things without a counterpart",
       R"("PresetName": "NVENC 720p", "FileFormat": "av_mp4", "VideoEncoder": "nvenc_h265", "VideoQualityType": 2,
          "VideoQualitySlider": 28, "VideoPreset": "p4", "VideoTune": "film", "PictureWidth": 1280,
          "PictureHeight": 0, "PictureCropMode": 3, "AudioList": [{"AudioEncoder": "truehd", "AudioBitrate": 0,
          "AudioMixdown": "dpl2"}])",
       {{"videosettings/encoder", "H.265"}, {"videosettings/size", "Auto"}, {"videosettings/autocrop", "0"},
        {"audiosettings/audioencoder", "AAC"}, {"audiosettings/channel", "Stereo"}},
       {"VideoEncoder", "VideoPreset", "VideoTune", "PictureWidth/PictureHeight", "PictureCropMode", "AudioEncoder",
        "AudioMixdown"}},
      {"no audio",
       R"("PresetName": "Silent", "FileFormat": "av_mkv", "VideoEncoder": "vp9", "VideoQualitySlider": 33,
          "AudioTrackSelectionBehavior": "none", "AudioList": [])",
       {{"videosettings/encoder", "VP9"}, {"audiosettings/disable", "1"}},
       {}},
  };
  for (const TMapping& c : cases) {
    SCOPED_TRACE(c.Label);
    const std::string json = HandBrakeFile(c.Fields);
    // Detection must accept the text before it is read, as the window decides from the same bytes
    // which importer to use.
    ASSERT_TRUE(LooksLikeHandBrakePresets(QByteArray::fromStdString(json)));
    // "hb.json" is the name the reader is given; the refusal test shows it is quoted in errors.
    const std::vector<THandBrakePreset> presets = ReadHandBrakePresets(QByteArray::fromStdString(json), "hb.json");
    ASSERT_EQ(presets.size(), 1u);
    pugi::xml_document doc;
    // A parse failure prints the whole XML, so a malformed preset is visible at once.
    ASSERT_TRUE(doc.load_string(presets[0].Xml.c_str())) << presets[0].Xml;
    for (const auto& [path, value] : c.Expected) EXPECT_EQ(Field(doc, path), value) << path << "\n" << presets[0].Xml;
    std::string notTaken;
    // The left-out entries are joined with newlines so that one string can be searched and also
    // printed when a check fails.
    for (const std::string& n : presets[0].NotTaken) notTaken += n + "\n";
    // The exact count catches extra left-out keys, which the per-key search below would not
    // notice.
    EXPECT_EQ(presets[0].NotTaken.size(), c.NotTaken.size()) << notTaken;
    for (const char* key : c.NotTaken) EXPECT_NE(notTaken.find(std::string(key) + " ("), std::string::npos) << key;
    // Free-form encoder options never reach the preset.
    EXPECT_EQ(presets[0].Xml.find("passwd"), std::string::npos);
  }
}

// Three texts that are not a usable preset list: JSON cut off after "[", an object without
// "PresetList", and a folder whose children are empty.
TEST(HandBrakePresets, FilesThatAreNoPresetListAreRefused) {
  const std::pair<const char*, const char*> cases[] = {
      {"{\"PresetList\": [", "JSON error"},
      {"{\"Presets\": []}", "no \"PresetList\""},
      {"{\"PresetList\": [{\"Folder\": true, \"ChildrenArray\": []}]}", "holds no preset"},
  };
  // Each text must throw TProfileError whose message names both the file and the reason. Returning
  // normally counts as a failure.
  for (const auto& [text, reason] : cases) {
    SCOPED_TRACE(text);
    try {
      ReadHandBrakePresets(QByteArray(text), "broken.json");
      // Reached only when the reader returned presets instead of throwing.
      ADD_FAILURE() << "accepted";
    } catch (const TProfileError& e) {
      EXPECT_NE(std::string(e.what()).find("broken.json"), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(reason), std::string::npos) << e.what();
    }
  }
  // An XML preset of our own is not taken for a HandBrake file, so detection does not claim every
  // file it is given.
  EXPECT_FALSE(LooksLikeHandBrakePresets("<?xml version=\"1.0\"?><preset/>"));
}

// The window imports every preset of a HandBrake export (folders too), says what it left out,
// and the imported preset converts a clip as HandBrake's preset would have.
TEST(HandBrakePresets, TheWindowImportsThemAndTheyConvert) {
  TFakeEncoder encoder;
  TFakePower power;
  TMessageLog messages;
  // Fake encoder, power and message sink keep the window from encoding. Messages are collected so
  // that the import's single report can be checked.
  MainWindowOptions o = FolderOptions(WorkingFolder(true));
  const std::string user = tellamo::testing::TempDir() + "/hb_user";
  fs::remove_all(user);
  o.PresetFolders = {user, o.WorkingDir.toStdString() + "/profile"};
  o.Encoder = &encoder;
  o.Power = &power;
  o.Messages = messages.Function();
  MainWindow form(o);

  // The space in the file name makes sure a path with spaces imports.
  const std::string file = tellamo::testing::TempDir() + "/exported by handbrake.json";
  // A folder holding one preset, plus a top-level preset whose name carries "/../.." and a
  // newline, to check that folders are walked and that names cannot turn into paths.
  tellamo::testing::WriteText(
      file, R"({"PresetList": [
        {"Folder": true, "PresetName": "My Presets", "ChildrenArray": [
          {"PresetName": "Small 240p", "FileFormat": "av_mkv", "VideoEncoder": "x264", "VideoQualityType": 2,
           "VideoQualitySlider": 30, "VideoPreset": "veryfast", "PictureWidth": 160, "PictureHeight": 120,
           "VideoFramerate": "10", "VideoFramerateMode": "cfr", "AudioList": [{"AudioEncoder": "mp3",
           "AudioBitrate": 96, "AudioMixdown": "mono", "AudioSamplerate": "22.05"}], "VideoTune": "animation"}]},
        {"PresetName": "Second/../..\nname", "FileFormat": "av_mp4", "VideoEncoder": "mpeg4",
         "VideoQualityType": 1, "VideoAvgBitrate": 800, "AudioList": [{"AudioEncoder": "av_aac"}]}],
       "VersionMajor": 47})");
  // Both presets are imported in one call, so a single message must report them.
  ASSERT_TRUE(form.ImportPresetFile(QString::fromStdString(file)));
  ASSERT_EQ(messages.Shown.size(), 1u);
  const std::string message = messages.Shown[0].Text.toStdString();
  // The newline in the second name appears as a space in the message, while the slashes stay as
  // written.
  EXPECT_NE(message.find("Imported from HandBrake into \"User Defined\": Small 240p, Second/../.. name."),
            std::string::npos)
      << message;
  // Left-out keys are prefixed with their preset's name, so entries from several presets can be
  // told apart.
  EXPECT_NE(message.find("Small 240p: VideoTune (animation)"), std::string::npos) << message;
  const std::string small = user + "/User Defined/Small 240p.xml";
  ASSERT_TRUE(fs::exists(small));
  // The first imported preset becomes the session's selected file.
  EXPECT_EQ(form.Session().selectedfile, small);
  int files = 0;
  // Only regular files are counted, so any folder created from the second name would not be
  // counted.
  for (const auto& entry : fs::directory_iterator(user + "/User Defined")) files += entry.is_regular_file();
  // Two files means the second preset was written inside "User Defined" under a name with no path
  // parts.
  EXPECT_EQ(files, 2);  // the second preset's name made no path of its own

  // The imported preset converts: H.264 within 160x120 at 10 fps, mono MP3 at 22.05 kHz, Matroska.
  const std::string dir = tellamo::testing::TempDir() + "/hb_convert";
  // A fresh, empty folder, so the probe below reads only this run's output.
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::string log;
  // Runs the command-line tool with the imported preset file; stderr is merged into `log`, which
  // is printed if the exit code is not 0.
  ASSERT_EQ(RunCommand(ShellQuote(tellamo::testing::BinDir() + "/tellamo-cli") + " --profile " + ShellQuote(small) +
                           " -o " + ShellQuote(dir) + " " + ShellQuote(tellamo::testing::VideoAudioMp4()) + " 2>&1",
                       &log),
            0)
      << log;
  // The converted file is expected at av.mkv; the Matroska extension comes from the preset's
  // "av_mkv".
  const tellamo::testing::ProbeResult probe = tellamo::testing::Probe(dir + "/av.mkv");
  ASSERT_TRUE(probe.ok) << probe.error << log;
  const auto* video = probe.First("video");
  const auto* audio = probe.First("audio");
  ASSERT_NE(video, nullptr);
  ASSERT_NE(audio, nullptr);
  EXPECT_EQ(video->Codec(), "h264");
  EXPECT_EQ(video->Int("width"), 160);
  EXPECT_EQ(video->Int("height"), 120);
  // The preset's "10" with constant frame rate must give exactly 10 frames per second.
  EXPECT_EQ(video->Str("avg_frame_rate"), "10/1");
  EXPECT_EQ(audio->Codec(), "mp3");
  EXPECT_EQ(audio->Int("channels"), 1);
  // HandBrake's "22.05" kHz must arrive as a sample rate of 22050 Hz.
  EXPECT_EQ(audio->Int("sample_rate"), 22050);
}

}  // namespace
}  // namespace tellamo::app::testing
