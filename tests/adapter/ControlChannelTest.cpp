#include "adapter/link/ControlChannel.h"

#include <gtest/gtest.h>

#include <future>

namespace {

using namespace std::chrono_literals;
using velkorrp::ControlChannel;
using Bytes = std::vector<std::uint8_t>;
using Clock = ControlChannel::Clock;

class ControlChannelTest : public ::testing::Test {
protected:
    velkorrp::QueueSignal writer;
    ControlChannel channel{writer};
};

TEST_F(ControlChannelTest, RequestsGoOutInOrderAndAnswersAreCountedFromWhenTheWaiterLooked) {
    const std::uint64_t seen = channel.modeAcks();
    channel.requestMode(2);
    channel.requestVersion();
    EXPECT_EQ(channel.take(), (Bytes{0x00, 0x02}));
    EXPECT_EQ(channel.take(), (Bytes{0x03}));
    EXPECT_EQ(channel.take(), std::nullopt);

    // An acknowledgement of another mode answers someone else's request and is passed over.
    EXPECT_EQ(channel.received(Bytes{0x02, 0x05}), std::optional<std::uint8_t>(5));
    EXPECT_FALSE(channel.awaitModeAck(seen, 2, Clock::now()));
    EXPECT_EQ(channel.received(Bytes{0x02, 0x02}), std::optional<std::uint8_t>(2));
    EXPECT_TRUE(channel.awaitModeAck(seen, 2, Clock::now()));
    // A waiter that looked after that answer waits for a new one.
    EXPECT_FALSE(channel.awaitModeAck(channel.modeAcks(), 2, Clock::now()));
}

TEST_F(ControlChannelTest, VersionReportsAndWhatCarriesNothing) {
    const std::uint64_t seen = channel.versionReports();
    EXPECT_EQ(channel.received(Bytes{0x04, 1, 2, 3, 4}), std::nullopt); // one number short
    EXPECT_EQ(channel.received(Bytes{0x02}), std::nullopt);             // an acknowledgement without a mode
    EXPECT_EQ(channel.received(Bytes{0x09, 1}), std::nullopt);
    EXPECT_EQ(channel.awaitVersion(seen, Clock::now()), std::nullopt);
    EXPECT_EQ(channel.received(Bytes{0x04, 1, 2, 3, 4, 5, 6}), std::nullopt);
    EXPECT_EQ(channel.awaitVersion(seen, Clock::now()), (ControlChannel::Version{1, 2, 3, 4, 5}));
}

TEST_F(ControlChannelTest, TheIdleRequestReplacesWhatWaitsAndNothingFollowsIt) {
    channel.requestMode(2);
    channel.requestVersion();
    channel.sendIdle(0ms);
    EXPECT_EQ(channel.take(), (Bytes{0x00, 0x00}));
    EXPECT_EQ(channel.take(), std::nullopt);
    channel.requestMode(2);
    channel.requestVersion();
    EXPECT_FALSE(channel.hasRequest());
}

TEST_F(ControlChannelTest, SendIdleWaitsUntilTheWriterWroteIt) {
    auto leaving = std::async(std::launch::async, [this] { channel.sendIdle(1h); });
    // The writer's part: take the request and say it went out.
    std::optional<Bytes> request;
    writer.waitUntil(Clock::now() + 10s, [&] {
        request = channel.take();
        return request.has_value();
    });
    ASSERT_EQ(request, (Bytes{0x00, 0x00}));
    EXPECT_EQ(leaving.wait_for(0ms), std::future_status::timeout);
    channel.written(*request);
    EXPECT_EQ(leaving.wait_for(10s), std::future_status::ready);
}

TEST_F(ControlChannelTest, StopEndsEveryWaitAndEveryRequestToCome) {
    auto ack = std::async(std::launch::async, [this] { return channel.awaitModeAck(0, 2, Clock::now() + 1h); });
    auto version = std::async(std::launch::async, [this] { return channel.awaitVersion(0, Clock::now() + 1h); });
    channel.stop();
    ASSERT_EQ(ack.wait_for(10s), std::future_status::ready);
    ASSERT_EQ(version.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(ack.get());
    EXPECT_EQ(version.get(), std::nullopt);
    EXPECT_TRUE(channel.stopped());
    channel.requestMode(2);
    EXPECT_FALSE(channel.hasRequest());
}

} // namespace
