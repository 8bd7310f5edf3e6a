// The eleven RP1210 entry points (RP1210A's eight and RP1210C's three). Each is a thin shell over the
// client table: no error object ever crosses the library boundary; whatever escapes becomes 193
// (-193 from RP1210_ReadMessage).

#include "VelkorRP.h"
#include "adapter/api/HardwareStatus.h"
#include "adapter/api/Library.h"
#include "adapter/api/Version.h"
#include "adapter/codes/ErrorTable.h"
#include "adapter/j1939/Frame.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>

namespace {

// Built when the library is loaded, destroyed when it is unloaded.
velkorrp::LibraryState g_libraryState;

// The RP1210 version this library implements.
constexpr char API_MAJOR_VERSION = '2';
constexpr char API_MINOR_VERSION = '0';

std::int16_t negated(std::int16_t p_code) {
    return static_cast<std::int16_t>(-p_code);
}

std::uint8_t* bytes(char* p_data) {
    return reinterpret_cast<std::uint8_t*>(p_data);
}

// The shape of every export that forwards to the client table: p_notLoaded when the library has no
// table (its state could not be built), p_failed for anything that escapes.
template <class Call> short forward(short p_notLoaded, short p_failed, Call p_call) {
    try {
        velkorrp::ClientTable* clients = g_libraryState.clients();
        return clients == nullptr ? p_notLoaded : p_call(*clients);
    } catch (...) {
        return p_failed;
    }
}

void storeVersionCharacter(char* p_place, char p_character) {
    if (p_place != nullptr) {
        *p_place = p_character;
    }
}

// RP1210C's version texts and error descriptions: the text, cut to what the caller's buffer holds
// (p_capacity with the NUL); a null place is skipped.
constexpr std::size_t VERSION_TEXT_CAPACITY = 17;
constexpr std::size_t DESCRIPTION_CAPACITY = 80;

void storeText(char* p_place, const std::string& p_text, std::size_t p_capacity) {
    if (p_place == nullptr) {
        return;
    }
    const std::size_t length = std::min(p_text.size(), p_capacity - 1);
    std::memcpy(p_place, p_text.data(), length);
    p_place[length] = '\0';
}

// "1.2.3.4": the four firmware numbers of the cable's version report (the first is its hardware's).
std::string firmwareText(const velkorrp::Cable::Version& p_version) {
    std::string text;
    for (std::size_t i = 1; i < p_version.size(); ++i) {
        text += (i > 1 ? "." : "") + std::to_string(p_version[i]);
    }
    return text;
}

// The sentence RP1210_GetLastErrorMsg gives for a report.
std::string describe(const velkorrp::ClientTable::FailureReport& p_report) {
    if (p_report.code == ERR_MESSAGE_NOT_SENT && p_report.text.empty()) {
        return std::string("The transport was aborted: ") +
               velkorrp::j1939::abortReasonText(static_cast<std::uint8_t>(p_report.detail)) + ".";
    }
    return p_report.text;
}

} // namespace

extern "C" {

VELKORRP_EXPORT short VELKORRP_CALL RP1210_ClientConnect(void* hwndClient, short nDeviceID,
                                                         const char* fpchProtocol, int32_t lTxBufferSize,
                                                         int32_t lRcvBufferSize,
                                                         short nIsAppPacketizingIncomingMsgs) {
    return forward(ERR_DLL_NOT_INITIALIZED, ERR_PROCESSING_ERROR, [&](velkorrp::ClientTable& p_clients) {
        return p_clients.connect(hwndClient, nDeviceID, fpchProtocol, lTxBufferSize, lRcvBufferSize,
                                 nIsAppPacketizingIncomingMsgs);
    });
}

VELKORRP_EXPORT short VELKORRP_CALL RP1210_ClientDisconnect(short nClientID) {
    return forward(ERR_INVALID_CLIENT_ID, ERR_PROCESSING_ERROR, [&](velkorrp::ClientTable& p_clients) {
        return p_clients.disconnect(nClientID);
    });
}

VELKORRP_EXPORT short VELKORRP_CALL RP1210_SendMessage(short nClientID, char* fpchClientMessage,
                                                       short nMessageSize, short nNotifyStatusOnTx,
                                                       short nBlockOnSend) {
    return forward(ERR_INVALID_CLIENT_ID, ERR_PROCESSING_ERROR, [&](velkorrp::ClientTable& p_clients) {
        return p_clients.sendMessage(nClientID, bytes(fpchClientMessage), nMessageSize, nNotifyStatusOnTx,
                                     nBlockOnSend);
    });
}

VELKORRP_EXPORT short VELKORRP_CALL RP1210_ReadMessage(short nClientID, char* fpchAPIMessage,
                                                       short nBufferSize, short nBlockOnRead) {
    return forward(negated(ERR_INVALID_CLIENT_ID), negated(ERR_PROCESSING_ERROR), [&](velkorrp::ClientTable& p_clients) {
        return p_clients.readMessage(nClientID, bytes(fpchAPIMessage), nBufferSize, nBlockOnRead);
    });
}

VELKORRP_EXPORT short VELKORRP_CALL RP1210_SendCommand(short nCommandNumber, short nClientID,
                                                       char* fpchClientCommand, short nMessageSize) {
    return forward(ERR_INVALID_CLIENT_ID, ERR_PROCESSING_ERROR, [&](velkorrp::ClientTable& p_clients) {
        return p_clients.sendCommand(nCommandNumber, nClientID, bytes(fpchClientCommand), nMessageSize);
    });
}

VELKORRP_EXPORT short VELKORRP_CALL RP1210_ReadVersion(char* fpchDLLMajorVersion, char* fpchDLLMinorVersion,
                                                       char* fpchAPIMajorVersion, char* fpchAPIMinorVersion) {
    // One digit each, no NUL: the library's version is the project's.
    storeVersionCharacter(fpchDLLMajorVersion, static_cast<char>('0' + VELKORRP_VERSION_MAJOR));
    storeVersionCharacter(fpchDLLMinorVersion, static_cast<char>('0' + VELKORRP_VERSION_MINOR));
    storeVersionCharacter(fpchAPIMajorVersion, API_MAJOR_VERSION);
    storeVersionCharacter(fpchAPIMinorVersion, API_MINOR_VERSION);
    return 0;
}

VELKORRP_EXPORT short VELKORRP_CALL RP1210_GetErrorMsg(short ErrorCode, char* fpchDescription) {
    // Only the 16 bits of the code count.
    const char* text = velkorrp::ErrorTable::text(static_cast<std::int16_t>(ErrorCode));
    if (text == nullptr) {
        return ERR_CODE_NOT_FOUND;
    }
    if (fpchDescription == nullptr) {
        return ERR_PROCESSING_ERROR;
    }
    std::memcpy(fpchDescription, text, std::strlen(text) + 1);
    return 0;
}

VELKORRP_EXPORT short VELKORRP_CALL RP1210_GetHardwareStatus(short nClientID, char* fpchClientInfo,
                                                             short nInfoSize, short nBlockOnRequest) {
    return forward(
        ERR_INVALID_CLIENT_ID, ERR_PROCESSING_ERROR, [&](velkorrp::ClientTable& p_clients) -> short {
            if (nInfoSize < static_cast<short>(velkorrp::HardwareStatus::SHORT_SIZE)) {
                return ERR_MESSAGE_TOO_LONG;
            }
            if (fpchClientInfo == nullptr) {
                return ERR_PROCESSING_ERROR;
            }
            velkorrp::Cable::Status status;
            const short result = p_clients.hardwareStatus(nClientID, nBlockOnRequest != 0, status);
            if (result == 0) {
                velkorrp::HardwareStatus::write(
                    status,
                    std::span<std::uint8_t>(bytes(fpchClientInfo), static_cast<std::size_t>(nInfoSize)));
            }
            return result;
        });
}

VELKORRP_EXPORT short VELKORRP_CALL RP1210_ReadDetailedVersion(short nClientID, char* fpchAPIVersionInfo,
                                                               char* fpchDLLVersionInfo,
                                                               char* fpchFWVersionInfo) {
    return forward(ERR_INVALID_CLIENT_ID, ERR_PROCESSING_ERROR,
                   [&](velkorrp::ClientTable& p_clients) -> short {
                       velkorrp::Cable::Version version{};
                       const short result = p_clients.cableVersion(nClientID, version);
                       if (result == ERR_INVALID_CLIENT_ID) {
                           return result;
                       }
                       // The same major and minor numbers as RP1210_ReadVersion gives.
                       storeText(fpchAPIVersionInfo, std::string{API_MAJOR_VERSION, '.', API_MINOR_VERSION},
                                 VERSION_TEXT_CAPACITY);
                       storeText(fpchDLLVersionInfo, VELKORRP_VERSION_TEXT, VERSION_TEXT_CAPACITY);
                       storeText(fpchFWVersionInfo, result == 0 ? firmwareText(version) : std::string(),
                                 VERSION_TEXT_CAPACITY);
                       return result;
                   });
}

VELKORRP_EXPORT short VELKORRP_CALL RP1210_GetLastErrorMsg(short ErrorCode, int* SubErrorCode,
                                                           char* fpchDescription, short nClientID) {
    try {
        const char* text = velkorrp::ErrorTable::text(static_cast<std::int16_t>(ErrorCode));
        if (text == nullptr) {
            return ERR_CODE_NOT_FOUND;
        }
        if (fpchDescription == nullptr) {
            return ERR_PROCESSING_ERROR;
        }
        std::optional<velkorrp::ClientTable::FailureReport> report;
        if (const velkorrp::ClientTable* clients = g_libraryState.clients()) {
            report = clients->failureReport(ErrorCode, nClientID);
        }
        storeText(fpchDescription, report ? describe(*report) : std::string(text), DESCRIPTION_CAPACITY);
        if (SubErrorCode != nullptr) {
            *SubErrorCode = report ? report->detail : -1;
        }
        return 0;
    } catch (...) {
        return ERR_PROCESSING_ERROR;
    }
}

VELKORRP_EXPORT short VELKORRP_CALL RP1210_Ioctl(short /*nClientID*/, int32_t /*nIoctlID*/, void* /*pInput*/,
                                                 void* /*pOutput*/) {
    // RP1210C's identifiers configure ISO 9141 and KWP 2000 lines (their parameters, the five-baud
    // and fast initialisations): buses the cable does not carry.
    return ERR_COMMAND_NOT_SUPPORTED;
}

} // extern "C"
