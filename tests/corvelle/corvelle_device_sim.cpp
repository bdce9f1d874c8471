// Starting sim/corvelle_device.py for a test and reading its log.
#include "corvelle_device_sim.h"

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

// Runs the simulator as a child process and learns what it does from its log file. The constructor
// returns once a "ready" line is there, and throws if the process ends or 30 seconds pass first.
// Each query rereads the whole file; TimedLog does the parsing, and Log and WaitForLog build on
// it.
CorvelleDevice::CorvelleDevice(const std::vector<std::string>& options) : m_log(m_dir / "device.log")
{
    std::vector<std::string> argv{SCANNER_PYTHON, SourcePath("sim/corvelle_device.py"), "--log", m_log};
    argv.insert(argv.end(), options.begin(), options.end());
    m_process = std::make_unique<ChildProcess>(argv, m_dir / "output");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (Log("ready").empty()) {
        if (!m_process->running() || std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("the device simulator did not start: " + Output());
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Members are destroyed in reverse order, so the process object goes before the directory holding
// its files.
CorvelleDevice::~CorvelleDevice() = default;

std::vector<std::string> CorvelleDevice::RpcOnlyOn(const std::string& address)
{
    return {"--no-discovery", "--bind", address};
}

std::vector<std::string> CorvelleDevice::Log(const std::string& kind) const
{
    std::vector<std::string> details;
    for (TimedLine& line : TimedLog(kind))
        details.push_back(std::move(line.details));
    return details;
}

std::vector<CorvelleDevice::TimedLine> CorvelleDevice::TimedLog(const std::string& kind) const
{
    std::vector<TimedLine> details;
    std::istringstream lines(ReadFile(m_log));
    // The spaces on both sides make the kind match as a whole word: in "1.25 call x" the marker "
    // call " is found at 4 and the details start at 10.
    const std::string marker = " " + kind + " ";
    for (std::string line; std::getline(lines, line);) {
        const std::size_t at = line.find(' ');
        if (at != std::string::npos && line.compare(at, marker.size(), marker) == 0)
            details.push_back({std::strtod(line.c_str(), nullptr), line.substr(at + marker.size())});
    }
    return details;
}

std::vector<std::string> CorvelleDevice::WaitForLog(const std::string& kind, const std::string& text,
                                                    double seconds) const
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        std::vector<std::string> details = Log(kind);
        for (const std::string& line : details)
            if (line.find(text) != std::string::npos)
                return details;
        // Checked after the log was read, so even zero seconds gives one look. On timeout the
        // lines come back without the text, and the caller must check them.
        if (std::chrono::steady_clock::now() > deadline)
            return details;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::string CorvelleDevice::Output() const
{
    return ReadFile(m_log) + ReadFile(m_dir / "output");
}
