// Test support for the relayed stage: the scanner device simulator on a loopback address of its own.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "corvelle_device_sim.h"

// The device simulator serving XML-RPC alone (no discovery) on an address 127.13.x.y that no other
// test process uses, port 61214. `options` are the device's own (fault modes, time scale, pace).
class RelayDevice {
public:
    explicit RelayDevice(const std::vector<std::string>& options = {});

    const std::string& address() const { return m_address; }
    // The controller texts the relay received, escaped as the device logs them (ESC is \x1b).
    std::vector<std::string> Relayed() const { return m_device->Log("relay"); }

private:
    std::string m_address;
    std::unique_ptr<CorvelleDevice> m_device;
};

// The relayed configuration texts for threadpitch 10, degstep 1.8, microsteps 8, the default speeds
// and currents, followed by the homing-mode line of `homemode` (none for 0 and out-of-range values).
std::vector<std::string> RelayedConfiguration(int homemode);
