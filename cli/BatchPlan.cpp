#include "cli/BatchPlan.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "engine/FFEncode.h"
#include "profiles/OptionBuilder.h"
#include "profiles/PresetFolders.h"
#include "profiles/ProfileError.h"
#include "profiles/QueueRecords.h"

namespace tellamo {

namespace fs = std::filesystem;

std::string ExecutableDir() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return exe.parent_path().string();
}

std::string FindProfileHome(const std::string& workingDir, const std::string& exeDir) {
  std::error_code ec;
  if (!workingDir.empty() && fs::is_directory(fs::path(workingDir) / "profile", ec)) return workingDir;
  // Beside the program (a build folder), else <prefix>/share/tellamo of an installation.
  const std::string shipped = ShippedPresetFolder(exeDir);
  return shipped.empty() ? std::string() : fs::path(shipped).parent_path().string();
}

namespace {

bool SameIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string FileStem(const std::string& path) { return fs::path(path).stem().string(); }

}  // namespace

bool ResolvePreset(TProfileCatalogue& catalogue, const std::string& wanted, std::string& path, std::string& error) {
  std::error_code ec;
  if (fs::is_regular_file(wanted, ec)) {
    path = wanted;
    return true;
  }
  const size_t slash = wanted.find('/');
  if (slash == std::string::npos) {
    error = "no profile file \"" + wanted + "\" (give a file or \"Category/Name\")";
    return false;
  }
  const std::string category = wanted.substr(0, slash);
  const std::string name = wanted.substr(slash + 1);
  if (!catalogue.SelectCategory(std::string_view(category))) {
    error = "no profile category \"" + category + "\"";
    return false;
  }
  const auto& items = catalogue.PresetItems();
  const auto& files = catalogue.xmlfilelist();
  for (bool exact : {true, false}) {
    for (size_t i = 0; i < items.size() && i < files.size(); ++i) {
      const std::string listed = TProfileCatalogue::SplitPresetItem(items[i]).Name;
      const std::string stem = FileStem(files[i]);
      const bool match = exact ? (listed == name || stem == name)
                               : (SameIgnoringCase(listed, name) || SameIgnoringCase(stem, name));
      if (match) {
        path = files[i];
        return true;
      }
    }
  }
  error = "no profile \"" + name + "\" in category \"" + category + "\"";
  return false;
}

std::vector<std::string> ProfileListing(TProfileCatalogue& catalogue) {
  std::vector<std::string> lines;
  const std::vector<std::string> categories = catalogue.Categories();
  for (size_t c = 0; c < categories.size(); ++c) {
    catalogue.SelectCategory(static_cast<int>(c));
    for (const std::string& item : catalogue.PresetItems()) {
      const TPresetItemParts parts = TProfileCatalogue::SplitPresetItem(item);
      std::string line = categories[c] + "/" + parts.Name;
      if (!parts.Description.empty()) line += "  - " + parts.Description;
      lines.push_back(line);
    }
  }
  return lines;
}

namespace {

// The option builder's queue of the entries, each cropped with args.Crop when given.
TQueue BatchQueue(const std::vector<std::string>& entries, const TCliArgs& args) {
  TQueue queue;
  for (const std::string& file : entries) {
    queue.Add(file);
    if (args.HasCrop) {
      FileEffects& effects = queue.effects.back();
      effects.hasCrop = true;
      effects.cropWidth = args.Crop.W;
      effects.cropHeight = args.Crop.H;
      effects.cropTopLeft = {args.Crop.X, args.Crop.Y};
    }
  }
  return queue;
}

}  // namespace

bool BuildBatchJobs(const TSettingsRows& rows, const std::string& destination, const std::vector<std::string>& files,
                    const TCliArgs& args, std::vector<TCliJob>& jobs, std::string& error) {
  jobs.clear();
  // Joined files make one output, named after the first file.
  const std::vector<std::string> entries =
      args.Join && !files.empty() ? std::vector<std::string>{files.front()} : files;
  TQueue queue = BatchQueue(entries, args);
  try {
    if (!setformat(rows, destination, queue)) {
      error = "no destination folder";
      return false;
    }
  } catch (const TProfileError& e) {
    error = e.what();
    return false;
  }
  for (size_t i = 0; i < entries.size(); ++i) {
    TCliJob job;
    job.Name = fs::path(entries[i]).filename().string();
    job.Inputs = args.Join ? files : std::vector<std::string>{entries[i]};
    job.InputOptions = args.InputOptions;
    job.Output = queue.outputs[i];
    if (args.HasOptions) job.Output.Options = args.Options;
    job.Output.Join = args.Join && files.size() > 1;
    if (args.NullHook) job.Output.VideoInputHook = true;
    jobs.push_back(std::move(job));
  }
  return true;
}

TCliJob BuildSingleJob(const TCliArgs& args) {
  TCliJob job;
  job.Name = fs::path(args.Output).filename().string();
  job.Inputs = args.Files;
  job.InputOptions = args.InputOptions;
  // The hook and join words of the text count as they do for the encoder's text form.
  job.Output = TCustomEncoder::OutputOptionsFromText(args.Options, "");
  job.Output.FileName = args.Output;
  if (args.Join) job.Output.Join = true;
  if (args.NullHook) job.Output.VideoInputHook = true;
  return job;
}

}  // namespace tellamo
