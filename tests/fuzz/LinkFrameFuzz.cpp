// The link framing under arbitrary bytes from the line.
//
// Laws:
// - every frame the assembler completes rebuilds with LinkFrame::buildFrame to the bytes it came
//   from (start byte to last byte). The one freedom of the wire: bits of the first group byte above
//   the r = L mod 7 bits it carries mean nothing and are compared only where they carry a bit; a
//   typed frame of type 0, which the library accepts but never writes, is compared in typed form;
//   a built frame has exactly one start byte, its first, and a fresh assembler reads it back whole;
//   after any bytes at all, a good frame is read back whole (a start byte always begins a frame);
//   pack then unpack gives the payload back, and packed bytes have bit 7 clear.
#include "FuzzInput.h"

#include "adapter/link/FrameAssembler.h"
#include "adapter/link/LinkFrame.h"

namespace {

using fuzz::Bytes;
using velkorrp::Frame;
using velkorrp::FrameAssembler;
using velkorrp::LinkFrame;

// The typed form of a frame of any type 0 to 31 (buildFrame writes type 0 in fixed form).
Bytes typedForm(std::uint8_t p_type, const Bytes& p_payload) {
    Bytes frame = LinkFrame::buildFrame(p_type == 0 ? 1 : p_type, p_payload);
    if (!frame.empty()) {
        frame[0] = static_cast<std::uint8_t>((frame[0] & ~0x3EU) | (static_cast<unsigned>(p_type) << 1));
    }
    return frame;
}

void checkRebuilds(const Bytes& p_wire, const Frame& p_frame) {
    FUZZ_CHECK(!p_frame.payload.empty() && p_frame.payload.size() <= LinkFrame::MAX_PAYLOAD_LENGTH,
               "a completed frame has 1 to 255 payload bytes");
    if (p_wire.front() < LinkFrame::TYPED_START) {
        FUZZ_CHECK(p_frame.type == velkorrp::CABLE_FRAME, "a fixed frame is of type 0");
        FUZZ_CHECK(LinkFrame::buildFrame(p_frame.type, p_frame.payload) == p_wire, "a fixed frame rebuilds");
        return;
    }
    const Bytes built = typedForm(p_frame.type, p_frame.payload);
    FUZZ_CHECK(built.size() == p_wire.size(), "a typed frame rebuilds to its length");
    const std::size_t remainder = p_frame.payload.size() % 7;
    for (std::size_t i = 0; i < built.size(); ++i) {
        const unsigned mask = (i == 2 && remainder != 0) ? (1U << remainder) - 1U : 0xFFU;
        FUZZ_CHECK((built[i] & mask) == (p_wire[i] & mask), "a typed frame rebuilds to its bytes");
    }
}

// Feeds p_bytes to p_assembler; checks every frame it completes against the bytes it came from.
void feed(FrameAssembler& p_assembler, Bytes& p_since, const Bytes& p_bytes) {
    for (const std::uint8_t byte : p_bytes) {
        if (byte >= LinkFrame::START_BIT) {
            p_since.clear();
        }
        p_since.push_back(byte);
        if (p_assembler.push(byte)) {
            FUZZ_CHECK(p_since.front() >= LinkFrame::START_BIT, "a frame begins with a start byte");
            checkRebuilds(p_since, p_assembler.frame());
            p_since.clear();
        }
    }
}

void checkPacking(const Bytes& p_payload) {
    Bytes packed;
    const bool ok = LinkFrame::packPayload(p_payload, packed);
    FUZZ_CHECK(ok == !p_payload.empty(), "only an empty payload cannot be packed");
    if (!ok) {
        FUZZ_CHECK(packed.empty(), "a payload that cannot be packed leaves nothing");
        return;
    }
    const std::size_t groups = LinkFrame::groupCount(p_payload.size());
    FUZZ_CHECK(packed.size() == groups + p_payload.size(), "packing adds the group bytes");
    for (const std::uint8_t byte : packed) {
        FUZZ_CHECK(byte < LinkFrame::START_BIT, "packed bytes have bit 7 clear");
    }
    Bytes unpacked;
    FUZZ_CHECK(LinkFrame::unpackPayload(groups, packed, unpacked), "what was packed unpacks");
    FUZZ_CHECK(unpacked == p_payload, "pack then unpack is the identity");
}

void checkBuilt(std::uint8_t p_type, const Bytes& p_payload, const Bytes& p_noise) {
    const Bytes frame = LinkFrame::buildFrame(p_type, p_payload);
    const bool buildable =
        !p_payload.empty() && p_payload.size() <= LinkFrame::MAX_PAYLOAD_LENGTH &&
        p_type <= velkorrp::MAX_FRAME_TYPE &&
        (p_type != velkorrp::CABLE_FRAME || p_payload.size() == LinkFrame::FIXED_PAYLOAD_LENGTH);
    FUZZ_CHECK(frame.empty() == !buildable, "a frame is built exactly when its type and payload allow it");
    if (!buildable) {
        return;
    }
    const std::size_t starts = static_cast<std::size_t>(std::count_if(
        frame.begin(), frame.end(), [](std::uint8_t p_byte) { return p_byte >= LinkFrame::START_BIT; }));
    FUZZ_CHECK(starts == 1 && frame.front() >= LinkFrame::START_BIT,
               "a built frame has one start byte, its first");
    const std::size_t expected = p_type == velkorrp::CABLE_FRAME
                                     ? LinkFrame::FIXED_FRAME_LENGTH
                                     : 2 + LinkFrame::groupCount(p_payload.size()) + p_payload.size();
    FUZZ_CHECK(frame.size() == expected, "a built frame has its documented length");

    // Read back by a fresh assembler, and by one that has just taken any bytes at all.
    for (const bool afterNoise : {false, true}) {
        FrameAssembler assembler;
        if (afterNoise) {
            for (const std::uint8_t byte : p_noise) {
                assembler.push(byte);
            }
        }
        for (std::size_t i = 0; i < frame.size(); ++i) {
            const bool complete = assembler.push(frame[i]);
            FUZZ_CHECK(complete == (i + 1 == frame.size()), "a built frame completes at its last byte");
        }
        FUZZ_CHECK(assembler.frame().type == p_type && assembler.frame().payload == p_payload,
                   "a built frame is read back whole");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* p_data, std::size_t p_size) {
    const Bytes all(p_data, p_data + p_size);

    FrameAssembler assembler;
    Bytes since;
    feed(assembler, since, all);

    checkPacking(Bytes(all.begin(),
                       all.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(all.size(), 255))));

    fuzz::Input input(p_data, p_size);
    const std::uint8_t type = input.byte() & 0x3F; // also types above 31, which cannot be built
    const std::uint16_t length = input.u16() % 300;
    const Bytes payload = input.bytes(length);
    checkBuilt(type, payload, input.rest());
    return 0;
}
