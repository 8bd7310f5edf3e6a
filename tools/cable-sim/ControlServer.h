#pragma once

// velkor-cable-sim --serve: simulated cables made and driven by another process over TCP on the
// loopback interface (ControlProtocol.h has the commands). Each cable's port gets a link in the link
// folder under the name the client gives, so that a Windows program under Wine finds it as a COM port
// when the folder is the prefix's dosdevices.
//
// One thread per connection; cables belong to the server, not to a connection, so a client may use
// several connections at once (a wait on one does not hold up a send on another). A cable lives until
// its "close" or the server's end.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace cablesim {

class CableSimulator;

class ControlServer {
public:
    // Listens on 127.0.0.1:p_port (0: a free port; see port()). Throws Exception when it cannot.
    ControlServer(std::string p_linkFolder, std::uint16_t p_port);
    ~ControlServer(); // closes every connection, joins their threads, removes every cable
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

    std::uint16_t port() const { return m_port; }
    // Serves until p_stopDescriptor becomes readable.
    void run(int p_stopDescriptor);

    // The answer to one command line (without its line end); for "frames" several lines.
    std::string execute(const std::string& p_line);

private:
    struct Cable;
    void serve(int p_connection);
    std::shared_ptr<Cable> cable(long long p_id);
    std::string executeOn(Cable& p_cable, const std::vector<std::string>& p_words);
    std::string makeCable(const std::vector<std::string>& p_words);

    const std::string m_linkFolder;
    int m_listener = -1;
    std::uint16_t m_port = 0;

    std::mutex m_mutex; // guards everything below
    std::map<long long, std::shared_ptr<Cable>> m_cables;
    long long m_nextId = 1;
    std::set<std::string> m_links; // names "auto" gave out (each stays with its server)
    std::vector<int> m_connections;
    std::vector<std::thread> m_threads;
};

} // namespace cablesim
