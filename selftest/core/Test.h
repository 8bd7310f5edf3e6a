#pragma once

#include "selftest/core/BusClient.h"
#include "selftest/core/Message.h"
#include "selftest/core/RunnerView.h"
#include "selftest/core/TestDefinition.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace selftest {

class Bus;

// One lock for all three tests (recursive). Nesting order: the Bus client-list lock, testLock, the
// Bus instance lock. The user interface thread never waits for it (see TestRunner::cancel).
extern std::recursive_mutex testLock;
// The selected COM port, 1 or 2: the device id of every connect and the number in port messages.
extern std::atomic<std::int16_t> comPort;

// The report of the current run, lines ended by a line feed. Guarded by a lock of its own, taken
// only for the copy or the append.
std::string reportText();
void appendReportText(const std::string& aLine);
void clearReportText();

// The test of one bus, as its definition gives it (TestDefinition.h): the connect test, then the
// receive and the transmit test as the bus's test mask selects them. Ends with a result code; every
// ended test leaves the bus disconnected.
class Test : public BusClient {
public:
    static constexpr int TEST_RECEIVE = 1;
    static constexpr int TEST_TRANSMIT = 2;

    static constexpr int PHASE_IDLE = 0;
    static constexpr int PHASE_CONNECT = 1;
    static constexpr int PHASE_RECEIVE = 2;
    static constexpr int PHASE_TRANSMIT = 3;

    static constexpr int RESULT_SUCCESS = 0;
    static constexpr int RESULT_NO_HARDWARE = 1;
    static constexpr int RESULT_RECEIVE_FAILED = 2;
    static constexpr int RESULT_TRANSMIT_FAILED = 3;
    static constexpr int RESULT_CANCELED = 4;
    static constexpr int RESULT_PORT_FAILED = 5;

    // The test of aDefinition's bus, run on aBus (not owned), showing its progress on aView.
    Test(Bus& aBus, const TestDefinition& aDefinition, RunnerView& aView);
    Test(const Test&) = delete;
    Test& operator=(const Test&) = delete;
    ~Test() override;

    // Bus reader thread: one RP1210 read buffer (timestamp, then the message).
    void receive(const std::uint8_t* aData, std::int32_t aLength) override;

    // Runner thread: the connect test and the start of the first selected phase.
    void run();
    void retransmit();
    void timeout();
    void cancel();
    bool isDone() const;
    int result() const;

    bool receiveTestEnabled() const { return (m_testMask & TEST_RECEIVE) != 0; }
    bool transmitTestEnabled() const { return (m_testMask & TEST_TRANSMIT) != 0; }

    // The bus label: "ATA", "ALDL", "J1939".
    std::string name() const { return m_definition.name; }

private:
    // Sends the test message. A failed send ends the test as a transmit failure; false then.
    bool sendTestMessage();
    std::int16_t connect();
    // Whether aRule passes aMessage; a rule that raises refuses it.
    static bool accepts(TestDefinition::Rule aRule, const Message& aMessage);
    void finish(int aResult);
    void startTransmitPhase();

    Bus& m_bus;
    const TestDefinition& m_definition;
    std::unique_ptr<Message> m_testMessage;
    RunnerView& m_view;
    int m_testMask = TEST_RECEIVE | TEST_TRANSMIT;
    int m_phase = PHASE_IDLE;
    std::unique_ptr<Message> m_reply;
    int m_result = RESULT_SUCCESS;
    bool m_running = false;
};

} // namespace selftest
