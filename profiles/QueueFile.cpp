/*
 * Turns queue rows into an XML list and back, and moves that list to and from disk. Writing goes
 * QueueToText, WriteRow, WriteLine, and SaveQueueFile writes the text to a temporary file beside
 * the target and renames it over. Reading goes LoadQueueFile, QueueFromText, ReadRow, ReadEffects,
 * ReadLine. The reading helpers throw a TRefusal at the first bad value, and QueueFromText catches
 * it, empties the rows and returns its reason, so a list is taken whole or not at all.
 */
#include "profiles/QueueFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <pugixml.hpp>
#include <set>
#include <sstream>
#include <system_error>

#include "profiles/PresetFolders.h"

namespace tellamo {

namespace fs = std::filesystem;

namespace {

// Written on the root element and required to match exactly on reading; a missing or other version
// refuses the list.
constexpr const char* kVersion = "1";

// One table serves both QueueRowStateName and ParseQueueRowState, so a written name reads back to
// the same state.
constexpr std::array<std::pair<TQueueRowState, const char*>, 5> kStateNames{{
    {TQueueRowState::Waiting, "waiting"},
    {TQueueRowState::Finished, "finished"},
    {TQueueRowState::Failed, "failed"},
    {TQueueRowState::Stopped, "stopped"},
    {TQueueRowState::Skipped, "skipped"},
}};

// ---- writing -----------------------------------------------------------------------------------

void SetInt(pugi::xml_node node, const char* name, long long value) {
  node.append_attribute(name).set_value(std::to_string(value).c_str());
}

// Nine "x,y" pairs joined by single spaces, in the order ParseHandles fills them; an all-zero
// frame gives "0,0 0,0 0,0 0,0 0,0 0,0 0,0 0,0 0,0".
std::string PointsText(const CropHandles& h) {
  std::string text;
  for (const TPoint* p : {&h.topLeft, &h.topMiddle, &h.topRight, &h.middleLeft, &h.centre, &h.middleRight,
                          &h.bottomLeft, &h.bottomMiddle, &h.bottomRight}) {
    if (!text.empty()) text += ' ';
    text += std::to_string(p->X) + ',' + std::to_string(p->Y);
  }
  return text;
}

void WriteLine(pugi::xml_node parent, const WatermarkLine& line) {
  pugi::xml_node node = parent.append_child("line");
  SetInt(node, "x", line.sourcePos.X);
  SetInt(node, "y", line.sourcePos.Y);
  SetInt(node, "previewx", line.previewPos.X);
  SetInt(node, "previewy", line.previewPos.Y);
  node.append_attribute("font").set_value(line.font.Name.c_str());
  SetInt(node, "size", line.font.Size);
  SetInt(node, "color", line.font.Color);
  SetInt(node, "bold", line.font.Bold);
  SetInt(node, "italic", line.font.Italic);
  SetInt(node, "underline", line.font.Underline);
  SetInt(node, "strikeout", line.font.StrikeOut);
  node.text().set(line.text.c_str());
}

// The crop and watermarks elements are written even when they are off, so their values survive a
// round trip.
void WriteRow(pugi::xml_node queue, const TQueueRow& row) {
  pugi::xml_node file = queue.append_child("file");
  SetInt(file, "checked", row.Checked);
  file.append_attribute("state").set_value(QueueRowStateName(row.State));
  file.append_child("path").text().set(row.File.c_str());
  if (!row.Message.empty()) file.append_child("message").text().set(row.Message.c_str());
  const FileEffects& e = row.Effects;
  pugi::xml_node crop = file.append_child("crop");
  SetInt(crop, "on", e.hasCrop);
  SetInt(crop, "x", e.cropTopLeft.X);
  SetInt(crop, "y", e.cropTopLeft.Y);
  SetInt(crop, "width", e.cropWidth);
  SetInt(crop, "height", e.cropHeight);
  crop.append_attribute("handles").set_value(PointsText(e.cropHandles).c_str());
  pugi::xml_node marks = file.append_child("watermarks");
  SetInt(marks, "on", e.hasWatermarks);
  for (const WatermarkLine& line : e.lines) WriteLine(marks, line);
}

// ---- reading -----------------------------------------------------------------------------------

// A refusal of the whole file; its text is the reason.
struct TRefusal {
  std::string Reason;
};

[[noreturn]] void Refuse(const std::string& reason) { throw TRefusal{reason}; }

// Parses the whole text as a decimal integer within [lo, hi]. An empty value, a plus sign, spaces,
// trailing characters or an overflow all refuse, and `what` names the value in the reason.
long long ParseInteger(const char* text, long long lo, long long hi, const char* what) {
  const char* end = text + std::strlen(text);
  long long value = 0;
  const auto [ptr, ec] = std::from_chars(text, end, value);
  if (ec != std::errc() || ptr != end || ptr == text) Refuse(std::string(what) + " is not a number");
  if (value < lo || value > hi) Refuse(std::string(what) + " is out of range");
  return value;
}

long long Int(pugi::xml_node node, const char* name, long long lo, long long hi) {
  const pugi::xml_attribute a = node.attribute(name);
  if (!a) Refuse(std::string(node.name()) + " has no " + name);
  return ParseInteger(a.value(), lo, hi, (std::string(node.name()) + " " + name).c_str());
}

// Accepts only "0" or "1"; "true" is refused as not a number.
bool Flag(pugi::xml_node node, const char* name) { return Int(node, name, 0, 1) == 1; }

// Accepts either sign, unlike the crop's x and y, which must be at least 0.
int32_t Coordinate(pugi::xml_node node, const char* name) {
  return static_cast<int32_t>(Int(node, name, -TQueueLimits::MaxCoordinate, TQueueLimits::MaxCoordinate));
}

std::string Text(const char* text, std::size_t limit, const char* what) {
  const std::size_t n = std::strlen(text);
  if (n > limit) Refuse(std::string(what) + " is too long");
  return std::string(text, n);
}

// Refuses any child element whose name is not listed. Text, comments and other node kinds are
// skipped, and an empty list allows no child elements at all.
void OnlyChildren(pugi::xml_node node, std::initializer_list<const char*> names) {
  for (pugi::xml_node child : node.children()) {
    if (child.type() != pugi::node_element) continue;
    bool known = false;
    for (const char* name : names) known = known || std::strcmp(child.name(), name) == 0;
    if (!known) Refuse(std::string("unknown element <") + child.name() + "> in <" + node.name() + ">");
  }
}

CropHandles ParseHandles(const char* text) {
  std::array<TPoint*, 9> points;
  CropHandles h;
  points = {&h.topLeft, &h.topMiddle, &h.topRight, &h.middleLeft, &h.centre, &h.middleRight,
            &h.bottomLeft, &h.bottomMiddle, &h.bottomRight};
  if (std::strlen(text) > 9 * 2 * 8 + 17) Refuse("crop handles are too long");
  std::istringstream in(text);
  std::string pair;
  std::size_t k = 0;
  while (in >> pair) {
    if (k >= points.size()) Refuse("too many crop handles");
    // Splits at the first comma: "1,2,3" leaves "2,3" as y, which ParseInteger refuses.
    const std::size_t comma = pair.find(',');
    if (comma == std::string::npos) Refuse("a crop handle is not x,y");
    const std::string x = pair.substr(0, comma), y = pair.substr(comma + 1);
    points[k]->X = static_cast<int32_t>(
        ParseInteger(x.c_str(), -TQueueLimits::MaxCoordinate, TQueueLimits::MaxCoordinate, "crop handle"));
    points[k]->Y = static_cast<int32_t>(
        ParseInteger(y.c_str(), -TQueueLimits::MaxCoordinate, TQueueLimits::MaxCoordinate, "crop handle"));
    ++k;
  }
  // Fewer than nine pairs are refused too, including an empty or missing attribute.
  if (k != points.size()) Refuse("crop handles are not nine points");
  return h;
}

WatermarkLine ReadLine(pugi::xml_node node) {
  WatermarkLine line;
  line.sourcePos = {Coordinate(node, "x"), Coordinate(node, "y")};
  line.previewPos = {Coordinate(node, "previewx"), Coordinate(node, "previewy")};
  line.font.Name = Text(node.attribute("font").value(), TQueueLimits::MaxTextBytes, "font name");
  line.font.Size = static_cast<int>(Int(node, "size", 1, TQueueLimits::MaxFontSize));
  line.font.Color = static_cast<uint32_t>(Int(node, "color", 0, 0xFFFFFF));
  line.font.Bold = Flag(node, "bold");
  line.font.Italic = Flag(node, "italic");
  line.font.Underline = Flag(node, "underline");
  line.font.StrikeOut = Flag(node, "strikeout");
  // The parse_ws_pcdata flag in QueueFromText keeps a text made only of spaces, so such a line
  // reads back unchanged.
  line.text = Text(node.text().get(), TQueueLimits::MaxTextBytes, "watermark text");
  // Called with no names, so a line may hold text but no child element.
  OnlyChildren(node, {});
  return line;
}

FileEffects ReadEffects(pugi::xml_node file) {
  FileEffects e;
  if (pugi::xml_node crop = file.child("crop")) {
    e.hasCrop = Flag(crop, "on");
    // The kept area's corner must be at least 0. Width and height are checked for area only when
    // the crop is on.
    e.cropTopLeft = {static_cast<int32_t>(Int(crop, "x", 0, TQueueLimits::MaxCoordinate)),
                     static_cast<int32_t>(Int(crop, "y", 0, TQueueLimits::MaxCoordinate))};
    e.cropWidth = static_cast<int32_t>(Int(crop, "width", 0, TQueueLimits::MaxCoordinate));
    e.cropHeight = static_cast<int32_t>(Int(crop, "height", 0, TQueueLimits::MaxCoordinate));
    if (e.hasCrop && (e.cropWidth < 1 || e.cropHeight < 1)) Refuse("a crop has no area");
    // Reached only when a crop element exists, so such an element always needs nine handles, even
    // with the crop off.
    e.cropHandles = ParseHandles(crop.attribute("handles").value());
  }
  if (pugi::xml_node marks = file.child("watermarks")) {
    OnlyChildren(marks, {"line"});
    e.hasWatermarks = Flag(marks, "on");
    for (pugi::xml_node node : marks.children("line")) {
      // Checked before each push, so at most MaxLinesPerRow lines are kept.
      if (e.lines.size() >= TQueueLimits::MaxLinesPerRow) Refuse("too many watermark lines");
      e.lines.push_back(ReadLine(node));
    }
    // After this, hasWatermarks is true only when there is at least one line.
    if (e.hasWatermarks && e.lines.empty()) e.hasWatermarks = false;
  }
  return e;
}

TQueueRow ReadRow(pugi::xml_node file) {
  OnlyChildren(file, {"path", "message", "crop", "watermarks"});
  TQueueRow row;
  // A missing path element gives empty text, which the next check refuses.
  row.File = Text(file.child("path").text().get(), TQueueLimits::MaxPathBytes, "file name");
  if (row.File.empty() || row.File.front() != '/') Refuse("a file name is no absolute path");
  row.Checked = Flag(file, "checked");
  // A missing or misspelt state refuses the row rather than falling back to Waiting.
  if (!ParseQueueRowState(file.attribute("state").value(), row.State)) Refuse("a row has an unknown state");
  row.Message = Text(file.child("message").text().get(), TQueueLimits::MaxTextBytes, "message");
  // Missing crop or watermarks elements leave their fields at the FileEffects defaults.
  row.Effects = ReadEffects(file);
  return row;
}

}  // namespace

const char* QueueRowStateName(TQueueRowState state) {
  for (const auto& [s, name] : kStateNames)
    if (s == state) return name;
  // Not reached for the five listed states; any other value is written as waiting.
  return "waiting";
}

bool ParseQueueRowState(const std::string& name, TQueueRowState& state) {
  for (const auto& [s, n] : kStateNames)
    if (name == n) {
      state = s;
      return true;
    }
  return false;
}

std::string QueueFilePath() { return (fs::path(UserPresetFolder()).parent_path() / "queue.xml").string(); }

std::string QueueToText(const std::vector<TQueueRow>& rows) {
  pugi::xml_document doc;
  pugi::xml_node decl = doc.append_child(pugi::node_declaration);
  decl.append_attribute("version").set_value("1.0");
  decl.append_attribute("encoding").set_value("UTF-8");
  pugi::xml_node queue = doc.append_child("queue");
  queue.append_attribute("version").set_value(kVersion);
  for (const TQueueRow& row : rows) WriteRow(queue, row);
  std::ostringstream out;
  doc.save(out, "  ", pugi::format_default, pugi::encoding_utf8);
  return out.str();
}

bool QueueFromText(const std::string& text, std::vector<TQueueRow>& rows, std::string& error) {
  // Cleared first, so every false return leaves rows empty.
  rows.clear();
  if (text.size() > TQueueLimits::MaxFileBytes) {
    error = "the file is larger than " + std::to_string(TQueueLimits::MaxFileBytes) + " bytes";
    return false;
  }
  pugi::xml_document doc;
  const pugi::xml_parse_result parsed =
      doc.load_buffer(text.data(), text.size(), pugi::parse_default | pugi::parse_ws_pcdata, pugi::encoding_utf8);
  if (!parsed) {
    error = std::string("not a well-formed list: ") + parsed.description() + " at byte " +
            std::to_string(parsed.offset);
    return false;
  }
  try {
    // The root element must be named queue and carry version 1; any element but file below it
    // refuses the list.
    const pugi::xml_node queue = doc.document_element();
    if (std::strcmp(queue.name(), "queue") != 0) Refuse("the file is no queue list");
    if (std::strcmp(queue.attribute("version").value(), kVersion) != 0) Refuse("the list has an unknown version");
    OnlyChildren(queue, {"file"});
    std::set<std::string> seen;
    for (pugi::xml_node file : queue.children("file")) {
      // Tested before reading each row, so at most MaxRows rows are accepted.
      if (rows.size() >= TQueueLimits::MaxRows) Refuse("the list has too many files");
      TQueueRow row = ReadRow(file);
      if (!seen.insert(row.File).second) Refuse("a file is listed twice");
      rows.push_back(std::move(row));
    }
  } catch (const TRefusal& refusal) {
    // Drops the rows read before the refusal, so nothing partial is returned.
    rows.clear();
    error = refusal.Reason;
    return false;
  }
  return true;
}

bool SaveQueueFile(const std::string& path, const std::vector<TQueueRow>& rows, std::string& error) {
  const fs::path target(path);
  std::error_code ec;
  if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);
  if (ec) {
    error = "cannot create " + target.parent_path().string() + ": " + ec.message();
    return false;
  }
  const std::string text = QueueToText(rows);
  std::string temp = path + ".XXXXXX";
  // mkstemp replaces the six X characters in place and creates the file with owner-only
  // permission; temp then names that file.
  const int fd = mkstemp(temp.data());
  if (fd < 0) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  bool ok = true;
  // Loops over short writes. A write of zero bytes counts as a failure, so the loop cannot spin.
  for (std::size_t done = 0; ok && done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  // fsync runs before the rename, so the new text is on disk before the name points at it.
  ok = ok && ::fsync(fd) == 0;
  const int writeErrno = errno;
  // close runs even after a failed write, so the descriptor is never leaked.
  ok = (::close(fd) == 0) && ok;
  // chmod widens mkstemp's owner-only permission to 0644 before the file takes the list's name.
  if (ok) {
    ::chmod(temp.c_str(), 0644);
    ok = ::rename(temp.c_str(), path.c_str()) == 0;
  }
  if (!ok) {
    // Uses the latest errno, or the one saved after write and fsync when it is zero; the temporary
    // file is removed on this failure path.
    error = "cannot write " + path + ": " + std::strerror(errno ? errno : writeErrno);
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

bool LoadQueueFile(const std::string& path, std::vector<TQueueRow>& rows, std::string& error) {
  rows.clear();
  // O_NONBLOCK: a FIFO put in the file's place does not keep the start waiting.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // A list that was never saved is an empty queue, not an error.
    if (errno == ENOENT) return true;
    error = std::strerror(errno);
    return false;
  }
  struct stat st {};
  // fstat checks the opened descriptor, so the test applies to the very file that is read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    error = "not a regular file";
    return false;
  }
  // The stat size gives an early refusal; the read loop below still caps a file that grows while
  // it is read.
  if (static_cast<unsigned long long>(st.st_size) > TQueueLimits::MaxFileBytes) {
    ::close(fd);
    error = "the file is larger than " + std::to_string(TQueueLimits::MaxFileBytes) + " bytes";
    return false;
  }
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = std::strerror(errno);
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.size() > TQueueLimits::MaxFileBytes) break;  // it grew meanwhile; QueueFromText refuses it
  }
  ::close(fd);
  return QueueFromText(text, rows, error);
}

}  // namespace tellamo
