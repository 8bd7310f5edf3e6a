#pragma once

#include "BusModule.h"

#include <mutex>
#include <string>

namespace cablesim {

// The ALDL line (link mode 6, plain type-2 frames, bytes as they are).
//  - Periodic data line, '0' in bytes 3 to 6, ending in CR LF.
//  - After a frame holding the lone escape byte (27) and then a frame "KHQ" (or one frame
//    27 'K' 'H' 'Q'), the identification line "K-H/KORVELAN ...\r\n", split over
//    setReplyParts() frames (1 by default).
class AldlModule : public BusModule {
public:
    static constexpr const char* DEFAULT_LINE = "A1 0000 5A 3C\r\n";
    static constexpr const char* DEFAULT_IDENT = "K-H/KORVELAN ALDL 1.8\r\n";

    std::uint8_t frameType() const override { return PLAIN_FRAME; }
    bool activeIn(std::uint8_t p_linkMode) const override { return p_linkMode == 6; }
    void onHostFrame(const Bytes& p_payload) override;
    void onTick() override;

    // The periodic line; one starting with "K-H/KORVELAN" is refused (InvalidParameter).
    void setPeriodicLine(const std::string& p_line);
    void setIdentLine(const std::string& p_line);
    void setReplyParts(std::size_t p_parts); // at least 1

private:
    mutable std::mutex m_mutex;
    std::string m_line = DEFAULT_LINE;
    std::string m_ident = DEFAULT_IDENT;
    std::size_t m_parts = 1;
    bool m_escaped = false;
};

} // namespace cablesim
