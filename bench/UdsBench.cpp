// A UDS session's largest answer through the real libVelkorRP.so: an ISO15765 client asks the simulated
// cable's UDS ECU for DID 4001 (a 4095-byte answer, the most ISO-TP carries: a first frame and 585
// consecutive frames) over the paced line, both ends at block size 0 and STmin 0, so that the line
// alone sets the pace. Prints the time from the request sent to the whole answer read against the
// line's own bound, and the processor time of the library's threads per answer. Never passes or fails.
#include "Cable.h"
#include "LibraryFixture.h"
#include "LinkCodec.h"
#include "Resources.h"
#include "Uds.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using cablesim::UdsEcu;
using cablesim::UdsServer;

// One frame on the serial line (the cable's fixed frame at 115200 baud).
constexpr double FRAME_SECONDS =
    static_cast<double>(cablesim::FIXED_FRAME_LENGTH) / cablesim::CableSimulator::LINE_BYTES_PER_SECOND;
// The answer's frames on the line from the cable: the first frame, then 7 bytes a consecutive frame.
constexpr std::size_t ANSWER_FRAMES = 1 + (UdsServer::MAX_RESPONSE - 6 + 6) / 7;
constexpr double LINE_BOUND = static_cast<double>(ANSWER_FRAMES) * FRAME_SECONDS;
constexpr int ROUNDS = 20;

Bytes be32(std::uint32_t p_value) {
    return {static_cast<std::uint8_t>(p_value >> 24), static_cast<std::uint8_t>(p_value >> 16),
            static_cast<std::uint8_t>(p_value >> 8), static_cast<std::uint8_t>(p_value)};
}

} // namespace

int main() {
    e2e::Cable cable(e2e::Cable::Options{true, "", {}}); // paced: the line rate
    e2e::Uds ecu(cable);
    e2e::ConfigDir config;
    config.writeIni("[VendorInformation]\nName=n\nMessageString=m\nErrorString=e\nTimestampWeight=1\n"
                    "Devices=1\nProtocols=10\n[DeviceInformation1]\nDeviceID=1\nDeviceDescription=d\n"
                    "DeviceName=n\nDeviceParams=" +
                    cable.portPath() +
                    "\n[ProtocolInformation10]\nProtocolDescription=d\nProtocolString=ISO15765\nDevices=1\n");
    e2e::setConfigDir(config.path());
    auto rp = std::make_unique<e2e::Library>();
    const testsupport::ThreadIds before = testsupport::threadIds();
    const short client = rp->clientConnect(nullptr, 1, "ISO15765", 0, 0, 0);
    if (client < 0 || client >= 128) {
        std::printf("connect failed: %d\n", client);
        return 1;
    }
    const testsupport::ThreadIds library = testsupport::threadsBeyond(before, testsupport::threadIds());
    Bytes fc{EXTENDED_CAN};
    for (const Bytes& part :
         {be32(UdsEcu::RESPONSE_ID), Bytes{0}, be32(UdsEcu::REQUEST_ID), Bytes{0, 0, 0, 0xFF, 0xFF}}) {
        fc.insert(fc.end(), part.begin(), part.end());
    }
    Bytes blockTimeout{100, 50}; // 5 s
    if (rp->sendCommand(RP1210_Set_All_Filters_States_to_Pass, client, nullptr, 0) != 0 ||
        rp->sendCommand(RP1210_Set_ISO15765_Flow_Control, client, reinterpret_cast<char*>(fc.data()),
                        static_cast<short>(fc.size())) != 0 ||
        rp->sendCommand(RP1210_Set_BlockTimeout, client, reinterpret_cast<char*>(blockTimeout.data()),
                        static_cast<short>(blockTimeout.size())) != 0 ||
        !cable.waitForLinkMode(2, 5000ms)) {
        std::printf("the client could not be set up\n");
        return 1;
    }
    ecu.setFlow({0, 0, false});

    Bytes request{EXTENDED_CAN};
    for (const Bytes& part : {be32(UdsEcu::REQUEST_ID), Bytes{0, 0x22, 0x40, 0x01}}) {
        request.insert(request.end(), part.begin(), part.end());
    }
    const Bytes expected = [] {
        Bytes answer{0x62, 0x40, 0x01};
        const Bytes data = UdsServer::largeData(UdsServer::LONGEST_SIZE);
        answer.insert(answer.end(), data.begin(), data.end());
        return answer;
    }();
    constexpr std::size_t HEADER =
        4 + 1 + 1 + 4 + 1; // time stamp, indication, type, identifier, extended address
    std::vector<char> buffer(HEADER + UdsServer::MAX_RESPONSE);
    std::vector<double> times;
    int wrong = 0;
    const auto cpuBefore = static_cast<double>(testsupport::threadsCpuNanoseconds(library));
    for (int round = 0; round < ROUNDS; ++round) {
        const auto began = Clock::now();
        if (rp->sendMessage(client, reinterpret_cast<char*>(request.data()),
                            static_cast<short>(request.size()), 0, 0) != 0) {
            std::printf("the request was refused\n");
            return 1;
        }
        for (;;) { // the first frame's indication comes first
            const short n = rp->readMessage(client, buffer.data(), static_cast<short>(buffer.size()), 1);
            if (n <= 0) {
                std::printf("no answer (%d)\n", n);
                return 1;
            }
            if (buffer[4] == ISO15765_ACTUAL_MESSAGE) {
                times.push_back(std::chrono::duration<double>(Clock::now() - began).count());
                wrong += Bytes(buffer.begin() + HEADER, buffer.begin() + n) == expected ? 0 : 1;
                break;
            }
        }
    }
    const double cpu = static_cast<double>(testsupport::threadsCpuNanoseconds(library)) - cpuBefore;
    rp->clientDisconnect(client);
    rp.reset();
    e2e::setConfigDir({});

    std::sort(times.begin(), times.end());
    std::printf("UDS through libVelkorRP against the simulated ECU on the paced line (%.3f ms a frame)\n",
                FRAME_SECONDS * 1000.0);
    std::printf(
        "4095-byte answer (DID 4001, BS 0, STmin 0), request sent to whole answer read, %d rounds: "
        "min %.3f s, median %.3f s, max %.3f s; line bound %zu frames = %.3f s (median %.2f x the bound); "
        "%d answers wrong\n",
        ROUNDS, times.front(), times[times.size() / 2], times.back(), ANSWER_FRAMES, LINE_BOUND,
        times[times.size() / 2] / LINE_BOUND, wrong);
    std::printf(
        "processor time of the library's threads per 4095-byte answer (586 frames in, one flow control "
        "out, the request): %.0f us\n",
        cpu / 1000.0 / ROUNDS);
    return 0;
}
