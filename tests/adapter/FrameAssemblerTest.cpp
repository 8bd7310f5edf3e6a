#include "adapter/link/FrameAssembler.h"
#include "adapter/link/LinkFrame.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

using velkorrp::FrameAssembler;
using velkorrp::LinkFrame;
using Bytes = std::vector<std::uint8_t>;
using Frames = std::vector<std::pair<int, Bytes>>;

namespace {

Frames assemble(const Bytes& p_line) {
    FrameAssembler assembler;
    Frames frames;
    for (const std::uint8_t byte : p_line) {
        if (assembler.push(byte)) {
            frames.emplace_back(assembler.frame().type, assembler.frame().payload);
        }
    }
    return frames;
}

Bytes join(std::initializer_list<Bytes> p_parts) {
    Bytes all;
    for (const Bytes& part : p_parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

Bytes fixedPayload() {
    return {0xFF, 1, 2, 3, 4, 5, 6, 0x87, 8, 9, 10, 11, 12};
}

} // namespace

TEST(FrameAssemblerTest, LineStreams) {
    const Bytes fixedFrame = LinkFrame::buildFrame(0, fixedPayload());
    const struct {
        const char* name;
        Bytes line;
        Frames expected;
    } cases[] = {
        {"leading bytes without bit 7 are ignored",
         {0x05, 0x13, 0xFE, 0x02, 0x00, 0x02, 0x02},
         {{31, {0x02, 0x02}}}},
        {"a start byte abandons the frame in progress",
         {0xC2, 0x02, 0x02, 0xC4, 0x01, 0x00, 0x33},
         {{2, {0x33}}}},
        {"a typed frame of length 0 is dropped", {0xC2, 0x00, 0xC2, 0x01, 0x01, 0x05}, {{1, {0x85}}}},
        {"bytes after a frame wait for the next start byte",
         {0xC2, 0x01, 0x00, 0x05, 0x01, 0x02, 0x03},
         {{1, {0x05}}}},
        {"typed frame of type 0", {0xC0, 0x01, 0x00, 0x07}, {{0, {0x07}}}},
        {"a fixed frame after a header cut off before its length",
         join({{0xC2}, fixedFrame}),
         {{0, fixedPayload()}}},
        {"a fixed frame after a typed frame cut off in its data",
         join({{0xC2, 0x05, 0x00, 0x01}, fixedFrame, {0xC2, 0x01, 0x00, 0x09}}),
         {{0, fixedPayload()}, {1, {0x09}}}},
        {"a typed frame inside a fixed frame",
         join({{0xA0, 0x00, 0x7F}, {0xFE, 0x01, 0x00, 0x03}}),
         {{31, {0x03}}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(assemble(c.line), c.expected) << c.name;
    }
}

TEST(FrameAssemblerTest, ReusesItsBuffersFromFrameToFrame) {
    FrameAssembler assembler;
    const std::uint8_t* payloadData = nullptr;
    for (std::size_t length = 255; length >= 1; --length) {
        const Bytes line = LinkFrame::buildFrame(2, Bytes(length, 0xA5));
        bool completed = false;
        for (const std::uint8_t byte : line) {
            completed = assembler.push(byte);
        }
        ASSERT_TRUE(completed);
        if (payloadData == nullptr) {
            payloadData = assembler.frame().payload.data();
        }
        ASSERT_EQ(assembler.frame().payload.data(), payloadData)
            << "payload reallocated at length " << length;
    }
}
