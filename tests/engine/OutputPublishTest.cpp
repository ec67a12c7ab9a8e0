// Outputs are written under a temporary name and published when the job ends: existing files
// are left alone until then, inputs are never outputs, failures leave no file, a stop keeps what
// was written only under a free name.
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "EncoderTestSupport.h"
#include "JobTestSupport.h"
#include "OptionsTestSupport.h"
#include "engine/FFEncode.h"

using namespace tellamo;
namespace fs = std::filesystem;

namespace tellamo::testing {
namespace {

void WriteText(const std::string& path, const std::string& text) {
  // Writes in binary mode and replaces any earlier content.
  std::ofstream(path, std::ios::binary) << text;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  // If the file cannot be opened nothing is copied, and the result is an empty string.
  s << in.rdbuf();
  return s.str();
}

// The names in a folder, sorted.
std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  // Sorted so that comparisons do not depend on the order in which the folder is read.
  std::sort(names.begin(), names.end());
  return names;
}

// 1 s, 320x240, 25 fps MPEG-4 video in AVI.
std::string OneSecondAvi() {
  return MakeMedia("engine-publish-1s.avi", "-f lavfi -i testsrc=size=320x240:rate=25 -t 1 -c:v mpeg4");
}

TEST(OutputPublishTest, TheOutputAppearsUnderItsNameOnlyWhenTheJobEnds) {
  const std::string dir = TempDir();
  const std::string out = dir + "/clip.avi";
  TTestJob job;
  ASSERT_EQ(job.AddInput(OneSecondAvi()), 0);
  ASSERT_EQ(job.SetOutput(out, "-c:v mpeg4"), 0) << job.LastErrMsg();
  // While the job is defined only the hidden partial file exists, named from the output as
  // ".clip.avi.tellamo-part".
  EXPECT_EQ(Names(dir), (std::vector<std::string>{".clip.avi.tellamo-part"}));
  RunToEnd(job);
  ASSERT_TRUE(job.Finished()) << job.FatalMessage();
  EXPECT_EQ(job.PublishedFile(), out);
  EXPECT_EQ(Names(dir), (std::vector<std::string>{"clip.avi"}));
  const ProbeResult p = Probe(out, true);
  ASSERT_TRUE(p.ok) << p.error;
  // One second at 25 fps gives 25 frames.
  EXPECT_EQ(p.First("video")->Int("nb_read_frames"), 25);
}

TEST(OutputPublishTest, AnExistingFileIsLeftAloneOrReplacedAsThePolicySays) {
  struct TCase {
    TExistingPolicy policy;
    const char* published;      // the output's file name
    bool oldFileKept;
  } cases[] = {
      {TExistingPolicy::Rename, "clip (2).avi", true},
      {TExistingPolicy::Skip, "clip (2).avi", true},
      {TExistingPolicy::Overwrite, "clip.avi", false},
  };
  // Each policy gets a fresh folder that holds the old "clip.avi".
  for (const TCase& c : cases) {
    const std::string dir = TempDir();
    WriteText(dir + "/clip.avi", "old");
    TTestJob job;
    job.SetExistingPolicy(c.policy);
    ASSERT_EQ(job.AddInput(OneSecondAvi()), 0);
    ASSERT_EQ(job.SetOutput(dir + "/clip.avi", "-c:v mpeg4"), 0) << job.LastErrMsg();
    // Defining the output does not touch the existing file under any policy.
    EXPECT_EQ(ReadText(dir + "/clip.avi"), "old") << ExistingPolicyName(c.policy);
    RunToEnd(job);
    ASSERT_TRUE(job.Finished()) << job.FatalMessage();
    EXPECT_EQ(job.PublishedFile(), dir + "/" + c.published) << ExistingPolicyName(c.policy);
    EXPECT_TRUE(Probe(dir + "/" + c.published).ok) << ExistingPolicyName(c.policy);
    EXPECT_EQ(ReadText(dir + "/clip.avi") == "old", c.oldFileKept) << ExistingPolicyName(c.policy);
    // No partial file remains whichever name was published.
    EXPECT_FALSE(fs::exists(PartialOutputPath(dir + "/clip.avi"))) << ExistingPolicyName(c.policy);
  }
}

TEST(OutputPublishTest, TheEncoderNamesThePublishedFile) {
  const std::string dir = TempDir();
  WriteText(dir + "/clip.avi", "old");
  TFFEncoder encoder;
  TEventRecorder events(encoder);
  const int task = encoder.AddTask(OneSecondAvi());
  ASSERT_EQ(task, 0) << encoder.LastErrMsg();
  TOutputOptions options;
  options.Options = "-c:v mpeg4";
  options.Existing = TExistingPolicy::Rename;
  ASSERT_EQ(encoder.SetOutput(task, dir + "/clip.avi", &options), 0) << encoder.LastErrMsg();
  encoder.Start(1);
  // Events are delivered by pumping until the run's end is seen.
  ASSERT_TRUE(PumpUntil([&] { return events.RunEnded(); }));
  const auto ends = events.Terminates();
  // Two end events arrive: the first for the task and the second for the run as a whole.
  ASSERT_EQ(ends.size(), 2u);
  EXPECT_TRUE(ends[0].Info.Finished) << ends[0].Info.ExceptionMsg;
  EXPECT_EQ(ends[0].Info.PublishedFile, dir + "/clip (2).avi");
  EXPECT_EQ(ends[1].Info.PublishedFile, "");  // the end of the run names no file
  EXPECT_EQ(ReadText(dir + "/clip.avi"), "old");
}

TEST(OutputPublishTest, AMuxerThatRereadsItsFileFindsThePartialFile) {
  // MP4 with the index moved to the front reads its own file back at the end.
  const std::string out = TempDir() + "/front.mp4";
  TTestJob job;
  ASSERT_EQ(job.AddInput(OneSecondAvi()), 0);
  ASSERT_EQ(job.SetOutput(out, "-c:v mpeg4 -movflags +faststart"), 0) << job.LastErrMsg();
  RunToEnd(job);
  ASSERT_TRUE(job.Finished()) << job.FatalMessage();
  const std::string bytes = ReadText(out);
  const size_t moov = bytes.find("moov"), mdat = bytes.find("mdat");
  ASSERT_NE(moov, std::string::npos);
  ASSERT_NE(mdat, std::string::npos);
  // The index box comes before the media data, which shows the rewrite took place.
  EXPECT_LT(moov, mdat);
  EXPECT_TRUE(DecodesCleanly(out));
}

TEST(OutputPublishTest, AUnicodeUrlIsPublishedAtItsPath) {
  const std::string dir = TempDir();
  TTestJob job;
  ASSERT_EQ(job.AddInput(OneSecondAvi()), 0);
  // The "unicode:1:" prefix is not part of the file name; the file is published at the path that
  // follows it.
  ASSERT_EQ(job.SetOutput("unicode:1:" + dir + "/wide.mp4", "-c:v mpeg4 -movflags +faststart"), 0)
      << job.LastErrMsg();
  RunToEnd(job);
  ASSERT_TRUE(job.Finished()) << job.FatalMessage();
  EXPECT_EQ(Names(dir), (std::vector<std::string>{"wide.mp4"}));
  EXPECT_EQ(job.PublishedFile(), dir + "/wide.mp4");
  EXPECT_TRUE(Probe(dir + "/wide.mp4").ok);
}

TEST(OutputPublishTest, AFailedDefinitionRemovesThePartialFile) {
  const std::string dir = TempDir();
  TTestJob job;
  ASSERT_EQ(job.AddInput(OneSecondAvi()), 0);
  EXPECT_EQ(job.SetOutput(dir + "/bad.avi", "-metadata title"), -1);
  EXPECT_EQ(job.LastErrMsg(), "No \"=\" character in metadata string title.");
  // The definition fails after the partial file could have been made, and the folder is empty
  // again.
  EXPECT_TRUE(Names(dir).empty());
}

// ---- an input is never an output --------------------------------------------------------------

TEST(OutputPublishTest, AnOutputThatIsAnInputIsRefused) {
  const std::string dir = TempDir();
  fs::create_directory(dir + "/sub");
  const std::string input = dir + "/sub/in.avi";
  fs::copy_file(OneSecondAvi(), input);
  const auto size = fs::file_size(input);
  fs::create_hard_link(input, dir + "/link.avi");
  fs::create_symlink(input, dir + "/symlink.avi");
  // A hard link, a path through "..", a symlink and a "file:" URL all name the same input file.
  const std::string outputs[] = {dir + "/link.avi", dir + "/sub/../sub/in.avi", dir + "/symlink.avi",
                                 "file:" + input};
  for (const std::string& out : outputs) {
    for (TExistingPolicy policy : {TExistingPolicy::Rename, TExistingPolicy::Overwrite}) {
      TTestJob job;
      job.SetExistingPolicy(policy);
      ASSERT_EQ(job.AddInput(input), 0) << job.LastErrMsg();
      EXPECT_EQ(job.SetOutput(out, "-c:v mpeg4"), -1) << out;
      // The message repeats the output as the caller wrote it and the input path as it was added.
      EXPECT_EQ(job.LastErrMsg(), out + " is the same file as input " + input);
      EXPECT_EQ(job.Fnb_output_files(), 0);
    }
  }
  // The refused outputs left no file, and the links and the input are unchanged.
  EXPECT_EQ(Names(dir), (std::vector<std::string>{"link.avi", "sub", "symlink.avi"}));
  EXPECT_EQ(Names(dir + "/sub"), (std::vector<std::string>{"in.avi"}));
  EXPECT_EQ(fs::file_size(input), size);
  // Through the encoder the message is the caller's.
  TFFEncoder encoder;
  ASSERT_EQ(encoder.AddTask(input), 0) << encoder.LastErrMsg();
  EXPECT_EQ(encoder.SetOutput(0, dir + "/sub/../sub/in.avi", "-c:v mpeg4"), -1);
  EXPECT_EQ(encoder.LastErrMsg(), dir + "/sub/../sub/in.avi is the same file as input " + input);
  // A copy of the input is another file.
  fs::copy_file(input, dir + "/copy.avi");
  TTestJob job;
  ASSERT_EQ(job.AddInput(input), 0);
  EXPECT_EQ(job.SetOutput(dir + "/copy.avi", "-c:v mpeg4"), 0) << job.LastErrMsg();
}

// ---- failures ---------------------------------------------------------------------------------

TEST(OutputPublishTest, NothingEncodedFailsTheTaskAndLeavesNoFile) {
  const std::string dir = TempDir();
  TFFEncoder encoder;
  TEventRecorder events(encoder);
  // "-ss 999999" seeks past the end of a one-second input, so no frame is ever encoded.
  ASSERT_EQ(encoder.AddTask(OneSecondAvi(), "-ss 999999", ""), 0) << encoder.LastErrMsg();
  ASSERT_EQ(encoder.SetOutput(0, dir + "/late.avi", "-c:v mpeg4"), 0) << encoder.LastErrMsg();
  encoder.Start(1);
  ASSERT_TRUE(PumpUntil([&] { return events.RunEnded(); }));
  const auto ends = events.Terminates();
  ASSERT_EQ(ends.size(), 2u);
  EXPECT_FALSE(ends[0].Info.Finished);
  EXPECT_TRUE(ends[0].Info.Exception);
  EXPECT_EQ(ends[0].Info.ExceptionMsg, "nothing was encoded (the start is past the end of the input?)");
  EXPECT_EQ(ends[0].Info.PublishedFile, "");
  EXPECT_TRUE(Names(dir).empty());
}

// A small file system of its own for one test: mounted in the test's folder, unmounted at the end.
class TSmallFileSystem {
 public:
  // Root is needed to mount. Without it, or if the mount fails, the reason is kept for the skip
  // message and nothing is unmounted.
  explicit TSmallFileSystem(const std::string& dir) : FDir(dir) {
    if (::geteuid() != 0) {
      FWhyNot = "mounting a small file system needs root";
      return;
    }
    // A 200 KiB tmpfs is mounted over dir, so files under dir land on it until the unmount.
    if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=200k") != 0) {
      FWhyNot = std::string("mount -t tmpfs failed: ") + std::strerror(errno);
      return;
    }
    FMounted = true;
  }
  ~TSmallFileSystem() {
    if (FMounted) ::umount(FDir.c_str());
  }
  bool Mounted() const { return FMounted; }
  const std::string& WhyNot() const { return FWhyNot; }

 private:
  std::string FDir;
  std::string FWhyNot;
  bool FMounted = false;
};

// Raw yuv420p at 320x240 is 320*240*1.5 = 115200 bytes a frame, more than half of 204800. The
// second frame's write therefore cannot fit. The filler leaves 204800 - 196000 = 8800 bytes for
// the short case.
TEST(OutputPublishTest, AFullDiskFailsTheTaskWithTheSystemsTextAndLeavesNoFile) {
  const std::string dir = TempDir() + "/small";
  fs::create_directory(dir);
  TSmallFileSystem small(dir);
  if (!small.Mounted()) GTEST_SKIP() << small.WhyNot();
  struct TCase {
    const char* name;
    const char* options;
    size_t filler;  // bytes of the file system taken before the conversion
  } cases[] = {
      // Raw pictures of 320x240, each over half of the 200 KiB: a packet's write fails.
      {"raw.avi", "-c:v rawvideo -pix_fmt yuv420p", 0},
      {"raw.mkv", "-c:v rawvideo -pix_fmt yuv420p", 0},
      // A few KiB left and a short output that fits the write buffer: only the end's writes fail.
      {"short.mkv", "-c:v mpeg4 -t 0.1", 196000},
  };
  for (const TCase& c : cases) {
    // The filler is written inside the mount before the case and removed after it, so every case
    // starts from an empty file system.
    if (c.filler) WriteText(dir + "/filler", std::string(c.filler, '\0'));
    TFFEncoder encoder;
    TEventRecorder events(encoder);
    ASSERT_EQ(encoder.AddTask(OneSecondAvi()), 0) << encoder.LastErrMsg();
    ASSERT_EQ(encoder.SetOutput(0, dir + "/" + c.name, c.options), 0) << encoder.LastErrMsg();
    encoder.Start(1);
    ASSERT_TRUE(PumpUntil([&] { return events.RunEnded(); }));
    const auto ends = events.Terminates();
    ASSERT_EQ(ends.size(), 2u);
    EXPECT_FALSE(ends[0].Info.Finished) << c.name;
    EXPECT_TRUE(ends[0].Info.Exception) << c.name;
    // The task's message carries the system's own error text.
    EXPECT_NE(ends[0].Info.ExceptionMsg.find("No space left on device"), std::string::npos)
        << c.name << ": " << ends[0].Info.ExceptionMsg;
    fs::remove(dir + "/filler");
    // With the filler gone, an empty folder shows that neither the partial file nor an output was
    // left.
    EXPECT_TRUE(Names(dir).empty()) << c.name;
  }
}

// ---- a stop -----------------------------------------------------------------------------------

TEST(OutputPublishTest, AStopKeepsWhatWasWrittenOnlyUnderAFreeName) {
  // The first pass has a free output name; the second has a name already taken by an old file.
  for (const bool taken : {false, true}) {
    const std::string dir = TempDir();
    const std::string out = dir + "/stopped.avi";
    if (taken) WriteText(out, "old");
    TLogRecorder log;
    TTestJob job;
    job.SetExistingPolicy(TExistingPolicy::Overwrite);  // even so, a part never replaces a file
    ASSERT_EQ(job.AddInput(OneSecondAvi()), 0);
    ASSERT_EQ(job.SetOutput(out, "-c:v mpeg4"), 0) << job.LastErrMsg();
    job.OnInputVideoHook = [&](TCustomFFmpeg*, TBitmap*, int frame, int64_t, bool&, bool&) {
      // The stop is requested from the input video hook when frame 5 arrives.
      if (frame == 5) job.Stop(false);
    };
    RunToEnd(job);
    EXPECT_FALSE(job.Finished());
    // A stop is not a failure: no fatal exception is recorded.
    EXPECT_FALSE(job.FatalException()) << job.FatalMessage();
    EXPECT_FALSE(fs::exists(PartialOutputPath(out)));
    if (taken) {
      EXPECT_EQ(ReadText(out), "old");
      EXPECT_EQ(job.PublishedFile(), "");
      // With the name taken the part is removed, the old file stays and a warning is logged.
      EXPECT_TRUE(log.Has(llWarning, "the part written before the stop was removed"));
    } else {
      EXPECT_EQ(job.PublishedFile(), out);
      const ProbeResult p = Probe(out, true);
      ASSERT_TRUE(p.ok) << p.error;
      const int64_t frames = p.First("video")->Int("nb_read_frames");
      // The output holds at least 4 frames written before the stop and fewer than the full 25.
      EXPECT_GE(frames, 4);
      EXPECT_LT(frames, 25);
    }
  }
}

}  // namespace
}  // namespace tellamo::testing

namespace tellamo::testing {
namespace {

TEST(OutputPublishTest, AProtocolTheLibraryDoesNotKnowIsNoFileName) {
  const std::string dir = TempDir();
  // The prefix is a protocol the library does not know, so the string is not treated as a file
  // path.
  const std::string out = "nosuchprotocol:" + dir + "/x.avi";
  TTestJob job;
  ASSERT_EQ(job.AddInput(OneSecondAvi()), 0);
  EXPECT_EQ(job.SetOutput(out, "-f avi -c:v mpeg4"), -1);
  EXPECT_EQ(job.LastErrMsg(), out + ": Protocol not found");
  // The failure leaves no partial file in the folder named after the prefix.
  EXPECT_TRUE(Names(dir).empty());
}

}  // namespace
}  // namespace tellamo::testing
