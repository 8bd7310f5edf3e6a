// Every framer's decode and encode under arbitrary payloads and messages.
//
// Laws, for the J1939, CAN, J1708 (checksum handling on and off), high-speed J1708 and plain framers:
// - a fresh filter set delivers nothing; with all filters passing, a payload is delivered exactly
//   when it has the size its layout needs (13 bytes for type 0; a J1708 payload with its checksum
//   needs 2 bytes and a zero sum), and the message has the documented size;
// - a filter made from a delivered message's own key delivers it again;
// - decode then encode gives the payload back (identifier, count, data), and encode then decode
//   gives the message back, wherever the format carries every field;
// - a message is encodable exactly when its documented size allows, into the documented size.
#include "FuzzInput.h"

#include "adapter/framers/CableIdentifier.h"
#include "adapter/framers/CanFramer.h"
#include "adapter/framers/HighSpeedJ1708Framer.h"
#include "adapter/framers/Iso15765Format.h"
#include "adapter/framers/Iso15765Framer.h"
#include "adapter/framers/J1708Framer.h"
#include "adapter/framers/J1939Framer.h"
#include "adapter/framers/filters/CanFilter.h"
#include "adapter/framers/filters/FilterSet.h"
#include "adapter/framers/filters/Iso15765Filter.h"
#include "adapter/framers/filters/J1708Filter.h"
#include "adapter/framers/filters/J1939Filter.h"

#include <array>
#include <memory>
#include <numeric>
#include <optional>

namespace {

using fuzz::Bytes;
using namespace velkorrp;

constexpr std::size_t J1939_HEADER = 6;
constexpr std::size_t CAN_HEADER = 5;
constexpr std::uint8_t PRIORITY = 3;

enum class Kind { J1939, Can, J1708, HighSpeed, Plain };

struct Decoding {
    bool delivered{false};
    LinkAction action{LinkAction::None};
    Bytes data;
};

Decoding decode(Framer& p_framer, const Bytes& p_payload, const FilterSet& p_filters) {
    Message message(p_framer.frameType());
    const Decoded decoded = p_framer.decode(p_payload, p_filters, message);
    FUZZ_CHECK(decoded.deliver || message.data().empty(), "a payload that is not delivered leaves no data");
    FUZZ_CHECK(decoded.deliver || decoded.action == LinkAction::None,
               "only a delivered message asks for a switch");
    return {decoded.deliver, decoded.action, message.data()};
}

std::optional<Bytes> encode(Framer& p_framer, const Bytes& p_message) {
    Bytes out;
    if (!p_framer.encode(Message(p_framer.frameType(), p_message), out)) {
        FUZZ_CHECK(out.empty(), "a message that cannot be encoded leaves nothing");
        return std::nullopt;
    }
    return out;
}

bool sumsToZero(const Bytes& p_bytes) {
    return static_cast<std::uint8_t>(std::accumulate(p_bytes.begin(), p_bytes.end(), 0U)) == 0;
}

std::unique_ptr<Framer> makeFramer(Kind p_kind, bool p_checksum) {
    switch (p_kind) {
    case Kind::J1939:
        return std::make_unique<J1939Framer>();
    case Kind::Can:
        return std::make_unique<CanFramer>();
    case Kind::J1708:
    case Kind::HighSpeed: {
        std::unique_ptr<J1708Framer> framer = p_kind == Kind::J1708
                                                  ? std::make_unique<J1708Framer>()
                                                  : std::make_unique<HighSpeedJ1708Framer>();
        framer->setChecksumHandling(p_checksum);
        return framer;
    }
    case Kind::Plain:
        break;
    }
    return std::make_unique<PlainFramer>();
}

// A filter set holding only the filter made from p_data, the message as decoded.
void addOwnFilter(FilterSet& p_filters, Kind p_kind, const Bytes& p_data, const Bytes& p_payload) {
    if (p_kind == Kind::J1939) {
        const std::array<std::uint8_t, J1939Filter::ENTRY_SIZE> entry{
            J1939Filter::FLAG_PGN | J1939Filter::FLAG_PRIORITY | J1939Filter::FLAG_SOURCE |
                J1939Filter::FLAG_DESTINATION,
            p_data[0],
            p_data[1],
            p_data[2],
            p_data[3],
            p_data[4],
            p_data[5]};
        p_filters.addFilter(std::make_unique<J1939Filter>(entry));
    } else if (p_kind == Kind::Can) {
        const std::array<std::uint8_t, CanFilter::ENTRY_SIZE> entry{
            1, 0xFF, 0xFF, 0xFF, 0xFF, p_data[1], p_data[2], p_data[3], p_data[4]};
        p_filters.addFilter(std::make_unique<CanFilter>(entry));
    } else {
        // J1708 filters see the payload, MID first.
        p_filters.addFilter(std::make_unique<J1708Filter>(p_payload.data(), 1));
    }
}

void checkDecode(Kind p_kind, bool p_checksum, const Bytes& p_payload) {
    const std::unique_ptr<Framer> framer = makeFramer(p_kind, p_checksum);
    FUZZ_CHECK(!decode(*framer, p_payload, FilterSet()).delivered, "a fresh filter set delivers nothing");

    FilterSet all;
    all.setAllFiltersToPass();
    const Decoding got = decode(*framer, p_payload, all);
    const bool typeZero = p_kind == Kind::J1939 || p_kind == Kind::Can;
    const bool checked = (p_kind == Kind::J1708 || p_kind == Kind::HighSpeed) && p_checksum;
    bool deliverable = true;
    std::size_t size = p_payload.size();
    if (typeZero) {
        deliverable = p_payload.size() >= CABLE_PAYLOAD_SIZE;
        size = p_kind == Kind::J1939
                   ? J1939_HEADER + CABLE_MAX_DATA
                   : CAN_HEADER + std::min<std::size_t>(deliverable ? p_payload[4] : 0, CABLE_MAX_DATA);
    } else if (checked) {
        deliverable = p_payload.size() >= 2 && sumsToZero(p_payload);
        size = p_payload.size() - 1;
    }
    FUZZ_CHECK(got.delivered == deliverable, "a payload is delivered exactly when its layout is whole");
    if (!got.delivered) {
        return;
    }
    FUZZ_CHECK(got.data.size() == size, "a delivered message has its documented size");

    // The plain framer takes no filters; a J1708 filter needs a MID to hold.
    if (p_kind != Kind::Plain && !p_payload.empty()) {
        FilterSet own;
        addOwnFilter(own, p_kind, got.data, p_payload);
        FUZZ_CHECK(decode(*makeFramer(p_kind, p_checksum), p_payload, own).delivered,
                   "a filter made from a message's own key passes it");
    }

    if (p_kind == Kind::HighSpeed) {
        // As J1708, except the up-reply, which reaches the client with 9 in its sixth byte.
        const Decoding plain = decode(*makeFramer(Kind::J1708, p_checksum), p_payload, all);
        Bytes expected = plain.data;
        if (got.action == LinkAction::SwitchUp) {
            FUZZ_CHECK(expected.size() >= 7, "an up-reply has its seven bytes");
            expected[5] = 9;
            if (!p_checksum) {
                expected.back() =
                    static_cast<std::uint8_t>(0U - std::accumulate(expected.begin(), expected.end() - 1, 0U));
            }
        }
        FUZZ_CHECK(got.data == expected, "high-speed J1708 reads as J1708 but for the up-reply");
        return;
    }
    FUZZ_CHECK(got.action == LinkAction::None, "only the high-speed framer asks for a switch");

    // Decode then encode: the client's message, sent back, is the payload again.
    Bytes message = got.data;
    if (p_kind == Kind::J1708) {
        message.insert(message.begin(), PRIORITY);
    }
    const std::optional<Bytes> again = encode(*makeFramer(p_kind, p_checksum), message);
    FUZZ_CHECK(again.has_value(), "a decoded message encodes");
    if (typeZero) {
        const std::size_t count = p_kind == Kind::J1939 ? CABLE_MAX_DATA : size - CAN_HEADER;
        FUZZ_CHECK(readCableIdentifier(*again) == readCableIdentifier(p_payload),
                   "the identifier goes round");
        FUZZ_CHECK(std::size_t{(*again)[4]} == count, "the count goes round");
        FUZZ_CHECK(std::equal(again->begin() + 5, again->begin() + 5 + static_cast<std::ptrdiff_t>(count),
                              p_payload.begin() + 5),
                   "the data go round");
    } else {
        FUZZ_CHECK(*again == p_payload, "decode then encode gives the payload back");
    }
}

void checkEncode(Kind p_kind, bool p_checksum, const Bytes& p_message) {
    const std::unique_ptr<Framer> framer = makeFramer(p_kind, p_checksum);
    const std::optional<Bytes> payload = encode(*framer, p_message);
    const std::size_t n = p_message.size();
    FilterSet all;
    all.setAllFiltersToPass();
    switch (p_kind) {
    case Kind::J1939: {
        FUZZ_CHECK(payload.has_value() == (n >= J1939_HEADER && n <= J1939_HEADER + CABLE_MAX_DATA),
                   "a J1939 message encodes with 0 to 8 data bytes");
        if (!payload) {
            return;
        }
        FUZZ_CHECK(payload->size() == CABLE_PAYLOAD_SIZE && std::size_t{(*payload)[4]} == n - J1939_HEADER,
                   "a J1939 payload is 13 bytes with its count");
        const Decoding back = decode(*framer, *payload, all);
        FUZZ_CHECK(back.delivered && back.data.size() == J1939_HEADER + CABLE_MAX_DATA,
                   "a J1939 payload decodes");
        const bool pdu2 = p_message[1] >= 240;
        FUZZ_CHECK(back.data[1] == p_message[1] && back.data[4] == p_message[4],
                   "PDU format and source go round");
        FUZZ_CHECK(back.data[0] == (pdu2 ? p_message[0] : 0) && back.data[5] == (pdu2 ? 0xFF : p_message[5]),
                   "group extension or destination goes round");
        // Priority (3 bits) and data pages (2 bits) are kept where they fit their fields.
        if (p_message[3] <= 7 && p_message[2] <= 3) {
            FUZZ_CHECK(back.data[3] == p_message[3] && back.data[2] == p_message[2],
                       "priority and pages go round");
        }
        FUZZ_CHECK(
            std::equal(p_message.begin() + J1939_HEADER, p_message.end(), back.data.begin() + J1939_HEADER),
            "J1939 data go round");
        return;
    }
    case Kind::Can: {
        FUZZ_CHECK(payload.has_value() ==
                       (n >= CAN_HEADER && n <= CAN_HEADER + CABLE_MAX_DATA && p_message[0] == 1),
                   "a CAN message encodes with a 29-bit identifier and 0 to 8 data bytes");
        if (!payload) {
            return;
        }
        const Decoding back = decode(*framer, *payload, all);
        Bytes expected = p_message;
        expected[1] &= 0x1F; // the identifier has 29 bits
        FUZZ_CHECK(back.delivered && back.data == expected, "encode then decode gives the CAN message back");
        return;
    }
    case Kind::J1708:
    case Kind::HighSpeed: {
        FUZZ_CHECK(payload.has_value(), "a J1708 message always encodes");
        const std::size_t body = n > 0 ? n - 1 : 0;
        FUZZ_CHECK(payload->size() == body + (p_checksum ? 1 : 0),
                   "a J1708 payload is the message less its priority");
        if (p_kind == Kind::HighSpeed) {
            return; // the exchange rewrites its request; its sizes are those of J1708
        }
        if (p_checksum) {
            FUZZ_CHECK(sumsToZero(*payload), "the checksum makes the sum zero");
        }
        const Decoding back = decode(*framer, *payload, all);
        if (!p_checksum || body > 0) {
            FUZZ_CHECK(back.delivered &&
                           back.data == Bytes(p_message.begin() + (n > 0 ? 1 : 0), p_message.end()),
                       "encode then decode gives the J1708 message back");
        }
        return;
    }
    case Kind::Plain:
        FUZZ_CHECK(payload == p_message, "the plain framer passes bytes unchanged");
        return;
    }
}

// ISO15765: the framer's are the whole single frames (behind an address byte for an identifier its
// client's flow-control table reads so); every send is the network's.
void checkIso15765(bool p_extended, const Bytes& p_payload, const Bytes& p_message) {
    Iso15765Framer framer;
    FUZZ_CHECK(!encode(framer, p_message).has_value(), "the ISO15765 framer encodes nothing");
    const bool whole = p_payload.size() >= CABLE_PAYLOAD_SIZE;
    if (p_extended && whole) {
        framer.setExtendedSources({readCableIdentifier(p_payload)});
    }
    FUZZ_CHECK(!decode(framer, p_payload, FilterSet()).delivered, "a fresh filter set delivers nothing");
    FilterSet all;
    all.setAllFiltersToPass();
    const Decoding got = decode(framer, p_payload, all);
    const std::size_t offset = p_extended ? 1 : 0;
    const std::size_t count = whole ? std::min<std::size_t>(p_payload[4], CABLE_MAX_DATA) : 0;
    const std::uint8_t pci = count > offset ? p_payload[CABLE_HEADER_SIZE + offset] : 0xFF;
    const std::size_t length = pci & 0x0F;
    const bool single = (pci >> 4) == 0 && length >= 1 && length + offset <= 7 && offset + 1 + length <= count;
    FUZZ_CHECK(got.delivered == single, "exactly a whole single frame is delivered");
    if (!got.delivered) {
        return;
    }
    FUZZ_CHECK(got.data.size() == iso15765format::READ_HEADER_SIZE + length, "the read header and the data");
    FUZZ_CHECK(got.data[0] == ISO15765_ACTUAL_MESSAGE &&
                   got.data[1] == (p_extended ? EXTENDED_CAN_ISO15765_EXTENDED : EXTENDED_CAN),
               "an actual message of its type");
    FUZZ_CHECK(iso15765format::readIdentifier(std::span(got.data).subspan(2, 4)) == readCableIdentifier(p_payload),
               "the identifier goes round");
    FUZZ_CHECK(got.data[6] == (p_extended ? p_payload[CABLE_HEADER_SIZE] : 0), "the address byte goes round");
    FUZZ_CHECK(std::equal(got.data.begin() + iso15765format::READ_HEADER_SIZE, got.data.end(),
                          p_payload.begin() + static_cast<std::ptrdiff_t>(CABLE_HEADER_SIZE + offset + 1)),
               "the data go round");
    const std::array<std::uint8_t, Iso15765Filter::ENTRY_SIZE> entry{
        got.data[1], 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, got.data[2], got.data[3], got.data[4], got.data[5], got.data[6]};
    FilterSet own;
    own.addFilter(std::make_unique<Iso15765Filter>(entry));
    FUZZ_CHECK(decode(framer, p_payload, own).delivered, "a filter made from a message's own key passes it");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* p_data, std::size_t p_size) {
    fuzz::Input input(p_data, p_size);
    const std::uint8_t choice = input.byte();
    const auto kind = static_cast<Kind>(choice % 5);
    const bool checksum = (choice & 0x80) == 0;
    const Bytes payload = input.run();
    const Bytes message = input.run();
    if ((choice & 0x40) != 0) {
        checkIso15765((choice & 0x01) != 0, payload, message);
        return 0;
    }
    checkDecode(kind, checksum, payload);
    checkEncode(kind, checksum, message);
    return 0;
}
