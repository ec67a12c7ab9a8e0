/*
 * Checks and writes "Save Profile As", and drives the catalogue and settings for start-up,
 * choosing a preset, a new profile and a saved one. Start turns KeepListedDocuments on only for
 * the first listing and the search for a category with presets, so the first preset comes from
 * that listing; every later ChoosePreset(int) reads its file again. ChoosePreset and NewProfile
 * end with OnSelectFirstRow, while SavedProfile only lists again.
 */
#include "profiles/ProfileSession.h"

#include <filesystem>
#include <system_error>

#include "profiles/ProfileError.h"

namespace tellamo {

namespace fs = std::filesystem;

// The checks run in order, and the first one that fails gives the message.
std::string TSaveProfileAs::CheckTexts(const std::string& name, const std::string& description) {
  if (name.empty()) return "Please enter a name.";
  if (name.find('/') != std::string::npos) return "The name must not contain \"/\".";
  if (name == "." || name == "..") return "The name must not be \".\" or \"..\".";
  if (name.find("$$") != std::string::npos || description.find("$$") != std::string::npos)
    return "The name and the description must not contain \"$$\".";
  return {};
}

TSaveProfileAs::TResult TSaveProfileAs::Save(const std::string& userFolder, TProfileSettings& settings,
                                             const TConfirmOverwrite& confirm) {
  // Any result past this point leaves FLastMessage empty, because CheckTexts returned an empty
  // string.
  FLastMessage = CheckTexts(ProfileName, ProfileDescription);
  if (!FLastMessage.empty()) return TResult::NameRefused;

  std::string folder = userFolder;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  const std::string file = folder + "/" + ProfileName + ".xml";

  std::error_code error;
  // An error while reading the status leaves exists false, so create_directories is tried and
  // reports the problem.
  const fs::file_status status = fs::status(folder, error);
  if (!fs::exists(status)) {
    fs::create_directories(folder, error);
    if (error) throw TProfileError("Cannot create the folder \"" + folder + "\": " + error.message());
  } else if (fs::is_directory(status)) {
    // symlink_status also counts a dangling link at the path as an existing file. Without a
    // confirm callback the save is declined, never silently overwritten; a folder just created
    // skips this question.
    if (fs::exists(fs::symlink_status(file, error)) && !(confirm && confirm(file))) return TResult::KeptOpen;
  } else {
    throw TProfileError("Cannot create the folder \"" + folder + "\": a file of that name exists");
  }

  settings.savefilename = file;
  settings.filedes = ProfileDescription;
  settings.filena = ProfileName;
  settings.creatxml();
  return TResult::Saved;
}

TProfileSession::TProfileSession(std::string workingDir) : FCatalogue(std::move(workingDir)) {}

TProfileSession::TProfileSession(std::vector<std::string> presetFolders) : FCatalogue(std::move(presetFolders)) {}

void TProfileSession::SelectFirstRow() {
  if (OnSelectFirstRow) OnSelectFirstRow();
}

bool TProfileSession::Start() {
  // The listing and the load follow each other at once here, so the first preset is loaded from
  // what the listing read; afterwards every listing reads anew and keeps nothing.
  FCatalogue.KeepListedDocuments = true;
  FCatalogue.profilelistcreat();
  if (FCatalogue.xmlfilelist().empty()) {
    // Categories are tried in order and each SelectCategory clears the problems. When none has
    // presets, the last category stays selected.
    for (int i = 0; i < static_cast<int>(FCatalogue.Categories().size()); ++i) {
      if (i == FCatalogue.SelectedCategory()) continue;
      FCatalogue.SelectCategory(i);
      if (!FCatalogue.xmlfilelist().empty()) break;
    }
  }
  // Turned off before any later listing, so a preset picked afterwards is read from its file.
  FCatalogue.KeepListedDocuments = false;
  if (!FCatalogue.xmlfilelist().empty()) {
    try {
      // An inactive document, when none was kept, makes ChoosePreset read the file itself.
      ChoosePreset(0, FCatalogue.TakeListedDocument(FCatalogue.xmlfilelist().front()));
      return true;
    } catch (const TProfileError&) {
      // The file changed since it was listed; fall back to the template.
    }
  }
  try {
    // A missing or unreadable template makes Start return false with the rows empty.
    FSettings.LoadPreset(FCatalogue.NewProfilePath());
    return true;
  } catch (const TProfileError&) {
    return false;
  }
}

void TProfileSession::ChoosePreset(int j) { ChoosePreset(j, TPresetDocument()); }

void TProfileSession::ChoosePreset(int j, TPresetDocument listed) {
  const std::vector<std::string>& files = FCatalogue.xmlfilelist();
  if (j < 0 || j >= static_cast<int>(files.size())) return;
  // The path is copied before loading. selectedfile and the box text change only after LoadPreset
  // succeeds, so a failed load leaves them as they were.
  const std::string path = files[static_cast<std::size_t>(j)];
  if (listed.Active())
    FSettings.LoadPreset(std::move(listed));
  else
    FSettings.LoadPreset(path);
  selectedfile = path;
  ProfileBoxText = FSettings.XMLDocument1().Text("name");
  SelectFirstRow();
}

void TProfileSession::NewProfile() {
  // Unlike Start, any error from loading the template passes on to the caller.
  FSettings.LoadPreset(FCatalogue.NewProfilePath());
  SelectFirstRow();
}

void TProfileSession::SavedProfile() { FCatalogue.ShowUserDefined(); }

}  // namespace tellamo
