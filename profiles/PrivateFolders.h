#pragma once
// Private folders below the system's temporary folder, for files Tellamo writes only for a while
// (the first run of a two-run output, the clip of "Preview result"). The program that made one
// removes it when done; a program killed at once cannot. Each folder therefore holds a marker
// with its maker's process id, so that a later start can remove what the dead left, and nothing
// else: only a folder whose maker is certainly gone and that holds nothing but the files of its
// kind goes.
#include <sys/types.h>

#include <string>
#include <vector>

namespace tellamo {

// One kind of private folder: its name is `Prefix` and the six letters or digits mkdtemp puts in
// place of XXXXXX; `Files` are the names (fnmatch patterns, no flags) of the files Tellamo
// writes into it, the marker among them.
struct TPrivateFolderKind {
  std::string Prefix;
  std::vector<std::string> Files;
};

// The marker file in each private folder, and its text for the process `pid` of this process
// namespace: "pid <process id>\nns <the namespace's link text>\n".
inline constexpr const char* kFolderOwnerMarker = ".tellamo-owner";
std::string FolderOwnerMarkerText(pid_t pid);

// The folders of the two runs of one output (PassPlan.h): the statistics files (the encoders add
// their own endings to the "stats" prefix), the first run's output and its partial file.
const TPrivateFolderKind& PassFolderKind();
// The folders of the clips of "Preview result" (app/ResultPreview.h): the clip, named after the
// source with the preset's extension (a dot and 1 to 8 letters or digits), and its partial file.
const TPrivateFolderKind& PreviewFolderKind();

// A new folder of `kind` only this process uses, below the system's temporary folder, with its
// owner marker; "" with the reason in `error` when it cannot be made.
std::string MakePrivateFolder(const TPrivateFolderKind& kind, std::string& error);

// Removes the private folders of `kind` (its prefix and six letters or digits) that processes
// which are gone left in `temporaryFolder` (the system's temporary folder when empty). A folder
// goes only when all of this holds: it is a folder and no link, it belongs to this user, its
// marker names a process of this process namespace that no longer exists, and it holds nothing
// but regular files whose names match one of the kind's files. Anything else, and anything inside
// that is not such a file, is left alone; no link is followed. Returns how many folders went.
int RemoveStalePrivateFolders(const TPrivateFolderKind& kind, const std::string& temporaryFolder = {});

}  // namespace tellamo
