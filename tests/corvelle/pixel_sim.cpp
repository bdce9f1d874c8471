// The device's pixel channel run alone, for the receiver's tests.
#include "pixel_sim.h"

#include <stdexcept>

// Starts the simulator script as a child process and holds the caller until its log says
// "listening", so a test can connect at once. m_logPath is built from m_dir, which must therefore
// stay declared before it.
PixelSim::PixelSim(const std::string& address, int lines, const std::vector<std::string>& extra)
    : m_logPath(m_dir / "pixels.log")
{
    std::vector<std::string> argv = {SCANNER_PYTHON, SourcePath("sim/corvelle_pixels.py"), "--host", address,
                                     "--lines", std::to_string(lines)};
    argv.insert(argv.end(), extra.begin(), extra.end());
    m_process = std::make_unique<ChildProcess>(argv, m_logPath);
    // The exception carries the log because a caller whose construction failed has no object to
    // call Log() on.
    if (!WaitForFile(m_logPath, "listening", 20))
        throw std::runtime_error("the pixel channel simulator did not start: " + Log());
}

PixelSim::~PixelSim()
{
    // The child may have ended by itself. This body runs before the members are destroyed, so
    // m_dir still exists while the child stops.
    if (m_process->running())
        m_process->Stop();
}

std::string PixelSim::Log() const
{
    // Read afresh on each call, as the child may have written more since.
    return ReadFile(m_logPath);
}

bool PixelSim::WaitFor(const std::string& text, double timeoutSeconds) const
{
    return WaitForFile(m_logPath, text, timeoutSeconds);
}
