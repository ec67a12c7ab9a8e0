// Option texts from presets and queues may not load code or touch other files.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/FFmpegOptions.h"
#include "engine/OptionTrust.h"

using namespace tellamo;

namespace {

TEST(OptionTrust, FindsEveryOptionThatLoadsCodeOrTouchesFiles) {
  struct Case {
    const char* text;
    const char* found;
  } cases[] = {
      {"-c:v mpeg4 -b:v 1200k -s 320x240 -r 25 -c:a mp2 -ar 44100 -ac 2", ""},
      {"-target pal-dvd -vf crop=10:10:0:0,scale=size=320x240", ""},
      {"-b:v 1200k -vhook /tmp/evil.so", "-vhook"},
      {"-vstats_file victim.txt", "-vstats_file"},
      {"-vstats", "-vstats"},
      {"-pass 1 -passlogfile /tmp/x", "-passlogfile"},
      {"-attach /etc/passwd", "-attach"},
      {"-dump_attachment:t out.bin", "-dump_attachment"},
      {"-fpre /etc/shadow", "-fpre"},
      {"-vpre:v slow", "-vpre"},
      {"-i /etc/passwd", "-i"},
      {"-vf movie=/etc/passwd", "-vf movie"},
      {"-vf crop=1:1:0:0,drawtext=textfile=/etc/passwd", "-vf drawtext"},
      {"-filter:v [in]scale=2:2,frei0r=x[out]", "-filter frei0r"},
      {"-af ladspa=file=x", "-af ladspa"},
      {"-vf \"scale=2:2,subtitles=a.srt\"", "-vf subtitles"},
      {"-f rtp rtp://127.0.0.1:1234", "rtp://127.0.0.1:1234"},
  };
  // Each text is split the way the parser splits it, and the first risky token is named. That is
  // the option as written, plus the filter's name for filter options, or the URL itself for a
  // network output; "" means none was found. -filter:v is reported as -filter.
  for (const Case& c : cases)
    EXPECT_EQ(FirstUntrustedOption(TFFmpegOptions::SplitOptionText(c.text)), c.found) << c.text;
}

}  // namespace
