// The port message the runner's thread waits for: it goes on when the message was closed, or when the
// window closes, and never waits for a message the window did not take.

#include "selftest/core/PromptGate.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

namespace selftest::testing {
namespace {

using namespace std::chrono_literals;

TEST(PromptGate, TheAskerWaitsUntilItsMessageIsAnswered) {
    PromptGate gate;
    std::promise<std::uint64_t> posted;
    auto asker = std::async(std::launch::async, [&] {
        gate.ask([&](std::uint64_t p_ticket) {
            posted.set_value(p_ticket);
            return true;
        });
    });
    const std::uint64_t ticket = posted.get_future().get();
    EXPECT_TRUE(gate.stillWanted());
    EXPECT_EQ(asker.wait_for(50ms), std::future_status::timeout); // the user has not closed it yet
    gate.answered(ticket);
    EXPECT_EQ(asker.wait_for(5s), std::future_status::ready);

    // A second message has a ticket of its own: the first answer does not release it.
    std::promise<std::uint64_t> again;
    auto second = std::async(std::launch::async, [&] {
        gate.ask([&](std::uint64_t p_ticket) {
            again.set_value(p_ticket);
            return true;
        });
    });
    const std::uint64_t next = again.get_future().get();
    EXPECT_GT(next, ticket);
    gate.answered(ticket);
    EXPECT_EQ(second.wait_for(50ms), std::future_status::timeout);
    gate.answered(next);
    EXPECT_EQ(second.wait_for(5s), std::future_status::ready);
}

TEST(PromptGate, ClosingReleasesTheAskerAndLaterAsksPostNothing) {
    PromptGate gate;
    std::promise<void> posted;
    auto asker = std::async(std::launch::async, [&] {
        gate.ask([&](std::uint64_t) {
            posted.set_value();
            return true;
        });
    });
    posted.get_future().get();
    gate.close();
    EXPECT_EQ(asker.wait_for(5s), std::future_status::ready);
    EXPECT_FALSE(gate.stillWanted());
    bool postedAfterClose = false;
    gate.ask([&](std::uint64_t) { return postedAfterClose = true; });
    EXPECT_FALSE(postedAfterClose);
}

TEST(PromptGate, AMessageTheWindowDidNotTakeIsNotWaitedFor) {
    PromptGate gate;
    int posts = 0;
    gate.ask([&](std::uint64_t) {
        ++posts;
        return false;
    });
    EXPECT_EQ(posts, 1); // returned at once, nobody will answer it
}

} // namespace
} // namespace selftest::testing
