#include "adapter/codes/ErrorTable.h"

#include "VelkorRP.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(ErrorTable, SymbolsAndTextsOfEveryCode) {
    struct Case {
        std::int32_t code;
        const char* text;
    };
    const Case cases[] = {
        {ERR_DLL_NOT_INITIALIZED, "The DLL is not initialized."},
        {ERR_INVALID_CLIENT_ID, "An invalid client Id was given."},
        {ERR_CLIENT_ALREADY_CONNECTED, "The client is already connected."},
        {ERR_CLIENT_AREA_FULL, "The client area is full."},
        {ERR_FREE_MEMORY, "Could not free memory."},
        {ERR_NOT_ENOUGH_MEMORY, "There is not enough memory."},
        {ERR_INVALID_DEVICE, "An invalid device Id was given."},
        {ERR_DEVICE_IN_USE, "The device is in use."},
        {ERR_INVALID_PROTOCOL, "An invalid protocol was given."},
        {ERR_TX_QUEUE_FULL, "The transmit buffer is full."},
        {ERR_TX_QUEUE_CORRUPT, "the transmit buffer is corrupt."},
        {ERR_RX_QUEUE_FULL, "The receive queue is full."},
        {ERR_RX_QUEUE_CORRUPT, "The receive queue is corrupt."},
        {ERR_MESSAGE_TOO_LONG, "The given message was too long."},
        {ERR_HARDWARE_NOT_RESPONDING, "The hardware is not responding."},
        {ERR_COMMAND_NOT_SUPPORTED, "The command is not supported."},
        {ERR_INVALID_COMMAND, "An invalid command was given."},
        {ERR_TXMESSAGE_STATUS, "Transmit message status."},
        {ERR_ADDRESS_CLAIM_FAILED, "Address claim failed."},
        {ERR_CANNOT_SET_PRIORITY, "Could not set the priority."},
        {ERR_CLIENT_DISCONNECTED, "The client has disconnected."},
        {ERR_CONNECT_NOT_ALLOWED, "The connect is not allowed"},
        {ERR_CHANGE_MODE_FAILED, "Change mode failed."},
        {ERR_BUS_OFF, "The bus is off."},
        {ERR_COULD_NOT_TX_ADDRESS_CLAIMED, "Could not transmit address claimed."},
        {ERR_ADDRESS_LOST, "Address lost."},
        {ERR_CODE_NOT_FOUND, "The error code was not found."},
        {ERR_BLOCK_NOT_ALLOWED, "Block is not allowed."},
        {ERR_MULTIPLE_CLIENTS_CONNECTED, "There are multiple clients connected."},
        {ERR_ADDRESS_NEVER_CLAIMED, "Address never claimed."},
        {ERR_WINDOW_HANDLE_REQUIRED, "A window handle is required."},
        {ERR_MESSAGE_NOT_SENT, "The message was not sent."},
        {ERR_MAX_NOTIFY_EXCEEDED, "The maximum notification has been exceeded."},
        {ERR_MAX_FILTERS_EXCEEDED, "The maximum filters have been exceeded."},
        {ERR_HARDWARE_STATUS_CHANGE, "The hardware status has changed."},
        {ERR_PROCESSING_ERROR, "A processing error has ocurred"},
        {ERR_COM_PORT_NOT_OPENED, "Could not open the desired COM port."},
        {ERR_THREADS_NOT_CREATED, "Could not create the read and write threads."},
    };
    // The symbols are the numbers of the table, 128 to 162 and 193 to 195.
    std::int32_t expected = 128;
    std::size_t longest = 0;
    for (const Case& c : cases) {
        EXPECT_EQ(c.code, expected);
        expected = expected == 162 ? 193 : expected + 1;
        const char* text = velkorrp::ErrorTable::text(c.code);
        ASSERT_NE(text, nullptr) << c.code;
        EXPECT_STREQ(text, c.text) << c.code;
        longest = std::max(longest, std::strlen(text));
    }
    EXPECT_EQ(expected, 196);
    // RP1210 callers pass 80-byte buffers.
    EXPECT_EQ(longest, 44u);
}

TEST(ErrorTable, CodesWithoutText) {
    for (std::int32_t code : {-128, -1, 0, 1, 127, 163, 170, 192, 196, 255, 65664}) {
        EXPECT_EQ(velkorrp::ErrorTable::text(code), nullptr) << code;
    }
}

} // namespace
