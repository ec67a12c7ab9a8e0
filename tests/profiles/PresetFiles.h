/*
 * Builds the preset XML that the profile tests load, and reads saved files back as text. PresetXml
 * gives one complete preset: name, description and image index, one general setting, the common
 * video and audio elements, and a slot where a test appends its own video elements. H264Extra and
 * DiscExtra supply those extra elements for encoder-specific presets. ReadText lets a test search
 * a preset that was saved to disk.
 */
#pragma once
// Small preset files for the profile tests.
#include <fstream>
#include <string>

#include "common/Fixtures.h"

using namespace tellamo;

namespace tellamo::testing {

// Reads in binary mode through stream iterators; a file that cannot be opened gives an empty
// string, not an error.
inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A complete preset; `videoExtra` goes into videosettings after the common elements.
inline std::string PresetXml(const std::string& name, const std::string& encoder, const std::string& videoExtra,
                             const std::string& imgindex = "1", const std::string& description = "A preset") {
  // Arguments are inserted as they are. The fixed elements give every test the same bitrate, frame
  // rate, size and audio settings, and videoExtra lands after <same> and before </videosettings>.
  return "<?xml version=\"1.0\"?>\n<preset>\n"
         "  <name>" + name + "</name>\n"
         "  <description>" + description + "</description>\n"
         "  <imgindex>" + imgindex + "</imgindex>\n"
         "  <generalsettings><fileextensions items=\".mp4,.mov\">.mp4</fileextensions></generalsettings>\n"
         "  <videosettings>\n"
         "    <encoder items=\"H.264,MPEG4,DVD,VCD\">" + encoder + "</encoder>\n"
         "    <bitrate items=\"Auto,768k,1500k\">768k</bitrate>\n"
         "    <framerate items=\"Auto,25 fps,30 fps\">25 fps</framerate>\n"
         "    <size items=\"Auto,320x240,640x480\">320x240</size>\n"
         "    <aspectratio items=\"Auto,4:3,16:9\">4:3</aspectratio>\n"
         "    <encodemode items=\"VBR,CBR\">VBR</encodemode>\n"
         "    <same>0</same>\n" + videoExtra +
         "  </videosettings>\n"
         "  <audiosettings>\n"
         "    <audioencoder items=\"AAC,MP3\">AAC</audioencoder>\n"
         "    <samplerate items=\"44100,48000\">44100</samplerate>\n"
         "    <audiobitrate items=\"96k,128k\">128k</audiobitrate>\n"
         "    <channel items=\"1,2\">2</channel>\n"
         "    <volume items=\"128%,256%,512%\">256%</volume>\n"
         "    <disable>0</disable>\n"
         "  </audiosettings>\n"
         "</preset>\n";
}

// Level and profile elements for H.264 presets; DiscExtra below gives the TV system element used
// with disc presets.
inline const char* H264Extra() {
  return "    <level items=\"Auto,3,3.1\">3.1</level>\n"
         "    <profile items=\"None,Tuned baseline,Baseline,Main,High\">Main</profile>\n";
}

inline const char* DiscExtra() { return "    <tvsystem items=\"PAL,NTSC\">PAL</tvsystem>\n"; }

}  // namespace tellamo::testing
