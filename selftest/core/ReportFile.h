#pragma once

#include <string>

namespace selftest {

// Writes the report p_text to the file p_path as a text file for Windows: every line feed becomes
// carriage return, line feed; nothing else is added (no byte-order mark, no final line end beyond
// the report's own). An existing file is emptied first. false when the file cannot be written.
bool saveReport(const std::string& p_text, const std::string& p_path);

} // namespace selftest
