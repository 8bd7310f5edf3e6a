// ISO 15765-2's network layer, driven as the link's threads drive it but with made-up times: which
// frames it takes from the clients' framers, what it answers and delivers to whom, how a client's
// sends go out and end, and the commands of its flow-control table.
#include "ByteStrings.h"
#include "VelkorRP.h"
#include "adapter/framers/CableIdentifier.h"
#include "adapter/networks/Iso15765Network.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

namespace {

using namespace std::chrono_literals;
using velkorrp::Holder;
using velkorrp::Iso15765Network;
using velkorrp::Message;
using velkorrp::Network;
using Bytes = std::vector<std::uint8_t>;
using bytestrings::be32;
using bytestrings::cat;
using Clock = Network::Clock;

const Clock::time_point T0 = Clock::time_point{} + 1h;
constexpr Holder TESTER = 1;
constexpr Holder OTHER = 2;
// Normal fixed addressing: the engine (00) answers the tester (F1).
constexpr std::uint32_t FROM_ENGINE = 0x18DAF100;
constexpr std::uint32_t TO_ENGINE = 0x18DA00F1;
constexpr std::uint8_t PAD = 0xCC;

Bytes counting(std::size_t p_size) {
    Bytes data(p_size);
    for (std::size_t i = 0; i < p_size; ++i) {
        data[i] = static_cast<std::uint8_t>(i * 7 + 1);
    }
    return data;
}

// RP1210's send format and command 34's entry.
Bytes sendFormat(std::uint8_t p_type, std::uint32_t p_identifier, std::uint8_t p_extension, const Bytes& p_data) {
    return cat({{p_type}, be32(p_identifier), {p_extension}, p_data});
}
Bytes flowEntry(std::uint8_t p_type, std::uint32_t p_in, std::uint8_t p_inExt, std::uint32_t p_out, std::uint8_t p_outExt,
                std::uint8_t p_blockSize, std::uint8_t p_stMin, std::uint16_t p_sendStMin = 0xFFFF) {
    return cat({{p_type}, be32(p_in), {p_inExt}, be32(p_out), {p_outExt}, {p_blockSize, p_stMin},
                {static_cast<std::uint8_t>(p_sendStMin), static_cast<std::uint8_t>(p_sendStMin >> 8)}});
}

Bytes payload(std::uint32_t p_identifier, const Bytes& p_data) {
    Bytes out;
    EXPECT_TRUE(velkorrp::writeCablePayload(p_identifier, p_data, out));
    return out;
}

struct Wire {
    std::uint32_t identifier;
    Bytes data;
};
Wire wireOf(const Bytes& p_payload) {
    const std::size_t count = p_payload[velkorrp::CABLE_HEADER_SIZE - 1];
    return {velkorrp::readCableIdentifier(p_payload),
            Bytes(p_payload.begin() + velkorrp::CABLE_HEADER_SIZE,
                  p_payload.begin() + static_cast<std::ptrdiff_t>(velkorrp::CABLE_HEADER_SIZE + count))};
}

// The frames an ECU sends for p_message (after an address byte when p_extension is given).
std::vector<Bytes> segments(const Bytes& p_message, std::optional<std::uint8_t> p_extension = std::nullopt) {
    const std::size_t room = p_extension ? 7 : 8;
    Bytes prefix;
    if (p_extension) {
        prefix.push_back(*p_extension);
    }
    std::vector<Bytes> frames;
    const std::size_t size = p_message.size();
    Bytes first = prefix;
    first.push_back(static_cast<std::uint8_t>(0x10 | (size >> 8)));
    first.push_back(static_cast<std::uint8_t>(size));
    std::size_t at = room - 2;
    first.insert(first.end(), p_message.begin(), p_message.begin() + static_cast<std::ptrdiff_t>(at));
    frames.push_back(first);
    for (std::uint8_t sequence = 1; at < size; sequence = static_cast<std::uint8_t>((sequence + 1) & 0x0F)) {
        Bytes next = prefix;
        next.push_back(static_cast<std::uint8_t>(0x20 | sequence));
        const std::size_t carried = std::min(room - 1, size - at);
        next.insert(next.end(), p_message.begin() + static_cast<std::ptrdiff_t>(at),
                    p_message.begin() + static_cast<std::ptrdiff_t>(at + carried));
        frames.push_back(next);
        at += carried;
    }
    return frames;
}

class Iso15765NetworkTest : public ::testing::Test {
protected:
    Iso15765NetworkTest() {
        network.join(TESTER, true);
        network.join(OTHER, true);
    }

    std::int16_t command(Holder p_holder, std::int16_t p_number, const Bytes& p_data) {
        return network.command(p_holder, p_number, p_data.data(), static_cast<std::int16_t>(p_data.size()), true)
            .value_or(-1);
    }
    Network::FromBus bus(std::uint32_t p_identifier, const Bytes& p_data, Clock::time_point p_at) {
        const Bytes frame = payload(p_identifier, p_data);
        const Network::FromBus got = network.fromBus(frame, p_at);
        EXPECT_EQ(network.takes(frame), got.taken) << "takes and fromBus judge a frame alike";
        return got;
    }
    // Writes every frame waiting, each taken by the line, at p_at.
    std::vector<Wire> write(Clock::time_point p_at) {
        std::vector<Wire> out;
        while (std::optional<Network::OutFrame> frame = network.takeFrame()) {
            out.push_back(wireOf(frame->payload));
            network.written(true, 0, p_at);
        }
        return out;
    }
    void send(Holder p_holder, const Bytes& p_message, Clock::time_point p_at) {
        auto message = std::make_unique<Message>(0, p_message);
        ASSERT_TRUE(network.startTransfer(p_holder, message, p_at));
    }
    // Sends p_message and plays a receiver that answers continue-to-send (BS 0, STmin 0) from
    // p_flowFrom; the frames written.
    std::vector<Wire> sendThrough(const Bytes& p_message, std::uint32_t p_flowFrom, Bytes p_prefix = {}) {
        send(TESTER, p_message, T0);
        std::vector<Wire> wire = write(T0);
        if (!wire.empty() && (wire[0].data[p_prefix.size()] >> 4) == 1) {
            bus(p_flowFrom, cat({p_prefix, {0x30, 0x00, 0x00}}), T0 + 1ms);
            const std::vector<Wire> rest = write(T0 + 1ms);
            wire.insert(wire.end(), rest.begin(), rest.end());
        }
        return wire;
    }

    velkorrp::QueueSignal signal;
    Iso15765Network network{signal};
};

// The read format of a message: indication, type, identifier, address byte, the rest.
Bytes readFormat(std::uint8_t p_indication, std::uint8_t p_type, std::uint32_t p_identifier, std::uint8_t p_extension,
                 const Bytes& p_rest) {
    return cat({{p_indication, p_type}, be32(p_identifier), {p_extension}, p_rest});
}

TEST_F(Iso15765NetworkTest, ASegmentedMessageOfAnySizeIsAnsweredIndicatedAndDeliveredToTheClientThatAsked) {
    struct Case {
        std::size_t size;
        bool extended;
    };
    for (const Case c : {Case{8, false}, Case{62, false}, Case{63, false}, Case{4095, false}, Case{7, true},
                         Case{63, true}, Case{4095, true}}) {
        const std::string what = std::to_string(c.size) + (c.extended ? " bytes, extended" : " bytes");
        const std::uint8_t type = c.extended ? EXTENDED_CAN_ISO15765_EXTENDED : EXTENDED_CAN;
        const std::uint8_t inExt = c.extended ? 0xF1 : 0;
        const std::uint8_t outExt = c.extended ? 0x00 : 0;
        ASSERT_EQ(command(TESTER, RP1210_Clear_ISO15765_Flow_Control, {}), 0);
        ASSERT_EQ(command(TESTER, RP1210_Set_ISO15765_Flow_Control,
                          flowEntry(type, FROM_ENGINE, inExt, TO_ENGINE, outExt, 0, 2)),
                  0);
        const Bytes message = counting(c.size);
        const std::vector<Bytes> frames =
            segments(message, c.extended ? std::optional<std::uint8_t>(inExt) : std::nullopt);

        Network::FromBus got = bus(FROM_ENGINE, frames[0], T0);
        EXPECT_TRUE(got.taken) << what;
        ASSERT_EQ(got.whole.size(), 1u) << what;
        EXPECT_EQ(got.whole[0].bytes,
                  readFormat(ISO15765_FF_INDICATION, type, FROM_ENGINE, inExt,
                             {static_cast<std::uint8_t>(c.size >> 8), static_cast<std::uint8_t>(c.size)}))
            << what;
        EXPECT_EQ(got.whole[0].to, TESTER) << what << ": the client without an entry gets nothing";
        // The flow control goes out on the entry's outgoing address, padded.
        const std::vector<Wire> answer = write(T0);
        ASSERT_EQ(answer.size(), 1u) << what;
        EXPECT_EQ(answer[0].identifier, TO_ENGINE) << what;
        const Bytes flow = c.extended ? Bytes{outExt, 0x30, 0, 2, PAD, PAD, PAD, PAD} : Bytes{0x30, 0, 2, PAD, PAD, PAD, PAD, PAD};
        EXPECT_EQ(answer[0].data, flow) << what;

        for (std::size_t i = 1; i < frames.size(); ++i) {
            got = bus(FROM_ENGINE, frames[i], T0 + std::chrono::milliseconds(i));
            EXPECT_TRUE(got.taken) << what << ", frame " << i;
            if (i + 1 < frames.size()) {
                EXPECT_TRUE(got.whole.empty()) << what << ", frame " << i;
            }
        }
        ASSERT_EQ(got.whole.size(), 1u) << what;
        const Network::Whole& whole = got.whole[0];
        EXPECT_EQ(whole.bytes, readFormat(ISO15765_ACTUAL_MESSAGE, type, FROM_ENGINE, inExt, message)) << what;
        EXPECT_EQ(whole.to, TESTER) << what;
        // Filters judge the type, the identifier and the address byte, after the indication.
        EXPECT_EQ(whole.keyOffset, 1u) << what;
        EXPECT_EQ(whole.keySize, 6u) << what;
        EXPECT_TRUE(write(T0 + 1s).empty()) << what << ": block size 0 asks for one flow control only";
    }
}

TEST_F(Iso15765NetworkTest, SingleFramesAndFirstFramesOfSendersWithoutAnEntryAreNotTheNetworks) {
    ASSERT_EQ(command(TESTER, RP1210_Set_ISO15765_Flow_Control,
                      flowEntry(EXTENDED_CAN, FROM_ENGINE, 0, TO_ENGINE, 0, 0, 0)),
              0);
    // A single frame, short or full, goes to the clients' framers, as any frame.
    Network::FromBus got;
    for (const Bytes& single : {Bytes{0x03, 0x62, 0xF1, 0x90, PAD, PAD, PAD, PAD}, Bytes{0x07, 1, 2, 3, 4, 5, 6, 7}}) {
        got = bus(FROM_ENGINE, single, T0);
        EXPECT_FALSE(got.taken);
        EXPECT_TRUE(got.whole.empty());
    }
    // Another ECU's first frame and its consecutive frames: taken, never answered or delivered.
    for (const Bytes& frame : segments(counting(20))) {
        got = bus(0x18DAF103, frame, T0);
        EXPECT_TRUE(got.taken);
        EXPECT_TRUE(got.whole.empty());
    }
    EXPECT_TRUE(write(T0).empty());
    EXPECT_FALSE(network.deadline().has_value()) << "no session runs";
    // Frames with a reserved PCI (a J1939 message's data) stay the framers' too.
    EXPECT_FALSE(bus(0x18FEF100, {0xF8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, T0).taken);
}

TEST_F(Iso15765NetworkTest, BlockSizeAsksAgainAfterEachBlock) {
    ASSERT_EQ(command(TESTER, RP1210_Set_ISO15765_Flow_Control,
                      flowEntry(EXTENDED_CAN, FROM_ENGINE, 0, TO_ENGINE, 0, 3, 5)),
              0);
    const std::vector<Bytes> frames = segments(counting(62)); // FF and 8 consecutive frames
    ASSERT_EQ(frames.size(), 9u);
    std::vector<std::size_t> answeredAfter;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        bus(FROM_ENGINE, frames[i], T0);
        for (const Wire& wire : write(T0)) {
            EXPECT_EQ(wire.data, (Bytes{0x30, 3, 5, PAD, PAD, PAD, PAD, PAD}));
            answeredAfter.push_back(i);
        }
    }
    EXPECT_EQ(answeredAfter, (std::vector<std::size_t>{0, 3, 6}));
}

TEST_F(Iso15765NetworkTest, AReceptionThatFailsIsIndicatedWithItsReason) {
    ASSERT_EQ(command(TESTER, RP1210_Set_ISO15765_Flow_Control,
                      flowEntry(EXTENDED_CAN, FROM_ENGINE, 0, TO_ENGINE, 0, 0, 0)),
              0);
    const std::vector<Bytes> frames = segments(counting(30));
    struct Case {
        const char* what;
        std::uint8_t result;
    };
    const Case cases[] = {{"no consecutive frame within N_Cr", N_TIMEOUT_Cr},
                          {"a consecutive frame out of sequence", N_WRONG_SN},
                          {"a new first frame in mid-message", N_UNEXP_PDU}};
    Clock::time_point now = T0;
    for (const Case& c : cases) {
        now += 10s;
        ASSERT_TRUE(bus(FROM_ENGINE, frames[0], now).whole.size() == 1) << c.what;
        write(now);
        bus(FROM_ENGINE, frames[1], now + 1ms);
        std::vector<Network::Whole> failed;
        if (c.result == N_TIMEOUT_Cr) {
            EXPECT_EQ(network.deadline(), now + 1ms + 1000ms) << c.what;
            EXPECT_TRUE(network.tick(now + 1ms + 999ms).whole.empty()) << c.what << ": not before N_Cr";
            failed = network.tick(now + 1ms + 1000ms).whole;
        } else {
            failed = bus(FROM_ENGINE, c.result == N_WRONG_SN ? frames[3] : frames[0], now + 2ms).whole;
        }
        ASSERT_FALSE(failed.empty()) << c.what;
        EXPECT_EQ(failed[0].bytes, readFormat(ISO15765_RX_ERROR_INDICATION, EXTENDED_CAN, FROM_ENGINE, 0, {c.result}))
            << c.what;
        EXPECT_EQ(failed[0].to, TESTER) << c.what;
        network.tick(now + 5s); // whatever began anew times out
    }
}

TEST_F(Iso15765NetworkTest, AMessageOfAnySizeGoesOutSegmentedAndReachesTheOtherClientsWhole) {
    // No entry: a normal fixed address's flow controls come from its reverse.
    for (const std::size_t size : {1u, 7u, 8u, 62u, 63u, 4095u}) {
        const Bytes data = counting(size);
        const std::vector<Wire> wire = sendThrough(sendFormat(EXTENDED_CAN, TO_ENGINE, 0, data), FROM_ENGINE);
        // Put back together from what went on the wire.
        Bytes carried;
        for (std::size_t i = 0; i < wire.size(); ++i) {
            EXPECT_EQ(wire[i].identifier, TO_ENGINE) << size;
            EXPECT_EQ(wire[i].data.size(), 8u) << size << ": every frame padded";
            const std::uint8_t pci = wire[i].data[0];
            if (size <= 7) {
                EXPECT_EQ(pci, size) << size;
                carried.insert(carried.end(), wire[i].data.begin() + 1, wire[i].data.begin() + 1 + static_cast<std::ptrdiff_t>(size));
            } else if (i == 0) {
                EXPECT_EQ(((pci & 0x0F) << 8) | wire[i].data[1], static_cast<int>(size)) << size;
                carried.insert(carried.end(), wire[i].data.begin() + 2, wire[i].data.end());
            } else {
                EXPECT_EQ(pci, 0x20 | (i & 0x0F)) << size << ", frame " << i;
                carried.insert(carried.end(), wire[i].data.begin() + 1, wire[i].data.end());
            }
        }
        carried.resize(std::min(carried.size(), size));
        EXPECT_EQ(carried, data) << size;
        Network::Ticked ticked = network.tick(T0 + 2ms);
        ASSERT_EQ(ticked.ended.size(), 1u) << size;
        EXPECT_EQ(ticked.ended[0].holder, TESTER) << size;
        EXPECT_EQ(ticked.ended[0].result, 0) << size;
        EXPECT_EQ(ticked.ended[0].reason, N_OK) << size;
        if (size <= 7) {
            EXPECT_TRUE(ticked.whole.empty()) << size << ": a single frame the others read off the line";
        } else {
            ASSERT_EQ(ticked.whole.size(), 1u) << size;
            EXPECT_EQ(ticked.whole[0].bytes, readFormat(ISO15765_ACTUAL_MESSAGE, EXTENDED_CAN, TO_ENGINE, 0, data))
                << size;
            EXPECT_EQ(ticked.whole[0].except, TESTER) << size;
        }
    }
}

TEST_F(Iso15765NetworkTest, ASendWithExtendedAddressesAwaitsFlowControlWhereItsEntrySays) {
    ASSERT_EQ(command(TESTER, RP1210_Set_ISO15765_Flow_Control,
                      flowEntry(EXTENDED_CAN_ISO15765_EXTENDED, 0x18DA55AA, 0xF1, 0x18DAAA55, 0x10, 0, 0)),
              0);
    const Bytes data = counting(20);
    // A flow control on the reverse address or with another address byte is not this transfer's.
    send(TESTER, sendFormat(EXTENDED_CAN_ISO15765_EXTENDED, 0x18DAAA55, 0x10, data), T0);
    const std::vector<Wire> first = write(T0);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].data, (Bytes{0x10, 0x10, 20, 1, 8, 15, 22, 29}));
    EXPECT_TRUE(bus(0x18DA55AA, {0xF2, 0x30, 0, 0}, T0 + 1ms).taken) << "read with its address byte";
    EXPECT_TRUE(write(T0 + 1ms).empty());
    bus(0x18DA55AA, {0xF1, 0x30, 0, 0}, T0 + 2ms);
    const std::vector<Wire> rest = write(T0 + 2ms);
    ASSERT_EQ(rest.size(), 3u) << "15 bytes left, 6 a frame";
    EXPECT_EQ(rest[0].data[0], 0x10) << "each frame opens with the outgoing address byte";
    EXPECT_EQ(rest[0].data[1], 0x21);
    EXPECT_EQ(network.tick(T0 + 3ms).ended.at(0).result, 0);
}

TEST_F(Iso15765NetworkTest, TheFlowControlsThatEndASend) {
    struct Case {
        const char* what;
        std::vector<Bytes> answers; // the receiver's flow controls, one a millisecond
        bool waitForNBs;            // then N_Bs runs out
        std::int16_t result;
        std::uint8_t reason;
    };
    const Bytes wait{0x31, 0, 0};
    const Case cases[] = {
        {"waits, then continue", {wait, wait, {0x30, 0, 0}}, false, 0, N_OK},
        {"more wait frames in a row than allowed", std::vector<Bytes>(11, wait), false, ERR_MESSAGE_NOT_SENT, N_WFT_OVRN},
        {"ten wait frames, then silence", std::vector<Bytes>(10, wait), true, ERR_MESSAGE_NOT_SENT, N_TIMEOUT_Bs},
        {"overflow", {{0x32, 0, 0}}, false, ERR_MESSAGE_NOT_SENT, N_BUFFER_OVERFLOW},
        {"a reserved flow status", {{0x37, 0, 0}}, false, ERR_MESSAGE_NOT_SENT, N_INVALID_FS},
        {"no answer", {}, true, ERR_MESSAGE_NOT_SENT, N_TIMEOUT_Bs},
    };
    Clock::time_point now = T0;
    for (const Case& c : cases) {
        now += 1min;
        send(TESTER, sendFormat(EXTENDED_CAN, TO_ENGINE, 0, counting(30)), now);
        write(now);
        for (const Bytes& answer : c.answers) {
            now += 1ms;
            bus(FROM_ENGINE, answer, now);
            write(now);
        }
        Network::Ticked ticked = network.tick(now);
        if (c.waitForNBs) {
            EXPECT_TRUE(ticked.ended.empty()) << c.what;
            EXPECT_EQ(network.deadline(), now + 1000ms) << c.what;
            ticked = network.tick(now + 1000ms);
        }
        ASSERT_EQ(ticked.ended.size(), 1u) << c.what;
        EXPECT_EQ(ticked.ended[0].result, c.result) << c.what;
        EXPECT_EQ(ticked.ended[0].reason, c.reason) << c.what;
        EXPECT_EQ(ticked.ended[0].message->data(), sendFormat(EXTENDED_CAN, TO_ENGINE, 0, counting(30))) << c.what;
    }
}

TEST_F(Iso15765NetworkTest, ConsecutiveFramesKeepTheLongerOfTheReceiversAndTheEntrysSeparation) {
    struct Case {
        const char* what;
        std::uint16_t sendStMin; // the entry's
        std::uint8_t asked;      // the receiver's STmin
        std::chrono::milliseconds gap;
    };
    const Case cases[] = {{"the receiver's 10 ms", 0xFFFF, 10, 10ms},
                          {"the entry's 20 ms over the receiver's 0", 20, 0, 20ms},
                          {"the receiver's 30 ms over the entry's 5", 5, 30, 30ms}};
    Clock::time_point now = T0;
    for (const Case& c : cases) {
        now += 1min;
        ASSERT_EQ(command(TESTER, RP1210_Set_ISO15765_Flow_Control,
                          flowEntry(EXTENDED_CAN, FROM_ENGINE, 0, TO_ENGINE, 0, 0, 0, c.sendStMin)),
                  0);
        send(TESTER, sendFormat(EXTENDED_CAN, TO_ENGINE, 0, counting(20)), now); // FF and 2 CFs
        write(now);
        bus(FROM_ENGINE, {0x30, 0, c.asked}, now);
        ASSERT_EQ(write(now).size(), 1u) << c.what << ": the first consecutive frame at once";
        EXPECT_EQ(network.deadline(), now + c.gap) << c.what;
        network.tick(now + c.gap - 1ms);
        EXPECT_TRUE(write(now + c.gap - 1ms).empty()) << c.what << ": not before the separation";
        network.tick(now + c.gap);
        EXPECT_EQ(write(now + c.gap).size(), 1u) << c.what;
        EXPECT_EQ(network.tick(now + c.gap).ended.size(), 1u) << c.what;
    }
}

TEST_F(Iso15765NetworkTest, AFrameTheLineDidNotTakeEndsItsSendWithTheLinesCode) {
    send(TESTER, sendFormat(EXTENDED_CAN, TO_ENGINE, 0, {0x3E, 0x00}), T0);
    ASSERT_TRUE(network.takeFrame().has_value());
    network.written(false, ERR_HARDWARE_NOT_RESPONDING, T0);
    const Network::Ticked ticked = network.tick(T0);
    ASSERT_EQ(ticked.ended.size(), 1u);
    EXPECT_EQ(ticked.ended[0].result, ERR_HARDWARE_NOT_RESPONDING);
    EXPECT_EQ(ticked.ended[0].reason, N_ERROR);
}

TEST_F(Iso15765NetworkTest, SessionsRunAtOnceBothWays) {
    ASSERT_EQ(command(TESTER, RP1210_Set_ISO15765_Flow_Control,
                      cat({flowEntry(EXTENDED_CAN, FROM_ENGINE, 0, TO_ENGINE, 0, 0, 0),
                           flowEntry(EXTENDED_CAN, 0x18DAF103, 0, 0x18DA03F1, 0, 0, 0)})),
              0);
    // Two sends to two ECUs: both first frames go out before either is answered.
    send(TESTER, sendFormat(EXTENDED_CAN, TO_ENGINE, 0, counting(10)), T0);
    send(TESTER, sendFormat(EXTENDED_CAN, 0x18DA03F1, 0, counting(11)), T0);
    std::vector<Wire> wire = write(T0);
    ASSERT_EQ(wire.size(), 2u);
    // Two ECUs' messages interleaved, each reassembled.
    const std::vector<Bytes> engine = segments(counting(40));
    const std::vector<Bytes> brakes = segments(counting(41));
    std::vector<Network::Whole> delivered;
    for (std::size_t i = 0; i < engine.size(); ++i) {
        for (const auto& [identifier, frames] : {std::pair{FROM_ENGINE, &engine}, std::pair{0x18DAF103u, &brakes}}) {
            for (Network::Whole& whole : bus(identifier, (*frames)[i], T0 + 1ms).whole) {
                delivered.push_back(std::move(whole));
            }
        }
        write(T0 + 1ms);
    }
    // The answers to the two sends came in between too.
    bus(FROM_ENGINE, {0x30, 0, 0}, T0 + 2ms);
    bus(0x18DAF103, {0x30, 0, 0}, T0 + 2ms);
    wire = write(T0 + 2ms);
    EXPECT_EQ(wire.size(), 2u) << "the last consecutive frame of each send";
    std::size_t messages = 0;
    for (const Network::Whole& whole : delivered) {
        messages += whole.bytes[0] == ISO15765_ACTUAL_MESSAGE ? 1u : 0u;
    }
    EXPECT_EQ(messages, 2u);
    EXPECT_EQ(network.tick(T0 + 3ms).ended.size(), 2u);
}

TEST_F(Iso15765NetworkTest, SendsBeyondTheSendersRoomWaitTheirTurnAndALeavingClientGetsItsMessagesBack) {
    for (std::uint32_t ecu = 0; ecu < 33; ++ecu) {
        send(TESTER, sendFormat(EXTENDED_CAN, 0x18DA00F1 | (ecu << 8), 0, counting(20)), T0);
    }
    EXPECT_TRUE(network.holdsBack(TESTER)) << "the 33rd waits for room";
    EXPECT_FALSE(network.holdsBack(OTHER));
    EXPECT_EQ(write(T0).size(), 32u);
    // They end (no receiver answers): the waiting one begins.
    network.tick(T0 + 1000ms);
    EXPECT_FALSE(network.holdsBack(TESTER));
    EXPECT_EQ(write(T0 + 1000ms).size(), 1u);
    send(TESTER, sendFormat(EXTENDED_CAN, TO_ENGINE, 0, counting(20)), T0 + 1000ms);
    const std::vector<std::unique_ptr<Message>> back = network.leave(TESTER, T0 + 1001ms);
    EXPECT_EQ(back.size(), 2u) << "its two transfers, running";
    EXPECT_TRUE(write(T0 + 1001ms).empty());
    EXPECT_FALSE(network.deadline().has_value());
}

TEST_F(Iso15765NetworkTest, AClientLeavingInMidTransferLetsTheNextToItsDestinationBegin) {
    send(TESTER, sendFormat(EXTENDED_CAN, TO_ENGINE, 0, counting(20)), T0);
    send(TESTER, sendFormat(EXTENDED_CAN, TO_ENGINE, 0, counting(25)), T0);
    send(OTHER, sendFormat(EXTENDED_CAN, TO_ENGINE, 0, counting(30)), T0);
    ASSERT_EQ(write(T0).size(), 1u) << "one transfer to a destination at a time";
    EXPECT_EQ(network.leave(TESTER, T0 + 1ms).size(), 2u) << "the running one and the one behind it";
    const std::vector<Wire> next = write(T0 + 1ms);
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0].data[1], 30) << "the other client's first frame";
}

TEST_F(Iso15765NetworkTest, AClientsEntriesGoWithItAndItsClearCommand) {
    const Bytes entry = flowEntry(EXTENDED_CAN_ISO15765_EXTENDED, FROM_ENGINE, 0xF1, TO_ENGINE, 0x00, 0, 0);
    ASSERT_EQ(command(TESTER, RP1210_Set_ISO15765_Flow_Control, entry), 0);
    EXPECT_EQ(network.extendedSources(TESTER), (std::set<std::uint32_t>{FROM_ENGINE}));
    EXPECT_TRUE(network.extendedSources(OTHER).empty());
    EXPECT_EQ(command(TESTER, RP1210_Clear_ISO15765_Flow_Control, {}), 0);
    EXPECT_TRUE(network.extendedSources(TESTER).empty());
    EXPECT_TRUE(bus(FROM_ENGINE, segments(counting(20))[0], T0).whole.empty()) << "cleared: not answered";
    ASSERT_EQ(command(OTHER, RP1210_Set_ISO15765_Flow_Control, entry), 0);
    static_cast<void>(network.leave(OTHER, T0));
    EXPECT_TRUE(bus(FROM_ENGINE, segments(counting(20), 0xF1)[0], T0).whole.empty()) << "left: not answered";
    EXPECT_TRUE(write(T0).empty());
}

TEST_F(Iso15765NetworkTest, CommandsAndSendsAnswerByTheirData) {
    const Bytes entry = flowEntry(EXTENDED_CAN, FROM_ENGINE, 0, TO_ENGINE, 0, 8, 1);
    struct Case {
        const char* what;
        std::int16_t number;
        Bytes data;
        std::int16_t expected; // -1: not the network's command
    };
    const Case cases[] = {
        {"one entry", RP1210_Set_ISO15765_Flow_Control, entry, 0},
        {"two entries", RP1210_Set_ISO15765_Flow_Control, cat({entry, entry}), 0},
        {"no entry", RP1210_Set_ISO15765_Flow_Control, {}, ERR_INVALID_COMMAND},
        {"an entry one short", RP1210_Set_ISO15765_Flow_Control, Bytes(entry.begin(), entry.end() - 1), ERR_INVALID_COMMAND},
        {"an 11-bit entry", RP1210_Set_ISO15765_Flow_Control,
         flowEntry(STANDARD_CAN, 0x7E8, 0, 0x7E0, 0, 0, 0), ERR_MESSAGE_TOO_LONG},
        {"an 11-bit entry with mixed addressing", RP1210_Set_ISO15765_Flow_Control,
         flowEntry(STANDARD_MIXED_CAN_ISO15765, 0x7E8, 0, 0x7E0, 0, 0, 0), ERR_MESSAGE_TOO_LONG},
        {"an unknown type", RP1210_Set_ISO15765_Flow_Control, flowEntry(9, FROM_ENGINE, 0, TO_ENGINE, 0, 0, 0),
         ERR_INVALID_COMMAND},
        {"clear", RP1210_Clear_ISO15765_Flow_Control, {}, 0},
        {"generic CAN", RP1210_Set_ISO15765_Link_Type, {LINKTYPE_GENERIC_CAN}, 0},
        {"J1939's link type", RP1210_Set_ISO15765_Link_Type, {1}, ERR_COMMAND_NOT_SUPPORTED},
        {"a link type without data", RP1210_Set_ISO15765_Link_Type, {}, ERR_INVALID_COMMAND},
        {"a J1939 address claim", RP1210_Protect_J1939_Address, Bytes(9, 0), -1},
        {"the filters", RP1210_Set_Message_Filtering_For_ISO15765, Bytes(11, 0), -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(command(TESTER, c.number, c.data), c.expected) << c.what;
    }
    // A table of more than 64 incoming addresses for the cable is refused whole.
    Bytes many;
    for (std::uint32_t ecu = 0; ecu < 65; ++ecu) {
        many = cat({many, flowEntry(EXTENDED_CAN, 0x18DAF100 | ecu, 0, 0x18DA00F1 | (ecu << 8), 0, 0, 0)});
    }
    EXPECT_EQ(network.command(TESTER, RP1210_Set_ISO15765_Flow_Control, many.data(),
                              static_cast<std::int16_t>(many.size()), true),
              ERR_INVALID_COMMAND);

    struct Send {
        const char* what;
        Bytes message;
        std::int16_t expected;
    };
    const Send sends[] = {
        {"29-bit, one byte", sendFormat(EXTENDED_CAN, TO_ENGINE, 0, {0x3E}), 0},
        {"29-bit extended, 4095 bytes", sendFormat(EXTENDED_CAN_ISO15765_EXTENDED, TO_ENGINE, 1, counting(4095)), 0},
        {"4096 bytes", sendFormat(EXTENDED_CAN, TO_ENGINE, 0, counting(4096)), ERR_MESSAGE_TOO_LONG},
        {"no data", sendFormat(EXTENDED_CAN, TO_ENGINE, 0, {}), ERR_MESSAGE_TOO_LONG},
        {"a header cut short", {EXTENDED_CAN, 0x18, 0xDA}, ERR_MESSAGE_TOO_LONG},
        {"11-bit", sendFormat(STANDARD_CAN, 0x7E0, 0, {0x3E}), ERR_MESSAGE_TOO_LONG},
        {"11-bit extended", sendFormat(STANDARD_CAN_ISO15765_EXTENDED, 0x7E0, 0, {0x3E}), ERR_MESSAGE_TOO_LONG},
        {"11-bit mixed", sendFormat(STANDARD_MIXED_CAN_ISO15765, 0x7E0, 0, {0x3E}), ERR_MESSAGE_TOO_LONG},
        {"an unknown type", sendFormat(5, TO_ENGINE, 0, {0x3E}), ERR_MESSAGE_TOO_LONG},
    };
    for (const Send& s : sends) {
        EXPECT_EQ(network.admit(TESTER, s.message), s.expected) << s.what;
    }
}

} // namespace
