#pragma once

#include <string>

namespace selftest {

// The line ends of a saved report: Windows' (carriage return, line feed) or the report's own line
// feeds, as text files have them on Linux.
enum class LineEnds { CrLf, Lf };

// Writes the report p_text to the file p_path as a text file with p_lineEnds: with CrLf every line
// feed becomes carriage return, line feed; nothing else is added (no byte-order mark, no final line
// end beyond the report's own). An existing file is emptied first. false when the file cannot be
// written.
bool saveReport(const std::string& p_text, const std::string& p_path, LineEnds p_lineEnds = LineEnds::CrLf);

} // namespace selftest
