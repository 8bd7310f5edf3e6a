#pragma once

#include "adapter/client/ClientTable.h"
#include "adapter/local/LocalMessage.h"
#include "platform/LocalChannel.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace velkorserver {

// Serves one port's cable to the libraries of any number of host processes of this user (the devices
// of the configuration that name the port). Each connection is one RP1210 client: its calls run on the server's own client table (the real clients,
// queues, filters, time stamps and deadlines) and each answer goes back with its call's number.
//
// Calls that cannot wait (a read or send that does not block, a blocking read that finds a message,
// a status that does not block, a failure report) are answered on the connection's reader thread, in
// order; every other call goes to a worker thread of the connection's, so a blocking read does not
// hold up a send of the same client (workers stay for the next call). A connection has at most
// MAX_CALLS_IN_FLIGHT such calls at once; more, a malformed message, or a
// call before the hello or the connect end it. When a connection ends, its client is disconnected
// (which ends its waiting calls with 148) and its threads are joined.
class CableServer {
public:
    static constexpr std::size_t MAX_CALLS_IN_FLIGHT = 64;
    // Connections at once: a port's devices have at most 16 clients each; a connection beyond this
    // is closed as soon as it is accepted.
    static constexpr std::size_t MAX_CONNECTIONS = 128;

    // Serves the clients of p_table on p_listener; run() returns once p_idle has passed without a
    // connection.
    CableServer(velkorrp::ClientTable& p_table, platform::LocalListener& p_listener, std::chrono::milliseconds p_idle);
    CableServer(const CableServer&) = delete;
    CableServer& operator=(const CableServer&) = delete;
    ~CableServer();

    void run();

private:
    struct Connection;
    void serve(Connection& p_connection);
    // False when p_request ends the connection.
    bool dispatch(Connection& p_connection, velkorrp::local::Message p_request);
    velkorrp::local::Message answer(Connection& p_connection, const velkorrp::local::Message& p_request);
    // A worker of p_connection: answers its waiting calls until the connection ends.
    void work(Connection& p_connection);
    void end(Connection& p_connection);

    velkorrp::ClientTable& m_table;
    platform::LocalListener& m_listener;
    const std::chrono::milliseconds m_idle;
    std::list<std::unique_ptr<Connection>> m_connections;
};

} // namespace velkorserver
