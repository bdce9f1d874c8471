// The device's pixel channel run alone (sim/corvelle_pixels.py) as the receiver's tests use it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "subprocess.h"
#include "test_paths.h"

// One pixel endpoint on a loopback address of the test's own, serving `lines` lines to every
// connection; ended when the object goes.
class PixelSim {
public:
    // extra: further options, e.g. {"--pixel-fault", "short"}. Waits until the channel is up.
    PixelSim(const std::string& address, int lines, const std::vector<std::string>& extra = {});
    ~PixelSim();

    std::string Log() const;
    // Waits until the log holds text; false on time-out.
    bool WaitFor(const std::string& text, double timeoutSeconds = 20) const;

private:
    TempDir m_dir;
    std::string m_logPath;
    std::unique_ptr<ChildProcess> m_process;
};
