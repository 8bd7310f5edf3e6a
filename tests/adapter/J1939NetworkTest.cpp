// J1939's network layer run by a link on a fake line: when a transport is reported done, what a line
// that goes away does to it, sessions that end at their own deadline whatever else is quiet, and
// sends that wait for room instead of being refused or dropped.
#include "FakeLine.h"
#include "VelkorRP.h"
#include "adapter/framers/CableIdentifier.h"
#include "adapter/framers/J1939Framer.h"
#include "adapter/framers/filters/FilterSet.h"
#include "adapter/link/FrameAssembler.h"
#include "adapter/link/Link.h"
#include "adapter/link/LinkFrame.h"
#include "adapter/networks/J1939Network.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace {

using namespace std::chrono_literals;
using velkorrp::Link;
using velkorrp::Message;
using velkortest::FakeCable;
using Bytes = std::vector<std::uint8_t>;

constexpr std::int32_t J1939_LINK_MODE = 2;

// A J1939 client that leaves transports to the library: what it was handed and how its sends ended.
class J1939Client : public velkorrp::Endpoint {
public:
    explicit J1939Client(velkorrp::QueueSignal& p_writerSignal) : transmit(1 << 20, &p_writerSignal) {
        passAll.setAllFiltersToPass();
    }
    velkorrp::Framer& framer() override { return j1939; }
    const velkorrp::FilterSet& filters() const override { return passAll; }
    velkorrp::MessageQueue& transmitQueue() override { return transmit; }
    void received(std::vector<std::unique_ptr<Message>>& p_messages) override {
        const std::lock_guard<std::mutex> lock(m_mutex);
        for (const std::unique_ptr<Message>& message : p_messages) {
            got.emplace_back(message->data().begin() + 4, message->data().end());
        }
        m_changed.notify_all();
    }
    void sent(std::unique_ptr<Message> p_message, std::int16_t p_result, std::uint8_t /*p_reason*/) override {
        const std::lock_guard<std::mutex> lock(m_mutex);
        results.emplace_back(p_message->data(), p_result);
        resultAt.push_back(FakeCable::Clock::now());
        m_changed.notify_all();
    }
    bool waitFor(const std::function<bool()>& p_done, std::chrono::milliseconds p_within = 10s) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, p_within, p_done);
    }
    std::size_t resultCount() {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return results.size();
    }

    velkorrp::J1939Framer j1939;
    velkorrp::FilterSet passAll;
    velkorrp::MessageQueue transmit;
    std::vector<Bytes> got;
    std::vector<std::pair<Bytes, std::int16_t>> results;
    std::vector<FakeCable::Clock::time_point> resultAt;

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
};

// The send format: PGN (3), priority, source, destination, data.
Bytes sendFormat(std::uint32_t p_pgn, std::uint8_t p_source, std::uint8_t p_destination, std::size_t p_size) {
    Bytes message{static_cast<std::uint8_t>(p_pgn), static_cast<std::uint8_t>(p_pgn >> 8),
                  static_cast<std::uint8_t>(p_pgn >> 16), 6, p_source, p_destination};
    for (std::size_t i = 0; i < p_size; ++i) {
        message.push_back(static_cast<std::uint8_t>(i));
    }
    return message;
}

// A frame from the bus: type 0 with the cable's payload.
Bytes busFrame(std::uint32_t p_identifier, const Bytes& p_data) {
    Bytes payload;
    EXPECT_TRUE(velkorrp::writeCablePayload(p_identifier, p_data, payload));
    return velkorrp::LinkFrame::buildFrame(velkorrp::CABLE_FRAME, payload);
}

// TP.CM BAM from p_source announcing p_size bytes of PGN 0xFECA, and its packets.
Bytes bamAnnouncement(std::uint8_t p_source, std::size_t p_size) {
    const auto packets = static_cast<std::uint8_t>((p_size + 6) / 7);
    return busFrame(0x1CECFF00U | p_source,
                    {0x20, static_cast<std::uint8_t>(p_size), 0, packets, 0xFF, 0xCA, 0xFE, 0x00});
}
Bytes bamPacket(std::uint8_t p_source, std::uint8_t p_sequence) {
    return busFrame(0x1CEBFF00U | p_source, {p_sequence, 1, 2, 3, 4, 5, 6, 7});
}

// True for a write that is one TP.DT frame.
bool isTransportData(const FakeCable::Write& p_write) {
    velkorrp::FrameAssembler assembler;
    for (const std::uint8_t byte : p_write.bytes) {
        if (assembler.push(byte)) {
            const velkorrp::Frame& frame = assembler.frame();
            return frame.type == velkorrp::CABLE_FRAME && frame.payload.size() >= velkorrp::CABLE_PAYLOAD_SIZE &&
                   ((velkorrp::readCableIdentifier(frame.payload) >> 16) & 0xFF) == 0xEB;
        }
    }
    return false;
}

class J1939NetworkTest : public ::testing::Test {
protected:
    void start() {
        link = std::make_unique<Link>(cable.open("COM3"), "COM3", cable.opener(), writerSignal, J1939_LINK_MODE,
                                      nullptr, 1 << 16);
        link->addNetwork(network, velkorrp::CABLE_FRAME);
        network.join(1, true);
        link->attach({client, 1, &network, true});
    }
    void send(const Bytes& p_message) { client->transmit.addMessage(std::make_unique<Message>(0, p_message)); }
    std::size_t transportDataWrites() {
        const std::vector<FakeCable::Write> writes = cable.writes();
        return static_cast<std::size_t>(std::count_if(writes.begin(), writes.end(), isTransportData));
    }

    FakeCable cable;
    velkorrp::QueueSignal writerSignal;
    velkorrp::J1939Network network{writerSignal};
    std::shared_ptr<J1939Client> client = std::make_shared<J1939Client>(writerSignal);
    std::unique_ptr<Link> link;
};

TEST_F(J1939NetworkTest, ABamIsDoneOnlyOnceItsLastPacketIsOnTheLine) {
    start();
    send(sendFormat(0xFECA, 0x27, 0xFF, 20)); // three packets
    ASSERT_TRUE(client->waitFor([&] { return !client->results.empty(); }));
    EXPECT_EQ(client->results[0].second, 0);
    const std::vector<FakeCable::Write> writes = cable.writes();
    std::size_t packets = 0;
    FakeCable::Clock::time_point lastPacket{};
    for (const FakeCable::Write& write : writes) {
        if (isTransportData(write)) {
            ++packets;
            lastPacket = write.at;
        }
    }
    EXPECT_EQ(packets, 3u) << "the result came before every packet was written";
    EXPECT_LE(lastPacket, client->resultAt[0]);
}

TEST_F(J1939NetworkTest, ATransportWhoseLineGoesAwayFailsAsASingleFrameWouldNeverWith0) {
    start();
    send(sendFormat(0xFECA, 0x27, 0xFF, 100)); // fifteen packets, 50 ms apart
    ASSERT_TRUE(cable.waitForWrites([&](const std::vector<FakeCable::Write>& p_writes) {
        return std::count_if(p_writes.begin(), p_writes.end(), isTransportData) >= 2;
    }));
    cable.unplug();
    ASSERT_TRUE(client->waitFor([&] { return !client->results.empty(); }));
    EXPECT_EQ(client->results[0].second, ERR_HARDWARE_NOT_RESPONDING);
}

// The session limit is filled with BAMs that stall after their announcement; with no other traffic
// and nothing sent, each ends at its T1 deadline, and a later BAM is taken again.
TEST_F(J1939NetworkTest, StalledBamsEndAtTheirOwnDeadlineOnAQuietLine) {
    start();
    Bytes stalled;
    for (std::uint8_t source = 0; source < velkorrp::j1939::TransportReceiver::DEFAULT_MAX_SESSIONS; ++source) {
        const Bytes frame = bamAnnouncement(source, 14);
        stalled.insert(stalled.end(), frame.begin(), frame.end());
    }
    cable.push(stalled);
    // A whole BAM from another sender is refused while the sessions are held, taken once they ended.
    const auto deadline = FakeCable::Clock::now() + 5s;
    bool delivered = false;
    while (!delivered && FakeCable::Clock::now() < deadline) {
        Bytes whole = bamAnnouncement(0x90, 14);
        for (std::uint8_t n = 1; n <= 2; ++n) {
            const Bytes packet = bamPacket(0x90, n);
            whole.insert(whole.end(), packet.begin(), packet.end());
        }
        cable.push(whole);
        delivered = client->waitFor(
            [&] {
                return std::any_of(client->got.begin(), client->got.end(),
                                   [](const Bytes& p_message) { return p_message.size() == 6 + 14; });
            },
            200ms);
    }
    EXPECT_TRUE(delivered) << "the stalled sessions were never ended";
}

// More transports at once than the sender holds: none is refused, none that was taken is lost.
TEST_F(J1939NetworkTest, TransportsBeyondTheSendersRoomWaitTheirTurnAndAllGoOut) {
    start();
    const std::size_t count = velkorrp::j1939::TransportSender::DEFAULT_MAX_TRANSFERS + 6;
    for (std::size_t i = 0; i < count; ++i) {
        send(sendFormat(0xFECA, static_cast<std::uint8_t>(i), 0xFF, 9)); // two packets each
    }
    ASSERT_TRUE(client->waitFor([&] { return client->results.size() == count; }, 20s))
        << client->resultCount() << " of " << count << " ended";
    for (const auto& [message, result] : client->results) {
        EXPECT_EQ(result, 0) << "from " << int{message[4]};
    }
    EXPECT_EQ(transportDataWrites(), 2 * count);
}

} // namespace
