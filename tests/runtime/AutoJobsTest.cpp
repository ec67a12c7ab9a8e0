/*
 * Checks the job count AutoJobCount picks from an encoder name and a core count, and that
 * UsableCores reports at least one core.
 */
#include "runtime/AutoJobs.h"

#include <gtest/gtest.h>

namespace tellamo {
namespace {

struct TAutoJobsCase {
  const char* encoder;
  unsigned cores;
  unsigned expected;
};

class AutoJobsTable : public ::testing::TestWithParam<TAutoJobsCase> {};

TEST_P(AutoJobsTable, PicksTheCountForTheEncoder) {
  const TAutoJobsCase& c = GetParam();
  EXPECT_EQ(AutoJobCount(c.encoder, c.cores), c.expected) << c.encoder << " on " << c.cores << " cores";
}

// x264, x265, SVT-AV1 and VP9 get half the cores, truncated: 8 gives 4, 3 gives 1. mpeg4,
// mpeg2video and an empty name get every core. Zero cores gives 1 in both groups.
INSTANTIATE_TEST_SUITE_P(Encoders, AutoJobsTable,
                         ::testing::Values(TAutoJobsCase{"libx264", 2, 1}, TAutoJobsCase{"libx264", 8, 4},
                                           TAutoJobsCase{"libx265", 16, 8}, TAutoJobsCase{"libsvtav1", 3, 1},
                                           TAutoJobsCase{"libvpx-vp9", 1, 1}, TAutoJobsCase{"mpeg4", 2, 2},
                                           TAutoJobsCase{"mpeg2video", 8, 8}, TAutoJobsCase{"", 4, 4},
                                           TAutoJobsCase{"mpeg4", 0, 1}, TAutoJobsCase{"libx264", 0, 1}));

TEST(AutoJobs, UsableCoresIsAtLeastOne) { EXPECT_GE(UsableCores(), 1u); }

}  // namespace
}  // namespace tellamo
