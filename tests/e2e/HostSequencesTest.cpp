// The call sequences public RP1210 hosts make around their core jobs, as tables: each step a call and
// what the host goes on only if it answers. A host that stops at a step it did not expect is what these
// catch: a rate it tries first refused where another adapter takes it, a command answered 143.
#include "CableFixture.h"
#include "J1939Layout.h"

#include <string>
#include <utility>
#include <vector>

namespace {

using e2e::Bytes;

enum class Call { Connect, Disconnect, Command, Speed, LastError };

struct Step {
    Call call;
    const char* protocol = nullptr; // Connect: the protocol string
    short number = 0;               // Command: its number
    Bytes data{};                   // Command: its data
    short answer = 0;               // what the host expects (Connect: 0 for any client id)
    const char* text = "";          // Speed: the rate as text; LastError: words the sentence holds
};

struct Sequence {
    const char* host;
    std::vector<Step> steps;
};

// The steps, as the tables below write them.
Step connects(const char* p_protocol) {
    return {Call::Connect, p_protocol, 0, {}, 0, ""};
}
Step refused(const char* p_protocol, short p_answer) {
    return {Call::Connect, p_protocol, 0, {}, p_answer, ""};
}
Step disconnects() {
    return {Call::Disconnect, nullptr, 0, {}, 0, ""};
}
Step commands(short p_number, Bytes p_data = {}) {
    return {Call::Command, nullptr, p_number, std::move(p_data), 0, ""};
}
Step speedIs(const char* p_text) {
    return {Call::Speed, nullptr, 0, {}, 0, p_text};
}
Step lastErrorSays(short p_code, const char* p_words) {
    return {Call::LastError, nullptr, 0, {}, p_code, p_words};
}

// A service tool's NAME, least significant byte first, behind its address.
Bytes claimData(std::uint8_t p_address) {
    Bytes data{p_address};
    const Bytes name = e2e::nameBytes(0x8000'0000'0A00'1234ULL);
    data.insert(data.end(), name.begin(), name.end());
    return data;
}

const Sequence SEQUENCES[] = {
    // A connect that tries automatic rate detection first, then the rates it knows, then the bare name.
    {"rate prober",
     {connects("J1939:Baud=Auto"), speedIs("250000"), disconnects(),
      refused("J1939:Baud=500", ERR_INVALID_PROTOCOL), lastErrorSays(ERR_INVALID_PROTOCOL, "250"),
      connects("J1939:Baud=250"), disconnects(), connects("J1939"), speedIs("250000"), disconnects()}},
    // A diagnostic program: claim, echo and pass-all, then the speed it shows, the link it is on, and
    // a bound on its blocking reads.
    {"diagnostic program",
     {connects("J1939:Baud=Auto,Channel=1"), commands(RP1210_Protect_J1939_Address, claimData(0xF9)),
      commands(RP1210_Echo_Transmitted_Messages, {1}), commands(RP1210_Set_All_Filters_States_to_Pass),
      speedIs("250000"), commands(RP1210_Get_Wireless_State, {0xEE}),
      commands(RP1210_Set_BlockTimeout, {10, 10}), commands(RP1210_Set_Message_Receive, {1}),
      commands(RP1210_Release_J1939_Address, {0xF9}), disconnects()}},
    // A CAN logger with the rate in bit/s and its channel, in either order; another rate refused.
    {"CAN logger",
     {refused("CAN:Baud=500000,Channel=1", ERR_INVALID_PROTOCOL), connects("CAN:Channel=1,Baud=250000"),
      commands(RP1210_Set_CAN_Filter_Type, {0}), commands(RP1210_Set_All_Filters_States_to_Pass),
      speedIs("250000"), commands(RP1210_Flush_Tx_Rx_Buffers), disconnects()}},
    // A J1708 monitor: the checksum mode and the rate it reads back.
    {"J1708 monitor",
     {connects("J1708:Baud=Auto"), commands(RP1210_Set_J1708_Mode, {0}),
      commands(RP1210_Set_All_Filters_States_to_Pass), speedIs("9600"), disconnects()}},
};

class HostSequencesTest : public e2e::CableTest {};

TEST_F(HostSequencesTest, EveryStepOfEachHostsSequenceAnswersAsTheHostGoesOn) {
    start();
    for (const Sequence& sequence : SEQUENCES) {
        SCOPED_TRACE(sequence.host);
        short client = -1;
        for (std::size_t i = 0; i < sequence.steps.size(); ++i) {
            const Step& step = sequence.steps[i];
            SCOPED_TRACE("step " + std::to_string(i));
            switch (step.call) {
            case Call::Connect: {
                const short got = connect(1, step.protocol);
                if (step.answer == 0) {
                    ASSERT_LT(got, 128) << step.protocol;
                    client = got;
                } else {
                    ASSERT_EQ(got, step.answer) << step.protocol;
                }
                break;
            }
            case Call::Disconnect:
                ASSERT_EQ(rp->clientDisconnect(client), 0);
                client = -1;
                break;
            case Call::Command: {
                Bytes data = step.data;
                ASSERT_EQ(command(client, step.number, data), step.answer) << "command " << step.number;
                break;
            }
            case Call::Speed: {
                char text[17] = {};
                ASSERT_EQ(rp->sendCommand(RP1210_Get_Protocol_Connection_Speed, client, text, sizeof text),
                          0);
                EXPECT_STREQ(text, step.text);
                break;
            }
            case Call::LastError: {
                // A refused connect has no client: any id not connected gets its reason.
                int sub = 0;
                char text[80] = {};
                ASSERT_EQ(rp->getLastErrorMsg(step.answer, &sub, text, 0), 0);
                EXPECT_NE(std::string(text).find(step.text), std::string::npos) << text;
                break;
            }
            }
        }
    }
}

} // namespace
