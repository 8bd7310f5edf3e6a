#include "adapter/link/LinkFrame.h"
#include "adapter/link/FrameAssembler.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using velkorrp::FrameAssembler;
using velkorrp::LinkFrame;
using Bytes = std::vector<std::uint8_t>;

namespace {

Bytes patterned(std::size_t p_length) {
    Bytes bytes(p_length);
    for (std::size_t i = 0; i < p_length; ++i) {
        bytes[i] = static_cast<std::uint8_t>(i * 37 + 0x81); // both halves of the byte range
    }
    return bytes;
}

// Every frame the assembler yields for p_line, as (type, payload).
std::vector<std::pair<std::uint8_t, Bytes>> assemble(const Bytes& p_line) {
    FrameAssembler assembler;
    std::vector<std::pair<std::uint8_t, Bytes>> frames;
    for (const std::uint8_t byte : p_line) {
        if (assembler.push(byte)) {
            frames.emplace_back(assembler.frame().type, assembler.frame().payload);
        }
    }
    return frames;
}

} // namespace

TEST(LinkFrameTest, WorkedExamples) {
    Bytes fixedPayload(13, 0x01);
    fixedPayload[0] = 0xFF;
    const struct {
        std::uint8_t type;
        Bytes payload;
        Bytes line;
    } cases[] = {
        {1, {0x81, 0x02}, {0xC2, 0x02, 0x02, 0x01, 0x02}},
        {31, {0x00, 0x02}, {0xFE, 0x02, 0x00, 0x00, 0x02}},
        {31, {0x00, 0x00}, {0xFE, 0x02, 0x00, 0x00, 0x00}},
        {31, {0x03}, {0xFE, 0x01, 0x00, 0x03}},
        {0,
         fixedPayload,
         {0xA0, 0x00, 0x7F, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LinkFrame::buildFrame(c.type, c.payload), c.line) << "type " << int{c.type};
        const auto frames = assemble(c.line);
        ASSERT_EQ(frames.size(), 1U);
        EXPECT_EQ(frames[0].first, c.type);
        EXPECT_EQ(frames[0].second, c.payload);
    }
}

TEST(LinkFrameTest, LongPayloadCarriesBitSevenOfLengthInHeader) {
    const Bytes payload = patterned(200);
    const Bytes line = LinkFrame::buildFrame(2, payload);
    ASSERT_EQ(line.size(), 231U);
    EXPECT_EQ(line[0], 0xC5);
    EXPECT_EQ(line[1], 0x48);
    for (std::size_t i = 1; i < line.size(); ++i) {
        EXPECT_LT(line[i], 0x80) << "byte " << i;
    }
}

TEST(LinkFrameTest, BuildRefusesWhatCannotBeFramed) {
    const struct {
        std::uint8_t type;
        std::size_t length;
    } cases[] = {
        {1, 0},   // nothing to pack
        {2, 256}, // the length field has 8 bits
        {32, 4},  // the header has 5 type bits
        {0, 12},  // a fixed frame is always 13 payload bytes
        {0, 14},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(LinkFrame::buildFrame(c.type, patterned(c.length)).empty())
            << "type " << int{c.type} << " length " << c.length;
    }
    EXPECT_EQ(LinkFrame::buildFrame(2, patterned(255)).size(), 2U + 37U + 255U);
}

TEST(LinkFrameTest, EveryLengthSurvivesPackAndUnpack) {
    Bytes packed;
    Bytes unpacked;
    for (std::size_t length = 1; length <= 255; ++length) {
        for (const std::uint8_t fill : {std::uint8_t{0x00}, std::uint8_t{0xFF}}) {
            Bytes payload = patterned(length);
            payload[length - 1] = fill; // the last byte of a run is the lowest group bit
            ASSERT_TRUE(LinkFrame::packPayload(payload, packed));
            const std::size_t groups = LinkFrame::groupCount(length);
            ASSERT_EQ(packed.size(), groups + length);
            ASSERT_TRUE(LinkFrame::unpackPayload(groups, packed, unpacked));
            ASSERT_EQ(unpacked, payload) << "length " << length;
        }
    }
    EXPECT_FALSE(LinkFrame::packPayload({}, packed));
    EXPECT_TRUE(packed.empty());
}

TEST(LinkFrameTest, UnpackRefusesGroupsThatDoNotFitTheData) {
    const struct {
        std::size_t groups;
        Bytes bytes;
    } cases[] = {
        {0, {0x01, 0x02}},                                  // no group byte
        {3, {0x00, 0x00}},                                  // fewer bytes than groups
        {1, {0x00}},                                        // a group and no data
        {2, {0x00, 0x00, 0x01, 0x02}},                      // r = 2: two groups describe 9 bytes
        {2, {0x00, 0x00, 1, 2, 3, 4, 5, 6, 7}},             // r = 0: two groups describe 14 bytes
        {3, {0x00, 0x00, 0x00, 1, 2, 3, 4, 5, 6, 7, 8, 9}}, // r = 2: three groups describe 16 bytes
    };
    Bytes payload{0x55};
    for (const auto& c : cases) {
        EXPECT_FALSE(LinkFrame::unpackPayload(c.groups, c.bytes, payload)) << "groups " << c.groups;
        EXPECT_TRUE(payload.empty());
    }
}

TEST(LinkFrameTest, EveryLengthSurvivesTheLineWithAndWithoutGarbage) {
    const Bytes garbage{0x00, 0x13, 0x7F, 0x05};
    FrameAssembler assembler;
    for (const bool withGarbage : {false, true}) {
        for (std::size_t length = 1; length <= 255; ++length) {
            const std::uint8_t type =
                length == 13 && withGarbage ? 0 : static_cast<std::uint8_t>(1 + length % 31);
            const Bytes payload = patterned(length);
            Bytes line = withGarbage ? garbage : Bytes{};
            const Bytes frame = LinkFrame::buildFrame(type, payload);
            line.insert(line.end(), frame.begin(), frame.end());
            int completed = 0;
            for (std::size_t i = 0; i < line.size(); ++i) {
                if (assembler.push(line[i])) {
                    ++completed;
                    ASSERT_EQ(i, line.size() - 1) << "frame ended early, length " << length;
                    EXPECT_EQ(assembler.frame().type, type);
                    ASSERT_EQ(assembler.frame().payload, payload) << "length " << length;
                }
            }
            ASSERT_EQ(completed, 1) << "length " << length;
        }
    }
}
