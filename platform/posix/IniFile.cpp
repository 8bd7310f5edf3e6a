#include "platform/IniFile.h"

#include <cstdlib>

namespace platform {

std::string IniFile::configurationPath(const std::string& p_fileName) {
    const char* directory = std::getenv("VELKORRP_CONFIG_DIR");
    std::string path = (directory != nullptr && *directory != '\0') ? directory : "/etc";
    if (path.back() != '/') {
        path += '/';
    }
    return path + p_fileName;
}

} // namespace platform
