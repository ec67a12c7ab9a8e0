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
  EXPECT_FALSE(queue.effects[0].havecrop);
  EXPECT_TRUE(queue.effects[0].tr.empty());
  EXPECT_EQ(queue.inputs[1].FileName, "/in/b.mp4");
  EXPECT_EQ(queue.inputs[1].Options, "");
  EXPECT_EQ(queue.inputs[1].Tag, 0);
  EXPECT_EQ(queue.outputs.size(), 3u);

  WatermarkLine line;
  line.s = "Hello";
  line.f.Name = "DejaVu Sans";
  line.f.Size = 24;
  line.f.Color = 0xFF8000;
  line.f.Bold = true;
  line.rp = {10, 20};
  queue.effects[2].tr.push_back(line);
  queue.effects[2].hasWatermarks = true;

  // Removing a row moves later records down; outputs keeps its length until the next build.
  queue.Remove(1);
  ASSERT_EQ(queue.Count(), 2u);
  EXPECT_EQ(queue.inputs[1].FileName, "/in/c.mp4");
  ASSERT_EQ(queue.effects[1].tr.size(), 1u);
  EXPECT_EQ(queue.effects[1].tr[0], line);
  EXPECT_EQ(queue.effects[1].tr[0].f.Color, 0xFF8000u);
  EXPECT_EQ(queue.outputs.size(), 3u);
  queue.Remove(7);  // out of range: ignored
  EXPECT_EQ(queue.Count(), 2u);
  queue.RemoveAll();
  EXPECT_EQ(queue.Count(), 0u);
  EXPECT_TRUE(queue.effects.empty());
  EXPECT_EQ(queue.outputs.size(), 3u);
}

}  // namespace
