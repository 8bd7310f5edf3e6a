// The link on a fake line: what it writes, and when, with no port and no cable simulator. Times are
// checked only from below (nothing happens early); how late a busy machine lets it happen is not
// the link's to answer for.

#include "FakeLine.h"
#include "VelkorRP.h"
#include "adapter/framers/Framer.h"
#include "adapter/framers/filters/FilterSet.h"
#include "adapter/link/Link.h"
#include "adapter/link/LinkFrame.h"
#include "adapter/pipeline/BroadcastList.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace {

using namespace std::chrono_literals;
using velkorrp::Link;
using velkorrp::Message;
using velkortest::FakeCable;
using Bytes = std::vector<std::uint8_t>;

constexpr std::int32_t PLAIN_LINK_MODE = 6;

Bytes frame(std::uint8_t p_type, const Bytes& p_payload) {
    return velkorrp::LinkFrame::buildFrame(p_type, p_payload);
}
const Bytes MODE_REQUEST = frame(velkorrp::CONTROL_FRAME, {0x00, PLAIN_LINK_MODE});
const Bytes IDLE_REQUEST = frame(velkorrp::CONTROL_FRAME, {0x00, 0x00});
const Bytes MODE_ACK = frame(velkorrp::CONTROL_FRAME, {0x02, PLAIN_LINK_MODE});

// The client's side of the link: its framer, filters and transmit queue, and what the link handed back.
class Listener : public velkorrp::Endpoint {
public:
    explicit Listener(velkorrp::QueueSignal& p_writerSignal) : transmit(1 << 16, &p_writerSignal) {
        passAll.setAllFiltersToPass();
    }
    velkorrp::Framer& framer() override { return plain; }
    const velkorrp::FilterSet& filters() const override { return passAll; }
    velkorrp::MessageQueue& transmitQueue() override { return transmit; }
    void received(std::vector<std::unique_ptr<Message>>& p_messages) override {
        std::unique_lock<std::mutex> lock(m_mutex);
        holding = m_hold;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return !m_hold; });
        holding = false;
        Batch batch;
        // Every message comes time-stamped; the bytes after the stamp are the frame's.
        for (const std::unique_ptr<Message>& message : p_messages) {
            EXPECT_TRUE(message->hasTimestamp());
            batch.emplace_back(message->data().begin() + std::min<std::ptrdiff_t>(4, message->size()),
                               message->data().end());
        }
        batches.push_back(batch);
        m_changed.notify_all();
    }
    void sent(std::unique_ptr<Message> p_message, std::int16_t p_result, std::uint8_t /*p_reason*/) override {
        const std::lock_guard<std::mutex> lock(m_mutex);
        results.emplace_back(p_message->data(), p_result);
        m_changed.notify_all();
    }
    // While held, a hand-over waits inside received() (holding says so) until let go.
    void holdBatches(bool p_hold) {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_hold = p_hold;
        }
        m_changed.notify_all();
    }
    bool waitFor(const std::function<bool()>& p_done) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, 10s, p_done);
    }

    using Batch = std::vector<Bytes>;
    std::vector<Batch> batches;
    std::vector<std::pair<Bytes, std::int16_t>> results;
    bool holding{false};
    velkorrp::PlainFramer plain;
    velkorrp::FilterSet passAll;
    velkorrp::MessageQueue transmit;

private:
    bool m_hold{false};
    std::mutex m_mutex;
    std::condition_variable m_changed;
};

// A listener with a broadcast list, as a client keeps one.
class Broadcaster : public Listener {
public:
    explicit Broadcaster(velkorrp::QueueSignal& p_writerSignal)
        : Listener(p_writerSignal), m_writerSignal(p_writerSignal) {}
    std::optional<std::chrono::steady_clock::time_point> broadcastDue() const override {
        const std::lock_guard<std::mutex> lock(m_listMutex);
        return list.deadline();
    }
    std::unique_ptr<Message> takeBroadcast(std::chrono::steady_clock::time_point p_now) override {
        const std::lock_guard<std::mutex> lock(m_listMutex);
        const std::optional<std::size_t> due = list.takeDue(p_now);
        return due ? std::make_unique<Message>(2, list.entry(*due)->message) : nullptr;
    }
    void add(std::vector<velkorrp::BroadcastList::Entry> p_entries) {
        {
            const std::lock_guard<std::mutex> lock(m_listMutex);
            ASSERT_TRUE(list.add(std::move(p_entries), std::chrono::steady_clock::now()));
        }
        m_writerSignal.notify(); // as a client's command does
    }
    velkorrp::BroadcastList list;

private:
    velkorrp::QueueSignal& m_writerSignal;
    mutable std::mutex m_listMutex;
};

class LinkTest : public ::testing::Test {
protected:
    void start() {
        begun = FakeCable::Clock::now();
        link = std::make_unique<Link>(cable.open("COM7"), "COM7", cable.opener(), writerSignal, PLAIN_LINK_MODE,
                                      nullptr, 1 << 16);
        link->attach({listenerPointer, 1, nullptr, false});
    }
    void send(const Bytes& p_bytes) { listener.transmit.addMessage(std::make_unique<Message>(2, p_bytes)); }
    // The time of the first write of p_bytes after p_after, if there is one.
    static std::optional<FakeCable::Clock::time_point> writtenAfter(const std::vector<FakeCable::Write>& p_writes,
                                                                     const Bytes& p_bytes,
                                                                     FakeCable::Clock::time_point p_after) {
        for (const FakeCable::Write& write : p_writes) {
            if (write.at > p_after && write.bytes == p_bytes) {
                return write.at;
            }
        }
        return std::nullopt;
    }

    FakeCable cable;
    velkorrp::QueueSignal writerSignal;
    std::shared_ptr<Listener> listenerPointer = std::make_shared<Listener>(writerSignal);
    Listener& listener = *listenerPointer;
    FakeCable::Clock::time_point begun;
    std::unique_ptr<Link> link;
};

TEST_F(LinkTest, TheModeRequestIsRepeatedAfterASecondOfSilenceAndNoSooner) {
    start();
    ASSERT_TRUE(cable.waitForWrites([&](const std::vector<FakeCable::Write>& p_writes) { return writtenAfter(p_writes, MODE_REQUEST, begun).has_value(); }));
    const auto first = *writtenAfter(cable.writes(), MODE_REQUEST, begun);
    EXPECT_GE(first - begun, Link::KEEP_ALIVE);

    // A byte from the cable is no silence: the next repeat counts from the answer.
    const auto answered = FakeCable::Clock::now();
    cable.push(MODE_ACK);
    ASSERT_TRUE(cable.waitForWrites([&](const std::vector<FakeCable::Write>& p_writes) { return writtenAfter(p_writes, MODE_REQUEST, answered).has_value(); }));
    EXPECT_GE(*writtenAfter(cable.writes(), MODE_REQUEST, answered) - answered, Link::KEEP_ALIVE);
}

TEST_F(LinkTest, AHungUpLineFailsSendsUntilThePortIsBackThenTheModeIsRequestedOnTheNewLine) {
    start();
    cable.unplug();
    send({0x01});
    ASSERT_TRUE(listener.waitFor([&] { return listener.results.size() == 1; }));
    EXPECT_EQ(listener.results[0].second, ERR_HARDWARE_NOT_RESPONDING);

    cable.plugIn();
    ASSERT_TRUE(cable.waitForWrites([](const std::vector<FakeCable::Write>& p_writes) {
        return std::any_of(p_writes.begin(), p_writes.end(), [](const FakeCable::Write& p_write) {
            return p_write.line == 2 && p_write.bytes == MODE_REQUEST;
        });
    }));
    EXPECT_EQ(cable.lastPortName, "COM7");
    send({0x02, 0x03});
    ASSERT_TRUE(listener.waitFor([&] { return listener.results.size() == 2; }));
    EXPECT_EQ(listener.results[1].second, 0);
    EXPECT_EQ(cable.writes().back().bytes, frame(velkorrp::PLAIN_FRAME, {0x02, 0x03}));
}

TEST_F(LinkTest, TheIdleRequestIsTheLastThingWritten) {
    start();
    link->control().requestVersion();
    link->control().sendIdle(10s);
    const std::vector<FakeCable::Write> writes = cable.writes();
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes.back().bytes, IDLE_REQUEST);
    // Nothing may wake the cable again: neither a request nor a keep-alive.
    link->control().requestMode(PLAIN_LINK_MODE);
    link->stop();
    EXPECT_EQ(cable.writes().size(), writes.size());
}

TEST_F(LinkTest, AWriteThatTimesOutReportsTheLineDownAfterTheWriteTimeout) {
    start();
    cable.stallWrites(true);
    const auto sentAt = FakeCable::Clock::now();
    send({0x07});
    ASSERT_TRUE(listener.waitFor([&] { return listener.results.size() == 1; }));
    EXPECT_GE(FakeCable::Clock::now() - sentAt, Link::WRITE_TIMEOUT);
    EXPECT_EQ(listener.results[0].second, ERR_HARDWARE_NOT_RESPONDING);
    cable.stallWrites(false);
    send({0x08});
    ASSERT_TRUE(listener.waitFor([&] { return listener.results.size() == 2; }));
    EXPECT_EQ(listener.results[1].second, 0);
}

TEST_F(LinkTest, FramesThatArriveTogetherAreHandedOverTogetherInOrder) {
    start();
    Bytes both = frame(velkorrp::PLAIN_FRAME, {0x11});
    const Bytes second = frame(velkorrp::PLAIN_FRAME, {0x22, 0x33});
    both.insert(both.end(), second.begin(), second.end());
    cable.push(both);
    ASSERT_TRUE(listener.waitFor([&] { return !listener.batches.empty(); }));
    EXPECT_EQ(listener.batches[0], (Listener::Batch{{0x11}, {0x22, 0x33}}));
}

TEST_F(LinkTest, MessagesBeforeAnAnswerOfTheCableAreHandedOverBeforeItsWaiterHearsIt) {
    listener.holdBatches(true);
    start();
    Bytes chunk = frame(velkorrp::PLAIN_FRAME, {0x44});
    const Bytes version = frame(velkorrp::CONTROL_FRAME, {0x04, 1, 2, 3, 4, 5});
    chunk.insert(chunk.end(), version.begin(), version.end());
    cable.push(chunk);
    // The reader is inside the hand-over of the message that came first: the answer behind it is not
    // heard yet.
    ASSERT_TRUE(listener.waitFor([&] { return listener.holding; }));
    EXPECT_EQ(link->control().awaitVersion(0, FakeCable::Clock::now()), std::nullopt);
    listener.holdBatches(false);
    EXPECT_TRUE(link->control().awaitVersion(0, FakeCable::Clock::now() + 10s).has_value());
    EXPECT_EQ(listener.batches, (std::vector<Listener::Batch>{{{0x44}}}));
}

// Broadcasts that fell due and the messages a client queued take turns on the line, each in its own
// order; then, with nothing else to do, the writer wakes for each entry's next sending, and never
// before it is due.
TEST_F(LinkTest, BroadcastsTakeTurnsWithQueuedMessagesAndGoAtTheirDeadlines) {
    using Entry = velkorrp::BroadcastList::Entry;
    const auto broadcaster = std::make_shared<Broadcaster>(writerSignal);
    broadcaster->add({Entry{{0xB0}, 1h}, Entry{{0xB1}, 1h}, Entry{{0xB2}, 1h}});
    for (std::uint8_t i = 0; i < 6; ++i) {
        broadcaster->transmit.addMessage(
            std::make_unique<Message>(2, Bytes{static_cast<std::uint8_t>(0xA0 + i)}));
    }
    link = std::make_unique<Link>(cable.open("COM7"), "COM7", cable.opener(), writerSignal, PLAIN_LINK_MODE,
                                  nullptr, 1 << 16);
    link->attach({broadcaster, 1, nullptr, false});
    std::vector<Bytes> expected;
    for (const std::uint8_t payload : Bytes{0xB0, 0xA0, 0xB1, 0xA1, 0xB2, 0xA2, 0xA3, 0xA4, 0xA5}) {
        expected.push_back(frame(velkorrp::PLAIN_FRAME, {payload}));
    }
    const auto plainWrites = [](const std::vector<FakeCable::Write>& p_writes) {
        std::vector<Bytes> plain;
        for (const FakeCable::Write& write : p_writes) {
            if (write.bytes != MODE_REQUEST) {
                plain.push_back(write.bytes);
            }
        }
        return plain;
    };
    ASSERT_TRUE(cable.waitForWrites([&](const auto& p_writes) { return plainWrites(p_writes).size() >= 9; }));
    EXPECT_EQ(plainWrites(cable.writes()), expected);

    const auto added = FakeCable::Clock::now();
    broadcaster->add({Entry{{0xC0}, 150ms}});
    const Bytes c0 = frame(velkorrp::PLAIN_FRAME, {0xC0});
    const auto sendings = [&](const std::vector<FakeCable::Write>& p_writes) {
        std::vector<FakeCable::Clock::time_point> times;
        for (const FakeCable::Write& write : p_writes) {
            if (write.bytes == c0) {
                times.push_back(write.at);
            }
        }
        return times;
    };
    ASSERT_TRUE(cable.waitForWrites([&](const auto& p_writes) { return sendings(p_writes).size() >= 4; }));
    const auto times = sendings(cable.writes());
    for (std::size_t k = 0; k < times.size(); ++k) {
        EXPECT_GE(times[k] - added, 150ms * static_cast<int>(k)) << "sending " << k << " went early";
    }
}

TEST_F(LinkTest, StopEndsTheThreadsAndClosesTheLineWhateverIsWaiting) {
    start();
    cable.stallWrites(true);
    send({0x09});
    link->stop();
    link->stop(); // twice is fine
    EXPECT_EQ(link->control().awaitModeAck(0, PLAIN_LINK_MODE, FakeCable::Clock::now() + 10s), false);
}

} // namespace
