// A first start of the program as a user meets it: an empty working folder, no preset folder of
// the user's yet, the shipped presets beside the program and no "Output" folder.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <filesystem>
#include <optional>

#include "RealWindow.h"
#include "app/LogPanel.h"
#include "app/ProfileBox.h"
#include "app/SaveProfileDialog.h"
#include "common/Probe.h"
#include "profiles/PresetFolders.h"

using namespace tellamo;

namespace tellamo::app::testing {
namespace {

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const QString& value) : FName(name) {
    if (qEnvironmentVariableIsSet(name)) FOld = qgetenv(name);
    qputenv(name, value.toUtf8());
  }
  ~ScopedEnv() {
    if (FOld)
      qputenv(FName, *FOld);
    else
      qunsetenv(FName);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* FName;
  std::optional<QByteArray> FOld;
};

TEST(FreshStart, ShippedPresetsAreFoundAndTheMissingDestinationIsCreated) {
  const QString home = QString::fromStdString(tellamo::testing::TempDir());
  const QString dataHome = QString::fromStdString(tellamo::testing::TempDir()) + "/data";
  const ScopedEnv homeEnv("HOME", home);
  const ScopedEnv dataEnv("XDG_DATA_HOME", dataHome);
  const QString work = QString::fromStdString(tellamo::testing::TempDir());  // empty
  const std::string userFolder = dataHome.toStdString() + "/tellamo/profile";
  const std::string shipped = ShippedPresetFolder(ProgramFolder());
  ASSERT_FALSE(shipped.empty()) << "the build copies the shipped presets beside the programs";

  TFakePower power;
  TMessageLog messages;
  ForgetRememberedSettings();  // no destination an earlier window remembered
  MainWindowOptions o;  // the program's preset folders
  o.WorkingDir = work;
  o.Power = &power;
  o.Messages = messages.Function();
  MainWindow f(o);

  // The catalogue is the user's (still missing) folder and the shipped one; the first shipped
  // preset is loaded.
  const TProfileCatalogue& cat = f.Session().Catalogue();
  EXPECT_EQ(cat.Folders(), (std::vector<std::string>{userFolder, shipped}));
  EXPECT_GE(cat.Categories().size(), 9u);
  EXPECT_TRUE(cat.Problems().empty());
  EXPECT_TRUE(f.Session().selectedfile.starts_with(shipped + "/")) << f.Session().selectedfile;
  EXPECT_FALSE(f.ProfileBox->Text().isEmpty());
  EXPECT_TRUE(messages.Shown.empty());

  // The destination is "Output" in the working folder, which does not exist yet.
  const QString output = work + "/Output";
  EXPECT_EQ(f.Destination(), output);
  ASSERT_FALSE(QFileInfo::exists(output));
  f.AddFiles({ThreeClips()[0]});
  f.Convert();
  QElapsedTimer waited;
  waited.start();
  while ((f.Encoder().Working() || f.Controller().Preparing()) && waited.elapsed() < 60000) {
    CheckSynchronize(5);
    QApplication::processEvents();
  }
  ASSERT_FALSE(f.Encoder().Working());
  EXPECT_TRUE(QFileInfo(output).isDir());
  EXPECT_TRUE(f.LogPanel->Text().contains("Created the destination folder " + output)) << f.LogPanel->Text().toStdString();
  EXPECT_EQ(f.FileList->item(0, MainWindow::ColProcess)->text(), "100 %");
  EXPECT_TRUE(messages.Shown.empty());
  const std::string converted = f.Queue().outputs[0].FileName;
  EXPECT_EQ(QFileInfo(QString::fromStdString(converted)).absolutePath(), output);
  const auto probe = tellamo::testing::Probe(converted);
  ASSERT_TRUE(probe.ok) << converted << ": " << probe.error;
  EXPECT_NE(probe.First("video"), nullptr);

  // "Save Profile" writes into the user's folder, creating it, and the catalogue lists it there.
  TModalDialogs dialogs([](QDialog& d) {
    auto* save = qobject_cast<TSaveProfileDialog*>(&d);
    ASSERT_NE(save, nullptr);
    save->NameEdit->setText("Mine");
    save->DescriptionEdit->setText("saved on a first start");
    save->OkButton->click();
  });
  f.SaveProfile();
  EXPECT_EQ(dialogs.Opened(), 1);
  EXPECT_TRUE(std::filesystem::is_regular_file(userFolder + "/User Defined/Mine.xml"));
  EXPECT_EQ(cat.xmlfilelist(), (std::vector<std::string>{userFolder + "/User Defined/Mine.xml"}));
  EXPECT_FALSE(QFileInfo::exists(work + "/profile"));
  EXPECT_TRUE(messages.Shown.empty());
}

}  // namespace
}  // namespace tellamo::app::testing
