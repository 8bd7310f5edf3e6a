// Windows has no channel between host processes yet: every device is opened by the library itself.
#include "platform/LocalChannel.h"

#include <utility>

namespace platform {

bool localChannelsSupported() {
    return false;
}

LocalStream::LocalStream(LocalStream&& p_other) noexcept : m_handle(std::exchange(p_other.m_handle, -1)) {}

LocalStream& LocalStream::operator=(LocalStream&& p_other) noexcept {
    m_handle = std::exchange(p_other.m_handle, -1);
    return *this;
}

LocalStream::~LocalStream() = default;

bool LocalStream::write(std::span<const std::uint8_t>) {
    return false;
}

std::ptrdiff_t LocalStream::read(std::span<std::uint8_t>) {
    return -1;
}

bool LocalStream::awaitReadable(std::chrono::steady_clock::time_point) {
    return false;
}

void LocalStream::shutdown() {}

std::optional<std::string> localChannelFolder(std::string& p_reason) {
    p_reason = "no local channels on this system";
    return std::nullopt;
}

std::optional<LocalStream> connectLocal(const std::string&) {
    return std::nullopt;
}

std::unique_ptr<LocalListener> LocalListener::listen(const std::string&) {
    return nullptr;
}

LocalListener::~LocalListener() = default;

std::optional<LocalStream> LocalListener::accept(std::optional<std::chrono::steady_clock::time_point>) {
    return std::nullopt;
}

void LocalListener::wake() {}

std::unique_ptr<FileLock> FileLock::acquire(const std::string&) {
    return nullptr;
}

FileLock::~FileLock() = default;

std::string ownModuleFolder() {
    return {};
}

bool startDetached(const std::string&, const std::vector<std::string>&, std::chrono::steady_clock::time_point) {
    return false;
}

bool reportReady(const std::string&) {
    return false;
}

} // namespace platform
