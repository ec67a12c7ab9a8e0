// Every window test runs inside one application object, offscreen, with the media libraries
// loaded as the program has them after start-up.
#include <gtest/gtest.h>

#include <QApplication>
#include <memory>

#include "app/MainWindow.h"
#include "runtime/FFLoad.h"

using namespace tellamo;

namespace {

class AppEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("TELLAMO_TESTING", "1");
    FApp = std::make_unique<QApplication>(FArgc, FArgv);
    InstallSynchronizeWakeup();
    ASSERT_TRUE(FFLoader().Load(AllLibraries)) << FFLoader().LastErrMsg();
  }
  void TearDown() override { FApp.reset(); }

 private:
  int FArgc = 1;
  char FName[32] = "tests_app";
  char* FArgv[2] = {FName, nullptr};
  std::unique_ptr<QApplication> FApp;
};

[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new AppEnvironment);

}  // namespace
