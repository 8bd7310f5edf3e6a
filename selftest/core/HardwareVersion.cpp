#include "selftest/core/HardwareVersion.h"

#include "selftest/core/AdapterLibrary.h"
#include "selftest/core/FailureReasons.h"
#include "selftest/core/Texts.h"

#include "VelkorRP.h"

#include <array>
#include <cstdio>

namespace selftest {

namespace {

// The query goes through a J1708 client; byte 0 of the buffer of RP1210_Generic_Driver_Command asks
// for the cable's version report.
constexpr const char* VERSION_PROTOCOL = "J1708";
constexpr std::uint8_t VERSION_REQUEST = 3;

int signedByte(std::uint8_t p_byte) {
    return static_cast<std::int8_t>(p_byte);
}

} // namespace

HardwareVersionResult queryHardwareVersion(AdapterLibrary& p_adapter, std::int16_t p_comPort) {
    HardwareVersionResult result;
    // The query only sends a command: its connection starts no reader thread, so none can still be
    // ending when the query returns. (A joined thread may still be listed by the system for a moment
    // after the join; a thread never started cannot.)
    result.code = p_adapter.connect(p_comPort, VERSION_PROTOCOL, AdapterLibrary::Reader::None);
    if (result.code == 0) {
        std::array<std::uint8_t, 5> buffer{VERSION_REQUEST, 0, 0, 0, 0};
        const std::int16_t answer = p_adapter.sendCommand(RP1210_Generic_Driver_Command, buffer.data(),
                                                          static_cast<std::int32_t>(buffer.size()));
        try {
            p_adapter.disconnect();
        } catch (...) {
        }
        if (answer == 0) {
            char text[64];
            std::snprintf(text, sizeof text, "%d", signedByte(buffer[0]));
            result.hardware = text;
            std::snprintf(text, sizeof text, "%d.%d.%d.%d", signedByte(buffer[1]), signedByte(buffer[2]),
                          signedByte(buffer[3]), signedByte(buffer[4]));
            result.firmware = text;
            return result;
        }
        result.code = answer;
    }
    result.reasons = failureReasons(p_adapter, static_cast<std::int16_t>(result.code), p_comPort);
    if (result.code == ERR_COM_PORT_NOT_OPENED) {
        result.errorMessage = texts::portFailureMessage(p_comPort);
    } else if (result.code != 0) {
        result.errorMessage = texts::HARDWARE_NOT_RESPONDING_MESSAGE;
    }
    return result;
}

} // namespace selftest
