#include "LinkCodec.h"
#include "CanFrame.h"
#include "FrameAssembler.h"
#include "errors/InvalidParameter.h"

#include <gtest/gtest.h>

using cablesim::Bytes;

namespace {

struct Example {
    const char* name;
    std::uint8_t type;
    Bytes payload;
    Bytes wire;
};

Bytes fifteen() {
    Bytes payload(13, 0x01);
    payload[0] = 0xFF;
    return payload;
}

std::vector<cablesim::LinkFrame> feed(cablesim::FrameAssembler& p_assembler, const Bytes& p_bytes) {
    std::vector<cablesim::LinkFrame> frames;
    for (const std::uint8_t byte : p_bytes) {
        if (auto frame = p_assembler.push(byte)) {
            frames.push_back(std::move(*frame));
        }
    }
    return frames;
}

} // namespace

TEST(LinkCodec, WorkedExamplesByteForByteBothWays) {
    const std::vector<Example> examples{
        {"type 1", 1, {0x81, 0x02}, {0xC2, 0x02, 0x02, 0x01, 0x02}},
        {"set mode 2", 31, {0x00, 0x02}, {0xFE, 0x02, 0x00, 0x00, 0x02}},
        {"set mode 0", 31, {0x00, 0x00}, {0xFE, 0x02, 0x00, 0x00, 0x00}},
        {"version request", 31, {0x03}, {0xFE, 0x01, 0x00, 0x03}},
        {"fixed",
         0,
         fifteen(),
         {0xA0, 0x00, 0x7F, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01}},
    };
    for (const Example& example : examples) {
        SCOPED_TRACE(example.name);
        EXPECT_EQ(cablesim::encodeFrame(example.type, example.payload), example.wire);
        cablesim::FrameAssembler assembler;
        const auto frames = feed(assembler, example.wire);
        ASSERT_EQ(frames.size(), 1U);
        EXPECT_EQ(frames[0].type, example.type);
        EXPECT_EQ(frames[0].payload, example.payload);
        EXPECT_EQ(frames[0].wire, example.wire);
    }
}

TEST(LinkCodec, LongPlainFrameHeaderAndLength) {
    Bytes payload(200);
    for (std::size_t i = 0; i < payload.size(); ++i) {
        payload[i] = static_cast<std::uint8_t>(i * 37 + 5);
    }
    const Bytes wire = cablesim::encodeFrame(2, payload);
    ASSERT_EQ(wire.size(), 231U);
    EXPECT_EQ(wire[0], 0xC5);
    EXPECT_EQ(wire[1], 0x48);
    for (std::size_t i = 1; i < wire.size(); ++i) {
        ASSERT_LT(wire[i], 0x80) << "byte " << i;
    }
}

TEST(LinkCodec, RoundTripEveryLengthAndType) {
    for (std::size_t length = 1; length <= 255; ++length) {
        Bytes payload(length);
        for (std::size_t i = 0; i < length; ++i) {
            payload[i] = static_cast<std::uint8_t>((i * 151 + length * 7) ^ (i % 3 == 0 ? 0x80 : 0x00));
        }
        for (const std::uint8_t type :
             {std::uint8_t{1}, std::uint8_t{2}, std::uint8_t{17}, std::uint8_t{31}}) {
            const Bytes wire = cablesim::encodeFrame(type, payload);
            ASSERT_EQ(wire.size(), 2 + (length + 6) / 7 + length);
            cablesim::FrameAssembler assembler;
            const auto frames = feed(assembler, wire);
            ASSERT_EQ(frames.size(), 1U) << "length " << length;
            ASSERT_EQ(frames[0].payload, payload) << "length " << length;
            ASSERT_EQ(frames[0].type, type);
        }
    }
}

TEST(LinkCodec, RefusesFramesThatCannotBeBuilt) {
    EXPECT_THROW(cablesim::encodeFrame(1, {}), InvalidParameter);
    EXPECT_THROW(cablesim::encodeFrame(2, Bytes(256, 1)), InvalidParameter);
    EXPECT_THROW(cablesim::encodeFrame(0, Bytes(12, 1)), InvalidParameter);
    EXPECT_THROW(cablesim::encodeFrame(32, {1}), InvalidParameter);
    EXPECT_FALSE(cablesim::unpackPayload(0, {1, 2}));
    EXPECT_FALSE(cablesim::unpackPayload(2, {0, 0, 1, 2, 3})); // 3 data bytes need one group byte
}

TEST(FrameAssembler, ResynchronisesOnNoiseStartBytesAndEmptyFrames) {
    cablesim::FrameAssembler assembler;
    // Leading noise, a frame abandoned by a new start byte, a length-0 frame, then a good one.
    const Bytes stream{0x05, 0x13, 0xC2, 0x02, 0x02, 0xC2, 0x00, 0xFE, 0x02, 0x00, 0x02, 0x02};
    const auto frames = feed(assembler, stream);
    ASSERT_EQ(frames.size(), 1U);
    EXPECT_EQ(frames[0].type, 31);
    EXPECT_EQ(frames[0].payload, (Bytes{0x02, 0x02}));
    EXPECT_EQ(assembler.droppedFrames(), 2U);
}

TEST(FrameAssembler, TypedTypeZeroIsAccepted) {
    cablesim::FrameAssembler assembler;
    const auto frames = feed(assembler, cablesim::encodeTypedFrame(0, fifteen()));
    ASSERT_EQ(frames.size(), 1U);
    EXPECT_EQ(frames[0].type, 0);
    EXPECT_EQ(frames[0].payload, fifteen());
}

TEST(CanFrame, PayloadLayoutBothDirections) {
    // Priority 6, PGN 0xFEF1, source 0: bytes C7 FA F1 00, count, data, FF padding.
    const cablesim::CanFrame frame{0x18FEF100, {1, 2, 3}};
    const Bytes payload{0xC7, 0xFA, 0xF1, 0x00, 3, 1, 2, 3, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(frame.toPayload(), payload);
    const auto back = cablesim::CanFrame::fromPayload(payload);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->id, frame.id);
    EXPECT_EQ(back->data, frame.data);
    EXPECT_EQ(back->pgn(), 0xFEF1U);
    EXPECT_EQ(back->destination(), 0xFF);

    // PDU1 (PF 0xEF): the destination is the PGN's low byte; bits 4..2 of byte 1 are ignored.
    const auto pdu1 = cablesim::CanFrame::fromPayload({0xC7, 0x7B, 0x21, 0x00, 8, 0, 0, 0, 0, 0, 0, 0, 0});
    ASSERT_TRUE(pdu1);
    EXPECT_EQ(pdu1->pgn(), 0xEF00U);
    EXPECT_EQ(pdu1->destination(), 0x21);
    EXPECT_EQ(pdu1->priority(), 6);
    EXPECT_EQ(cablesim::CanFrame::j1939(6, 0xEF00, 0x00, 0x21, {}).id, pdu1->id);
}

TEST(LinkCodec, J1708Checksum) {
    EXPECT_EQ(cablesim::j1708Checksum({0x80, 0x54, 0x10}), 0x1C);
    EXPECT_EQ(cablesim::j1708Checksum({182, 254, 128, 2, 108, 125}), 0xE1);
}
