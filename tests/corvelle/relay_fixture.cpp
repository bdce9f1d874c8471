// The scanner device simulator as a test peer, and the texts its relay received.
#include "relay_fixture.h"

#include <unistd.h>

#include <chrono>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "motor_simulator.h"

namespace {

// Each test runs in a process of its own: the pid picks the third byte, a counter the fourth, and a
// device that cannot bind (another process got there first) is tried again on the next address.
std::string NextAddress(int attempt)
{
    static int counter = 0;
    const int third = static_cast<int>(getpid() % 250) + 1;
    const int fourth = (counter++ + attempt * 37) % 250 + 1;
    return "127.13." + std::to_string(third) + "." + std::to_string(fourth);
}

}  // namespace

RelayDevice::RelayDevice(const std::vector<std::string>& options)
{
    for (int attempt = 0; attempt < 5; ++attempt) {
        m_address = NextAddress(attempt);
        m_log = m_dir / ("device" + std::to_string(attempt) + ".log");
        std::vector<std::string> argv = {SCANNER_PYTHON, SourcePath("sim/corvelle_device.py"), "--no-discovery",
                                         "--bind", m_address, "--log", m_log};
        argv.insert(argv.end(), options.begin(), options.end());
        m_process.reset(new ChildProcess(argv, m_dir / "device.out"));
        for (int wait = 0; wait < 200 && m_process->running(); ++wait) {
            if (ReadFile(m_log).find(" ready ") != std::string::npos)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        m_process.reset();
    }
    throw std::runtime_error("the device simulator did not start: " + ReadFile(m_dir / "device.out"));
}

RelayDevice::~RelayDevice() = default;

std::vector<std::string> RelayDevice::Relayed() const
{
    std::vector<std::string> texts;
    std::istringstream log(ReadFile(m_log));
    std::string line;
    while (std::getline(log, line)) {
        const std::size_t kind = line.find(' ');
        if (kind != std::string::npos && line.compare(kind + 1, 6, "relay ") == 0)
            texts.push_back(line.substr(kind + 7));
    }
    return texts;
}

std::vector<std::string> RelayDevice::WaitForRelayed(std::size_t count, double seconds) const
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    std::vector<std::string> texts = Relayed();
    while (texts.size() < count && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        texts = Relayed();
    }
    return texts;
}

std::vector<std::string> RelayedConfiguration(int homemode)
{
    // The serial configuration without the echo switch, which the relay does not send.
    std::vector<std::string> texts = ConfigurationTexts(80);
    texts.erase(texts.begin());
    if (homemode == 1 || homemode == 2)
        texts.push_back("S1 1,0,0");
    else if (homemode == 3 || homemode == 4)
        texts.push_back("S2 1,0,0");
    return texts;
}
