// ISO15765 through the simulated cable: the test plays the ECU, injecting its frames and answering
// the library's from what the cable recorded. Messages of 1 to 4095 bytes both ways, indications and
// confirmations, flow controls that end a send (overflow, a reserved status, too many waits), filters,
// a sender the flow-control table does not name, and a J1939 client on the same cable whose traffic
// goes on meanwhile.
#include "ByteStrings.h"
#include "CableFixture.h"
#include "CanFrame.h"
#include "Markers.h"

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using bytestrings::be32;
using bytestrings::cat;
using cablesim::CanFrame;
using cablesim::ReceivedFrame;

// Normal fixed addressing: the engine (00) and the tester (F1).
constexpr std::uint32_t FROM_ENGINE = 0x18DAF100;
constexpr std::uint32_t TO_ENGINE = 0x18DA00F1;
constexpr std::chrono::milliseconds WITHIN{5000};

Bytes counting(std::size_t p_size, std::uint8_t p_seed = 0) {
    Bytes data(p_size);
    for (std::size_t i = 0; i < p_size; ++i) {
        data[i] = static_cast<std::uint8_t>(i * 13 + p_seed);
    }
    return data;
}

// RP1210's formats: the send format, and a read message after its time stamp.
Bytes message(std::uint32_t p_identifier, const Bytes& p_data) {
    return cat({{EXTENDED_CAN}, be32(p_identifier), {0}, p_data});
}
Bytes readAs(std::uint8_t p_indication, std::uint32_t p_identifier, const Bytes& p_rest) {
    return cat({{p_indication, EXTENDED_CAN}, be32(p_identifier), {0}, p_rest});
}

// An ECU's frames for p_data: a single frame, or a first frame and its consecutive frames.
std::vector<Bytes> framesOf(const Bytes& p_data) {
    const std::size_t size = p_data.size();
    if (size <= 7) {
        Bytes single{static_cast<std::uint8_t>(size)};
        single.insert(single.end(), p_data.begin(), p_data.end());
        single.resize(8, 0xCC);
        return {single};
    }
    std::vector<Bytes> frames{cat({{static_cast<std::uint8_t>(0x10 | (size >> 8)), static_cast<std::uint8_t>(size)},
                                   Bytes(p_data.begin(), p_data.begin() + 6)})};
    std::uint8_t sequence = 1;
    for (std::size_t at = 6; at < size; at += 7, sequence = static_cast<std::uint8_t>((sequence + 1) & 0x0F)) {
        Bytes next{static_cast<std::uint8_t>(0x20 | sequence)};
        next.insert(next.end(), p_data.begin() + static_cast<std::ptrdiff_t>(at),
                    p_data.begin() + static_cast<std::ptrdiff_t>(std::min(size, at + 7)));
        frames.push_back(next);
    }
    return frames;
}

// The frames the cable received from the host on p_identifier.
std::vector<CanFrame> on(const std::vector<ReceivedFrame>& p_frames, std::uint32_t p_identifier) {
    std::vector<CanFrame> found;
    for (const ReceivedFrame& frame : p_frames) {
        if (frame.type != 0) {
            continue;
        }
        if (const std::optional<CanFrame> can = CanFrame::fromPayload(frame.payload); can && can->id == p_identifier) {
            found.push_back(*can);
        }
    }
    return found;
}

class Iso15765Test : public e2e::CableTest {
protected:
    // An ISO15765 client passing everything, answering the engine (BS 0, STmin 0), whose blocking
    // reads give up after WITHIN.
    short connectTester() {
        const short client = connect(1, "ISO15765");
        EXPECT_GE(client, 0);
        EXPECT_EQ(command(client, RP1210_Set_BlockTimeout, {100, 50}), 0);
        EXPECT_EQ(command(client, RP1210_Set_All_Filters_States_to_Pass), 0);
        EXPECT_EQ(command(client, RP1210_Set_ISO15765_Flow_Control,
                          cat({{EXTENDED_CAN}, be32(FROM_ENGINE), {0}, be32(TO_ENGINE), {0}, {0, 0}, {0xFF, 0xFF}})),
                  0);
        return client;
    }
    // The client's next message without its time stamp; none when WITHIN passes first.
    std::optional<Bytes> next(short p_client) {
        std::vector<char> buffer(8192);
        const short n = rp->readMessage(p_client, buffer.data(), static_cast<short>(buffer.size()), 1);
        if (n <= 0) {
            return std::nullopt;
        }
        return Bytes(buffer.begin() + 4, buffer.begin() + n);
    }
    // Waits until the cable holds at least p_count frames from the host on p_identifier; those frames.
    std::vector<CanFrame> await(std::uint32_t p_identifier, std::size_t p_count) {
        EXPECT_TRUE(cable->waitForFrames(
            [&](const std::vector<ReceivedFrame>& p_frames) { return on(p_frames, p_identifier).size() >= p_count; },
            WITHIN))
            << p_count << " frames on " << std::hex << p_identifier;
        return on(cable->frames(), p_identifier);
    }
    void inject(std::uint32_t p_identifier, const Bytes& p_data) {
        cable->sendFrame(0, CanFrame{p_identifier, p_data}.toPayload());
    }
};

TEST_F(Iso15765Test, MessagesOfEverySizeFromTheEngineArriveWholeAfterTheirFirstFramesIndication) {
    start();
    const short tester = connectTester();
    std::size_t answered = 0;
    for (const std::size_t size : {1u, 7u, 8u, 62u, 63u, 4095u}) {
        const Bytes data = counting(size, static_cast<std::uint8_t>(size));
        const std::vector<Bytes> frames = framesOf(data);
        inject(FROM_ENGINE, frames[0]);
        if (frames.size() > 1) {
            // The library answers the first frame; the rest may come then.
            const std::vector<CanFrame> flow = await(TO_ENGINE, ++answered);
            EXPECT_EQ(flow.back().data, (Bytes{0x30, 0, 0, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC})) << size;
            EXPECT_EQ(next(tester), readAs(ISO15765_FF_INDICATION, FROM_ENGINE,
                                           {static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size)}))
                << size;
            for (std::size_t i = 1; i < frames.size(); ++i) {
                inject(FROM_ENGINE, frames[i]);
            }
        }
        EXPECT_EQ(next(tester), readAs(ISO15765_ACTUAL_MESSAGE, FROM_ENGINE, data)) << size;
    }
}

TEST_F(Iso15765Test, MessagesOfEverySizeToTheEngineGoOutSegmentedAndAreConfirmed) {
    start();
    const short tester = connectTester();
    std::size_t written = 0;
    for (const std::size_t size : {1u, 7u, 8u, 62u, 63u, 4095u}) {
        const Bytes data = counting(size, static_cast<std::uint8_t>(size + 1));
        Bytes sent = message(TO_ENGINE, data);
        // Queued, with a transmit confirmation asked for.
        ASSERT_EQ(rp->sendMessage(tester, reinterpret_cast<char*>(sent.data()), static_cast<short>(sent.size()), 1, 0), 0)
            << size;
        const std::size_t count = framesOf(data).size();
        std::vector<CanFrame> frames = await(TO_ENGINE, written + 1);
        if (count > 1) {
            inject(FROM_ENGINE, {0x30, 0, 0});
            frames = await(TO_ENGINE, written + count);
        }
        ASSERT_EQ(frames.size(), written + count) << size;
        // The ECU puts the message together from the frames the cable carried.
        Bytes carried;
        for (std::size_t i = written; i < frames.size(); ++i) {
            const Bytes& frame = frames[i].data;
            ASSERT_EQ(frame.size(), 8u) << size << ": padded";
            if (count == 1) {
                EXPECT_EQ(frame[0], size) << size;
                carried.insert(carried.end(), frame.begin() + 1, frame.begin() + 1 + static_cast<std::ptrdiff_t>(size));
            } else if (i == written) {
                EXPECT_EQ(((frame[0] & 0x0F) << 8) | frame[1], static_cast<int>(size)) << size;
                carried.insert(carried.end(), frame.begin() + 2, frame.end());
            } else {
                EXPECT_EQ(frame[0], 0x20 | ((i - written) & 0x0F)) << size;
                carried.insert(carried.end(), frame.begin() + 1, frame.end());
            }
        }
        carried.resize(std::min(carried.size(), size));
        EXPECT_EQ(carried, data) << size;
        written = frames.size();
        EXPECT_EQ(next(tester), readAs(ISO15765_CONFIRM, TO_ENGINE, {N_OK})) << size;
    }
    // A blocking send that no flow control answers fails after N_Bs, and says so.
    Bytes unanswered = message(TO_ENGINE, counting(20));
    EXPECT_EQ(rp->sendMessage(tester, reinterpret_cast<char*>(unanswered.data()),
                              static_cast<short>(unanswered.size()), 1, 1),
              ERR_MESSAGE_NOT_SENT);
    EXPECT_EQ(next(tester), readAs(ISO15765_CONFIRM, TO_ENGINE, {N_TIMEOUT_Bs}));
    // The cable carries 29-bit identifiers only.
    Bytes standard = cat({{STANDARD_CAN}, be32(0x7E0), {0}, {0x3E, 0x00}});
    EXPECT_EQ(send(tester, standard), ERR_MESSAGE_TOO_LONG);
}

// A flow control that ends the transfer: the blocking send fails, the confirmation says why, and no
// consecutive frame follows the first.
TEST_F(Iso15765Test, AnOverflowOrABadFlowControlEndsABlockingSendWithItsResult) {
    start();
    const short tester = connectTester();
    const struct {
        const char* what;
        std::vector<Bytes> flowControls;
        std::uint8_t result;
    } cases[] = {
        {"overflow", {{0x32, 0, 0}}, N_BUFFER_OVERFLOW},
        {"a reserved status", {{0x35, 0, 0}}, N_INVALID_FS},
        {"eleven waits in a row", std::vector<Bytes>(11, Bytes{0x31, 0, 0}), N_WFT_OVRN},
    };
    std::size_t written = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes sent = message(TO_ENGINE, counting(30));
        std::future<short> sending = std::async(std::launch::async, [&] {
            return rp->sendMessage(tester, reinterpret_cast<char*>(sent.data()), static_cast<short>(sent.size()), 1, 1);
        });
        const std::vector<CanFrame> first = await(TO_ENGINE, written + 1);
        ASSERT_EQ(first.size(), written + 1);
        EXPECT_EQ(first.back().data[0], 0x10);
        for (const Bytes& flow : c.flowControls) {
            inject(FROM_ENGINE, flow);
        }
        EXPECT_EQ(sending.get(), ERR_MESSAGE_NOT_SENT);
        EXPECT_EQ(next(tester), readAs(ISO15765_CONFIRM, TO_ENGINE, {c.result}));
        EXPECT_EQ(on(cable->frames(), TO_ENGINE).size(), ++written) << "nothing after the first frame";
    }
}

TEST_F(Iso15765Test, EchoesComeWithTheirByteAndFiltersChooseTheSenders) {
    start();
    const short tester = connectTester();
    ASSERT_EQ(command(tester, RP1210_Echo_Transmitted_Messages, {1}), 0);
    ASSERT_EQ(send(tester, message(TO_ENGINE, {0x3E, 0x00})), 0);
    EXPECT_EQ(next(tester), cat({{1}, readAs(ISO15765_ACTUAL_MESSAGE, TO_ENGINE, {0x3E, 0x00})})) << "an echo";
    inject(FROM_ENGINE, {0x02, 0x7E, 0x00});
    EXPECT_EQ(next(tester), cat({{0}, readAs(ISO15765_ACTUAL_MESSAGE, FROM_ENGINE, {0x7E, 0x00})}));
    ASSERT_EQ(command(tester, RP1210_Echo_Transmitted_Messages, {0}), 0);

    // Only the engine passes: type, mask, address mask, header, address header.
    ASSERT_EQ(command(tester, RP1210_Set_All_Filters_States_to_Discard), 0);
    ASSERT_EQ(command(tester, RP1210_Set_Message_Filtering_For_ISO15765,
                      cat({{EXTENDED_CAN}, be32(0x1FFFFFFF), {0}, be32(FROM_ENGINE), {0}})),
              0);
    inject(0x18DAF103, {0x02, 0x7E, 0x00}); // another ECU
    inject(FROM_ENGINE, {0x03, 0x7F, 0x22, 0x31});
    EXPECT_EQ(next(tester), readAs(ISO15765_ACTUAL_MESSAGE, FROM_ENGINE, {0x7F, 0x22, 0x31}));
    // Exclusive: everyone but the engine.
    ASSERT_EQ(command(tester, RP1210_Set_ISO15765_Filter_Type, {1}), 0);
    inject(FROM_ENGINE, {0x02, 0x7E, 0x00});
    inject(0x18DAF103, {0x02, 0x50, 0x01});
    EXPECT_EQ(next(tester), readAs(ISO15765_ACTUAL_MESSAGE, 0x18DAF103, {0x50, 0x01}));
}

TEST_F(Iso15765Test, AFirstFrameFromASenderWithoutAnEntryIsNeitherAnsweredNorDelivered) {
    start();
    const short tester = connectTester();
    const std::vector<Bytes> stranger = framesOf(counting(20));
    for (const Bytes& frame : stranger) {
        inject(0x18DAF103, frame);
    }
    // The engine's message after it: its flow control is the first the cable records, and what the
    // client reads first is the engine's indication.
    const Bytes data = counting(10);
    inject(FROM_ENGINE, framesOf(data)[0]);
    await(TO_ENGINE, 1);
    EXPECT_TRUE(on(cable->frames(), 0x18DA03F1).empty()) << "the stranger was not answered";
    EXPECT_EQ(next(tester), readAs(ISO15765_FF_INDICATION, FROM_ENGINE, {0, 10}));
    inject(FROM_ENGINE, framesOf(data)[1]);
    EXPECT_EQ(next(tester), readAs(ISO15765_ACTUAL_MESSAGE, FROM_ENGINE, data));
    // A consecutive frame out of sequence ends a reception with its reason.
    inject(FROM_ENGINE, framesOf(data)[0]);
    await(TO_ENGINE, 2);
    EXPECT_EQ(next(tester), readAs(ISO15765_FF_INDICATION, FROM_ENGINE, {0, 10}));
    inject(FROM_ENGINE, {0x22, 1, 2, 3, 4});
    EXPECT_EQ(next(tester), readAs(ISO15765_RX_ERROR_INDICATION, FROM_ENGINE, {N_WRONG_SN}));
}

TEST_F(Iso15765Test, AJ1939ClientOnTheSameCableKeepsItsTrafficWhileAMessageIsSegmented) {
    start();
    const short tester = connectTester();
    const short j1939 = connect(1, "J1939");
    ASSERT_GE(j1939, 0);
    ASSERT_EQ(command(j1939, RP1210_Set_Message_Filtering_For_J1939, {0x01, 0xF1, 0xFE, 0x00, 0, 0, 0}), 0);
    ASSERT_EQ(command(j1939, RP1210_Set_BlockTimeout, {100, 50}), 0);
    const Bytes data = counting(300);
    Bytes sent = message(TO_ENGINE, data);
    ASSERT_EQ(rp->sendMessage(tester, reinterpret_cast<char*>(sent.data()), static_cast<short>(sent.size()), 1, 0), 0);
    await(TO_ENGINE, 1);
    // Between the first frame and its flow control, and after it, J1939 both ways.
    cable->sendFrame(0, e2e::markers::j1939Payload(1));
    ASSERT_EQ(send(j1939, e2e::markers::j1939Message(2)), 0);
    inject(FROM_ENGINE, {0x30, 0, 0});
    cable->sendFrame(0, e2e::markers::j1939Payload(3));
    std::vector<char> buffer(64);
    for (const std::uint32_t marker : {1u, 3u}) {
        const short n = rp->readMessage(j1939, buffer.data(), static_cast<short>(buffer.size()), 1);
        ASSERT_GT(n, 0) << marker;
        EXPECT_EQ(e2e::markers::j1939Read(Bytes(buffer.begin(), buffer.begin() + n)), marker)
            << "the J1939 client's filter keeps the ISO-TP frames out";
    }
    EXPECT_TRUE(cable->waitForFrames(
        [](const std::vector<ReceivedFrame>& p_frames) {
            const std::vector<std::uint32_t> numbers = e2e::markers::sentNumbers(p_frames);
            return std::find(numbers.begin(), numbers.end(), 2u) != numbers.end();
        },
        WITHIN));
    await(TO_ENGINE, framesOf(data).size());
    EXPECT_EQ(next(tester), readAs(ISO15765_CONFIRM, TO_ENGINE, {N_OK}));
}

} // namespace
