// Every editor test runs inside one application object, offscreen, with the decoder's
// libraries loaded as the program has them after start-up.
#include <gtest/gtest.h>

#include <QApplication>
#include <memory>

#include "runtime/FFLoad.h"

using namespace tellamo;

namespace {

class EditorEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    FApp = std::make_unique<QApplication>(FArgc, FArgv);
    ASSERT_TRUE(FFLoader().Load(DecoderLibraries)) << FFLoader().LastErrMsg();
  }
  void TearDown() override { FApp.reset(); }

 private:
  int FArgc = 1;
  char FName[32] = "tests_effects_ui";
  char* FArgv[2] = {FName, nullptr};
  std::unique_ptr<QApplication> FApp;
};

[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new EditorEnvironment);

}  // namespace
