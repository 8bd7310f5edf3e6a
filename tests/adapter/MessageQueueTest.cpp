#include "adapter/pipeline/MessageQueue.h"
#include "adapter/pipeline/QueueSignal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

using velkorrp::Message;
using velkorrp::MessageQueue;
using velkorrp::QueueSignal;

namespace {

std::unique_ptr<Message> sized(std::size_t p_size, std::uint8_t p_fill = 0) {
    return std::make_unique<Message>(1, std::vector<std::uint8_t>(p_size, p_fill));
}

// One step of a queue scenario: add a message of the given size (0 for "remove"),
// then the expected byte count, message count and fullness.
enum class Op { Add, Remove };
struct Step {
    Op op;
    std::size_t size;
    std::int32_t bytes;
    std::size_t messages;
    bool full;
};
struct Scenario {
    const char* name;
    std::int32_t capacity;
    std::vector<Step> steps;
};

TEST(MessageQueue, ByteBoundedArithmetic) {
    const Scenario scenarios[] = {
        {"capacity 10: 8+6 goes over, 1 then discards only the 8",
         10,
         {{Op::Add, 8, 8, 1, false}, {Op::Add, 6, 14, 2, true}, {Op::Add, 1, 7, 2, false}}},
        {"exactly at capacity is not full", 10, {{Op::Add, 10, 10, 1, false}, {Op::Add, 3, 13, 2, true}}},
        {"an oversized message is accepted", 4, {{Op::Add, 9, 9, 1, true}, {Op::Add, 2, 2, 1, false}}},
        {"capacity 0: a non-empty message makes it full and is discarded by the next add",
         0,
         {{Op::Add, 0, 0, 1, false}, {Op::Add, 2, 2, 2, true}, {Op::Add, 3, 3, 1, true}}},
        {"negative capacity: always full, keeps only the newest",
         -1,
         {{Op::Add, 0, 0, 1, true}, {Op::Add, 2, 2, 1, true}, {Op::Add, 3, 3, 1, true}}},
        {"removal keeps the count",
         10,
         {{Op::Add, 3, 3, 1, false},
          {Op::Add, 4, 7, 2, false},
          {Op::Remove, 0, 4, 1, false},
          {Op::Remove, 0, 0, 0, false},
          {Op::Remove, 0, 0, 0, false}}},
    };
    for (const Scenario& s : scenarios) {
        MessageQueue queue(s.capacity);
        std::size_t index = 0;
        for (const Step& step : s.steps) {
            if (step.op == Op::Add) {
                queue.addMessage(sized(step.size));
            } else {
                queue.removeMessage();
            }
            EXPECT_EQ(queue.byteCount(), step.bytes) << s.name << ", step " << index;
            EXPECT_EQ(queue.messageCount(), step.messages) << s.name << ", step " << index;
            EXPECT_EQ(queue.isFull(), step.full) << s.name << ", step " << index;
            ++index;
        }
    }
}

TEST(MessageQueue, OldestFirstAndTheOldestAreDiscarded) {
    MessageQueue queue(10);
    queue.addMessage(sized(8, 0xA));
    queue.addMessage(sized(6, 0xB));
    queue.addMessage(sized(1, 0xC));
    EXPECT_EQ(queue.nextMessageSize(), 6);
    auto first = queue.removeMessage();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->data().front(), 0xB);
    EXPECT_EQ(queue.removeMessage()->data().front(), 0xC);
    EXPECT_EQ(queue.nextMessageSize(), 0);
    EXPECT_EQ(queue.removeMessage(), nullptr);
}

TEST(MessageQueue, ClearEmptiesAndNullMessagesAreNoMessages) {
    MessageQueue queue(100);
    queue.addMessage(sized(5));
    queue.addMessage(sized(7));
    queue.clear();
    EXPECT_EQ(queue.byteCount(), 0);
    EXPECT_EQ(queue.messageCount(), 0u);
    queue.addMessage(nullptr);
    std::vector<std::unique_ptr<Message>> nulls(3);
    queue.addMessages(nulls);
    EXPECT_EQ(queue.messageCount(), 0u);
}

// A batch is queued as the same messages one by one would be: in order, the oldest discarded while
// over capacity (here 10 bytes: 4 + 4 + 4 is over, so the first goes before the fourth comes).
TEST(MessageQueue, ABatchKeepsOrderAndCapacityAsSingleAddsDo) {
    MessageQueue single(10);
    MessageQueue batched(10);
    std::vector<std::unique_ptr<Message>> batch;
    for (std::uint8_t i = 1; i <= 4; ++i) {
        single.addMessage(std::make_unique<Message>(1, std::vector<std::uint8_t>{i, i, i, i}));
        batch.push_back(std::make_unique<Message>(1, std::vector<std::uint8_t>{i, i, i, i}));
    }
    batched.addMessages(batch);
    EXPECT_EQ(batched.byteCount(), single.byteCount());
    ASSERT_EQ(batched.messageCount(), single.messageCount());
    while (auto expected = single.removeMessage()) {
        const std::unique_ptr<Message> got = batched.removeMessage();
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(got->data(), expected->data());
    }
    EXPECT_EQ(batched.messageCount(), 0u);
}

TEST(QueueSignal, AWaiterWakesWhenAnotherThreadAddsAMessage) {
    QueueSignal signal;
    MessageQueue queue(100, &signal);
    std::thread producer([&queue] { queue.addMessage(sized(3)); });
    const bool arrived = signal.waitUntil(std::chrono::steady_clock::now() + std::chrono::seconds(10),
                                          [&queue] { return queue.nextMessageSize() != 0; });
    producer.join();
    EXPECT_TRUE(arrived);
    EXPECT_EQ(queue.nextMessageSize(), 3);
}

TEST(QueueSignal, OneSignalServesSeveralQueuesAndRemovalSignalsToo) {
    QueueSignal signal;
    MessageQueue first(100, &signal);
    MessageQueue second(100, &signal);
    second.addMessage(sized(2));
    std::thread consumer([&second] { second.removeMessage(); });
    const bool drained = signal.waitUntil(std::chrono::steady_clock::now() + std::chrono::seconds(10),
                                          [&] { return first.byteCount() == 0 && second.byteCount() == 0; });
    consumer.join();
    EXPECT_TRUE(drained);
}

TEST(QueueSignal, TheDeadlineEndsAWaitWhoseConditionNeverHolds) {
    QueueSignal signal;
    MessageQueue queue(100, &signal);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(30);
    EXPECT_FALSE(signal.waitUntil(deadline, [&queue] { return queue.nextMessageSize() != 0; }));
    EXPECT_GE(std::chrono::steady_clock::now(), deadline);
}

TEST(MessageQueue, RemoveIfLeavesAMessageThatDoesNotFit) {
    MessageQueue queue(100);
    queue.addMessage(sized(5));
    EXPECT_EQ(queue.removeMessageIf([](std::int32_t p_size) { return p_size <= 4; }), nullptr);
    EXPECT_EQ(queue.messageCount(), 1u);
    EXPECT_EQ(queue.byteCount(), 5);
    const std::unique_ptr<Message> taken = queue.removeMessageIf([](std::int32_t p_size) { return p_size <= 5; });
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(taken->size(), 5);
    EXPECT_EQ(queue.byteCount(), 0);
    EXPECT_EQ(queue.removeMessageIf([](std::int32_t) { return true; }), nullptr) << "empty";
}

} // namespace
