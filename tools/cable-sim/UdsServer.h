#pragma once

// The diagnostic services (ISO 14229-1) of the simulated UDS ECU, on whole messages: one request in,
// at most one response out. No clock, no thread, no transport (EcuIsoTp carries the messages).
//
//   10 s        DiagnosticSessionControl, s = 01 default or 03 extended
//               -> 50 s, P2 (2 bytes, ms), P2* (2 bytes, 10 ms units)
//   3E 00       TesterPresent -> 7E 00
//   22 d d ...  ReadDataByIdentifier, one or more DIDs -> 62 and each known DID with its data:
//               F190 the VIN (the engine ECU's), F18C the ECU's serial number, 4000 LARGE_SIZE bytes
//               (byte i is i mod 251), 4001 LONGEST_SIZE bytes alike (the answer the transport's
//               largest), 0100 WRITABLE_SIZE bytes written by 2E (zeros at first)
//   2E d d x..  WriteDataByIdentifier, DID 0100 only -> 6E d d
//   19 02 m     ReadDTCInformation, report by status mask -> 59 02, the status availability mask, then
//               each DTC (3 bytes, as J1939-73 writes it) and its status for every fault of the
//               engine's list (ENGINE_FAULTS) whose status has a bit of m
//   14 g g g    ClearDiagnosticInformation, group FFFFFF (all) or one DTC -> 54
// A sub-function with bit 7 set (suppressPosRspMsgIndicationBit) asks for no positive response
// (10, 3E, 19). Negative responses are 7F, the service, and the code: 11 service not supported,
// 12 sub-function not supported, 13 incorrect message length or invalid format, 14 response too long,
// 31 request out of range (no DID of the request known, a group no fault is in).

#include "LinkCodec.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace cablesim {

class UdsServer {
public:
    static constexpr std::uint8_t NEGATIVE = 0x7F;
    static constexpr std::uint8_t SERVICE_NOT_SUPPORTED = 0x11;
    static constexpr std::uint8_t SUB_FUNCTION_NOT_SUPPORTED = 0x12;
    static constexpr std::uint8_t INCORRECT_LENGTH = 0x13;
    static constexpr std::uint8_t RESPONSE_TOO_LONG = 0x14;
    static constexpr std::uint8_t REQUEST_OUT_OF_RANGE = 0x31;
    static constexpr std::uint8_t RESPONSE_PENDING = 0x78;

    static constexpr std::uint8_t DEFAULT_SESSION = 0x01;
    static constexpr std::uint8_t EXTENDED_SESSION = 0x03;
    static constexpr std::uint16_t P2_MS = 50;
    static constexpr std::uint16_t P2_STAR_10MS = 500; // 5 s

    static constexpr std::uint16_t DID_VIN = 0xF190;
    static constexpr std::uint16_t DID_SERIAL = 0xF18C;
    static constexpr std::uint16_t DID_LARGE = 0x4000;
    static constexpr std::uint16_t DID_LONGEST = 0x4001;
    static constexpr std::uint16_t DID_WRITABLE = 0x0100;
    static constexpr std::string_view SERIAL{"VKSIM-ECU-000417"};
    static constexpr std::size_t LARGE_SIZE = 4000;
    static constexpr std::size_t WRITABLE_SIZE = 4;
    // Status bits of a stored fault: testFailed and confirmedDTC; also the availability mask.
    static constexpr std::uint8_t FAULT_STATUS = 0x09;
    // The largest response the transport carries.
    static constexpr std::size_t MAX_RESPONSE = 4095;
    // 62, the DID and its data: the largest answer.
    static constexpr std::size_t LONGEST_SIZE = MAX_RESPONSE - 3;

    UdsServer();

    // The response to one whole request; nullopt for none (a suppressed positive response, nothing asked).
    std::optional<Bytes> answer(const Bytes& p_request);
    std::uint8_t session() const { return m_session; }

    static Bytes negative(std::uint8_t p_service, std::uint8_t p_code);
    // The data of 4000 (or of 4001, p_size LONGEST_SIZE).
    static Bytes largeData(std::size_t p_size = LARGE_SIZE);

private:
    std::optional<Bytes> sessionControl(const Bytes& p_request);
    std::optional<Bytes> testerPresent(const Bytes& p_request);
    Bytes readData(const Bytes& p_request) const;
    Bytes writeData(const Bytes& p_request);
    std::optional<Bytes> readDtcs(const Bytes& p_request) const;
    Bytes clearDtcs(const Bytes& p_request);
    std::optional<Bytes> dataOf(std::uint16_t p_did) const;

    std::uint8_t m_session = DEFAULT_SESSION;
    Bytes m_writable;
    std::vector<bool> m_stored; // per engine fault: still in the fault memory
};

} // namespace cablesim
