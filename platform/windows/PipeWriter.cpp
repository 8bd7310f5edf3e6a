#include "platform/PipeWriter.h"

#include <windows.h>

namespace platform {

namespace {

std::string systemText(DWORD p_error) {
    char text[256] = {};
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                        p_error, 0, text, sizeof text, nullptr);
    std::string result(text, length);
    while (!result.empty() && (result.back() == '\n' || result.back() == '\r' || result.back() == ' ')) {
        result.pop_back();
    }
    return result.empty() ? "error " + std::to_string(p_error) : result;
}

} // namespace

// Wireshark makes the pipe before it starts the capture program and connects it at once; ten seconds
// covers a slow start on a loaded machine and still ends a capture whose reader never comes.
constexpr DWORD BUSY_WAIT_MS = 10000;

std::unique_ptr<PipeWriter> PipeWriter::open(const std::string& p_path, std::string& p_error) {
    std::unique_ptr<PipeWriter> writer(new PipeWriter);
    writer->m_cancel = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (writer->m_cancel == nullptr) {
        p_error = systemText(GetLastError());
        return nullptr;
    }
    // A named pipe whose server has not yet called ConnectNamedPipe answers ERROR_PIPE_BUSY: wait for
    // it (the server made the pipe before it started this program), for ten seconds at most.
    for (;;) {
        const HANDLE pipe = CreateFileA(p_path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (pipe != INVALID_HANDLE_VALUE) {
            writer->m_pipe = pipe;
            return writer;
        }
        const DWORD error = GetLastError();
        if (error != ERROR_PIPE_BUSY || !WaitNamedPipeA(p_path.c_str(), BUSY_WAIT_MS)) {
            p_error = p_path + ": " + systemText(error);
            return nullptr;
        }
    }
}

PipeWriter::~PipeWriter() {
    for (void* handle : {m_pipe, m_cancel}) {
        if (handle != nullptr) {
            CloseHandle(static_cast<HANDLE>(handle));
        }
    }
}

bool PipeWriter::write(std::span<const std::uint8_t> p_bytes) {
    while (!p_bytes.empty()) {
        const DWORD chunk = p_bytes.size() > 0x10000000U ? 0x10000000U : static_cast<DWORD>(p_bytes.size());
        DWORD written = 0;
        if (!WriteFile(static_cast<HANDLE>(m_pipe), p_bytes.data(), chunk, &written, nullptr)) {
            const DWORD error = GetLastError();
            m_readerGone = error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED;
            m_error = systemText(error);
            return false;
        }
        p_bytes = p_bytes.subspan(written);
    }
    return true;
}

bool PipeWriter::waitForReaderGone() {
    WaitForSingleObject(static_cast<HANDLE>(m_cancel), INFINITE);
    return false;
}

void PipeWriter::cancelWait() {
    SetEvent(static_cast<HANDLE>(m_cancel));
}

} // namespace platform
