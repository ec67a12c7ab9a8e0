// Every window test runs inside one application object, offscreen, with the media libraries
// loaded as the program has them after start-up.
#include <gtest/gtest.h>

#include <QApplication>
#include <QSettings>
#include <memory>

#include "app/MainWindow.h"
#include "common/Fixtures.h"
#include "runtime/FFLoad.h"

using namespace tellamo;

namespace {

class AppEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("TELLAMO_TESTING", "1");
    // The user's preset folder of a window with the program's preset folders is a scratch one, so
    // that no test reads or writes the real one.
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString(tellamo::testing::TempDir()));
    // The window's remembered settings too: no test reads or writes the user's.
    const QByteArray config = QByteArray::fromStdString(tellamo::testing::TempDir());
    qputenv("XDG_CONFIG_HOME", config);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromUtf8(config));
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
