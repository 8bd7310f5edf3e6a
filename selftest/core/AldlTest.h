#pragma once

#include "selftest/core/Test.h"

namespace selftest {

// The ALDL link: sends escape, then "KHQ", and expects the module's "K-H/KORVELAN" reply.
class AldlTest : public Test {
public:
    explicit AldlTest(RunnerView& aView);
    std::string name() const override;

protected:
    std::int16_t connect() override;
    bool isReceiveReply(const Message& aMessage) const override;
    bool isTransmitReply(const Message& aMessage) const override;
};

} // namespace selftest
