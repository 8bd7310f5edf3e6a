#include "platform/LocalChannel.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

namespace platform {

namespace {

bool fillAddress(const std::string& p_path, sockaddr_un& p_address) {
    p_address = {};
    p_address.sun_family = AF_UNIX;
    if (p_path.empty() || p_path.size() >= sizeof p_address.sun_path) {
        return false;
    }
    std::memcpy(p_address.sun_path, p_path.c_str(), p_path.size() + 1);
    return true;
}

bool peerIsThisUser(int p_socket) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    return getsockopt(p_socket, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 &&
           length == sizeof credentials && credentials.uid == getuid();
}

// Milliseconds until p_deadline for poll: -1 for none, 0 once it has passed.
int pollTimeout(std::optional<std::chrono::steady_clock::time_point> p_deadline) {
    if (!p_deadline) {
        return -1;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*p_deadline - std::chrono::steady_clock::now());
    return left.count() <= 0 ? 0 : static_cast<int>(std::min<std::int64_t>(left.count(), 1 << 30));
}

void closeQuietly(int p_fd) {
    if (p_fd >= 0) {
        ::close(p_fd);
    }
}

} // namespace

bool localChannelsSupported() {
    return true;
}

LocalStream::LocalStream(LocalStream&& p_other) noexcept : m_handle(std::exchange(p_other.m_handle, -1)) {}

LocalStream& LocalStream::operator=(LocalStream&& p_other) noexcept {
    if (this != &p_other) {
        closeQuietly(static_cast<int>(m_handle));
        m_handle = std::exchange(p_other.m_handle, -1);
    }
    return *this;
}

LocalStream::~LocalStream() {
    closeQuietly(static_cast<int>(m_handle));
}

bool LocalStream::write(std::span<const std::uint8_t> p_bytes) {
    while (!p_bytes.empty()) {
        const ssize_t written = ::send(static_cast<int>(m_handle), p_bytes.data(), p_bytes.size(), MSG_NOSIGNAL);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        p_bytes = p_bytes.subspan(static_cast<std::size_t>(written));
    }
    return true;
}

std::ptrdiff_t LocalStream::read(std::span<std::uint8_t> p_buffer) {
    for (;;) {
        const ssize_t got = ::recv(static_cast<int>(m_handle), p_buffer.data(), p_buffer.size(), 0);
        if (got >= 0) {
            return got;
        }
        if (errno != EINTR) {
            return errno == ECONNRESET ? 0 : -1;
        }
    }
}

bool LocalStream::awaitReadable(std::chrono::steady_clock::time_point p_deadline) {
    for (;;) {
        pollfd watched{static_cast<int>(m_handle), POLLIN, 0};
        const int ready = poll(&watched, 1, pollTimeout(p_deadline));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        return ready > 0;
    }
}

void LocalStream::shutdown() {
    if (m_handle >= 0) {
        ::shutdown(static_cast<int>(m_handle), SHUT_RDWR);
    }
}

std::optional<std::string> localChannelFolder(std::string& p_reason) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string folder = runtime != nullptr && runtime[0] == '/'
                                   ? std::string(runtime) + "/velkor"
                                   : "/tmp/velkor-" + std::to_string(getuid());
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        p_reason = folder + ": " + std::strerror(errno);
        return std::nullopt;
    }
    struct stat status {};
    if (lstat(folder.c_str(), &status) != 0) {
        p_reason = folder + ": " + std::strerror(errno);
        return std::nullopt;
    }
    if (!S_ISDIR(status.st_mode) || status.st_uid != getuid() || (status.st_mode & 077) != 0) {
        p_reason = folder + ": not a folder of this user's alone (mode 0700)";
        return std::nullopt;
    }
    return folder;
}

std::optional<LocalStream> connectLocal(const std::string& p_path) {
    sockaddr_un address{};
    if (!fillAddress(p_path, address)) {
        return std::nullopt;
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return std::nullopt;
    }
    LocalStream stream(fd);
    int result = 0;
    do {
        result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (result != 0 && errno == EINTR);
    if (result != 0 || !peerIsThisUser(fd)) {
        return std::nullopt;
    }
    return stream;
}

struct LocalListener::System {
    std::string path;
    int socket = -1;
    int wake[2]{-1, -1};

    System() = default;
    System(const System&) = delete;
    System& operator=(const System&) = delete;
    // Removes the socket file first, so a connect from then on finds no one, then closes.
    ~System() {
        if (!path.empty()) {
            unlink(path.c_str());
        }
        for (const int fd : {socket, wake[0], wake[1]}) {
            closeQuietly(fd);
        }
    }
};

LocalListener::LocalListener(std::unique_ptr<System> p_system) : m_system(std::move(p_system)) {}

std::unique_ptr<LocalListener> LocalListener::listen(const std::string& p_path) {
    sockaddr_un address{};
    if (!fillAddress(p_path, address)) {
        return nullptr;
    }
    auto system = std::make_unique<System>();
    if (pipe2(system->wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        return nullptr;
    }
    system->socket = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (system->socket < 0) {
        return nullptr;
    }
    // Only a socket is removed: a file of any other kind there stays, and the bind then fails.
    struct stat status {};
    if (lstat(p_path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode)) {
        unlink(p_path.c_str());
    }
    if (bind(system->socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return nullptr;
    }
    system->path = p_path;
    if (chmod(p_path.c_str(), 0600) != 0 || ::listen(system->socket, 64) != 0) {
        return nullptr;
    }
    return std::unique_ptr<LocalListener>(new LocalListener(std::move(system)));
}

LocalListener::~LocalListener() = default;

std::optional<LocalStream> LocalListener::accept(std::optional<std::chrono::steady_clock::time_point> p_deadline) {
    for (;;) {
        pollfd watched[] = {{m_system->socket, POLLIN, 0}, {m_system->wake[0], POLLIN, 0}};
        const int ready = poll(watched, 2, pollTimeout(p_deadline));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return std::nullopt;
        }
        if ((watched[1].revents & POLLIN) != 0) {
            char drained[16];
            while (::read(m_system->wake[0], drained, sizeof drained) > 0) {
            }
            return std::nullopt;
        }
        const int fd = accept4(m_system->socket, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN) {
                continue;
            }
            return std::nullopt;
        }
        LocalStream stream(fd);
        if (peerIsThisUser(fd)) {
            return stream;
        }
        // Another user's connection closes here, unanswered.
    }
}

void LocalListener::wake() {
    const char one = 1;
    static_cast<void>(::write(m_system->wake[1], &one, 1));
}

std::unique_ptr<FileLock> FileLock::acquire(const std::string& p_path) {
    std::unique_ptr<FileLock> lock(new FileLock);
    const int fd = ::open(p_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        return nullptr;
    }
    lock->m_handle = fd;
    int result = 0;
    do {
        result = flock(fd, LOCK_EX);
    } while (result != 0 && errno == EINTR);
    return result == 0 ? std::move(lock) : nullptr;
}

FileLock::~FileLock() {
    closeQuietly(static_cast<int>(m_handle));
}

std::string ownModuleFolder() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&ownModuleFolder), &info) == 0 || info.dli_fname == nullptr) {
        return {};
    }
    std::string path = info.dli_fname;
    // A program's own name may come without a folder: the kernel knows where it is.
    if (path.find('/') == std::string::npos) {
        char own[4096];
        const ssize_t length = readlink("/proc/self/exe", own, sizeof own - 1);
        path = length > 0 ? std::string(own, static_cast<std::size_t>(length)) : std::string();
    }
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash == 0 ? 1 : slash);
}

bool startDetached(const std::string& p_path, const std::vector<std::string>& p_arguments,
                   std::chrono::steady_clock::time_point p_deadline) {
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) {
        return false;
    }
    // Everything the children need is made before the fork: after it only async-signal-safe calls.
    // The program finds its readiness descriptor as 3, every other descriptor of this process closed.
    std::vector<std::string> texts{p_path};
    texts.insert(texts.end(), p_arguments.begin(), p_arguments.end());
    texts.emplace_back("--ready-fd");
    texts.emplace_back("3");
    std::vector<char*> argv;
    for (std::string& text : texts) {
        argv.push_back(text.data());
    }
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child < 0) {
        closeQuietly(ready[0]);
        closeQuietly(ready[1]);
        return false;
    }
    if (child == 0) {
        // The child leaves at once; its child, in a session of its own, runs the program and is
        // nobody's to wait for.
        if (setsid() < 0 || fork() != 0) {
            _exit(0);
        }
        // The readiness descriptor moves out of the way first: the standard ones may be anywhere.
        const int readiness = fcntl(ready[1], F_DUPFD, 10);
        const int null = ::open("/dev/null", O_RDWR);
        if (readiness < 0 || null < 0 || dup2(null, 0) < 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0 ||
            dup2(readiness, 3) < 0) {
            _exit(127);
        }
        syscall(SYS_close_range, 4U, ~0U, 0U);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    closeQuietly(ready[1]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // A byte: ready. The end of the pipe without one: the program ended (or could not start).
    bool started = false;
    for (;;) {
        pollfd watched{ready[0], POLLIN, 0};
        const int got = poll(&watched, 1, pollTimeout(p_deadline));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got > 0) {
            char byte = 0;
            started = ::read(ready[0], &byte, 1) == 1;
        }
        break;
    }
    closeQuietly(ready[0]);
    return started;
}

bool reportReady(const std::string& p_text) {
    char* end = nullptr;
    const long fd = std::strtol(p_text.c_str(), &end, 10);
    if (p_text.empty() || *end != '\0' || fd < 3 || fd > 1024) {
        return false;
    }
    const char one = 1;
    const bool written = ::write(static_cast<int>(fd), &one, 1) == 1;
    ::close(static_cast<int>(fd));
    return written;
}

} // namespace platform
