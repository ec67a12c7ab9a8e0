// Size and playing-time texts of the file list, and the open-file dialog's filters.
#include <gtest/gtest.h>

#include "app/FileListText.h"

using namespace tellamo;

namespace {

// Below 1024 a value stays in whole bytes; from there each factor of 1024 moves to the next unit
// with two decimals. Just under a boundary the rounding shows the old unit: 1048575 bytes is
// 1023.999 KB, shown as "1024.00 KB", not "1.00 MB". Negative values, even -2048, stay in bytes.
TEST(BytesToStr, UnitsAndBoundaries) {
  const struct {
    int64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0   Byte(s) "},
      {1023, "1023   Byte(s) "},
      {1024, "1.00   KB "},
      {1536, "1.50   KB "},
      {1048575, "1024.00   KB "},
      {1048576, "1.00   MB "},
      {1073741823, "1024.00   MB "},
      {1073741824, "1.00   GB "},
      {5LL * 1073741824 + 536870912, "5.50   GB "},
      {-5, "-5   Byte(s) "},
      {-2048, "-2048   Byte(s) "},
  };
  for (const auto& c : cases) EXPECT_EQ(BytesToStr(c.bytes).toStdString(), c.text) << c.bytes;
}

// Microseconds are cut to whole seconds (2999999 gives 00:00:02), and the hours wrap at 24, so 25
// hours reads 01:00:00; a negative time reads as zero.
TEST(PlayingTimeText, TimeOfDayWrapsAfterADay) {
  const struct {
    int64_t us;
    const char* text;
  } cases[] = {
      {0, "00:00:00"},
      {2000000, "00:00:02"},
      {2999999, "00:00:02"},
      {3723000000LL, "01:02:03"},
      {86399000000LL, "23:59:59"},
      {25LL * 3600 * 1000000, "01:00:00"},
      {-1, "00:00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(PlayingTimeText(c.us).toStdString(), c.text) << c.us;
}

TEST(OpenDialogFilters, VideoAudioAndAllFilesInThatOrder) {
  const QStringList f = OpenDialogFilters();
  ASSERT_EQ(f.size(), 3);
  EXPECT_EQ(f[0], "Video files (*.mp4 *.mkv *.avi *.mov *.webm *.ts *.m2ts *.mts *.wmv *.flv *.mpg *.mpeg *.vob "
                  "*.3gp *.m4v *.ogv)");
  // Only the start of the audio filter is fixed, so later audio types can be added without
  // changing this test.
  EXPECT_TRUE(f[1].startsWith("Audio files (*.mp3 *.m4a ")) << f[1].toStdString();
  EXPECT_EQ(f[2], "All files (*)");
  // A dropped folder adds every type of the video filter and a few older ones, and nothing else.
  for (const char* video : {"mp4", "mkv", "webm", "ogv", "m2ts", "3gp", "dvr-ms", "asf"})
    EXPECT_TRUE(SupportedVideoExtensions().contains(video)) << video;
  // The empty extension is rejected too, along with audio and picture types.
  for (const char* other : {"txt", "mp3", "jpg", ""}) EXPECT_FALSE(SupportedVideoExtensions().contains(other)) << other;
}

}  // namespace
