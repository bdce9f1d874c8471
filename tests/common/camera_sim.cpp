// The camera-endpoint simulator as the tests of its plug-ins use it.
#include "camera_sim.h"

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

// Runs the simulator as a child process and learns what it does from the log file that it writes.
// The constructor returns only after the log shows "listening"; later queries read the file
// afresh, so they see what has been written by then. Control goes the other way through the
// process itself, by signal or by stopping it. The byte checks stand apart and need no simulator.
std::size_t FirstPayloadMismatch(const unsigned char* data, std::size_t count)
{
    for (std::size_t k = 0; k < count; ++k)
        if (data[k] != PayloadByte(k))
            return k;
    return count;
}

std::size_t FirstNonZero(const unsigned char* data, std::size_t count)
{
    for (std::size_t k = 0; k < count; ++k)
        if (data[k] != 0)
            return k;
    return count;
}

std::string LoopbackAddress(int subnet, int host)
{
    return "127.0." + std::to_string(subnet) + "." + std::to_string(host);
}

// m_logPath is built from m_dir, which therefore has to be declared first.
CameraSim::CameraSim(const std::string& address, int port, const std::string& script,
                     const std::vector<std::string>& extra)
    : m_logPath(m_dir / "camera_endpoint.log")
{
    std::vector<std::string> argv = {SCANNER_PYTHON, SourcePath("sim/camera_endpoint.py"), "--host", address,
                                     "--port", std::to_string(port), "--script", script};
    argv.insert(argv.end(), extra.begin(), extra.end());
    m_process = std::make_unique<ChildProcess>(argv, m_logPath);
    // A throw here means ~CameraSim never runs, as construction is unfinished; only the members'
    // own destructors do.
    if (!WaitForFile(m_logPath, "listening", 20))
        throw std::runtime_error("the camera endpoint simulator did not start: " + Log());
}

CameraSim::~CameraSim()
{
    Stop();
}

std::string CameraSim::Log() const
{
    return ReadFile(m_logPath);
}

bool CameraSim::Reported(const std::string& text) const
{
    return Log().find(text) != std::string::npos;
}

bool CameraSim::WaitFor(const std::string& text, double timeoutSeconds) const
{
    return WaitForFile(m_logPath, text, timeoutSeconds);
}

std::optional<std::chrono::steady_clock::time_point> CameraSim::AcceptedAt(int n) const
{
    const std::string log = Log();
    // The trailing space keeps connection 1 from matching "accepted 12 ".
    const std::string head = "accepted " + std::to_string(n) + " ";
    const std::size_t line = log.find(head);
    if (line == std::string::npos)
        return std::nullopt;
    const std::size_t at = log.find(" at ", line);
    // An " at " past the line's end belongs to a later report. On a last line without a newline,
    // find gives npos, which no position exceeds.
    if (at == std::string::npos || at > log.find('\n', line))
        return std::nullopt;
    // Skips the four characters of " at "; strtod stops at the first character that is not part of
    // the number.
    const double seconds = std::strtod(log.c_str() + at + 4, nullptr);
    // The clock counts whole ticks, so fractional seconds need the explicit cast: with nanosecond
    // ticks, 12.5 becomes 12500000000.
    return std::chrono::steady_clock::time_point(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds)));
}

void CameraSim::Resume()
{
    kill(m_process->pid(), SIGUSR1);
}

std::string CameraSim::Stop()
{
    // Makes a repeated call harmless: after a test's own Stop, the destructor's call finds nothing
    // running and just reads the log.
    if (m_process && m_process->running())
        m_process->Stop();
    return Log();
}
