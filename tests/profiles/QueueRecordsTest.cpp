/*
 * Checks that TQueue keeps its inputs and effects vectors aligned by row. Each Add appends a
 * default effect and an input with empty options and tag 0. Remove(i) shifts later rows down, so
 * the third row's watermark line ends up at index 1. An out-of-range index is ignored, and
 * RemoveAll empties both vectors while outputs stays at three entries.
 */
#include <gtest/gtest.h>

#include "profiles/QueueRecords.h"

using namespace tellamo;

namespace {

TEST(QueueRecords, NewEntriesStartEmptyAndStayAligned) {
  TQueue queue;
  queue.Add("/in/a.mp4");
  queue.Add("/in/b.mp4");
  queue.Add("/in/c.mp4");
  ASSERT_EQ(queue.Count(), 3u);
  EXPECT_EQ(queue.effects[0], FileEffects());
  EXPECT_FALSE(queue.effects[0].hasCrop);
  EXPECT_TRUE(queue.effects[0].lines.empty());
  EXPECT_EQ(queue.inputs[1].FileName, "/in/b.mp4");
  EXPECT_EQ(queue.inputs[1].Options, "");
  EXPECT_EQ(queue.inputs[1].Tag, 0);
  // Adding grows outputs as well, to one entry per added row.
  EXPECT_EQ(queue.outputs.size(), 3u);

  WatermarkLine line;
  line.text = "Hello";
  line.font.Name = "DejaVu Sans";
  line.font.Size = 24;
  line.font.Color = 0xFF8000;
  line.font.Bold = true;
  line.sourcePos = {10, 20};
  queue.effects[2].lines.push_back(line);
  queue.effects[2].hasWatermarks = true;

  // Removing a row moves later records down; outputs keeps its length until the next build.
  queue.Remove(1);
  ASSERT_EQ(queue.Count(), 2u);
  EXPECT_EQ(queue.inputs[1].FileName, "/in/c.mp4");
  ASSERT_EQ(queue.effects[1].lines.size(), 1u);
  EXPECT_EQ(queue.effects[1].lines[0], line);
  EXPECT_EQ(queue.effects[1].lines[0].font.Color, 0xFF8000u);
  EXPECT_EQ(queue.outputs.size(), 3u);
  queue.Remove(7);  // out of range: ignored
  EXPECT_EQ(queue.Count(), 2u);
  queue.RemoveAll();
  EXPECT_EQ(queue.Count(), 0u);
  EXPECT_TRUE(queue.effects.empty());
  EXPECT_EQ(queue.outputs.size(), 3u);
}

}  // namespace
