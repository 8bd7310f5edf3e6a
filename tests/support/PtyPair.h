#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

// A pseudo-terminal for tests: the master end stays here, the slave's path is opened as a serial port.
// It starts raw, so bytes pass unchanged in both directions. On Linux the termios calls on the master
// act on the line's one set of settings, the slave's: cook() gives it a terminal's usual cooked
// settings, to show that whoever opens the slave makes it raw itself.
class PtyPair {
public:
    PtyPair() {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        char name[64] = {};
        if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0 ||
            ::ptsname_r(m_master, name, sizeof name) != 0) {
            closeMaster();
            throw std::runtime_error("no pseudo-terminal");
        }
        m_slavePath = name;
        termios raw{};
        ::tcgetattr(m_master, &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(m_master, TCSANOW, &raw);
    }
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;
    ~PtyPair() { closeMaster(); }

    // Line editing, echo, signals, XON/XOFF, CR/LF translation: what a fresh terminal has.
    void cook() const {
        termios cooked{};
        ::tcgetattr(m_master, &cooked);
        cooked.c_iflag |= ICRNL | IXON;
        cooked.c_oflag |= OPOST | ONLCR;
        cooked.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
        ::tcsetattr(m_master, TCSANOW, &cooked);
    }

    const std::string& slavePath() const { return m_slavePath; }
    int master() const { return m_master; }

    // Closing the master hangs the line up, as an unplugged cable does.
    void closeMaster() {
        if (m_master >= 0) {
            ::close(m_master);
            m_master = -1;
        }
    }

    void send(const std::vector<std::uint8_t>& p_bytes) const {
        std::size_t done = 0;
        while (done < p_bytes.size()) {
            const ssize_t n = ::write(m_master, p_bytes.data() + done, p_bytes.size() - done);
            if (n <= 0) {
                throw std::runtime_error("pseudo-terminal write failed");
            }
            done += static_cast<std::size_t>(n);
        }
    }

    // Reads until p_count bytes came or p_within ran out; returns what came.
    std::vector<std::uint8_t> receive(std::size_t p_count, std::chrono::milliseconds p_within) const {
        std::vector<std::uint8_t> bytes(p_count);
        std::size_t done = 0;
        const auto deadline = std::chrono::steady_clock::now() + p_within;
        while (done < p_count) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                    .count();
            pollfd master{m_master, POLLIN, 0};
            if (left <= 0 || ::poll(&master, 1, static_cast<int>(left)) <= 0) {
                break;
            }
            const ssize_t n = ::read(m_master, bytes.data() + done, p_count - done);
            if (n <= 0) {
                break;
            }
            done += static_cast<std::size_t>(n);
        }
        bytes.resize(done);
        return bytes;
    }

private:
    int m_master{-1};
    std::string m_slavePath;
};
