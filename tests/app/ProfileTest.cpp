// The profile box's catalogue, choosing presets, the codec refresh, New Profile and Save Profile.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "AppTestSupport.h"
#include "app/ProfileBox.h"
#include "app/SaveProfileDialog.h"
#include "app/SettingsInspector.h"
#include "profiles/SettingsRows.h"

using namespace tellamo;

namespace tellamo::app::testing {
namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

int CategoryIndex(MainWindow& f, const std::string& name) {
  const auto& c = f.Session().Catalogue().Categories();
  for (size_t i = 0; i < c.size(); ++i)
    if (c[i] == name) return static_cast<int>(i);
  return -1;
}

TEST(Profiles, HoveringCategoriesRelistsPresetsAndAClickLoadsOne) {
  TWindowFixture w;
  MainWindow& f = *w.Form;
  TProfileBox& box = *f.ProfileBox;
  box.DropDown();
  EXPECT_TRUE(box.IsDroppedDown());
  EXPECT_EQ(box.DropDownPanel->size(), QSize(600, 392));
  const int dvd = CategoryIndex(f, "DVD");
  ASSERT_GE(dvd, 0);
  box.HoverCategory(dvd);
  EXPECT_EQ(box.CategoryList->currentRow(), dvd);
  ASSERT_GT(box.PresetList->count(), 0);
  EXPECT_EQ(box.PresetList->count(), static_cast<int>(f.Session().Catalogue().xmlfilelist().size()));
  EXPECT_NE(box.PresetList->item(0)->text().indexOf("$$"), -1);
  box.HoverPreset(0);
  box.ClickPreset(0);
  EXPECT_FALSE(box.IsDroppedDown());
  const std::string chosen = f.Session().Catalogue().xmlfilelist()[0];
  EXPECT_EQ(f.Session().selectedfile, chosen);
  EXPECT_EQ(box.Text().toStdString(), f.Session().ProfileBoxText);
  // A DVD preset shows "TV System" and hides "Level" and "Profile".
  const TSettingsRows& rows = f.Session().Rows();
  EXPECT_EQ(rows.Value(rows::VideoCodec), "DVD") << chosen;
  EXPECT_FALSE(f.Inspector->ItemOf(std::string(rows::TVSystem))->isHidden());
  EXPECT_TRUE(f.Inspector->ItemOf(std::string(rows::Level))->isHidden());
  EXPECT_GT(f.Inspector->ComboOf(std::string(rows::TVSystem))->count(), 0);
  // Moving back to the first category lists it again.
  box.HoverCategory(0);
  EXPECT_EQ(box.CategoryList->currentRow(), 0);
  EXPECT_EQ(box.PresetList->item(0)->text().toStdString(), f.Session().Catalogue().PresetItems()[0]);
}

TEST(Profiles, PickingACodecRefreshesTheCodecRowsAndTheLastBitrateShowsCustomBitrate) {
  TWindowFixture w;
  MainWindow& f = *w.Form;
  TSettingsInspector& ins = *f.Inspector;
  const TSettingsRows& rows = f.Session().Rows();
  QComboBox* codec = ins.ComboOf(std::string(rows::VideoCodec));
  ASSERT_GT(codec->count(), 1);
  // Pick every codec of the list in turn, as the user would.
  for (int i = 0; i < codec->count(); ++i) {
    codec->setCurrentIndex(i);
    emit codec->activated(i);
    const std::string name = codec->itemText(i).toStdString();
    EXPECT_EQ(rows.Value(rows::VideoCodec), name);
    const bool h264 = name == "H.264";
    EXPECT_EQ(ins.ItemOf(std::string(rows::Level))->isHidden(), !h264) << name;
    EXPECT_EQ(ins.ItemOf(std::string(rows::Profile))->isHidden(), !h264) << name;
  }
  QComboBox* bitrate = ins.ComboOf(std::string(rows::VideoBitrate));
  ASSERT_GT(bitrate->count(), 1);
  emit bitrate->activated(bitrate->count() - 1);
  EXPECT_FALSE(ins.ItemOf(std::string(rows::CustomBitrate))->isHidden());
  emit bitrate->activated(0);
  EXPECT_TRUE(ins.ItemOf(std::string(rows::CustomBitrate))->isHidden());
  // A typed bit rate is taken as the value.
  bitrate->setEditText("1234k");
  emit bitrate->lineEdit()->editingFinished();
  EXPECT_EQ(rows.Value(rows::VideoBitrate), "1234k");
  // A flag row.
  ins.CheckOf(std::string(rows::DisableAudio))->setChecked(true);
  EXPECT_EQ(rows.Value(rows::DisableAudio), "true");
  // Without audio there is no loudness to normalise; with it the row comes back.
  EXPECT_TRUE(ins.ItemOf(std::string(rows::Loudness))->isHidden());
  ins.CheckOf(std::string(rows::DisableAudio))->setChecked(false);
  EXPECT_FALSE(ins.ItemOf(std::string(rows::Loudness))->isHidden());
}

// The rate rows: the rate control offers the codec's modes; Quality shows a slider over the
// encoder's scale with its direction in words, Size the target size; a codec without a quality
// scale or speeds hides them.
TEST(Profiles, RateRowsFollowTheCodecAndTheRateControl) {
  TWindowFixture w;
  MainWindow& f = *w.Form;
  TSettingsInspector& ins = *f.Inspector;
  TSettingsRows& rows = f.Session().Rows();
  rows.SetItems(rows::VideoCodec, {"H.264", "MPEG4", "Libtheora", "ProRes"});
  f.Session().Settings().PickItem(rows::VideoCodec, 0);
  QComboBox* rate = ins.ComboOf(std::string(rows::RateControl));
  ASSERT_NE(rate, nullptr);
  EXPECT_FALSE(ins.ItemOf(std::string(rows::RateControl))->isHidden());
  ASSERT_EQ(rate->count(), 3);
  EXPECT_TRUE(ins.ItemOf(std::string(rows::Quality))->isHidden());
  emit rate->activated(rate->findText("Quality"));
  EXPECT_EQ(rows.Value(rows::RateControl), "Quality");
  EXPECT_FALSE(ins.ItemOf(std::string(rows::Quality))->isHidden());
  EXPECT_TRUE(ins.ItemOf(std::string(rows::TargetSize))->isHidden());
  ASSERT_NE(ins.QualitySlider(), nullptr);
  EXPECT_EQ(ins.QualitySlider()->minimum(), 0);
  EXPECT_EQ(ins.QualitySlider()->maximum(), 51);
  EXPECT_TRUE(ins.QualityWords()->text().contains("lower is better")) << ins.QualityWords()->text().toStdString();
  EXPECT_EQ(rows.Value(rows::Quality), "") << "showing the slider sets nothing";
  ins.QualitySlider()->setValue(30);
  EXPECT_EQ(rows.Value(rows::Quality), "30");
  EXPECT_FALSE(ins.ItemOf(std::string(rows::Speed))->isHidden());
  EXPECT_EQ(ins.ComboOf(std::string(rows::Speed))->itemText(0), "ultrafast");

  // Theora's scale goes the other way; MPEG-4's is 1 to 31 and has no speeds.
  f.Session().Settings().PickItem(rows::VideoCodec, 2);
  EXPECT_EQ(ins.QualitySlider()->maximum(), 10);
  EXPECT_TRUE(ins.QualityWords()->text().contains("higher is better"));
  f.Session().Settings().PickItem(rows::VideoCodec, 1);
  EXPECT_EQ(ins.QualitySlider()->maximum(), 31);
  EXPECT_TRUE(ins.ItemOf(std::string(rows::Speed))->isHidden());

  // Size shows the target size; ProRes has no rate control at all.
  emit rate->activated(rate->findText("Size"));
  EXPECT_FALSE(ins.ItemOf(std::string(rows::TargetSize))->isHidden());
  EXPECT_TRUE(ins.ItemOf(std::string(rows::Quality))->isHidden());
  f.Session().Settings().PickItem(rows::VideoCodec, 3);
  EXPECT_TRUE(ins.ItemOf(std::string(rows::TargetSize))->isHidden());
  EXPECT_TRUE(ins.ItemOf(std::string(rows::Speed))->isHidden());
}

TEST(Profiles, NewProfileLoadsTheTemplateAndKeepsTheBox) {
  TWindowFixture w;
  MainWindow& f = *w.Form;
  const QString before = f.ProfileBox->Text();
  const std::string selected = f.Session().selectedfile;
  f.NewProfile();
  EXPECT_EQ(f.ProfileBox->Text(), before);
  EXPECT_EQ(f.Session().selectedfile, selected);
  EXPECT_EQ(f.Session().Settings().XMLDocument1().FileName(), f.Session().Catalogue().NewProfilePath());
}

// Presses "Save Profile" and runs `steps` in the "Save Profile As" dialog it opens; a dialog the
// steps leave open is closed with Cancel. Returns how many dialogs opened.
int SaveProfileWith(MainWindow& f, const std::function<void(TSaveProfileDialog&)>& steps) {
  TModalDialogs dialogs([&](QDialog& d) {
    auto* save = qobject_cast<TSaveProfileDialog*>(&d);
    ASSERT_NE(save, nullptr) << d.windowTitle().toStdString();
    steps(*save);
  });
  f.SaveProfile();
  return dialogs.Opened();
}

TEST(Profiles, SaveProfileWritesIntoUserDefinedAndAsksBeforeOverwriting) {
  TWindowFixture w;
  MainWindow& f = *w.Form;
  const std::string folder = f.WorkingDir().toStdString() + "/profile/User Defined";
  const std::string file = folder + "/Mine.xml";
  ASSERT_FALSE(std::filesystem::exists(folder));
  EXPECT_EQ(SaveProfileWith(f, [](TSaveProfileDialog& d) {
    EXPECT_EQ(d.windowTitle(), "Save Profile As");
    d.NameEdit->setText("Mine");
    d.DescriptionEdit->setText("first description");
    d.OkButton->click();
  }), 1);
  ASSERT_TRUE(std::filesystem::exists(file));
  EXPECT_NE(ReadFile(file).find("<name>Mine</name>"), std::string::npos);
  EXPECT_NE(ReadFile(file).find("<imgindex>1</imgindex>"), std::string::npos);
  // "User Defined" is listed, selected and shows the new preset with icon 1.
  const auto& cat = f.Session().Catalogue();
  ASSERT_EQ(cat.Categories()[static_cast<size_t>(cat.SelectedCategory())], "User Defined");
  EXPECT_EQ(f.ProfileBox->CategoryList->currentItem()->text(), "User Defined");
  ASSERT_EQ(f.ProfileBox->PresetList->count(), 1);
  EXPECT_EQ(f.ProfileBox->PresetList->item(0)->text(), "Mine$$first description$$1");
  EXPECT_TRUE(w.Messages.Shown.empty());

  // The same name again: "warning!"/"have"; No keeps the dialog open with its texts and writes nothing.
  const std::string firstText = ReadFile(file);
  w.Messages.Answers = {false};
  bool stayedOpen = false;
  EXPECT_EQ(SaveProfileWith(f, [&](TSaveProfileDialog& d) {
    EXPECT_EQ(d.NameEdit->text(), "Mine");  // the dialog keeps its texts between uses
    d.DescriptionEdit->setText("second description");
    d.OkButton->click();
    stayedOpen = d.isVisible();
    EXPECT_EQ(d.DescriptionEdit->text(), "second description");
  }), 1);
  EXPECT_TRUE(stayedOpen);
  ASSERT_EQ(w.Messages.Shown.size(), 1u);
  EXPECT_EQ(w.Messages.Shown[0].Kind, TMessageKind::Question);
  EXPECT_EQ(w.Messages.Shown[0].Caption, "warning!");
  EXPECT_EQ(w.Messages.Shown[0].Text, "have");
  EXPECT_EQ(ReadFile(file), firstText);

  // Yes overwrites.
  w.Messages.Answers = {true};
  EXPECT_EQ(SaveProfileWith(f, [](TSaveProfileDialog& d) { d.OkButton->click(); }), 1);
  EXPECT_EQ(w.Messages.Shown.size(), 2u);
  EXPECT_NE(ReadFile(file).find("second description"), std::string::npos);
}

// A DVD or VCD video codec is a target that sets the audio codec, frame size, frame rate and video
// bit rate itself: the inspector shows the target's values in those rows and they cannot be edited
// while it is chosen.
TEST(Profiles, ADiscTargetsRowsShowWhatTheTargetSetsAndAreReadOnly) {
  TWindowFixture w;
  MainWindow& f = *w.Form;
  auto& cat = f.Session().Catalogue();
  auto choose = [&](const std::string& category, const std::string& file) {
    ASSERT_TRUE(cat.SelectCategory(category));
    const auto& files = cat.xmlfilelist();
    const auto it = std::find_if(files.begin(), files.end(), [&](const std::string& p) { return p.ends_with(file); });
    ASSERT_NE(it, files.end()) << file;
    f.ChoosePreset(static_cast<int>(it - files.begin()));
  };
  auto shown = [&](std::string_view row) {
    const QComboBox* combo = f.Inspector->ComboOf(std::string(row));
    return (combo->isEnabled() ? "" : "fixed ") + combo->currentText().toStdString();
  };
  const struct {
    const char* category;
    const char* file;
    const char* audio;
    const char* size;
    const char* rate;
    const char* bitrate;
  } cases[] = {
      {"DVD", "/DVD PAL.xml", "fixed AC3", "fixed 720x576", "fixed 25 fps", "fixed 6000k"},
      {"DVD", "/VCD NTSC.xml", "fixed MP2", "fixed 352x240", "fixed 29.97 fps", "fixed 1150k"},
      {"AVI", "/MPEG-4.xml", "MP3", "Auto", "Auto", "1200k"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    choose(c.category, c.file);
    EXPECT_EQ(shown(rows::AudioCodec), c.audio);
    EXPECT_EQ(shown(rows::VideoSize), c.size);
    EXPECT_EQ(shown(rows::FrameRate), c.rate);
    EXPECT_EQ(shown(rows::VideoBitrate), c.bitrate);
  }
  // The rows follow a change of the TV system and of the codec.
  choose("DVD", "/DVD PAL.xml");
  TSettingsRows& rows = f.Session().Rows();
  const std::vector<std::string>& systems = rows.Items(rows::TVSystem);
  const auto ntsc = std::find(systems.begin(), systems.end(), "NTSC");
  ASSERT_NE(ntsc, systems.end());
  f.Session().Settings().PickItem(rows::TVSystem, static_cast<int>(ntsc - systems.begin()));
  EXPECT_EQ(shown(rows::VideoSize), "fixed 720x480");
  EXPECT_EQ(rows.Value(rows::AudioCodec), "MP2");  // the preset's own value stays in the model
  EXPECT_EQ(f.Inspector->ComboOf(std::string(rows::AudioCodec))->toolTip(), "Set by the disc target of the video codec");
  const std::vector<std::string>& codecs = rows.Items(rows::VideoCodec);
  const auto vcd = std::find(codecs.begin(), codecs.end(), "VCD");
  ASSERT_NE(vcd, codecs.end());
  f.Session().Settings().PickItem(rows::VideoCodec, static_cast<int>(vcd - codecs.begin()));
  // Picking a codec reads the TV system from the preset again: PAL.
  ASSERT_EQ(rows.Value(rows::TVSystem), "PAL");
  EXPECT_EQ(shown(rows::AudioCodec), "fixed MP2");
  EXPECT_EQ(shown(rows::VideoSize), "fixed 352x288");
}

TEST(Profiles, CancelledSaveWritesNothing) {
  TWindowFixture w;
  MainWindow& f = *w.Form;
  EXPECT_EQ(SaveProfileWith(f, [](TSaveProfileDialog& d) {
    d.NameEdit->setText("Nope");
    d.CancelButton->click();
  }), 1);
  EXPECT_FALSE(std::filesystem::exists(f.WorkingDir().toStdString() + "/profile/User Defined/Nope.xml"));
}

}  // namespace
}  // namespace tellamo::app::testing
