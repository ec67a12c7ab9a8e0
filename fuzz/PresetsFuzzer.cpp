// libFuzzer target: preset texts through ParsePresets, and the same bytes as a preset file
// through the preset grammar. A preset the grammar accepts is then read into the settings rows
// and turned into option texts, every item of every row picked in turn: each of those texts must
// split and must hold nothing a preset may not carry. Any crash, leak, hang, exception other than
// FFmpegException and TProfileError, or such an option text is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/OptionTrust.h"
#include "fuzz/FuzzJob.h"
#include "fuzz/FuzzScratch.h"
#include "profiles/OptionBuilder.h"
#include "profiles/PresetDocument.h"
#include "profiles/PresetGrammar.h"
#include "profiles/ProfileError.h"
#include "profiles/ProfileSettings.h"

using namespace tellamo;

namespace {

void ParseAsPresetText(bool halt, const std::string& text) {
  TFuzzJob job;
  job.HaltOnInvalidOption = halt;
  try {
    job.ParsePresets(text);
  } catch (const FFmpegException&) {
  }
}

// Every encoder counts as present, so that every codec branch of the builder is taken.
bool AnyEncoder(const char*) { return true; }

void CheckOptionText(const TSettingsRows& rows) {
  std::string text;
  try {
    text = BuildOptionText(ReadFormatSettings(rows, AnyEncoder), FileEffects());
  } catch (const TProfileError&) {
    return;  // a "Level" the builder cannot use: refused before any option text exists
  }
  std::string untrusted;
  try {
    untrusted = FirstUntrustedOption(TFFmpegOptions::SplitOptionText(text));
  } catch (const FFmpegException& e) {
    std::fprintf(stderr, "a preset the grammar accepts gives an option text that does not split: %s\n[%s]\n",
                 e.what(), text.c_str());
    std::abort();
  }
  if (!untrusted.empty()) {
    std::fprintf(stderr, "a preset the grammar accepts brings %s into the option text\n[%s]\n", untrusted.c_str(),
                 text.c_str());
    std::abort();
  }
}

void CheckAcceptedPreset(const std::string& file) {
  TProfileSettings settings;
  settings.LoadPreset(file);
  CheckOptionText(settings.Rows());
  for (const TSettingsRow& row : std::vector<TSettingsRow>(settings.Rows().Rows())) {
    if (row.Kind != TRowKind::Choice) continue;
    for (size_t i = 0; i < row.Items.size(); ++i) {
      settings.PickItem(row.Component, static_cast<int>(i));
      CheckOptionText(settings.Rows());
    }
  }
}

void ParseAsPresetFile(const uint8_t* data, size_t size) {
  static TFuzzScratch scratch("preset.xml");
  const std::string& file = scratch.Write(data, size);
  try {
    TPresetDocument doc;
    doc.Open(file);
    CheckPresetGrammar(doc);
  } catch (const TProfileError&) {
    return;
  }
  CheckAcceptedPreset(file);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  QuietLibraries();
  ParseAsPresetText(data[0] & 1, std::string(reinterpret_cast<const char*>(data + 1), size - 1));
  ParseAsPresetFile(data + 1, size - 1);
  QuietLibraries();
  return 0;
}
