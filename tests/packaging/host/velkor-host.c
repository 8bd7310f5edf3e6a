/* A small RP1210 host built against the development package, as a user's program would be: it
 * connects to device 1 with J1939, sends the request 18FF22F9 (data 0A 01) and prints the answer
 * 18FFF921 of the simulated cable's J1939 module. Exit status 0 when the answer came. */
#include <VelkorRP.h>

#include <stdio.h>
#include <string.h>

#define FIRST_ERROR_CODE 128
#define STAMP_SIZE 4

int main(void) {
    char text[80];
    /* PGN FF22 (least significant byte first), priority 6, source F9, destination FF, data. */
    char request[] = {0x22, (char)0xFF, 0x00, 6, (char)0xF9, (char)0xFF, 10, 1, 0, 0, 0, 0, 0, 0};
    char message[256];
    short client = RP1210_ClientConnect(NULL, 1, "J1939", 0, 0, 0);
    if (client >= FIRST_ERROR_CODE) {
        RP1210_GetErrorMsg(client, text);
        fprintf(stderr, "RP1210_ClientConnect: %d %s\n", client, text);
        return 1;
    }
    short result = RP1210_SendCommand(RP1210_Set_All_Filters_States_to_Pass, client, NULL, 0);
    if (result == 0) {
        result = RP1210_SendMessage(client, request, (short)sizeof request, 0, 1);
    }
    if (result != 0) {
        RP1210_GetErrorMsg(result, text);
        fprintf(stderr, "RP1210_SendCommand/SendMessage: %d %s\n", result, text);
        RP1210_ClientDisconnect(client);
        return 1;
    }
    for (;;) {
        short size = RP1210_ReadMessage(client, message, (short)sizeof message, 1);
        if (size < 0) {
            RP1210_GetErrorMsg((short)-size, text);
            fprintf(stderr, "RP1210_ReadMessage: %d %s\n", -size, text);
            RP1210_ClientDisconnect(client);
            return 1;
        }
        const unsigned char* body = (const unsigned char*)message + STAMP_SIZE;
        /* PGN FFF9 from source 21. */
        if (size >= STAMP_SIZE + 14 && body[0] == 0xF9 && body[1] == 0xFF && body[4] == 0x21) {
            printf("answer 18FFF921#");
            for (int i = 6; i < 14; ++i) {
                printf("%02X", body[i]);
            }
            printf("\n");
            break;
        }
    }
    RP1210_ClientDisconnect(client);
    return 0;
}
