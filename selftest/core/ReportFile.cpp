#include "selftest/core/ReportFile.h"

#include <fstream>

namespace selftest {

bool saveReport(const std::string& p_text, const std::string& p_path, LineEnds p_lineEnds) {
    std::string converted;
    converted.reserve(p_text.size() + p_text.size() / 16);
    for (char c : p_text) {
        if (c == '\n' && p_lineEnds == LineEnds::CrLf) {
            converted.push_back('\r');
        }
        converted.push_back(c);
    }
    // Binary, so that the line ends are exactly the ones made above on every system.
    std::ofstream file(p_path, std::ios::binary | std::ios::trunc);
    if (!file) {
        return false;
    }
    file.write(converted.data(), static_cast<std::streamsize>(converted.size()));
    file.close();
    return !file.fail();
}

} // namespace selftest
