#include "selftest/core/BusCheck.h"

#include "selftest/core/AdapterLibrary.h"
#include "selftest/core/FailureReasons.h"
#include "selftest/core/TestMasks.h"
#include "selftest/core/Texts.h"

#include "VelkorRP.h"

namespace selftest {

BusCheck::BusCheck(AdapterLibrary& p_adapter, const BusCheckDefinition& p_definition, RunnerView& p_view,
                   RunContext& p_context)
    : m_adapter(p_adapter), m_definition(p_definition), m_testMessage(p_definition.testMessage()),
      m_view(p_view), m_context(p_context) {}

BusCheck::~BusCheck() = default;

void BusCheck::run() {
    std::lock_guard lock(m_context.checkLock());
    m_testMask = readTestMask(name());
    m_context.appendReport(texts::startLine(name()));
    m_running = true;
    m_phase = CheckPhase::Connect;
    m_view.setStatusText(texts::connectStatus(name()));

    const std::int16_t code = connect();
    if (code == 0) {
        m_context.appendReport(texts::CONNECT_PASSED_LINE);
        if (receiveTestEnabled()) {
            m_phase = CheckPhase::Receive;
            m_view.setStatusText(texts::receiveStatus(name()));
        } else if (transmitTestEnabled()) {
            startTransmitPhase();
        } else {
            finish(CheckResult::Success);
        }
    } else if (code == ERR_COM_PORT_NOT_OPENED) {
        const int port = m_context.comPort();
        const std::vector<std::string> reasons = failureReasons(m_adapter, code, port);
        m_context.appendReport(texts::portLine(port) + texts::reasonLines(reasons));
        finish(CheckResult::PortFailed);
        m_view.showPortFailureWithReasons(port, reasons);
    } else {
        // A fault of the configuration keeps the cable's words and gets the reasons below them.
        m_context.appendReport(texts::CONNECT_FAILED_LINE +
                               texts::reasonLines(failureReasons(m_adapter, code, m_context.comPort())));
        finish(CheckResult::NoHardware);
    }
}

void BusCheck::startTransmitPhase() {
    if (sendTestMessage()) {
        m_phase = CheckPhase::Transmit;
        m_view.setStatusText(texts::transmitStatus(name()));
    }
}

void BusCheck::receive(const std::uint8_t* p_data, std::int32_t p_length) {
    std::lock_guard lock(m_context.checkLock());
    if ((m_phase != CheckPhase::Receive && m_phase != CheckPhase::Transmit) || p_data == nullptr ||
        p_length <= 0) {
        return;
    }
    const auto length = static_cast<std::uint32_t>(p_length);
    if (!m_reply) {
        m_reply = createMessage(m_adapter.protocol(), p_data, length);
    } else {
        m_reply->append(p_data, length);
    }
    if (!m_reply || !m_reply->isValid()) {
        return; // nothing usable, or an incomplete reply that waits for the next buffer
    }
    if (m_phase == CheckPhase::Receive && accepts(m_definition.isReceiveReply, *m_reply)) {
        m_context.appendReport(texts::RECEIVE_PASSED_LINE);
        if (transmitTestEnabled()) {
            startTransmitPhase();
        } else {
            finish(CheckResult::Success);
        }
    } else if (m_phase == CheckPhase::Transmit && accepts(m_definition.isTransmitReply, *m_reply)) {
        m_context.appendReport(texts::TRANSMIT_PASSED_LINE);
        finish(CheckResult::Success);
    }
    // Accepted or not, a complete message is done with.
    m_reply.reset();
}

std::int16_t BusCheck::connect() {
    try {
        return m_adapter.connect(m_context.comPort(), m_definition.protocol);
    } catch (...) {
        return ERR_DLL_NOT_INITIALIZED;
    }
}

bool BusCheck::accepts(BusCheckDefinition::Rule p_rule, const Message& p_message) {
    try {
        return p_rule(p_message);
    } catch (...) {
        return false;
    }
}

bool BusCheck::sendTestMessage() {
    if (!m_testMessage) {
        return true;
    }
    try {
        m_testMessage->prepareToSend(m_adapter);
        m_adapter.sendMessage(m_testMessage->createBuffer(),
                              static_cast<std::int32_t>(m_testMessage->length()));
        return true;
    } catch (...) {
        m_context.appendReport(texts::TRANSMIT_FAILED_LINE);
        finish(CheckResult::TransmitFailed);
        return false;
    }
}

void BusCheck::retransmit() {
    std::lock_guard lock(m_context.checkLock());
    if (m_phase == CheckPhase::Transmit) {
        sendTestMessage();
    }
}

void BusCheck::timeout() {
    std::lock_guard lock(m_context.checkLock());
    if (!m_running) {
        return;
    }
    switch (m_phase) {
    case CheckPhase::Connect:
        m_context.appendReport(texts::CONNECT_FAILED_LINE);
        finish(CheckResult::NoHardware);
        break;
    case CheckPhase::Receive:
        m_context.appendReport(texts::RECEIVE_FAILED_LINE);
        finish(CheckResult::ReceiveFailed);
        break;
    case CheckPhase::Transmit:
        m_context.appendReport(texts::TRANSMIT_FAILED_LINE);
        finish(CheckResult::TransmitFailed);
        break;
    case CheckPhase::Idle:
        break;
    }
}

void BusCheck::cancel() {
    std::lock_guard lock(m_context.checkLock());
    if (m_running) {
        finish(CheckResult::Canceled);
    }
}

void BusCheck::finish(CheckResult p_result) {
    if (p_result != CheckResult::Canceled) {
        m_context.appendReport(texts::stopLine(name()));
    }
    m_phase = CheckPhase::Idle;
    m_running = false;
    m_result = p_result;
    try {
        m_adapter.disconnect();
    } catch (...) {
    }
    m_reply.reset();
}

bool BusCheck::isDone() const {
    std::lock_guard lock(m_context.checkLock());
    return !m_running;
}

CheckResult BusCheck::result() const {
    std::lock_guard lock(m_context.checkLock());
    return m_result;
}

} // namespace selftest
