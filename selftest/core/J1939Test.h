#pragma once

#include "selftest/core/Test.h"

namespace selftest {

// The J1939 bus: sends group 0xFF22 from 249 to 33 and expects group 0xFFF9 from 33 to all.
class J1939Test : public Test {
public:
    explicit J1939Test(RunnerView& aView);
    std::string name() const override;

protected:
    std::int16_t connect() override;
    bool isReceiveReply(const Message& aMessage) const override;
    bool isTransmitReply(const Message& aMessage) const override;
};

} // namespace selftest
