// J1939's network layer through the real device against the simulated cable: transports received and
// sent (J1939-21), address claims (J1939-81), and protocol names with a rate.
#include "CableFixture.h"
#include "CanFrame.h"
#include "Engine.h"
#include "J1939Layout.h"
#include "J1939Numbers.h"
#include "LinkCodec.h"
#include "TrafficLog.h"

#include <algorithm>
#include <map>

namespace {

using e2e::Bytes;
using e2e::CableTest;
using e2e::Engine;
using e2e::j1939Message;
using e2e::nameBytes;
using e2e::singleFrameView;
using cablesim::CanFrame;
using namespace std::chrono_literals;

using namespace cablesim::j1939numbers;
// The parameter groups the recording and the engine carry.
constexpr std::uint32_t PGN_DM1 = 0xFECA;
constexpr std::uint32_t PGN_COMPONENT_ID = 0xFEEB;
constexpr std::uint32_t PGN_VEHICLE_ID = 0xFEEC;

constexpr std::uint8_t TOOL = 0xF9; // the diagnostic tool's address, claimed by the library's client
constexpr std::uint64_t TOOL_NAME = 0x8000'0000'0A00'1234ULL;



Bytes pattern(std::size_t p_size, std::uint8_t p_seed) {
    Bytes data(p_size);
    for (std::size_t i = 0; i < p_size; ++i) {
        data[i] = static_cast<std::uint8_t>(p_seed + i * 7);
    }
    return data;
}

std::size_t packetsFor(std::size_t p_size) { return (p_size + 6) / 7; }

CanFrame connection(std::uint8_t p_from, std::uint8_t p_to, Bytes p_head, std::uint32_t p_pgn) {
    p_head.push_back(static_cast<std::uint8_t>(p_pgn));
    p_head.push_back(static_cast<std::uint8_t>(p_pgn >> 8));
    p_head.push_back(static_cast<std::uint8_t>(p_pgn >> 16));
    return CanFrame::j1939(7, PGN_TP_CM, p_from, p_to, std::move(p_head));
}

Bytes sizeFields(std::uint8_t p_control, std::size_t p_size, std::size_t p_packets, std::uint8_t p_fifth) {
    return {p_control, static_cast<std::uint8_t>(p_size), static_cast<std::uint8_t>(p_size >> 8),
            static_cast<std::uint8_t>(p_packets), p_fifth};
}

CanFrame dataPacket(std::uint8_t p_from, std::uint8_t p_to, const Bytes& p_data, std::size_t p_sequence) {
    Bytes packet{static_cast<std::uint8_t>(p_sequence)};
    for (std::size_t i = (p_sequence - 1) * 7; i < p_sequence * 7; ++i) {
        packet.push_back(i < p_data.size() ? p_data[i] : std::uint8_t{0xFF});
    }
    return CanFrame::j1939(7, PGN_TP_DT, p_from, p_to, packet);
}

// A BAM's announcement and packets, as a sender puts them on the bus.
std::vector<CanFrame> bamFrames(std::uint8_t p_from, std::uint32_t p_pgn, const Bytes& p_data) {
    std::vector<CanFrame> frames{
        connection(p_from, GLOBAL, sizeFields(BAM, p_data.size(), packetsFor(p_data.size()), 0xFF), p_pgn)};
    for (std::size_t n = 1; n <= packetsFor(p_data.size()); ++n) {
        frames.push_back(dataPacket(p_from, GLOBAL, p_data, n));
    }
    return frames;
}

bool isConnection(const CanFrame& p_frame, std::uint8_t p_control, std::uint8_t p_from, std::uint8_t p_to) {
    return p_frame.pgn() == PGN_TP_CM && p_frame.source() == p_from && p_frame.destination() == p_to &&
           !p_frame.data.empty() && p_frame.data[0] == p_control;
}

class J1939Test : public CableTest {
protected:
    void inject(const CanFrame& p_frame) { cable->sendFrame(cablesim::CABLE_FRAME, p_frame.toPayload()); }
    void inject(const std::vector<CanFrame>& p_frames) {
        for (const CanFrame& frame : p_frames) {
            inject(frame);
        }
    }

    // The J1939 frames the cable received from the library, from the p_from-th frame on.
    std::vector<CanFrame> wire(std::size_t p_from = 0) const {
        std::vector<CanFrame> frames;
        const auto received = cable->frames();
        for (std::size_t i = p_from; i < received.size(); ++i) {
            if (received[i].type == cablesim::CABLE_FRAME) {
                if (auto frame = CanFrame::fromPayload(received[i].payload)) {
                    frames.push_back(*frame);
                }
            }
        }
        return frames;
    }

    // Waits until the library has written a frame p_predicate accepts; the frame.
    std::optional<CanFrame> waitOnWire(const std::function<bool(const CanFrame&)>& p_predicate,
                                       std::chrono::milliseconds p_timeout = 3000ms, std::size_t p_from = 0) {
        const auto found = cable->waitForFrame(
            [&](const cablesim::ReceivedFrame& p_f) {
                const auto frame =
                    p_f.type == cablesim::CABLE_FRAME ? CanFrame::fromPayload(p_f.payload) : std::nullopt;
                return frame && p_predicate(*frame);
            },
            p_timeout, p_from);
        return found ? CanFrame::fromPayload(found->payload) : std::nullopt;
    }

    // The client's messages (without timestamps) up to and including the first that p_last accepts.
    std::vector<Bytes> readUntil(short p_client, const std::function<bool(const Bytes&)>& p_last,
                                 std::chrono::milliseconds p_timeout = 5000ms) {
        std::vector<Bytes> got;
        const auto deadline = std::chrono::steady_clock::now() + p_timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto message = read(p_client, 200ms);
            if (message) {
                got.push_back(body(*message));
                if (p_last(got.back())) {
                    return got;
                }
            }
        }
        std::string seen;
        for (const Bytes& m : got) {
            seen += "\n ";
            for (const std::uint8_t b : m) {
                seen += " " + std::to_string(b);
            }
        }
        ADD_FAILURE() << "the message looked for never came; others did:" << seen;
        return got;
    }

    // A marker single frame from address 0x33: once a client reads it, whatever the bus carried
    // before it has been dealt with.
    Bytes sendMarker(std::uint8_t p_number) {
        const CanFrame marker = CanFrame::j1939(6, 0xFF33, 0x33, GLOBAL, {p_number, 0, 0, 0, 0, 0, 0, 0});
        inject(marker);
        return singleFrameView(marker);
    }

    short claim(short p_client, std::uint8_t p_address, std::uint64_t p_name = TOOL_NAME) {
        Bytes data{p_address};
        const Bytes name = nameBytes(p_name);
        data.insert(data.end(), name.begin(), name.end());
        return command(p_client, RP1210_Protect_J1939_Address, data);
    }

    // Asks the engine alone for a group it does not have and waits until the client reads its
    // negative acknowledgement (PGN 0xE800, the group in data bytes 5 to 7): the engine, which takes
    // the bus's frames in order, has then dealt with every frame sent before the request.
    void syncWithEngine(short p_client) {
        const auto group = static_cast<std::uint8_t>(0x80 + (++m_syncs & 0x7F)); // PGN 0xFFgg
        ASSERT_EQ(send(p_client, j1939Message(PGN_REQUEST, 6, TOOL, 0, {group, 0xFF, 0x00}), 1), 0);
        readUntil(p_client,
                  [&](const Bytes& p_m) { return p_m[1] == 0xE8 && p_m.size() >= 14 && p_m[11] == group; });
    }
    unsigned m_syncs = 0;

    static bool isClaim(const CanFrame& p_frame, std::uint8_t p_from, std::uint64_t p_name) {
        return p_frame.pgn() == PGN_ADDRESS_CLAIMED && p_frame.source() == p_from &&
               p_frame.destination() == GLOBAL && p_frame.priority() == 6 && p_frame.data == nameBytes(p_name);
    }
};

// The recording's transports, rebuilt here from its frames by J1939-21's rules: what a client that
// leaves the transport protocol to the library reads, in order, each transport where its last packet was.
TEST_F(J1939Test, RecordingGivesItsTransportsWholeAndNoTransportFrameToANonPacketizingClient) {
    start();
    const auto frames = cablesim::TrafficLog::readJ1939(cablesim::TrafficLog::j1939Path());
    struct Session {
        std::uint32_t pgn;
        std::uint8_t priority;
        std::size_t size;
        std::size_t packets;
        Bytes data;
    };
    std::map<std::uint8_t, Session> sessions; // by sender
    std::vector<Bytes> expected;
    std::map<std::uint32_t, std::vector<std::size_t>> transported; // PGN -> sizes
    for (const CanFrame& frame : frames) {
        if (frame.pgn() == PGN_TP_CM && frame.data.size() == 8 && frame.data[0] == BAM) {
            const auto& d = frame.data;
            sessions[frame.source()] = {std::uint32_t{d[5]} | std::uint32_t{d[6]} << 8 | std::uint32_t{d[7]} << 16,
                                        frame.priority(), std::size_t{d[1]} | std::size_t{d[2]} << 8, d[3], {}};
        } else if (frame.pgn() == PGN_TP_DT && sessions.count(frame.source()) != 0) {
            Session& session = sessions[frame.source()];
            ASSERT_EQ(frame.data[0], session.data.size() / 7 + 1) << "the recording's packets come in order";
            session.data.insert(session.data.end(), frame.data.begin() + 1, frame.data.end());
            if (frame.data[0] == session.packets) {
                session.data.resize(session.size);
                expected.push_back(j1939Message(session.pgn, session.priority, frame.source(), GLOBAL, session.data));
                transported[session.pgn].push_back(session.size);
                sessions.erase(frame.source());
            }
        } else if (frame.pgn() != PGN_TP_CM && frame.pgn() != PGN_TP_DT) {
            expected.push_back(singleFrameView(frame));
        }
    }
    ASSERT_EQ(transported[PGN_DM1], std::vector<std::size_t>(34, 14));
    ASSERT_EQ(transported[0xFEE1].size(), 7u);
    ASSERT_EQ(transported[PGN_COMPONENT_ID], std::vector<std::size_t>(7, 29));
    ASSERT_EQ(transported.size(), 3u);

    const short client = connect(1, "J1939", 0, 1000000); // not packetizing
    ASSERT_LT(client, 128);
    ASSERT_EQ(command(client, RP1210_Set_All_Filters_States_to_Pass), 0);
    ASSERT_EQ(cable->replayJ1939(cablesim::TrafficLog::j1939Path()), frames.size());
    std::vector<Bytes> got;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto message = read(client, 10000ms);
        ASSERT_TRUE(message.has_value()) << "message " << i << " of " << expected.size();
        ASSERT_EQ(body(*message), expected[i]) << "message " << i;
    }
    EXPECT_FALSE(read(client, 200ms).has_value());
}

// The engine's DM1 (BAM) and its vehicle identification (RTS/CTS to the claimed tool, two packets a
// CTS) reach a client whole. A packet the engine leaves out before another is asked for again; one left
// out at the end of a window is noticed only by T1, when the library aborts (reason 3, timeout) and
// delivers nothing.
TEST_F(J1939Test, EngineDm1AndVinArriveWholeOrTheBrokenTransferIsAborted) {
    struct Case {
        std::uint8_t skipped;
        bool whole;
    };
    for (const Case c : {Case{0, true}, Case{1, true}, Case{2, false}}) {
        SCOPED_TRACE(int{c.skipped});
        start();
        Engine engine(*cable);
        engine.skipPacketOnce(c.skipped);
        const short client = connect(1, "J1939");
        ASSERT_LT(client, 128);
        ASSERT_EQ(command(client, RP1210_Set_All_Filters_States_to_Pass), 0);
        ASSERT_EQ(claim(client, TOOL), 0);

        const Bytes expectedDm1 = j1939Message(
            PGN_DM1, 6, 0, GLOBAL, Bytes(cablesim::EngineEcu::DM1.begin(), cablesim::EngineEcu::DM1.end()));
        auto got = readUntil(client, [&](const Bytes& p_m) { return p_m == expectedDm1; });

        ASSERT_EQ(send(client, j1939Message(PGN_REQUEST, 6, TOOL, 0, {0xEC, 0xFE, 0x00}), 1), 0);
        Bytes vin(cablesim::EngineEcu::VIN.size() + 1, '*'); // the VIN, then J1939-71's field delimiter
        std::copy(cablesim::EngineEcu::VIN.begin(), cablesim::EngineEcu::VIN.end(), vin.begin());
        const Bytes expectedVin = j1939Message(PGN_VEHICLE_ID, 6, 0, TOOL, vin);
        if (c.whole) {
            // The end-of-message acknowledgement: size 18, 3 packets, the group.
            const auto ack =
                waitOnWire([](const CanFrame& p_f) { return isConnection(p_f, END_OF_MESSAGE, TOOL, 0); });
            ASSERT_TRUE(ack.has_value());
            EXPECT_EQ(ack->data, (Bytes{END_OF_MESSAGE, 18, 0, 3, 0xFF, 0xEC, 0xFE, 0x00}));
            const auto vinRead = readUntil(client, [&](const Bytes& p_m) { return p_m == expectedVin; });
            got.insert(got.end(), vinRead.begin(), vinRead.end());
        } else {
            const auto abort =
                waitOnWire([](const CanFrame& p_f) { return isConnection(p_f, ABORT, TOOL, 0); });
            ASSERT_TRUE(abort.has_value());
            EXPECT_EQ(abort->data, (Bytes{ABORT, 3, 0xFF, 0xFF, 0xFF, 0xEC, 0xFE, 0x00}));
            const Bytes marker = sendMarker(1);
            auto rest = readUntil(client, [&](const Bytes& p_m) { return p_m == marker; });
            EXPECT_EQ(std::count(rest.begin(), rest.end(), expectedVin), 0);
            got.insert(got.end(), rest.begin(), rest.end());
        }
        for (const Bytes& message : got) { // no fragment of either transport reached the client
            EXPECT_NE(message[1], 0xEB);
            EXPECT_NE(message[1], 0xEC);
        }
        const auto frames = wire();
        const auto askedAgain = std::count_if(frames.begin(), frames.end(), [&](const CanFrame& p_f) {
            return isConnection(p_f, CTS, TOOL, 0) && p_f.data[2] == 1;
        });
        EXPECT_EQ(askedAgain, c.skipped == 1 ? 2 : 1) << "a CTS asks again for a packet left out";
        TearDown();
    }
}

// Messages of 9 to 1785 bytes from the library: a BAM to 255 or with bit 7 of the priority byte, else
// RTS/CTS; the engine takes each whole.
TEST_F(J1939Test, LongMessagesReachTheEngineByBamOrRtsCts) {
    struct Case {
        std::uint32_t pgn;
        std::uint8_t priority;
        std::uint8_t destination;
        std::size_t size;
        std::uint8_t announcement;
        std::uint8_t receivedDestination;
    };
    const Case cases[] = {
        {0xFF12, 6, GLOBAL, 9, BAM, GLOBAL},
        {0xFF12, 3, GLOBAL, 40, BAM, GLOBAL},
        {PGN_PROPRIETARY_A, 0x80 | 6, 0, 20, BAM, GLOBAL},
        {PGN_PROPRIETARY_A, 6, 0, 9, RTS, 0},
        {PGN_PROPRIETARY_A, 5, 0, 300, RTS, 0},
        {PGN_PROPRIETARY_A, 6, 0, 1785, RTS, 0},
    };
    start();
    Engine engine(*cable);
    const short client = connect(1, "J1939");
    ASSERT_LT(client, 128);
    ASSERT_EQ(command(client, RP1210_Set_All_Filters_States_to_Pass), 0);
    // Once the engine sends its first DM1 it answers requests (it keeps quiet for 250 ms after its claim).
    const Bytes dm1(cablesim::EngineEcu::DM1.begin(), cablesim::EngineEcu::DM1.end());
    readUntil(client, [&](const Bytes& p_m) { return p_m == j1939Message(PGN_DM1, 6, 0, GLOBAL, dm1); });
    engine.setDm1(false);
    std::size_t done = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const Bytes data = pattern(c.size, static_cast<std::uint8_t>(done));
        const std::size_t from = cable->frameCount();
        ASSERT_EQ(send(client, j1939Message(c.pgn, c.priority, TOOL, c.destination, data), 1), 0);
        syncWithEngine(client);
        const auto announced = wire(from);
        ASSERT_FALSE(announced.empty());
        EXPECT_TRUE(isConnection(announced[0], c.announcement, TOOL, c.receivedDestination));
        const auto received = engine.received();
        ASSERT_EQ(received.size(), ++done);
        EXPECT_EQ(received.back(), (Engine::Received{c.pgn, static_cast<std::uint8_t>(c.priority & 7), TOOL,
                                                     c.receivedDestination, data}));
    }
    // One byte too many: refused at once, nothing written.
    const std::size_t before = cable->frameCount();
    EXPECT_EQ(send(client, j1939Message(PGN_PROPRIETARY_A, 6, TOOL, 0, Bytes(1786, 1)), 1), ERR_MESSAGE_TOO_LONG);
    EXPECT_EQ(send(client, j1939Message(0xFF12, 6, TOOL, GLOBAL, Bytes(1786, 1)), 0), ERR_MESSAGE_TOO_LONG);
    EXPECT_EQ(cable->frameCount(), before);
}

// Three senders at once, two BAMs and an RTS/CTS to the client's address, packets interleaved: each
// message whole, in the order it completed; the RTS/CTS acknowledged.
TEST_F(J1939Test, InterleavedSendersEachDeliveredWhole) {
    start();
    const short client = connect(1, "J1939");
    ASSERT_LT(client, 128);
    ASSERT_EQ(command(client, RP1210_Set_All_Filters_States_to_Pass), 0);
    ASSERT_EQ(claim(client, TOOL), 0);
    const Bytes a = pattern(20, 1), b = pattern(34, 2), c = pattern(41, 3);
    const auto bamA = bamFrames(0x10, 0xFEE1, a);
    const auto bamB = bamFrames(0x11, PGN_DM1, b);
    inject(bamA[0]);
    inject(bamB[0]);
    inject(connection(0x12, TOOL, sizeFields(RTS, c.size(), packetsFor(c.size()), 0xFF), PGN_PROPRIETARY_A));
    const auto cts = waitOnWire([](const CanFrame& p_f) { return isConnection(p_f, CTS, TOOL, 0x12); });
    ASSERT_TRUE(cts.has_value());
    EXPECT_EQ(cts->data[1], packetsFor(c.size())) << "an RTS allowing 255 packets is asked for all";
    EXPECT_EQ(cts->data[2], 1);
    // Round robin: c's packets finish last, a's first (3 packets), then b's (5).
    for (std::size_t n = 1; n <= packetsFor(c.size()); ++n) {
        if (n < bamA.size()) {
            inject(bamA[n]);
        }
        if (n < bamB.size()) {
            inject(bamB[n]);
        }
        inject(dataPacket(0x12, TOOL, c, n));
    }
    const Bytes wholeC = j1939Message(PGN_PROPRIETARY_A, 7, 0x12, TOOL, c);
    const auto got = readUntil(client, [&](const Bytes& p_m) { return p_m == wholeC; });
    EXPECT_EQ(got, (std::vector<Bytes>{j1939Message(0xFEE1, 7, 0x10, GLOBAL, a),
                                       j1939Message(PGN_DM1, 7, 0x11, GLOBAL, b), wholeC}));
    const auto ack =
        waitOnWire([](const CanFrame& p_f) { return isConnection(p_f, END_OF_MESSAGE, TOOL, 0x12); });
    ASSERT_TRUE(ack.has_value());
    EXPECT_EQ(ack->data, (Bytes{END_OF_MESSAGE, 41, 0, 6, 0xFF, 0x00, 0xEF, 0x00}));
}

// BAMs announced by other nodes that never send their packets fill the receiver's sessions; on a bus
// that never goes quiet and with no send of the client's, each still ends at its own T1 deadline, and a
// whole BAM is taken again.
TEST_F(J1939Test, StalledAnnouncementsEndAtTheirDeadlineOnABusyBus) {
    start();
    const short client = connect(1, "J1939");
    ASSERT_EQ(command(client, RP1210_Set_All_Filters_States_to_Pass), 0);
    for (std::uint8_t source = 0; source < 64; ++source) {
        inject(connection(source, GLOBAL, sizeFields(BAM, 14, 2, 0xFF), PGN_DM1));
    }
    const Bytes data = pattern(14, 9);
    const Bytes whole = j1939Message(PGN_DM1, 7, 0x90, GLOBAL, data);
    bool delivered = false;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    for (std::uint8_t round = 0; !delivered && std::chrono::steady_clock::now() < deadline; ++round) {
        // Traffic all along: the bus is never quiet for the library.
        const Bytes marker = sendMarker(round);
        inject(bamFrames(0x90, PGN_DM1, data));
        const auto until = std::chrono::steady_clock::now() + 300ms;
        while (!delivered && std::chrono::steady_clock::now() < until) {
            const std::optional<Bytes> message = read(client, 100ms);
            delivered = message && body(*message) == whole;
        }
    }
    EXPECT_TRUE(delivered) << "the stalled sessions kept a new BAM out";
}

// More transports at once than the library's sender holds: every send answers 0, a blocking one too,
// and every one goes out.
TEST_F(J1939Test, TransportsBeyondTheSendersRoomAllGoOutAndNoneIsRefused) {
    start();
    const short client = connect(1, "J1939");
    constexpr std::uint8_t COUNT = 70;
    for (std::uint8_t source = 0; source < COUNT; ++source) {
        ASSERT_EQ(send(client, j1939Message(PGN_DM1, 6, source, GLOBAL, pattern(9, source))), 0) << int{source};
    }
    EXPECT_EQ(send(client, j1939Message(PGN_DM1, 6, 0xA0, GLOBAL, pattern(9, 0xA0)), 1), 0)
        << "a blocking 9-byte BAM beyond the sender's room";
    EXPECT_TRUE(cable->waitForFrames(
        [](const std::vector<cablesim::ReceivedFrame>& p_frames) {
            std::size_t announcements = 0;
            for (const cablesim::ReceivedFrame& frame : p_frames) {
                const std::optional<CanFrame> can = CanFrame::fromPayload(frame.payload);
                announcements += frame.type == cablesim::CABLE_FRAME && can && isConnection(*can, BAM, can->source(), GLOBAL);
            }
            return announcements == COUNT + 1;
        },
        20s))
        << "a transport that was taken never went out";
}

// Broken transports to the library deliver nothing (a marker frame sent after each shows that the
// library has dealt with it), and an RTS/CTS from the library that its receiver breaks off or never
// answers fails with 159.
TEST_F(J1939Test, HostileTransportsDeliverNothingAndFailedSendsAnswer159) {
    start();
    Engine engine(*cable);
    engine.setDm1(false);
    const short client = connect(1, "J1939");
    ASSERT_LT(client, 128);
    ASSERT_EQ(command(client, RP1210_Set_All_Filters_States_to_Pass), 0);
    ASSERT_EQ(claim(client, TOOL), 0);
    const Bytes data = pattern(30, 9); // 5 packets
    const auto bam = bamFrames(0x20, 0xFEE1, data);
    struct Hostile {
        const char* what;
        std::function<void()> play;
    };
    const Hostile receiving[] = {
        {"BAM without its second packet", [&] { inject({bam[0], bam[1], bam[3], bam[4], bam[5]}); }},
        {"BAM with packets 3 and 2 swapped", [&] { inject({bam[0], bam[1], bam[3], bam[2], bam[4], bam[5]}); }},
        {"BAM whose last packet comes after T1",
         [&] {
             inject({bam[0], bam[1], bam[2], bam[3], bam[4]});
             // The pause counts from when the library has taken packet 4 (the marker behind it has been
             // read), so that a slow line cannot shorten it.
             const Bytes taken = sendMarker(100);
             readUntil(client, [&](const Bytes& p_m) { return p_m == taken; });
             std::this_thread::sleep_for(750ms + 250ms); // the pause the sender takes, not a wait for the library
             inject(bam[5]);
         }},
        {"RTS/CTS aborted by its sender",
         [&] {
             inject(connection(0x21, TOOL, sizeFields(RTS, data.size(), 5, 0xFF), 0xFEE1));
             ASSERT_TRUE(waitOnWire([](const CanFrame& f) { return isConnection(f, CTS, TOOL, 0x21); }));
             inject({dataPacket(0x21, TOOL, data, 1), dataPacket(0x21, TOOL, data, 2)});
             inject(connection(0x21, TOOL, {ABORT, 1, 0xFF, 0xFF, 0xFF}, 0xFEE1));
             inject({dataPacket(0x21, TOOL, data, 3), dataPacket(0x21, TOOL, data, 4), dataPacket(0x21, TOOL, data, 5)});
         }},
        {"BAM announced again by its sender before it ended",
         [&] { inject({bam[0], bam[1], bam[2], bam[0], bam[3], bam[4], bam[5]}); }},
    };
    std::uint8_t number = 0;
    for (const Hostile& hostile : receiving) {
        SCOPED_TRACE(hostile.what);
        hostile.play();
        const Bytes marker = sendMarker(++number);
        auto got = readUntil(client, [&](const Bytes& p_m) { return p_m == marker; });
        std::erase_if(got, [](const Bytes& p_m) { return p_m[1] == 0xEE; }); // the engine's own claim
        EXPECT_EQ(got, std::vector<Bytes>{marker});
    }

    for (const auto answer : {Engine::Answer::Abort, Engine::Answer::Ignore}) {
        SCOPED_TRACE(answer == Engine::Answer::Abort ? "engine aborts" : "engine silent");
        engine.setTransportAnswer(answer);
        const std::size_t from = cable->frameCount();
        const auto began = std::chrono::steady_clock::now();
        EXPECT_EQ(send(client, j1939Message(PGN_PROPRIETARY_A, 6, TOOL, 0, data), 1), ERR_MESSAGE_NOT_SENT);
        if (answer == Engine::Answer::Ignore) {
            // Not given up before T3; then aborted for a timeout (reason 3).
            EXPECT_GE(std::chrono::steady_clock::now() - began, T3);
            EXPECT_TRUE(waitOnWire([](const CanFrame& f) { return isConnection(f, ABORT, TOOL, 0) && f.data[1] == 3; },
                                   3000ms, from));
        }
        for (const CanFrame& frame : wire(from)) {
            EXPECT_NE(frame.pgn(), PGN_TP_DT) << "no packet follows an RTS that was not cleared";
        }
    }
    engine.setTransportAnswer(Engine::Answer::Normal);
    EXPECT_EQ(send(client, j1939Message(PGN_PROPRIETARY_A, 6, TOOL, 0, data), 1), 0);
}

// The client's filters judge a reassembled message by its own header (PGN, priority, source,
// destination), not by the transport's frames.
TEST_F(J1939Test, FiltersJudgeAReassembledMessageByItsOwnHeader) {
    start();
    const short client = connect(1, "J1939");
    ASSERT_LT(client, 128);
    // DM1 from 0x10, and the marker's group.
    const Bytes filters{0x01 | 0x04, 0xCA, 0xFE, 0x00, 0, 0x10, 0, 0x01, 0x33, 0xFF, 0x00, 0, 0, 0};
    ASSERT_EQ(command(client, RP1210_Set_Message_Filtering_For_J1939, filters), 0);
    const Bytes dm1 = pattern(14, 4);
    inject(bamFrames(0x11, PGN_DM1, dm1));
    inject(bamFrames(0x10, 0xFEE1, dm1));
    inject(bamFrames(0x10, PGN_DM1, dm1));
    const Bytes marker = sendMarker(1);
    EXPECT_EQ(readUntil(client, [&](const Bytes& m) { return m == marker; }),
              (std::vector<Bytes>{j1939Message(PGN_DM1, 7, 0x10, GLOBAL, dm1), marker}));
}

// A single frame sent while a 700-byte BAM runs goes out between the BAM's packets; in echo mode the
// BAM is echoed once, whole.
TEST_F(J1939Test, SingleFrameOvertakesALongBamWhichIsEchoedOnceWhole) {
    start();
    const short client = connect(1, "J1939");
    ASSERT_LT(client, 128);
    ASSERT_EQ(command(client, RP1210_Echo_Transmitted_Messages, {1}), 0);
    const Bytes bam = j1939Message(0xFF12, 6, TOOL, GLOBAL, pattern(700, 5)); // 100 packets, 5 s at least
    const Bytes single = j1939Message(0xFF34, 6, TOOL, GLOBAL, {1, 2, 3, 4, 5, 6, 7, 8});
    ASSERT_EQ(send(client, bam, 0), 0);
    ASSERT_TRUE(waitOnWire([](const CanFrame& f) { return isConnection(f, BAM, TOOL, GLOBAL); }));
    ASSERT_EQ(send(client, single, 1), 0);
    ASSERT_TRUE(waitOnWire([](const CanFrame& f) { return f.pgn() == 0xFF34; }));
    std::size_t packetsBefore = 0;
    bool singleSeen = false;
    for (const CanFrame& frame : wire()) {
        if (frame.pgn() == 0xFF34) {
            singleSeen = true;
            break;
        }
        packetsBefore += frame.pgn() == PGN_TP_DT ? 1U : 0U;
    }
    EXPECT_TRUE(singleSeen);
    EXPECT_LT(packetsBefore, 100u) << "the single frame waited for the whole BAM";

    Bytes echoedSingle{1}, echoedBam{1};
    echoedSingle.insert(echoedSingle.end(), single.begin(), single.end());
    echoedBam.insert(echoedBam.end(), bam.begin(), bam.end());
    const auto echoes = readUntil(
        client, [&](const Bytes& p_m) { return p_m == echoedBam; }, 20000ms);
    EXPECT_EQ(echoes, (std::vector<Bytes>{echoedSingle, echoedBam}));
    EXPECT_FALSE(read(client, 200ms).has_value());
    const auto frames = wire();
    EXPECT_EQ(std::count_if(frames.begin(), frames.end(), [](const CanFrame& f) { return f.pgn() == PGN_TP_DT; }),
              100);
}

// Address claims: uncontested, defended against a higher NAME, answered to requests, lost to a lower
// NAME (146 and Cannot Claim; sends from it then 153), and bad data (144).
TEST_F(J1939Test, AddressClaimUncontestedDefendedAnsweredAndLost) {
    start(true);
    const short client = connect(1, "J1939");
    ASSERT_LT(client, 128);
    ASSERT_EQ(claim(client, TOOL), 0);
    ASSERT_TRUE(waitOnWire([](const CanFrame& f) { return isClaim(f, TOOL, TOOL_NAME); }));

    struct Challenge {
        const char* what;
        CanFrame frame;
    };
    const Challenge challenges[] = {
        {"a higher NAME claims the address", CanFrame::j1939(6, PGN_ADDRESS_CLAIMED, TOOL, GLOBAL, nameBytes(TOOL_NAME + 1))},
        {"a request for the claims to all", CanFrame::j1939(6, PGN_REQUEST, 0x10, GLOBAL, {0x00, 0xEE, 0x00})},
        {"a request for the claims to us", CanFrame::j1939(6, PGN_REQUEST, 0x10, TOOL, {0x00, 0xEE, 0x00})},
    };
    for (const Challenge& challenge : challenges) {
        SCOPED_TRACE(challenge.what);
        const std::size_t from = cable->frameCount();
        inject(challenge.frame);
        EXPECT_TRUE(waitOnWire([](const CanFrame& f) { return isClaim(f, TOOL, TOOL_NAME); }, 3000ms, from));
    }
    EXPECT_EQ(send(client, j1939Message(0xFF12, 6, TOOL, GLOBAL, {1, 2, 3}), 1), 0);

    // Lost later: a lower NAME claims it; the library gives it up and sends from it no more.
    std::size_t from = cable->frameCount();
    inject(CanFrame::j1939(6, PGN_ADDRESS_CLAIMED, TOOL, GLOBAL, nameBytes(1)));
    EXPECT_TRUE(waitOnWire([](const CanFrame& f) { return isClaim(f, NULL_ADDRESS, TOOL_NAME); }, 3000ms, from));
    EXPECT_EQ(send(client, j1939Message(0xFF12, 6, TOOL, GLOBAL, {1, 2, 3}), 1), ERR_ADDRESS_LOST);

    // Lost at once: the engine holds the address with a lower NAME and answers our claim with its own.
    // (A claim put on the bus before ours could reach the library before the command does, and be
    // rightly ignored: the engine's answer comes after ours.)
    ASSERT_EQ(rp->clientDisconnect(client), 0);
    const short second = connect(1, "J1939");
    ASSERT_LT(second, 128);
    Engine engine(*cable);
    engine.contend(0x80);
    from = cable->frameCount();
    EXPECT_EQ(claim(second, 0x80, TOOL_NAME + 5), ERR_ADDRESS_CLAIM_FAILED);
    EXPECT_TRUE(waitOnWire([](const CanFrame& f) { return isClaim(f, NULL_ADDRESS, TOOL_NAME + 5); }, 3000ms, from));

    // Bad data, and a protocol without addresses.
    const Bytes name = nameBytes(TOOL_NAME);
    auto data = [&](std::uint8_t p_address, std::size_t p_nameBytes, std::optional<std::uint8_t> p_blocking) {
        Bytes d{p_address};
        d.insert(d.end(), name.begin(), name.begin() + static_cast<std::ptrdiff_t>(p_nameBytes));
        if (p_blocking) {
            d.push_back(*p_blocking);
        }
        return d;
    };
    for (const Bytes& bad : {data(0x81, 7, std::nullopt), data(254, 8, std::nullopt), data(255, 8, 0),
                             data(0x81, 8, 1), data(0x81, 8, 3), Bytes{}}) {
        EXPECT_EQ(command(second, RP1210_Protect_J1939_Address, bad), ERR_INVALID_COMMAND) << bad.size();
    }
    const short can = connect(2, "CAN");
    ASSERT_LT(can, 128);
    EXPECT_EQ(command(can, RP1210_Protect_J1939_Address, data(0x81, 8, std::nullopt)), ERR_INVALID_COMMAND);
    // Blocking byte 2: 0 at once, the claim follows.
    from = cable->frameCount();
    EXPECT_EQ(command(second, RP1210_Protect_J1939_Address, data(0x82, 8, 2)), 0);
    EXPECT_TRUE(waitOnWire([](const CanFrame& f) { return isClaim(f, 0x82, TOOL_NAME); }, 3000ms, from));
}

// Protocol names with a rate, as newer hosts give them.
TEST_F(J1939Test, ProtocolNamesWithBaudAutoConnectAndOtherSuffixesDoNot) {
    start();
    const std::pair<const char*, bool> names[] = {
        {"J1939:Baud=Auto", true}, {"CAN:Baud=Auto", true},      {"J1708:Baud=Auto", true},
        {"J1939:Baud=500", false}, {"J1939:", false},            {"J1939:Baud=Auto ", false},
        {"J1939:Baud", false},     {"J1939:Baud=Auto:x", false},
    };
    for (const auto& [name, connects] : names) {
        SCOPED_TRACE(name);
        const short client = connect(1, name);
        if (connects) {
            ASSERT_LT(client, 128);
            EXPECT_EQ(rp->clientDisconnect(client), 0);
        } else {
            EXPECT_EQ(client, ERR_INVALID_PROTOCOL);
        }
    }
}

// Command 27 spaces the packets of the asking client's BAMs, within J1939-21's 50 to 200 ms; the other
// clients of the cable keep 50 ms.
TEST_F(J1939Test, InterpacketTimeSpacesTheAskingClientsBamsWithinJ1939Bounds) {
    start();
    struct Case {
        std::uint32_t asked;
        std::chrono::milliseconds spacing;
    };
    const Case cases[] = {{120, 120ms}, {1000, 200ms}, {10, 50ms}, {0x00010078, 200ms}};
    const Bytes data = pattern(20, 3); // three packets
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked);
        const short asking = connect(1, "J1939");
        const short other = connect(1, "J1939");
        ASSERT_EQ(command(asking, RP1210_Set_J1939_Interpacket_Time,
                          {static_cast<std::uint8_t>(c.asked), static_cast<std::uint8_t>(c.asked >> 8),
                           static_cast<std::uint8_t>(c.asked >> 16), static_cast<std::uint8_t>(c.asked >> 24)}),
                  0);
        const std::size_t from = cable->frameCount();
        ASSERT_EQ(send(asking, j1939Message(0xFF12, 6, 0x21, GLOBAL, data), 0), 0);
        ASSERT_EQ(send(other, j1939Message(0xFF13, 6, 0x22, GLOBAL, data), 0), 0);
        // Both BAMs have ended once their last packets are on the line.
        const auto lastPacket = [&](std::uint8_t p_source) {
            return cable->waitForFrame(
                [&](const cablesim::ReceivedFrame& p_f) {
                    const auto frame = CanFrame::fromPayload(p_f.payload);
                    return frame && frame->pgn() == PGN_TP_DT && frame->source() == p_source && frame->data[0] == 3;
                },
                3000ms, from);
        };
        ASSERT_TRUE(lastPacket(0x21) && lastPacket(0x22));
        std::map<std::uint8_t, std::vector<std::chrono::steady_clock::time_point>> times;
        const auto frames = cable->frames();
        for (std::size_t i = from; i < frames.size(); ++i) {
            const auto frame = CanFrame::fromPayload(frames[i].payload);
            if (frames[i].type == cablesim::CABLE_FRAME && frame && frame->pgn() == PGN_TP_DT) {
                times[frame->source()].push_back(frames[i].time);
            }
        }
        ASSERT_EQ(times[0x21].size(), 3u);
        ASSERT_EQ(times[0x22].size(), 3u);
        // The line's own delays may shorten one gap a little; on average the spacing holds.
        const auto mean = [&](std::uint8_t p_source) { return (times[p_source][2] - times[p_source][0]) / 2; };
        // Never sooner than asked; how much later is the machine's, not the library's, so the other
        // client's default spacing is judged against the asking client's, whose packets the same
        // writer sends in the same stretch of time.
        EXPECT_GE(mean(0x21), c.spacing * 9 / 10);
        EXPECT_GE(mean(0x22), 45ms);
        if (c.spacing > 50ms) {
            EXPECT_LT(mean(0x22), mean(0x21)) << "another client's spacing";
        }
        ASSERT_EQ(rp->clientDisconnect(asking), 0);
        ASSERT_EQ(rp->clientDisconnect(other), 0);
    }
}

// Command 31 gives up an address the client claimed: the cable no longer defends it and another client
// may take it; 157 for one the client never claimed, another client's included.
TEST_F(J1939Test, ReleaseGivesAClaimedAddressUpAndAnswers157ForOneNeverClaimed) {
    start();
    const short holder = connect(1, "J1939");
    const short other = connect(1, "J1939");
    ASSERT_EQ(claim(holder, TOOL), 0);
    EXPECT_EQ(command(other, RP1210_Release_J1939_Address, {TOOL}), ERR_ADDRESS_NEVER_CLAIMED);
    EXPECT_EQ(command(holder, RP1210_Release_J1939_Address, {0x22}), ERR_ADDRESS_NEVER_CLAIMED);
    EXPECT_EQ(command(holder, RP1210_Release_J1939_Address, {}), ERR_INVALID_COMMAND);
    // Still defended: a request for the claims is answered.
    std::size_t from = cable->frameCount();
    inject(CanFrame::j1939(6, PGN_REQUEST, 0x10, GLOBAL, {0x00, 0xEE, 0x00}));
    EXPECT_TRUE(waitOnWire([](const CanFrame& f) { return isClaim(f, TOOL, TOOL_NAME); }, 3000ms, from));

    EXPECT_EQ(command(holder, RP1210_Release_J1939_Address, {TOOL, 0xAA}), 0);
    EXPECT_EQ(command(holder, RP1210_Release_J1939_Address, {TOOL}), ERR_ADDRESS_NEVER_CLAIMED);
    // A higher NAME would lose to the holder's; now it takes the address unopposed.
    from = cable->frameCount();
    EXPECT_EQ(claim(other, TOOL, TOOL_NAME + 1), 0);
    EXPECT_TRUE(waitOnWire([](const CanFrame& f) { return isClaim(f, TOOL, TOOL_NAME + 1); }, 3000ms, from));
    for (const CanFrame& frame : wire(from)) {
        EXPECT_FALSE(isClaim(frame, TOOL, TOOL_NAME)) << "the released address was defended";
    }
}

} // namespace
