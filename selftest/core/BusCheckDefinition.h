#pragma once

#include "selftest/core/Message.h"

#include <memory>

namespace selftest {

// What makes the test of one bus, as data: its label, the RP1210 protocol it connects with, the
// message its transmit test sends and the two acceptance rules. One BusCheck runs any of them.
//
// A rule is given a complete received message of whatever class the connection's protocol made and
// answers whether it passes. A rule first requires its own message class. It may raise (an accessor
// of a message too short, a J1939 group with a data page bit): the BusCheck takes that as a refusal.
struct BusCheckDefinition {
    using MessageMaker = std::unique_ptr<Message> (*)();
    using Rule = bool (*)(const Message& p_message);

    const char* name;         // the bus label: report lines, status line, settings key ("ATA")
    const char* protocol;     // the protocol string of the connect ("J1708")
    MessageMaker testMessage; // builds the message that the transmit test sends
    Rule isReceiveReply;      // the receive test's rule: some traffic of the expected kind
    Rule isTransmitReply;     // the transmit test's rule: the answer to the test message
};

// The three buses of the cable, in the order a run tests them.
extern const BusCheckDefinition ATA_CHECK;   // J1708: MID 172 asks for parameter 240, MID 128 answers
extern const BusCheckDefinition ALDL_CHECK;  // escape, "KHQ"; the module answers "K-H/KORVELAN"
extern const BusCheckDefinition J1939_CHECK; // group 0xFF22 from 249 to 33; group 0xFFF9 from 33 to all

} // namespace selftest
