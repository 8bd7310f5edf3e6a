// The eight RP1210 entry points. Each is a thin shell over the client table: no error object ever
// crosses the library boundary; whatever escapes becomes 193 (-193 from RP1210_ReadMessage).

#include "VelkorRP.h"
#include "adapter/api/Library.h"
#include "adapter/api/Version.h"
#include "adapter/codes/ErrorTable.h"

#include <cstdint>
#include <cstring>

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

VELKORRP_EXPORT short VELKORRP_CALL RP1210_GetHardwareStatus(short /*nClientID*/, char* /*fpchClientInfo*/,
                                                             short /*nInfoSize*/, short /*nBlockOnRequest*/) {
    return ERR_COMMAND_NOT_SUPPORTED;
}

} // extern "C"
