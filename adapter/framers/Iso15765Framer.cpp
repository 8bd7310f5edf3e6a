#include "adapter/framers/Iso15765Framer.h"

#include "adapter/framers/CableIdentifier.h"
#include "adapter/framers/Iso15765Format.h"
#include "adapter/framers/filters/FilterSet.h"

#include <algorithm>

namespace velkorrp {

namespace {
constexpr std::uint8_t ECHO_OF_SEND = 1;
// A single frame's N_PCI: 0L, L the data bytes that follow it.
constexpr std::uint8_t SINGLE_FRAME = 0x0;
constexpr std::size_t SINGLE_FRAME_MAX = 7;
} // namespace

Iso15765Framer::Iso15765Framer() : Framer(CABLE_FRAME) {}

bool Iso15765Framer::encode(const Message&, std::vector<std::uint8_t>&) {
    return false;
}

void Iso15765Framer::setExtendedSources(std::set<std::uint32_t> p_identifiers) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_extendedSources = std::move(p_identifiers);
}

Decoded Iso15765Framer::decode(std::span<const std::uint8_t> p_in, const FilterSet& p_filters, Message& p_message) {
    if (p_in.size() < CABLE_PAYLOAD_SIZE) {
        return {};
    }
    const std::uint32_t identifier = readCableIdentifier(p_in);
    const std::size_t count = std::min({std::size_t{p_in[4]}, p_in.size() - CABLE_HEADER_SIZE, CABLE_MAX_DATA});
    const std::span<const std::uint8_t> data = p_in.subspan(CABLE_HEADER_SIZE, count);
    bool extended = false;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        extended = m_extendedSources.contains(identifier);
    }
    const std::size_t offset = extended ? 1 : 0;
    if (data.size() <= offset) {
        return {};
    }
    const std::uint8_t pci = data[offset];
    const std::size_t length = pci & 0x0F;
    // A single frame of 1 to 7 bytes (6 after an address byte) that the frame holds whole.
    if ((pci >> 4) != SINGLE_FRAME || length == 0 || length > SINGLE_FRAME_MAX - offset ||
        offset + 1 + length > data.size()) {
        return {};
    }
    std::vector<std::uint8_t> bytes = iso15765format::readFormat(
        ISO15765_ACTUAL_MESSAGE, identifier, extended, extended ? data[0] : std::uint8_t{0},
        data.subspan(offset + 1, length));
    if (!p_filters.passesFilters(
            std::span<const std::uint8_t>(bytes).subspan(iso15765format::KEY_OFFSET, iso15765format::KEY_SIZE))) {
        return {};
    }
    p_message.data() = std::move(bytes);
    return {true, LinkAction::None};
}

void Iso15765Framer::prepareEcho(Message& p_message) {
    std::vector<std::uint8_t>& data = p_message.data();
    data.insert(data.begin(), std::uint8_t{ISO15765_ACTUAL_MESSAGE});
    p_message.stampTime();
    p_message.setEchoByte(ECHO_OF_SEND);
}

bool Iso15765Framer::confirmation(const Message& p_sent, std::int16_t p_result, std::uint8_t p_reason,
                                  std::vector<std::uint8_t>& p_out) const {
    const std::vector<std::uint8_t>& sent = p_sent.data();
    if (sent.size() < iso15765format::SEND_HEADER_SIZE) {
        return false;
    }
    p_out.assign({std::uint8_t{ISO15765_CONFIRM}});
    p_out.insert(p_out.end(), sent.begin(), sent.begin() + iso15765format::SEND_HEADER_SIZE);
    p_out.push_back(p_result == 0 ? std::uint8_t{N_OK} : p_reason != 0 ? p_reason : std::uint8_t{N_ERROR});
    return true;
}

} // namespace velkorrp
