// Test support for the relayed stage: the scanner device simulator on a loopback address of its own.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "subprocess.h"
#include "test_paths.h"

// sim/corvelle_device.py serving XML-RPC (no discovery) on an address 127.13.x.y that no other test
// process uses, port 61214; ended and reaped on destruction. `options` are the device's own (fault
// modes, time scale).
class RelayDevice {
public:
    explicit RelayDevice(const std::vector<std::string>& options = {});
    ~RelayDevice();
    RelayDevice(const RelayDevice&) = delete;
    RelayDevice& operator=(const RelayDevice&) = delete;

    const std::string& address() const { return m_address; }
    // The controller texts the relay received, escaped as the device logs them (ESC is \x1b).
    std::vector<std::string> Relayed() const;
    // Relayed() once at least `count` texts arrived, or after `seconds`.
    std::vector<std::string> WaitForRelayed(std::size_t count, double seconds = 5) const;

private:
    TempDir m_dir;
    std::string m_address;
    std::string m_log;
    std::unique_ptr<ChildProcess> m_process;
};

// The relayed configuration texts for threadpitch 10, degstep 1.8, microsteps 8, the default speeds
// and currents, followed by the homing-mode line of `homemode` (none for 0 and out-of-range values).
std::vector<std::string> RelayedConfiguration(int homemode);
