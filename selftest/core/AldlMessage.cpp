#include "selftest/core/AldlMessage.h"

#include "selftest/core/AdapterLibrary.h"

#include <chrono>
#include <thread>

namespace selftest {

namespace {
constexpr std::uint8_t ESCAPE = 27;
constexpr std::uint8_t CARRIAGE_RETURN = 13;
constexpr std::uint8_t LINE_FEED = 10;
// The ALDL module takes a request only a while after the escape byte; 100 ms is that interval with
// room for the cable's own latency.
constexpr auto ESCAPE_PAUSE = std::chrono::milliseconds(100);
} // namespace

AldlMessage::AldlMessage(const std::uint8_t* p_data, std::uint32_t p_length) : Message(p_data, p_length, 0) {}

AldlMessage::AldlMessage() : Message(0) {}

bool AldlMessage::isValid() const {
    const std::size_t size = m_data.size();
    return size >= 2 && m_data[size - 2] == CARRIAGE_RETURN && m_data[size - 1] == LINE_FEED;
}

void AldlMessage::prepareToSend(AdapterLibrary& p_adapter) {
    const std::uint8_t escape = ESCAPE;
    p_adapter.sendMessage(&escape, 1);
    // The module needs this pause between the escape and the request (a fixed wire interval).
    std::this_thread::sleep_for(ESCAPE_PAUSE);
}

} // namespace selftest
