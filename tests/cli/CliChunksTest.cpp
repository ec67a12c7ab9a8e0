// Long files in chunks (--chunks): the cut plan, the work folder, and whole runs compared with
// the same conversion in one piece, read back with ffprobe and ffmpeg's PSNR filter.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "cli/CliArgs.h"
#include "cli/chunks/ChunkFolder.h"
#include "cli/chunks/ChunkPlan.h"
#include "cli/chunks/ChunkedBatch.h"
#include "cli/CliRun.h"
#include "common/Fixtures.h"
#include "common/Probe.h"

using namespace tellamo;
using namespace tellamo::testing;

namespace fs = std::filesystem;

namespace {

// `count` frames `gap` microseconds apart from 0, key frames at the given indexes.
TVideoFrameTimes Frames(int count, int64_t gap, const std::vector<int>& keys) {
  TVideoFrameTimes times;
  for (int i = 0; i < count; ++i) {
    times.Times.push_back(i * gap);
    times.Key.push_back(std::find(keys.begin(), keys.end(), i) != keys.end());
  }
  times.End = count * gap;
  return times;
}

std::vector<int> Every(int step, int count) {
  std::vector<int> keys;
  for (int i = 0; i < count; i += step) keys.push_back(i);
  return keys;
}

// 12 s of moving pictures at 25 fps with a key frame every 2 s, and a tone.
std::string TwelveSeconds() {
  return MakeMedia("chunks-12s.mp4",
                   "-f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 "
                   "-t 12 -c:v libx264 -g 50 -keyint_min 50 -sc_threshold 0 -c:a aac");
}

// The same in Matroska, where the sound's encoder delay starts the video 21 ms after the sound.
std::string TwelveSecondsMatroska() {
  return MakeMedia("chunks-12s.mkv",
                   "-f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 "
                   "-t 12 -c:v libx264 -g 50 -keyint_min 50 -sc_threshold 0 -c:a aac");
}

// The same at 640x360 and 20 s: slow enough with VP9 for a run to be killed half-way.
std::string TwentySecondsLarger() {
  return MakeMedia("chunks-20s-360p.mp4",
                   "-f lavfi -i testsrc2=size=640x360:rate=25 -f lavfi -i sine=frequency=330:sample_rate=48000 "
                   "-t 20 -c:v libx264 -g 50 -keyint_min 50 -sc_threshold 0 -c:a aac");
}

// The presentation times of the packets of stream `selector`, sorted, in seconds.
std::vector<double> PresentationTimes(const std::string& path, const std::string& selector) {
  std::string out;
  if (RunCommand("ffprobe -v error -select_streams " + selector + " -show_entries packet=pts_time -of csv=p=0 " +
                     ShellQuote(path),
                 &out) != 0)
    return {};
  std::vector<double> times = NumberPerLine(out);
  std::sort(times.begin(), times.end());
  return times;
}

// The "chunks" member of the report's first result: total, encoded, reused, assembled (1/0);
// all -1 when there is none.
std::vector<int> ChunksOf(const std::string& report, size_t which = 0) {
  static const std::regex member(
      R"re("chunks": \{"total": (\d+), "encoded": (\d+), "reused": (\d+), "assembled": (true|false)\})re");
  std::vector<int> found{-1, -1, -1, -1};
  size_t index = 0;
  for (auto it = std::sregex_iterator(report.begin(), report.end(), member); it != std::sregex_iterator(); ++it) {
    if (index++ != which) continue;
    const std::smatch& m = *it;
    found = {std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), m[4] == "true" ? 1 : 0};
  }
  return found;
}

const char* kVp9 = "-c:v libvpx-vp9 -b:v 0 -crf 36 -deadline good -cpu-used 5 -row-mt 1 -c:a libopus";

// Starts a chunked conversion of `input` into dir/out and ends it with `signal` once `chunks`
// chunks are finished; true when it got that far (and was still running).
bool RunUntilChunks(const std::string& dir, const std::string& input, const std::string& options, int chunks,
                    int signal) {
  const pid_t pid = StartCli(dir, {"--options", options, "--extension", ".webm", "--chunks", "2", "--jobs", "1",
                                   "-o", "out", input},
                             dir + "/killed.log");
  const std::string folder = dir + "/out/." + fs::path(input).stem().string() + ".webm.tellamo-chunks";
  const bool reached = WaitUntil([&] { return CountFinishedChunks(folder) >= chunks; }, std::chrono::seconds(120));
  kill(pid, signal);
  WaitForExit(pid);
  return reached;
}

}  // namespace

TEST(ChunkPlan, CutsAtKeyFramesNearEveryLengthAndCoversEveryFrameOnce) {
  const struct {
    const char* name;
    TVideoFrameTimes times;
    int64_t length;
    std::vector<int64_t> starts;
  } cases[] = {
      // Key frames every 2 s: 4 s and 6 s are as near to 5 s (the first wins); 10 s and 14 s follow.
      {"keys every 2 s", Frames(500, 40000, Every(50, 500)), 5000000, {0, 4000000, 10000000, 14000000}},
      {"keys every 1 s", Frames(500, 40000, Every(25, 500)), 5000000, {0, 5000000, 10000000, 15000000}},
      // One key frame only: the frames nearest to the targets (the engine's seek drops what comes before).
      {"no keys but the first", Frames(500, 40000, {0}), 5000000, {0, 5000000, 10000000, 15000000}},
      // A key 1.2 s early beats the frame exactly on the target.
      {"a key near the target", Frames(300, 40000, {0, 110, 260}), 5000000, {0, 4400000}},
      // 12 s in 5 s chunks: the 2 s left at the end join the chunk before.
      {"a short end joins", Frames(300, 40000, Every(25, 300)), 5000000, {0, 5000000}},
      {"shorter than one and a half", Frames(150, 40000, Every(25, 150)), 5000000, {0}},
      {"no frames", Frames(0, 40000, {}), 5000000, {0}},
  };
  for (const auto& c : cases) {
    const std::vector<TChunkSpan> spans = PlanChunks(c.times, c.length);
    std::vector<int64_t> starts;
    int64_t frames = 0;
    for (size_t i = 0; i < spans.size(); ++i) {
      starts.push_back(spans[i].Start);
      frames += spans[i].Frames;
      EXPECT_EQ(spans[i].Next, i + 1 < spans.size() ? spans[i + 1].Start : -1) << c.name;
    }
    EXPECT_EQ(starts, c.starts) << c.name;
    EXPECT_EQ(frames, static_cast<int64_t>(c.times.Times.size())) << c.name;
  }
}

TEST(ChunkPlan, ReadsTheFrameTimesOfTheOnlyVideo) {
  TVideoFrameTimes times;
  std::string problem;
  ASSERT_TRUE(ReadVideoFrameTimes(TwelveSeconds(), times, problem)) << problem;
  ASSERT_EQ(times.Times.size(), 300u);
  EXPECT_EQ(times.Times[50], 2000000);
  EXPECT_TRUE(times.Key[50]);
  EXPECT_FALSE(times.Key[51]);
  EXPECT_EQ(std::count(times.Key.begin(), times.Key.end(), true), 6);
  EXPECT_EQ(times.OtherStreams, 1);
  EXPECT_EQ(SmallestFrameGap(times), 40000);

  EXPECT_FALSE(ReadVideoFrameTimes(AudioOnlyWav(), times, problem));
  EXPECT_EQ(problem, "its container (wav) cannot seek to a picture exactly");
  EXPECT_FALSE(ReadVideoFrameTimes(AudioOnlyM4a(), times, problem));
  EXPECT_EQ(problem, "the file has no video");
  // A transport stream seeks by guessing: a chunk could start after its first picture.
  const std::string transport =
      MakeMedia("chunks-12s.ts", "-f lavfi -i testsrc2=size=320x240:rate=25 -t 12 -c:v libx264 -g 25 -output_ts_offset 10");
  EXPECT_FALSE(ReadVideoFrameTimes(transport, times, problem));
  EXPECT_EQ(problem, "its container (mpegts) cannot seek to a picture exactly");
  const std::string dir = TempDir();
  WriteText(dir + "/broken.mp4", "not media");
  EXPECT_FALSE(ReadVideoFrameTimes(dir + "/broken.mp4", times, problem));
}

TEST(ChunkPlan, TimesAreWrittenAsTheEngineReadsThem) {
  EXPECT_EQ(SecondsText(0), "0.000000");
  EXPECT_EQ(SecondsText(12040000), "12.040000");
  EXPECT_EQ(SecondsText(1), "0.000001");
  EXPECT_EQ(SecondsText(-1500000), "-1.500000");
}

TEST(ChunkArgs, ChunkLengthsAreValidatedAndBelongToTheBatchForm) {
  const struct {
    const char* text;
    bool ok;
    int64_t microseconds;
  } cases[] = {{"auto", true, 0},  {"off", true, -1},  {"2", true, 2000000}, {"3600", true, 3600000000},
               {"1", false, 0},    {"3601", false, 0}, {"0", false, 0},       {"-5", false, 0},
               {"10s", false, 0},  {"", false, 0},     {"Auto", false, 0}};
  for (const auto& c : cases) {
    int64_t value = 77;
    EXPECT_EQ(ParseChunkLength(c.text, value), c.ok) << c.text;
    EXPECT_EQ(value, c.ok ? c.microseconds : 77) << c.text;
  }
  TCliArgs args;
  std::string error;
  const char* good[] = {"tellamo-cli", "--chunks", "30", "a.mp4"};
  ASSERT_TRUE(ParseCliArgs(4, good, args, error)) << error;
  EXPECT_EQ(args.ChunkLength, 30000000);
  TCliArgs defaults;
  const char* none[] = {"tellamo-cli", "a.mp4"};
  ASSERT_TRUE(ParseCliArgs(2, none, defaults, error));
  EXPECT_EQ(defaults.ChunkLength, 0);  // auto
  const char* bad[] = {"tellamo-cli", "--chunks", "1", "a.mp4"};
  EXPECT_FALSE(ParseCliArgs(4, bad, args, error));
  EXPECT_EQ(error, "--chunks needs auto, off or a number of seconds from 2 to 3600");
  const char* single[] = {"tellamo-cli", "--chunks", "10", "--options", "-c:v mpeg4", "--output", "o.avi", "a.mp4"};
  EXPECT_FALSE(ParseCliArgs(8, single, args, error));
  EXPECT_EQ(error, "--chunks belongs to the batch form, not to --output");
}

TEST(ChunkJobs, JobsThatCannotBeCutSayWhy) {
  const struct {
    const char* inputOptions;
    const char* options;
    const char* refusal;  // "" when it can be cut
  } cases[] = {
      {"", "-c:v libx264 -crf 23 -c:a aac", ""},
      {"", "-c:v libx264 -vf scale=320:240,hqdn3d", ""},
      {"", "-c:v libx264 -t 5", "its option -t decides which pictures go out"},
      {"", "-c:v libx264 -map 0:v", "its option -map decides which pictures go out"},
      {"", "-c:v libx264 -filter_complex [0:v]null", "its option -filter_complex decides which pictures go out"},
      {"-ss 3", "-c:v libx264", "its input option -ss decides which pictures are read"},
      {"", "-c:v libx264 -vf fade=in:0:25", "its filter fade depends on the time of each picture"},
      {"", "-c:v libx264 -filter:v scale=320:240,trim=start=2", "its filter trim depends on the time of each picture"},
      {"", "-c:v libx264 -vf unfaded", ""},  // a name that only contains one
      {"", "-c:v libx264 -pass 1", "a two-pass or size-capped encode cannot be cut into chunks (each pass needs the "
                                   "whole file); use --chunks off"},
  };
  for (const auto& c : cases) {
    TCliJob job;
    job.Name = "a.mp4";
    job.Inputs = {"a.mp4"};
    job.InputOptions = c.inputOptions;
    job.Output.Options = c.options;
    job.Output.FileName = "out/a.mkv";
    EXPECT_EQ(ChunkRefusal(job), c.refusal) << c.options;
  }
  TCliJob joined;
  joined.Inputs = {"a.mp4", "b.mp4"};
  joined.Output.FileName = "out/a.mkv";
  EXPECT_EQ(ChunkRefusal(joined), "its inputs are joined into one output");
  // Two passes, a target size and a size cap need the whole file: --chunks SECONDS cannot
  // overrule them. A quality floor converts the file whole.
  TCliJob plain;
  plain.Inputs = {"a.mp4"};
  plain.Output.FileName = "out/a.mkv";
  EXPECT_EQ(ChunkHardRefusal(plain), "");
  TCliJob twoPass = plain, capped = plain, floored = plain;
  twoPass.Passes.Kind = TPassKind::Statistics;
  capped.Goals.MaxSize = 10'000'000;
  floored.Goals.MinSsim = 0.95;
  EXPECT_TRUE(Contains(ChunkHardRefusal(twoPass), "two-pass")) << ChunkHardRefusal(twoPass);
  EXPECT_TRUE(Contains(ChunkHardRefusal(capped), "--max-size")) << ChunkHardRefusal(capped);
  EXPECT_EQ(ChunkHardRefusal(floored), "");
  EXPECT_EQ(ChunkRefusal(floored), "its quality floor is measured and tried again on the whole file");
}

TEST(ChunkJobs, AChunkReadsFromItsStartAndEndsBeforeTheNextOne) {
  TCliJob job;
  job.Name = "a.mp4";
  job.Inputs = {"a.mp4"};
  job.Output.Options = "-c:v libx264 -c:a aac";
  job.Output.FileName = "out/a.mp4";
  const TCliJob first = ChunkJob(job, {0, 4000000, 100}, true, 10000, "w/chunk-0001.mp4");
  EXPECT_EQ(first.InputOptions, "");
  EXPECT_EQ(first.Output.Options, "-c:v libx264 -c:a aac -an -sn -dn -t 3.990000");
  EXPECT_EQ(first.Output.FileName, "w/chunk-0001.mp4");
  const TCliJob last = ChunkJob(job, {4000000, -1, 100}, false, 10000, "w/chunk-0002.mp4");
  EXPECT_EQ(last.InputOptions, "-ss 4.000000");
  EXPECT_EQ(last.Output.Options, "-c:v libx264 -c:a aac -an -sn -dn");
  EXPECT_EQ(RestJob(job, "w/rest.mp4").Output.Options, "-c:v libx264 -c:a aac -vn");
}

TEST(ChunkJobs, OnlyEncodersThatLeaveCoresIdleAreChunkedByThemselves) {
  const struct {
    const char* encoder;
    unsigned cores;
    bool idle;
  } cases[] = {
      {"libvpx-vp9", 2, true}, {"libvpx-vp9", 16, true}, {"mpeg4", 2, true},  {"wmv2", 8, true},
      {"libx264", 2, false},   {"libx264", 16, false},   {"libx265", 8, false}, {"mpeg4", 1, false},
      {"", 8, false},  // stream copy, sound only
  };
  for (const auto& c : cases) EXPECT_EQ(EncoderLeavesCoresIdle(c.encoder, c.cores), c.idle) << c.encoder << c.cores;
}

TEST(ChunkFolder, TheManifestDecidesWhatIsReused) {
  const std::string dir = TempDir();
  const std::string source = dir + "/a.mp4";
  WriteText(source, std::string(3 << 20, 'x'));
  TChunkManifest manifest;
  std::string error;
  ASSERT_TRUE(SourceManifest(source, "", "-c:v libx264", "0 5.000000", manifest, error)) << error;
  EXPECT_EQ(manifest.SourceSize, 3 << 20);
  EXPECT_EQ(manifest.SourceHead.size(), 64u);
  bool reused = true;
  {
    auto folder = TChunkFolder::Open(dir + "/a.mkv", manifest, reused, error);
    ASSERT_TRUE(folder) << error;
    EXPECT_FALSE(reused);
    EXPECT_EQ(folder->Path(), dir + "/.a.mkv.tellamo-chunks");
    WriteText(folder->FileIn("chunk-0001.mkv"), "chunk");
    EXPECT_FALSE(folder->Finished("chunk-0001.mkv"));  // no record: cut short, or kept by a stop
    ASSERT_TRUE(folder->MarkFinished("chunk-0001.mkv"));
    EXPECT_TRUE(folder->Finished("chunk-0001.mkv"));
    WriteText(folder->FileIn("chunk-0002.mkv"), "chunk");
    ASSERT_TRUE(folder->MarkFinished("chunk-0002.mkv"));
    WriteText(folder->FileIn("chunk-0002.mkv"), "longer chunk");  // changed after its record
    EXPECT_FALSE(folder->Finished("chunk-0002.mkv"));
    EXPECT_FALSE(folder->MarkFinished("chunk-0009.mkv"));
  }
  {
    auto again = TChunkFolder::Open(dir + "/a.mkv", manifest, reused, error);
    ASSERT_TRUE(again) << error;
    EXPECT_TRUE(reused);
    EXPECT_TRUE(again->Finished("chunk-0001.mkv"));
  }
  // Another setting, another content of the first MiB (with the old modification time), another
  // modification time, another size: the chunks of before go.
  const std::string original(3 << 20, 'x');
  const auto modified = fs::last_write_time(source);
  const struct {
    const char* what;
    std::string options;
    std::string content;
    int seconds;  // moves the modification time
  } changes[] = {{"a setting", "-c:v libx264 -crf 20", original, 0},
                 {"the first MiB", "-c:v libx264", std::string(original).replace(100, 1, "y"), 0},
                 {"the modification time", "-c:v libx264", original, 5},
                 {"the size", "-c:v libx264", original + "z", 0}};
  for (const auto& change : changes) {
    // A finished chunk of the original source and settings.
    WriteText(source, original);
    fs::last_write_time(source, modified);
    {
      auto folder = TChunkFolder::Open(dir + "/a.mkv", manifest, reused, error);
      ASSERT_TRUE(folder) << error;
      WriteText(folder->FileIn("chunk-0001.mkv"), "chunk");
      ASSERT_TRUE(folder->MarkFinished("chunk-0001.mkv"));
    }
    WriteText(source, change.content);
    fs::last_write_time(source, modified + std::chrono::seconds(change.seconds));
    TChunkManifest other;
    ASSERT_TRUE(SourceManifest(source, "", change.options, "0 5.000000", other, error)) << error;
    auto folder = TChunkFolder::Open(dir + "/a.mkv", other, reused, error);
    ASSERT_TRUE(folder) << error;
    EXPECT_FALSE(reused) << change.what;
    EXPECT_FALSE(folder->Finished("chunk-0001.mkv")) << change.what;
    EXPECT_FALSE(fs::exists(folder->FileIn("chunk-0001.mkv"))) << change.what;
    folder->Remove();
    EXPECT_FALSE(fs::exists(dir + "/.a.mkv.tellamo-chunks")) << change.what;
  }
}

TEST(ChunkFolder, NothingElseIsTakenForTheWorkFolder) {
  const std::string dir = TempDir();
  const std::string source = dir + "/a.mp4";
  WriteText(source, "media");
  TChunkManifest manifest;
  std::string error;
  ASSERT_TRUE(SourceManifest(source, "", "-c:v libx264", "0", manifest, error)) << error;
  // A link to a folder of the user's, and a plain file, under the work folder's name.
  fs::create_directory(dir + "/precious");
  WriteText(dir + "/precious/chunk-0001.mkv", "keep me");
  fs::create_directory_symlink(dir + "/precious", dir + "/.b.mkv.tellamo-chunks");
  WriteText(dir + "/.c.mkv.tellamo-chunks", "keep me too");
  for (const char* name : {"b.mkv", "c.mkv"}) {
    bool reused = true;
    EXPECT_FALSE(TChunkFolder::Open(dir + "/" + name, manifest, reused, error)) << name;
    EXPECT_TRUE(Contains(error, "is in the way of the chunks' work folder")) << error;
  }
  EXPECT_EQ(ReadFile(dir + "/precious/chunk-0001.mkv"), "keep me");
  EXPECT_EQ(ReadFile(dir + "/.c.mkv.tellamo-chunks"), "keep me too");
  // Inside a folder of ours, a link under a chunk's name is no finished chunk and is not followed.
  bool reused = false;
  auto folder = TChunkFolder::Open(dir + "/d.mkv", manifest, reused, error);
  ASSERT_TRUE(folder) << error;
  fs::create_symlink(dir + "/precious/chunk-0001.mkv", folder->FileIn("chunk-0001.mkv"));
  EXPECT_FALSE(folder->MarkFinished("chunk-0001.mkv"));
  folder->Remove();
  EXPECT_EQ(ReadFile(dir + "/precious/chunk-0001.mkv"), "keep me");
}

TEST(ChunkFolder, OneProcessAssemblesAndNoneAfterTheFolderWent) {
  const std::string dir = TempDir();
  WriteText(dir + "/a.mp4", "media");
  TChunkManifest manifest;
  std::string error;
  ASSERT_TRUE(SourceManifest(dir + "/a.mp4", "", "-c:v libx264", "0", manifest, error)) << error;
  bool reused = false;
  auto first = TChunkFolder::Open(dir + "/a.mkv", manifest, reused, error);
  auto second = TChunkFolder::Open(dir + "/a.mkv", manifest, reused, error);
  ASSERT_TRUE(first && second) << error;
  EXPECT_TRUE(reused);
  EXPECT_TRUE(first->LockAssembly());
  EXPECT_FALSE(second->LockAssembly());  // held by the first
  first->Remove();
  first.reset();                         // the lock goes with it
  EXPECT_FALSE(second->LockAssembly());  // the folder it was in is gone
}

// The chunked conversion has the frames and times of the one in one piece, its sound in sync, and
// about its quality and size.
TEST(CliChunks, ChunkedOutputsMatchTheWholeConversion) {
  const struct {
    const char* name;
    std::string source;
    std::string options;
    const char* extension;
  } cases[] = {
      {"H.264 in MP4", TwelveSeconds(), "-c:v libx264 -preset veryfast -crf 26 -c:a aac", ".mp4"},
      {"VP9 in WebM", TwelveSeconds(), kVp9, ".webm"},
      {"MPEG-4 in AVI", TwelveSeconds(), "-c:v mpeg4 -q:v 5 -c:a libmp3lame", ".avi"},
      // The engine's sync adds a picture at the start of this one: every chunk after the first
      // comes a picture later.
      {"from Matroska, H.264 in MP4", TwelveSecondsMatroska(), "-c:v libx264 -preset veryfast -crf 26 -c:a aac",
       ".mp4"},
  };
  for (const auto& c : cases) {
    const std::string dir = Workspace({{"clip.mp4", c.source}});
    std::string out;
    const std::string common = "--options " + ShellQuote(c.options) + " --extension " + c.extension;
    ASSERT_EQ(RunCli(dir, common + " --chunks off -o whole clip.mp4", &out), 0) << c.name << out;
    ASSERT_EQ(RunCli(dir, common + " --chunks 3 --jobs 2 -o chunked --report report.json clip.mp4", &out), 0)
        << c.name << out;
    const std::string whole = dir + "/whole/clip" + c.extension, chunked = dir + "/chunked/clip" + c.extension;
    EXPECT_EQ(ChunksOf(ReadFile(dir + "/report.json")), (std::vector<int>{4, 4, 0, 1})) << c.name;
    EXPECT_FALSE(fs::exists(dir + "/chunked/.clip" + std::string(c.extension) + ".tellamo-chunks")) << c.name;

    const ProbeResult a = Probe(whole, true), b = Probe(chunked, true);
    ASSERT_TRUE(a.ok && b.ok) << c.name << b.error;
    ASSERT_EQ(b.Count("video"), 1) << c.name;
    ASSERT_EQ(b.Count("audio"), 1) << c.name;
    EXPECT_GE(b.First("video")->Int("nb_read_frames"), 300) << c.name;
    EXPECT_EQ(b.First("video")->Int("nb_read_frames"), a.First("video")->Int("nb_read_frames")) << c.name;
    EXPECT_EQ(PresentationTimes(chunked, "v:0"), PresentationTimes(whole, "v:0")) << c.name;
    EXPECT_NEAR(b.Duration(), a.Duration(), 0.04) << c.name;
    // The sound is the whole conversion's, at the same times.
    EXPECT_EQ(b.First("audio")->Int("nb_read_frames"), a.First("audio")->Int("nb_read_frames")) << c.name;
    EXPECT_NEAR(b.First("audio")->Num("start_time"), a.First("audio")->Num("start_time"), 0.001) << c.name;
    EXPECT_TRUE(DecodesCleanly(chunked)) << c.name;
    // Quality against the source, and size, near the whole conversion's.
    const double psnrWhole = PicturePsnr(whole, c.source), psnrChunked = PicturePsnr(chunked, c.source);
    ASSERT_GT(psnrWhole, 20) << c.name;
    EXPECT_NEAR(psnrChunked, psnrWhole, 0.3) << c.name;
    const double sizeWhole = static_cast<double>(fs::file_size(whole));
    EXPECT_NEAR(static_cast<double>(fs::file_size(chunked)) / sizeWhole, 1.0, 0.08) << c.name;
  }
}

// Each chunk of a lossless encode is checked against what its encoder got, and so is the sound
// encoded apart: the joined file has the verdict of the conversion in one piece.
TEST(CliChunks, ALosslessFileIsVerifiedPartByPart) {
  const struct {
    const char* options;
    const char* verdict;
  } cases[] = {
      {"-c:v ffv1 -an", "verified"},
      // The AAC sound is decoded to floating point and FLAC takes integers.
      {"-c:v ffv1 -c:a flac", "not lossless: sample format converted"},
  };
  for (const auto& c : cases) {
    const std::string dir = Workspace({{"clip.mp4", TwelveSeconds()}});
    std::string out;
    ASSERT_EQ(RunCli(dir, "--options " + ShellQuote(c.options) +
                              " --extension .mkv --chunks 3 -o out --report report.json clip.mp4",
                     &out),
              0)
        << out;
    const std::string report = ReadFile(dir + "/report.json");
    EXPECT_TRUE(Contains(report, std::string("\"lossless\": \"") + c.verdict + "\"")) << report;
    EXPECT_EQ(ChunksOf(report), (std::vector<int>{4, 4, 0, 1})) << report;
    EXPECT_EQ(Probe(dir + "/out/clip.mkv", true).First("video")->Int("nb_read_frames"), 300);
    EXPECT_EQ(PicturePsnr(dir + "/out/clip.mkv", TwelveSeconds()), 100) << c.options;  // the source's pictures
  }
}

TEST(CliChunks, AKilledRunResumesWithItsFinishedChunks) {
  const std::string dir = Workspace({{"film.mp4", TwentySecondsLarger()}});
  ASSERT_TRUE(RunUntilChunks(dir, "film.mp4", kVp9, 2, SIGKILL)) << ReadFile(dir + "/killed.log");
  const std::string folder = dir + "/out/.film.webm.tellamo-chunks";
  ASSERT_TRUE(fs::is_directory(folder));
  const int finished = CountFinishedChunks(folder);
  EXPECT_FALSE(fs::exists(dir + "/out/film.webm"));

  std::string out;
  ASSERT_EQ(RunCli(dir, "--options " + ShellQuote(kVp9) +
                            " --extension .webm --chunks 2 --jobs 2 -o out --report report.json film.mp4",
                   &out),
            0)
      << out;
  const std::vector<int> chunks = ChunksOf(ReadFile(dir + "/report.json"));
  EXPECT_EQ(chunks[0], 10);
  EXPECT_GE(chunks[2], finished);  // every chunk finished before the kill is reused
  EXPECT_EQ(chunks[1] + chunks[2], 10);
  EXPECT_EQ(chunks[3], 1);
  EXPECT_FALSE(fs::exists(folder));
  const ProbeResult resumed = Probe(dir + "/out/film.webm", true);
  ASSERT_TRUE(resumed.ok) << resumed.error;
  EXPECT_EQ(resumed.First("video")->Int("nb_read_frames"), 500);
  EXPECT_NEAR(resumed.Duration(), 20.0, 0.05);
  EXPECT_TRUE(DecodesCleanly(dir + "/out/film.webm"));
  std::vector<double> times = PresentationTimes(dir + "/out/film.webm", "v:0");
  ASSERT_EQ(times.size(), 500u);
  // One picture every 40 ms from the first one's time (WebM puts it after the sound's delay).
  for (size_t i = 0; i < times.size(); ++i) EXPECT_NEAR(times[i] - times[0], 0.04 * static_cast<double>(i), 0.0011) << i;
}

TEST(CliChunks, AChangedSettingOrSourceEncodesEverythingAgain) {
  const struct {
    const char* what;
    std::string options;
    bool touchSource;
    bool reused;
  } cases[] = {
      {"the same run", kVp9, false, true},
      {"another setting", std::string(kVp9) + " -g 60", false, false},
      {"a changed source", kVp9, true, false},
  };
  for (const auto& c : cases) {
    const std::string dir = Workspace({{"film.mp4", TwelveSeconds()}});
    ASSERT_TRUE(RunUntilChunks(dir, "film.mp4", kVp9, 1, SIGINT)) << ReadFile(dir + "/killed.log");
    if (c.touchSource) fs::last_write_time(dir + "/film.mp4", fs::file_time_type::clock::now());
    std::string out;
    ASSERT_EQ(RunCli(dir, "--options " + ShellQuote(c.options) +
                              " --extension .webm --chunks 2 -o out --report report.json film.mp4",
                     &out),
              0)
        << c.what << out;
    const std::vector<int> chunks = ChunksOf(ReadFile(dir + "/report.json"));
    EXPECT_EQ(chunks[2] > 0, c.reused) << c.what << out;
    EXPECT_EQ(chunks[1] + chunks[2], 6) << c.what;
    EXPECT_EQ(Probe(dir + "/out/film.webm", true).First("video")->Int("nb_read_frames"), 300) << c.what;
  }
}

TEST(CliChunks, ShardsShareOneFilesChunksAndTheLastOneAssembles) {
  const std::string dir = Workspace({{"film.mp4", TwelveSeconds()}, {"short.mp4", VideoAudioMp4()}});
  const std::string common = "--options " + ShellQuote("-c:v libx264 -preset veryfast -c:a aac") +
                             " --extension .mp4 --chunks 3 --existing skip -o out";
  std::string first, second;
  ASSERT_EQ(RunCli(dir, common + " --shard 1/2 --report one.json film.mp4 short.mp4", &first), 0) << first;
  EXPECT_FALSE(fs::exists(dir + "/out/film.mp4")) << first;
  ASSERT_EQ(RunCli(dir, common + " --shard 2/2 --report two.json film.mp4 short.mp4", &second), 0) << second;
  const std::vector<int> a = ChunksOf(ReadFile(dir + "/one.json")), b = ChunksOf(ReadFile(dir + "/two.json"));
  EXPECT_EQ(a[0], 4);
  EXPECT_EQ(b[0], 4);
  EXPECT_EQ(a[1] + b[1], 4);  // every chunk once
  EXPECT_GT(a[1], 0);
  EXPECT_GT(b[1], 0);
  EXPECT_EQ(a[3] + b[3], 1);  // assembled once, by the second
  EXPECT_EQ(b[3], 1);
  EXPECT_EQ(Probe(dir + "/out/film.mp4", true).First("video")->Int("nb_read_frames"), 300);
  // The short file is one task's, whole.
  EXPECT_TRUE(fs::exists(dir + "/out/short.mp4"));
  EXPECT_NE(Contains(first, "short.mp4"), Contains(second, "short.mp4")) << first << second;
}

TEST(CliChunks, TwoPassesAndTargetSizesRefuseChunks) {
  const std::string dir = Workspace({{"clip.mp4", TwelveSeconds()}});
  std::string out;
  EXPECT_EQ(RunCli(dir, "--profile 'Matroska/MKV H.264 + Opus' --target-size 1M --chunks 5 -o out clip.mp4", &out), 2)
      << out;
  EXPECT_TRUE(Contains(out, "cannot be cut into chunks")) << out;
  EXPECT_FALSE(fs::exists(dir + "/out/clip.mkv"));
  EXPECT_EQ(RunCli(dir, "--profile 'Matroska/MKV H.264 + Opus' --max-size 5M --chunks 5 -o out clip.mp4", &out), 2)
      << out;
  EXPECT_TRUE(Contains(out, "a size cap (--max-size) is aimed at and checked on the whole file")) << out;
  EXPECT_FALSE(fs::exists(dir + "/out/clip.mkv"));
}

// Tasks of a job array open the same folder at once: one that finds it without a manifest (the
// other just made it) must not remove what the other is writing.
TEST(ChunkFolder, AFolderWithoutManifestIsAnotherTasksFreshOne) {
  const std::string dir = TempDir();
  WriteText(dir + "/a.mp4", "media");
  TChunkManifest manifest;
  std::string error;
  ASSERT_TRUE(SourceManifest(dir + "/a.mp4", "", "-c:v libx264", "0", manifest, error)) << error;
  fs::create_directory(dir + "/.a.mkv.tellamo-chunks");
  WriteText(dir + "/.a.mkv.tellamo-chunks/manifest.new.99999", manifest.Text());
  bool reused = false;
  auto folder = TChunkFolder::Open(dir + "/a.mkv", manifest, reused, error);
  ASSERT_TRUE(folder) << error;
  EXPECT_TRUE(fs::exists(dir + "/.a.mkv.tellamo-chunks/manifest.new.99999"));
  EXPECT_EQ(ReadFile(dir + "/.a.mkv.tellamo-chunks/manifest"), manifest.Text());
}
