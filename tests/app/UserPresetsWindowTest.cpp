// The Presets menu: import, rename and delete act on the user's folder, and shipped presets keep
// Rename and Delete disabled.
#include <gtest/gtest.h>

#include <QStatusBar>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "AppTestSupport.h"
#include "app/ProfileBox.h"

using namespace tellamo;

namespace tellamo::app::testing {
namespace {

namespace fs = std::filesystem;

std::string PresetNamed(const std::string& name) {
  std::ifstream in(tellamo::testing::SourceDir() + "/profile/AVI/H.264.xml", std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  std::string text = s.str();
  const std::size_t from = text.find("<name>") + 6;
  text.replace(from, text.find("</name>") - from, name);
  return text;
}

TEST(UserPresetsWindow, ImportRenameAndDeleteWorkOnTheUsersPresetsOnly) {
  TFakeEncoder encoder;
  TFakePower power;
  TMessageLog messages;
  MainWindowOptions o = FolderOptions(WorkingFolder(true));
  const std::string user = tellamo::testing::TempDir() + "/user";
  o.PresetFolders = {user, o.WorkingDir.toStdString() + "/profile"};  // the shipped ones second
  o.Encoder = &encoder;
  o.Power = &power;
  o.Messages = messages.Function();
  MainWindow form(o);
  ASSERT_FALSE(form.Session().selectedfile.empty());
  EXPECT_FALSE(form.CurrentPresetIsUsers());
  EXPECT_FALSE(form.RenamePresetAction->isEnabled());
  EXPECT_FALSE(form.DeletePresetAction->isEnabled());
  form.DeleteCurrentPreset();  // refused without a question
  EXPECT_TRUE(messages.Shown.empty());

  const std::string downloaded = tellamo::testing::TempDir() + "/downloaded.xml";
  tellamo::testing::WriteText(downloaded, PresetNamed("Web clip"));
  ASSERT_TRUE(form.ImportPresetFile(QString::fromStdString(downloaded)));
  const std::string imported = user + "/User Defined/Web clip.xml";
  EXPECT_EQ(form.Session().selectedfile, imported);
  EXPECT_EQ(form.ProfileBox->Text(), "Web clip");
  // The import says so where the user looks, not only in the folded log.
  EXPECT_EQ(form.statusBar()->currentMessage(), "Imported " + QString::fromStdString(downloaded) +
                                                    " as the preset \"Web clip\" (" + QString::fromStdString(imported) + ")");
  EXPECT_TRUE(form.RenamePresetAction->isEnabled());
  EXPECT_TRUE(form.DeletePresetAction->isEnabled());

  ASSERT_TRUE(form.RenameCurrentPreset("Web clip small"));
  const std::string renamed = user + "/User Defined/Web clip small.xml";
  EXPECT_EQ(form.Session().selectedfile, renamed);
  EXPECT_FALSE(fs::exists(imported));
  EXPECT_EQ(form.ProfileBox->Text(), "Web clip small");

  // Deleting asks; No keeps the preset.
  messages.Answers = {false, true};
  form.DeleteCurrentPreset();
  EXPECT_TRUE(fs::exists(renamed));
  form.DeleteCurrentPreset();
  EXPECT_FALSE(fs::exists(renamed));
  ASSERT_EQ(messages.Shown.size(), 2u);
  EXPECT_EQ(messages.Shown[1].Text, "Delete your preset \"Web clip small\"?");
  EXPECT_NE(form.Session().selectedfile, renamed);
  EXPECT_FALSE(form.DeletePresetAction->isEnabled());

  // A file that is no good preset: one message, nothing imported.
  tellamo::testing::WriteText(downloaded, "<preset><name>x</name>");
  EXPECT_FALSE(form.ImportPresetFile(QString::fromStdString(downloaded)));
  ASSERT_EQ(messages.Shown.size(), 3u);
  EXPECT_TRUE(messages.Shown[2].Text.startsWith("The preset was not imported: ")) << messages.Shown[2].Text.toStdString();
  EXPECT_TRUE(fs::is_empty(user + "/User Defined"));

  // Export writes a copy of the loaded (shipped) preset.
  const QString target = QString::fromStdString(tellamo::testing::TempDir()) + "/copy.xml";
  ASSERT_TRUE(form.ExportPresetFile(target));
  std::ifstream a(form.Session().selectedfile), b(target.toStdString());
  std::stringstream sa, sb;
  sa << a.rdbuf();
  sb << b.rdbuf();
  EXPECT_EQ(sa.str(), sb.str());
  EXPECT_FALSE(sa.str().empty());
}

}  // namespace
}  // namespace tellamo::app::testing
