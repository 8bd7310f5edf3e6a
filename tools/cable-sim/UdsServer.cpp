#include "UdsServer.h"

#include "EngineEcu.h"

#include <algorithm>

namespace cablesim {

namespace {

constexpr std::uint8_t POSITIVE = 0x40;
constexpr std::uint8_t SUPPRESS = 0x80;
constexpr std::uint8_t SUB_FUNCTION = 0x7F;
constexpr std::uint8_t SESSION_CONTROL = 0x10, CLEAR_DTCS = 0x14, READ_DTCS = 0x19, READ_DATA = 0x22,
                       WRITE_DATA = 0x2E, TESTER_PRESENT = 0x3E;
constexpr std::uint8_t BY_STATUS_MASK = 0x02;

std::uint16_t word(const Bytes& p_bytes, std::size_t p_at) {
    return static_cast<std::uint16_t>(p_bytes[p_at] << 8 | p_bytes[p_at + 1]);
}

void putWord(Bytes& p_bytes, std::uint16_t p_value) {
    p_bytes.push_back(static_cast<std::uint8_t>(p_value >> 8));
    p_bytes.push_back(static_cast<std::uint8_t>(p_value));
}

} // namespace

UdsServer::UdsServer() : m_writable(WRITABLE_SIZE, 0x00), m_stored(ENGINE_FAULTS.size(), true) {}

Bytes UdsServer::negative(std::uint8_t p_service, std::uint8_t p_code) {
    return {NEGATIVE, p_service, p_code};
}

Bytes UdsServer::largeData(std::size_t p_size) {
    Bytes data(p_size);
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<std::uint8_t>(i % 251);
    }
    return data;
}

std::optional<Bytes> UdsServer::answer(const Bytes& p_request) {
    if (p_request.empty()) {
        return std::nullopt;
    }
    switch (p_request[0]) {
    case SESSION_CONTROL:
        return sessionControl(p_request);
    case TESTER_PRESENT:
        return testerPresent(p_request);
    case READ_DATA:
        return readData(p_request);
    case WRITE_DATA:
        return writeData(p_request);
    case READ_DTCS:
        return readDtcs(p_request);
    case CLEAR_DTCS:
        return clearDtcs(p_request);
    default:
        return negative(p_request[0], SERVICE_NOT_SUPPORTED);
    }
}

std::optional<Bytes> UdsServer::sessionControl(const Bytes& p_request) {
    if (p_request.size() != 2) {
        return negative(SESSION_CONTROL, INCORRECT_LENGTH);
    }
    const auto session = static_cast<std::uint8_t>(p_request[1] & SUB_FUNCTION);
    if (session != DEFAULT_SESSION && session != EXTENDED_SESSION) {
        return negative(SESSION_CONTROL, SUB_FUNCTION_NOT_SUPPORTED);
    }
    m_session = session;
    if ((p_request[1] & SUPPRESS) != 0) {
        return std::nullopt;
    }
    Bytes response{SESSION_CONTROL | POSITIVE, session};
    putWord(response, P2_MS);
    putWord(response, P2_STAR_10MS);
    return response;
}

std::optional<Bytes> UdsServer::testerPresent(const Bytes& p_request) {
    if (p_request.size() != 2) {
        return negative(TESTER_PRESENT, INCORRECT_LENGTH);
    }
    if ((p_request[1] & SUB_FUNCTION) != 0) {
        return negative(TESTER_PRESENT, SUB_FUNCTION_NOT_SUPPORTED);
    }
    if ((p_request[1] & SUPPRESS) != 0) {
        return std::nullopt;
    }
    return Bytes{TESTER_PRESENT | POSITIVE, 0x00};
}

std::optional<Bytes> UdsServer::dataOf(std::uint16_t p_did) const {
    switch (p_did) {
    case DID_VIN:
        return Bytes(EngineEcu::VIN.begin(), EngineEcu::VIN.end());
    case DID_SERIAL:
        return Bytes(SERIAL.begin(), SERIAL.end());
    case DID_LARGE:
        return largeData();
    case DID_LONGEST:
        return largeData(LONGEST_SIZE);
    case DID_WRITABLE:
        return m_writable;
    default:
        return std::nullopt;
    }
}

Bytes UdsServer::readData(const Bytes& p_request) const {
    if (p_request.size() < 3 || (p_request.size() - 1) % 2 != 0) {
        return negative(READ_DATA, INCORRECT_LENGTH);
    }
    Bytes response{READ_DATA | POSITIVE};
    bool any = false;
    for (std::size_t at = 1; at < p_request.size(); at += 2) {
        const std::uint16_t did = word(p_request, at);
        if (const std::optional<Bytes> data = dataOf(did)) {
            any = true;
            putWord(response, did);
            response.insert(response.end(), data->begin(), data->end());
        }
    }
    if (!any) {
        return negative(READ_DATA, REQUEST_OUT_OF_RANGE);
    }
    if (response.size() > MAX_RESPONSE) {
        return negative(READ_DATA, RESPONSE_TOO_LONG);
    }
    return response;
}

Bytes UdsServer::writeData(const Bytes& p_request) {
    if (p_request.size() < 4) {
        return negative(WRITE_DATA, INCORRECT_LENGTH);
    }
    const std::uint16_t did = word(p_request, 1);
    if (did != DID_WRITABLE) {
        return negative(WRITE_DATA, REQUEST_OUT_OF_RANGE);
    }
    if (p_request.size() != 3 + WRITABLE_SIZE) {
        return negative(WRITE_DATA, INCORRECT_LENGTH);
    }
    m_writable.assign(p_request.begin() + 3, p_request.end());
    Bytes response{WRITE_DATA | POSITIVE};
    putWord(response, did);
    return response;
}

std::optional<Bytes> UdsServer::readDtcs(const Bytes& p_request) const {
    if (p_request.size() < 2) {
        return negative(READ_DTCS, INCORRECT_LENGTH);
    }
    if ((p_request[1] & SUB_FUNCTION) != BY_STATUS_MASK) {
        return negative(READ_DTCS, SUB_FUNCTION_NOT_SUPPORTED);
    }
    if (p_request.size() != 3) {
        return negative(READ_DTCS, INCORRECT_LENGTH);
    }
    if ((p_request[1] & SUPPRESS) != 0) {
        return std::nullopt;
    }
    Bytes response{READ_DTCS | POSITIVE, BY_STATUS_MASK, FAULT_STATUS};
    for (std::size_t i = 0; i < ENGINE_FAULTS.size(); ++i) {
        if (m_stored[i] && (FAULT_STATUS & p_request[2]) != 0) {
            const auto dtc = dtcOf(ENGINE_FAULTS[i]);
            response.insert(response.end(), dtc.begin(), dtc.end());
            response.push_back(FAULT_STATUS);
        }
    }
    return response;
}

Bytes UdsServer::clearDtcs(const Bytes& p_request) {
    if (p_request.size() != 4) {
        return negative(CLEAR_DTCS, INCORRECT_LENGTH);
    }
    const bool all = p_request[1] == 0xFF && p_request[2] == 0xFF && p_request[3] == 0xFF;
    bool found = all;
    for (std::size_t i = 0; i < ENGINE_FAULTS.size(); ++i) {
        const auto dtc = dtcOf(ENGINE_FAULTS[i]);
        if (all || std::equal(dtc.begin(), dtc.end(), p_request.begin() + 1)) {
            m_stored[i] = false;
            found = true;
        }
    }
    if (!found) {
        return negative(CLEAR_DTCS, REQUEST_OUT_OF_RANGE);
    }
    return Bytes{CLEAR_DTCS | POSITIVE};
}

} // namespace cablesim
