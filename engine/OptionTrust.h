#pragma once
// Which option texts may load code or touch files other than the job's own input and output.
// Only the user's own option text (tellamo-cli's --options/--input-options, the window's option
// text) may ask for that; texts that come from a preset or a saved queue may not. This is the one
// list of such options and filters.
#include <string>
#include <vector>

namespace tellamo {

// Options that load code, read or write other files, or send output elsewhere:
//   -vhook            loads a shared object
//   -vstats, -vstats_file   write a statistics file
//   -passlogfile      writes and reads two-pass log files under any name
//   -attach, -dump_attachment   read or write any file
//   -pre, -fpre, -vpre, -apre, -spre   read preset files
//   -i                names another input
//   -report           writes a report file
//   -filter_script, -filter_complex_script   read a filter text from a file
// plus filters inside -vf/-af/-filter/-filter_complex that read files or load code (movie,
// amovie, subtitles, ass, sendcmd, asendcmd, lut3d, lut1d, haldclutsrc, drawtext with textfile,
// frei0r, frei0r_src, ladspa, lv2, zmq, azmq).
const std::vector<std::string>& OptionsNotAllowedFromPresets();
const std::vector<std::string>& FiltersNotAllowedFromPresets();

// The first option of `args` (an option text split into its words) that a preset or queue text
// may not carry, as "-name" (stream specifiers dropped, "-vpre:v" -> "-vpre"); a filter
// as "-vf movie"; "" when every option may be used. Protocol outputs ("rtp://…") count too.
std::string FirstUntrustedOption(const std::vector<std::string>& args);

// The format an input option text names with -f (the last one), "" when none.
std::string NamedInputFormat(const std::string& inputOptions);
// The name under which the engine opens the file `path` that the user or a queue listed: exactly
// that file (a "unicode:" URL of Tellamo's own, so that no protocol is ever read out of a file
// name), unless the input options name a format that opens its name itself (a device, a
// generated source, an image sequence), which gets the name as written.
std::string EngineInputName(const std::string& path, const std::string& inputOptions);

}  // namespace tellamo
