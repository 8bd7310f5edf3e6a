// Named pipes between the processes of one user's session: \\.\pipe\velkor-<user's SID>-<session>-NAME,
// made with a DACL that lets only this user in, refusing remote clients, and every peer's user and
// session checked at both ends (a pipe of that name made first by someone else is not talked to).
// Every handle is overlapped, so that each wait has a deadline and shutdown() ends it.
#include "platform/LocalChannel.h"

#include <windows.h>

#include <sddl.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace platform {

namespace {

// The owner of handles closed on destruction.
struct Handle {
    HANDLE value = nullptr;
    Handle() = default;
    explicit Handle(HANDLE p_value) : value(p_value == INVALID_HANDLE_VALUE ? nullptr : p_value) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (value != nullptr) {
            CloseHandle(value);
        }
    }
};

DWORD waitTimeout(std::optional<std::chrono::steady_clock::time_point> p_deadline) {
    if (!p_deadline) {
        return INFINITE;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*p_deadline - std::chrono::steady_clock::now());
    return left.count() <= 0 ? 0 : static_cast<DWORD>(std::min<std::int64_t>(left.count(), 0x7FFFFFFF));
}

// This process's user as a SID string ("S-1-5-21-..."); empty when unknown.
std::string ownUserSid() {
    HANDLE token = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) == 0) {
        return {};
    }
    const Handle owned(token);
    std::array<BYTE, 256> buffer{};
    DWORD length = 0;
    if (GetTokenInformation(token, TokenUser, buffer.data(), static_cast<DWORD>(buffer.size()), &length) == 0) {
        return {};
    }
    LPSTR text = nullptr;
    if (ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text) == 0) {
        return {};
    }
    std::string sid = text;
    LocalFree(text);
    return sid;
}

const std::string& userSid() {
    static const std::string sid = ownUserSid();
    return sid;
}

// True when process p_id runs as this process's user in this process's session.
bool processIsThisUsers(ULONG p_id) {
    DWORD session = 0;
    DWORD ownSession = 0;
    if (ProcessIdToSessionId(p_id, &session) == 0 || ProcessIdToSessionId(GetCurrentProcessId(), &ownSession) == 0 ||
        session != ownSession) {
        return false;
    }
    const Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, p_id));
    HANDLE token = nullptr;
    if (process.value == nullptr || OpenProcessToken(process.value, TOKEN_QUERY, &token) == 0) {
        return false;
    }
    const Handle owned(token);
    std::array<BYTE, 256> buffer{};
    DWORD length = 0;
    if (GetTokenInformation(token, TokenUser, buffer.data(), static_cast<DWORD>(buffer.size()), &length) == 0) {
        return false;
    }
    LPSTR text = nullptr;
    if (ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text) == 0) {
        return false;
    }
    const bool same = !userSid().empty() && userSid() == text;
    LocalFree(text);
    return same;
}

// The pipe for the channel file p_path (only its last component names it).
std::string pipeName(const std::string& p_path) {
    const std::size_t slash = p_path.find_last_of("\\/");
    DWORD session = 0;
    ProcessIdToSessionId(GetCurrentProcessId(), &session);
    return "\\\\.\\pipe\\velkor-" + userSid() + "-" + std::to_string(session) + "-" +
           p_path.substr(slash == std::string::npos ? 0 : slash + 1);
}

// A security descriptor that lets this user alone in (and, with p_inherit, what is made inside).
struct OwnerOnly {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    SECURITY_ATTRIBUTES attributes{};
    explicit OwnerOnly(bool p_inherit) {
        const std::string text = std::string("D:P(A;") + (p_inherit ? "OICI" : "") + ";GA;;;" + userSid() + ")";
        if (!userSid().empty() &&
            ConvertStringSecurityDescriptorToSecurityDescriptorA(text.c_str(), SDDL_REVISION_1, &descriptor, nullptr) != 0) {
            attributes = {sizeof attributes, descriptor, FALSE};
        }
    }
    OwnerOnly(const OwnerOnly&) = delete;
    OwnerOnly& operator=(const OwnerOnly&) = delete;
    ~OwnerOnly() {
        if (descriptor != nullptr) {
            LocalFree(descriptor);
        }
    }
    SECURITY_ATTRIBUTES* get() { return descriptor == nullptr ? nullptr : &attributes; }
};

// What a stream is on Windows: the pipe, the events of its two directions, its end, and what a read
// took beyond what its caller wanted.
struct PipeEnd {
    HANDLE pipe = nullptr;
    bool serverSide = false;
    Handle readDone{CreateEventA(nullptr, TRUE, FALSE, nullptr)};
    Handle writeDone{CreateEventA(nullptr, TRUE, FALSE, nullptr)};
    Handle ended{CreateEventA(nullptr, TRUE, FALSE, nullptr)};
    OVERLAPPED reading{};
    bool readPending = false;
    std::array<std::uint8_t, 16384> buffer{};
    std::size_t held = 0;
    std::size_t taken = 0;
    bool atEnd = false;

    ~PipeEnd() {
        if (readPending) {
            CancelIoEx(pipe, &reading);
            DWORD ignored = 0;
            GetOverlappedResult(pipe, &reading, &ignored, TRUE);
        }
        CloseHandle(pipe);
    }

    bool usable() const { return readDone.value != nullptr && writeDone.value != nullptr && ended.value != nullptr; }

    // Starts a read into the buffer unless one runs or bytes are held.
    void startRead() {
        if (readPending || held > taken || atEnd) {
            return;
        }
        reading = {};
        reading.hEvent = readDone.value;
        ResetEvent(readDone.value);
        DWORD got = 0;
        if (ReadFile(pipe, buffer.data(), static_cast<DWORD>(buffer.size()), &got, &reading) != 0) {
            // Done at once: the event is set as well, and finish() takes the count.
            readPending = true;
            return;
        }
        readPending = GetLastError() == ERROR_IO_PENDING;
        if (!readPending) {
            atEnd = true;
        }
    }

    // Takes the result of the read that has completed.
    void finishRead() {
        DWORD got = 0;
        const bool done = GetOverlappedResult(pipe, &reading, &got, FALSE) != 0;
        readPending = false;
        if (!done || got == 0) {
            // A broken or disconnected pipe, or a read cancelled by shutdown(): the stream's end.
            atEnd = done ? atEnd : true;
            return;
        }
        held = got;
        taken = 0;
    }

    // Waits until bytes are held or the end is reached, or p_timeout passes: false then.
    bool await(DWORD p_timeout) {
        for (;;) {
            if (held > taken || atEnd) {
                return true;
            }
            if (WaitForSingleObject(ended.value, 0) == WAIT_OBJECT_0) {
                atEnd = true;
                return true;
            }
            startRead();
            if (!readPending) {
                continue;
            }
            const std::array<HANDLE, 2> events{readDone.value, ended.value};
            const DWORD woken = WaitForMultipleObjects(2, events.data(), FALSE, p_timeout);
            if (woken == WAIT_OBJECT_0) {
                finishRead();
            } else if (woken == WAIT_OBJECT_0 + 1) {
                atEnd = true;
            } else {
                return false;
            }
        }
    }
};

PipeEnd* endOf(std::intptr_t p_handle) {
    return reinterpret_cast<PipeEnd*>(p_handle);
}

std::intptr_t wrap(HANDLE p_pipe, bool p_serverSide) {
    auto* end = new PipeEnd;
    end->pipe = p_pipe;
    end->serverSide = p_serverSide;
    if (!end->usable()) {
        delete end;
        return -1;
    }
    return reinterpret_cast<std::intptr_t>(end);
}

HANDLE createInstance(const std::string& p_name, bool p_first) {
    OwnerOnly security(false);
    if (security.get() == nullptr) {
        return INVALID_HANDLE_VALUE;
    }
    return CreateNamedPipeA(p_name.c_str(),
                            PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (p_first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0U),
                            PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                            PIPE_UNLIMITED_INSTANCES, 65536, 65536, 0, security.get());
}

} // namespace

bool localChannelsSupported() {
    return true;
}

LocalStream::LocalStream(LocalStream&& p_other) noexcept : m_handle(std::exchange(p_other.m_handle, -1)) {}

LocalStream& LocalStream::operator=(LocalStream&& p_other) noexcept {
    if (this != &p_other) {
        if (m_handle != -1) {
            delete endOf(m_handle);
        }
        m_handle = std::exchange(p_other.m_handle, -1);
    }
    return *this;
}

LocalStream::~LocalStream() {
    if (m_handle != -1) {
        delete endOf(m_handle);
    }
}

bool LocalStream::write(std::span<const std::uint8_t> p_bytes) {
    if (m_handle == -1) {
        return false;
    }
    PipeEnd& end = *endOf(m_handle);
    while (!p_bytes.empty()) {
        OVERLAPPED writing{};
        writing.hEvent = end.writeDone.value;
        ResetEvent(end.writeDone.value);
        const DWORD size = static_cast<DWORD>(std::min<std::size_t>(p_bytes.size(), 1U << 20));
        DWORD written = 0;
        if (WriteFile(end.pipe, p_bytes.data(), size, &written, &writing) == 0) {
            if (GetLastError() != ERROR_IO_PENDING) {
                return false;
            }
            // A peer that does not read holds the write here until shutdown() ends it.
            const std::array<HANDLE, 2> events{end.writeDone.value, end.ended.value};
            if (WaitForMultipleObjects(2, events.data(), FALSE, INFINITE) != WAIT_OBJECT_0) {
                CancelIoEx(end.pipe, &writing);
                GetOverlappedResult(end.pipe, &writing, &written, TRUE);
                return false;
            }
        }
        if (GetOverlappedResult(end.pipe, &writing, &written, TRUE) == 0 || written == 0) {
            return false;
        }
        p_bytes = p_bytes.subspan(written);
    }
    return true;
}

std::ptrdiff_t LocalStream::read(std::span<std::uint8_t> p_buffer) {
    if (m_handle == -1) {
        return -1;
    }
    PipeEnd& end = *endOf(m_handle);
    end.await(INFINITE);
    if (end.held <= end.taken) {
        return 0;
    }
    const std::size_t count = std::min(p_buffer.size(), end.held - end.taken);
    std::memcpy(p_buffer.data(), end.buffer.data() + end.taken, count);
    end.taken += count;
    return static_cast<std::ptrdiff_t>(count);
}

bool LocalStream::awaitReadable(std::chrono::steady_clock::time_point p_deadline) {
    return m_handle != -1 && endOf(m_handle)->await(waitTimeout(p_deadline));
}

void LocalStream::shutdown() {
    if (m_handle == -1) {
        return;
    }
    PipeEnd& end = *endOf(m_handle);
    SetEvent(end.ended.value);
    // The server's end can end the connection for the peer now; a client's ends it as it closes.
    if (end.serverSide) {
        DisconnectNamedPipe(end.pipe);
    }
}

std::optional<std::string> localChannelFolder(std::string& p_reason) {
    if (userSid().empty()) {
        p_reason = "this process's user is unknown";
        return std::nullopt;
    }
    std::array<char, MAX_PATH> base{};
    DWORD length = GetEnvironmentVariableA("LOCALAPPDATA", base.data(), static_cast<DWORD>(base.size()));
    if (length == 0 || length >= base.size()) {
        length = GetTempPathA(static_cast<DWORD>(base.size()), base.data());
        if (length == 0 || length >= base.size()) {
            p_reason = "no folder for local application data";
            return std::nullopt;
        }
    }
    std::string folder(base.data(), length);
    std::replace(folder.begin(), folder.end(), '\\', '/');
    while (!folder.empty() && folder.back() == '/') {
        folder.pop_back();
    }
    folder += "/Velkor";
    OwnerOnly security(true);
    if (CreateDirectoryA(folder.c_str(), security.get()) == 0 && GetLastError() != ERROR_ALREADY_EXISTS) {
        p_reason = folder + ": cannot be made (error " + std::to_string(GetLastError()) + ")";
        return std::nullopt;
    }
    const DWORD attributes = GetFileAttributesA(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        p_reason = folder + ": not a folder of this user's";
        return std::nullopt;
    }
    return folder;
}

std::optional<LocalStream> connectLocal(const std::string& p_path) {
    const std::string name = pipeName(p_path);
    // Every instance busy: the server makes the next one as it takes a connection; a bounded wait.
    for (int attempt = 0; attempt < 20; ++attempt) {
        // SECURITY_IDENTIFICATION: the server may learn who we are, never act as us.
        const HANDLE pipe = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION,
                                        nullptr);
        if (pipe == INVALID_HANDLE_VALUE) {
            if (GetLastError() != ERROR_PIPE_BUSY || WaitNamedPipeA(name.c_str(), 250) == 0) {
                if (GetLastError() == ERROR_PIPE_BUSY || GetLastError() == ERROR_SEM_TIMEOUT) {
                    continue;
                }
                return std::nullopt;
            }
            continue;
        }
        ULONG server = 0;
        if (GetNamedPipeServerProcessId(pipe, &server) == 0 || !processIsThisUsers(server)) {
            CloseHandle(pipe);
            return std::nullopt;
        }
        const std::intptr_t handle = wrap(pipe, false);
        if (handle == -1) {
            return std::nullopt;
        }
        return LocalStream(handle);
    }
    return std::nullopt;
}

// The listener's system state: the instance waiting for the next client, and the wake event.
struct LocalListener::System {
    std::string name;
    HANDLE waiting = INVALID_HANDLE_VALUE;
    Handle connected{CreateEventA(nullptr, TRUE, FALSE, nullptr)};
    Handle woken{CreateEventA(nullptr, FALSE, FALSE, nullptr)};
    OVERLAPPED connecting{};
    bool pending = false;

    System() = default;
    System(const System&) = delete;
    System& operator=(const System&) = delete;
    ~System() { dropWaiting(); }

    void dropWaiting() {
        if (waiting == INVALID_HANDLE_VALUE) {
            return;
        }
        if (pending) {
            CancelIoEx(waiting, &connecting);
            DWORD ignored = 0;
            GetOverlappedResult(waiting, &connecting, &ignored, TRUE);
            pending = false;
        }
        CloseHandle(waiting);
        waiting = INVALID_HANDLE_VALUE;
    }

    // Offers the waiting instance to the next client: false when it cannot. p_arrived: a client
    // connected already.
    bool offer(bool& p_arrived) {
        p_arrived = false;
        connecting = {};
        connecting.hEvent = connected.value;
        ResetEvent(connected.value);
        if (ConnectNamedPipe(waiting, &connecting) != 0) {
            p_arrived = true;
            return true;
        }
        switch (GetLastError()) {
        case ERROR_IO_PENDING:
            pending = true;
            return true;
        case ERROR_PIPE_CONNECTED:
            p_arrived = true;
            return true;
        default:
            return false;
        }
    }
};

std::unique_ptr<LocalListener> LocalListener::listen(const std::string& p_path) {
    auto state = std::make_unique<System>();
    state->name = pipeName(p_path);
    if (state->connected.value == nullptr || state->woken.value == nullptr) {
        return nullptr;
    }
    // The first instance: a pipe of this name that someone else made already fails here.
    state->waiting = createInstance(state->name, true);
    if (state->waiting == INVALID_HANDLE_VALUE) {
        return nullptr;
    }
    return std::unique_ptr<LocalListener>(new LocalListener(std::move(state)));
}

LocalListener::LocalListener(std::unique_ptr<System> p_system) : m_system(std::move(p_system)) {}

LocalListener::~LocalListener() = default;

std::optional<LocalStream> LocalListener::accept(std::optional<std::chrono::steady_clock::time_point> p_deadline) {
    System& state = *m_system;
    for (;;) {
        if (state.waiting == INVALID_HANDLE_VALUE) {
            state.waiting = createInstance(state.name, false);
            if (state.waiting == INVALID_HANDLE_VALUE) {
                return std::nullopt;
            }
        }
        bool arrived = false;
        if (!state.pending && !state.offer(arrived)) {
            // A client that came and went before we looked: this instance is spent.
            state.dropWaiting();
            continue;
        }
        if (!arrived) {
            const std::array<HANDLE, 2> events{state.connected.value, state.woken.value};
            const DWORD woken = WaitForMultipleObjects(2, events.data(), FALSE, waitTimeout(p_deadline));
            if (woken != WAIT_OBJECT_0) {
                // The deadline or wake(): the instance stays offered for the next accept.
                return std::nullopt;
            }
            DWORD ignored = 0;
            const bool connected = GetOverlappedResult(state.waiting, &state.connecting, &ignored, FALSE) != 0;
            state.pending = false;
            if (!connected) {
                state.dropWaiting();
                continue;
            }
        }
        const HANDLE pipe = std::exchange(state.waiting, INVALID_HANDLE_VALUE);
        ULONG client = 0;
        if (GetNamedPipeClientProcessId(pipe, &client) == 0 || !processIsThisUsers(client)) {
            // Another user's (or session's) connection closes here, unanswered.
            DisconnectNamedPipe(pipe);
            CloseHandle(pipe);
            continue;
        }
        const std::intptr_t handle = wrap(pipe, true);
        if (handle != -1) {
            return LocalStream(handle);
        }
    }
}

void LocalListener::wake() {
    SetEvent(m_system->woken.value);
}

std::unique_ptr<FileLock> FileLock::acquire(const std::string& p_path) {
    const HANDLE file = CreateFileA(p_path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return nullptr;
    }
    std::unique_ptr<FileLock> lock(new FileLock);
    OVERLAPPED whole{};
    if (GetFileType(file) != FILE_TYPE_DISK || LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &whole) == 0) {
        CloseHandle(file);
        return nullptr;
    }
    lock->m_handle = reinterpret_cast<std::intptr_t>(file);
    return lock;
}

FileLock::~FileLock() {
    if (m_handle != -1) {
        CloseHandle(reinterpret_cast<HANDLE>(m_handle));
    }
}

std::string ownModuleFolder() {
    HMODULE module = nullptr;
    if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCSTR>(&ownModuleFolder), &module) == 0) {
        return {};
    }
    std::array<char, 32768> path{};
    const DWORD length = GetModuleFileNameA(module, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0 || length >= path.size()) {
        return {};
    }
    std::string folder(path.data(), length);
    const std::size_t slash = folder.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : folder.substr(0, slash);
}

bool startDetached(const std::string& p_path, const std::vector<std::string>& p_arguments,
                   std::chrono::steady_clock::time_point p_deadline) {
    std::string program = p_path;
    std::replace(program.begin(), program.end(), '/', '\\');
    if (program.size() < 4 || _stricmp(program.c_str() + program.size() - 4, ".exe") != 0) {
        program += ".exe";
    }
    // The readiness event is the one handle the program inherits.
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    const Handle ready(CreateEventA(&inherited, TRUE, FALSE, nullptr));
    if (ready.value == nullptr) {
        return false;
    }
    // Arguments are quoted whole; none holds a quote or ends in a backslash (names of our own).
    std::string line = "\"" + program + "\"";
    for (const std::string& argument : p_arguments) {
        if (argument.find('"') != std::string::npos) {
            return false;
        }
        line += " \"" + argument + "\"";
    }
    line += " --ready-fd " + std::to_string(reinterpret_cast<std::uintptr_t>(ready.value));
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<std::uint8_t> attributeRoom(size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributeRoom.data());
    if (InitializeProcThreadAttributeList(attributes, 1, 0, &size) == 0) {
        return false;
    }
    HANDLE only = ready.value;
    const bool listed = UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, &only,
                                                  sizeof only, nullptr, nullptr) != 0;
    STARTUPINFOEXA startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.lpAttributeList = attributes;
    PROCESS_INFORMATION started{};
    std::vector<char> commandLine(line.begin(), line.end());
    commandLine.push_back('\0');
    // The program's own path (never the search path), no console, a process group of its own.
    const bool created =
        listed && CreateProcessA(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                 DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | EXTENDED_STARTUPINFO_PRESENT, nullptr,
                                 nullptr, &startup.StartupInfo, &started) != 0;
    DeleteProcThreadAttributeList(attributes);
    if (!created) {
        return false;
    }
    CloseHandle(started.hThread);
    const Handle process(started.hProcess);
    const std::array<HANDLE, 2> events{ready.value, process.value};
    return WaitForMultipleObjects(2, events.data(), FALSE, waitTimeout(p_deadline)) == WAIT_OBJECT_0;
}

bool reportReady(const std::string& p_text) {
    char* end = nullptr;
    const unsigned long long value = std::strtoull(p_text.c_str(), &end, 10);
    if (p_text.empty() || *end != '\0' || value == 0) {
        return false;
    }
    const auto event = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(value));
    DWORD flags = 0;
    if (GetHandleInformation(event, &flags) == 0) {
        return false;
    }
    const bool set = SetEvent(event) != 0;
    CloseHandle(event);
    return set;
}

} // namespace platform
