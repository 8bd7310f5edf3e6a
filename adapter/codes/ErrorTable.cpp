#include "adapter/codes/ErrorTable.h"

#include <array>

namespace velkorrp {

namespace {

constexpr std::int32_t FIRST_STANDARD_CODE = 128;
constexpr std::int32_t FIRST_OWN_CODE = 193;

// Indexed by code - 128.
constexpr std::array<const char*, 35> STANDARD_TEXTS = {
    "The DLL is not initialized.",                 // 128
    "An invalid client Id was given.",             // 129
    "The client is already connected.",            // 130
    "The client area is full.",                    // 131
    "Could not free memory.",                      // 132
    "There is not enough memory.",                 // 133
    "An invalid device Id was given.",             // 134
    "The device is in use.",                       // 135
    "An invalid protocol was given.",              // 136
    "The transmit buffer is full.",                // 137
    "the transmit buffer is corrupt.",             // 138
    "The receive queue is full.",                  // 139
    "The receive queue is corrupt.",               // 140
    "The given message was too long.",             // 141
    "The hardware is not responding.",             // 142
    "The command is not supported.",               // 143
    "An invalid command was given.",               // 144
    "Transmit message status.",                    // 145
    "Address claim failed.",                       // 146
    "Could not set the priority.",                 // 147
    "The client has disconnected.",                // 148
    "The connect is not allowed",                  // 149
    "Change mode failed.",                         // 150
    "The bus is off.",                             // 151
    "Could not transmit address claimed.",         // 152
    "Address lost.",                               // 153
    "The error code was not found.",               // 154
    "Block is not allowed.",                       // 155
    "There are multiple clients connected.",       // 156
    "Address never claimed.",                      // 157
    "A window handle is required.",                // 158
    "The message was not sent.",                   // 159
    "The maximum notification has been exceeded.", // 160
    "The maximum filters have been exceeded.",     // 161
    "The hardware status has changed.",            // 162
};

// Indexed by code - 193.
constexpr std::array<const char*, 3> OWN_TEXTS = {
    "A processing error has ocurred",               // 193
    "Could not open the desired COM port.",         // 194
    "Could not create the read and write threads.", // 195
};

} // namespace

const char* ErrorTable::text(std::int32_t p_code) {
    if (p_code >= FIRST_STANDARD_CODE && p_code < FIRST_STANDARD_CODE + std::int32_t{STANDARD_TEXTS.size()}) {
        return STANDARD_TEXTS[static_cast<std::size_t>(p_code - FIRST_STANDARD_CODE)];
    }
    if (p_code >= FIRST_OWN_CODE && p_code < FIRST_OWN_CODE + std::int32_t{OWN_TEXTS.size()}) {
        return OWN_TEXTS[static_cast<std::size_t>(p_code - FIRST_OWN_CODE)];
    }
    return nullptr;
}

} // namespace velkorrp
