// The hardware status layout: the worked examples of adapter/api/HardwareStatus.h, and what a
// buffer of each size gets.

#include "adapter/api/HardwareStatus.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using velkorrp::BusFamily;
using velkorrp::Cable;
using velkorrp::HardwareStatus;
using Bytes = std::vector<std::uint8_t>;

Cable::Status::Bus& bus(Cable::Status& p_status, BusFamily p_family) {
    return p_status.buses[static_cast<std::size_t>(p_family)];
}

Bytes written(const Cable::Status& p_status, std::size_t p_size = HardwareStatus::SIZE) {
    Bytes buffer(p_size, 0xEE);
    EXPECT_TRUE(HardwareStatus::write(p_status, buffer));
    return buffer;
}

Bytes hex(std::initializer_list<int> p_bytes) {
    Bytes bytes;
    bytes.reserve(p_bytes.size());
    for (const int byte : p_bytes) {
        bytes.push_back(static_cast<std::uint8_t>(byte));
    }
    return bytes;
}

TEST(HardwareStatus, EachBusHasItsPlace) {
    Cable::Status status;
    status.located = true;
    status.answering = true;
    status.clients = 1;
    bus(status, BusFamily::J1939) = {true, true, 1};
    // The header's example: one J1939 client of an answering cable, traffic on the bus.
    EXPECT_EQ(written(status), hex({1, 1, 3, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

    Cable::Status every;
    every.located = true;
    every.answering = true;
    every.clients = 10;
    bus(every, BusFamily::J1939) = {true, false, 2};
    bus(every, BusFamily::J1708) = {false, true, 3};
    bus(every, BusFamily::Can) = {true, true, 4};
    bus(every, BusFamily::Aldl) = {true, false, 1};
    EXPECT_EQ(written(every), hex({1, 10, 1, 2, 2, 3, 3, 4, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}));
}

TEST(HardwareStatus, TheDeviceBitNeedsACableThatIsThereAndAnswers) {
    for (const auto& [located, answering, device] :
         {std::tuple{true, true, 1}, std::tuple{true, false, 0}, std::tuple{false, false, 0}}) {
        Cable::Status status;
        status.located = located;
        status.answering = answering;
        EXPECT_EQ(written(status)[0], device) << located << answering;
    }
}

TEST(HardwareStatus, ClientCountsStopAtAByte) {
    Cable::Status status;
    status.clients = 300;
    bus(status, BusFamily::Can).clients = 256;
    const Bytes bytes = written(status);
    EXPECT_EQ(bytes[1], 255);
    EXPECT_EQ(bytes[7], 255);
}

TEST(HardwareStatus, ShortBuffersGetTheFirstPartLongOnesZeros) {
    Cable::Status status;
    status.located = true;
    status.answering = true;
    status.clients = 2;
    bus(status, BusFamily::J1708) = {true, true, 2};
    const Bytes layout = hex({1, 2, 0, 0, 3, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    for (const std::size_t size : {std::size_t{16}, std::size_t{17}, std::size_t{18}, std::size_t{40}}) {
        Bytes wanted = layout;
        wanted.resize(size, 0);
        EXPECT_EQ(written(status, size), wanted) << size;
    }
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{15}}) {
        Bytes buffer(size, 0xEE);
        EXPECT_FALSE(HardwareStatus::write(status, buffer)) << size;
        EXPECT_EQ(buffer, Bytes(size, 0xEE)) << size;
    }
}

} // namespace
