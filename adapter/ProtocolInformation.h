#pragma once

#include <cstdint>

namespace velkorrp {

// Stand-in holding only what the framer factory reads: the section number N of ProtocolInformationN.
class ProtocolInformation {
public:
    explicit ProtocolInformation(std::int16_t p_protocolId) : m_protocolId(p_protocolId) {}

    std::int16_t protocolId() const { return m_protocolId; }

private:
    std::int16_t m_protocolId;
};

} // namespace velkorrp
