#pragma once
// The open preset: one XML document read from disk, kept open so that the codec refresh can read
// it again. Texts and attribute values are taken exactly as stored (white space kept). Elements
// that are asked for but missing read as empty; the document is never written back.
#include <memory>
#include <string>
#include <string_view>

#include <pugixml.hpp>

namespace tellamo {

class TPresetDocument {
 public:
  TPresetDocument();
  ~TPresetDocument();
  TPresetDocument(TPresetDocument&&) noexcept;
  TPresetDocument& operator=(TPresetDocument&&) noexcept;

  // Reads `fileName`. A file that cannot be read, is not well-formed XML or breaks the preset
  // grammar (profiles/PresetGrammar.h) raises TProfileError naming the file and the problem; the
  // document open before stays open then.
  void Open(const std::string& fileName);
  void Close();

  bool Active() const { return FDoc != nullptr; }
  const std::string& FileName() const { return FFileName; }

  // The document element (whatever its name); an empty node when nothing is open.
  pugi::xml_node Root() const;

  // Text of the element at `path` below the root ("name", "videosettings/encoder"); empty when
  // the element is missing.
  std::string Text(std::string_view path) const;
  // Value of the attribute `name` of the element at `path`; empty when either is missing.
  std::string Attribute(std::string_view path, const char* name) const;

 private:
  pugi::xml_node Find(std::string_view path) const;

  std::unique_ptr<pugi::xml_document> FDoc;
  std::string FFileName;
};

// Name, description and icon index texts of a preset file, as the catalogue lists them.
struct TPresetSummary {
  std::string name;
  std::string description;
  std::string imgindex;
};

// The summary of an open preset.
TPresetSummary PresetSummaryOf(const TPresetDocument& document);

}  // namespace tellamo
