#pragma once
// The user's own presets on disk: importing a preset file into "User Defined" after it passed the
// preset grammar, exporting a copy, and renaming or deleting a user preset. Shipped presets are
// never changed: only files in a category folder of the user's preset folder count as user
// presets. A preset's <name> is untrusted text: the file name made from it stays inside the
// folder.
#include <functional>
#include <string>
#include <string_view>

namespace tellamo {

// Presets larger than this are not imported.
constexpr std::size_t kMaxPresetBytes = 1u << 20;

// Whether `file` is a user preset: a regular file directly in a category folder of `userFolder`
// (symbolic links resolved, so that no link leads out of it).
bool IsUserPreset(const std::string& userFolder, const std::string& file);

// A file name (without ".xml") for a preset called `name`: no "/", no control characters, no
// leading dots or spaces, at most 100 bytes (whole UTF-8 characters); "Imported preset" when
// nothing is left.
std::string PresetFileStem(std::string_view name);

// Asked before an existing user preset is replaced; false keeps it and the import gets the
// first free name "<stem> (n).xml".
using TConfirmReplace = std::function<bool(const std::string& existingFile)>;

// Copies the preset file `source` into "<userFolder>/User Defined/<stem of its name>.xml" when
// its bytes pass the preset grammar; returns the file written. Raises TProfileError (the reason
// names the file) for a file that is too large, no preset or breaks the grammar, and for a write
// that fails; nothing is left behind then.
std::string ImportPreset(const std::string& userFolder, const std::string& source, const TConfirmReplace& confirm);

// The same for a preset's bytes made elsewhere (a preset converted from another program's
// format); `source` names where they came from in messages.
std::string ImportPresetBytes(const std::string& userFolder, const std::string& bytes, const std::string& source,
                              const TConfirmReplace& confirm);

// The bytes of the regular file `file` of at most kMaxPresetBytes; raises TProfileError.
std::string ReadPresetBytes(const std::string& file);

// Writes a copy of the preset `file` to `target` (replacing it: the caller asked); raises
// TProfileError.
void ExportPreset(const std::string& file, const std::string& target);

// Gives the user preset `file` the name `newName` (its <name> and its file name, in the same
// category folder); returns the new file. Raises TProfileError for a file that is no user preset,
// a name the preset grammar refuses, or a name another preset of the folder has.
std::string RenameUserPreset(const std::string& userFolder, const std::string& file, const std::string& newName);

// Deletes the user preset `file`; raises TProfileError for a file that is no user preset.
void DeleteUserPreset(const std::string& userFolder, const std::string& file);

}  // namespace tellamo
