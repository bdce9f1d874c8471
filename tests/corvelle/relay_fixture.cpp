// The scanner device simulator as the relayed stage's test peer.
#include "relay_fixture.h"

#include <unistd.h>

#include <stdexcept>

#include "motor_simulator.h"

namespace {

// Each test runs in a process of its own: the pid picks the third byte, a counter the fourth, and a
// device that cannot bind (another process got there first) is tried again on the next address.
std::string NextAddress()
{
    static int counter = 0;
    const int third = static_cast<int>(getpid() % 250) + 1;
    const int fourth = counter++ % 250 + 1;
    return "127.13." + std::to_string(third) + "." + std::to_string(fourth);
}

}  // namespace

RelayDevice::RelayDevice(const std::vector<std::string>& options)
{
    for (int attempt = 0;; ++attempt) {
        m_address = NextAddress();
        std::vector<std::string> argv = CorvelleDevice::RpcOnlyOn(m_address);
        argv.insert(argv.end(), options.begin(), options.end());
        try {
            m_device = std::make_unique<CorvelleDevice>(argv);
            return;
        } catch (const std::runtime_error&) {
            if (attempt == 4)
                throw;
        }
    }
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
