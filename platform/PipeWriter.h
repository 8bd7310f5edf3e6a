#pragma once

// The writing end of a pipe another program reads: a FIFO on Linux, a named pipe (\\.\pipe\NAME) on
// Windows, as Wireshark hands one to a capture program.

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace platform {

class PipeWriter {
public:
    // Opens p_path for writing; waits until the pipe has a reader. Nothing (with the reason in p_error)
    // when it cannot be opened. On Linux a write to a pipe whose reader left fails from then on instead
    // of ending the process (SIGPIPE is ignored).
    static std::unique_ptr<PipeWriter> open(const std::string& p_path, std::string& p_error);

    PipeWriter(const PipeWriter&) = delete;
    PipeWriter& operator=(const PipeWriter&) = delete;
    ~PipeWriter();

    // Writes all of p_bytes; false (with the reason in error()) when the reader went away or the write
    // failed otherwise.
    bool write(std::span<const std::uint8_t> p_bytes);
    const std::string& error() const { return m_error; }
    // Whether the last failed write failed because the reader had gone.
    bool readerGone() const { return m_readerGone; }

    // Blocks until the reader closes its end (true) or cancelWait() is called (false); for a writer
    // that would otherwise notice the reader's leaving only at its next write. On Windows a pipe
    // tells its client nothing of the kind: there the wait ends only by cancelWait(), and the next
    // write finds the reader gone.
    bool waitForReaderGone();
    // Ends a waitForReaderGone(), now or when it starts. Thread-safe.
    void cancelWait();

private:
    PipeWriter() = default;

#if defined(_WIN32)
    void* m_pipe = nullptr;
    void* m_cancel = nullptr;
#else
    int m_fd = -1;
    int m_cancel[2] = {-1, -1};
#endif
    std::string m_error;
    bool m_readerGone = false;
};

} // namespace platform
