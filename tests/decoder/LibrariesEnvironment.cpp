// Every decoder test runs with the decoder's libraries loaded, as the program has them after
// start-up.
#include <gtest/gtest.h>

#include "runtime/FFLoad.h"

using namespace tellamo;

namespace {

class DecoderLibrariesEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_TRUE(FFLoader().Load(DecoderLibraries)) << FFLoader().LastErrMsg(); }
};

[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new DecoderLibrariesEnvironment);

}  // namespace
