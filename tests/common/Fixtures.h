#pragma once
// Test media made at test time with the ffmpeg program (-f lavfi), cached per build folder.
#include <string>


namespace tellamo::testing {

// Runs a shell command; returns its exit status and, when wanted, what it printed (stdout+stderr).
int RunCommand(const std::string& command, std::string* output = nullptr);

// Quotes a text for the shell.
std::string ShellQuote(const std::string& text);

// Path of a generated media file. `ffmpegArgs` are the ffmpeg arguments between "-y" and the
// output file name, e.g. "-f lavfi -i testsrc=size=160x120:rate=25 -t 2 -c:v libx264".
// The file is generated once per build folder (under a lock, so parallel test programs may
// ask at the same time) and reused afterwards; `name` must be unique for each argument text.
std::string MakeMedia(const std::string& name, const std::string& ffmpegArgs);

// Standard fixtures, all small and short.
std::string VideoAudioMp4();   // 2 s, 320x240 25 fps H.264 + 44.1 kHz stereo AAC, MP4
std::string VideoOnlyMp4();    // 2 s, 320x240 25 fps H.264, MP4
std::string AudioOnlyM4a();    // 2 s, 48 kHz stereo AAC
std::string AudioOnlyWav();    // 2 s, 44.1 kHz mono PCM s16
std::string OddSizeMp4();      // 1 s, 161x97 yuv444p H.264 (odd sizes, no subsampling constraints)

// A lavfi source (the text after "-i") of soft colour waves drifting over the whole picture, so
// that every part of it moves between frames; unlike the "gradients" source it is the same on
// every run. `size` as "320x240", `rate` as "50".
std::string MovingWavesSource(const std::string& size, const std::string& rate);

// Writes `text` to the file at `path` (made or emptied first); throws when the file cannot be
// written, so the test that asked for it fails there.
void WriteText(const std::string& path, const std::string& text);

// The id of a process that has certainly ended: a child that exited and was waited for.
int DeadProcessId();

// A fresh empty folder for one test, removed at process exit.
std::string TempDir();

// Folder of the project's sources and of the built programs.
std::string SourceDir();
std::string BinDir();

}  // namespace tellamo::testing
