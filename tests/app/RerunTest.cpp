// A second run into a destination that holds the first run's outputs, through the real encoder
// component: stopped as soon as it reports progress, it leaves every earlier output as it was.
#include <gtest/gtest.h>

#include <QApplication>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "RealWindow.h"
#include "runtime/OutputFiles.h"
#include "runtime/Synchronize.h"

using namespace tellamo;

namespace tellamo::app::testing {
namespace {

namespace fs = std::filesystem;
using tellamo::testing::MakeMedia;

// Every file of the folder (hidden ones too) with its bytes.
std::map<std::string, std::string> FolderContents(const std::string& folder) {
  std::map<std::string, std::string> contents;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    std::ifstream in(entry.path(), std::ios::binary);
    contents[entry.path().string()] = std::string(std::istreambuf_iterator<char>(in), {});
  }
  return contents;
}

TEST(Rerun, AStoppedSecondRunLeavesEveryEarlierOutputAsItWas) {
  const TForgetExistingOutputs forget;
  const std::string longClip =
      MakeMedia("app_long.mp4", "-f lavfi -i testsrc=size=320x240:rate=25 -t 20 -c:v mpeg4 -q:v 5");
  for (const char* choice : {"Rename", "Overwrite"}) {
    SCOPED_TRACE(choice);
    RealWindow w;
    ASSERT_NE(ExistingAction(*w.Form, choice), nullptr);
    ExistingAction(*w.Form, choice)->trigger();
    w.Form->AddFiles({QString::fromStdString(longClip), ThreeClips()[0]});
    ASSERT_EQ(w.Form->RowCount(), 2);
    w.Convert();
    ASSERT_TRUE(w.WaitForIdle());
    ASSERT_EQ(w.Process(0), 100);
    ASSERT_EQ(w.Process(1), 100);
    const std::string folder = w.Destination.toStdString();
    const std::map<std::string, std::string> before = FolderContents(folder);
    ASSERT_EQ(before.size(), 2u);
    std::set<std::string> allowed;  // what the second run may leave: "name (2).ext" of an earlier output
    for (const auto& [path, bytes] : before) {
      ASSERT_FALSE(bytes.empty()) << path;
      allowed.insert(NumberedName(path, 2));
    }

    // The second run is stopped when its first progress report arrives.
    bool progressed = false;
    const auto forward = w.Form->Encoder().OnProgress;
    w.Form->Encoder().OnProgress = [&](const TProgressInfo& info) {
      forward(info);
      progressed = true;
    };
    w.Convert();
    ASSERT_TRUE(w.Form->Encoder().Working());
    while (!progressed && w.Form->Encoder().Working()) {
      CheckSynchronize(5);
      QApplication::processEvents();
    }
    ASSERT_TRUE(progressed);
    w.Form->Stop();
    ASSERT_TRUE(w.WaitForIdle());

    const std::map<std::string, std::string> after = FolderContents(folder);
    for (const auto& [path, bytes] : before) {
      const auto found = after.find(path);
      ASSERT_NE(found, after.end()) << path << " is gone";
      EXPECT_TRUE(found->second == bytes) << path << " changed: " << bytes.size() << " bytes before, "
                                          << found->second.size() << " after";
    }
    for (const auto& [path, bytes] : after)
      EXPECT_TRUE(before.count(path) || allowed.count(path)) << "the second run left " << path;
  }
}

}  // namespace
}  // namespace tellamo::app::testing
