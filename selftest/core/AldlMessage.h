#pragma once

#include "selftest/core/Message.h"

namespace selftest {

// ALDL message: no header. A reply may arrive over several reads and is complete once it ends with
// carriage return, line feed.
class AldlMessage : public Message {
public:
    AldlMessage(const std::uint8_t* p_data, std::uint32_t p_length);
    AldlMessage();

    bool isValid() const override;
    // Sends the lone byte 27 (escape) on p_adapter as a message of its own, then waits 100 ms.
    void prepareToSend(AdapterLibrary& p_adapter) override;
};

} // namespace selftest
