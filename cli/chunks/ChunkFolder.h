#pragma once
// The hidden work folder of a file converted in chunks: "dir/.name.ext.tellamo-chunks/" beside
// the output "dir/name.ext". It holds the manifest (what the chunks were made from), the finished
// chunks with a ".done" record each, the sound, and the lock that decides who assembles the file.
//
// The folder follows the rules of temporary files: it is created exclusively, an existing one is
// used only when it is a real folder of this user (never through a link), every file in it is
// opened relative to it without following links, and it is removed once the output is published.
// A chunk counts as finished only with its ".done" record, written after its job finished and
// naming the chunk's size: a chunk a stop kept or a kill cut short is encoded again.
#include <cstdint>
#include <memory>
#include <string>

namespace tellamo {

// "dir/.name.ext.tellamo-chunks" for "dir/name.ext".
std::string ChunkFolderPath(const std::string& finalOutput);

// What the chunks of a file are made from: the source's identity and everything that shapes an
// encoded chunk. Two runs share chunks only when their manifests are equal.
struct TChunkManifest {
  int64_t SourceSize = -1;
  int64_t SourceModified = 0;  // nanoseconds since the epoch
  std::string SourceHead;      // SHA-256 of the first MiB, hexadecimal
  std::string InputOptions;
  std::string Options;
  std::string Cuts;  // the chunks' starts ("0 10.000000 20.040000")
  std::string Text() const;
};

// The manifest of `source` as it is now, with the given option texts and cuts; false with the
// reason when the source cannot be read.
bool SourceManifest(const std::string& source, const std::string& inputOptions, const std::string& options,
                    const std::string& cuts, TChunkManifest& manifest, std::string& error);

class TChunkFolder {
 public:
  // Opens the work folder of `finalOutput` for `manifest`: creates it (exclusively), or uses the
  // one there when it is a folder of this user; chunks of another manifest (another source,
  // another setting) are removed first. `reused` tells whether its chunks may be reused. Null
  // with the reason when something else has the name or the folder cannot be made.
  static std::unique_ptr<TChunkFolder> Open(const std::string& finalOutput, const TChunkManifest& manifest,
                                            bool& reused, std::string& error);
  ~TChunkFolder();
  TChunkFolder(const TChunkFolder&) = delete;
  TChunkFolder& operator=(const TChunkFolder&) = delete;

  const std::string& Path() const { return FPath; }
  // "Path/name".
  std::string FileIn(const std::string& name) const { return FPath + "/" + name; }

  // The file `name` in the folder is finished: a regular file with its ".done" record and the
  // size that record names. `lossless` (when given) gets the record's lossless verdict.
  bool Finished(const std::string& name, std::string* lossless = nullptr) const;
  // Records that the file `name` in the folder is finished, with the lossless verdict of the job
  // that wrote it ("verified", "not lossless: ...", "" for a lossy one); false when it is no
  // regular file.
  bool MarkFinished(const std::string& name, const std::string& lossless = "");
  // Takes the assembly lock: true for the one process that may assemble the output (the lock is
  // held while this object lives); false while another one holds it or after the folder went.
  bool LockAssembly();
  // Removes the folder with everything in it (after the output was published).
  void Remove();

 private:
  TChunkFolder() = default;
  bool WriteFile(const std::string& name, const std::string& text);
  std::string FPath;
  int FFolder = -1;  // the folder, opened without following links
  int FLock = -1;
};

}  // namespace tellamo
