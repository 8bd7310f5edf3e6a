/*
 * VelkorRP: the RP1210 adapter library of the Velkor COM cable.
 *
 * Header for host applications, usable from C and C++. The library exports exactly the eleven
 * functions below: RP1210A's eight and RP1210C's RP1210_ReadDetailedVersion, RP1210_GetLastErrorMsg
 * and RP1210_Ioctl. Every result is a signed 16-bit value: 0 for success, a client id from
 * RP1210_ClientConnect, a byte count from RP1210_ReadMessage; 128 and above are the error codes
 * listed here (RP1210_ReadMessage alone returns them negated).
 *
 * Configuration: VelkorRP.ini, read once when the library is loaded, from the directory named by the
 * environment variable VELKORRP_CONFIG_DIR, else from /etc on Linux and from the Windows directory
 * (C:\Windows) on Windows.
 */
#ifndef VELKORRP_H
#define VELKORRP_H

#include <stdint.h>

#if defined(_WIN32)
/* The standard call, as RP1210 prescribes for 32-bit Windows (64-bit Windows has one convention only).
 * The library's module-definition file names its exports, under these plain names. */
#define VELKORRP_CALL __stdcall
#define VELKORRP_EXPORT
#elif defined(__GNUC__)
#define VELKORRP_CALL
#define VELKORRP_EXPORT __attribute__((visibility("default")))
#else
#define VELKORRP_CALL
#define VELKORRP_EXPORT
#endif

/* Error codes: 128 to 162 as in RP1210, 193 to 195 the library's own. */
#define ERR_DLL_NOT_INITIALIZED 128
#define ERR_INVALID_CLIENT_ID 129
#define ERR_CLIENT_ALREADY_CONNECTED 130
#define ERR_CLIENT_AREA_FULL 131
#define ERR_FREE_MEMORY 132
#define ERR_NOT_ENOUGH_MEMORY 133
#define ERR_INVALID_DEVICE 134
#define ERR_DEVICE_IN_USE 135
#define ERR_INVALID_PROTOCOL 136
#define ERR_TX_QUEUE_FULL 137
#define ERR_TX_QUEUE_CORRUPT 138
#define ERR_RX_QUEUE_FULL 139
#define ERR_RX_QUEUE_CORRUPT 140
#define ERR_MESSAGE_TOO_LONG 141
#define ERR_HARDWARE_NOT_RESPONDING 142
#define ERR_COMMAND_NOT_SUPPORTED 143
#define ERR_INVALID_COMMAND 144
#define ERR_TXMESSAGE_STATUS 145
#define ERR_ADDRESS_CLAIM_FAILED 146
#define ERR_CANNOT_SET_PRIORITY 147
#define ERR_CLIENT_DISCONNECTED 148
#define ERR_CONNECT_NOT_ALLOWED 149
#define ERR_CHANGE_MODE_FAILED 150
#define ERR_BUS_OFF 151
#define ERR_COULD_NOT_TX_ADDRESS_CLAIMED 152
#define ERR_ADDRESS_LOST 153
#define ERR_CODE_NOT_FOUND 154
#define ERR_BLOCK_NOT_ALLOWED 155
#define ERR_MULTIPLE_CLIENTS_CONNECTED 156
#define ERR_ADDRESS_NEVER_CLAIMED 157
#define ERR_WINDOW_HANDLE_REQUIRED 158
#define ERR_MESSAGE_NOT_SENT 159
#define ERR_MAX_NOTIFY_EXCEEDED 160
#define ERR_MAX_FILTERS_EXCEEDED 161
#define ERR_HARDWARE_STATUS_CHANGE 162
#define ERR_PROCESSING_ERROR 193
#define ERR_COM_PORT_NOT_OPENED 194
#define ERR_THREADS_NOT_CREATED 195

/* Command numbers answered by RP1210_SendCommand; every other number gives 143. */
#define RP1210_Set_All_Filters_States_to_Pass 3
#define RP1210_Set_Message_Filtering_For_J1939 4
#define RP1210_Set_Message_Filtering_For_CAN 5
#define RP1210_Set_Message_Filtering_For_J1708 7
#define RP1210_Generic_Driver_Command 14
#define RP1210_Set_J1708_Mode 15
#define RP1210_Echo_Transmitted_Messages 16
#define RP1210_Set_All_Filters_States_to_Discard 17
/* ISO15765 clients, entries of 11 bytes: message type, mask (4 bytes, most significant first),
 * extended address mask, header (4 bytes), extended address header. A message passes when its type
 * equals the entry's and its identifier (and, for type 3, its extended address) under the mask equals
 * the header under the mask. */
#define RP1210_Set_Message_Filtering_For_ISO15765 9
/* J1939 clients: data = the address (0 to 253), the 8-byte NAME (least significant byte first) and an
 * optional blocking byte (0 or absent: wait for the outcome; 2: return at once). 0 when the address is
 * ours, 146 when a lower NAME holds it, 152 when the claim cannot be written, 144 for bad data. */
#define RP1210_Protect_J1939_Address 19
/* RP1210C commands. Data layouts as RP1210C gives them; data longer than a layout is accepted and its
 * rest ignored, shorter data (or none) answers 144, as does a command for another protocol's client.
 *  0   no data. The device's only client is disconnected, as by RP1210_ClientDisconnect (its cable goes
 *      idle and its port is closed); 156 while other clients use the device.
 *  18  [0] 0 off, 1 on: while off the client receives nothing (no bus traffic, no echoes).
 *  20, 21, 22, 33  the client's broadcast list, for J1708, CAN, J1939 and ISO15765 clients in that
 *      order: messages the library sends at their intervals (the first at once) until they are removed or the client
 *      disconnects, at most 16 a client. [0] the function:
 *      1 add: then one or more entries back to back, each [0..1] n (least significant byte first),
 *        n bytes of a message as RP1210_SendMessage takes it, and 4 bytes of interval in ms (least
 *        significant byte first, 1 or more); all are added at the end of the list or none: 144 for an
 *        entry that is cut short or followed by stray bytes, 137 when the list would hold more than
 *        16, or the code RP1210_SendMessage would give the message (141 too long, 153 lost address);
 *      2 view: [1] the entry's index (0 the oldest); [1...] is overwritten with the entry as added
 *        (141 when the data cannot hold it); 3 destroy: the list is emptied;
 *      4 remove: [1] the entry's index, the later ones move down; 5 length: [1] is set to the number
 *        of entries. 144 for another function or an index not in the list.
 *  24, 25, 26  [0] 0 inclusive (a message passes when a filter matches it), 1 exclusive (when none
 *      does), for J1708, J1939 and CAN clients. "Pass all" and "discard all" are not affected.
 *  27  [0..3] the time between the packets of this client's BAMs in ms, least significant byte first;
 *      kept within J1939-21's 50 to 200 ms (a value outside is taken as the nearer bound).
 *  28  [0..1] the size of the host's error text buffer, least significant byte first; kept.
 *  29  no data. Further connects to the device answer 149 until this client disconnects.
 *  31  [0] the address: the client's claim on it ends; 157 for an address it never claimed.
 *  32  [0] 0 inclusive, 1 exclusive, for ISO15765 clients (as 24 to 26).
 *  34  entries of 15 bytes, for ISO15765 clients: message type (1 or 3), incoming identifier (4 bytes,
 *      most significant first), incoming extended address, outgoing identifier (4), outgoing extended
 *      address, block size, STmin (the byte a flow control carries), STmin for sending (2 bytes, least
 *      significant first: 0xFFFF uses what the receiver asks; another value, an STmin byte, is the
 *      least separation between this client's consecutive frames). A first frame from an incoming
 *      address is answered on its outgoing one with that block size and STmin; a message sent to an
 *      outgoing address awaits its flow controls from the incoming one. An entry replaces the one of
 *      the same incoming address; up to 64 for the cable. 141 for an 11-bit type.
 *  35  no data. The client's flow-control entries go.
 *  36  [0] the link type: 0 (generic CAN) is the one the cable runs; 143 for another.
 *  37, 38, 47, 305  [0] 0 change now, 1 after the message on the line; [1] the rate: 0 9600, 1 19200,
 *      2 38400, 3 57600, 4 125k, 5 250k, 6 500k, 7 1M bit/s. The cable's buses run at fixed rates
 *      (J1939, CAN and ISO15765 250 kbit/s, J1708 9600 bit/s): 0 for that rate, 143 for any other.
 *  39  no data. Both queues are emptied; a blocking send whose message goes with them answers 159.
 *  45  the rate of the client's bus as text with its NUL ("250000", "9600", "8192" for ALDL) into
 *      the data buffer, whose size must hold it (141 otherwise).
 *  48  [0] is set to 0: the cable is wired.
 *  215 [0] * [1] ms bound every later blocking RP1210_ReadMessage of the client (0: no bound); one
 *      that finds no message in that time returns 0. */
#define RP1210_Reset_Device 0
#define RP1210_Set_Message_Receive 18
#define RP1210_Set_Broadcast_For_J1708 20
#define RP1210_Set_Broadcast_For_CAN 21
#define RP1210_Set_Broadcast_For_J1939 22
#define RP1210_Set_J1708_Filter_Type 24
#define RP1210_Set_J1939_Filter_Type 25
#define RP1210_Set_CAN_Filter_Type 26
#define RP1210_Set_J1939_Interpacket_Time 27
#define RP1210_SetMaxErrorMsgSize 28
#define RP1210_Disallow_Further_Connections 29
#define RP1210_Release_J1939_Address 31
#define RP1210_Set_ISO15765_Filter_Type 32
#define RP1210_Set_Broadcast_For_ISO15765 33
#define RP1210_Set_ISO15765_Flow_Control 34
#define RP1210_Clear_ISO15765_Flow_Control 35
#define RP1210_Set_ISO15765_Link_Type 36
#define RP1210_Set_J1939_Baud 37
#define RP1210_Set_ISO15765_Baud 38
#define RP1210_Flush_Tx_Rx_Buffers 39
#define RP1210_Get_Protocol_Connection_Speed 45
#define RP1210_Set_CAN_Baud 47
#define RP1210_Get_Wireless_State 48
#define RP1210_Set_BlockTimeout 215
#define RP1210_Set_J1708_Baud 305

/* ISO15765 messages. Send: message type, CAN identifier (4 bytes, most significant first), extended
 * address (its value matters for type 3 only), then 1 to 4095 data bytes; the library segments what
 * does not fit one frame. The cable carries 29-bit identifiers only: the 11-bit types (0, 2, 4) answer
 * 141. A send with nNotifyStatusOnTx nonzero gets a transmit confirmation.
 * Read: the time stamp, the echo byte in echo mode (1 for an echo of the client's own message), the
 * indication, then the message type, identifier and extended address, then:
 *   indication 0  the message's data (a single frame, or a segmented message reassembled)
 *   indication 1  the transmit confirmation of a message the client sent: its result (N_OK, ...)
 *   indication 2  a first frame answered: the size of the message on its way (2 bytes, most
 *                 significant first)
 *   indication 3  a reception that failed: its reason (N_TIMEOUT_Cr, N_WRONG_SN, ...) */
#define STANDARD_CAN 0x00
#define EXTENDED_CAN 0x01
#define STANDARD_CAN_ISO15765_EXTENDED 0x02
#define EXTENDED_CAN_ISO15765_EXTENDED 0x03
#define STANDARD_MIXED_CAN_ISO15765 0x04
#define ISO15765_ACTUAL_MESSAGE 0x00
#define ISO15765_CONFIRM 0x01
#define ISO15765_FF_INDICATION 0x02
#define ISO15765_RX_ERROR_INDICATION 0x03
/* The results of ISO 15765-2 a confirmation or a failed reception carries. */
#define N_OK 0x00
#define N_TIMEOUT_A 0x01
#define N_TIMEOUT_Bs 0x02
#define N_TIMEOUT_Cr 0x03
#define N_WRONG_SN 0x04
#define N_INVALID_FS 0x05
#define N_UNEXP_PDU 0x06
#define N_WFT_OVRN 0x07
#define N_BUFFER_OVERFLOW 0x08
#define N_ERROR 0x09
/* Command 36's link type. */
#define LINKTYPE_GENERIC_CAN 0x00

#ifdef __cplusplus
extern "C" {
#endif

/* Connects a client to the device with id nDeviceID (the DeviceID of a DeviceInformation section)
 * using the protocol whose ProtocolString equals fpchProtocol exactly. Queue sizes are in bytes, 0 for
 * the default. Returns the client id (0 or more) or an error code. */
VELKORRP_EXPORT short VELKORRP_CALL RP1210_ClientConnect(void* hwndClient, short nDeviceID,
                                                         const char* fpchProtocol, int32_t lTxBufferSize,
                                                         int32_t lRcvBufferSize,
                                                         short nIsAppPacketizingIncomingMsgs);

/* Disconnects a client. Returns 0 or an error code. */
VELKORRP_EXPORT short VELKORRP_CALL RP1210_ClientDisconnect(short nClientID);

/* Queues (nBlockOnSend 0) or sends and waits for (nBlockOnSend nonzero) one message of
 * nMessageSize bytes in the send format of the client's protocol. Returns 0 or an error code. */
VELKORRP_EXPORT short VELKORRP_CALL RP1210_SendMessage(short nClientID, char* fpchClientMessage,
                                                       short nMessageSize, short nNotifyStatusOnTx,
                                                       short nBlockOnSend);

/* Copies the oldest received message (4-byte big-endian millisecond timestamp first) into
 * fpchAPIMessage. Returns its size, 0 when none waits and nBlockOnRead is 0, or an error code negated. */
VELKORRP_EXPORT short VELKORRP_CALL RP1210_ReadMessage(short nClientID, char* fpchAPIMessage,
                                                       short nBufferSize, short nBlockOnRead);

/* Runs a command (numbers above) for a client. Note the order: the command number comes first.
 * Returns 0 or an error code. */
VELKORRP_EXPORT short VELKORRP_CALL RP1210_SendCommand(short nCommandNumber, short nClientID,
                                                       char* fpchClientCommand, short nMessageSize);

/* Stores one character in each place: '1', '8' (library 1.8), '2', '0' (API 2.0); no NUL is written
 * and a null place is skipped. Returns 0. */
VELKORRP_EXPORT short VELKORRP_CALL RP1210_ReadVersion(char* fpchDLLMajorVersion, char* fpchDLLMinorVersion,
                                                       char* fpchAPIMajorVersion, char* fpchAPIMinorVersion);

/* Copies the text of an error code, with its NUL, into fpchDescription, which must hold 80 bytes.
 * Returns 0; 154 for a code without a text (the buffer is left as it was); 193 when fpchDescription
 * is null. */
VELKORRP_EXPORT short VELKORRP_CALL RP1210_GetErrorMsg(short ErrorCode, char* fpchDescription);

/* The status of the client's cable in RP1210C's layout of 18 bytes:
 *   byte 0       bit 0: the cable is located and answers; bit 1: internal (0: the cable is external)
 *   byte 1       clients connected to the cable
 *   bytes 2, 3   J1939: status, clients     status bits: 0 active, 1 traffic in the last second,
 *   bytes 4, 5   J1708: status, clients                  2 bus off (never reported by this cable)
 *   bytes 6, 7   CAN:   status, clients
 *   bytes 8, 9   J1850: 0 (not carried)
 *   bytes 10, 11 ALDL:  status, clients (where RP1210C leaves room for other protocols)
 *   bytes 12-15  0;  bytes 16, 17  ISO 15765: status, clients
 * A buffer of 16 or 17 bytes gets the first bytes of the layout (RP1210A's part), a larger one the
 * layout and zeros after it; a smaller one gives 141. nBlockOnRequest 0 answers at once; otherwise
 * the call returns when the status differs from what this client was last given (0; at the first
 * call, from the status then), or when the client disconnects (148, also for a call made while the
 * disconnect is under way). 129 for an unknown client. */
VELKORRP_EXPORT short VELKORRP_CALL RP1210_GetHardwareStatus(short nClientID, char* fpchClientInfo,
                                                             short nInfoSize, short nBlockOnRequest);

/* Writes three NUL-terminated texts of at most 16 characters (buffers of 17 bytes; a null one is
 * skipped): the RP1210 API level ("2.0", as RP1210_ReadVersion), the library's version ("1.8.0.0",
 * beginning with RP1210_ReadVersion's major and minor) and the cable's firmware as its version
 * report gives it ("1.2.3.4"). Returns 0; 129 for an unknown client (nothing written); 142 when the
 * cable does not answer (the firmware text is then empty). */
VELKORRP_EXPORT short VELKORRP_CALL RP1210_ReadDetailedVersion(short nClientID, char* fpchAPIVersionInfo,
                                                               char* fpchDLLVersionInfo,
                                                               char* fpchFWVersionInfo);

/* Like RP1210_GetErrorMsg, but for the client's last failure with that code it says what failed and
 * why (at most 79 characters and the NUL, in a buffer of 80), and stores a sub-error number:
 *   194  the system's error number of the port's open (errno, GetLastError); -1 for a port name
 *        that names no port
 *   128  1: the configuration file could not be read; 2: a section lacks a key the library needs
 *   159  the J1939 transport's abort reason (J1939-21: 3 a timeout, ...)
 *   142  the link mode the cable did not acknowledge
 * Where there is nothing more, the code's own text and -1. A failed connect has no client id: for any
 * id that is not connected, the last failed connect of the process is the one described. Returns 0;
 * 154 for a code without a text; 193 when fpchDescription is null. A null SubErrorCode is skipped. */
VELKORRP_EXPORT short VELKORRP_CALL RP1210_GetLastErrorMsg(short ErrorCode, int* SubErrorCode,
                                                           char* fpchDescription, short nClientID);

/* RP1210C's I/O controls configure ISO 9141 and KWP 2000 lines (parameters, five-baud and fast
 * initialisation), which the cable does not carry: returns 143 for every identifier and touches
 * none of its arguments. */
VELKORRP_EXPORT short VELKORRP_CALL RP1210_Ioctl(short nClientID, int32_t nIoctlID, void* pInput,
                                                 void* pOutput);

#ifdef __cplusplus
}
#endif

#endif /* VELKORRP_H */
