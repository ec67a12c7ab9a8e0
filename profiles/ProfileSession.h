#pragma once
// The profile side of the main window without widgets: the catalogue, the settings with the open
// preset, the "Save Profile As" dialog's data and the handlers that tie them together.
#include <functional>
#include <string>
#include <vector>

#include "profiles/ProfileCatalogue.h"
#include "profiles/ProfileSettings.h"

namespace tellamo {

// The "Save Profile As" dialog's data. It is created once and reused, so its texts stay between
// uses and after a refused or declined save.
class TSaveProfileAs {
 public:
  enum class TResult {
    Saved,        // the preset was written; the dialog closes with OK
    KeptOpen,     // the user declined to overwrite; nothing was written, the dialog stays open
    NameRefused,  // the name or description cannot be used (see CheckTexts); the dialog stays open
  };

  // Asked before an existing user preset is overwritten (a "warning!" box with the text "have",
  // buttons Yes and No, No the default); gets the preset's path and answers true for Yes.
  using TConfirmOverwrite = std::function<bool(const std::string& fileName)>;

  std::string ProfileName;         // "Please enter name:"
  std::string ProfileDescription;  // "description:"

  // Why the texts cannot be saved, or empty when they can: an empty name, a name with a folder
  // separator (it would save outside "User Defined") and "$$" in the name or the description
  // (it would break the catalogue's item text) are refused.
  static std::string CheckTexts(const std::string& name, const std::string& description);

  // The OK button: saves the settings as "<userFolder>/<name>.xml", where `userFolder` is the
  // catalogue's "User Defined" folder (TProfileCatalogue::UserFolder), creating the folder and its
  // parents when needed and asking before overwriting. A write error raises TProfileError (the
  // dialog stays open then).
  TResult Save(const std::string& userFolder, TProfileSettings& settings, const TConfirmOverwrite& confirm);

  // Message of the last refused name (empty after any other result).
  const std::string& LastMessage() const { return FLastMessage; }

 private:
  std::string FLastMessage;
};

class TProfileSession {
 public:
  // `workingDir` holds the "profile" folder, the only preset folder.
  explicit TProfileSession(std::string workingDir);
  // The catalogue lists these preset folders (see TProfileCatalogue), the user's first.
  explicit TProfileSession(std::vector<std::string> presetFolders);

  TProfileCatalogue& Catalogue() { return FCatalogue; }
  TProfileSettings& Settings() { return FSettings; }
  TSettingsRows& Rows() { return FSettings.Rows(); }
  TSaveProfileAs& SaveDialog() { return FSaveDialog; }

  std::string selectedfile;    // path of the preset last chosen
  std::string ProfileBoxText;  // the read-only "Profile:" box

  // Start-up: builds the catalogue and loads the first preset listed. When the first category has
  // no presets, the first category that has some is shown instead; without any preset the
  // template "New.xml" is loaded when it exists. Returns false when no preset could be loaded
  // (the rows stay empty); nothing here raises. The first preset is the document the listing
  // read, not read a second time.
  bool Start();

  // Choosing preset j of the list: opens and reads it, remembers its path and shows
  // its name in the "Profile:" box. An unreadable preset raises TProfileError and changes nothing.
  // The file is read again, not taken from the listing: it may have been edited since.
  void ChoosePreset(int j);

  // "New Profile": loads the template; the box text and selectedfile stay.
  void NewProfile();

  // "Save Profile" after the dialog ended with OK: shows "User Defined".
  void SavedProfile();

  // Called where the window selects the inspector's first row.
  std::function<void()> OnSelectFirstRow;

 private:
  void SelectFirstRow();
  // ChoosePreset with the listing's document of the preset when `listed` is active.
  void ChoosePreset(int j, TPresetDocument listed);

  TProfileCatalogue FCatalogue;
  TProfileSettings FSettings;
  TSaveProfileAs FSaveDialog;
};

}  // namespace tellamo
