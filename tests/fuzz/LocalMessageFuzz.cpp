// The messages between the library and the cable server under arbitrary bytes from a peer.
//
// Laws:
// - every message the reader completes encodes back to exactly the bytes it came from, and decodes
//   from those again to itself; a message it refuses is never one that encode writes;
// - fed in any split, the stream gives the same messages (or is malformed at the same message);
// - once malformed, the reader takes nothing more;
// - the messages behind a read's answer that decode encode back to the same data, each in its bounds.
#include "FuzzInput.h"

#include "adapter/local/LocalMessage.h"

namespace {

namespace local = velkorrp::local;
using fuzz::Bytes;

struct Outcome {
    std::vector<local::Message> messages;
    bool malformed{false};
};

Outcome readAll(const Bytes& p_stream, std::size_t p_split) {
    local::Reader reader;
    Outcome outcome;
    std::size_t at = 0;
    while (at < p_stream.size()) {
        const std::size_t piece = std::min(p_split == 0 ? p_stream.size() : p_split, p_stream.size() - at);
        const bool fed = reader.feed(std::span<const std::uint8_t>(p_stream.data() + at, piece));
        while (std::optional<local::Message> message = reader.next()) {
            outcome.messages.push_back(std::move(*message));
        }
        if (!fed) {
            outcome.malformed = true;
            FUZZ_CHECK(!reader.feed(Bytes{0x05, 0, 0, 0, 0x03, 0, 0, 0, 0}), "a malformed stream stays so");
            break;
        }
        at += piece;
    }
    return outcome;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* p_data, std::size_t p_size) {
    if (p_size == 0) {
        return 0;
    }
    // The first byte chooses the split; the rest is the stream.
    const std::size_t split = p_data[0] % 17;
    const Bytes stream(p_data + 1, p_data + p_size);
    const Outcome whole = readAll(stream, 0);
    const Outcome pieces = readAll(stream, split);
    FUZZ_CHECK(whole.messages == pieces.messages, "the split changes no message");
    FUZZ_CHECK(whole.malformed == pieces.malformed, "the split changes no verdict");
    Bytes rebuilt;
    for (const local::Message& message : whole.messages) {
        const Bytes bytes = local::encode(message);
        FUZZ_CHECK(!bytes.empty(), "a message read is one encode writes");
        FUZZ_CHECK(bytes.size() <= local::LENGTH_FIELD + local::MAX_BODY_LENGTH, "bounded");
        const std::optional<local::Message> again =
            local::decodeBody(std::span<const std::uint8_t>(bytes).subspan(local::LENGTH_FIELD));
        FUZZ_CHECK(again && *again == message, "encode then decode gives the message back");
        rebuilt.insert(rebuilt.end(), bytes.begin(), bytes.end());
    }
    FUZZ_CHECK(rebuilt.size() <= stream.size() &&
                   std::equal(rebuilt.begin(), rebuilt.end(), stream.begin()),
               "the messages are the stream's first bytes");
    // The status layout as well: what decodes encodes back.
    if (const std::optional<local::Status> status = local::decodeStatus(stream)) {
        FUZZ_CHECK(local::encodeStatus(*status) == stream, "status bytes round trip");
    }
    // Every answer read as a read's, its first message as long as its result says.
    for (const local::Message& message : whole.messages) {
        if (message.kind != local::Kind::Answer || message.values[0] <= 0) {
            continue;
        }
        const auto first = static_cast<std::size_t>(message.values[0]);
        if (const auto behind = local::decodeReadAhead(message.data, first, message.values[1])) {
            FUZZ_CHECK(behind->size() <= static_cast<std::size_t>(local::MAX_READ_AHEAD), "bounded count");
            for (const Bytes& one : *behind) {
                FUZZ_CHECK(!one.empty() && one.size() <= local::MAX_READ_AHEAD_MESSAGE, "bounded message");
            }
            const Bytes again = local::encodeReadAhead(std::span(message.data).first(first), *behind);
            FUZZ_CHECK(again == message.data, "the messages behind round trip");
        }
    }
    return 0;
}
