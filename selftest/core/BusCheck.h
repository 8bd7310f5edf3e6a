#pragma once

#include "selftest/core/BusCheckDefinition.h"
#include "selftest/core/Message.h"
#include "selftest/core/MessageListener.h"
#include "selftest/core/RunContext.h"
#include "selftest/core/RunnerView.h"

#include <cstdint>
#include <memory>
#include <string>

namespace selftest {

class AdapterLibrary;

// Where a check is: not running, or in one of its three tests.
enum class CheckPhase { Idle, Connect, Receive, Transmit };

// How a check ended.
enum class CheckResult { Success, NoHardware, ReceiveFailed, TransmitFailed, Canceled, PortFailed };

// The check of one bus, as its definition gives it (BusCheckDefinition.h): the connect test, then the
// receive and the transmit test as the bus's test mask selects them. Ends with a result; every ended
// check leaves the library disconnected. Every step holds the run context's check lock.
class BusCheck : public MessageListener {
public:
    // The test mask's bits (TestMasks.h).
    static constexpr int TEST_RECEIVE = 1;
    static constexpr int TEST_TRANSMIT = 2;

    // The check of p_definition's bus, run on p_adapter (not owned), showing its progress on p_view and
    // writing its report lines into p_context.
    BusCheck(AdapterLibrary& p_adapter, const BusCheckDefinition& p_definition, RunnerView& p_view,
             RunContext& p_context);
    BusCheck(const BusCheck&) = delete;
    BusCheck& operator=(const BusCheck&) = delete;
    ~BusCheck() override;

    // The library's reader thread: one RP1210 read buffer (timestamp, then the message).
    void receive(const std::uint8_t* p_data, std::int32_t p_length) override;

    // Runner thread: the connect test and the start of the first selected phase.
    void run();
    void retransmit();
    void timeout();
    void cancel();
    bool isDone() const;
    CheckResult result() const;

    bool receiveTestEnabled() const { return (m_testMask & TEST_RECEIVE) != 0; }
    bool transmitTestEnabled() const { return (m_testMask & TEST_TRANSMIT) != 0; }

    // The bus label: "ATA", "ALDL", "J1939".
    std::string name() const { return m_definition.name; }

private:
    // Sends the test message. A failed send ends the check as a transmit failure; false then.
    bool sendTestMessage();
    std::int16_t connect();
    // Whether p_rule passes p_message; a rule that raises refuses it.
    static bool accepts(BusCheckDefinition::Rule p_rule, const Message& p_message);
    void finish(CheckResult p_result);
    void startTransmitPhase();

    AdapterLibrary& m_adapter;
    const BusCheckDefinition& m_definition;
    std::unique_ptr<Message> m_testMessage;
    RunnerView& m_view;
    RunContext& m_context;
    int m_testMask = TEST_RECEIVE | TEST_TRANSMIT;
    CheckPhase m_phase = CheckPhase::Idle;
    std::unique_ptr<Message> m_reply;
    CheckResult m_result = CheckResult::Success;
    bool m_running = false;
};

} // namespace selftest
