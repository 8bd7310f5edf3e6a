/*
 * Chooses the framer for a protocol id and supplies the default behaviour that framers inherit or
 * override. By default the payload passes unchanged in both directions, apart from the filters on
 * the receiving side. The filter methods hand over to one filter set for each framer.
 */
#include "adapter/Protocol.h"

#include "adapter/CanProtocol.h"
#include "adapter/HighSpeedJ1708Protocol.h"
#include "adapter/J1708Protocol.h"
#include "adapter/J1939Protocol.h"
#include "errors/InvalidParameter.h"

namespace velkorrp {

namespace {
constexpr std::int32_t ERR_INVALID_PROTOCOL = 136;
constexpr std::uint8_t ECHO_OF_SEND = 1;
} // namespace

// Ids 1, 3 and 5 share the CAN framer, and 6 and 9 the plain J1708 one. An id without a case, such
// as 2 or 4, raises the prepared InvalidParameter with code 136.
std::unique_ptr<Protocol> Protocol::create(std::int16_t p_protocolId) {
    InvalidParameter error(__FILE__, __LINE__, "The protocol is invalid.", ERR_INVALID_PROTOCOL);
    error.setMethodName("Protocol::create");
    error.setParameterName("p_protocolInfo");
    switch (p_protocolId) {
    case 0:
        return std::make_unique<J1939Protocol>();
    case 1:
    case 3:
    case 5:
        return std::make_unique<CanProtocol>();
    case 6:
    case 9:
        return std::make_unique<J1708Protocol>();
    case 7:
        return std::make_unique<Protocol>();
    case 8:
        return std::make_unique<HighSpeedJ1708Protocol>();
    default:
        throw error;
    }
}

Protocol::Protocol() : Protocol(PLAIN_FRAME_TYPE) {}

Protocol::Protocol(std::int32_t p_type) : m_type(p_type) {}

Protocol::~Protocol() = default;

bool Protocol::isType(std::int32_t p_frameType) const {
    return p_frameType == m_type;
}

std::int32_t Protocol::type() const {
    return m_type;
}

bool Protocol::encode(const Message& p_message, std::vector<std::uint8_t>& p_out) {
    p_out.insert(p_out.end(), p_message.data().begin(), p_message.data().end());
    return true;
}

// A rejected payload leaves p_message untouched. An accepted one replaces its data, whereas the
// J1708 decoding appends.
bool Protocol::decode(std::span<const std::uint8_t> p_in, Message& p_message) {
    if (!passesFilters(p_in)) {
        return false;
    }
    p_message.data().assign(p_in.begin(), p_in.end());
    return true;
}

// False tells the caller that the message needs no second transmission; the high-speed J1708
// framer overrides this for requests to 143.
bool Protocol::followUp(const Message&, std::vector<std::uint8_t>&) {
    return false;
}

// Overrides that reshape the echoed data, as J1708Protocol does, still call this for the time
// stamp and the echo mark.
void Protocol::prepareEcho(Message& p_message) {
    p_message.stampTime();
    p_message.setEchoByte(ECHO_OF_SEND);
}

void Protocol::setDevice(LinkModeControl* p_device) {
    m_device = p_device;
}

void Protocol::addFilter(std::unique_ptr<MessageFilter> p_filter) {
    m_filterSet.addFilter(std::move(p_filter));
}

void Protocol::setAllFiltersToPass() {
    m_filterSet.setAllFiltersToPass();
}

void Protocol::setAllFiltersToDiscard() {
    m_filterSet.setAllFiltersToDiscard();
}

bool Protocol::passesFilters(std::span<const std::uint8_t> p_key) const {
    return m_filterSet.passesFilters(p_key);
}

} // namespace velkorrp
