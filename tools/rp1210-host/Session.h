#pragma once

// One RP1210 client of a library, for a tool that blocks in the library's calls.
//
// An RP1210 read that blocks ends only with a message or with the client's disconnect, so a tool
// stops by disconnecting from another thread (the Interruption's): stop() may come at any moment,
// also while connect is still in progress, and disconnects exactly once.

#include "Rp1210Library.h"

#include <cstdint>
#include <mutex>
#include <string>

namespace rphost {

class Session {
public:
    explicit Session(Library& p_library) : m_library(p_library) {}
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session() { stop(); }

    // RP1210_ClientConnect with a receive queue of p_receiveQueue bytes (0: the library's default);
    // returns 0 or the library's error code (128 or more). After a stop() the client is disconnected
    // again at once and the result is 0 with stopping() true.
    // p_packetizing: the packetizing flag, which says who puts J1939 transports together. Packetizing
    // (nonzero flag): this program; the library hands every frame on as it is, TP.CM and TP.DT
    // included. Not packetizing (0): the library; it hands each transport on as one whole message.
    enum class Packetizing { ByApplication, ByLibrary };
    short connect(short p_device, const std::string& p_protocol, std::int32_t p_receiveQueue,
                  Packetizing p_packetizing);

    // The client's id once connect succeeded; it stays the same after stop(), when the library answers
    // every call with it with 129 or 148.
    short client() const { return m_client; }
    // Disconnects the client if one is connected; every later call does nothing. Thread-safe.
    void stop();
    bool stopping() const;

    Library& library() const { return m_library; }

private:
    Library& m_library;
    mutable std::mutex m_mutex;
    short m_client = -1;
    bool m_connected = false;
    bool m_stopping = false;
};

// The text for a refused connect: the call, the library's text of the code and what our configuration
// file says of it: for 128 the file read and the keys it lacks, for 134 and 136 the devices and
// protocols it offers, for 194 why the configured port cannot be opened (PortCheck.h).
std::string connectFailureText(const Library& p_library, short p_device, const std::string& p_protocol,
                               short p_code);

} // namespace rphost
