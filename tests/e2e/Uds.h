#pragma once

// The simulated cable's UDS ECU as the end-to-end tests drive it: on Linux the module in the test's
// own simulator, under Wine the one the control server adds ("module uds", "uds-..."). Both come up
// with the CAN bus (link mode 2), taking 0x18DA00F1 and answering from 0x18DAF100; one at another
// address ("module uds 01") takes and answers that address's identifiers. Under Wine the uds- commands
// drive the ECU at 00 only, so one elsewhere keeps its defaults and its records stay unread.

#include "Cable.h"
#include "UdsEcu.h"

#include <cstdint>
#include <optional>
#include <vector>

#ifdef _WIN32
#include "ControlProtocol.h"

#include <stdexcept>
#include <string>
#endif

namespace e2e {

class Uds {
public:
    using Bytes = std::vector<std::uint8_t>;
    using Flow = cablesim::EcuIsoTp::Flow;

#ifdef _WIN32
    explicit Uds(Cable& p_cable, std::uint8_t p_address = 0) : m_cable(p_cable), m_address(p_address) {
        m_cable.addModule(p_address == 0 ? std::string("uds") : "uds " + cablesim::control::toHex({p_address}));
    }
    void setFlow(const Flow& p_flow) {
        atDefault();
        m_cable.uds("uds-flow " + cablesim::control::toHex({p_flow.blockSize}) + " " +
                    cablesim::control::toHex({p_flow.stMin}));
        m_cable.uds(p_flow.waitFirst ? "uds-wait 1" : "uds-wait 0");
    }
    void setPendingFor(std::optional<std::uint8_t> p_service) {
        atDefault();
        m_cable.uds("uds-pending " + (p_service ? cablesim::control::toHex({*p_service}) : std::string("-")));
    }
    std::vector<Bytes> requests() const {
        return listed("uds-received 0");
    }
    std::vector<Bytes> flowControls() const {
        return listed("uds-flow-controls 0");
    }

private:
    void atDefault() const {
        if (m_address != 0) {
            throw std::logic_error("the cable server's uds- commands drive the UDS ECU at 00 only");
        }
    }
    std::vector<Bytes> listed(const std::string& p_command) const {
        atDefault();
        std::vector<Bytes> all;
        for (const std::string& line : m_cable.listing(p_command)) {
            const std::optional<Bytes> bytes = cablesim::control::fromHex(line);
            if (!bytes) {
                throw std::runtime_error("cable server: a line it cannot have written: " + line);
            }
            all.push_back(*bytes);
        }
        return all;
    }
    Cable& m_cable;
    std::uint8_t m_address;
#else
    explicit Uds(Cable& p_cable, std::uint8_t p_address = 0)
        : m_ecu(p_cable.addModule(std::make_unique<cablesim::UdsEcu>(p_address))) {}
    void setFlow(const Flow& p_flow) {
        m_ecu.setFlow(p_flow);
    }
    void setPendingFor(std::optional<std::uint8_t> p_service) {
        m_ecu.setPendingFor(p_service);
    }
    std::vector<Bytes> requests() const {
        return m_ecu.requests();
    }
    std::vector<Bytes> flowControls() const {
        return m_ecu.flowControls();
    }

private:
    cablesim::UdsEcu& m_ecu; // owned by the simulator
#endif
};

} // namespace e2e
