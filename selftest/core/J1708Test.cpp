#include "selftest/core/J1708Test.h"

#include "selftest/core/Bus.h"
#include "selftest/core/J1708Message.h"

namespace selftest {

namespace {
constexpr std::uint8_t REQUEST_MID = 172;
constexpr std::uint8_t REPLY_MID = 128;
constexpr std::uint8_t REPLY_FIRST_DATA = 240;
} // namespace

J1708Test::J1708Test(RunnerView& aView) : Test(aView) {
    auto message = std::make_unique<J1708Message>();
    message->setMID(REQUEST_MID);
    message->setData({128, 240, 128});
    m_testMessage = std::move(message);
}

std::string J1708Test::name() const {
    return "ATA";
}

std::int16_t J1708Test::connect() {
    try {
        return Bus::getInstance().connect(comPort, "J1708");
    } catch (...) {
        return ERR_DLL_NOT_INITIALIZED;
    }
}

bool J1708Test::isReceiveReply(const Message& aMessage) const {
    try {
        const auto* message = dynamic_cast<const J1708Message*>(&aMessage);
        return message != nullptr && message->getMID() == REPLY_MID;
    } catch (...) {
        return false;
    }
}

bool J1708Test::isTransmitReply(const Message& aMessage) const {
    try {
        const auto* message = dynamic_cast<const J1708Message*>(&aMessage);
        if (message == nullptr || message->getMID() != REPLY_MID) {
            return false;
        }
        std::vector<std::uint8_t> data;
        message->getData(data);
        return !data.empty() && data[0] == REPLY_FIRST_DATA;
    } catch (...) {
        return false;
    }
}

} // namespace selftest
