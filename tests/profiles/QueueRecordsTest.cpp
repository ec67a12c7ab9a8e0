#include <gtest/gtest.h>

#include "profiles/QueueRecords.h"

namespace {

TEST(QueueRecords, NewEntriesStartEmptyAndStayAligned) {
  TQueue queue;
  queue.Add("/in/a.mp4");
  queue.Add("/in/b.mp4");
  queue.Add("/in/c.mp4");
  ASSERT_EQ(queue.Count(), 3u);
  EXPECT_EQ(queue.a[0], TReca());
  EXPECT_FALSE(queue.a[0].havecrop);
  EXPECT_TRUE(queue.a[0].tr.empty());
  EXPECT_EQ(queue.AIOs[1].FileName, "/in/b.mp4");
  EXPECT_EQ(queue.AIOs[1].Options, "");
  EXPECT_EQ(queue.AIOs[1].Tag, 0);
  EXPECT_EQ(queue.AOOs.size(), 3u);

  TRec line;
  line.s = "Hello";
  line.f.Name = "DejaVu Sans";
  line.f.Size = 24;
  line.f.Color = 0xFF8000;
  line.f.Bold = true;
  line.rp = {10, 20};
  queue.a[2].tr.push_back(line);
  queue.a[2].havef = true;

  // Removing a row moves later records down; AOOs keeps its length until the next build.
  queue.Remove(1);
  ASSERT_EQ(queue.Count(), 2u);
  EXPECT_EQ(queue.AIOs[1].FileName, "/in/c.mp4");
  ASSERT_EQ(queue.a[1].tr.size(), 1u);
  EXPECT_EQ(queue.a[1].tr[0], line);
  EXPECT_EQ(queue.a[1].tr[0].f.Color, 0xFF8000u);
  EXPECT_EQ(queue.AOOs.size(), 3u);
  queue.Remove(7);  // out of range: ignored
  EXPECT_EQ(queue.Count(), 2u);
  queue.RemoveAll();
  EXPECT_EQ(queue.Count(), 0u);
  EXPECT_TRUE(queue.a.empty());
  EXPECT_EQ(queue.AOOs.size(), 3u);
}

}  // namespace
