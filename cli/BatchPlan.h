#pragma once
// What tellamo-cli converts: where the profiles are, which preset is meant, and the conversions
// (inputs, input options, output record) built from a preset with the option builder.
#include <string>
#include <vector>

#include "cli/CliArgs.h"
#include "engine/TaskRecords.h"
#include "profiles/ProfileCatalogue.h"
#include "profiles/SettingsRows.h"

namespace tellamo {

// One conversion: becomes one encoder task.
struct TCliJob {
  std::string Name;                 // shown in progress lines and the summary
  std::vector<std::string> Inputs;  // the first one is the task's, the others further inputs
  std::string InputOptions;         // option text of every input
  TOutputOptions Output;
};

// Folder of the running program.
std::string ExecutableDir();
// The folder that holds "profile": the working directory when it has one, else the program's
// folder (the build puts the shipped presets beside the programs), else "<prefix>/share/tellamo"
// of an installation (the program being in "<prefix>/bin"). Empty when none has one.
std::string FindProfileHome(const std::string& workingDir, const std::string& exeDir);

// The preset file meant by `wanted`: an existing file, or "Category/Name" where Name is a preset's
// name as the catalogue lists it or its file name without ".xml" (exact match first, then one that
// ignores letter case). False with a reason when there is none.
bool ResolvePreset(TProfileCatalogue& catalogue, const std::string& wanted, std::string& path, std::string& error);

// One line per preset: "Category/Name" and, when the preset has one, "  - description".
std::vector<std::string> ProfileListing(TProfileCatalogue& catalogue);

// The conversions of the batch form for the readable `files`: one per file, or one joining all
// of them with args.Join. Output names come from the option builder (destination folder, the
// preset's extension, never an input's path nor another output's); the option text is the
// builder's, or args.Options when given; args.HasCrop crops every file. False with a reason when
// the preset's settings cannot be used.
bool BuildBatchJobs(const TSettingsRows& rows, const std::string& destination, const std::vector<std::string>& files,
                    const TCliArgs& args, std::vector<TCliJob>& jobs, std::string& error);

// The conversion of the single-job form.
TCliJob BuildSingleJob(const TCliArgs& args);

}  // namespace tellamo
