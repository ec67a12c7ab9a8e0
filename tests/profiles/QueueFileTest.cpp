// The window's list on disk: a list with effects and states read back as written, the atomic
// write, and files that are truncated, hostile or out of range refused whole.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/Fixtures.h"
#include "profiles/QueueFile.h"

using namespace tellamo;

namespace {

namespace fs = std::filesystem;

// Three rows that cover the format's cases: a default row; a row with XML-special and non-ASCII
// characters, a crop whose handle has a negative coordinate, and two watermark lines, the second
// all defaults; and a failed row with its message. Later tests rely on this order, with rows[2]
// being the failed row.
std::vector<TQueueRow> SampleRows() {
  TQueueRow plain;
  plain.File = "/videos/plain clip.mp4";
  TQueueRow effects;
  effects.File = "/videos/ünïcode & <odd> \"name\".mkv";
  effects.Checked = false;
  effects.State = TQueueRowState::Finished;
  effects.Effects.hasCrop = true;
  effects.Effects.cropTopLeft = {16, 8};
  effects.Effects.cropWidth = 320;
  effects.Effects.cropHeight = 180;
  effects.Effects.cropHandles.topLeft = {3, 4};
  effects.Effects.cropHandles.bottomRight = {-5, 600};
  effects.Effects.hasWatermarks = true;
  WatermarkLine line;
  line.text = "  © 2026 <Tellamo> & friends  ";
  line.sourcePos = {40, -12};
  line.previewPos = {20, 0};
  line.font.Name = "DejaVu Sans";
  line.font.Size = 36;
  // 0x12AB34 is 1223476 in decimal, which is the text the colour-out-of-range case below looks for
  // in the written file.
  line.font.Color = 0x12AB34;
  line.font.Bold = true;
  line.font.StrikeOut = true;
  effects.Effects.lines = {line, WatermarkLine{}};
  TQueueRow failed;
  failed.File = "/videos/broken.avi";
  failed.State = TQueueRowState::Failed;
  failed.Message = "Invalid data found when processing input";
  return {plain, effects, failed};
}

TEST(QueueFile, AListWithEffectsAndStatesReadsBackAsWritten) {
  const std::vector<TQueueRow> rows = SampleRows();
  // The list goes into a sub folder of the temporary folder, so the save has to succeed for a path
  // one level down.
  const std::string path = tellamo::testing::TempDir() + "/sub/queue.xml";
  std::string error;
  ASSERT_TRUE(SaveQueueFile(path, rows, error)) << error;
  std::vector<TQueueRow> back;
  ASSERT_TRUE(LoadQueueFile(path, back, error)) << error;
  EXPECT_EQ(back, rows);
  // Only the list is left in the folder: the temporary file was renamed.
  int files = 0;
  // Any leftover temporary file would add an entry, fail the file name check and make the count
  // larger than one.
  for (const auto& entry : fs::directory_iterator(fs::path(path).parent_path())) {
    ++files;
    EXPECT_EQ(entry.path().filename(), "queue.xml");
  }
  EXPECT_EQ(files, 1);
  // Saving again replaces the list.
  ASSERT_TRUE(SaveQueueFile(path, {rows[2]}, error)) << error;
  ASSERT_TRUE(LoadQueueFile(path, back, error)) << error;
  EXPECT_EQ(back, std::vector<TQueueRow>{rows[2]});
}

TEST(QueueFile, AMissingFileIsAnEmptyListAndTheDefaultPathFollowsXdgDataHome) {
  std::vector<TQueueRow> rows = SampleRows();
  std::string error;
  // Loading a file that does not exist succeeds and clears rows, which held the three sample rows
  // before.
  EXPECT_TRUE(LoadQueueFile(tellamo::testing::TempDir() + "/none.xml", rows, error));
  EXPECT_TRUE(rows.empty());
  // The old value is copied into a string before setenv, because setenv may invalidate the pointer
  // getenv returned; restoring or unsetting it afterwards keeps the change from reaching other
  // tests.
  const char* old = std::getenv("XDG_DATA_HOME");
  const std::string saved = old ? old : "";
  setenv("XDG_DATA_HOME", "/tmp/xdg-data", 1);
  EXPECT_EQ(QueueFilePath(), "/tmp/xdg-data/tellamo/queue.xml");
  if (old)
    setenv("XDG_DATA_HOME", saved.c_str(), 1);
  else
    unsetenv("XDG_DATA_HOME");
}

// Every one of these is refused whole, with a reason and an empty list.
TEST(QueueFile, TruncatedHostileAndOutOfRangeListsAreRefusedWhole) {
  const std::string good = QueueToText(SampleRows());
  // Changes the first occurrence of from; the EXPECT_NE fails the test when from is absent, so no
  // case can pass by quietly testing the untouched text.
  auto replaced = [&good](const std::string& from, const std::string& to) {
    std::string text = good;
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
  };
  std::string manyRows = "<queue version=\"1\">";
  // The loop runs MaxRows + 1 times, giving one row past the limit.
  for (size_t i = 0; i <= TQueueLimits::MaxRows; ++i)
    manyRows += "<file checked=\"1\" state=\"waiting\"><path>/f" + std::to_string(i) + "</path></file>";
  manyRows += "</queue>";
  std::string manyLines = "<queue version=\"1\"><file checked=\"1\" state=\"waiting\"><path>/f</path><watermarks on=\"1\">";
  // i runs from 0 to 64, giving 65 watermark lines in a single row.
  for (int i = 0; i <= 64; ++i)
    manyLines += "<line x=\"0\" y=\"0\" previewx=\"0\" previewy=\"0\" font=\"a\" size=\"9\" color=\"0\" bold=\"0\" "
                 "italic=\"0\" underline=\"0\" strikeout=\"0\">t</line>";
  manyLines += "</watermarks></file></queue>";
  // Each case alters one thing in good or builds a whole text; the too-large case appends
  // MaxFileBytes spaces, so it passes the byte limit whatever good's own size is.
  const struct {
    const char* Name;
    std::string Text;
  } cases[] = {
      {"empty", ""},
      {"truncated", good.substr(0, good.size() / 2)},
      {"not xml", "\x89PNG\r\n\x1a\n binary"},
      {"another root", "<profile><file/></profile>"},
      {"another version", replaced("version=\"1\"", "version=\"2\"")},
      {"unknown element", replaced("<path>", "<options>-i /etc/passwd</options><path>")},
      {"relative path", replaced("/videos/plain clip.mp4", "videos/plain clip.mp4")},
      {"protocol path", replaced("/videos/plain clip.mp4", "concat:/a|/b")},
      {"empty path", replaced("/videos/plain clip.mp4", "")},
      {"duplicate file", replaced("/videos/broken.avi", "/videos/plain clip.mp4")},
      {"unknown state", replaced("state=\"finished\"", "state=\"done\"")},
      {"flag not 0 or 1", replaced("checked=\"0\"", "checked=\"2\"")},
      {"number with junk", replaced("width=\"320\"", "width=\"320px\"")},
      {"negative crop", replaced("width=\"320\"", "width=\"-320\"")},
      {"huge coordinate", replaced("x=\"40\"", "x=\"99999999999999999999\"")},
      {"crop without area", replaced("height=\"180\"", "height=\"0\"")},
      {"colour out of range", replaced("color=\"1223476\"", "color=\"16777216\"")},
      {"font size zero", replaced("size=\"36\"", "size=\"0\"")},
      {"eight crop handles", replaced("3,4 ", "")},
      {"crop handle not a pair", replaced("3,4", "3;4")},
      {"text too long", replaced("friends", std::string(2000, 'x'))},
      {"path too long", replaced("/videos/plain clip.mp4", "/" + std::string(5000, 'p'))},
      {"missing attribute", replaced(" bold=\"1\"", "")},
      {"too many rows", manyRows},
      {"too many lines", manyLines},
      {"too large", good + std::string(TQueueLimits::MaxFileBytes, ' ')},
  };
  for (const auto& c : cases) {
    // rows starts filled, so the empty check proves that a refused text clears the output rather
    // than leaving old or partly read rows behind.
    std::vector<TQueueRow> rows = SampleRows();
    std::string error;
    EXPECT_FALSE(QueueFromText(c.Text, rows, error)) << c.Name;
    EXPECT_TRUE(rows.empty()) << c.Name;
    EXPECT_FALSE(error.empty()) << c.Name;
  }
  // The untouched text is read, so the cases above fail for their own change.
  std::vector<TQueueRow> rows;
  std::string error;
  EXPECT_TRUE(QueueFromText(good, rows, error)) << error;
  EXPECT_EQ(rows.size(), 3u);
}

// A list of tens of thousands of files with long names (more than 8 MB) is read back whole: a
// window that was given that many files finds them all at the next start.
TEST(QueueFile, AListOfFortyThousandLongNamesReadsBack) {
  // Every third row is unchecked and row 7 is failed with a message, so flags and states vary
  // across the large list.
  std::vector<TQueueRow> rows(40000);
  for (size_t i = 0; i < rows.size(); ++i) {
    rows[i].File = "/home/someone/Videos/holiday recordings of the summer/camera two/clip number " +
                   std::to_string(i) + ".mp4";
    rows[i].Checked = i % 3 != 0;
  }
  rows[7].State = TQueueRowState::Failed;
  rows[7].Message = "Invalid data found when processing input";
  const std::string path = tellamo::testing::TempDir() + "/queue.xml";
  std::string error;
  ASSERT_TRUE(SaveQueueFile(path, rows, error)) << error;
  // 8u << 20 is 8,388,608 bytes; the written list must exceed that for the test to cover a file
  // past 8 MiB.
  EXPECT_GT(fs::file_size(path), 8u << 20);
  std::vector<TQueueRow> back;
  ASSERT_TRUE(LoadQueueFile(path, back, error)) << error;
  EXPECT_EQ(back, rows);
}

TEST(QueueFile, AFifoOrFolderInTheListsPlaceIsRefusedWithoutWaiting) {
  const std::string dir = tellamo::testing::TempDir();
  const std::string fifo = dir + "/queue.xml";
  // Opening a FIFO for reading blocks until a writer appears, so the loader has to check the file
  // type before opening it or this test would hang.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::vector<TQueueRow> rows;
  std::string error;
  EXPECT_FALSE(LoadQueueFile(fifo, rows, error));
  EXPECT_EQ(error, "not a regular file");
  EXPECT_FALSE(LoadQueueFile(dir, rows, error));
  EXPECT_TRUE(rows.empty());
}

TEST(QueueFile, ASaveIntoAFolderThatCannotBeWrittenFailsAndLeavesTheOldList) {
  const std::string dir = tellamo::testing::TempDir();
  const std::string path = dir + "/queue.xml";
  std::string error;
  ASSERT_TRUE(SaveQueueFile(path, SampleRows(), error)) << error;
  // 0500 takes away write permission on the folder, so no file can be created or renamed in it.
  ASSERT_EQ(chmod(dir.c_str(), 0500), 0);
  const bool saved = SaveQueueFile(path, {}, error);
  // Permissions are restored before the skip and the assertions, so the temporary folder stays
  // removable whatever the outcome; root is skipped because it writes regardless of permission
  // bits.
  chmod(dir.c_str(), 0700);
  if (geteuid() == 0) GTEST_SKIP() << "root writes anyway";
  EXPECT_FALSE(saved);
  EXPECT_NE(error.find(path), std::string::npos) << error;
  std::vector<TQueueRow> rows;
  ASSERT_TRUE(LoadQueueFile(path, rows, error)) << error;
  // The failed save leaves the earlier list intact on disk.
  EXPECT_EQ(rows, SampleRows());
}

}  // namespace
