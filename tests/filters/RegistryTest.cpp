/*
 * Tests the native filter registry. Registering twice keeps one record per name, and records carry
 * their names, descriptions and factories. RegisterFilterOnce refuses duplicates and records
 * without a factory, and each filter lists its pixel formats in a fixed order. A death test
 * checks, in a fresh process, that "rotate" is registered only once the loader has loaded
 * avfilter.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "filters/FilterRegistry.h"
#include "runtime/FFLoad.h"

using namespace tellamo;

namespace {

// Counts how often a name appears in the registered list, so duplicates show up.
int Occurrences(const std::string& name) {
  auto names = RegisteredNativeFilterNames();
  return static_cast<int>(std::count(names.begin(), names.end(), name));
}

TEST(FilterRegistry, RegisteringTwiceLeavesOne) {
  RegisterEqualizerFilters();
  RegisterEqualizerFilters();
  RegisterRotateFilter();
  RegisterNativeFilters();
  for (const char* name : {"nativeeq", "nativehue", "rotate"}) EXPECT_EQ(Occurrences(name), 1) << name;
  // Fails because nativeeq is already registered.
  EXPECT_FALSE(RegisterFilterOnce(NativeEqRecord()));
}

TEST(FilterRegistry, RecordsCarryNamesAndDescriptions) {
  RegisterNativeFilters();
  auto eq = FindNativeFilter("nativeeq");
  auto hue = FindNativeFilter("nativehue");
  auto rotate = FindNativeFilter("rotate");
  ASSERT_TRUE(eq && hue && rotate);
  EXPECT_EQ(eq->Description, "Software video equalizer(brightness and contrast)");
  EXPECT_EQ(hue->Description, "Software video equalizer(hue and saturation)");
  // rotate carries an empty description.
  EXPECT_EQ(rotate->Description, "");
  EXPECT_STREQ(eq->Create()->Name(), "nativeeq");
  EXPECT_STREQ(hue->Create()->Name(), "nativehue");
  EXPECT_STREQ(rotate->Create()->Name(), "rotate");
  EXPECT_FALSE(IsNativeFilter("scale"));
  // Lookup is by exact name, so a prefix of nativeeq does not match.
  EXPECT_FALSE(IsNativeFilter("nativee"));
}

TEST(FilterRegistry, NewNameIsAddedOnceAndFactoryIsRequired) {
  TNativeFilterRecord record = NativeEqRecord();
  record.Name = "registrytest_eq";
  EXPECT_TRUE(RegisterFilterOnce(record));
  EXPECT_FALSE(RegisterFilterOnce(record));
  EXPECT_EQ(Occurrences("registrytest_eq"), 1);
  // The fields are name, description and factory. A null factory is refused and nothing is added.
  TNativeFilterRecord noFactory{"registrytest_nofactory", "", nullptr};
  EXPECT_FALSE(RegisterFilterOnce(noFactory));
  EXPECT_FALSE(IsNativeFilter("registrytest_nofactory"));
}

TEST(FilterRegistry, EachFilterAcceptsItsFormatListInOrder) {
  const std::vector<AVPixelFormat> eqFormats = {
      AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV422P,  AV_PIX_FMT_YUV444P,  AV_PIX_FMT_YUV410P,  AV_PIX_FMT_YUV411P,
      AV_PIX_FMT_YUV440P, AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUVJ422P, AV_PIX_FMT_YUVJ444P, AV_PIX_FMT_YUVJ440P};
  // rotate accepts the same ten formats in a different order, so the vector comparison checks the
  // order too.
  const std::vector<AVPixelFormat> rotateFormats = {
      AV_PIX_FMT_YUV444P,  AV_PIX_FMT_YUV422P,  AV_PIX_FMT_YUV420P,  AV_PIX_FMT_YUV411P, AV_PIX_FMT_YUV410P,
      AV_PIX_FMT_YUVJ444P, AV_PIX_FMT_YUVJ422P, AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUV440P, AV_PIX_FMT_YUVJ440P};
  auto list = [](const TNativeFilterRecord& r) {
    // Creates a filter only to read its format list.
    auto f = r.Create()->PixelFormats();
    return std::vector<AVPixelFormat>(f.begin(), f.end());
  };
  EXPECT_EQ(list(NativeEqRecord()), eqFormats);
  EXPECT_EQ(list(NativeHueRecord()), eqFormats);
  EXPECT_EQ(list(RotateRecord()), rotateFormats);
}

}  // namespace

namespace {

// In a fresh process (the death-test child re-runs this test alone): nothing is registered until
// the loader has loaded avfilter, then "rotate" is, and only "rotate".
TEST(FilterRegistryDeathTest, LoaderRegistersRotateAfterLoadingAvfilter) {
  // The threadsafe style re-executes the test binary for the child, so the registry starts empty
  // there, unlike in this process, where earlier tests registered filters.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Each step feeds into ok, and the child's exit code carries the result. "" accepts any stderr
  // output.
  EXPECT_EXIT(
      {
        bool ok = !IsNativeFilter("rotate");
        ok = ok && RegisterFilterLoadServices();
        ok = ok && !RegisterFilterLoadServices();  // a second hook is ignored
        ok = ok && !IsNativeFilter("rotate");
        ok = ok && FFLoader().Load(avFilter);
        ok = ok && IsNativeFilter("rotate") && !IsNativeFilter("nativeeq") && !IsNativeFilter("nativehue");
        auto run = AfterLoadServicesRun();
        ok = ok && std::count(run.begin(), run.end(), "rotate") == 1;
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
