#pragma once

// The channel between the processes of one user on this machine that share a cable: the library in
// each host process and the cable server that owns the port. Linux: Unix domain stream sockets in a
// folder only the user may enter, every peer's user checked as it connects. Windows: named pipes of the
// user's session that only the user may open, remote clients refused, the peer's user and session
// checked at both ends; the folder holds the lock files.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace platform {

bool localChannelsSupported();

// One end of a connection.
class LocalStream {
public:
    LocalStream() = default;
    explicit LocalStream(std::intptr_t p_handle) : m_handle(p_handle) {}
    LocalStream(LocalStream&& p_other) noexcept;
    LocalStream& operator=(LocalStream&& p_other) noexcept;
    LocalStream(const LocalStream&) = delete;
    LocalStream& operator=(const LocalStream&) = delete;
    ~LocalStream();

    bool isOpen() const { return m_handle != -1; }
    // Writes all of p_bytes; false when the peer has gone (which never ends the process) or the
    // stream was shut down.
    bool write(std::span<const std::uint8_t> p_bytes);
    // Waits for bytes and reads up to p_buffer.size() of them: the count; 0 once the stream has
    // ended (the peer closed it, or shutdown() here); -1 on an error.
    std::ptrdiff_t read(std::span<std::uint8_t> p_buffer);
    // Waits until a read would not wait (bytes, the end, an error) or p_deadline passes: false then.
    bool awaitReadable(std::chrono::steady_clock::time_point p_deadline);
    // Ends the stream both ways: a read waiting in another thread returns 0, and the peer sees the end.
    // The handle stays open until destruction, so no other thread can find it reused.
    void shutdown();

private:
    std::intptr_t m_handle = -1;
};

// The folder of this user's channels: $XDG_RUNTIME_DIR/velkor, or /tmp/velkor-<uid> without it. It is
// made with mode 0700 when missing; none (with the reason) when it is not a folder of this user's
// alone: another owner, a symbolic link, or group or others allowed in.
std::optional<std::string> localChannelFolder(std::string& p_reason);

// Connects to the listener at p_path (on Windows the pipe its last component names); none when there
// is none, or it belongs to another user.
std::optional<LocalStream> connectLocal(const std::string& p_path);

// Listens at p_path for connections of this user.
class LocalListener {
public:
    // Binds p_path, removing a socket left there by a listener that ended (the caller holds the
    // lock that makes it the one listener for p_path). None when it cannot.
    static std::unique_ptr<LocalListener> listen(const std::string& p_path);
    LocalListener(const LocalListener&) = delete;
    LocalListener& operator=(const LocalListener&) = delete;
    // Removes the socket file first, so a connect from then on finds no one, then closes.
    ~LocalListener();

    // The next connection of this user; a connection from another user is closed at once and the
    // wait goes on. None when p_deadline passes (none: no deadline) or wake() was called.
    std::optional<LocalStream> accept(std::optional<std::chrono::steady_clock::time_point> p_deadline);
    // Ends the accept waiting now, or the next one.
    void wake();

private:
    struct System; // the system's own state
    explicit LocalListener(std::unique_ptr<System> p_system);
    std::unique_ptr<System> m_system;
};

// An exclusive lock on the file p_path (made with mode 0600 when missing), held until destruction;
// the process's end lets it go too. Waits while another process holds it. None when the file cannot
// be opened.
class FileLock {
public:
    static std::unique_ptr<FileLock> acquire(const std::string& p_path);
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

private:
    FileLock() = default;
    std::intptr_t m_handle = -1; // the system's own
};

// The folder of the module (the library, or the program) this code is linked into, without a final
// separator; empty when unknown.
std::string ownModuleFolder();

// Starts the program p_path with p_arguments, detached: in a session of its own, none of this
// process's descriptors, not a child this process must wait for (Windows: p_path gets ".exe", and the
// program is given no console). The program is handed a descriptor (Windows: an event handle's value)
// to report readiness on, as the two arguments "--ready-fd N" after p_arguments, and this waits until
// it reports, ends, or p_deadline passes. True when it reported ready.
bool startDetached(const std::string& p_path, const std::vector<std::string>& p_arguments,
                   std::chrono::steady_clock::time_point p_deadline);
// The started program's side: reports readiness on the descriptor named by p_text (the value that
// followed "--ready-fd") and closes it. False when p_text names none.
bool reportReady(const std::string& p_text);

} // namespace platform
