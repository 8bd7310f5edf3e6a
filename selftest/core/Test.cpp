#include "selftest/core/Test.h"

#include "selftest/core/AutoMutex.h"
#include "selftest/core/Bus.h"
#include "selftest/core/TestMasks.h"
#include "selftest/core/Texts.h"

#include "VelkorRP.h"

namespace selftest {

std::recursive_mutex testLock;
std::atomic<std::int16_t> comPort{1};

namespace {

std::mutex s_reportMutex;
std::string s_reportText;

} // namespace

std::string reportText() {
    std::lock_guard<std::mutex> lock(s_reportMutex);
    return s_reportText;
}

void appendReportText(const std::string& aLine) {
    std::lock_guard<std::mutex> lock(s_reportMutex);
    s_reportText += aLine;
}

void clearReportText() {
    std::lock_guard<std::mutex> lock(s_reportMutex);
    s_reportText.clear();
}

Test::Test(Bus& aBus, const TestDefinition& aDefinition, RunnerView& aView)
    : m_bus(aBus), m_definition(aDefinition), m_testMessage(aDefinition.testMessage()), m_view(aView) {}

Test::~Test() = default;

void Test::run() {
    AutoMutex lock(testLock);
    m_testMask = readTestMask(name());
    appendReportText(texts::startLine(name()));
    m_running = true;
    m_phase = PHASE_CONNECT;
    m_view.setStatusText(texts::connectStatus(name()));

    const std::int16_t code = connect();
    if (code == 0) {
        appendReportText(texts::CONNECT_PASSED_LINE);
        if (receiveTestEnabled()) {
            m_phase = PHASE_RECEIVE;
            m_view.setStatusText(texts::receiveStatus(name()));
        } else if (transmitTestEnabled()) {
            startTransmitPhase();
        } else {
            finish(RESULT_SUCCESS);
        }
    } else if (code == ERR_COM_PORT_NOT_OPENED) {
        const int port = comPort;
        appendReportText(texts::portLine(port));
        finish(RESULT_PORT_FAILED);
        m_view.showPortFailure(port);
    } else {
        appendReportText(texts::CONNECT_FAILED_LINE);
        finish(RESULT_NO_HARDWARE);
    }
}

void Test::startTransmitPhase() {
    if (sendTestMessage()) {
        m_phase = PHASE_TRANSMIT;
        m_view.setStatusText(texts::transmitStatus(name()));
    }
}

void Test::receive(const std::uint8_t* aData, std::int32_t aLength) {
    AutoMutex lock(testLock);
    if ((m_phase != PHASE_RECEIVE && m_phase != PHASE_TRANSMIT) || aData == nullptr || aLength <= 0) {
        return;
    }
    const auto length = static_cast<std::uint32_t>(aLength);
    if (!m_reply) {
        m_reply = createMessage(m_bus.protocol(), aData, length);
    } else {
        m_reply->append(aData, length);
    }
    if (!m_reply || !m_reply->isValid()) {
        return; // nothing usable, or an incomplete reply that waits for the next buffer
    }
    if (m_phase == PHASE_RECEIVE && accepts(m_definition.isReceiveReply, *m_reply)) {
        appendReportText(texts::RECEIVE_PASSED_LINE);
        if (transmitTestEnabled()) {
            startTransmitPhase();
        } else {
            finish(RESULT_SUCCESS);
        }
    } else if (m_phase == PHASE_TRANSMIT && accepts(m_definition.isTransmitReply, *m_reply)) {
        appendReportText(texts::TRANSMIT_PASSED_LINE);
        finish(RESULT_SUCCESS);
    }
    // Accepted or not, a complete message is done with.
    m_reply.reset();
}

std::int16_t Test::connect() {
    try {
        return m_bus.connect(comPort, m_definition.protocol);
    } catch (...) {
        return ERR_DLL_NOT_INITIALIZED;
    }
}

bool Test::accepts(TestDefinition::Rule aRule, const Message& aMessage) {
    try {
        return aRule(aMessage);
    } catch (...) {
        return false;
    }
}

bool Test::sendTestMessage() {
    if (!m_testMessage) {
        return true;
    }
    try {
        m_testMessage->prepareToSend(m_bus);
        m_bus.sendMessage(m_testMessage->createBuffer(), static_cast<std::int32_t>(m_testMessage->length()));
        return true;
    } catch (...) {
        appendReportText(texts::TRANSMIT_FAILED_LINE);
        finish(RESULT_TRANSMIT_FAILED);
        return false;
    }
}

void Test::retransmit() {
    AutoMutex lock(testLock);
    if (m_phase == PHASE_TRANSMIT) {
        sendTestMessage();
    }
}

void Test::timeout() {
    AutoMutex lock(testLock);
    if (!m_running) {
        return;
    }
    switch (m_phase) {
    case PHASE_CONNECT:
        appendReportText(texts::CONNECT_FAILED_LINE);
        finish(RESULT_NO_HARDWARE);
        break;
    case PHASE_RECEIVE:
        appendReportText(texts::RECEIVE_FAILED_LINE);
        finish(RESULT_RECEIVE_FAILED);
        break;
    case PHASE_TRANSMIT:
        appendReportText(texts::TRANSMIT_FAILED_LINE);
        finish(RESULT_TRANSMIT_FAILED);
        break;
    default:
        break;
    }
}

void Test::cancel() {
    AutoMutex lock(testLock);
    if (m_running) {
        finish(RESULT_CANCELED);
    }
}

void Test::finish(int aResult) {
    if (aResult != RESULT_CANCELED) {
        appendReportText(texts::stopLine(name()));
    }
    m_phase = PHASE_IDLE;
    m_running = false;
    m_result = aResult;
    try {
        m_bus.disconnect();
    } catch (...) {
    }
    m_reply.reset();
}

bool Test::isDone() const {
    AutoMutex lock(testLock);
    return !m_running;
}

int Test::result() const {
    AutoMutex lock(testLock);
    return m_result;
}

} // namespace selftest
