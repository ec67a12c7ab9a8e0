#pragma once
// Media made for the decoder tests, on top of the shared fixtures.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/Fixtures.h"

using namespace tellamo;

namespace decoder_fixtures {

using tellamo::testing::MakeMedia;

// 2 s, 160x120 H.264 + AAC in Matroska with file tags and two chapters ("Intro", "Main").
inline std::string ChaptersMkv() {
  const std::filesystem::path dir = TELLAMO_FIXTURE_DIR;
  std::filesystem::create_directories(dir);
  const std::string meta = (dir / "dec-chapters.ffmeta").string();
  {
    std::ofstream f(meta);
    f << ";FFMETADATA1\ntitle=Tellamo Sample\ncomment=first line\ngenre=Test\nyear=2012\n"
         "[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1000\ntitle=Intro\n"
         "[CHAPTER]\nTIMEBASE=1/1000\nSTART=1000\nEND=2000\ntitle=Main\n";
  }
  return MakeMedia("dec-chapters.mkv",
                   "-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=frequency=440:sample_rate=44100 -i " +
                       tellamo::testing::ShellQuote(meta) +
                       " -map 0:v -map 1:a -map_metadata 2 -map_chapters 2 -t 2 -c:v libx264 -preset ultrafast "
                       "-c:a aac");
}

// 1 s MPEG-TS with one video and two audio streams; programs 1 and 2 list streams 0 and 1.
inline std::string ProgramsTs() {
  return MakeMedia("dec-programs.ts",
                   "-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=frequency=440 -f lavfi -i "
                   "sine=frequency=880 -map 0:v -map 1:a -map 2:a -t 1 -c:v mpeg2video -c:a mp2 "
                   "-program title=First:program_num=1:st=0 -program title=Second:program_num=2:st=1");
}

// 2 s, 320x240 25 fps H.264 with a key frame every 10 frames (0, 0.4, 0.8, ... s) and B-frames.
inline std::string GopMp4() {
  return MakeMedia("dec-gop.mp4",
                   "-f lavfi -i testsrc=size=320x240:rate=25 -t 2 -c:v libx264 -preset ultrafast -bf 2 "
                   "-x264-params keyint=10:min-keyint=10:scenecut=0:bframes=2 -pix_fmt yuv420p");
}

// Lines of a text, split at CR LF.
inline std::vector<std::string> SplitCrLf(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t pos; (pos = text.find("\r\n", start)) != std::string::npos; start = pos + 2)
    lines.push_back(text.substr(start, pos - start));
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// Rows of ffprobe's CSV output for some entries, e.g. ("-show_chapters", "chapter=start_time,end_time").
inline std::vector<std::vector<std::string>> ProbeCsv(const std::string& path, const std::string& section,
                                                      const std::string& entries, const std::string& extra = "") {
  std::string out;
  tellamo::testing::RunCommand("ffprobe -v error " + extra + " " + section + " -show_entries " + entries +
                                   " -of csv=p=0 " + tellamo::testing::ShellQuote(path),
                               &out);
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    std::vector<std::string> cells;
    std::stringstream ls(line);
    std::string cell;
    while (std::getline(ls, cell, ',')) cells.push_back(cell);
    rows.push_back(cells);
  }
  return rows;
}

}  // namespace decoder_fixtures
