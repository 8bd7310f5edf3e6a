// The simulated cable's UDS ECU reached from a real client of the library: a CAN client writes the
// tester's frames (ISO 15765-2 normal fixed addressing, 29-bit) and reads the ECU's answer frame by frame.

#include "CableFixture.h"
#include "EngineEcu.h"
#include "UdsEcu.h"

#include <gtest/gtest.h>

namespace {

using e2e::Bytes;
using namespace std::chrono_literals;

class UdsTest : public e2e::CableTest {
protected:
    void SetUp() override {
        start();
#ifdef _WIN32
        cable->addModule("uds");
#else
        cable->addModule(std::make_unique<cablesim::UdsEcu>());
#endif
        client = connect(1, "CAN");
        ASSERT_GE(client, 0);
        // Only the ECU's answers pass, and a blocking read ends after 5 s without one.
        ASSERT_EQ(command(client, RP1210_Set_Message_Filtering_For_CAN, {1, 0x1F, 0xFF, 0xFF, 0xFF, 0x18, 0xDA, 0xF1, 0x00}), 0);
        ASSERT_EQ(command(client, RP1210_Set_BlockTimeout, {50, 100}), 0);
        ASSERT_TRUE(cable->waitForLinkMode(2, 3000ms));
    }
    // One frame to the ECU: identifier type 1, the identifier, the data.
    void toEcu(const Bytes& p_data) {
        Bytes message{1, 0x18, 0xDA, 0x00, 0xF1};
        message.insert(message.end(), p_data.begin(), p_data.end());
        ASSERT_EQ(send(client, message, 1), 0);
    }
    // The data of the ECU's next frame; empty when none came within the bound.
    Bytes fromEcu() {
        char buffer[64];
        const short n = rp->readMessage(client, buffer, sizeof buffer, 1);
        if (n <= static_cast<short>(rphost::STAMP_SIZE + 5)) {
            return {};
        }
        const Bytes message = body(Bytes(buffer, buffer + n));
        EXPECT_EQ(Bytes(message.begin(), message.begin() + 5), (Bytes{1, 0x18, 0xDA, 0xF1, 0x00}));
        return Bytes(message.begin() + 5, message.end());
    }
    short client = -1;
};

TEST_F(UdsTest, TheVinReadByIdentifierComesInAFirstFrameAndTwoConsecutiveFrames) {
    toEcu({0x03, 0x22, 0xF1, 0x90, 0xCC, 0xCC, 0xCC, 0xCC});
    const Bytes first = fromEcu();
    ASSERT_EQ(first, (Bytes{0x10, 0x14, 0x62, 0xF1, 0x90, '1', 'V', 'K'}));
    toEcu({0x30, 0x00, 0x00, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC});
    Bytes vin(first.begin() + 5, first.end());
    for (std::uint8_t sequence = 1; sequence <= 2; ++sequence) {
        const Bytes consecutive = fromEcu();
        ASSERT_EQ(consecutive.size(), 8u) << "padded to 8 bytes";
        ASSERT_EQ(consecutive[0], 0x20 | sequence);
        vin.insert(vin.end(), consecutive.begin() + 1, consecutive.end());
    }
    vin.resize(cablesim::EngineEcu::VIN.size());
    EXPECT_EQ(vin, Bytes(cablesim::EngineEcu::VIN.begin(), cablesim::EngineEcu::VIN.end()));
}

} // namespace
