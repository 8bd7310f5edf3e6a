// Bytes a second that the serial line delivers from a pseudo-terminal whose far end a writer thread
// keeps full, reading one byte per call and in larger blocks (the link's reader reads 256). The pseudo-terminal
// is not paced: the figures are the cost of the calls, far above a real line's 11,520 bytes a second.
#include "platform/SerialLine.h"

#include "PtyPair.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include <cerrno>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

constexpr auto RUN_TIME = std::chrono::seconds(2);

struct Figures {
    double bytesPerSecond;
    double callsPerSecond;
    std::size_t emptyReads; // reads that timed out with the line momentarily drained
};

Figures measure(std::uint32_t p_readSize) {
    PtyPair pty;
    const std::unique_ptr<platform::SerialLine> line = platform::SerialLine::open(pty.slavePath()).line;
    if (line == nullptr) {
        return {0, 0, 0};
    }

    // Non-blocking, so that the writer sees the stop flag when the reader has stopped draining.
    ::fcntl(pty.master(), F_SETFL, ::fcntl(pty.master(), F_GETFL) | O_NONBLOCK);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        const std::vector<std::uint8_t> block(4096, 0x5A);
        while (!stop.load()) {
            pollfd master{pty.master(), POLLOUT, 0};
            if (::poll(&master, 1, 50) > 0 && ::write(pty.master(), block.data(), block.size()) < 0 &&
                errno != EAGAIN) {
                return;
            }
        }
    });

    std::vector<std::uint8_t> buffer(p_readSize);
    std::size_t total = 0;
    std::size_t calls = 0;
    std::size_t empty = 0;
    const auto start = std::chrono::steady_clock::now();
    auto now = start;
    while (now - start < RUN_TIME) {
        const std::size_t got = line->read(buffer, now + std::chrono::milliseconds(5)).count;
        total += got;
        empty += got == 0 ? 1U : 0U;
        ++calls;
        now = std::chrono::steady_clock::now();
    }
    const std::chrono::duration<double> elapsed = now - start;
    stop = true;
    writer.join();
    return {static_cast<double>(total) / elapsed.count(), static_cast<double>(calls) / elapsed.count(),
            empty};
}

} // namespace

int main() {
    std::printf("The serial line reads from a pseudo-terminal kept full, %lld s per read size\n",
                static_cast<long long>(RUN_TIME.count()));
    for (const std::uint32_t size : {1U, 16U, 256U, 4096U}) {
        const Figures figures = measure(size);
        std::printf("read size %5u: %12.0f bytes/s  %10.0f calls/s  %zu empty reads\n", size,
                    figures.bytesPerSecond, figures.callsPerSecond, figures.emptyReads);
        std::fflush(stdout);
    }
    return 0;
}
