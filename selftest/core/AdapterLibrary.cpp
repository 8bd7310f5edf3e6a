#include "selftest/core/AdapterLibrary.h"

#include "errors/CallOrderFailure.h"
#include "errors/Exception.h"
#include "errors/InvalidParameter.h"
#include "errors/OperationFailure.h"

#include <algorithm>
#include <new>
#include <string>

namespace selftest {

namespace {

constexpr std::int32_t CONNECT_BUFFER_SIZE = 2048;
// RP1210_ReadMessage gives its error codes negated.
constexpr short READ_INVALID_CLIENT_ID = -ERR_INVALID_CLIENT_ID;
constexpr short READ_CLIENT_DISCONNECTED = -ERR_CLIENT_DISCONNECTED;

template <typename Function> Function bind(const platform::SharedLibrary& p_library, const char* p_name) {
    return reinterpret_cast<Function>(p_library.symbol(p_name));
}

} // namespace

AdapterLibrary::AdapterLibrary(const std::string& p_libraryName)
    : m_buffer(std::make_unique<std::uint8_t[]>(BUFFER_SIZE)) {
    if (!m_library.open(p_libraryName)) {
        throw Exception(__FILE__, __LINE__, "VelkorRP.dll was not found.", NO_ERROR_CODE);
    }
    m_clientConnect = bind<ClientConnectFunction>(m_library, "RP1210_ClientConnect");
    m_clientDisconnect = bind<ClientDisconnectFunction>(m_library, "RP1210_ClientDisconnect");
    m_sendMessage = bind<SendMessageFunction>(m_library, "RP1210_SendMessage");
    m_readMessage = bind<ReadMessageFunction>(m_library, "RP1210_ReadMessage");
    m_sendCommand = bind<SendCommandFunction>(m_library, "RP1210_SendCommand");
    m_getErrorMsg = bind<GetErrorMsgFunction>(m_library, "RP1210_GetErrorMsg");
    if (m_clientConnect == nullptr || m_clientDisconnect == nullptr || m_sendMessage == nullptr ||
        m_readMessage == nullptr || m_sendCommand == nullptr || m_getErrorMsg == nullptr) {
        m_library.close();
        throw Exception(__FILE__, __LINE__, "VelkorRP.dll was invalid.", NO_ERROR_CODE);
    }
}

AdapterLibrary::~AdapterLibrary() {
    try {
        disconnect();
    } catch (...) {
    }
    // After a successful disconnect every reader ends by itself; none may be inside the library
    // when it is unloaded or reading into the buffer when it is freed.
    std::vector<std::thread> readers;
    {
        std::lock_guard lock(m_instanceMutex);
        readers.swap(m_readers);
    }
    for (std::thread& reader : readers) {
        if (reader.get_id() == std::this_thread::get_id()) {
            reader.detach();
        } else if (reader.joinable()) {
            reader.join();
        }
    }
    m_buffer.reset();
    m_library.close();
}

bool AdapterLibrary::isError(std::int32_t p_result) {
    return p_result >= ERR_DLL_NOT_INITIALIZED; // the lowest error code; below it a client id or 0
}

std::int16_t AdapterLibrary::connect(std::int16_t p_deviceId, const char* p_protocol, Reader p_reader) {
    // A reader of an earlier connection must be gone before a new one reads into the same buffer.
    waitForReader();
    std::lock_guard lock(m_instanceMutex);
    if (m_clientConnect == nullptr) {
        return ERR_DLL_NOT_INITIALIZED;
    }
    const short result =
        m_clientConnect(nullptr, p_deviceId, p_protocol, CONNECT_BUFFER_SIZE, CONNECT_BUFFER_SIZE, 0);
    m_clientId = result;
    if (isError(result)) {
        return result;
    }
    m_deviceId = p_deviceId;
    {
        std::lock_guard protocolLock(m_protocolMutex);
        m_protocol = p_protocol != nullptr ? p_protocol : "";
    }
    m_connected = true;
    passAllMessages();
    m_connectionReads = p_reader == Reader::Start;
    if (m_connectionReads) {
        m_readers.emplace_back(&AdapterLibrary::readerThread, this);
    }
    return 0;
}

void AdapterLibrary::passAllMessages() {
    m_sendCommand(RP1210_Set_All_Filters_States_to_Pass, m_clientId, nullptr, 0);
}

void AdapterLibrary::disconnect() {
    std::lock_guard lock(m_instanceMutex);
    const short result = m_clientDisconnect(m_clientId);
    if (isError(result)) {
        raiseError(result, __LINE__, "AdapterLibrary::disconnect", " ", "RP1210_ClientDisConnect");
    }
    m_connected = false;
}

void AdapterLibrary::waitForReader() {
    std::vector<std::thread> ended;
    {
        std::lock_guard lock(m_instanceMutex);
        // While connected, the last reader is the running one.
        const std::size_t keep = m_connected && m_connectionReads && !m_readers.empty() ? 1 : 0;
        const auto end = m_readers.end() - static_cast<std::ptrdiff_t>(keep);
        for (auto reader = m_readers.begin(); reader != end; ++reader) {
            ended.push_back(std::move(*reader));
        }
        m_readers.erase(m_readers.begin(), end);
        // A reader cannot join itself: it stays for a later call.
        const auto self = std::find_if(ended.begin(), ended.end(), [](const std::thread& p_reader) {
            return p_reader.get_id() == std::this_thread::get_id();
        });
        if (self != ended.end()) {
            m_readers.insert(m_readers.begin(), std::move(*self));
            ended.erase(self);
        }
    }
    for (std::thread& reader : ended) {
        reader.join();
    }
}

void AdapterLibrary::sendMessage(std::unique_ptr<std::uint8_t[]> p_data, std::int32_t p_length) {
    std::lock_guard lock(m_instanceMutex);
    const short result =
        m_sendMessage(m_clientId, reinterpret_cast<char*>(p_data.get()), static_cast<short>(p_length), 0, 0);
    p_data.reset();
    if (isError(result)) {
        raiseError(result, __LINE__, "AdapterLibrary::sendMessage", " ", "RP1210_SendMessage");
    }
}

void AdapterLibrary::sendMessage(const std::uint8_t* p_data, std::int32_t p_length) {
    std::lock_guard lock(m_instanceMutex);
    // The library copies what it sends and writes nothing into the buffer.
    const short result = m_sendMessage(m_clientId, const_cast<char*>(reinterpret_cast<const char*>(p_data)),
                                       static_cast<short>(p_length), 0, 0);
    if (isError(result)) {
        raiseError(result, __LINE__, "AdapterLibrary::sendMessage", " ", "RP1210_SendMessage");
    }
}

std::int16_t AdapterLibrary::sendCommand(std::int32_t p_command, std::uint8_t* p_data,
                                         std::int32_t p_length) {
    if (m_sendCommand == nullptr) {
        return ERR_DLL_NOT_INITIALIZED;
    }
    return m_sendCommand(static_cast<short>(p_command), m_clientId, reinterpret_cast<char*>(p_data),
                         static_cast<short>(p_length));
}

std::string AdapterLibrary::errorText(std::int16_t p_code) const {
    // RP1210 gives the buffer 80 bytes, enough for every text with its NUL.
    char text[81] = {};
    if (m_getErrorMsg == nullptr || m_getErrorMsg(p_code, text) != 0) {
        return {};
    }
    return std::string(text, std::find(text, text + sizeof text - 1, '\0'));
}

std::string AdapterLibrary::protocol() const {
    std::lock_guard lock(m_protocolMutex);
    return m_protocol;
}

void AdapterLibrary::addListener(MessageListener* p_listener) {
    if (p_listener == nullptr) {
        return;
    }
    std::lock_guard lock(m_listenersMutex);
    if (std::find(m_listeners.begin(), m_listeners.end(), p_listener) == m_listeners.end()) {
        m_listeners.push_back(p_listener);
    }
}

void AdapterLibrary::removeListener(MessageListener* p_listener) {
    if (p_listener == nullptr) {
        return;
    }
    std::lock_guard lock(m_listenersMutex);
    const auto found = std::find(m_listeners.begin(), m_listeners.end(), p_listener);
    if (found != m_listeners.end()) {
        m_listeners.erase(found);
    }
}

void AdapterLibrary::raiseError(std::int32_t p_code, std::uint32_t p_line, const char* p_methodName,
                                const char* p_parameterName, const char* p_operationName) const {
    const std::string message = "Error Code " + std::to_string(p_code) + " received from the VelkorRP DLL.";
    switch (p_code) {
    case ERR_DLL_NOT_INITIALIZED:
    case ERR_CLIENT_ALREADY_CONNECTED:
    case ERR_COMMAND_NOT_SUPPORTED:
    case ERR_CLIENT_DISCONNECTED: {
        CallOrderFailure error(__FILE__, p_line, message.c_str(), NO_ERROR_CODE);
        error.setMethodName(p_methodName);
        throw error;
    }
    case ERR_INVALID_CLIENT_ID:
    case ERR_INVALID_DEVICE:
    case ERR_INVALID_PROTOCOL:
    case ERR_INVALID_COMMAND: {
        InvalidParameter error(__FILE__, p_line, message.c_str(), NO_ERROR_CODE);
        error.setMethodName(p_methodName);
        error.setParameterName(p_parameterName);
        throw error;
    }
    case ERR_FREE_MEMORY:
    case ERR_NOT_ENOUGH_MEMORY:
        throw std::bad_alloc();
    default: {
        OperationFailure error(__FILE__, p_line, message.c_str(), NO_ERROR_CODE);
        error.setMethodName(p_methodName);
        error.setOperationName(p_operationName);
        throw error;
    }
    }
}

void AdapterLibrary::dispatch(std::int32_t p_length) {
    std::lock_guard lock(m_listenersMutex);
    if (!m_connected) {
        return;
    }
    const std::size_t count = m_listeners.size();
    for (std::size_t index = 0; index < count && index < m_listeners.size(); ++index) {
        m_listeners[index]->receive(m_buffer.get(), p_length);
    }
}

void AdapterLibrary::readerThread() {
    for (;;) {
        const short result =
            m_readMessage(m_clientId, reinterpret_cast<char*>(m_buffer.get()), BUFFER_SIZE, 1);
        if (result > 0) {
            dispatch(result);
        } else if (result == READ_INVALID_CLIENT_ID || result == READ_CLIENT_DISCONNECTED) {
            return;
        }
        // 0 and every other code: read again.
    }
}

} // namespace selftest
