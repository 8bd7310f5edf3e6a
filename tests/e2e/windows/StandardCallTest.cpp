// The 32-bit DLL's exports as a 32-bit host calls them: through a standard-call pointer, the caller
// pushes the arguments and the function removes them. A function built with another convention
// leaves them on the stack, and the host, whose compiler trusts the convention, goes on with its
// stack pointer off by that much (a crash, or worse, a little later). The calls are made from
// assembly so that nothing of the compiler's own bookkeeping hides the difference.
#if defined(__i386__)

#include "CableFixture.h"
#include "Markers.h"

#include <cstdint>
#include <functional>
#include <future>
#include <string>
#include <vector>

// Calls p_function with the p_count 32-bit arguments in p_arguments pushed last to first, as a
// standard-call caller does, stores its result (EAX) in *p_result and returns by how many bytes the
// stack pointer after the call differs from before the pushes: 0 when the function removed its own
// arguments, minus four per argument when it left them to the caller.
extern "C" int velkorStackDriftOfCall(const void* p_function, const std::uint32_t* p_arguments, int p_count,
                                      std::uint32_t* p_result);

asm(R"(
    .text
    .globl _velkorStackDriftOfCall
_velkorStackDriftOfCall:
    pushl %ebp
    movl %esp, %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    movl 8(%ebp), %eax
    movl 12(%ebp), %edx
    movl 16(%ebp), %ecx
    movl %esp, %esi
1:  testl %ecx, %ecx
    jz 2f
    decl %ecx
    pushl (%edx,%ecx,4)
    jmp 1b
2:  call *%eax
    movl 20(%ebp), %ecx
    movl %eax, (%ecx)
    movl %esp, %eax
    subl %esi, %eax
    movl %esi, %esp
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    ret
)");

namespace {

using e2e::Bytes;
using e2e::CableTest;
using namespace std::chrono_literals;

// A caller-cleans function: what the check must tell apart from the exports.
extern "C" int __cdecl callerCleansTwo(int p_a, int p_b) {
    return p_a + p_b;
}

std::uint32_t slot(const void* p_pointer) {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p_pointer));
}
std::uint32_t slot(int p_value) {
    return static_cast<std::uint32_t>(p_value);
}

struct Call {
    std::string name;
    const void* function;
    std::vector<std::uint32_t> arguments;
};

struct Outcome {
    int drift;
    short result;
};

Outcome measure(const Call& p_call) {
    std::uint32_t result = 0;
    const int drift = velkorStackDriftOfCall(p_call.function, p_call.arguments.data(),
                                             static_cast<int>(p_call.arguments.size()), &result);
    return {drift, static_cast<short>(result & 0xFFFFU)};
}

void expectStackKept(const Call& p_call, const Outcome& p_outcome) {
    EXPECT_EQ(p_outcome.drift, 0) << p_call.name << " left " << -p_outcome.drift << " bytes of its "
                                  << 4 * p_call.arguments.size() << " argument bytes on the caller's stack";
}

// Makes p_call and returns its result as the export's short; the stack must be as it was.
short callChecked(const Call& p_call) {
    const Outcome outcome = measure(p_call);
    expectStackKept(p_call, outcome);
    return outcome.result;
}

TEST(StandardCallCheck, SeesArgumentsThatACallerCleansFunctionLeaves) {
    std::uint32_t result = 0;
    const std::uint32_t arguments[] = {2, 3};
    EXPECT_EQ(velkorStackDriftOfCall(reinterpret_cast<const void*>(&callerCleansTwo), arguments, 2, &result), -8);
    EXPECT_EQ(result, 5u);
}

class StandardCallTest : public CableTest {};

// Each export, on its working path with a connected client and on an error path, through the
// standard-call pointer a 32-bit host uses.
TEST_F(StandardCallTest, EveryExportRemovesItsOwnArguments) {
    start();
    const auto address = [](auto p_function) { return reinterpret_cast<const void*>(p_function); };
    char major[1], minor[1], apiMajor[1], apiMinor[1];
    EXPECT_EQ(callChecked({"RP1210_ReadVersion", address(rp->readVersion),
                           {slot(major), slot(minor), slot(apiMajor), slot(apiMinor)}}),
              0);
    char text[80];
    EXPECT_EQ(callChecked({"RP1210_GetErrorMsg", address(rp->getErrorMsg), {slot(ERR_INVALID_CLIENT_ID), slot(text)}}),
              0);
    EXPECT_EQ(callChecked({"RP1210_ClientConnect", address(rp->clientConnect),
                           {slot(nullptr), slot(99), slot("J1939"), slot(0), slot(0), slot(0)}}),
              ERR_INVALID_DEVICE);
    const short client = callChecked({"RP1210_ClientConnect", address(rp->clientConnect),
                                      {slot(nullptr), slot(1), slot("J1939"), slot(0), slot(0), slot(0)}});
    ASSERT_EQ(client, 0);
    EXPECT_EQ(callChecked({"RP1210_SendCommand", address(rp->sendCommand),
                           {slot(RP1210_Set_All_Filters_States_to_Pass), slot(client), slot(nullptr), slot(0)}}),
              0);
    Bytes message = e2e::markers::j1939Message(7);
    EXPECT_EQ(callChecked({"RP1210_SendMessage", address(rp->sendMessage),
                           {slot(client), slot(message.data()), slot(static_cast<int>(message.size())), slot(0),
                            slot(1)}}),
              0);
    EXPECT_TRUE(cable->waitForFrame(
        [](const cablesim::ReceivedFrame& p_frame) { return e2e::markers::sentNumber(p_frame.type, p_frame.payload) == 7u; },
        2000ms).has_value());
    // A blocking read, made on a thread of its own: it returns with the frame the cable sends; a
    // read still waiting at the deadline is ended by the disconnect.
    char buffer[64];
    const Call read{"RP1210_ReadMessage", address(rp->readMessage),
                    {slot(client), slot(buffer), slot(static_cast<int>(sizeof buffer)), slot(1)}};
    auto reading = std::async(std::launch::async, [&] { return measure(read); });
    cable->sendFrame(0, e2e::markers::j1939Payload(8));
    if (reading.wait_for(5s) != std::future_status::ready) {
        rp->clientDisconnect(client);
    }
    const Outcome readOutcome = reading.get();
    expectStackKept(read, readOutcome);
    ASSERT_GT(readOutcome.result, 0) << "the read did not return the cable's frame";
    EXPECT_EQ(e2e::markers::j1939Read(Bytes(buffer, buffer + readOutcome.result)), 8u);
    EXPECT_EQ(callChecked({"RP1210_GetHardwareStatus",
                           address(rp->getHardwareStatus),
                           {slot(client), slot(buffer), slot(static_cast<int>(sizeof buffer)), slot(0)}}),
              0);
    char api[17], dll[17], firmware[17];
    EXPECT_EQ(callChecked({"RP1210_ReadDetailedVersion",
                           address(rp->readDetailedVersion),
                           {slot(client), slot(api), slot(dll), slot(firmware)}}),
              0);
    int sub = 0;
    EXPECT_EQ(callChecked({"RP1210_GetLastErrorMsg",
                           address(rp->getLastErrorMsg),
                           {slot(ERR_INVALID_DEVICE), slot(&sub), slot(text), slot(client)}}),
              0);
    EXPECT_EQ(
        callChecked(
            {"RP1210_Ioctl", address(rp->ioctl), {slot(client), slot(1), slot(nullptr), slot(nullptr)}}),
        ERR_COMMAND_NOT_SUPPORTED);
    EXPECT_EQ(callChecked({"RP1210_ClientDisconnect", address(rp->clientDisconnect), {slot(client)}}), 0);
    EXPECT_EQ(callChecked({"RP1210_ClientDisconnect", address(rp->clientDisconnect), {slot(client)}}),
              ERR_INVALID_CLIENT_ID);
}

} // namespace

#endif
