#include "AldlModule.h"

#include "errors/InvalidParameter.h"

#include <algorithm>

namespace cablesim {

namespace {
constexpr std::uint8_t ESCAPE = 27;
const Bytes QUERY{'K', 'H', 'Q'};
} // namespace

void AldlModule::setPeriodicLine(const std::string& p_line) {
    if (p_line.rfind("K-H/KORVELAN", 0) == 0 || p_line.empty()) {
        InvalidParameter error(__FILE__, __LINE__,
                               "The periodic ALDL line must not be empty or an identification.",
                               NO_ERROR_CODE);
        error.setMethodName("AldlModule::setPeriodicLine");
        error.setParameterName("p_line");
        throw error;
    }
    std::lock_guard lock(m_mutex);
    m_line = p_line;
}

void AldlModule::setIdentLine(const std::string& p_line) {
    std::lock_guard lock(m_mutex);
    m_ident = p_line;
}

void AldlModule::setReplyParts(std::size_t p_parts) {
    std::lock_guard lock(m_mutex);
    m_parts = std::max<std::size_t>(p_parts, 1);
}

void AldlModule::onHostFrame(const Bytes& p_payload) {
    std::string ident;
    std::size_t parts = 1;
    {
        std::lock_guard lock(m_mutex);
        const bool query = (m_escaped && p_payload == QUERY) ||
                           (p_payload.size() == 4 && p_payload[0] == ESCAPE &&
                            std::equal(QUERY.begin(), QUERY.end(), p_payload.begin() + 1));
        m_escaped = p_payload.size() == 1 && p_payload[0] == ESCAPE;
        if (!query || m_ident.empty()) {
            return;
        }
        ident = m_ident;
        parts = std::min(m_parts, ident.size());
    }
    // Split into nearly equal parts, the first ones a byte longer.
    std::size_t offset = 0;
    for (std::size_t part = 0; part < parts; ++part) {
        const std::size_t size = ident.size() / parts + (part < ident.size() % parts ? 1 : 0);
        emit(Bytes(ident.begin() + static_cast<std::ptrdiff_t>(offset),
                   ident.begin() + static_cast<std::ptrdiff_t>(offset + size)));
        offset += size;
    }
}

void AldlModule::onTick() {
    std::string line;
    {
        std::lock_guard lock(m_mutex);
        line = m_line;
    }
    emit(Bytes(line.begin(), line.end()));
}

} // namespace cablesim
