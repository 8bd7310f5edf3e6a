#pragma once

// The simulated cable's engine ECU as the end-to-end tests drive it: on Linux the module in the
// test's own simulator, under Wine the one the control server adds ("module ecu", "ecu-..."). Both
// come up with the bus (link mode 2) at address 0.

#include "Cable.h"
#include "EngineEcu.h"

#include <cstdint>
#include <vector>

#ifdef _WIN32
#include "ControlProtocol.h"

#include <sstream>
#include <stdexcept>
#include <string>
#endif

namespace e2e {

class Engine {
public:
    using Received = cablesim::EngineEcu::Received;
    using Answer = cablesim::EngineEcu::TransportAnswer;

#ifdef _WIN32
    explicit Engine(Cable& p_cable) : m_cable(p_cable) { m_cable.addModule("ecu"); }
    void setDm1(bool p_on) { m_cable.engine(p_on ? "ecu-dm1 1" : "ecu-dm1 0"); }
    void setTransportAnswer(Answer p_answer) {
        m_cable.engine(p_answer == Answer::Normal   ? "ecu-answer normal"
                       : p_answer == Answer::Ignore ? "ecu-answer ignore"
                                                    : "ecu-answer abort");
    }
    void skipPacketOnce(std::uint8_t p_sequence) { m_cable.engine("ecu-skip-packet " + std::to_string(p_sequence)); }
    void contend(std::uint8_t p_address) { m_cable.engine("ecu-contend " + std::to_string(p_address)); }
    std::vector<Received> received() const {
        std::vector<Received> all;
        for (const std::string& line : m_cable.engineReceived()) {
            std::istringstream in(line);
            std::string pgn;
            unsigned priority = 0, source = 0, destination = 0;
            std::string data;
            in >> pgn >> priority >> source >> destination >> data;
            const auto bytes = cablesim::control::fromHex(data);
            if (!in || !bytes) {
                throw std::runtime_error("cable server: a received line it cannot have written: " + line);
            }
            all.push_back({static_cast<std::uint32_t>(std::stoul(pgn, nullptr, 16)), static_cast<std::uint8_t>(priority),
                           static_cast<std::uint8_t>(source), static_cast<std::uint8_t>(destination), *bytes});
        }
        return all;
    }

private:
    Cable& m_cable;
#else
    explicit Engine(Cable& p_cable) : m_ecu(p_cable.addModule(std::make_unique<cablesim::EngineEcu>())) {}
    void setDm1(bool p_on) { m_ecu.setDm1(p_on); }
    void setTransportAnswer(Answer p_answer) { m_ecu.setTransportAnswer(p_answer); }
    void skipPacketOnce(std::uint8_t p_sequence) { m_ecu.skipPacketOnce(p_sequence); }
    void contend(std::uint8_t p_address) { m_ecu.contend(p_address); }
    std::vector<Received> received() const { return m_ecu.received(); }

private:
    cablesim::EngineEcu& m_ecu; // owned by the simulator
#endif
};

} // namespace e2e
