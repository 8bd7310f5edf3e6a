#pragma once

#include "selftest/core/Test.h"

namespace selftest {

// The ATA bus (J1708): asks MID 172 for parameter 240 and expects MID 128 to answer.
class J1708Test : public Test {
public:
    explicit J1708Test(RunnerView& aView);
    std::string name() const override;

protected:
    std::int16_t connect() override;
    bool isReceiveReply(const Message& aMessage) const override;
    bool isTransmitReply(const Message& aMessage) const override;
};

} // namespace selftest
