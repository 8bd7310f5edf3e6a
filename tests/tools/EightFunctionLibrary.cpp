// An RP1210 library of RP1210A's eight functions only, as older vendors' libraries are: the tools must
// load it and leave out what needs the later functions. It has no cable: every connect gives client 1,
// which is located with no bus active; reads find nothing.
#include "VelkorRP.h"

#include <cstring>

namespace {
constexpr short CLIENT = 1;
constexpr std::size_t STATUS_SIZE = 16;
} // namespace

extern "C" {

VELKORRP_EXPORT short VELKORRP_CALL RP1210_ClientConnect(void*, short, const char*, int32_t, int32_t, short) {
    return CLIENT;
}

VELKORRP_EXPORT short VELKORRP_CALL RP1210_ClientDisconnect(short p_client) {
    return p_client == CLIENT ? 0 : ERR_INVALID_CLIENT_ID;
}

VELKORRP_EXPORT short VELKORRP_CALL RP1210_SendMessage(short, char*, short, short, short) { return 0; }

VELKORRP_EXPORT short VELKORRP_CALL RP1210_ReadMessage(short, char*, short, short) { return 0; }

VELKORRP_EXPORT short VELKORRP_CALL RP1210_SendCommand(short, short, char*, short) { return 0; }

VELKORRP_EXPORT short VELKORRP_CALL RP1210_ReadVersion(char* p_dllMajor, char* p_dllMinor, char* p_apiMajor,
                                                       char* p_apiMinor) {
    *p_dllMajor = '3';
    *p_dllMinor = '1';
    *p_apiMajor = '1';
    *p_apiMinor = '0';
    return 0;
}

VELKORRP_EXPORT short VELKORRP_CALL RP1210_GetErrorMsg(short, char* p_description) {
    std::strcpy(p_description, "failed");
    return 0;
}

VELKORRP_EXPORT short VELKORRP_CALL RP1210_GetHardwareStatus(short, char* p_info, short p_size, short) {
    if (p_size < static_cast<short>(STATUS_SIZE)) {
        return ERR_MESSAGE_TOO_LONG;
    }
    std::memset(p_info, 0, STATUS_SIZE);
    p_info[0] = 1; // located
    p_info[1] = 1; // one client
    return 0;
}

} // extern "C"
