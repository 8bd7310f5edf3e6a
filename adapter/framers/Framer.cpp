#include "adapter/framers/Framer.h"

#include "adapter/framers/filters/FilterSet.h"

namespace velkorrp {

namespace {
constexpr std::uint8_t ECHO_OF_SEND = 1;
} // namespace

Framer::Framer(FrameType p_frameType) : m_frameType(p_frameType) {}

Framer::~Framer() = default;

bool Framer::followUp(const Message&, std::vector<std::uint8_t>&) {
    return false;
}

void Framer::prepareEcho(Message& p_message) {
    p_message.stampTime();
    p_message.setEchoByte(ECHO_OF_SEND);
}

bool Framer::confirmation(const Message&, std::int16_t, std::uint8_t, std::vector<std::uint8_t>&) const {
    return false;
}

void Framer::markSwitchRefused(Message&) {}

void Framer::setChecksumHandling(bool) {}

void Framer::setExtendedSources(std::set<std::uint32_t>) {}

PlainFramer::PlainFramer() : Framer(PLAIN_FRAME) {}

bool PlainFramer::encode(const Message& p_message, std::vector<std::uint8_t>& p_out) {
    p_out.insert(p_out.end(), p_message.data().begin(), p_message.data().end());
    return true;
}

Decoded PlainFramer::decode(std::span<const std::uint8_t> p_in, const FilterSet& p_filters, Message& p_message) {
    if (!p_filters.passesFilters(p_in)) {
        return {};
    }
    p_message.data().assign(p_in.begin(), p_in.end());
    return {true, LinkAction::None};
}

} // namespace velkorrp
