// J1939's transport protocol through the real libVelkorRP.so against the simulated cable on a pty at
// the line rate: a 1785-byte BAM and RTS/CTS transfer each way against the line's own limit, ten
// senders' BAMs interleaved, and the processor time per reassembled message. The bench plays the
// other end of each transport itself, frame by frame. Prints figures; never passes or fails.
#include "Cable.h"
#include "CanFrame.h"
#include "J1939Layout.h"
#include "J1939Numbers.h"
#include "LibraryFixture.h"
#include "ReadLayout.h"
#include "LinkCodec.h"
#include "Resources.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using cablesim::CanFrame;

using namespace cablesim::j1939numbers;
constexpr std::uint32_t PGN = PGN_PROPRIETARY_A; // the transported group
constexpr std::uint8_t TOOL = 0xF9, PEER = 0x20;
constexpr std::size_t SIZE = MAX_SIZE, PACKETS = 255;
// One frame on the serial line (the cable's fixed frame at 115200 baud), and J1939-21's BAM spacing.
constexpr double FRAME_SECONDS =
    static_cast<double>(cablesim::FIXED_FRAME_LENGTH) / cablesim::CableSimulator::LINE_BYTES_PER_SECOND;
constexpr double BAM_SPACING_SECONDS = 0.050;
// A BAM's limit: each packet 50 ms after the frame before it (a frame's own time fits inside the
// spacing), then the last packet's frame. An RTS/CTS: the RTS, the CTS back, 255 packets back to back,
// the acknowledgement.
constexpr double BAM_LIMIT = 255 * BAM_SPACING_SECONDS + FRAME_SECONDS;
constexpr double RTS_CTS_LIMIT = (255 + 3) * FRAME_SECONDS;

double seconds(Clock::duration p_duration) { return std::chrono::duration<double>(p_duration).count(); }

Bytes pattern(std::size_t p_size, std::uint8_t p_seed) {
    Bytes data(p_size);
    for (std::size_t i = 0; i < p_size; ++i) {
        data[i] = static_cast<std::uint8_t>(p_seed + i * 13);
    }
    return data;
}

CanFrame control(std::uint8_t p_from, std::uint8_t p_to, Bytes p_head) {
    for (const int shift : {0, 8, 16}) {
        p_head.push_back(static_cast<std::uint8_t>(PGN >> shift));
    }
    return CanFrame::j1939(7, PGN_TP_CM, p_from, p_to, std::move(p_head));
}

CanFrame packet(std::uint8_t p_from, std::uint8_t p_to, const Bytes& p_data, std::size_t p_sequence) {
    Bytes bytes{static_cast<std::uint8_t>(p_sequence)};
    for (std::size_t i = (p_sequence - 1) * 7; i < p_sequence * 7; ++i) {
        bytes.push_back(i < p_data.size() ? p_data[i] : std::uint8_t{0xFF});
    }
    return CanFrame::j1939(7, PGN_TP_DT, p_from, p_to, bytes);
}

Bytes sizes(std::uint8_t p_control, std::size_t p_size) {
    return {p_control, static_cast<std::uint8_t>(p_size), static_cast<std::uint8_t>(p_size >> 8),
            static_cast<std::uint8_t>((p_size + 6) / 7), 0xFF};
}

Bytes message(std::uint8_t p_priority, std::uint8_t p_source, std::uint8_t p_destination, const Bytes& p_data) {
    return e2e::j1939Message(PGN, p_priority, p_source, p_destination, p_data);
}

struct Bench {
    Bench() : cable(e2e::Cable::Options{true, "", {}}) { // paced: the line rate
        config.writeIni("[VendorInformation]\nName=n\nMessageString=m\nErrorString=e\nTimestampWeight=1\n"
                        "Devices=1\nProtocols=0\n[DeviceInformation1]\nDeviceID=1\nDeviceDescription=d\n"
                        "DeviceName=n\nDeviceParams=" +
                        cable.portPath() +
                        "\n[ProtocolInformation0]\nProtocolDescription=d\nProtocolString=J1939\nDevices=1\n");
        e2e::setConfigDir(config.path());
        rp = std::make_unique<e2e::Library>();
        const testsupport::ThreadIds before = testsupport::threadIds();
        client = rp->clientConnect(nullptr, 1, "J1939", 0, 4000000, 0); // the library packetizes
        if (client >= 128) {
            std::printf("connect failed: %d\n", client);
            std::exit(1);
        }
        libraryThreads = testsupport::threadsBeyond(before, testsupport::threadIds());
        rp->sendCommand(3, client, nullptr, 0);
    }
    ~Bench() {
        rp.reset();
        e2e::setConfigDir({});
    }

    void inject(const CanFrame& p_frame) { cable.sendFrame(cablesim::CABLE_FRAME, p_frame.toPayload()); }

    // The first frame from the library at or after record index p_from that p_want accepts.
    std::optional<CanFrame> awaitFrame(std::size_t p_from, bool (*p_want)(const CanFrame&)) {
        const auto found = cable.waitForFrame(
            [&](const cablesim::ReceivedFrame& p_f) {
                const auto frame = CanFrame::fromPayload(p_f.payload);
                return p_f.type == cablesim::CABLE_FRAME && frame && p_want(*frame);
            },
            10000ms, p_from);
        return found ? CanFrame::fromPayload(found->payload) : std::nullopt;
    }

    std::optional<Bytes> read() {
        std::vector<char> buffer(2048);
        const short n = rp->readMessage(client, buffer.data(), static_cast<short>(buffer.size()), 1);
        if (n <= 4) {
            return std::nullopt;
        }
        return rphost::bodyOf(Bytes(buffer.begin(), buffer.begin() + n));
    }

    short send(Bytes p_message) {
        return rp->sendMessage(client, reinterpret_cast<char*>(p_message.data()), static_cast<short>(p_message.size()),
                               0, 1);
    }

    e2e::ConfigDir config;
    e2e::Cable cable;
    std::unique_ptr<e2e::Library> rp;
    short client = -1;
    testsupport::ThreadIds libraryThreads;
};

void report(const char* p_what, double p_seconds, double p_limit) {
    std::printf("%-52s %7.3f s   line limit %7.3f s   (%.2f x the limit)\n", p_what, p_seconds, p_limit,
                p_seconds / p_limit);
}

bool isCm(const CanFrame& p_frame, std::uint8_t p_control) {
    return p_frame.pgn() == PGN_TP_CM && !p_frame.data.empty() && p_frame.data[0] == p_control;
}

void bamFromLibrary() {
    Bench b;
    const auto began = Clock::now();
    const short code = b.send(message(6, TOOL, GLOBAL, pattern(SIZE, 1)));
    const double took = seconds(Clock::now() - began);
    if (code != 0) {
        std::printf("BAM from the library failed: %d\n", code);
        return;
    }
    report("1785-byte BAM, library -> cable (send to return)", took,
           BAM_LIMIT);
}

void rtsFromLibrary() {
    Bench b;
    const Bytes data = pattern(SIZE, 2);
    const auto began = Clock::now();
    auto sent = std::async(std::launch::async, [&] { return b.send(message(6, TOOL, PEER, data)); });
    // The peer's part: clear all 255 packets at once, acknowledge when the last has come.
    if (!b.awaitFrame(0, [](const CanFrame& p_f) { return isCm(p_f, RTS); })) {
        std::printf("no RTS\n");
        return;
    }
    const std::size_t from = b.cable.frameCount();
    b.inject(control(PEER, TOOL, {CTS, static_cast<std::uint8_t>(PACKETS), 1, 0xFF, 0xFF}));
    if (!b.awaitFrame(from,
                      [](const CanFrame& p_f) { return p_f.pgn() == PGN_TP_DT && p_f.data[0] == PACKETS; })) {
        std::printf("the last packet never came\n");
        return;
    }
    b.inject(control(PEER, TOOL, sizes(END_OF_MESSAGE, SIZE)));
    const short code = sent.get();
    const double took = seconds(Clock::now() - began);
    if (code != 0) {
        std::printf("RTS/CTS from the library failed: %d\n", code);
        return;
    }
    // The pty takes the library's writes as fast as they come (a serial line would not): below the limit.
    report("1785-byte RTS/CTS, library -> cable (send to return)", took, RTS_CTS_LIMIT);
}

void bamToLibrary() {
    Bench b;
    const Bytes data = pattern(SIZE, 3);
    const auto began = Clock::now();
    b.inject(control(PEER, GLOBAL, sizes(BAM, SIZE)));
    for (std::size_t n = 1; n <= PACKETS; ++n) {
        std::this_thread::sleep_until(began + n * 50ms); // the sender's spacing
        b.inject(packet(PEER, GLOBAL, data, n));
    }
    const auto whole = b.read();
    const double took = seconds(Clock::now() - began);
    if (!whole || *whole != message(7, PEER, GLOBAL, data)) {
        std::printf("the BAM to the library did not arrive whole\n");
        return;
    }
    report("1785-byte BAM, cable -> library (announce to read)", took,
           BAM_LIMIT);
}

void rtsToLibrary() {
    Bench b;
    Bytes claim{TOOL, 0x34, 0x12, 0, 0x0A, 0, 0, 0, 0x80};
    if (b.rp->sendCommand(19, b.client, reinterpret_cast<char*>(claim.data()), 9) != 0) {
        std::printf("claim failed\n");
        return;
    }
    const Bytes data = pattern(SIZE, 4);
    const std::size_t from = b.cable.frameCount();
    const auto began = Clock::now();
    b.inject(control(PEER, TOOL, sizes(RTS, SIZE)));
    if (!b.awaitFrame(from, [](const CanFrame& p_f) { return isCm(p_f, CTS); })) {
        std::printf("no CTS\n");
        return;
    }
    for (std::size_t n = 1; n <= PACKETS; ++n) {
        b.inject(packet(PEER, TOOL, data, n));
    }
    const auto whole = b.read();
    const double took = seconds(Clock::now() - began);
    if (!whole || *whole != message(7, PEER, TOOL, data)) {
        std::printf("the transfer to the library did not arrive whole\n");
        return;
    }
    report("1785-byte RTS/CTS, cable -> library (RTS to read)", took, RTS_CTS_LIMIT);
}

// Ten senders' BAMs, their packets interleaved one from each in turn, back to back at the line rate.
void tenSenders() {
    constexpr int SENDERS = 10, ROUNDS = 20;
    constexpr std::size_t BYTES = 200; // 29 packets
    Bench b;
    std::vector<Bytes> expected;
    std::size_t frames = 0;
    for (int round = 0; round < ROUNDS; ++round) {
        std::vector<Bytes> data;
        for (int s = 0; s < SENDERS; ++s) {
            data.push_back(pattern(BYTES, static_cast<std::uint8_t>(round * SENDERS + s)));
            b.inject(control(static_cast<std::uint8_t>(0x10 + s), GLOBAL, sizes(BAM, BYTES)));
            ++frames;
        }
        for (std::size_t n = 1; n <= (BYTES + 6) / 7; ++n) {
            for (int s = 0; s < SENDERS; ++s) {
                b.inject(packet(static_cast<std::uint8_t>(0x10 + s), GLOBAL, data[static_cast<std::size_t>(s)], n));
                ++frames;
            }
        }
        for (int s = 0; s < SENDERS; ++s) {
            expected.push_back(message(7, static_cast<std::uint8_t>(0x10 + s), GLOBAL, data[static_cast<std::size_t>(s)]));
        }
    }
    const double cpuBefore = static_cast<double>(testsupport::threadsCpuNanoseconds(b.libraryThreads));
    const auto began = Clock::now();
    std::size_t whole = 0;
    for (const Bytes& want : expected) {
        const auto got = b.read();
        if (!got) {
            break;
        }
        whole += *got == want ? 1U : 0U;
    }
    const double took = seconds(Clock::now() - began);
    const double cpu = static_cast<double>(testsupport::threadsCpuNanoseconds(b.libraryThreads)) - cpuBefore;
    std::printf("ten senders' BAMs interleaved at the line rate: %zu of %zu messages whole and in order (%zu frames, "
                "%.0f frames/s, line limit %.0f frames/s)\n",
                whole, expected.size(), frames, static_cast<double>(frames) / took, 1.0 / FRAME_SECONDS);
    std::printf("processor time of the library's threads per reassembled %zu-byte message: %.1f us "
                "(its 30 frames taken and the message delivered)\n",
                BYTES, cpu / 1000.0 / static_cast<double>(expected.size()));
}

} // namespace

int main() {
    std::printf("J1939 transports, libVelkorRP against the simulated cable at the line rate (%.3f ms a frame)\n",
                FRAME_SECONDS * 1000.0);
    bamFromLibrary();
    rtsFromLibrary();
    bamToLibrary();
    rtsToLibrary();
    tenSenders();
    return 0;
}
