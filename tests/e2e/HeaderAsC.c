/* Compiled as C99: the public header must serve C hosts. */
#include "VelkorRP.h"

/* As a host binds a function it looks up by name: with the calling convention of the exports. */
typedef short(VELKORRP_CALL* ConnectFunction)(void*, short, const char*, int32_t, int32_t, short);

short headerAsCConnect(void);
short headerAsCConnect(void) {
    ConnectFunction connect = RP1210_ClientConnect;
    char text[80];
    (void)RP1210_GetErrorMsg(ERR_CODE_NOT_FOUND, text);
    return (short)(connect == 0 ? RP1210_Set_All_Filters_States_to_Pass : ERR_DLL_NOT_INITIALIZED);
}
