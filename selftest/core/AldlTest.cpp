#include "selftest/core/AldlTest.h"

#include "selftest/core/AldlMessage.h"
#include "selftest/core/Bus.h"

#include <algorithm>
#include <string_view>

namespace selftest {

namespace {
constexpr std::string_view TRANSMIT_REPLY = "K-H/KORVELAN";
} // namespace

AldlTest::AldlTest(RunnerView& aView) : Test(aView) {
    auto message = std::make_unique<AldlMessage>();
    message->setData({'K', 'H', 'Q'});
    m_testMessage = std::move(message);
}

std::string AldlTest::name() const {
    return "ALDL";
}

std::int16_t AldlTest::connect() {
    try {
        return Bus::getInstance().connect(comPort, "ALDL");
    } catch (...) {
        return ERR_DLL_NOT_INITIALIZED;
    }
}

bool AldlTest::isReceiveReply(const Message& aMessage) const {
    try {
        const auto* message = dynamic_cast<const AldlMessage*>(&aMessage);
        if (message == nullptr) {
            return false;
        }
        std::vector<std::uint8_t> data;
        message->getData(data);
        return data.size() >= 7 && std::all_of(data.begin() + 3, data.begin() + 7,
                                               [](std::uint8_t aByte) { return aByte == '0'; });
    } catch (...) {
        return false;
    }
}

bool AldlTest::isTransmitReply(const Message& aMessage) const {
    try {
        const auto* message = dynamic_cast<const AldlMessage*>(&aMessage);
        if (message == nullptr) {
            return false;
        }
        std::vector<std::uint8_t> data;
        message->getData(data);
        return data.size() >= TRANSMIT_REPLY.size() &&
               std::equal(TRANSMIT_REPLY.begin(), TRANSMIT_REPLY.end(), data.begin());
    } catch (...) {
        return false;
    }
}

} // namespace selftest
