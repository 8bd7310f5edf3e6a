// A stand-in for the adapter library: the six RP1210 functions that the self-test binds, answering
// as the attached Script says. Built twice: complete, and without RP1210_GetErrorMsg.

#include "StandInScript.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#define STANDIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

standin::Script s_unattached;
std::atomic<standin::Script*> s_script{&s_unattached};

constexpr std::int16_t ERR_INVALID_CLIENT_ID = 129;
constexpr std::int16_t ERR_CLIENT_DISCONNECTED = 148;

void enqueue(standin::Script& p_script, const std::vector<standin::ReadItem>& p_items) {
    p_script.reads.insert(p_script.reads.end(), p_items.begin(), p_items.end());
}

} // namespace

STANDIN_EXPORT void StandIn_attach(standin::Script* p_script) {
    s_script = p_script != nullptr ? p_script : &s_unattached;
}

STANDIN_EXPORT std::int16_t RP1210_ClientConnect(void*, std::int16_t p_deviceId, const char* p_protocol,
                                                 std::int32_t, std::int32_t, std::int16_t) {
    standin::Script& script = *s_script;
    std::lock_guard<std::mutex> lock(script.mutex);
    const std::string protocol = p_protocol != nullptr ? p_protocol : "";
    script.calls.push_back("connect " + protocol + " " + std::to_string(p_deviceId));
    script.changed.notify_all();
    if (script.connectResult != 0) {
        return script.connectResult;
    }
    script.connected = true;
    script.clientId = script.nextClientId++;
    script.protocol = protocol;
    if (script.onConnect) {
        enqueue(script, script.onConnect(protocol));
    }
    return script.clientId;
}

STANDIN_EXPORT std::int16_t RP1210_ClientDisconnect(std::int16_t p_clientId) {
    standin::Script& script = *s_script;
    std::lock_guard<std::mutex> lock(script.mutex);
    script.calls.push_back("disconnect " + std::to_string(p_clientId));
    script.changed.notify_all();
    if (!script.disconnectResults.empty()) {
        const std::int16_t result = script.disconnectResults.front();
        script.disconnectResults.pop_front();
        if (result != 0) {
            return result;
        }
    }
    if (!script.connected || p_clientId != script.clientId) {
        return ERR_INVALID_CLIENT_ID;
    }
    script.connected = false;
    if (!script.readAfterDisconnect) {
        script.reads.clear();
    }
    return 0;
}

STANDIN_EXPORT std::int16_t RP1210_SendMessage(std::int16_t p_clientId, char* p_message, std::int16_t p_size,
                                               std::int16_t, std::int16_t) {
    standin::Script& script = *s_script;
    std::lock_guard<std::mutex> lock(script.mutex);
    script.calls.push_back("send " + std::to_string(p_size));
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(p_message);
    const standin::Bytes sent(bytes, bytes + std::max<std::int16_t>(p_size, 0));
    script.sent.push_back(sent);
    script.changed.notify_all();
    if (!script.sendResults.empty()) {
        const std::int16_t result = script.sendResults.front();
        script.sendResults.pop_front();
        if (result != 0) {
            return result;
        }
    }
    if (!script.connected || p_clientId != script.clientId) {
        return ERR_INVALID_CLIENT_ID;
    }
    if (script.onSend) {
        enqueue(script, script.onSend(script.protocol, sent));
    }
    return 0;
}

// Blocks until a scripted answer is there or the client goes away.
STANDIN_EXPORT std::int16_t RP1210_ReadMessage(std::int16_t p_clientId, char* p_buffer, std::int16_t p_size,
                                               std::int16_t) {
    standin::Script& script = *s_script;
    std::unique_lock<std::mutex> lock(script.mutex);
    script.calls.push_back("read");
    ++script.readersInside;
    script.changed.notify_all();
    std::int16_t result = 0;
    for (;;) {
        if (script.holdReads) {
            script.changed.wait(lock);
            continue;
        }
        const bool current = script.connected && p_clientId == script.clientId;
        if (!script.reads.empty() && (current || script.readAfterDisconnect)) {
            standin::ReadItem item = script.reads.front();
            script.reads.pop_front();
            if (item.result > 0) {
                const auto size = std::min<std::size_t>(item.bytes.size(), static_cast<std::size_t>(p_size));
                std::memcpy(p_buffer, item.bytes.data(), size);
                result = static_cast<std::int16_t>(size);
            } else {
                result = item.result;
            }
            break;
        }
        if (!current) {
            result = p_clientId == script.clientId ? -ERR_CLIENT_DISCONNECTED : -ERR_INVALID_CLIENT_ID;
            break;
        }
        script.changed.wait(lock);
    }
    script.calls.push_back("read returned " + std::to_string(result));
    --script.readersInside;
    script.changed.notify_all();
    return result;
}

STANDIN_EXPORT std::int16_t RP1210_SendCommand(std::int16_t p_command, std::int16_t p_clientId,
                                               char* p_buffer, std::int16_t p_size) {
    standin::Script& script = *s_script;
    std::lock_guard<std::mutex> lock(script.mutex);
    script.calls.push_back("command " + std::to_string(p_command));
    script.changed.notify_all();
    if (!script.connected || p_clientId != script.clientId) {
        return ERR_INVALID_CLIENT_ID;
    }
    if (p_command == 14) {
        if (script.versionResult != 0) {
            return script.versionResult;
        }
        if (p_buffer == nullptr || p_size < 5) {
            return 144;
        }
        std::memcpy(p_buffer, script.versionBytes.data(), 5);
    }
    return 0;
}

#ifndef STANDIN_WITHOUT_GET_ERROR_MSG
// "stand-in text of 128": a text of its own for every code, so that a test sees which code was asked.
STANDIN_EXPORT std::int16_t RP1210_GetErrorMsg(std::int16_t p_code, char* p_text) {
    if (p_text != nullptr) {
        std::strcpy(p_text, ("stand-in text of " + std::to_string(p_code)).c_str());
    }
    return 0;
}
#endif
