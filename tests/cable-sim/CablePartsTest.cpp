// The parts of the simulated cable alone: the paced writer with a sink of the test's own, the control
// responder's judgement of who may speak, and the module scheduler with modules of the test's own.

#include "ControlResponder.h"
#include "ModuleScheduler.h"
#include "PacedWriter.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace {

using cablesim::Bytes;
using namespace std::chrono_literals;

constexpr auto DEADLINE = 3000ms;

// A sink that records what it was given and, while held, keeps the writer inside it (as a full pty).
class Sink {
public:
    bool write(const std::uint8_t* p_data, std::size_t p_size) {
        std::unique_lock lock(m_mutex);
        m_calls.emplace_back(p_data, p_data + p_size);
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return !m_held; });
        return true;
    }
    void hold(bool p_held) {
        std::lock_guard lock(m_mutex);
        m_held = p_held;
        m_changed.notify_all();
    }
    bool waitForCalls(std::size_t p_count) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, DEADLINE, [&] { return m_calls.size() >= p_count; });
    }
    Bytes all() {
        std::lock_guard lock(m_mutex);
        Bytes bytes;
        for (const Bytes& call : m_calls) {
            bytes.insert(bytes.end(), call.begin(), call.end());
        }
        return bytes;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Bytes> m_calls;
    bool m_held = false;
};

TEST(PacedWriter, SendsInOrderOnlyWhileOpenAndAClosePassesOverWhatWaits) {
    Sink sink;
    cablesim::PacedWriter writer([&sink](const std::uint8_t* p_data, std::size_t p_size) { return sink.write(p_data, p_size); },
                                 false);
    writer.enqueue({0xEE}); // closed: dropped
    writer.open();
    sink.hold(true);
    writer.enqueue({1, 2});
    ASSERT_TRUE(sink.waitForCalls(1)) << "the writer is in the sink";
    writer.enqueue({3});
    writer.enqueue({4});
    EXPECT_FALSE(writer.waitUntilSent(50ms)) << "a chunk is in flight";
    writer.close(); // the queued 3 and 4 go with it
    sink.hold(false);
    ASSERT_TRUE(writer.waitUntilSent(DEADLINE));
    writer.open();
    writer.enqueue({5, 6, 7});
    writer.enqueue({8});
    ASSERT_TRUE(writer.waitUntilSent(DEADLINE));
    EXPECT_EQ(sink.all(), (Bytes{1, 2, 5, 6, 7, 8}));
    EXPECT_EQ(writer.bytesSent(), 6u);
}

// Paced, a burst leaves in chunks no longer than the line carries in a moment, each in its turn.
TEST(PacedWriter, PacedBytesGoInSmallChunksInOrder) {
    Sink sink;
    cablesim::PacedWriter writer([&sink](const std::uint8_t* p_data, std::size_t p_size) { return sink.write(p_data, p_size); },
                                 true);
    writer.open();
    Bytes burst(100);
    for (std::size_t i = 0; i < burst.size(); ++i) {
        burst[i] = static_cast<std::uint8_t>(i);
    }
    writer.enqueue(burst);
    ASSERT_TRUE(writer.waitUntilSent(DEADLINE));
    EXPECT_EQ(sink.all(), burst);
    ASSERT_TRUE(sink.waitForCalls(7)) << "16 bytes a write at most";
}

TEST(ControlResponder, ModuleFramesGoOnlyInAModeTheModuleAllowsAndNotWhileSilent) {
    std::vector<Bytes> sent;
    cablesim::ControlResponder responder([&sent](Bytes p_frame) { sent.push_back(std::move(p_frame)); },
                                         {1, 2, 0, 0, 5});
    const auto inTwo = [](std::uint8_t p_mode) { return p_mode == 2; };
    EXPECT_FALSE(responder.sendIf(inTwo, {0xAA})) << "mode 0: the cable says nothing";
    responder.handle({0x00, 0x02});
    EXPECT_TRUE(responder.sendIf(inTwo, {0xAA}));
    EXPECT_FALSE(responder.sendIf([](std::uint8_t p_mode) { return p_mode == 5; }, {0xBB}));
    responder.setSilent(true);
    EXPECT_FALSE(responder.sendIf(inTwo, {0xCC}));
    EXPECT_FALSE(responder.speaking(inTwo));
    responder.setSilent(false);
    responder.forgetMode();
    EXPECT_FALSE(responder.sendIf(inTwo, {0xDD}));
    EXPECT_EQ(responder.linkMode(), 0);
    EXPECT_EQ(sent, (std::vector<Bytes>{cablesim::encodeFrame(31, {0x02, 0x02}), {0xAA}}));
}

// A module of the test's own: what it was handed, and a wait for it.
class Probe : public cablesim::BusModule {
public:
    Probe(std::uint8_t p_type, std::chrono::milliseconds p_interval) : m_type(p_type) { setInterval(p_interval); }
    std::uint8_t frameType() const override { return m_type; }
    bool activeIn(std::uint8_t) const override { return true; }
    void onHostFrame(const Bytes& p_payload) override {
        std::lock_guard lock(m_mutex);
        m_frames.push_back(p_payload);
        m_changed.notify_all();
    }
    void onTick() override {
        std::lock_guard lock(m_mutex);
        ++m_ticks;
        m_changed.notify_all();
    }
    bool waitFor(std::size_t p_frames, std::size_t p_ticks) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, DEADLINE, [&] { return m_frames.size() >= p_frames && m_ticks >= p_ticks; });
    }
    std::vector<Bytes> frames() {
        std::lock_guard lock(m_mutex);
        return m_frames;
    }
    std::size_t ticks() {
        std::lock_guard lock(m_mutex);
        return m_ticks;
    }

private:
    const std::uint8_t m_type;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Bytes> m_frames;
    std::size_t m_ticks = 0;
};

// Modules plug in through adopt() alone: each takes the host's frames of its own type in order, and its
// ticks; one the gate shuts out gets neither.
TEST(ModuleScheduler, EachModuleGetsItsOwnFramesInOrderAndTicksUnlessTheGateSaysNo) {
    Probe* shut = nullptr;
    cablesim::ModuleScheduler scheduler([&shut](const cablesim::BusModule& p_module) { return &p_module != shut; });
    auto typeOne = std::make_unique<Probe>(1, 5ms);
    auto typeTwo = std::make_unique<Probe>(2, std::chrono::hours(1));
    auto alsoTwo = std::make_unique<Probe>(2, 5ms);
    Probe& one = *typeOne;
    Probe& two = *typeTwo;
    shut = alsoTwo.get();
    Probe& closed = *alsoTwo;
    scheduler.adopt(std::move(typeOne));
    scheduler.adopt(std::move(typeTwo));
    scheduler.adopt(std::move(alsoTwo));
    scheduler.post(1, {0x10});
    scheduler.post(2, {0x20});
    scheduler.post(1, {0x11});
    scheduler.post(2, {0x21});
    ASSERT_TRUE(one.waitFor(2, 3));
    ASSERT_TRUE(two.waitFor(2, 0));
    scheduler.stop();
    EXPECT_EQ(one.frames(), (std::vector<Bytes>{{0x10}, {0x11}}));
    EXPECT_EQ(two.frames(), (std::vector<Bytes>{{0x20}, {0x21}}));
    EXPECT_TRUE(closed.frames().empty());
    EXPECT_EQ(closed.ticks(), 0u) << "due as often as the first one, but shut out";
}

} // namespace
