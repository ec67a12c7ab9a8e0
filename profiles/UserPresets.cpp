/*
 * Every write goes to a temporary file made in the destination folder and reaches its target only
 * through Publish's rename, so a failed step removes the temporary file and leaves no partial
 * preset. Rename and Delete first require IsUserPreset, and imported or renamed bytes must pass
 * the preset grammar before they are published.
 */
#include "profiles/UserPresets.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <pugixml.hpp>
#include <sstream>
#include <system_error>

#include "profiles/PresetDocument.h"
#include "profiles/PresetGrammar.h"
#include "profiles/ProfileCatalogue.h"
#include "profiles/ProfileError.h"

namespace tellamo {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxStemBytes = 100;

// Writes `bytes` to a new temporary file in `folder`; returns its path.
std::string WriteTemporary(const fs::path& folder, const std::string& bytes) {
  // mkstemp fills in the six X and creates the file exclusively; using the target's folder keeps
  // the later rename within one file system.
  std::string temp = (folder / ".preset-XXXXXX").string();
  const int fd = mkstemp(temp.data());
  if (fd < 0) throw TProfileError("Cannot write in \"" + folder.string() + "\": " + std::strerror(errno));
  bool ok = true;
  // write may store fewer bytes than asked, so it loops; EINTR retries, and zero or an error stops
  // the loop.
  for (std::size_t done = 0; ok && done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  const int error = errno;
  // close runs after a failed write too, and a failed close also counts as failure.
  ok = ::close(fd) == 0 && ok;
  if (!ok) {
    ::unlink(temp.c_str());
    throw TProfileError("Cannot write in \"" + folder.string() + "\": " + std::strerror(error));
  }
  ::chmod(temp.c_str(), 0644);
  return temp;
}

// Renames the finished temporary file onto `target`, or removes it and raises.
void Publish(const std::string& temp, const fs::path& target) {
  // rename swaps the target in one step, so no reader sees a half-written preset.
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    throw TProfileError("Cannot write \"" + target.string() + "\": " + std::strerror(error));
  }
}

// Opens the temporary copy as a preset (the grammar is checked on these very bytes); removes it
// and raises when it is none.
TPresetDocument CheckedPreset(const std::string& temp, const std::string& shownName) {
  TPresetDocument doc;
  try {
    doc.Open(temp);
  } catch (const TProfileError& e) {
    ::unlink(temp.c_str());
    std::string reason = e.what();
    // The grammar's message names the hidden temporary path; each occurrence becomes the name the
    // user knows, such as the imported source.
    if (reason.starts_with(temp)) reason = shownName + reason.substr(temp.size());
    for (std::size_t at; (at = reason.find(temp)) != std::string::npos;) reason.replace(at, temp.size(), shownName);
    throw TProfileError(reason);
  }
  return doc;
}

bool Exists(const fs::path& path) {
  std::error_code error;
  return fs::exists(fs::symlink_status(path, error));
}

fs::path FreeName(const fs::path& folder, const std::string& stem) {
  // Numbering starts at 2: with "Clip.xml" taken, the first free one of "Clip (2).xml", "Clip
  // (3).xml" and so on is returned.
  for (int n = 2;; ++n) {
    const fs::path candidate = folder / (stem + " (" + std::to_string(n) + ").xml");
    if (!Exists(candidate)) return candidate;
  }
}

void RequireUserPreset(const std::string& userFolder, const std::string& file) {
  if (!IsUserPreset(userFolder, file))
    throw TProfileError("\"" + file + "\" is no preset of your own; the presets that come with Tellamo stay as they are");
}

}  // namespace

std::string ReadPresetBytes(const std::string& file) {
  // O_NONBLOCK keeps open from waiting on a FIFO; the type check then runs on this descriptor, so
  // the file checked is the file read.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw TProfileError("Cannot read preset \"" + file + "\": " + std::strerror(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    throw TProfileError("Cannot read preset \"" + file + "\": not a regular file");
  }
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
    // Checked after each block, so at most one block beyond the limit is read.
    if (bytes.size() > kMaxPresetBytes) {
      ::close(fd);
      throw TProfileError("Cannot read preset \"" + file + "\": larger than " + std::to_string(kMaxPresetBytes) +
                          " bytes");
    }
  }
  ::close(fd);
  return bytes;
}

bool IsUserPreset(const std::string& userFolder, const std::string& file) {
  std::error_code error;
  const fs::path folder = fs::canonical(userFolder, error);
  if (error) return false;
  const fs::path real = fs::canonical(file, error);
  if (error || !fs::is_regular_file(real, error)) return false;
  // Both paths are canonical, so links and ".." are resolved; the file's folder must be a direct
  // child: "<user>/User Defined/a.xml" passes, "<user>/a.xml" does not.
  return real.parent_path().parent_path() == folder;
}

std::string PresetFileStem(std::string_view name) {
  std::string stem;
  for (unsigned char c : name) {
    // "../My\tPreset " loses "/" and the tab, giving "..MyPreset ", then its leading dots and
    // trailing space, leaving "MyPreset".
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\') continue;
    stem += static_cast<char>(c);
  }
  const std::size_t start = stem.find_first_not_of(". ");
  stem = start == std::string::npos ? std::string() : stem.substr(start);
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  if (stem.size() > kMaxStemBytes) {
    std::size_t cut = kMaxStemBytes;
    while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;  // a whole character
    stem.resize(cut);
  }
  if (stem.empty()) stem = "Imported preset";
  return stem;
}

std::string ImportPreset(const std::string& userFolder, const std::string& source, const TConfirmReplace& confirm) {
  return ImportPresetBytes(userFolder, ReadPresetBytes(source), source, confirm);
}

std::string ImportPresetBytes(const std::string& userFolder, const std::string& bytes, const std::string& source,
                              const TConfirmReplace& confirm) {
  const fs::path folder = fs::path(userFolder) / std::string(TProfileCatalogue::UserCategory);
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) throw TProfileError("Cannot create the folder \"" + folder.string() + "\": " + error.message());
  const std::string temp = WriteTemporary(folder, bytes);
  // The grammar is checked on the very copy to be published, and the file name comes from that
  // document.
  const TPresetDocument doc = CheckedPreset(temp, source);
  const std::string stem = PresetFileStem(doc.Text("name"));
  fs::path target = folder / (stem + ".xml");
  // Without a callback, or when it declines, the existing file stays and a numbered name is used;
  // otherwise Publish replaces it.
  if (Exists(target) && !(confirm && confirm(target.string()))) target = FreeName(folder, stem);
  Publish(temp, target);
  return target.string();
}

void ExportPreset(const std::string& file, const std::string& target) {
  const std::string bytes = ReadPresetBytes(file);
  fs::path to(target);
  const fs::path folder = to.has_parent_path() ? to.parent_path() : fs::path(".");
  Publish(WriteTemporary(folder, bytes), to);
}

std::string RenameUserPreset(const std::string& userFolder, const std::string& file, const std::string& newName) {
  RequireUserPreset(userFolder, file);
  if (newName.empty() || !MatchesPresetForm(TPresetForm::Text, newName) || newName.find("$$") != std::string::npos)
    throw TProfileError("\"" + newName + "\" cannot be a preset's name: one line of printable text without \"$$\"");
  const fs::path folder = fs::canonical(file).parent_path();
  const fs::path target = folder / (PresetFileStem(newName) + ".xml");
  std::error_code error;
  // equivalent is false when the target does not exist; it is true when the new stem names this
  // very file, which is then rewritten and kept.
  const bool sameFile = fs::equivalent(target, file, error);
  if (!sameFile && Exists(target)) throw TProfileError("A preset \"" + target.string() + "\" exists already");

  pugi::xml_document doc;
  const std::string bytes = ReadPresetBytes(file);
  if (!doc.load_buffer(bytes.data(), bytes.size(), pugi::parse_default | pugi::parse_ws_pcdata | pugi::parse_declaration))
    throw TProfileError("Cannot read preset \"" + file + "\"");
  pugi::xml_node root = doc.document_element();
  pugi::xml_node name = root.child("name");
  if (!name) name = root.prepend_child("name");
  name.text().set(newName.c_str());
  std::ostringstream out;
  doc.save(out, "  ", pugi::format_default, pugi::encoding_utf8);
  const std::string temp = WriteTemporary(folder, out.str());
  // The rewritten bytes must pass the grammar again; on failure the old file is untouched.
  CheckedPreset(temp, target.string());
  Publish(temp, target);
  // The old file goes only after the new one is in place; a failed removal is not reported.
  if (!sameFile) fs::remove(file, error);
  return target.string();
}

void DeleteUserPreset(const std::string& userFolder, const std::string& file) {
  RequireUserPreset(userFolder, file);
  std::error_code error;
  // remove returns false without an error when the file is already gone, which gets its own
  // message.
  if (!fs::remove(file, error) || error)
    throw TProfileError("Cannot delete \"" + file + "\": " + (error ? error.message() : std::string("it is gone")));
}

}  // namespace tellamo
