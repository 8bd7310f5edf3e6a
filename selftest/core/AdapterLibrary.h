#pragma once

#include "platform/SharedLibrary.h"
#include "selftest/core/MessageListener.h"

#include "VelkorRP.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace selftest {

// The adapter library as the program uses it: an object that loads the library, binds six RP1210
// functions and wraps them. The application makes one and gives it to whoever needs it (the window,
// the test runner and its checks, the version query); nothing reaches it through a global. One RP1210
// client at a time is connected; a reader thread per connection (but one that only sends commands)
// blocks in RP1210_ReadMessage and hands every buffer to the registered listeners.
//
// Locks, in nesting order: the listener-list lock (held for a whole delivery pass), the checks' lock
// (RunContext), the instance lock (held around every library call but the reads and the commands).
// Both locks of the AdapterLibrary are recursive.
//
// Reader threads: disconnect() does not wait for the reader; after a successful disconnect the
// reader's blocked read returns -148 or -129 and the thread ends by itself. The ended thread is
// joined by waitForReader(), which the next connect() and the destructor also call. Joining is done
// holding no lock of the AdapterLibrary, because the reader may need the listener-list lock and,
// inside a listener's receive, the instance lock and the checks' lock.
class AdapterLibrary {
public:
    // The adapter library's file name, loaded by that bare name so that the system's ordinary search
    // applies (on Windows: the program's folder, then the system folders).
#ifdef _WIN32
    static constexpr const char* DEFAULT_LIBRARY_NAME = "VelkorRP.dll";
#else
    static constexpr const char* DEFAULT_LIBRARY_NAME = "libVelkorRP.so";
#endif

    // Loads p_libraryName (a bare name goes through the system's library search) and binds the six
    // functions. Raises Exception "VelkorRP.dll was not found." when it cannot be loaded and
    // "VelkorRP.dll was invalid." when a function is missing; nothing stays loaded then.
    explicit AdapterLibrary(const std::string& p_libraryName = DEFAULT_LIBRARY_NAME);
    AdapterLibrary(const AdapterLibrary&) = delete;
    AdapterLibrary& operator=(const AdapterLibrary&) = delete;
    // Disconnects (an error is swallowed), waits for the reader threads and unloads the library. Not
    // to be called from a reader thread, that is from inside a listener's receive.
    virtual ~AdapterLibrary();

    // Whether a connection starts the reader thread that hands every message read to the listeners.
    // A connection that only sends commands (the version query) starts none, so that nothing it
    // started outlives it.
    enum class Reader { Start, None };

    // 0 for success, otherwise the RP1210 error code of the connect. Called only while not connected.
    std::int16_t connect(std::int16_t p_deviceId, const char* p_protocol, Reader p_reader = Reader::Start);
    void disconnect();
    // Sends a buffer that the AdapterLibrary takes over and frees once the library call is over, also when an
    // error is then raised (the delete-after form).
    void sendMessage(std::unique_ptr<std::uint8_t[]> p_data, std::int32_t p_length);
    // Sends a buffer that stays the caller's.
    void sendMessage(const std::uint8_t* p_data, std::int32_t p_length);
    // RP1210_SendCommand's result, unchanged; never raises.
    std::int16_t sendCommand(std::int32_t p_command, std::uint8_t* p_data, std::int32_t p_length);
    std::string protocol() const;
    // The library's own text for an RP1210 code (RP1210_GetErrorMsg); empty when it has none. Takes
    // no lock: the call reads only the library's table.
    std::string errorText(std::int16_t p_code) const;

    void addListener(MessageListener* p_listener);
    void removeListener(MessageListener* p_listener);

    // Joins reader threads that have ended or are ending after a disconnect. The caller must hold no
    // lock that a listener's receive may take. A call on a reader thread leaves that thread alone.
    void waitForReader();

    bool isConnected() const {
        return m_connected;
    }

private:
    // The exports bound, with exactly the types of the library's public header: a change of signature
    // there fails to compile here.
    using ClientConnectFunction = decltype(&RP1210_ClientConnect);
    using ClientDisconnectFunction = decltype(&RP1210_ClientDisconnect);
    using SendMessageFunction = decltype(&RP1210_SendMessage);
    using ReadMessageFunction = decltype(&RP1210_ReadMessage);
    using SendCommandFunction = decltype(&RP1210_SendCommand);
    using GetErrorMsgFunction = decltype(&RP1210_GetErrorMsg);

    static constexpr std::int32_t BUFFER_SIZE = 1024;

    void passAllMessages();
    [[noreturn]] void raiseError(std::int32_t p_code, std::uint32_t p_line, const char* p_methodName,
                                 const char* p_parameterName, const char* p_operationName) const;
    static bool isError(std::int32_t p_result);
    void dispatch(std::int32_t p_length);
    void readerThread();

    std::recursive_mutex m_instanceMutex;  // every library call but the reads and the commands
    std::recursive_mutex m_listenersMutex; // the listener list and each delivery pass
    std::unique_ptr<std::uint8_t[]> m_buffer;
    std::atomic<std::int16_t> m_clientId{0};
    std::atomic<bool> m_connected{false};
    std::int16_t m_deviceId = 1;
    std::string m_protocol{"J1708"};
    mutable std::mutex m_protocolMutex; // protocol() is read on the reader thread
    std::vector<MessageListener*> m_listeners;
    platform::SharedLibrary m_library;
    std::vector<std::thread> m_readers; // the current reader and ended ones not yet joined
    bool m_connectionReads = false;     // the current connection has a reader (the last of m_readers)

    ClientConnectFunction m_clientConnect = nullptr;
    ClientDisconnectFunction m_clientDisconnect = nullptr;
    SendMessageFunction m_sendMessage = nullptr;
    ReadMessageFunction m_readMessage = nullptr;
    SendCommandFunction m_sendCommand = nullptr;
    GetErrorMsgFunction m_getErrorMsg = nullptr;
};

} // namespace selftest
