#include "TrafficLog.h"

#include "Hex.h"

#include "errors/ResourceFailure.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#ifndef CABLESIM_DATA_DIR
#define CABLESIM_DATA_DIR "."
#endif

namespace cablesim {

namespace {

std::ifstream openOrThrow(const std::string& p_path, std::uint32_t p_line) {
    std::ifstream in(p_path);
    if (!in) {
        ResourceFailure error(__FILE__, p_line, ("The traffic file " + p_path + " cannot be read.").c_str(),
                              NO_ERROR_CODE);
        throw error;
    }
    return in;
}

} // namespace

std::vector<CanFrame> TrafficLog::readJ1939(const std::string& p_path) {
    std::ifstream in = openOrThrow(p_path, __LINE__);
    std::vector<CanFrame> frames;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string stamp;
        std::string interface;
        std::string frameText;
        if (!(fields >> stamp >> interface >> frameText)) {
            continue;
        }
        const std::size_t hash = frameText.find('#');
        if (hash == std::string::npos || hash == 0 || hash > 8 || (frameText.size() - hash - 1) % 2 != 0 ||
            frameText.size() - hash - 1 > 16) {
            continue;
        }
        CanFrame frame;
        bool good = true;
        for (std::size_t i = 0; i < hash && good; ++i) {
            const int digit = hexDigit(frameText[i]);
            good = digit >= 0;
            frame.id = (frame.id << 4) | static_cast<std::uint32_t>(digit & 0xF);
        }
        for (std::size_t i = hash + 1; i + 1 < frameText.size() && good; i += 2) {
            const int high = hexDigit(frameText[i]);
            const int low = hexDigit(frameText[i + 1]);
            good = high >= 0 && low >= 0;
            frame.data.push_back(static_cast<std::uint8_t>((high << 4) | (low & 0xF)));
        }
        if (good) {
            frame.id &= 0x1FFFFFFFU;
            frames.push_back(std::move(frame));
        }
    }
    return frames;
}

std::vector<Bytes> TrafficLog::readJ1708(const std::string& p_path) {
    std::ifstream in = openOrThrow(p_path, __LINE__);
    std::vector<Bytes> messages;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string word;
        Bytes message;
        bool good = true;
        while (good && fields >> word) {
            const int high = word.size() == 2 ? hexDigit(word[0]) : -1;
            const int low = word.size() == 2 ? hexDigit(word[1]) : -1;
            good = high >= 0 && low >= 0;
            message.push_back(static_cast<std::uint8_t>((high << 4) | (low & 0xF)));
        }
        if (good && !message.empty()) {
            messages.push_back(std::move(message));
        }
    }
    return messages;
}

std::string TrafficLog::dataDir() {
    const char* fromEnvironment = std::getenv("VELKOR_DATA_DIR");
    return fromEnvironment != nullptr && *fromEnvironment != '\0' ? fromEnvironment : CABLESIM_DATA_DIR;
}

} // namespace cablesim
