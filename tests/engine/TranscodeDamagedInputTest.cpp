// Damaged inputs: cut short, overwritten in the middle or at the start. A job either finishes or
// fails with a message; it never crashes or hangs, and what it leaves behind plays.
#include <filesystem>
#include <fstream>

#include "JobTestSupport.h"

using namespace tellamo;

namespace tellamo::testing {
namespace {

namespace fs = std::filesystem;

std::string Source(const std::string& extension) {
  const std::string picture = "-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 -t 2 ";
  if (extension == "mp4")
    return MakeMedia("e2e-damage-src.mp4", picture + "-c:v libx264 -preset ultrafast -g 10 -pix_fmt yuv420p -c:a aac");
  if (extension == "mkv") return MakeMedia("e2e-damage-src.mkv", picture + "-c:v mpeg4 -g 10 -c:a mp2");
  if (extension == "ts") return MakeMedia("e2e-damage-src.ts", picture + "-c:v mpeg2video -g 10 -c:a mp2 -f mpegts");
  return MakeMedia("e2e-damage-src.avi", picture + "-c:v mpeg4 -g 10 -c:a pcm_s16le");
}

enum class TDamage { Truncated, BlockInTheMiddle, Head };

const char* DamageName(TDamage d) {
  switch (d) {
    case TDamage::Truncated: return "Truncated";
    case TDamage::BlockInTheMiddle: return "BlockInTheMiddle";
    case TDamage::Head: return "Head";
  }
  return "";
}

// A damaged copy of `source`: cut at half its size, or 4 KiB of noise written over its middle,
// or 512 bytes of noise from byte 32 on (the headers of most containers).
std::string Damage(const std::string& source, TDamage damage) {
  std::ifstream in(source, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  uint32_t seed = 12345;
  auto noise = [&](size_t from, size_t count) {
    for (size_t i = from; i < std::min(bytes.size(), from + count); ++i) {
      seed = seed * 1664525u + 1013904223u;
      bytes[i] = static_cast<char>(seed >> 24);
    }
  };
  switch (damage) {
    case TDamage::Truncated: bytes.resize(bytes.size() / 2); break;
    case TDamage::BlockInTheMiddle: noise(bytes.size() / 2, 4096); break;
    case TDamage::Head: noise(32, 512); break;
  }
  const std::string path = TempDir() + "/damaged" + fs::path(source).extension().string();
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return path;
}

struct TDamageCase {
  const char* extension;
  TDamage damage;
  const char* options;
  const char* outExtension;
  bool mustFinish;  // the damage leaves enough of the file that the job must get through it
};

class TranscodeDamagedInputTest : public ::testing::TestWithParam<TDamageCase> {};

TEST_P(TranscodeDamagedInputTest, FinishesOrFailsWithAMessage) {
  const TDamageCase& c = GetParam();
  const std::string input = Damage(Source(c.extension), c.damage);
  const std::string out = TempDir() + "/out." + c.outExtension;
  TTestJob job;
  bool opened = false;
  std::string message;
  try {
    opened = job.AddInput(input) == 0 && job.SetOutput(out, c.options) == 0;
    message = job.LastErrMsg();
  } catch (const FFmpegException& e) {  // a fatal error of the defining calls, as the task API sees it
    message = e.what();
  }
  if (!opened) {
    EXPECT_FALSE(c.mustFinish) << message;
    EXPECT_FALSE(message.empty());
    return;
  }
  TConvertThread* thread = job.StartConvert(true);
  ASSERT_NE(thread, nullptr);
  thread->Start();
  if (!WaitFor([&] { return job.Terminated(); }, 30000)) {
    job.Stop(true);
    FAIL() << "the job did not end on its own";
  }
  if (job.FatalException()) {
    EXPECT_FALSE(c.mustFinish) << job.FatalMessage();
    EXPECT_FALSE(job.FatalMessage().empty());
  } else {
    EXPECT_TRUE(job.Finished());
  }
  if (c.mustFinish) {
    EXPECT_TRUE(job.Finished()) << job.FatalMessage();
    EXPECT_TRUE(fs::exists(out));
  }
  if (!fs::exists(out)) return;
  const ProbeResult p = Probe(out, true);
  ASSERT_TRUE(p.ok) << p.error;
  // A re-encoded output decodes without a single error; a copy keeps whatever the damage left in
  // the packets, so only its reading is checked.
  if (std::string(c.options).find("copy") == std::string::npos) {
    std::string errors;
    EXPECT_TRUE(DecodesCleanly(out, &errors)) << errors;
  }
  if (c.mustFinish) {
    EXPECT_GT(p.Duration(), 0.4);
    EXPECT_LT(p.Duration(), 2.2);
  }
}

std::string CaseName(const ::testing::TestParamInfo<TDamageCase>& info) {
  const TDamageCase& c = info.param;
  std::string name = std::string(c.extension) + DamageName(c.damage) + "To" + c.outExtension;
  if (std::string(c.options).find("copy") != std::string::npos) name += "Copy";
  return name;
}

constexpr const char* kEncode = "-c:v mpeg4 -c:a mp2";
constexpr const char* kCopy = "-c copy";

INSTANTIATE_TEST_SUITE_P(
    Cases, TranscodeDamagedInputTest,
    ::testing::Values(
        // An MP4 cut short loses its index (at the end): it cannot be opened, which is a message.
        TDamageCase{"mp4", TDamage::Truncated, kEncode, "avi", false},
        TDamageCase{"mp4", TDamage::BlockInTheMiddle, kEncode, "avi", true},
        TDamageCase{"mp4", TDamage::BlockInTheMiddle, kCopy, "mkv", true},
        TDamageCase{"mp4", TDamage::Head, kEncode, "avi", false},
        TDamageCase{"mkv", TDamage::Truncated, kEncode, "avi", true},
        TDamageCase{"mkv", TDamage::Truncated, kCopy, "mkv", true},
        TDamageCase{"mkv", TDamage::BlockInTheMiddle, kEncode, "mkv", true},
        TDamageCase{"mkv", TDamage::Head, kEncode, "avi", false},
        TDamageCase{"ts", TDamage::Truncated, kEncode, "avi", true},
        TDamageCase{"ts", TDamage::BlockInTheMiddle, kEncode, "avi", true},
        TDamageCase{"ts", TDamage::BlockInTheMiddle, kCopy, "ts", true},
        TDamageCase{"ts", TDamage::Head, kEncode, "mkv", false},
        TDamageCase{"avi", TDamage::Truncated, kEncode, "mkv", true},
        TDamageCase{"avi", TDamage::BlockInTheMiddle, kEncode, "avi", true},
        TDamageCase{"avi", TDamage::Head, kEncode, "avi", false}),
    CaseName);

// 3 s with the index at the front, a key picture each second: cut in half, the index still
// announces 3 s while the packets end near 1.5 s.
std::string IndexFirstSource() {
  return MakeMedia("e2e-damage-faststart.mp4",
                   "-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=sample_rate=44100 -t 3 -c:v libx264 "
                   "-preset ultrafast -g 25 -pix_fmt yuv420p -c:a aac -movflags +faststart");
}

// Runs `input` to `out` with the output options `options`; the job ends on its own.
void Convert(TTestJob& job, const std::string& input, const std::string& inputOptions, const std::string& out,
             const std::string& options) {
  ASSERT_EQ(job.AddInput(input, inputOptions), 0) << job.LastErrMsg();
  ASSERT_EQ(job.SetOutput(out, options), 0) << job.LastErrMsg();
  RunToEnd(job);
}

TEST(TranscodeInputSoundness, AnInputThatBreaksOffIsDamagedAndItsOutputKept) {
  TTestJob whole;
  Convert(whole, IndexFirstSource(), "", TempDir() + "/whole.avi", kEncode);
  EXPECT_TRUE(whole.Finished()) << whole.FatalMessage();
  EXPECT_EQ(whole.Damage(), "");

  const std::string cut = Damage(IndexFirstSource(), TDamage::Truncated);
  const std::string out = TempDir() + "/cut.avi";
  TTestJob job;
  Convert(job, cut, "", out, kEncode);
  EXPECT_TRUE(job.Finished()) << job.FatalMessage();
  EXPECT_EQ(job.Damage().rfind("damaged input: ended at 00:00:01.", 0), 0u) << job.Damage();
  EXPECT_NE(job.Damage().find(" of 00:00:03.00"), std::string::npos) << job.Damage();
  const ProbeResult p = Probe(out);
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_LT(p.Duration(), 2.0);

  // Stream copy reads the same packets and meets the same end.
  TTestJob copy;
  Convert(copy, cut, "", TempDir() + "/cut.mkv", kCopy);
  EXPECT_NE(copy.Damage().find(" of 00:00:03.00"), std::string::npos) << copy.Damage();
}

TEST(TranscodeInputSoundness, AnOutputStreamThatGotNoPacketFailsTheJob) {
  // The offset moves every picture and sample before the output's start.
  const std::string out = TempDir() + "/empty.avi";
  TTestJob job;
  Convert(job, IndexFirstSource(), "-itsoffset -4", out, kEncode);
  EXPECT_FALSE(job.Finished());
  EXPECT_NE(job.FatalMessage().find("got no packets"), std::string::npos) << job.FatalMessage();
  EXPECT_FALSE(fs::exists(out));
}

}  // namespace
}  // namespace tellamo::testing
