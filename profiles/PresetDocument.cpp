/*
 * Loads a preset XML file with pugixml and answers questions about it by slash-separated element
 * paths. Open parses into a candidate and runs CheckPresetGrammar on it; only after that passes
 * does the candidate replace this document, so a throwing Open leaves the earlier document as it
 * was. Find walks child elements from the root, and Text and Attribute read from the node it
 * returns. A missing element or attribute yields a null node, for which pugixml returns "".
 */
#include "profiles/PresetDocument.h"

#include <filesystem>

#include "profiles/PresetGrammar.h"
#include "profiles/ProfileError.h"
#include "profiles/SplitString.h"

namespace tellamo {

namespace {

// Keep texts exactly: white-space-only texts are kept as well (the default drops them).
constexpr unsigned kParseOptions = pugi::parse_default | pugi::parse_ws_pcdata;

}  // namespace

TPresetDocument::TPresetDocument() = default;
TPresetDocument::~TPresetDocument() = default;
TPresetDocument::TPresetDocument(TPresetDocument&&) noexcept = default;
TPresetDocument& TPresetDocument::operator=(TPresetDocument&&) noexcept = default;

void TPresetDocument::Open(const std::string& fileName) {
  // A FIFO or device named like a preset would keep the reader waiting for ever.
  std::error_code error;
  // A path that does not exist passes this check, and load_file then reports it as not found.
  // Errors from the filesystem queries are ignored.
  if (std::filesystem::exists(fileName, error) && !std::filesystem::is_regular_file(fileName, error))
    throw TProfileError("Cannot read preset \"" + fileName + "\": not a regular file");
  auto doc = std::make_unique<pugi::xml_document>();
  const pugi::xml_parse_result result = doc->load_file(fileName.c_str(), kParseOptions);
  if (!result) {
    std::string message = "Cannot read preset \"" + fileName + "\": " + result.description();
    // The offset is given only for parse errors; a missing file or a read failure has none.
    if (result.status != pugi::status_file_not_found && result.status != pugi::status_io_error)
      message += " at offset " + std::to_string(result.offset);
    throw TProfileError(message);
  }
  if (!doc->document_element())
    throw TProfileError("Cannot read preset \"" + fileName + "\": no document element");
  // A preset is untrusted data: it is only taken when every field has its form.
  TPresetDocument candidate;
  candidate.FDoc = std::move(doc);
  candidate.FFileName = fileName;
  CheckPresetGrammar(candidate);
  *this = std::move(candidate);
}

void TPresetDocument::Close() {
  FDoc.reset();
  FFileName.clear();
}

pugi::xml_node TPresetDocument::Root() const {
  return FDoc ? FDoc->document_element() : pugi::xml_node();
}

pugi::xml_node TPresetDocument::Find(std::string_view path) const {
  pugi::xml_node node = Root();
  // For example, "a/b" looks up child a and then its child b. Once a step is missing, the loop
  // stops and the null node is returned.
  for (const std::string& name : SplitString(path, "/")) {
    if (!node) break;
    node = node.child(name.c_str());
  }
  return node;
}

std::string TPresetDocument::Text(std::string_view path) const {
  return Find(path).text().get();
}

std::string TPresetDocument::Attribute(std::string_view path, const char* name) const {
  return Find(path).attribute(name).value();
}

TPresetSummary PresetSummaryOf(const TPresetDocument& document) {
  // A missing name, description or imgindex element gives "".
  return {document.Text("name"), document.Text("description"), document.Text("imgindex")};
}

}  // namespace tellamo
