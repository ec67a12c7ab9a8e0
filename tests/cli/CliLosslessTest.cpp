// Archive outputs through tellamo-cli: the FFV1 presets, the proof that a lossless output decodes
// to what went into its encoders (and the failure when it does not), the framemd5 sidecar checked
// against the ffmpeg program's own, the streams' ENCODER tags, and the real clients MediaConch and
// MediaInfo on the Matroska and WebM outputs.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "CliRun.h"
#include "common/Probe.h"
#include "common/ShippedPresets.h"

extern "C" {
#include <libavcodec/version.h>
}

using namespace tellamo::testing;
namespace fs = std::filesystem;

namespace {

// H.264 pictures (a source whose ENCODER tag names libx264) with 16-bit PCM sound, Matroska.
std::string PcmSource() {
  return MakeMedia("cli_lossless_src.mkv",
                   "-f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i sine=frequency=440:sample_rate=44100 -t 1 "
                   "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a pcm_s16le -ac 2 -shortest");
}

// 32-bit noise: FLAC keeps 24 bits of each sample, so what its encoder gets does not come back.
std::string Noise32Source() {
  return MakeMedia("cli_lossless_noise32.mkv", "-f lavfi -i anoisesrc=sample_rate=48000:amplitude=0.5 -t 0.5 "
                                               "-c:a pcm_s32le");
}

// A 10-bit 4:2:2 master with 24-bit sound.
std::string Master422Source() {
  return MakeMedia("cli_lossless_master.mov",
                   "-f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i sine=frequency=300:sample_rate=48000 -t 1 "
                   "-pix_fmt yuv422p10le -c:v prores_ks -c:a pcm_s24le -shortest");
}

constexpr const char* kArchive = "\"Production/FFV1 + FLAC lossless\"";
constexpr const char* kMaster = "\"Production/FFV1 + PCM master (10-bit, 4:2:2)\"";

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The comma-separated fields of a framemd5 line, blanks taken off.
std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream in(line);
  for (std::string field; std::getline(in, field, ',');) {
    field.erase(0, field.find_first_not_of(' '));
    fields.push_back(field);
  }
  return fields;
}

TEST(CliLossless, ArchivePresetIsVerifiedAndMadeForArchives) {
  const std::string dir = Workspace({{"clip.mkv", PcmSource()}});
  std::string out;
  ASSERT_EQ(RunCli(dir, std::string("--profile ") + kArchive + " -o out --report report.json clip.mkv", &out), 0) << out;
  EXPECT_TRUE(Contains(out, "clip.mkv: lossless: verified")) << out;
  const std::string report = ReadFile(dir + "/report.json");
  EXPECT_TRUE(Contains(report, "\"lossless\": \"verified\"")) << report;
  EXPECT_TRUE(Contains(report, "-level 3 -slicecrc 1 -g 1 -slices 4")) << report;

  const std::string output = dir + "/out/clip.mkv";
  const ProbeResult probe = Probe(output);
  ASSERT_TRUE(probe.ok) << probe.error;
  ASSERT_NE(probe.First("video"), nullptr);
  ASSERT_NE(probe.First("audio"), nullptr);
  EXPECT_EQ(probe.First("video")->Codec(), "ffv1");
  EXPECT_EQ(probe.First("video")->Str("pix_fmt"), "yuv420p");
  EXPECT_EQ(probe.First("audio")->Codec(), "flac");
  EXPECT_EQ(probe.First("audio")->Int("channels"), 2);  // the source's channels are kept
  // Every picture is a key frame.
  std::string flags;
  ASSERT_EQ(RunCommand("ffprobe -v error -select_streams v:0 -show_entries packet=flags -of csv=p=0 " +
                           ShellQuote(output),
                       &flags),
            0);
  const std::vector<std::string> packets = Lines(flags);
  EXPECT_EQ(packets.size(), 25u);
  for (const std::string& f : packets) EXPECT_EQ(f.substr(0, 1), "K") << flags;
  // MediaInfo reads FFV1 version 3 with a CRC in every slice; the file has cues.
  std::string info;
  ASSERT_EQ(RunCommand("mediainfo " + ShellQuote(output), &info), 0) << info;
  EXPECT_TRUE(std::regex_search(info, std::regex("Format version +: Version 3"))) << info;
  EXPECT_TRUE(std::regex_search(info, std::regex("ErrorDetectionType +: Per slice"))) << info;
  EXPECT_TRUE(std::regex_search(info, std::regex("Format settings, GOP +: N=1"))) << info;
  std::string cues;
  ASSERT_EQ(RunCommand("mkvinfo -a " + ShellQuote(output), &cues), 0) << cues;
  EXPECT_TRUE(Contains(cues, "Cue point")) << cues;
}

TEST(CliLossless, Framemd5SidecarMatchesTheFfmpegProgramsChecksums) {
  const std::string dir = Workspace({{"clip.mkv", PcmSource()}});
  std::string out;
  ASSERT_EQ(RunCli(dir, std::string("--profile ") + kArchive + " -o out --framemd5 clip.mkv", &out), 0) << out;
  const std::string sidecar = ReadFile(dir + "/out/clip.mkv.framemd5");
  ASSERT_FALSE(sidecar.empty()) << out;
  std::string theirs;
  ASSERT_EQ(RunCommand("ffmpeg -nostdin -v error -i " + ShellQuote(dir + "/out/clip.mkv") +
                           " -map 0:v -map 0:a -f framemd5 -",
                       &theirs),
            0)
      << theirs;
  const std::vector<std::string> ours = Lines(sidecar), ref = Lines(theirs);
  ASSERT_EQ(ours.size(), ref.size()) << sidecar << "\n---\n" << theirs;
  size_t frames = 0;
  for (size_t i = 0; i < ours.size(); ++i) {
    if (ref[i].rfind("#", 0) == 0) {
      EXPECT_EQ(ours[i], ref[i]);  // the header, stream by stream
      continue;
    }
    ++frames;
    const std::vector<std::string> a = Fields(ours[i]), b = Fields(ref[i]);
    ASSERT_EQ(a.size(), 6u) << ours[i];
    ASSERT_EQ(b.size(), 6u) << ref[i];
    EXPECT_EQ(a[0], b[0]) << i;  // stream
    EXPECT_EQ(a[3], b[3]) << i;  // duration
    EXPECT_EQ(a[4], b[4]) << i;  // size
    EXPECT_EQ(a[5], b[5]) << i;  // the checksum
    // Pictures have the same times; the program smooths the sound's clock a sample or so its own way.
    if (a[0] == "0") {
      EXPECT_EQ(ours[i], ref[i]);
    }
  }
  EXPECT_GT(frames, 25u);
  // A second run does not replace the first sidecar: the new output and its sidecar take free names.
  ASSERT_EQ(RunCli(dir, std::string("--profile ") + kArchive + " -o out --framemd5 clip.mkv", &out), 0) << out;
  EXPECT_EQ(ReadFile(dir + "/out/clip.mkv.framemd5"), sidecar);
  EXPECT_TRUE(fs::exists(dir + "/out/clip (2).mkv.framemd5")) << out;
}

// Joined inputs go through the same encoders one after another: the proof covers all of them, and
// the joined file decodes to the frames of the ffmpeg program's concatenation of the inputs.
TEST(CliLossless, JoinedInputsAreVerifiedToo) {
  const std::string second = MakeMedia("cli_lossless_src_b.mkv",
                                       "-f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i "
                                       "sine=frequency=880:sample_rate=44100 -t 0.6 -c:v libx264 -preset ultrafast "
                                       "-pix_fmt yuv420p -c:a pcm_s16le -ac 2 -shortest");
  const std::string dir = Workspace({{"a.mkv", PcmSource()}, {"b.mkv", second}});
  std::string out;
  ASSERT_EQ(RunCli(dir, std::string("--profile ") + kArchive + " -o out --join --report report.json a.mkv b.mkv", &out),
            0)
      << out;
  EXPECT_NE(out.find("a.mkv: lossless: verified"), std::string::npos) << out;
  const auto checksums = [](const std::string& command) {
    std::string text;
    EXPECT_EQ(RunCommand(command, &text), 0) << text;
    std::vector<std::string> sums;
    for (const std::string& line : Lines(text))
      if (!line.empty() && line[0] != '#') sums.push_back(Fields(line).back());
    return sums;
  };
  const std::vector<std::string> joined = checksums("ffmpeg -nostdin -v error -i " + ShellQuote(dir + "/out/a.mkv") +
                                                    " -map 0:v -f framemd5 -");
  const std::vector<std::string> both =
      checksums("ffmpeg -nostdin -v error -i " + ShellQuote(dir + "/a.mkv") + " -i " + ShellQuote(dir + "/b.mkv") +
                " -filter_complex '[0:v][1:v]concat=n=2:v=1:a=0' -an -f framemd5 -");
  EXPECT_EQ(joined.size(), 40u);  // 25 + 15 pictures
  EXPECT_EQ(joined, both);
}

// A first pass only gathers statistics and is checked in its second pass: no verdict of its own.
TEST(CliLossless, OnlyTheSecondPassIsVerified) {
  const std::string dir = Workspace({{"clip.mkv", PcmSource()}});
  const std::string common = "-c:v ffv1 -coder 1 -context 1 -an -passlogfile " + dir + "/passlog";
  std::string out;
  ASSERT_EQ(RunCli(dir, "--options \"" + common + " -pass 1\" --output pass1.mkv clip.mkv", &out), 0) << out;
  EXPECT_EQ(out.find("lossless"), std::string::npos) << out;
  ASSERT_EQ(RunCli(dir, "--options \"" + common + " -pass 2\" --output pass2.mkv clip.mkv", &out), 0) << out;
  EXPECT_NE(out.find("pass2.mkv: lossless: verified"), std::string::npos) << out;
}

TEST(CliLossless, ChangesMakeAnOutputNotLossless) {
  const struct {
    const char* name;
    std::string args;
    const char* verdict;  // the report's "lossless" value, "" for none
  } cases[] = {
      {"crop", std::string("--profile ") + kArchive + " --crop 160:120:8:8 -o out", "not lossless: cropped"},
      {"size", "--options \"-c:v ffv1 -s 160x120 -c:a flac\" --output out.mkv", "not lossless: scaled"},
      {"volume", "--options \"-c:v ffv1 -c:a flac -vol 512\" --output out.mkv", "not lossless: volume changed"},
      {"downmix", "--options \"-c:v ffv1 -c:a flac -ac 1\" --output out.mkv", "not lossless: channels mixed"},
      {"lossy audio", "--options \"-c:v ffv1 -c:a aac\" --output out.mkv", "not lossless: lossy aac audio"},
      {"x264 qp 0", "--options \"-c:v libx264 -qp 0 -c:a flac\" --output out.mkv", "verified"},
      // WAV cuts the sound into packets of its own: the pieces the encoder got are compared.
      {"wav", "--options \"-vn -c:a pcm_s16le\" --output out.wav", "verified"},
      {"wav u8", "--options \"-vn -c:a pcm_u8\" --output out.wav", "not lossless: sample format converted"},
      {"lossy only", "--options \"-c:v mpeg4 -c:a mp2\" --output out.mkv", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = Workspace({{"clip.mkv", PcmSource()}});
    std::string out;
    ASSERT_EQ(RunCli(dir, c.args + " --report report.json clip.mkv", &out), 0) << out;
    const std::string report = ReadFile(dir + "/report.json");
    if (*c.verdict)
      EXPECT_TRUE(Contains(report, std::string("\"lossless\": \"") + c.verdict + "\"")) << report;
    else
      EXPECT_FALSE(Contains(report, "\"lossless\"")) << report;
  }
}

TEST(CliLossless, AnOutputThatDiffersFailsAndIsKept) {
  const std::string dir = Workspace({{"noise.mkv", Noise32Source()}});
  std::string out;
  EXPECT_EQ(RunCli(dir, "--options \"-c:a flac\" --output out.mkv --report report.json noise.mkv", &out), 1) << out;
  EXPECT_TRUE(Contains(out, "not lossless")) << out;
  const std::string report = ReadFile(dir + "/report.json");
  EXPECT_TRUE(Contains(report, "\"result\": \"failed\"")) << report;
  EXPECT_TRUE(Contains(report, "\"lossless\": \"differs at frame 0\"")) << report;
  // The output is kept for the user to look at.
  const ProbeResult probe = Probe(dir + "/out.mkv");
  ASSERT_TRUE(probe.ok) << probe.error;
  EXPECT_EQ(probe.First("audio")->Codec(), "flac");
}

TEST(CliLossless, MasterPresetKeepsTenBit422) {
  const std::string dir = Workspace({{"master.mov", Master422Source()}});
  std::string out;
  ASSERT_EQ(RunCli(dir, std::string("--profile ") + kMaster + " -o out --report report.json master.mov", &out), 0) << out;
  EXPECT_TRUE(Contains(ReadFile(dir + "/report.json"), "\"lossless\": \"verified\"")) << out;
  const ProbeResult probe = Probe(dir + "/out/master.mkv");
  ASSERT_TRUE(probe.ok) << probe.error;
  EXPECT_EQ(probe.First("video")->Codec(), "ffv1");
  EXPECT_EQ(probe.First("video")->Str("pix_fmt"), "yuv422p10le");
  EXPECT_EQ(probe.First("audio")->Codec(), "pcm_s24le");
  std::string info;
  ASSERT_EQ(RunCommand("mediainfo " + ShellQuote(dir + "/out/master.mkv"), &info), 0);
  EXPECT_TRUE(std::regex_search(info, std::regex("Bit depth +: 10 bits"))) << info;
  EXPECT_TRUE(std::regex_search(info, std::regex("Chroma subsampling +: 4:2:2"))) << info;
}

TEST(CliLossless, ReencodedStreamsNameTheirEncoderCopiedOnesKeepTheirs) {
  const std::string lavc = LIBAVCODEC_IDENT;
  const struct {
    const char* options;
    std::string video, audio;
  } cases[] = {
      {"-c:v ffv1 -c:a flac", lavc + " ffv1", lavc + " flac"},
      {"-c:v copy -c:a flac", lavc + " libx264", lavc + " flac"},  // the source's own tag
      {"-c:v ffv1 -metadata:s:v:0 encoder=Mine -c:a copy", "Mine", lavc + " pcm_s16le"},
  };
  // The source's tags: libx264 made its pictures, pcm_s16le its sound.
  const ProbeResult source = Probe(PcmSource());
  ASSERT_TRUE(source.ok);
  ASSERT_EQ(source.First("video")->tags.at("ENCODER"), lavc + " libx264");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    const std::string dir = Workspace({{"clip.mkv", PcmSource()}});
    std::string out;
    ASSERT_EQ(RunCli(dir, std::string("--options \"") + c.options + "\" --output out.mkv clip.mkv", &out), 0) << out;
    const ProbeResult probe = Probe(dir + "/out.mkv");
    ASSERT_TRUE(probe.ok) << probe.error;
    EXPECT_EQ(probe.First("video")->tags.count("ENCODER") ? probe.First("video")->tags.at("ENCODER") : "", c.video);
    EXPECT_EQ(probe.First("audio")->tags.count("ENCODER") ? probe.First("audio")->tags.at("ENCODER") : "", c.audio);
  }
}

// The Matroska and WebM containers a shipped preset chooses or offers.
struct TContainerCase {
  std::string preset;
  std::string extension;
};

std::vector<TContainerCase> ContainerCases() {
  std::vector<TContainerCase> cases;
  const std::regex element("<fileextensions items=\"([^\"]*)\">([^<]*)</fileextensions>");
  for (const std::string& name : ShippedPresetNames()) {
    const std::string text = ReadFile(ProfileFolder() + "/" + name + ".xml");
    std::smatch m;
    if (!std::regex_search(text, m, element)) continue;
    for (const char* extension : {".mkv", ".webm"})
      if (Contains("," + m[1].str() + ",", std::string(",") + extension + ",")) cases.push_back({name, extension});
  }
  return cases;
}

class CliMatroskaConformance : public ::testing::TestWithParam<TContainerCase> {};

TEST_P(CliMatroskaConformance, MediaConchImplementationChecksPass) {
  const TContainerCase& c = GetParam();
  const std::string dir = Workspace({{"clip.mp4", VideoAudioMp4()}});
  std::string out;
  ASSERT_EQ(RunCli(dir, "--profile " + ShellQuote(ProfileFolder() + "/" + c.preset + ".xml") + " --extension " +
                            c.extension + " -o out clip.mp4",
                   &out),
            0)
      << out;
  const std::string output = dir + "/out/clip" + c.extension;
  ASSERT_TRUE(fs::exists(output)) << out;
  std::string conch;
  // MediaConch keeps a database below HOME; tests running at once each get their own.
  EXPECT_EQ(RunCommand("HOME=" + ShellQuote(dir) + " mediaconch -mc " + ShellQuote(output), &conch), 0) << conch;
  EXPECT_EQ(conch.rfind("pass!", 0), 0u) << conch;
}

INSTANTIATE_TEST_SUITE_P(Shipped, CliMatroskaConformance, ::testing::ValuesIn(ContainerCases()), [](const auto& info) {
  std::string name = info.param.preset + info.param.extension;
  for (char& ch : name)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name + "_" + std::to_string(info.index);
});

TEST(CliMatroskaConformanceList, CoversTheArchiveAndWebmPresets) {
  const std::vector<TContainerCase> cases = ContainerCases();
  const auto listed = [&cases](const std::string& preset, const std::string& extension) {
    for (const TContainerCase& c : cases)
      if (c.preset == preset && c.extension == extension) return true;
    return false;
  };
  EXPECT_TRUE(listed("Production/FFV1 FLAC", ".mkv"));
  EXPECT_TRUE(listed("Production/FFV1 PCM master", ".mkv"));
  EXPECT_TRUE(listed("Web/WebM VP9 720p", ".webm"));
}

}  // namespace
