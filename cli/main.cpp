// tellamo-cli: headless batch conversion with Tellamo's profiles and engine.
#include <cstdio>
#include <cstring>

#include "runtime/LibraryVersions.h"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("Tellamo %s\n", TellamoVersion().c_str());
      for (const auto& line : LibraryVersionLines()) std::printf("%s\n", line.c_str());
      return 0;
    }
  }
  std::fprintf(stderr, "usage: tellamo-cli --version\n");
  return 2;
}
