// The encoder's own probe decoder (this unit sees the decoder's header, not the job's).
#include <gtest/gtest.h>

#include "EncoderTestSupport.h"
#include "decoder/FFDecode.h"

using namespace tellamo;

using namespace tellamo::testing;

TEST(EncoderDecoder, ProbesFilesForTheApplication) {
  TFFEncoder encoder;
  ASSERT_TRUE(encoder.LoadAVLib("")) << encoder.LastErrMsg();
  EXPECT_TRUE(TFFEncoder::AVLibLoaded());
  ASSERT_TRUE(encoder.Decoder().LoadFile(SmallVideo())) << encoder.Decoder().LastErrMsg();
  EXPECT_EQ(encoder.Decoder().VideoStreamCount(), 1);
  EXPECT_NE(encoder.Decoder().FileInfoText().find("160x120"), std::string::npos);
  EXPECT_FALSE(encoder.Decoder().LoadFile(TempDir() + "/missing.mp4"));
  // The probe is the encoder's own: a task does not disturb it.
  ASSERT_TRUE(encoder.Decoder().LoadFile(SmallVideo()));
  EXPECT_GE(encoder.AddTask(SmallVideo()), 0);
  EXPECT_EQ(encoder.Decoder().VideoStreamCount(), 1);
}
