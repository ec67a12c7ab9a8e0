#pragma once
// A scratch file for fuzz targets whose code under test reads files by name: each input is
// written to the same file in a private folder under the system's temporary folder, which is
// removed when the process ends.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

class TFuzzScratch {
 public:
  // `name` is the file's name inside the folder (its extension may steer format probing).
  explicit TFuzzScratch(const std::string& name) {
    std::string pattern = (std::filesystem::temp_directory_path() / "tellamo-fuzz-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
      std::perror("tellamo fuzz: mkdtemp");
      std::abort();
    }
    FDir = pattern;
    FPath = FDir + "/" + name;
  }
  ~TFuzzScratch() {
    std::error_code ec;
    std::filesystem::remove_all(FDir, ec);
  }
  TFuzzScratch(const TFuzzScratch&) = delete;
  TFuzzScratch& operator=(const TFuzzScratch&) = delete;

  const std::string& Folder() const { return FDir; }

  // Replaces the file's content with the bytes; aborts when the file cannot be written.
  const std::string& Write(const uint8_t* data, size_t size) {
    std::FILE* f = std::fopen(FPath.c_str(), "wb");
    if (!f || (size && std::fwrite(data, 1, size, f) != size) || std::fclose(f) != 0) {
      std::perror("tellamo fuzz: writing the scratch file");
      std::abort();
    }
    return FPath;
  }

 private:
  std::string FDir;
  std::string FPath;
};
